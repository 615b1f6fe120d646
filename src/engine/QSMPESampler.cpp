#include "QSMPESampler.h"

#include <unordered_set>

#include "core/QSArrayCompaction.h"
#include "core/QSLogger.h"
#include "engine/QSBinding.h"
#include "model/QSGroup.h"
#include "model/QSInstrument.h"
#include "model/QSLibraryServices.h"
#include "processor/QSAudioBusSetting.h"
#include "processor/QSEngineStatistics.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

QSMPESampler::QSMPESampler (QSAudioProcessor* processorToUse, QSInstrument* instrumentToUse, QSEngineStatistics* statisticsToUse,
                            QSTuningManager* tuningToUse, QSTempoManager* tempoToUse) :
    processor (processorToUse),
    instrument (instrumentToUse),
    statistics (statisticsToUse),
    tuning (tuningToUse),
    tempo (tempoToUse)
{
    threadPool = std::make_shared<QSStreamingThreadPool>();
    audioRandom.setSeedRandomly();
    noteTracker.setListener (this);

    for (int number = 1; number <= maxVoices.load(); ++number)
        addWavePlayer (new QSWavePlayer (this, tuning, tempo, threadPool, number));

    setCurrentPlaybackSampleRate (44100.0);

    for (int number = 1; number <= QSConstants::numOscillatorPlayers; ++number)
        addOscillatorPlayer (new QSOscillatorPlayer (this, tuning, tempo, number));

    setVoiceStealingEnabled (true);

    for (int number = 1; number <= QSConstants::numNoteVoices; ++number)
    {
        auto* voice = new QSMPESamplerVoice (processor, this, instrument, number);
        voice->setCurrentSampleRate (getSampleRate());
        addVoice (voice);
    }

    for (int number = 1; number <= QSConstants::numControllerVoices; ++number)
        addControllerVoice (new QSMPESamplerVoice (processor, this, instrument, number));

    continuousVoice = std::make_unique<QSContinuousSoundsMPESamplerVoice> (processor, this, instrument, 1);
    continuousVoice->setCurrentSampleRate (getSampleRate());

    clearSounds();

    instrumentVolume.reset (QSConstants::modulationStepSize);
    instrumentVolume.setCurrentAndTargetValue (1.0f);

    for (int bus = 0; bus < QSConstants::numOutputBuses; ++bus)
        busBuffers.add (new QSBusBuffer (tempo));
}

QSMPESampler::~QSMPESampler()
{
    messageTimer.stop();

    for (auto* sound : sounds)
        sound->removeListener (this);

    // Every player gives its chain back before the pools go; the voices may hold players longer.
    retiredPoolCollector.stopTimer();

    for (auto* player : wavePlayers)
        player->reset();

    for (auto* player : oscillatorPlayers)
        player->clear();

    const std::lock_guard<std::mutex> pools (groupPoolsLock);
    groupPools.store (nullptr);
    groupPoolsInUse.store (nullptr);
    retiredGroupPools.clear();
    ownedGroupPools.reset();
}

void QSMPESampler::prepareToPlay (double sampleRate, int blockSize)
{
    const juce::ScopedLock preparing (preparationLock);
    setCurrentPlaybackSampleRate (sampleRate);
    currentBlockSize = blockSize;
    busCapacity = juce::jmax (0, blockSize);
    oversizedOutput.setSize (2 * QSConstants::numOutputBuses, busCapacity, false, true, true);
    oversizedMidi.ensureSize (oversizedMidiBytes);

    for (auto* player : wavePlayers)
        player->prepare (sampleRate, blockSize);

    for (auto* player : oscillatorPlayers)
        player->prepare (sampleRate, blockSize);

    {
        const juce::ScopedLock sl (voicesLock);
        for (auto* voice : voices)
            if (auto* samplerVoice = dynamic_cast<QSMPESamplerVoice*> (voice))
                samplerVoice->prepare (sampleRate, blockSize);
    }

    {
        const juce::ScopedLock sl (controllerVoicesLock);
        for (auto* voice : controllerVoices)
            voice->prepare (sampleRate, blockSize);
        continuousVoice->prepare (sampleRate, blockSize);
    }

    for (auto* bus : busBuffers)
    {
        bus->prepare (blockSize);
        bus->effectChain.prepare (sampleRate, blockSize, QSBusBuffer::numChannels, false);
    }

    // The players' chains are made for the rate and the host's largest block.
    if (sampleRate > 0.0 && blockSize > 0)
    {
        bool changed = false;

        {
            const std::lock_guard<std::mutex> pools (groupPoolsLock);
            changed = ownedGroupPools == nullptr || ownedGroupPools->sampleRate != sampleRate
                      || ownedGroupPools->blockSize != blockSize;
        }

        if (changed)
            rebuildGroupEffectChainPools (sampleRate, blockSize);
    }

    applyAutoEngineMode();

    // Global modulators and their data for the new rate and block; taken at once, as no block
    // renders while the host prepares.
    const auto* global = globalModulationSlot.getCurrent();

    if (global == nullptr || globalModulationSlot.hasPending() || global->set.getSampleRate() != (int) sampleRate
        || global->set.getBlockSize() != blockSize)
    {
        publishGlobalModulation (instrument != nullptr ? instrument->getModulatorsTree() : juce::ValueTree());
        globalModulationSlot.acquire();
        messageTimer.signalOrStart(); // frees the set just let go of
    }
}

//==============================================================================
int QSMPESampler::getNumControllerVoices() const
{
    const juce::ScopedLock sl (controllerVoicesLock);
    return controllerVoices.size();
}

QSMPESamplerVoice* QSMPESampler::getControllerVoice (int index) const
{
    const juce::ScopedLock sl (controllerVoicesLock);
    return controllerVoices[index];
}

void QSMPESampler::addControllerVoice (QSMPESamplerVoice* voice)
{
    const juce::ScopedLock sl (controllerVoicesLock);
    voice->setCurrentSampleRate (getSampleRate());
    controllerVoices.add (voice);
}

void QSMPESampler::recordNoteOn (int note, juce::int64 timeMs, float velocity) noexcept
{
    if (juce::isPositiveAndBelow (note, numNotes))
        noteOnRecords[(size_t) note] = { timeMs, velocity };
}

QSMPESampler::NoteOnRecord QSMPESampler::getNoteOnRecord (int note) const noexcept
{
    return juce::isPositiveAndBelow (note, numNotes) ? noteOnRecords[(size_t) note] : NoteOnRecord {};
}

