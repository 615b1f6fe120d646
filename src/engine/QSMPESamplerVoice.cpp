/*
 * Turns the start, change and end of one MPE note into a changing list of wave and oscillator
 * players, borrowed from the sampler's pools and rendered block by block. Note starts, releases
 * and controller triggers all pass through startSounds, which picks the matching sounds, makes
 * older players give way and then starts new ones. When the sampler's locks are busy, the start is
 * queued and retryStart repeats it. A player belongs to the voice its owner pointer names; the
 * stop, bend and render loops drop players that are free or owned elsewhere. Modulators run before
 * the players in renderBlock, so the players read values for the same block.
 */
#include "QSMPESamplerVoice.h"

#include "core/QSConstants.h"
#include "engine/QSMPESampler.h"
#include "engine/QSTuningManager.h"
#include "engine/QSVelocityRange.h"
#include "model/QSGroup.h"
#include "model/QSInstrument.h"
#include "processor/QSAudioProcessor.h"

#include <cmath>

namespace
{
constexpr int normalSilencing = 1;
constexpr int glideLegato = 1;
constexpr int glideAlways = 2;

// Returns the glide time in seconds, where 0 means no glide. With a time of 0.2, glideAlways gives
// 0.2 for each start, glideLegato gives 0.2 only while another key is held, and other modes give
// 0.
float glideTimeFor (int mode, float seconds, bool legato) noexcept
{
    if (mode == glideAlways || (mode == glideLegato && legato))
        return seconds;

    return 0.0f;
}
} // namespace

QSMPESamplerVoice::QSMPESamplerVoice (QSAudioProcessor* processorToUse, QSMPESampler* samplerToUse, QSInstrument* instrumentToUse,
                                      int number) :
    processor (processorToUse), sampler (samplerToUse), instrument (instrumentToUse), voiceNumber (number)
{
    // Both lists get the larger of the two limits. The capacity then acts as the voice's player
    // limit: the start methods refuse a new player once a list is full, so push_back does not
    // allocate while a note starts.
    reservePlayers (juce::jmax (QSConstants::numWavePlayers, QSConstants::numOscillatorPlayers));
}

QSMPESamplerVoice::~QSMPESamplerVoice() = default;

void QSMPESamplerVoice::reservePlayers (int count)
{
    // Asking for at least the present capacity means a smaller count leaves the limit as it is.
    wavePlayers.reserve ((size_t) juce::jmax (count, (int) wavePlayers.capacity()));
    oscillatorPlayers.reserve ((size_t) juce::jmax (count, (int) oscillatorPlayers.capacity()));
}

void QSMPESamplerVoice::prepare (double sampleRate, int newBlockSize)
{
    setCurrentSampleRate (sampleRate);
    blockSize = newBlockSize;
    rebuildModulators();

    // Take the fresh set at once: no note plays while the host prepares.
    modulatorSlot.acquire();
}

// Builds a complete set aside and hands it over through the slot, so a note that is sounding keeps
// its modulators. The new set comes into use at the next acquire(), in prepare() or at an attack
// or controller start.
void QSMPESamplerVoice::rebuildModulators()
{
    auto fresh = std::make_unique<VoiceModulation>();
    fresh->set = std::make_unique<QSModulatorSet> (sampler, instrument);
    fresh->set->setBlockSize (blockSize);

    if (instrument != nullptr)
        fresh->set->createModulators (instrument->getModulatorsTree(), getSampleRate(), QSModulatorSet::voiceScope);

    // The global entries are copied in before the set's own.
    const auto steps = (juce::jmax (1, blockSize) + QSConstants::modulationStepSize - 1) / QSConstants::modulationStepSize;
    // Room for the set's own modulations, the global bindings and some spares. Sizing the buffer
    // here keeps that work out of renderBlock, which fills it again for each block.
    auto entries = spareModulationEntries + fresh->set->getNumModulations();
    if (sampler != nullptr)
        entries += sampler->getNumGlobalBindings();

    fresh->data.resize (steps, entries);
    modulatorSlot.publish (std::move (fresh));
}

QSModulatorSet* QSMPESamplerVoice::getModulators() const noexcept
{
    auto* current = modulatorSlot.getCurrent();
    return current != nullptr ? current->set.get() : nullptr;
}

