/*
 * Turns start, stop, clear and reset calls into requests in a ring, which the audio thread empties
 * before the players add their notes to the block. An assignment stops the players mapped to its
 * name key, then starts the first stopped player and maps it to that key. Starts made inside a
 * block bypass the ring but empty it first, so both paths keep their order and meet in assignNow.
 * A posted sequence enters handedOver before the audio thread can see it, and is released later,
 * once only that list refers to it.
 */
#include "QSSequenceManager.h"

#include "core/QSLogger.h"

namespace
{
/** 64-bit FNV-1a over the name's UTF-8 bytes. */
juce::int64 hashName (const char* text) noexcept
{
    juce::uint64 hash = 14695981039346656037ull;

    // The cast to an unsigned byte keeps bytes above 127 from being sign-extended into the upper
    // bits of the hash.
    for (; *text != 0; ++text)
        hash = (hash ^ (juce::uint8) *text) * 1099511628211ull;

    return (juce::int64) hash;
}

/** Copies text to out; returns the end. */
char* writeText (char* out, const char* text) noexcept
{
    // The terminator is not copied, so calls can be chained; the caller ends the text.
    while (*text != 0)
        *out++ = *text++;

    return out;
}

/** Writes value in decimal at out; returns the end. */
char* writeDecimal (char* out, int value) noexcept
{
    char digits[16];
    int count = 0;
    // Widening before the negation keeps the lowest int from overflowing.
    auto magnitude = (unsigned) (value < 0 ? -(juce::int64) value : value);

    // Digits come out lowest first, 60 as '0' then '6', and are written back in reverse. The do
    // loop gives 0 its one digit.
    do
    {
        digits[count++] = (char) ('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    if (value < 0)
        *out++ = '-';

    while (count > 0)
        *out++ = digits[--count];

    return out;
}
} // namespace

// The ring's indices address requests directly, so both must have requestCapacity + 1 slots.
QSSequenceManager::QSSequenceManager (QSTempoManager& tempo, QSInstrument*) :
    tempoManager (tempo), requests ((size_t) requestCapacity + 1)
{
    for (int i = 0; i < numPlayers; ++i)
        players.add (new QSSequencePlayer (tempoManager));

    tempoManager.addListener (this);
}

QSSequenceManager::~QSSequenceManager()
{
    // Unregistering comes first so that no transport callback reaches a player being destroyed.
    tempoManager.removeListener (this);
    named.fill (false);

    for (int i = players.size(); --i >= 0;)
        players.remove (i);

    requests.clear();
    handedOver.clear();
}

//==============================================================================
void QSSequenceManager::assignSequence (const juce::ValueTree& sequence, bool start, const juce::String& name, float rate,
                                        int transpose, float velocity, int loopMode, int samplePosition, bool followGlobalTempo)
{
    releaseUnusedSequences();

    Request request;
    request.kind = Request::assign;
    request.nameKey = nameKeyOf (name);
    // An invalid tree turns a start into a plain stop of that name.
    request.start = start && sequence.isValid();
    request.rate = rate;
    request.transpose = transpose;
    request.velocity = velocity;
    request.loopMode = loopMode;
    request.samplePosition = samplePosition;
    request.followGlobalTempo = followGlobalTempo;

    // The sequence is built here, so the audio thread only receives a finished object.
    if (request.start)
        request.sequence = new QSSequencePlayer::Sequence (sequence);

    if (!post (std::move (request)))
        qsLogWarning ("The request for the sequence player " + name + " was dropped: too many requests wait.");
}

void QSSequenceManager::clear()
{
    Request request;
    request.kind = Request::clearAll;
    post (std::move (request));
}

void QSSequenceManager::resetAll()
{
    Request request;
    request.kind = Request::reset;
    post (std::move (request));
}

bool QSSequenceManager::post (Request&& request)
{
    // The ring allows one writer at a time; the lock serialises the posting threads, and the audio
    // thread does not take it.
    const juce::ScopedLock sl (producerLock);
    // The write is completed when scope is destroyed, after the slot below has been filled.
    const auto scope = fifo.write (1);

    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;

    // This reference must be taken before the move empties request.sequence and before the slot
    // becomes readable; otherwise the audio thread could hold the last one.
    if (request.sequence != nullptr)
        handedOver.add (request.sequence);

    requests[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = std::move (request);
    return true;
}

void QSSequenceManager::releaseUnusedSequences()
{
    const juce::ScopedLock sl (producerLock);

    // Only this list holds such a sequence: no request, no player and no other reader.
    for (int i = handedOver.size(); --i >= 0;)
        if (handedOver.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
            handedOver.remove (i);
}

void QSSequenceManager::adoptSequence (QSSequencePlayer::Sequence::Ptr sequence)
{
    releaseUnusedSequences();

    if (sequence == nullptr)
        return;

    const juce::ScopedLock sl (producerLock);
    // A second entry would keep the count at two or more, and the sequence would not be released.
    handedOver.addIfNotAlreadyThere (sequence.get());
}

juce::int64 QSSequenceManager::nameKeyOf (const juce::String& name) noexcept
{
    return hashName (name.toRawUTF8());
}

juce::int64 QSSequenceManager::keyStartedNameKey (int note, int sequenceIndex) noexcept
{
    // The longest text is 10 + 11 + 10 + 11 characters plus the terminator, 43 in all. Note 60 and
    // index 2 give MIDI_NOTE_60_SEQUENCE_2, whose key equals nameKeyOf of that text.
    char text[64];
    auto* end = writeText (text, "MIDI_NOTE_");
    end = writeDecimal (end, note);
    end = writeText (end, "_SEQUENCE_");
    end = writeDecimal (end, sequenceIndex);
    *end = 0;
    return hashName (text);
}

//==============================================================================
void QSSequenceManager::carryOutRequests() noexcept
{
    // The count is taken once, so requests posted during the loop wait for the next call and the
    // work stays bounded.
    for (auto ready = fifo.getNumReady(); ready > 0; --ready)
    {
        const auto scope = fifo.read (1);
        // The slot returns to the writers only when scope ends, after the request has been carried
        // out.
        carryOut (requests[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)]);
    }
}

void QSSequenceManager::processBlock (juce::MidiBuffer& midi, int numSamples)
{
    carryOutRequests();

    for (auto* player : players)
        player->processBlock (midi, numSamples);
}

void QSSequenceManager::assignInBlock (QSSequencePlayer::Sequence* sequence, bool start, juce::int64 nameKey, float rate,
                                       int transpose, float velocity, int loopMode, int samplePosition,
                                       bool followGlobalTempo) noexcept
{
    // Without this, an older queued stop for the same name would run later and end the sequence
    // started here.
    carryOutRequests();
    assignNow (sequence, start && sequence != nullptr, nameKey, rate, transpose, velocity, loopMode, samplePosition,
               followGlobalTempo);
}

void QSSequenceManager::carryOut (Request& request)
{
    if (request.kind == Request::clearAll)
    {
        clearNow();
        return;
    }

    if (request.kind == Request::reset)
    {
        resetNow();
        return;
    }

    // The handed-over list still holds the sequence; dropping this reference frees nothing.
    assignNow (std::move (request.sequence), request.start, request.nameKey, request.rate, request.transpose, request.velocity,
               request.loopMode, request.samplePosition, request.followGlobalTempo);
}

void QSSequenceManager::assignNow (QSSequencePlayer::Sequence::Ptr sequence, bool start, juce::int64 nameKey, float rate,
                                   int transpose, float velocity, int loopMode, int samplePosition,
                                   bool followGlobalTempo) noexcept
{
    // The search goes through all the players, so no mapping to this key is left when the new one
    // is made.
    for (int i = 0; i < numPlayers; ++i)
    {
        if (named[(size_t) i] && nameKeys[(size_t) i] == nameKey)
        {
            players.getUnchecked (i)->stop();
            named[(size_t) i] = false;
        }
    }

    if (!start)
        return;

    for (int i = 0; i < numPlayers; ++i)
    {
        auto* player = players.getUnchecked (i);

        // The player's state decides whether it is free, not its name entry. If no player is
        // stopped, nothing starts and the name stays unmapped.
        if (player->getState() != QSSequencePlayer::stopped)
            continue;

        // Moving the sequence inside the loop is sound because the function returns in this same
        // pass.
        player->start (std::move (sequence), rate, transpose, velocity, loopMode, samplePosition, followGlobalTempo);
        nameKeys[(size_t) i] = nameKey;
        named[(size_t) i] = true;
        return;
    }
}

void QSSequenceManager::clearNow() noexcept
{
    for (auto* player : players)
        player->stop();

    named.fill (false);
}

void QSSequenceManager::resetNow() noexcept
{
    for (auto* player : players)
        player->reset();

    named.fill (false);
}

//==============================================================================
int QSSequenceManager::getPlayerState (int index) const noexcept
{
    // An index outside the pool yields a null player and is reported as stopped.
    if (auto* player = players[index])
        return player->getState();

    return QSSequencePlayer::stopped;
}

int QSSequenceManager::findPlayer (const juce::String& name) const noexcept
{
    const auto key = nameKeyOf (name);

    // A mapping lasts until its key is assigned again, the player is reused, or all names are
    // cleared, so a match does not prove that the player is still playing.
    for (int i = 0; i < numPlayers; ++i)
        if (named[(size_t) i] && nameKeys[(size_t) i] == key)
            return i;

    return -1;
}

void QSSequenceManager::tempoChanged (float, float) { }

void QSSequenceManager::playStateChanged (bool isPlaying)
{
    // This acts directly instead of posting, and leaves the ring alone: requests already waiting
    // are still carried out at the next block.
    if (!isPlaying)
        clearNow();
}