//==============================================================================
QSWavePlayer::Ptr QSMPESampler::addWavePlayer (const QSWavePlayer::Ptr& player)
{
    // A player added after prepareToPlay gets the block size and the read buffers the others
    // have, so it can stream at once.
    player->prepare (getSampleRate(), currentBlockSize > 0 ? currentBlockSize : player->getBlockSize());
    player->getLoader().setReadBufferSize (engineMode.load() == streamingMode && !buffersNeedInit.load() ? readBufferSize.load()
                                                                                                         : 0);

    player->getLoader().setWaitForFills (nonRealtime.load());

    const juce::ScopedLock sl (soundsLock);
    wavePlayers.add (player);
    return player;
}

void QSMPESampler::setNonRealtime (bool isNonRealtime) noexcept
{
    nonRealtime = isNonRealtime;

    // The host calls this from its own thread, often the audio thread: no lock, no allocation.
    // The pool only changes while audio is stopped, so reading it here is safe.
    for (auto* player : wavePlayers)
        player->getLoader().setWaitForFills (isNonRealtime);
}

QSWavePlayer::Ptr QSMPESampler::getWavePlayer (int index) const
{
    const juce::ScopedLock sl (soundsLock);
    return wavePlayers[index];
}

void QSMPESampler::removeWavePlayer (int index)
{
    const juce::ScopedLock sl (soundsLock);

    if (auto* player = wavePlayers[index].get())
    {
        player->reset();
        wavePlayers.remove (index);
    }
}

int QSMPESampler::getNumWavePlayers() const
{
    const juce::ScopedLock sl (soundsLock);
    return wavePlayers.size();
}

QSOscillatorPlayer::Ptr QSMPESampler::addOscillatorPlayer (const QSOscillatorPlayer::Ptr& player)
{
    const juce::ScopedLock sl (oscillatorPlayersLock);

    if (getSampleRate() > 0.0)
        player->setSampleRate (getSampleRate());

    oscillatorPlayers.add (player);
    return player;
}

QSOscillatorPlayer::Ptr QSMPESampler::getOscillatorPlayer (int index) const
{
    const juce::ScopedLock sl (oscillatorPlayersLock);
    return oscillatorPlayers[index];
}

int QSMPESampler::getNumOscillatorPlayers() const
{
    const juce::ScopedLock sl (oscillatorPlayersLock);
    return oscillatorPlayers.size();
}

void QSMPESampler::setMaxVoices (int count)
{
    count = juce::jmax (0, count);

    if (count == maxVoices.load())
        return;

    // Before the voices' lock, in the order a preparation takes them: new players are prepared
    // for the rate and block size a preparation may be changing.
    const juce::ScopedLock preparing (preparationLock);

    // Before the voices' lock: turning the voices off ends by releasing the MPE instrument's notes
    // under its lock, and a note-on on the audio thread takes that lock first and the voices' lock
    // inside it.
    turnOffAllVoices (false);
    const juce::ScopedLock voices (voicesLock);

    for (int number = getNumWavePlayers() + 1; number <= count; ++number)
        addWavePlayer (new QSWavePlayer (this, tuning, tempo, threadPool, number));

    // A voice may hold every player of the pool; its lists get the room before audio resumes.
    for (auto* voice : this->voices)
        static_cast<QSMPESamplerVoice*> (voice)->reservePlayers (count);

    {
        const juce::ScopedLock sl (controllerVoicesLock);
        for (auto* voice : controllerVoices)
            voice->reservePlayers (count);
        continuousVoice->reservePlayers (count);
    }

    for (int index = getNumWavePlayers(); --index >= count;)
    {
        if (auto player = getWavePlayer (index))
            player->stopNote (false);

        removeWavePlayer (index);
    }

    maxVoices = count;
}

void QSMPESampler::initReadBuffers()
{
    const auto wanted = engineMode.load() == streamingMode ? readBufferSize.load() : 0;

    for (int index = 0; index < getNumWavePlayers(); ++index)
        if (auto player = getWavePlayer (index); player != nullptr && player->getLoader().getRequestedBufferSize() != wanted)
            player->getLoader().setReadBufferSize (wanted);
}

void QSMPESampler::waitForStreamingFills()
{
    for (int index = 0; index < getNumWavePlayers(); ++index)
        if (auto player = getWavePlayer (index))
            player->getLoader().waitForFill();
}

std::uint32_t QSMPESampler::getNumStreamingUnderruns() const
{
    const juce::ScopedLock sl (soundsLock);
    std::uint32_t total = 0;

    for (auto* player : wavePlayers)
        total += player->getLoader().getNumUnderruns();

    return total;
}

//==============================================================================
QSSamplerSound::Ptr QSMPESampler::addSound (const QSSamplerSound::Ptr& sound)
{
    if (sound == nullptr)
        return nullptr;

    if (sound->getSeqLength() == 0)
    {
        const auto index = roundRobinIndex (0, sound->getTrigger(), sound->getSeqMode());
        auto& length = roundRobinTable[(size_t) index * 2];
        length = juce::jmax (length.load(), sound->getSeqPosition());
    }

    if (sound->isWithdrawn())
        return nullptr;

    // The file's details (its length, and the loop points limited by it) reach the sound on the
    // message thread, which then asks its listeners to rebuild the preload. Details that arrive
    // after this build but before this sampler listens would leave a looped sound with a preload
    // made without its loop: that case is built again below.
    const auto infoBeforeBuild = sound->isFileInfoReady();
    initPreloadBuffer (*sound);

    {
        const juce::ScopedLock sl (soundsLock);

        // A sound withdrawn meanwhile stays out; its group has already asked for its removal.
        if (sound->isWithdrawn())
            return nullptr;

        // Listed once: a removal takes one entry, and a second would keep the sound playing.
        if (sound->isListedInSampler())
            return sound;

        sound->addListener (this);

        if (loadingCompleted.load() && sound->isFileLoaded())
            sound->setContinuousStartAllowed (true);

        sounds.add (sound);
        sound->setListedInSampler (true);

        // A sound that returns is kept by the list again, not by the retired ones.
        const juce::ScopedLock rl (retiredLock);

        if (sound->isRetiredInSampler())
        {
            sound->setRetiredInSampler (false);
            retiredSounds.removeObject (sound.get());
        }
    }

    if (!infoBeforeBuild && sound->isFileInfoReady())
        initPreloadBufferOrReport (*sound);

    return sound;
}

void QSMPESampler::removeSound (QSSamplerSound* sound)
{
    if (sound == nullptr)
        return;

    juce::Array<QSSamplerSound*> leaving;
    leaving.add (sound);
    removeSounds (leaving);
}