const QSModulationData* QSMPESamplerVoice::getModulationData() const noexcept
{
    auto* current = modulatorSlot.getCurrent();
    return current != nullptr ? &current->data : nullptr;
}

// A voice is busy while it holds players, even after its key is up, so release tails and release
// sounds keep it from being seen as idle. A note whose key is not off also counts when no sound
// matched it.
bool QSMPESamplerVoice::isActive() const
{
    if (!wavePlayers.empty() || !oscillatorPlayers.empty())
        return true;

    const auto& note = currentlyPlayingNote;
    return note.isValid() && note.keyState != juce::MPENote::off;
}

double QSMPESamplerVoice::curvedVelocity (int processedVelocity) noexcept
{
    return QSVelocityRange::toNoteVelocity (processedVelocity);
}

// Changes only the stored note, using 64 as a middle release velocity. Players are not stopped
// here, so isActive() stays true until the last of them has left.
void QSMPESamplerVoice::markNoteOff() noexcept
{
    currentlyPlayingNote.noteOffVelocity = juce::MPEValue::from7BitInt (64);
    currentlyPlayingNote.keyState = juce::MPENote::off;
}

// Gives null for an index outside the list, so callers can probe without checking the size first.
QSWavePlayer* QSMPESamplerVoice::getWavePlayer (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) wavePlayers.size()) ? wavePlayers[(size_t) index].get() : nullptr;
}

QSOscillatorPlayer* QSMPESamplerVoice::getOscillatorPlayer (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) oscillatorPlayers.size()) ? oscillatorPlayers[(size_t) index].get() : nullptr;
}

bool QSMPESamplerVoice::holdsPlayer (const QSSoundPlayer* player) const noexcept
{
    for (const auto& p : wavePlayers)
        if (p.get() == player)
            return true;

    for (const auto& p : oscillatorPlayers)
        if (p.get() == player)
            return true;

    return false;
}

// Takes the player out of this voice's lists without stopping it or changing its owner; callers do
// that first where it is needed. A player the voice does not hold leaves the lists as they were.
void QSMPESamplerVoice::removePlayer (QSSoundPlayer* player) noexcept
{
    if (player == nullptr)
        return;

    // erase keeps the reserved storage; the pool holds another reference, so nothing is freed.
    for (auto i = wavePlayers.size(); i-- > 0;)
        if (wavePlayers[i].get() == player)
        {
            wavePlayers.erase (wavePlayers.begin() + (std::ptrdiff_t) i);
            break;
        }

    for (auto i = oscillatorPlayers.size(); i-- > 0;)
        if (oscillatorPlayers[i].get() == player)
        {
            oscillatorPlayers.erase (oscillatorPlayers.begin() + (std::ptrdiff_t) i);
            break;
        }

    if (sampler != nullptr)
        sampler->updateEngineStatistics();
}

// Reads the raw 14-bit values from the stored note, bends them through the processor's curves and
// passes them to the current modulators. The note itself keeps its raw values, so repeated calls
// do not apply a curve twice.
void QSMPESamplerVoice::refreshCurvedExpression() noexcept
{
    auto* modulators = getModulators();
    if (modulators == nullptr)
        return;

    const auto& note = currentlyPlayingNote;
    auto timbre = note.timbre.as14BitInt();
    auto pressure = note.pressure.as14BitInt();

    if (processor != nullptr)
    {
        timbre = processor->mpeCurveSettings.applyTimbreCurve14Bit (timbre);
        pressure = processor->mpeCurveSettings.applyPressureCurve14Bit (pressure);
    }

    modulators->setTimbre (timbre);
    modulators->setPressure (pressure);
}

