#include "QSSequenceManager.h"

#include "core/QSLogger.h"

QSSequenceManager::QSSequenceManager (QSTempoManager& tempo, QSInstrument*) :
    tempoManager (tempo), requests ((size_t) requestCapacity + 1)
{
    for (int i = 0; i < numPlayers; ++i)
        players.add (new QSSequencePlayer (tempoManager));

    tempoManager.addListener (this);
}

QSSequenceManager::~QSSequenceManager()
{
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
    request.nameKey = name.hashCode64();
    request.start = start && sequence.isValid();
    request.rate = rate;
    request.transpose = transpose;
    request.velocity = velocity;
    request.loopMode = loopMode;
    request.samplePosition = samplePosition;
    request.followGlobalTempo = followGlobalTempo;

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
    const juce::ScopedLock sl (producerLock);
    const auto scope = fifo.write (1);

    if (scope.blockSize1 + scope.blockSize2 < 1)
        return false;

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

//==============================================================================
void QSSequenceManager::processBlock (juce::MidiBuffer& midi, int numSamples)
{
    for (auto ready = fifo.getNumReady(); ready > 0; --ready)
    {
        const auto scope = fifo.read (1);
        carryOut (requests[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)]);
    }

    for (auto* player : players)
        player->processBlock (midi, numSamples);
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

    for (int i = 0; i < numPlayers; ++i)
    {
        if (named[(size_t) i] && nameKeys[(size_t) i] == request.nameKey)
        {
            players.getUnchecked (i)->stop();
            named[(size_t) i] = false;
        }
    }

    if (request.start)
    {
        for (int i = 0; i < numPlayers; ++i)
        {
            auto* player = players.getUnchecked (i);

            if (player->getState() != QSSequencePlayer::stopped)
                continue;

            player->start (std::move (request.sequence), request.rate, request.transpose, request.velocity, request.loopMode,
                           request.samplePosition, request.followGlobalTempo);
            nameKeys[(size_t) i] = request.nameKey;
            named[(size_t) i] = true;
            break;
        }
    }

    // The handed-over list still holds the sequence; dropping this reference frees nothing.
    request.sequence = nullptr;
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
    if (auto* player = players[index])
        return player->getState();

    return QSSequencePlayer::stopped;
}

int QSSequenceManager::findPlayer (const juce::String& name) const noexcept
{
    const auto key = name.hashCode64();

    for (int i = 0; i < numPlayers; ++i)
        if (named[(size_t) i] && nameKeys[(size_t) i] == key)
            return i;

    return -1;
}

void QSSequenceManager::tempoChanged (float, float) { }

void QSSequenceManager::playStateChanged (bool isPlaying)
{
    if (!isPlaying)
        clearNow();
}