void QSMPESampler::removeSounds (const juce::Array<QSSamplerSound*>& leaving)
{
    if (leaving.isEmpty())
        return;

    const std::unordered_set<const QSSamplerSound*> leavingSet (leaving.begin(), leaving.end());
    juce::ReferenceCountedArray<QSSamplerSound> removed;
    removed.ensureStorageAllocated (leaving.size());

    {
        const juce::ScopedLock sl (soundsLock);

        const auto kept = qsMoveLeavingToEnd (sounds, [&leavingSet] (const QSSamplerSound* sound)
                                              { return leavingSet.count (sound) != 0; });

        for (int i = kept; i < sounds.size(); ++i)
        {
            auto* sound = sounds.getObjectPointerUnchecked (i);
            sound->removeListener (this);
            sound->setListedInSampler (false);
            removed.add (sound);
        }

        sounds.removeRange (kept, sounds.size() - kept);
    }

    if (removed.isEmpty())
        return;

    // A streaming fill may still be reading the sounds for a player that has just let them go.
    waitForStreamingFills();

    retire (removed);
    removed.clear();
    releaseRetiredSounds();
}

void QSMPESampler::removeSoundAt (int index)
{
    removeSound (getSound (index).get());
}

void QSMPESampler::clearSounds()
{
    juce::ReferenceCountedArray<QSSamplerSound> released;

    {
        const juce::ScopedLock sl (soundsLock);

        for (auto* sound : sounds)
        {
            sound->removeListener (this);
            sound->setListedInSampler (false);
        }

        released.swapWith (sounds);
        resetRoundRobinTable();
    }

    // A streaming fill may still be reading a sound for a player that has just let it go.
    waitForStreamingFills();

    retire (released);
    released.clear();
    releaseRetiredSounds();
}

void QSMPESampler::clearInstrumentState()
{
    const juce::ScopedLock preparing (preparationLock);
    loadingCompleted = false;
    turnOffAllVoices (false);
    clearSounds();
    for (auto* bus : busBuffers)
        bus->effectChain.clear();

    publishGroupEffectChainPools (nullptr);
    publishGlobalModulation ({});
}

void QSMPESampler::setDisableEffectsWhenNotInUse (bool shouldDisable)
{
    const juce::ScopedLock preparing (preparationLock);
    disableEffectsWhenNotInUse = shouldDisable;

    for (auto* bus : busBuffers)
        bus->effectChain.setDisableWhenNotInUse (shouldDisable);

    const std::lock_guard<std::mutex> pools (groupPoolsLock);

    if (ownedGroupPools != nullptr)
        for (auto& group : ownedGroupPools->groups)
            if (group.pool != nullptr)
                group.pool->setDisableWhenNotInUse (shouldDisable);
}

void QSMPESampler::rebuildEffectsAndModulators()
{
    const juce::ScopedLock preparing (preparationLock);
    if (instrument != nullptr)
    {
        busBuffers.getUnchecked (0)->effectChain.rebuild (instrument->getEffectSettings());

        const auto& definitions = instrument->getBusSettings();
        for (int i = 0; i < juce::jmin (QSConstants::numAuxOutputs, definitions.size()); ++i)
            busBuffers.getUnchecked (i + 1)->effectChain.rebuild (definitions.getUnchecked (i)->getEffectSettings());
    }

    // A chain rebuilt before the first prepare gets its processors prepared here once the host's
    // block size is known; later rebuilds prepare their new processors themselves.
    if (currentBlockSize > 0 && getSampleRate() > 0.0)
        for (auto* bus : busBuffers)
            bus->effectChain.prepare (getSampleRate(), currentBlockSize, QSBusBuffer::numChannels, false);

    rebuildGroupEffectChainPools (getSampleRate(), currentBlockSize > 0 ? currentBlockSize : defaultPoolBlockSize);

    if (instrument != nullptr)
        publishGlobalModulation (instrument->getModulatorsTree());
}

void QSMPESampler::publishGlobalModulation (const juce::ValueTree& modulatorsTree)
{
    const juce::ScopedLock preparing (preparationLock);
    // Built whole before the audio thread can see it: the set allocates and registers listeners,
    // and the audio thread writes into the data every block.
    auto fresh = std::make_unique<GlobalModulation> (this, instrument);
    fresh->set.setBlockSize (currentBlockSize);
    fresh->set.createModulators (modulatorsTree, getSampleRate(), QSModulatorSet::globalScope);

    const auto entries = fresh->set.getNumModulations();
    const auto steps = (currentBlockSize + QSConstants::modulationStepSize - 1) / QSConstants::modulationStepSize;
    fresh->data.resize (steps, entries);

    numGlobalBindings = entries;
    globalModulationSlot.publish (std::move (fresh));
}

const QSModulatorSet* QSMPESampler::getGlobalModulators() const noexcept
{
    const auto* global = globalModulationSlot.getNewest();
    return global != nullptr ? &global->set : nullptr;
}

const QSModulationData* QSMPESampler::getGlobalModulation() const noexcept
{
    const auto* global = globalModulationSlot.getNewest();
    return global != nullptr ? &global->data : nullptr;
}

QSEffectChainPool* QSMPESampler::getGroupEffectChainPool (int groupIndex) const noexcept
{
    // Mark the set before using it and check that it is still the published one: a set that
    // was replaced in between is never used, and one marked in time is not freed.
    auto* set = groupPools.load();

    for (;;)
    {
        groupPoolsInUse.store (set);
        auto* current = groupPools.load();

        if (current == set)
            break;

        set = current;
    }

    if (set == nullptr || !juce::isPositiveAndBelow (groupIndex, (int) set->groups.size()))
        return nullptr;

    return set->groups[(size_t) groupIndex].pool.get();
}

bool QSMPESampler::GroupEffectChainPools::allChainsReturned() const noexcept
{
    for (const auto& group : groups)
        if (group.pool != nullptr && !group.pool->allChainsReturned())
            return false;

    return true;
}

static bool hasHeavyEffect (const juce::Array<std::shared_ptr<QSEffectSetting>>& effects)
{
    for (const auto& effect : effects)
    {
        const auto type = effect != nullptr ? effect->type.load() : QSEffectSetting::none;

        if (type == QSEffectSetting::delay || type == QSEffectSetting::convolution)
            return true;
    }

    return false;
}