//==============================================================================
void QSMPESamplerVoice::noteStarted()
{
    const auto note = getCurrentlyPlayingNote();
    auto v = (int) note.noteOnVelocity.as7BitInt();

    if (processor != nullptr)
        v = processor->velocityPreprocessor.process (v);

    // Must be set before startSounds, because the players take their start velocity from this
    // member and not from the argument.
    velocity = curvedVelocity (v);

    // A voice that still holds players has been stolen: the synthesiser hands it the new note
    // without stopping the old one. The old note ends with a short fade, as a cut would click.
    fadeOutHeldPlayers();

    if (sampler != nullptr && juce::isPositiveAndBelow ((int) note.initialNote, 128))
        sampler->recordNoteOn ((int) note.initialNote, juce::Time::currentTimeMillis(), (float) velocity);

    // startSounds takes the newest modulator set and starts its modulators for this note.
    const auto started = startSounds (attackStart, note.midiChannel, note.initialNote, (float) velocity, -1, -1,
                                      note.totalPitchbendInSemitones, 0.0);
    finishAttackStart (started, note.midiChannel, (int) note.initialNote);
}

// Shared by noteStarted and retryStart. A deferred attack runs it twice: the retry may take over a
// newer modulator set, which then still needs the channel, velocity and expression.
void QSMPESamplerVoice::finishAttackStart (bool started, int channel, int note) noexcept
{
    if (started && sampler != nullptr)
        sampler->lastNoteNumber = note;

    if (auto* modulators = getModulators())
    {
        modulators->setChannel (channel);
        modulators->setVelocity ((float) velocity);
    }

    refreshCurvedExpression();
}

// Leaves the fading players in the lists, so renderBlock goes on rendering them beside the new
// note's players. They leave once they are free, and until then they use up part of the voice's
// player limit.
void QSMPESamplerVoice::fadeOutHeldPlayers() noexcept
{
    // Rounded up to whole samples: 0.005 s at 44100 Hz would be 220.5 and give 221.
    const auto fadeSamples = (int) std::ceil (QSConstants::stolenNoteFadeSeconds * getSampleRate());

    for (const auto& player : wavePlayers)
        if (!player->isFree() && player->getOwner() == this)
            player->fadeOut (fadeSamples);

    for (const auto& player : oscillatorPlayers)
        if (!player->isFree() && player->getOwner() == this)
            player->fadeOut (fadeSamples);
}

void QSMPESamplerVoice::stopWavePlayerAt (size_t index, bool allowTailOff) noexcept
{
    // Holds a reference for the whole method, because stopping the player may already take it out
    // of the list.
    QSWavePlayer::Ptr player = wavePlayers[index];

    if (player->isFree() || player->getOwner() != this)
    {
        removePlayer (player.get());
        return;
    }

    player->stopNote (allowTailOff, 0.0);

    // A cut player leaves the voice, whether or not its stop already did that.
    if (player->isFree() || player->getOwner() != this)
        removePlayer (player.get());
}

// Without a tail-off this only ends what is sounding. With one, it also starts the sounds that are
// triggered by the release, so the voice can gain players while its note ends.
void QSMPESamplerVoice::noteStopped (bool allowTailOff)
{
    if (auto* modulators = getModulators())
        modulators->noteStopped();

    // Runs backwards, as removal moves later entries down. The second check on the index covers a
    // stop that takes out more than the one entry.
    for (auto i = wavePlayers.size(); i-- > 0;)
        if (i < wavePlayers.size())
            stopWavePlayerAt (i, allowTailOff);

    for (auto i = oscillatorPlayers.size(); i-- > 0;)
    {
        if (i >= oscillatorPlayers.size())
            continue;

        QSOscillatorPlayer::Ptr player = oscillatorPlayers[i];

        if (!player->isFree() && player->getOwner() == this)
            player->stopNote (allowTailOff);

        // On a cut, an oscillator player that is still sounding after stopNote is cleared, so none
        // stays in the voice. With a tail-off it remains and is rendered until its release ends.
        if (player->isFree() || player->getOwner() != this || !allowTailOff)
        {
            if (!player->isFree() && player->getOwner() == this)
                player->clear();

            removePlayer (player.get());
        }
    }

    if (!allowTailOff)
        return;

    const auto note = getCurrentlyPlayingNote();
    // Stay at zero for a note number of 128 or more, which has no note-on record.
    double heldSeconds = 0.0;
    float noteOnVelocity = 0.0f;

    if (sampler != nullptr && juce::isPositiveAndBelow ((int) note.initialNote, 128))
    {
        const auto record = sampler->getNoteOnRecord ((int) note.initialNote);
        // Milliseconds to seconds: a key pressed 1500 ms ago gives 1.5.
        heldSeconds = (double) (juce::Time::currentTimeMillis() - record.timeMs) / 1000.0;
        noteOnVelocity = record.velocity;
    }

    // Release sounds are matched against the velocity of the note-on, not that of the key release.
    startSounds (releaseStart, note.midiChannel, note.initialNote, noteOnVelocity, -1, -1, note.totalPitchbendInSemitones,
                 heldSeconds);
}

void QSMPESamplerVoice::notePressureChanged()
{
    refreshCurvedExpression();
}

void QSMPESamplerVoice::noteTimbreChanged()
{
    refreshCurvedExpression();
}

void QSMPESamplerVoice::notePitchbendChanged()
{
    // Goes straight to the players, since refreshCurvedExpression passes on only timbre and
    // pressure.
    const auto bend = getCurrentlyPlayingNote().totalPitchbendInSemitones;

    for (auto i = wavePlayers.size(); i-- > 0;)
    {
        auto& player = wavePlayers[i];
        if (player->isFree() || player->getOwner() != this)
            removePlayer (player.get());
        else
            player->setPitchBend (bend);
    }

    for (auto i = oscillatorPlayers.size(); i-- > 0;)
    {
        auto& player = oscillatorPlayers[i];
        if (player->isFree() || player->getOwner() != this)
            removePlayer (player.get());
        else
            player->setPitchBend (bend);
    }
}

//==============================================================================
void QSMPESamplerVoice::retryStart (const DeferredStart& start)
{
    // A controller start is tied to no note, so it is always tried again. For the others the note
    // ID must still match, or a voice that has since been given a new note would play sounds for
    // the old one. An attack is also dropped if its key is already up, while for a release that is
    // the normal state.
    if (start.trigger != controllerStart)
    {
        const auto& current = currentlyPlayingNote;

        if (current.noteID != start.noteID || (start.trigger == attackStart && current.keyState == juce::MPENote::off))
            return;
    }

    const auto started = startSounds (start.trigger, start.channel, start.note, start.velocity, start.controllerNumber,
                                      start.controllerValue, start.pitchBendSemitones, start.heldSeconds);

    if (start.trigger == attackStart)
        finishAttackStart (started, start.channel, start.note);
}

bool QSMPESamplerVoice::startControllerSounds (int channel, int controllerNumber, int controllerValue)
{
    // The note of -1 is a placeholder: startSounds plays each matching sound at its own root note
    // and sets full velocity.
    return startSounds (controllerStart, channel, -1, -1.0f, controllerNumber, controllerValue, 0.0, 0.0);
}

// Decides whether a player takes part in tag silencing and tag polyphony. One that is already in
// its release under normal silencing does not, so it is neither stopped again nor uses up a place.
bool QSMPESamplerVoice::countsForTags (QSWavePlayer& player, const QSSamplerSound& playerSound) noexcept
{
    if (player.isFree())
        return false;

    // Retriggering and finished players count whatever their envelope says.
    if (player.getRetriggerRemaining() >= 0 || player.isFinished() || !playerSound.isAmpEnvEnabled())
        return true;

    const auto& envelope = player.getEnvelope();

    if (envelope.isIdle())
        return false;

    return !(playerSound.getSilencingMode() == normalSilencing && envelope.getState() == QSCurvedADSR::release);
}

// Ends a player in the way its own sound asks for. A decay above 0 or the normal mode gives a
// tail, so normal mode with a decay of 0 still calls stopNote (true, 0.0). Any other mode with a
// decay of 0 cuts the player and takes it out of its voice at once.
void QSMPESamplerVoice::silence (QSWavePlayer& player, const QSSamplerSound& playerSound) noexcept
{
    const auto decay = playerSound.getSilencingDecay();
    const auto tailOff = decay > 0.0f || playerSound.getSilencingMode() == normalSilencing;

    if (!tailOff)
        if (auto* owner = player.getOwner())
        {
            // Keeps the player alive while its owner lets go of it.
            QSWavePlayer::Ptr keep (&player);
            player.stopNote (false, 0.0);
            owner->removePlayer (&player);
            return;
        }

    // The tail-off flag can be false here only for a player without an owner, which has no list to
    // leave.
    player.stopNote (tailOff, (double) decay);
}