void QSMPESampler::rebuildGroupEffectChainPools (double sampleRate, int blockSize)
{
    const juce::ScopedLock preparing (preparationLock);
    auto next = std::make_unique<GroupEffectChainPools>();
    next->sampleRate = sampleRate;
    next->blockSize = blockSize;

    if (instrument != nullptr)
    {
        const auto& groups = instrument->getGroups();
        next->groups.resize ((size_t) groups.size());
        const auto disable = disableEffectsWhenNotInUse.load();

        for (int index = 0; index < groups.size(); ++index)
        {
            const auto* group = groups.getUnchecked (index);
            auto& entry = next->groups[(size_t) index];

            if (group == nullptr || group->getEffects().isEmpty())
                continue;

            // As many chains as players can sound the group's sounds at once, unless a chain is
            // heavy: a hundred delay lines or convolvers (with a thread each) would cost
            // gigabytes and hundreds of threads for one group.
            auto numChains = (group->getSamples().isEmpty() ? 0 : maxVoices.load())
                             + (group->getOscillators().isEmpty() ? 0 : QSConstants::numOscillatorPlayers);

            if (hasHeavyEffect (group->getEffects()))
                numChains = juce::jmin (numChains, QSConstants::maxHeavyEffectChainsPerGroup);

            if (numChains <= 0)
                continue;

            const auto numTags = juce::jlimit (0, QSConstants::maxTagsPerGroup, group->getTagCount());
            std::copy_n (group->getTagIndices(), numTags, entry.tags.begin());

            const QSEffectChain::Settings settings (group->getEffects().begin(), group->getEffects().end());
            auto pool = std::make_unique<QSEffectChainPool> (tempo, settings, numChains, sampleRate, blockSize, group->getIndex(),
                                                             entry.tags.data(), numTags);

            if (!pool->hasEffects())
                continue;

            pool->setDisableWhenNotInUse (disable);
            entry.pool = std::move (pool);
        }
    }

    publishGroupEffectChainPools (std::move (next));
}

void QSMPESampler::publishGroupEffectChainPools (std::unique_ptr<GroupEffectChainPools> next)
{
    int waiting = 0;

    {
        const std::lock_guard<std::mutex> pools (groupPoolsLock);
        auto previous = std::move (ownedGroupPools);
        ownedGroupPools = std::move (next);
        groupPools.store (ownedGroupPools.get());

        if (previous != nullptr)
            retiredGroupPools.push_back (std::move (previous));

        waiting = freeRetiredEffectChainPoolsLocked();
    }

    updateRetiredPoolCollector (waiting);
}

int QSMPESampler::freeRetiredEffectChainPools()
{
    int waiting = 0;

    {
        const std::lock_guard<std::mutex> pools (groupPoolsLock);
        waiting = freeRetiredEffectChainPoolsLocked();
    }

    updateRetiredPoolCollector (waiting);
    return waiting;
}

int QSMPESampler::freeRetiredEffectChainPoolsLocked()
{
    // The mark first, the chain counts after: whatever the audio thread took from a set before
    // it marked another one is visible in the counts.
    const auto* inUse = groupPoolsInUse.load();

    retiredGroupPools.erase (std::remove_if (retiredGroupPools.begin(), retiredGroupPools.end(),
                                             [inUse] (const std::unique_ptr<GroupEffectChainPools>& set)
                                             { return set.get() != inUse && set->allChainsReturned(); }),
                             retiredGroupPools.end());

    return (int) retiredGroupPools.size();
}

int QSMPESampler::getNumRetiredEffectChainPools() const
{
    const std::lock_guard<std::mutex> pools (groupPoolsLock);
    return (int) retiredGroupPools.size();
}

void QSMPESampler::updateRetiredPoolCollector (int numWaiting)
{
    if (numWaiting > 0)
    {
        if (!retiredPoolCollector.isTimerRunning())
            retiredPoolCollector.startTimer (retiredPoolCheckIntervalMs);
    }
    else
    {
        retiredPoolCollector.stopTimer();
    }
}

void QSMPESampler::RetiredPoolCollector::timerCallback()
{
    sampler.freeRetiredEffectChainPools();
}

int QSMPESampler::getControllerValue (int channel, int number) const
{
    if (channel < 1 || channel >= numControllerRows || !juce::isPositiveAndBelow (number, numControllers))
        return 0;

    return controllerState[(size_t) channel][(size_t) number];
}

int QSMPESampler::getNumSounds() const
{
    const juce::ScopedLock sl (soundsLock);
    return sounds.size();
}

QSSamplerSound::Ptr QSMPESampler::getSound (int index) const
{
    const juce::ScopedLock sl (soundsLock);
    return sounds[index];
}

void QSMPESampler::sampleInfoLoaded (QSSamplerSound* sound)
{
    if (sound == nullptr)
        return;

    // The sound keeps the preloads it had; a failed build is never published.
    initPreloadBufferOrReport (*sound);
}

bool QSMPESampler::initPreloadBufferOrReport (QSSamplerSound& sound)
{
    try
    {
        initPreloadBuffer (sound);
        return true;
    }
    catch (const LoadingError& error)
    {
        reportLoadingError (error);
        return false;
    }
}

void QSMPESampler::reportLoadingError (const LoadingError& error) const
{
    const auto message = error.fileName + ": " + error.message;
    qsLogError (message);

    if (instrument != nullptr)
        if (auto* services = instrument->getLibraryServices())
            services->addLoadingMessage (message);
}

//==============================================================================
void QSMPESampler::initPreloadBuffers()
{
    if (instrument == nullptr)
        return;

    for (auto* group : instrument->getGroups())
        for (auto* sound : group->getSamples())
        {
            if (sound == nullptr)
            {
                qsLog (600, "Init preload buffers was called, but one of the sounds in `synth` was nullptr. This "
                            "should never happen.");
                continue;
            }

            // A sound whose memory cannot be had is reported and the walk goes on, so every
            // sound that fits still gets its buffers: the caller (a host's prepare, the settings
            // dialog, the end of a load) gets an instrument that plays what fitted.
            initPreloadBufferOrReport (*sound);
        }
}

void QSMPESampler::initPreloadBuffer (QSSamplerSound& sound)
{
    const auto mode = sound.getPlayFromMemory() ? memoryMode : engineMode.load();

    if (mode != memoryMode)
    {
        sound.setPreloadSize (juce::jmax (preloadBufferSize.load(), readBufferSize.load()), readBufferSize.load());
        sound.releaseWholeFile();
    }
    else
    {
        sound.setPreloadSize (0);

        if (sound.isFileLoaded() && !sound.claimWholeFile())
            throw LoadingError { sound.getFileName(), "out of Memory!" };
    }
}

void QSMPESampler::initBuffersIfNeeded()
{
    if (!buffersNeedInit.load())
        return;

    initReadBuffers();
    initPreloadBuffers();
    buffersNeedInit = false;
}

//==============================================================================
void QSMPESampler::setEngineMode (int mode)
{
    if (mode == engineMode.load())
        return;

    engineMode = mode;
    buffersNeedInit = true;
    turnOffAllVoices (false);
}

void QSMPESampler::setAutoEngineMode (bool on)
{
    autoEngineMode = on;
    buffersNeedInit = true;
    applyAutoEngineMode();
}