void QSMPESamplerVoice::prepareWaveStart (QSSamplerSound& sound, int note, bool& anyStarted, double pitchBendSemitones,
                                          bool legato, double heldSeconds)
{
    // One counter serves the whole sampler, so it is cleared for each sound. It then starts with
    // the new sound's own tags, which gives the coming player a place in the polyphony count.
    auto& tags = sampler->getTagCounter();
    tags.clear();

    const auto& newTags = sound.getTagIndices();
    for (auto tag : newTags)
        tags.add (tag, 1);

    sampler->forEachWavePlayer (
        [&] (QSWavePlayer& player)
        {
            auto* playerSound = dynamic_cast<QSSamplerSound*> (player.getSound().get());
            if (playerSound == nullptr || player.isFree())
                return;

            // A repeat of the same sound on the same note releases the older player before any tag
            // is looked at, so that player does not count towards polyphony.
            if (player.getNote() == note && playerSound == &sound)
            {
                player.stopNote (true, 0.0);
                return;
            }

            if (!countsForTags (player, *playerSound))
                return;

            // Silencing by tag comes before the count, so a player stopped here takes no place
            // from the others.
            const auto& silencedBy = playerSound->getSilencedByTagIndices();
            for (auto tag : newTags)
                if (std::find (silencedBy.begin(), silencedBy.end(), tag) != silencedBy.end())
                {
                    silence (player, *playerSound);
                    return;
                }

            // Tag polyphony: players met first in the pool survive.
            const auto& playerTags = playerSound->getTagIndices();
            for (size_t k = 0; k < playerTags.size(); ++k)
            {
                const auto tag = playerTags[k];
                // With a polyphony of 2, the new sound makes the count 1. The first player met
                // raises it to 2 and stays; the second raises it to 3, is silenced, and the count
                // goes back to 2.
                const auto count = tags.add (tag, 1);
                const auto* tagObject = instrument != nullptr ? instrument->getTag (tag) : nullptr;

                // A negative polyphony means no limit. The rollback stops at k because the tags
                // after it have not been added yet.
                if (tagObject != nullptr && tagObject->getPolyphony() >= 0 && count > tagObject->getPolyphony())
                {
                    // The stopped player no longer counts for any of its tags.
                    for (size_t j = 0; j <= k; ++j)
                        tags.add (playerTags[j], -1);

                    silence (player, *playerSound);
                    return;
                }
            }
        });

    // Comes after the walk through the pool, so the new player is not taken for an older one and
    // stopped by its own start.
    if (startWavePlayer (sound, note, pitchBendSemitones, legato, heldSeconds))
        anyStarted = true;
}