void QSMPESampler::applyAutoEngineMode()
{
    if (!autoEngineMode.load())
        return;

    if (engineMode.load() != streamingMode)
    {
        engineMode = streamingMode;
        buffersNeedInit = true;
        turnOffAllVoices (false);
    }

    setReadBufferSize (autoModeBufferSize);
    setPreloadBufferSize (autoModeBufferSize);
}

void QSMPESampler::setPreloadBufferSize (int frames)
{
    if (frames != preloadBufferSize.exchange (frames))
        buffersNeedInit = true;
}

void QSMPESampler::setReadBufferSize (int frames)
{
    if (frames != readBufferSize.exchange (frames))
        buffersNeedInit = true;
}

//==============================================================================
int QSMPESampler::getRoundRobinRow (int trigger) noexcept
{
    return trigger >= 1 && trigger < numRoundRobinRows ? trigger : 0;
}

int QSMPESampler::roundRobinIndex (int sequenceLength, int trigger, int mode) noexcept
{
    const auto length = juce::jlimit (0, maxSequenceLength - 1, sequenceLength);
    const auto row = getRoundRobinRow (trigger);
    const auto column = juce::jlimit (0, numRoundRobinModes - 1, mode);
    return (length * numRoundRobinRows + row) * numRoundRobinModes + column;
}

int QSMPESampler::getRoundRobinLength (int sequenceLength, int trigger, int mode) const noexcept
{
    return roundRobinTable[(size_t) roundRobinIndex (sequenceLength, trigger, mode) * 2].load (std::memory_order_relaxed);
}

int QSMPESampler::getRoundRobinPosition (int sequenceLength, int trigger, int mode) const noexcept
{
    return roundRobinTable[(size_t) roundRobinIndex (sequenceLength, trigger, mode) * 2 + 1].load (std::memory_order_relaxed);
}

void QSMPESampler::setRoundRobinPosition (int sequenceLength, int trigger, int mode, int position) noexcept
{
    roundRobinTable[(size_t) roundRobinIndex (sequenceLength, trigger, mode) * 2 + 1].store (position, std::memory_order_relaxed);
}

void QSMPESampler::resetRoundRobinTable() noexcept
{
    for (int length = 0; length < maxSequenceLength; ++length)
        for (int row = 0; row < numRoundRobinRows; ++row)
            for (int mode = 0; mode < numRoundRobinModes; ++mode)
            {
                const auto index = (size_t) ((length * numRoundRobinRows + row) * numRoundRobinModes + mode) * 2;
                roundRobinTable[index] = length;
                roundRobinTable[index + 1] = 1;
            }
}

const int* QSMPESampler::getControllerStateRow (int row) const noexcept
{
    return controllerState[(size_t) juce::jlimit (0, numControllerRows - 1, row)].data();
}

void QSMPESampler::setControllerValue (int channel, int controller, int value) noexcept
{
    if (!juce::isPositiveAndBelow (controller, numControllers))
        return;

    controllerState[0][(size_t) controller] = value;

    if (channel >= 1 && channel < numControllerRows)
        controllerState[(size_t) channel][(size_t) controller] = value;
}

float QSMPESampler::getSineValue (float phase) const noexcept
{
    const auto position = (double) phase / juce::MathConstants<double>::twoPi * QSWaveTables::wavetableSize;

    // A phase from a pan that is no number, or a huge one, must not reach the int cast.
    if (!(std::abs (position) < 1.0e9))
        return waveTables.sineTable.getSample (0, 0);

    const auto k = (int) std::round (position);
    auto index = k % QSWaveTables::wavetableSize;
    if (index < 0)
        index += QSWaveTables::wavetableSize;

    return waveTables.sineTable.getSample (0, index);
}

//==============================================================================
QSMPESampler::TagCounter::TagCounter()
{
    counts.assign ((size_t) QSInstrument::maxTags, 0);
    touched.reserve (4096);
}

int QSMPESampler::TagCounter::add (int tag, int delta) noexcept
{
    if (!juce::isPositiveAndBelow (tag, (int) counts.size()))
        return 0;

    auto& count = counts[(size_t) tag];

    if (count == 0 && delta != 0)
    {
        if (touched.size() < touched.capacity())
            touched.push_back (tag);
        else
            overflowed = true;
    }

    count += delta;
    return count;
}

void QSMPESampler::TagCounter::clear() noexcept
{
    if (overflowed)
        std::fill (counts.begin(), counts.end(), 0);
    else
        for (auto tag : touched)
            counts[(size_t) tag] = 0;

    touched.clear();
    overflowed = false;
}

//==============================================================================
void QSMPESampler::processBlock (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int numSamples)
{
    const juce::ScopedNoDenormals noDenormals;
    renderThread.store (juce::Thread::getCurrentThreadId(), std::memory_order_relaxed);

    numSamples = juce::jmin (numSamples, output.getNumSamples());
    if (numSamples <= 0)
        return;

    if (numSamples <= busCapacity)
    {
        renderBlockPiece (output, midi, numSamples);
        return;
    }

    // A block longer than the buses: rendered in pieces of the prepared size through a work
    // buffer, with the MIDI of each piece moved to its start. Both were sized in prepareToPlay.
    if (busCapacity <= 0 || output.getNumChannels() > oversizedOutput.getNumChannels())
    {
        ++oversizedBlocks;
        output.clear (0, numSamples);
        return;
    }

    for (int offset = 0; offset < numSamples; offset += busCapacity)
    {
        const auto length = juce::jmin (busCapacity, numSamples - offset);
        oversizedOutput.setSize (output.getNumChannels(), length, false, false, true);
        oversizedOutput.clear();
        oversizedMidi.clear();
        oversizedMidi.addEvents (midi, offset, length, -offset);

        renderBlockPiece (oversizedOutput, oversizedMidi, length);

        for (int channel = 0; channel < output.getNumChannels(); ++channel)
            output.copyFrom (channel, offset, oversizedOutput, channel, 0, length);
    }
}