// Returns true only if at least one player started; a deferred start returns false. The
// noteVelocity argument serves only to match sounds, as the players receive the velocity member.
bool QSMPESamplerVoice::startSounds (int trigger, int channel, int note, float noteVelocity, int controllerNumber,
                                     int controllerValue, double pitchBendSemitones, double heldSeconds)
{
    if (sampler == nullptr)
        return false;

    const juce::ScopedLock sl (voiceLock);

    // Another thread is changing the sounds or the players: rather than start nothing, the
    // start waits for the next block, which tries it again.
    const QSMPESampler::StartLocks locks (*sampler);

    if (!locks.isLocked())
    {
        // Stores everything needed to repeat the call, with the note ID by which retryStart can
        // tell whether the voice still plays the same note. Nothing has been changed yet, so the
        // retry does not advance the round robin twice.
        sampler->deferStart ({ this, trigger, channel, note, noteVelocity, controllerNumber, controllerValue, pitchBendSemitones,
                               heldSeconds, currentlyPlayingNote.noteID });
        return false;
    }

    // Only the choice of samples follows the tuning. If note 60 is tuned to 60.7, sounds are
    // matched as for 61, yet the players are still started with note 60.
    auto matchingNote = note;
    if (trigger != controllerStart && sampler->getSelectSamplesBasedOnAdjustedTuning() && sampler->getTuning() != nullptr
        && note >= 0)
        matchingNote = (int) std::nearbyint (sampler->getTuning()->getTunedNote (note));

    // A release start keeps the running set, so modulators that are in their own release go on
    // without a restart.
    if (trigger == attackStart || trigger == controllerStart)
        if (auto* taken = modulatorSlot.acquire(); taken != nullptr && taken->set != nullptr)
        {
            auto* modulators = taken->set.get();
            modulators->reset();
            modulators->noteStarted();
        }

    // Collects the notes held by other voices. A key held only by the sustain pedal still counts,
    // because its state is not off; a voice that merely plays out its release does not.
    bool heldNotes[128] = {};
    bool legato = false;

    for (int i = 0; i < sampler->getNumNoteVoices(); ++i)
    {
        auto* other = sampler->getNoteVoiceUnlocked (i);
        if (other == nullptr || other == this || !other->isActive())
            continue;

        const auto otherNote = other->getCurrentlyPlayingNote();
        if (otherNote.keyState == juce::MPENote::off || !otherNote.isValid())
            continue;

        legato = true;
        if (juce::isPositiveAndBelow ((int) otherNote.initialNote, 128))
            heldNotes[otherNote.initialNote] = true;
    }

    // Moves on once per start and before any sound is matched, so all sounds of this start see the
    // same position.
    sampler->advanceRoundRobin (trigger);

    // Controller-triggered players start at full velocity.
    if (trigger == controllerStart)
        velocity = 1.0;

    bool anyStarted = false;

    sampler->forEachSound (
        [&] (QSSamplerSound& sound)
        {
            auto startNote = note;
            auto startLegato = false;

            switch (trigger)
            {
                case releaseStart:
                    if (!sound.matches (*sampler, channel, matchingNote, noteVelocity, QSSamplerSound::releaseTrigger, heldNotes))
                        return;
                    break;

                case controllerStart:
                    if (!sound.matchesController (*sampler, channel, controllerNumber, controllerValue))
                        return;
                    // There is no played note, so the sound is started at its root note.
                    startNote = sound.getRootNote();
                    break;

                case attackStart:
                    // With another key held, attack and legato sounds may start; with none held,
                    // attack and first-note sounds may.
                    if (legato)
                    {
                        if (!sound.matches (*sampler, channel, matchingNote, noteVelocity, QSSamplerSound::attackTrigger,
                                            heldNotes)
                            && !sound.matches (*sampler, channel, note, noteVelocity, QSSamplerSound::legatoTrigger, heldNotes))
                            return;
                        // Reaches glideTimeFor in the end. It stays false for release and
                        // controller starts, so those glide only in the glideAlways mode.
                        startLegato = true;
                    }
                    else if (!sound.matches (*sampler, channel, matchingNote, noteVelocity, QSSamplerSound::attackTrigger,
                                             heldNotes)
                             && !sound.matches (*sampler, channel, matchingNote, noteVelocity, QSSamplerSound::firstTrigger,
                                                heldNotes))
                        return;
                    break;

                default:
                    return;
            }

            // A sound without a sample file starts nothing.
            if (sound.getFile() == nullptr)
                return;

            prepareWaveStart (sound, startNote, anyStarted, pitchBendSemitones, startLegato, heldSeconds);
        });

    if (trigger == attackStart)
        startOscillatorSounds (matchingNote, note, noteVelocity, legato, heldSeconds, anyStarted);

    if (anyStarted)
        sampler->updateEngineStatistics();

    return anyStarted;
}

// Follows the same steps as prepareWaveStart, but the tags come from the sound's group and only
// oscillator players are counted. There is no silencing by tag, and a player over the limit is
// cleared at once without a tail.
void QSMPESamplerVoice::startOscillatorSounds (int matchingNote, int note, float noteVelocity, bool legato, double heldSeconds,
                                               bool& anyStarted)
{
    if (instrument == nullptr)
        return;

    // A group changing its oscillator list holds this lock; the start then skips them.
    const juce::ScopedTryLock sl (sampler->getOscillatorSoundsLock());
    if (!sl.isLocked())
        return;

    auto& tags = sampler->getTagCounter();

    for (auto* group : instrument->getGroups())
    {
        if (group == nullptr)
            continue;

        for (auto* sound : group->getOscillators())
        {
            if (sound == nullptr || !sound->isEnabled() || !sound->appliesToNote (matchingNote)
                || !sound->matchesVelocity (noteVelocity))
                continue;

            // Cleared for each oscillator, which also removes what the wave sounds left in the
            // shared counter.
            tags.clear();
            const auto* groupTags = group->getTagIndices();
            const auto numGroupTags = group->getTagCount();
            for (int t = 0; t < numGroupTags; ++t)
                tags.add (groupTags[t], 1);

            sampler->forEachOscillatorPlayer (
                [&] (QSOscillatorPlayer& player)
                {
                    if (player.isFree())
                        return;

                    auto* playerSound = dynamic_cast<QSOscillatorSound*> (player.getSound().get());
                    if (playerSound == nullptr)
                        return;

                    // As with wave players, a repeat of the same sound and note is released and
                    // left out of the count.
                    if (playerSound == sound && player.getNote() == note)
                    {
                        player.stopNote (true);
                        return;
                    }

                    const auto* playerGroup = instrument->getGroups()[playerSound->getGroupIndex()];
                    if (playerGroup == nullptr)
                        return;

                    const auto* playerTags = playerGroup->getTagIndices();
                    const auto numPlayerTags = playerGroup->getTagCount();

                    for (int t = 0; t < numPlayerTags; ++t)
                    {
                        // The count includes the new sound: with a polyphony of 1, a sounding
                        // player with a shared tag raises it to 2 and has to go.
                        const auto count = tags.add (playerTags[t], 1);
                        const auto* tagObject = instrument->getTag (playerTags[t]);

                        if (tagObject != nullptr && tagObject->getPolyphony() >= 0 && count > tagObject->getPolyphony())
                        {
                            for (int j = 0; j <= t; ++j)
                                tags.add (playerTags[j], -1);

                            QSOscillatorPlayer::Ptr keep (&player);
                            // Read before clear(), so the voice that must drop the player is known
                            // whatever clear() resets.
                            auto* owner = player.getOwner();
                            player.clear();
                            if (owner != nullptr)
                                owner->removePlayer (&player);
                            return;
                        }
                    }
                });

            if (startOscillatorPlayer (*sound, note, legato, heldSeconds))
                anyStarted = true;
        }
    }
}

bool QSMPESamplerVoice::startWavePlayer (QSSamplerSound& sound, int note, double pitchBendSemitones, bool legato,
                                         double heldSeconds)
{
    // This check keeps push_back below within the reserved storage.
    if (sampler == nullptr || wavePlayers.size() >= wavePlayers.capacity())
        return false;

    auto player = sampler->findWavePlayer (&sound);
    if (player == nullptr)
        return false;

    if (!player->isFree() || player->getOwner() != nullptr)
    {
        // Stealing: the oldest player is cut and leaves the voice that started it.
        auto* previousOwner = player->getOwner();
        player->stopNote (false, 0.0);
        if (previousOwner != nullptr)
            previousOwner->removePlayer (player.get());
        if (!player->isFree())
            player->reset();
    }

    // Glide and owner are set before startNote, so both are in place when the player begins. The
    // glide starts from the last note whose attack started a sound.
    player->setGlide (sampler->lastNoteNumber.load(), glideTimeFor (sound.getGlideMode(), sound.getGlideTime(), legato));
    player->setOwner (this);

    // Wave and oscillator starts draw from the same counter, so a higher value means a later start
    // across both kinds.
    const auto counter = ++sampler->playerStartCounter;
    player->startNote (note, (float) velocity, juce::SynthesiserSound::Ptr (&sound), pitchBendSemitones, (juce::int64) counter,
                       heldSeconds);

    // A player that is still free has not accepted the note. Its owner is taken back, or the pool
    // would hold a free player that seems to belong to this voice.
    if (player->isFree())
    {
        player->setOwner (nullptr);
        return false;
    }

    // The owner must be this voice when the player joins the list, as the next render would
    // otherwise drop it.
    player->setOwner (this);
    wavePlayers.push_back (player);
    return true;
}