void QSMPESampler::renderBlockPiece (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int numSamples)
{
    for (auto* bus : busBuffers)
    {
        if (bus->buffer.getNumChannels() != QSBusBuffer::numChannels || bus->buffer.getNumSamples() != numSamples)
            bus->buffer.setSize (QSBusBuffer::numChannels, numSamples, false, false, true);

        bus->buffer.clear();
    }

    // The global modulators published since the last block, if any, are taken here and used
    // for the whole block.
    // Taking published modulators retires the ones in use, for the message timer to free.
    if (globalModulationSlot.hasPending())
        messageTimer.signal();

    auto* global = globalModulationSlot.acquire();
    const QSModulationData* modulation = nullptr;

    if (global != nullptr)
    {
        passNotesToGlobalModulators (midi, global->set);
        global->data.clear();
        global->set.process (global->data, numSamples);
        modulation = &global->data;
    }

    continuousVoice->updateContinuousSounds();

    retryDeferredStarts();
    renderNextBlock (output, midi, 0, numSamples);

    for (auto* bus : busBuffers)
        bus->effectChain.process (bus->buffer, midi, modulation);

    mixBusesToOutputs (output, 0, numSamples);
    applyInstrumentVolume (output, modulation);

    // Players that ended while rendering leave their voice before they are reset, so the counts
    // are taken again once the block is done.
    updateEngineStatistics();
}

void QSMPESampler::passNotesToGlobalModulators (const juce::MidiBuffer& midi, QSModulatorSet& modulators) noexcept
{
    // Read from the raw bytes: making a MidiMessage of a long system-exclusive event allocates.
    for (const auto event : midi)
    {
        if (event.numBytes < 3)
            continue;

        const auto status = event.data[0] & 0xf0;
        const auto noteVelocity = event.data[2];

        if (status == 0x90 && noteVelocity > 0)
            modulators.noteStarted();
        else if (status == 0x80 || status == 0x90)
            modulators.noteStopped();
    }
}

void QSMPESampler::dropDeferredStartsIfAsked() noexcept
{
    if (deferredStartsDropped.exchange (false, std::memory_order_acquire))
        numDeferredStarts = 0;
}

bool QSMPESampler::deferStart (const DeferredStart& start) noexcept
{
    // The list is the audio thread's. Turning the voices off on another thread releases the
    // held notes there, and a release sound that then finds the locks busy is not started at all:
    // the voices are being turned off.
    if (juce::Thread::getCurrentThreadId() != renderThread.load (std::memory_order_relaxed))
        return false;

    dropDeferredStartsIfAsked();

    if (numDeferredStarts >= maxDeferredStarts)
        return false;

    deferredStarts[(size_t) numDeferredStarts++] = start;
    return true;
}

void QSMPESampler::retryDeferredStarts()
{
    dropDeferredStartsIfAsked();

    if (numDeferredStarts == 0)
        return;

    // The locks the synthesiser and handleController take around a start.
    const juce::ScopedLock voices (voicesLock);
    const juce::ScopedLock controllers (controllerVoicesLock);

    // A start that finds the locks still held defers itself again, into an entry already read.
    const auto count = std::exchange (numDeferredStarts, 0);

    for (int i = 0; i < count; ++i)
    {
        const auto start = deferredStarts[(size_t) i];

        if (start.voice != nullptr)
            start.voice->retryStart (start);
    }
}

void QSMPESampler::renderNextSubBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    // What this block's renderBlockPiece took and filled.
    const auto* global = globalModulationSlot.getCurrent();
    const auto* globalModulation = global != nullptr ? &global->data : nullptr;

    const juce::ScopedLock sl (voicesLock);

    for (auto* voice : voices)
        if (voice->isActive())
            static_cast<QSMPESamplerVoice*> (voice)->renderBlock (output, busBuffers, startSample, numSamples, globalModulation);

    const juce::ScopedLock cl (controllerVoicesLock);

    for (auto* voice : controllerVoices)
        if (voice->isActive())
            voice->renderBlock (output, busBuffers, startSample, numSamples, globalModulation);

    if (continuousVoice->isActive())
        continuousVoice->renderBlock (output, busBuffers, startSample, numSamples, globalModulation);
}

void QSMPESampler::mixBusesToOutputs (juce::AudioBuffer<float>& output, int startSample, int numSamples)
{
    const auto outputChannels = output.getNumChannels();

    if (auto* main = busBuffers[0])
        for (int channel = 0; channel < juce::jmin (2, outputChannels); ++channel)
            output.addFrom (channel, startSample, main->buffer, channel, startSample, numSamples);

    if (instrument == nullptr)
        return;

    const auto& definitions = instrument->getBusSettings();
    const auto count = juce::jmin (QSConstants::numAuxOutputs, definitions.size());

    for (int i = 0; i < count; ++i)
    {
        const auto* definition = definitions.getUnchecked (i);
        const auto* bus = busBuffers[i + 1];
        if (definition == nullptr || bus == nullptr)
            continue;

        // A copy of the values only: nothing here allocates.
        const auto mix = definition->getMixValues();

        for (int k = 0; k < QSAudioBusSetting::numOutputs; ++k)
        {
            const auto target = mix.targets[(size_t) k];
            const auto gain = mix.busVolume * mix.volumes[(size_t) k];

            if (target == QSAudioBusSetting::noTarget || !(gain > 0.0f))
                continue;

            if (target == QSAudioBusSetting::mainOutputTarget)
            {
                if (outputChannels >= 1)
                    output.addFrom (0, startSample, bus->buffer, 0, startSample, numSamples, gain);
                if (outputChannels >= 2)
                    output.addFrom (1, startSample, bus->buffer, 1, startSample, numSamples, gain);
            }
            else if (target >= QSAudioBusSetting::firstAuxOutputTarget && target < QSAudioBusSetting::firstBusTarget)
            {
                const auto left = 2 * (target - 1);
                if (outputChannels >= left + 2)
                {
                    output.addFrom (left, startSample, bus->buffer, 0, startSample, numSamples, gain);
                    output.addFrom (left + 1, startSample, bus->buffer, 1, startSample, numSamples, gain);
                }
            }
        }
    }
}

void QSMPESampler::applyInstrumentVolume (juce::AudioBuffer<float>& output, const QSModulationData* modulation)
{
    const auto volume = instrument != nullptr ? instrument->getVolume() : 1.0f;
    auto target = (double) volume;
    bool modulated = false;

    if (modulation != nullptr && modulation->getNumUsedSteps() > 0)
        for (const auto& entry : modulation->getStep (0))
            if (entry.level == QSBindingLevel::instrument && entry.type == QSBindingType::amp
                && entry.parameter == QSBindingParameter::AMP_VOLUME)
            {
                modulated = true;
                target = entry.applyTo (target);
            }

    if (!modulated && !instrumentVolume.isSmoothing() && instrumentVolume.getCurrentValue() == volume)
    {
        output.applyGain (volume);
        return;
    }

    if (!juce::approximatelyEqual ((float) target, instrumentVolume.getTargetValue()))
        instrumentVolume.setTargetValue ((float) target);

    const auto numChannels = output.getNumChannels();
    auto* const* channels = output.getArrayOfWritePointers();

    for (int i = 0; i < output.getNumSamples(); ++i)
    {
        const auto gain = instrumentVolume.getNextValue();
        for (int channel = 0; channel < numChannels; ++channel)
            channels[channel][i] *= gain;
    }
}