bool QSMPESamplerVoice::startOscillatorPlayer (QSOscillatorSound& sound, int note, bool legato, double heldSeconds)
{
    if (sampler == nullptr || oscillatorPlayers.size() >= oscillatorPlayers.capacity())
        return false;

    auto player = sampler->findOscillatorPlayer (&sound);
    if (player == nullptr)
        return false;

    // An oscillator player is stolen with clear() alone, and its old voice then drops it as for
    // wave players.
    if (!player->isFree() || player->getOwner() != nullptr)
    {
        auto* previousOwner = player->getOwner();
        player->clear();
        if (previousOwner != nullptr)
            previousOwner->removePlayer (player.get());
    }

    player->setGlide (sampler->lastNoteNumber.load(), glideTimeFor (sound.getGlideMode(), sound.getGlideTime(), legato));
    player->setOwner (this);

    const auto counter = ++sampler->playerStartCounter;
    player->startNote (note, (float) velocity, juce::SynthesiserSound::Ptr (&sound), (juce::int64) counter, heldSeconds);

    if (player->isFree())
    {
        player->setOwner (nullptr);
        return false;
    }

    player->setOwner (this);
    oscillatorPlayers.push_back (player);
    return true;
}

//==============================================================================
void QSMPESamplerVoice::dropFinishedPlayers() noexcept
{
    // Checks the index again on each pass and runs backwards, so removals neither skip an entry
    // nor read past the end.
    for (auto i = wavePlayers.size(); i-- > 0;)
        if (i < wavePlayers.size() && (wavePlayers[i]->isFree() || wavePlayers[i]->getOwner() != this))
            removePlayer (wavePlayers[i].get());

    for (auto i = oscillatorPlayers.size(); i-- > 0;)
        if (i < oscillatorPlayers.size() && (oscillatorPlayers[i]->isFree() || oscillatorPlayers[i]->getOwner() != this))
            removePlayer (oscillatorPlayers[i].get());
}

void QSMPESamplerVoice::renderBlock (juce::AudioBuffer<float>& outputBuffer, const juce::OwnedArray<QSBusBuffer>& busBuffers,
                                     int startSample, int numSamples, const QSModulationData* globalModulation)
{
    if (numSamples <= 0)
        return;

    // Uses the current set without acquiring a newer one, so modulators do not change in the
    // middle of a note.
    auto* current = modulatorSlot.getCurrent();
    auto* voiceModulation = current != nullptr ? &current->data : nullptr;

    if (voiceModulation != nullptr)
    {
        // The order matters: old values are cleared, global modulation is copied in, and then the
        // voice's own modulators add theirs.
        voiceModulation->clear();

        if (globalModulation != nullptr)
            voiceModulation->addAllFrom (*globalModulation);

        if (auto* modulators = current->set.get())
        {
            modulators->setMpeEnabled (sampler != nullptr && sampler->isMpeEnabled());
            // Repeated for each block, so a change to the curve settings reaches a held note even
            // when no new expression arrives.
            refreshCurvedExpression();
            modulators->process (*voiceModulation, numSamples);
        }
    }

    // Without a set of its own, the voice lets its players read the global modulation directly,
    // which may itself be null.
    const auto* modulation = voiceModulation != nullptr ? voiceModulation : globalModulation;

    for (auto i = wavePlayers.size(); i-- > 0;)
    {
        if (i >= wavePlayers.size())
            continue;

        // The reference keeps the player valid even if rendering ends it and it leaves the list.
        QSWavePlayer::Ptr player = wavePlayers[i];

        if (player->isFree() || player->getOwner() != this)
            removePlayer (player.get());
        else
            player->renderNextBlock (outputBuffer, busBuffers, startSample, numSamples, modulation);
    }

    for (auto i = oscillatorPlayers.size(); i-- > 0;)
    {
        if (i >= oscillatorPlayers.size())
            continue;

        QSOscillatorPlayer::Ptr player = oscillatorPlayers[i];

        if (player->isFree() || player->getOwner() != this)
            removePlayer (player.get());
        else
            player->renderNextBlock (outputBuffer, busBuffers, startSample, numSamples, modulation);
    }

    // Players that ended while rendering leave now, so the voice turns inactive in this block.
    dropFinishedPlayers();
}