void QSMPESampler::handleController (int midiChannel, int controllerNumber, int controllerValue)
{
    // Always queued, even when a block is rendered on the message thread (an offline render):
    // what the listeners do (a MIDI learn's tree writes) allocates and must stay out of the block.
    // A full queue drops the message rather than block the audio thread.
    {
        const auto scope = controllerFifo.write (1);
        if (scope.blockSize1 > 0)
            controllerQueue[(size_t) scope.startIndex1] = { midiChannel, controllerNumber, controllerValue };
    }

    // After the message can be read; never more than a flag from here.
    messageTimer.signal();

    if (!juce::isPositiveAndBelow (controllerNumber, numControllers))
        return;

    if (controllerValue == controllerState[0][(size_t) controllerNumber])
        return;

    setControllerValue (midiChannel, controllerNumber, controllerValue);

    const juce::ScopedLock sl (controllerVoicesLock);

    if (auto* voice = findControllerVoice())
        voice->startControllerSounds (midiChannel, controllerNumber, controllerValue);
}

void QSMPESampler::setCurrentPlaybackSampleRate (double newRate)
{
    // The platform's synthesiser turns the voices off with voicesLock held, which would take the
    // note tracker's lock inside the voices' lock; a note-on takes them the other way round. So
    // the voices go off first, and only the rate is set under voicesLock.
    turnOffAllVoices (false);
    juce::MPESynthesiserBase::setCurrentPlaybackSampleRate (newRate);

    const juce::ScopedLock sl (voicesLock);
    for (auto* voice : voices)
        voice->setCurrentSampleRate (newRate);
}

void QSMPESampler::handleMidiEvent (const juce::MidiMessage& message)
{
    // What the platform synthesiser does with a message, except that the notes go to the tracker
    // instead of to its instrument.
    if (message.isController())
        handleController (message.getChannel(), message.getControllerNumber(), message.getControllerValue());
    else if (message.isProgramChange())
        handleProgramChange (message.getChannel(), message.getProgramChangeNumber());

    noteTracker.processNextMidiEvent (message);
}

void QSMPESampler::notifyControllerListeners (int channel, int number, int value)
{
    listeners.call ([&] (Listener& l) { l.controllerReceivedForMidiLearn (channel, number, value); });
}

void QSMPESampler::deliverControllerMessages()
{
    for (;;)
    {
        ControllerMessage message;

        {
            const auto scope = controllerFifo.read (1);
            if (scope.blockSize1 <= 0)
                break;

            message = controllerQueue[(size_t) scope.startIndex1];
        }

        notifyControllerListeners (message.channel, message.number, message.value);
    }
}

QSMPESamplerVoice* QSMPESampler::findControllerVoice()
{
    const juce::ScopedLock sl (controllerVoicesLock);

    for (auto* voice : controllerVoices)
        if (!voice->isActive())
            return voice;

    return controllerVoices.getFirst();
}

juce::MPESynthesiserVoice* QSMPESampler::findVoiceToSteal (juce::MPENote noteToStealVoiceFor) const
{
    // Called by the synthesiser with voicesLock held.
    const auto isOlder = [] (const juce::MPESynthesiserVoice* a, const juce::MPESynthesiserVoice* b)
    { return b == nullptr || a->noteOnTime < b->noteOnTime; };

    juce::MPESynthesiserVoice* oldest = nullptr;
    juce::MPESynthesiserVoice* oldestReleased = nullptr;
    const juce::MPESynthesiserVoice* lowest = nullptr;
    const juce::MPESynthesiserVoice* highest = nullptr;
    int numHeld = 0;

    for (auto* voice : voices)
    {
        const auto note = voice->getCurrentlyPlayingNote();

        if (noteToStealVoiceFor.isValid() && note.isValid() && note.initialNote == noteToStealVoiceFor.initialNote
            && note.midiChannel == noteToStealVoiceFor.midiChannel)
            return voice;

        if (isOlder (voice, oldest))
            oldest = voice;

        if (voice->isPlayingButReleased())
        {
            if (isOlder (voice, oldestReleased))
                oldestReleased = voice;
        }
        else if (note.isValid())
        {
            ++numHeld;

            if (lowest == nullptr || note.initialNote < lowest->getCurrentlyPlayingNote().initialNote)
                lowest = voice;
            if (highest == nullptr || note.initialNote > highest->getCurrentlyPlayingNote().initialNote)
                highest = voice;
        }
    }

    if (oldestReleased != nullptr)
        return oldestReleased;

    if (numHeld > 2)
    {
        juce::MPESynthesiserVoice* oldestInner = nullptr;

        for (auto* voice : voices)
            if (voice != lowest && voice != highest && !voice->isPlayingButReleased() && isOlder (voice, oldestInner))
                oldestInner = voice;

        if (oldestInner != nullptr)
            return oldestInner;
    }

    return oldest;
}

void QSMPESampler::turnOffAllVoices (bool allowTailOff)
{
    {
        const juce::ScopedLock sl (controllerVoicesLock);

        for (auto* voice : controllerVoices)
        {
            voice->markNoteOff();
            voice->noteStopped (false);
        }

        if (continuousVoice != nullptr)
            continuousVoice->noteStopped (false);
    }

    // The deferred starts belong to the audio thread, and this may run on any: the audio thread
    // drops them when it next looks.
    deferredStartsDropped.store (true, std::memory_order_release);

    // Note-off velocity 64 and key state off for every note voice; then the tracker's notes are
    // released (the synthesiser's own instrument has none), which the voices hear as it would
    // have told them.
    juce::MPESynthesiser::turnOffAllVoices (allowTailOff);
    noteTracker.releaseAllNotes();

    updateEngineStatistics();
}

QSWavePlayer::Ptr QSMPESampler::findWavePlayer (const juce::SynthesiserSound* sound)
{
    if (dynamic_cast<const QSSamplerSound*> (sound) == nullptr)
        return nullptr;

    const juce::ScopedTryLock sl (soundsLock);
    if (!sl.isLocked())
        return nullptr;

    QSWavePlayer* oldest = nullptr;

    for (auto* player : wavePlayers)
    {
        if (player->isFree())
            return player;

        if (oldest == nullptr || player->getStartCounter() < oldest->getStartCounter())
            oldest = player;
    }

    return oldest;
}

QSOscillatorPlayer::Ptr QSMPESampler::findOscillatorPlayer (const juce::SynthesiserSound* sound)
{
    if (dynamic_cast<const QSOscillatorSound*> (sound) == nullptr)
        return nullptr;

    const juce::ScopedTryLock sl (oscillatorPlayersLock);
    if (!sl.isLocked())
        return nullptr;

    QSOscillatorPlayer* oldest = nullptr;

    for (auto* player : oscillatorPlayers)
    {
        if (player->isFree())
            return player;

        if (oldest == nullptr || player->getStartCounter() < oldest->getStartCounter())
            oldest = player;
    }

    return oldest;
}

void QSMPESampler::advanceRoundRobin (int trigger)
{
    const auto row = getRoundRobinRow (trigger);

    for (int length = 0; length < maxSequenceLength; ++length)
        for (int mode = 1; mode < numRoundRobinModes; ++mode)
        {
            const auto index = (size_t) ((length * numRoundRobinRows + row) * numRoundRobinModes + mode) * 2;
            const auto L = roundRobinTable[index].load (std::memory_order_relaxed);
            auto& position = roundRobinTable[index + 1];
            const auto P = position.load (std::memory_order_relaxed);

            if (L <= 1)
                continue;

            if (mode == 1)
                position.store (P + 1 > L ? 1 : P + 1, std::memory_order_relaxed);
            else if (mode == 2)
                position.store (1 + audioRandom.nextInt (L), std::memory_order_relaxed);
            else
            {
                auto next = P;
                while (next == P)
                    next = 1 + audioRandom.nextInt (L);
                position.store (next, std::memory_order_relaxed);
            }
        }
}

QSMPESamplerVoice* QSMPESampler::getNoteVoiceUnlocked (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, voices.size()) ? static_cast<QSMPESamplerVoice*> (voices.getUnchecked (index))
                                                           : nullptr;
}

void QSMPESampler::updateEngineStatistics()
{
    if (statistics == nullptr)
        return;

    // Voices change their notes under these locks, also on the message thread (an unload turns
    // them off); the counts are advisory, so a block that finds a lock held keeps the last ones.
    const juce::ScopedTryLock voicesHeld (voicesLock);
    const juce::ScopedTryLock controllersHeld (controllerVoicesLock);

    if (!voicesHeld.isLocked() || !controllersHeld.isLocked())
        return;

    int activeNotes = 0, activeControllers = 0, wavesInUse = 0, oscillatorsInUse = 0;

    for (auto* voice : voices)
        if (voice->isActive())
            ++activeNotes;

    for (auto* voice : controllerVoices)
        if (voice->isActive())
            ++activeControllers;

    for (auto* player : wavePlayers)
        if (!player->isFree())
            ++wavesInUse;

    for (auto* player : oscillatorPlayers)
        if (!player->isFree())
            ++oscillatorsInUse;

    statistics->numNoteVoices = activeNotes;
    statistics->numControllerVoices = activeControllers;
    statistics->numContinuousVoices = continuousVoice != nullptr && continuousVoice->isActive() ? 1 : 0;
    statistics->numWavePlayersInUse = wavesInUse;
    statistics->numOscillatorPlayersInUse = oscillatorsInUse;
}

void QSMPESampler::presetLoadingCompleted()
{
    loadingCompleted = true;

    const juce::ScopedLock sl (soundsLock);

    for (auto* sound : sounds)
        if (sound->isFileLoaded())
            sound->setContinuousStartAllowed (true);
}

void QSMPESampler::rebuildVoiceModulators()
{
    const juce::ScopedLock preparing (preparationLock);

    for (auto* voice : voices)
        static_cast<QSMPESamplerVoice*> (voice)->rebuildModulators();

    const juce::ScopedLock sl (controllerVoicesLock);

    for (auto* voice : controllerVoices)
        voice->rebuildModulators();

    continuousVoice->rebuildModulators();
}

//==============================================================================
void QSMPESampler::retire (const QSSamplerSound::Ptr& sound)
{
    if (sound == nullptr)
        return;

    juce::ReferenceCountedArray<QSSamplerSound> one;
    one.add (sound);
    retire (one);
}

void QSMPESampler::retire (const juce::ReferenceCountedArray<QSSamplerSound>& leaving)
{
    {
        const juce::ScopedLock sl (retiredLock);
        retiredSounds.ensureStorageAllocated (retiredSounds.size() + leaving.size());

        // Each sound is retired once.
        for (auto* sound : leaving)
        {
            if (sound != nullptr && !sound->isRetiredInSampler())
            {
                sound->setRetiredInSampler (true);
                retiredSounds.add (sound);
            }
        }
    }

    // Freed by the timer once no player holds them.
    if (getNumRetiredSounds() > 0)
        messageTimer.signalOrStart();
}

void QSMPESampler::retireOscillatorSound (const QSOscillatorSound::Ptr& sound)
{
    if (sound == nullptr)
        return;

    {
        const juce::ScopedLock sl (retiredLock);
        retiredOscillatorSounds.addIfNotAlreadyThere (sound);
    }

    releaseRetiredSounds();

    if (getNumRetiredSounds() > 0)
        messageTimer.signalOrStart();
}

void QSMPESampler::releaseRetiredSounds()
{
    juce::ReferenceCountedArray<QSSamplerSound> released;
    juce::ReferenceCountedArray<QSOscillatorSound> releasedOscillators;

    {
        const juce::ScopedLock sl (retiredLock);

        for (int i = retiredOscillatorSounds.size(); --i >= 0;)
            if (retiredOscillatorSounds.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
                releasedOscillators.add (retiredOscillatorSounds.removeAndReturn (i));

        // A count of 1 is the retired list's own: no player and no list holds the sound, and none
        // can take it again, as it has left the sound list.
        const auto kept = qsMoveLeavingToEnd (retiredSounds, [] (const QSSamplerSound* sound)
                                              { return sound->getReferenceCount() == 1; });

        for (int i = kept; i < retiredSounds.size(); ++i)
        {
            auto* sound = retiredSounds.getObjectPointerUnchecked (i);
            sound->setRetiredInSampler (false);
            released.add (sound);
        }

        retiredSounds.removeRange (kept, retiredSounds.size() - kept);
    }

    // A fill that started before the last player let go may still be reading one of them.
    if (!released.isEmpty())
        waitForStreamingFills();

    // Freed here, outside the lock.
    released.clear();
}

int QSMPESampler::getNumRetiredSounds() const
{
    const juce::ScopedLock sl (retiredLock);
    return retiredSounds.size() + retiredOscillatorSounds.size();
}

bool QSMPESampler::collectFromAudioThread()
{
    deliverControllerMessages();
    globalModulationSlot.collectRetired();

    if (getNumRetiredSounds() == 0)
        return false;

    releaseRetiredSounds();
    return getNumRetiredSounds() > 0;
}
