#pragma once

#include "core/QSConstants.h"
#include "core/QSOnDemandTimer.h"
#include "engine/QSBusBuffer.h"
#include "engine/QSContinuousSoundsMPESamplerVoice.h"
#include "engine/QSMPENoteTracker.h"
#include "engine/QSMPESamplerVoice.h"
#include "engine/QSModulationData.h"
#include "engine/QSModulatorHost.h"
#include "engine/QSModulatorSet.h"
#include "engine/QSModulatorSetSlot.h"
#include "engine/QSOscillatorPlayer.h"
#include "engine/QSSamplerSound.h"
#include "engine/QSStreamingThreadPool.h"
#include "engine/QSWavePlayer.h"
#include "engine/QSWaveTables.h"
#include "processor/effects/QSEffectChainPool.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QSAudioProcessor;
class QSInstrument;
class QSTempoManager;
class QSTuningManager;
struct QSEngineStatistics;

/*
    The sound engine of one processor. It keeps the instrument's sample sounds whose files have
    been opened, the round-robin state they are matched against, the controller state, the shared
    wave tables, the output buses, the "WavePlayers" streaming pool and the engine settings, and it
    sets up every sound's preload buffers for the engine mode (1 memory, 2 disk streaming).

    Once per block (processBlock) the platform's MPE synthesiser splits the block at the MIDI
    events and drives the 15 note voices, told of the notes by the sampler's own note tracker
    (of fixed size: the synthesiser's instrument, which allocates per note, hears nothing); controller messages go to the 4
   controller voices and the continuous voice keeps the continuous sounds going. Voices take players from the two pools (a free
   one, else the one started longest ago), render them into the 17 buses, and the buses are mixed into the outputs with the
   instrument volume.

    Threads: the settings and the sound list change on the message thread and, while a preset
    loads, on the sample-loading thread; the list is guarded by soundsLock, which the audio thread
    only ever tries (StartLocks, forEachSound): a start that cannot have it, or the player or
    oscillator locks, is kept in a fixed list and tried again at the start of the next block. The
    round-robin table and the controller state are written by the audio thread and read by the
    sounds' matching; every entry is a single atomic int. A sound (or oscillator sound) that
    leaves the instrument while a player holds it is retired, not released: the sampler keeps a
    reference until no player holds it and frees it on the message thread, so the audio thread
    never drops the last reference. Controller messages reach the listeners (MIDI learn) through
    a fixed queue that a message-thread timer empties; the preset's controller bindings do not
    wait for it, the processor runs them in the message's block.
*/
class QSMPESampler : public juce::MPESynthesiser, public QSModulatorHost, private QSSamplerSound::Listener
{
public:
    /** Told of the controller messages the sampler sees, on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void midiNoteOnBindings (int note, int velocity) { juce::ignoreUnused (note, velocity); }
        virtual void midiNoteOffBindings (int note, int velocity) { juce::ignoreUnused (note, velocity); }
        virtual void controllerReceivedForMidiLearn (int channel, int controllerNumber, int value) = 0;
    };

    /** Per-tag counts for one sound start (silencing and tag polyphony), kept by the sampler so
        that no voice needs a table of its own; only the audio thread uses it. */
    class TagCounter
    {
    public:
        TagCounter();
        /** Raises a tag's count by delta and returns the new count; tags outside the table count 0. */
        int add (int tag, int delta) noexcept;
        /** All counts back to 0. */
        void clear() noexcept;

    private:
        std::vector<int> counts;
        std::vector<int> touched;
        bool overflowed = false;
    };

    static constexpr int maxSequenceLength = 100;
    static constexpr int numRoundRobinRows = 5;
    static constexpr int numRoundRobinModes = 4;
    static constexpr int numControllerRows = 17;
    static constexpr int numControllers = 128;
    static constexpr int numNotes = 128;
    static constexpr int defaultBufferSize = 44000;
    static constexpr int autoModeBufferSize = 16384;
    static constexpr int memoryMode = 1;
    static constexpr int streamingMode = 2;
    /** The block size the players' chains are made for until the host tells its own. */
    static constexpr int defaultPoolBlockSize = 512;
    static constexpr int retiredPoolCheckIntervalMs = 200;

    /** The pointers are not owned and may be null in a sampler built on its own. [message] */
    QSMPESampler (QSAudioProcessor* processor, QSInstrument* instrument, QSEngineStatistics* statistics, QSTuningManager* tuning,
                  QSTempoManager* tempo);
    ~QSMPESampler() override;

    /** Rates and block sizes for the players; turns every voice off. Never during a block.
        [the host's preparing thread] */
    void prepareToPlay (double sampleRate, int blockSize);

    /** Held by a preparation while it builds from the instrument (its modulators section, its
        groups), and by the message thread while it replaces them: a host prepares on a thread of
        its own, and a preset's unload and load swap the instrument's sections and groups. Never
        taken by the audio thread. [message, the host's preparing thread] */
    juce::CriticalSection& getPreparationLock() noexcept { return preparationLock; }

    //==============================================================================
    /** Renders one block of the instrument into output (channels 0/1 the main output, pairs
        2k/2k+1 auxiliary output k when present): clears the buses, runs the global modulators,
        updates the continuous sounds, plays the MIDI through the voices, runs every bus chain,
        mixes the buses into the outputs and applies the instrument volume. A block longer than
        the prepared block size is rendered in pieces of that size. [audio] */
    void processBlock (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int numSamples);

    using juce::MPESynthesiser::renderNextSubBlock;
    /** Renders every active note voice, then every active controller voice and the continuous
        voice, into the buses. [audio] */
    void renderNextSubBlock (juce::AudioBuffer<float>& output, int startSample, int numSamples) override;

    /** Turns every voice off (the note tracker's notes end) and gives the voices the rate.
        [message, or the host's preparing thread; not while audio renders] */
    void setCurrentPlaybackSampleRate (double newRate) override;

    /** Controllers and program changes to their handlers, then every message to the note
        tracker, which tells the synthesiser of the notes. [audio] */
    void handleMidiEvent (const juce::MidiMessage& message) override;

    /** Keeps the controller's value, tells the listeners (posted to the message thread) and, when
        the value changed, lets a controller voice start the sounds it triggers. [audio] */
    void handleController (int midiChannel, int controllerNumber, int controllerValue) override;

    /** The note voice a new note takes when all are busy: one already playing that note on its
        channel, else the oldest released voice, else the oldest voice that plays neither the
        lowest nor the highest held note (the bass and the melody are kept), else the oldest.
        Walks the voices in place: the platform's own choice collects candidates into an array it
        frees again, which allocates on the audio thread at every steal. [audio] */
    juce::MPESynthesiserVoice* findVoiceToSteal (juce::MPENote noteToStealVoiceFor = juce::MPENote()) const override;

    /** Controller and continuous voices stop at once, note voices with tail-off when allowed;
        the note tracker forgets its notes. [audio, or not while audio runs] */
    void turnOffAllVoices (bool allowTailOff) override;

    /** The MPE zones or legacy mode, pitch-bend ranges and tracking the notes are played with;
        its setters may be called while audio runs. [any] */
    QSMPENoteTracker& getNoteTracker() noexcept { return noteTracker; }
    const QSMPENoteTracker& getNoteTracker() const noexcept { return noteTracker; }

    // The synthesiser's own zone and legacy settings would set up an instrument that hears no
    // MIDI here; these read and set the note tracker's instead.
    juce::MPEZoneLayout getZoneLayout() const { return noteTracker.getZoneLayout(); }
    void setZoneLayout (const juce::MPEZoneLayout& layout) { noteTracker.setZoneLayout (layout); }
    void enableLegacyMode (int pitchbendRange = 2, juce::Range<int> channels = juce::Range<int> (1, 17))
    {
        noteTracker.enableLegacyMode (pitchbendRange, channels);
    }
    bool isLegacyModeEnabled() const noexcept { return noteTracker.isLegacyModeEnabled(); }
    juce::Range<int> getLegacyModeChannelRange() const noexcept { return noteTracker.getLegacyModeChannelRange(); }
    void setLegacyModeChannelRange (juce::Range<int> channels) { noteTracker.setLegacyModeChannelRange (channels); }
    int getLegacyModePitchbendRange() const noexcept { return noteTracker.getLegacyModePitchbendRange(); }
    void setLegacyModePitchbendRange (int range) { noteTracker.setLegacyModePitchbendRange (range); }
    void setPressureTrackingMode (TrackingMode mode) { noteTracker.setPressureTrackingMode (mode); }
    void setPitchbendTrackingMode (TrackingMode mode) { noteTracker.setPitchbendTrackingMode (mode); }
    void setTimbreTrackingMode (TrackingMode mode) { noteTracker.setTimbreTrackingMode (mode); }

    /** Bus 0 into channels 0/1, buses 1..16 into the targets of their bus definitions. [audio] */
    void mixBusesToOutputs (juce::AudioBuffer<float>& output, int startSample, int numSamples);
    /** The instrument volume, changed by instrument-level amp volume modulation, ramped over 64
        samples when it changes. [audio] */
    void applyInstrumentVolume (juce::AudioBuffer<float>& output, const QSModulationData* modulation);

    /** The first free wave player, else the one started longest ago (to be stolen); null when
        the pool is being changed or the sound is no sample sound. [audio] */
    QSWavePlayer::Ptr findWavePlayer (const juce::SynthesiserSound* sound);
    /** The same over the oscillator players, for oscillator sounds. [audio] */
    QSOscillatorPlayer::Ptr findOscillatorPlayer (const juce::SynthesiserSound* sound);
    /** The first inactive controller voice, else the first one. [audio] */
    QSMPESamplerVoice* findControllerVoice();
    /** Moves every round-robin sequence of the trigger's row on by its mode. [audio] */
    void advanceRoundRobin (int trigger);
    /** Counts of active voices and of players in use, into the statistics record. [audio] */
    void updateEngineStatistics();

    /** Calls fn for every wave player under a try-lock of the pool; false when it is being
        changed. [audio] */
    template <typename Fn>
    bool forEachWavePlayer (Fn&& fn)
    {
        const juce::ScopedTryLock sl (soundsLock);
        if (!sl.isLocked())
            return false;

        for (auto* player : wavePlayers)
            fn (*player);

        return true;
    }

    /** The same for the oscillator players. [audio] */
    template <typename Fn>
    bool forEachOscillatorPlayer (Fn&& fn)
    {
        const juce::ScopedTryLock sl (oscillatorPlayersLock);
        if (!sl.isLocked())
            return false;

        for (auto* player : oscillatorPlayers)
            fn (*player);

        return true;
    }

    /** The locks of the sound list, the player pools and the groups' oscillator lists, tried
        together for one start without waiting. [audio] */
    class StartLocks
    {
    public:
        explicit StartLocks (QSMPESampler& s) noexcept :
            sounds (s.soundsLock), oscillatorSounds (s.oscillatorSoundsLock), oscillatorPlayers (s.oscillatorPlayersLock)
        {
        }

        bool isLocked() const noexcept
        {
            return sounds.isLocked() && oscillatorSounds.isLocked() && oscillatorPlayers.isLocked();
        }

    private:
        const juce::ScopedTryLock sounds, oscillatorSounds, oscillatorPlayers;
    };

    using DeferredStart = QSMPESamplerVoice::DeferredStart;
    static constexpr int maxDeferredStarts = 64;

    /** Keeps a start for the next block, which tries it again before its own MIDI; false (and
        dropped) when the list is full or the caller is not the thread that renders. Never
        allocates. [audio; any other thread is refused] */
    bool deferStart (const DeferredStart& start) noexcept;
    int getNumDeferredStarts() const noexcept { return numDeferredStarts; }

    /** Forgets the deferred starts when turnOffAllVoices asked for it. [audio] */
    void dropDeferredStartsIfAsked() noexcept;

    /** Taken by whatever changes the sound list or the wave-player pool. [any] */
    juce::CriticalSection& getSoundsLock() noexcept { return soundsLock; }

    /** A note voice without taking voicesLock (the audio thread holds it, or nobody changes the
        list). [audio] */
    QSMPESamplerVoice* getNoteVoiceUnlocked (int index) const noexcept;

    TagCounter& getTagCounter() noexcept { return tagCounter; }

    /** Lets the continuous sounds with an open file start, and those added from now on as soon
        as they are added. The library manager calls it when a preset has finished loading.
        [loader, message] */
    void presetLoadingCompleted();

    /** Rebuilds the modulator sets of every voice from the instrument's modulators section; the
        voices take them at their next note. Takes turns with a preparation, which sets the rate
        and block size the sets are built for. [message] */
    void rebuildVoiceModulators();

    /** Frees the removed sounds that no player holds any more. A removed sound is kept until then,
        so that the audio thread never releases the last reference to one. [message] */
    void releaseRetiredSounds();
    /** Keeps an oscillator sound that has left its group until no player holds it. [message] */
    void retireOscillatorSound (const QSOscillatorSound::Ptr& sound);
    /** Taken by the groups while they change their oscillator lists; the voices only try it
        while they walk them. [any] */
    juce::CriticalSection& getOscillatorSoundsLock() noexcept { return oscillatorSoundsLock; }
    int getNumRetiredSounds() const;
    /** The timer that delivers controller messages and frees what the audio thread let go of;
        it stops while there is nothing. [message] */
    const QSOnDemandTimer& getMessageTimer() const noexcept { return messageTimer; }

    /** User settings the audio thread reads; the processor sets them when they change. [message] */
    void setMpeEnabled (bool enabled) noexcept { mpeEnabled = enabled; }
    bool isMpeEnabled() const noexcept { return mpeEnabled.load(); }
    void setSelectSamplesBasedOnAdjustedTuning (bool shouldSelect) noexcept { selectByAdjustedTuning = shouldSelect; }
    bool getSelectSamplesBasedOnAdjustedTuning() const noexcept { return selectByAdjustedTuning.load(); }

    /** [message] */
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Blocks rendered silent: longer than the prepared block size before any prepare, or with
        more channels than the outputs. [any] */
    int getNumOversizedBlocks() const noexcept { return oversizedBlocks.load(); }

    //==============================================================================
    int getNumNoteVoices() const noexcept { return getNumVoices(); }
    int getNumControllerVoices() const;
    QSMPESamplerVoice* getControllerVoice (int index) const;
    QSContinuousSoundsMPESamplerVoice& getContinuousVoice() noexcept { return *continuousVoice; }
    /** Gives the voice the current rate and appends it under controllerVoicesLock. */
    void addControllerVoice (QSMPESamplerVoice* voice);

    /** The last note-on of each note: wall-clock time in ms and velocity. [audio] */
    struct NoteOnRecord
    {
        juce::int64 timeMs = 0;
        float velocity = 0.0f;
    };
    void recordNoteOn (int note, juce::int64 timeMs, float velocity) noexcept;
    NoteOnRecord getNoteOnRecord (int note) const noexcept;

    //==============================================================================
    // The player pools. Accessors give null outside the pool.
    /** Gives the player the current rate (when above 0) and appends it under soundsLock. */
    QSWavePlayer::Ptr addWavePlayer (const QSWavePlayer::Ptr& player);
    QSWavePlayer::Ptr getWavePlayer (int index) const;
    /** Resets and removes the player at index. [message] */
    void removeWavePlayer (int index);
    int getNumWavePlayers() const;
    QSOscillatorPlayer::Ptr addOscillatorPlayer (const QSOscillatorPlayer::Ptr& player);
    QSOscillatorPlayer::Ptr getOscillatorPlayer (int index) const;
    int getNumOscillatorPlayers() const;

    /** Grows or shrinks the wave-player pool to count players, turning every voice off first; the
        oscillator players stay. [message, not while audio renders] */
    void setMaxVoices (int count);

    /** Offline rendering: streamed notes wait for their disk reads instead of dropping out.
        Reaches every wave player's loader, and players added later. [any] */
    void setNonRealtime (bool isNonRealtime) noexcept;
    bool isNonRealtime() const noexcept { return nonRealtime.load (std::memory_order_relaxed); }

    /** The wave players' read buffers: the read-buffer size in streaming mode, none otherwise. [message, loader] */
    void initReadBuffers();

    /** Waits until no streaming fill runs, so a sound no player holds can go. [message, loader] */
    void waitForStreamingFills();

    /** Streaming reads of all wave players that found their next buffer not filled in time. [any] */
    std::uint32_t getNumStreamingUnderruns() const;

    //==============================================================================
    /** Round robin and appending under soundsLock; sets up the sound's preloads first, so a
        LoadingError leaves the sound out of the list and passes to the caller. A withdrawn sound
        (its element removed) is refused: null. [loader, message] */
    QSSamplerSound::Ptr addSound (const QSSamplerSound::Ptr& sound);
    /** [message] */
    void removeSound (QSSamplerSound* sound);
    /** Takes every listed one of these sounds out in one pass over the list, waits once for the
        streaming fills and retires them: an instrument of many sounds closes in linear time.
        [message] */
    void removeSounds (const juce::Array<QSSamplerSound*>& leaving);
    void removeSoundAt (int index);
    void clearSounds();
    /** Turns every voice off and empties the sound list. [message, not while audio renders] */
    void clearInstrumentState();

    int getNumSounds() const;
    QSSamplerSound::Ptr getSound (int index) const;

    /** Calls fn for every listed sound under a try-lock; false (and no call) when the list is
        being changed. [audio] */
    template <typename Fn>
    bool forEachSound (Fn&& fn) const
    {
        const juce::ScopedTryLock sl (soundsLock);
        if (!sl.isLocked())
            return false;

        for (auto* sound : sounds)
            fn (*sound);

        return true;
    }

    //==============================================================================
    /** Every sound's buffers for the engine mode. Throws nothing: a sound whose memory cannot be
        had keeps what it had and is reported in the loading messages and the log. [message, loader] */
    void initPreloadBuffers();
    /** Preloads for streaming, or the whole file for memory mode (the sound's playbackMode
        "memory" wins over the engine mode). May throw LoadingError. [message, loader] */
    void initPreloadBuffer (QSSamplerSound& sound);
    /** initPreloadBuffer, with a LoadingError reported instead of thrown; false then. [message, loader] */
    bool initPreloadBufferOrReport (QSSamplerSound& sound);
    /** The read buffers and every sound's buffers after a change of mode or sizes; throws nothing. [message, loader] */
    void initBuffersIfNeeded();

    //==============================================================================
    void setEngineMode (int mode);
    void setAutoEngineMode (bool on);
    void applyAutoEngineMode();
    void setPreloadBufferSize (int frames);
    void setReadBufferSize (int frames);
    /** Stores the flag and hands it to every bus chain. [message] */
    void setDisableEffectsWhenNotInUse (bool shouldDisable);

    int getEngineMode() const noexcept { return engineMode.load(); }
    bool getAutoEngineMode() const noexcept { return autoEngineMode.load(); }
    int getPreloadBufferSize() const noexcept { return preloadBufferSize.load(); }
    int getReadBufferSize() const noexcept { return readBufferSize.load(); }
    int getMaxVoices() const noexcept { return maxVoices.load(); }
    bool getBuffersNeedInit() const noexcept { return buffersNeedInit.load(); }
    bool getDisableEffectsWhenNotInUse() const noexcept { return disableEffectsWhenNotInUse.load(); }

    //==============================================================================
    /** The trigger's row of the round-robin table: attack, release, controller and first have
        their own rows; legato, continuous and any other code share row 0. [any] */
    static int getRoundRobinRow (int trigger) noexcept;

    /** The pair of the sequence length (below 1: 0; above 99: 99), trigger and mode. [any] */
    int getRoundRobinLength (int sequenceLength, int trigger, int mode) const noexcept;
    int getRoundRobinPosition (int sequenceLength, int trigger, int mode) const noexcept;
    /** [audio] */
    void setRoundRobinPosition (int sequenceLength, int trigger, int mode, int position) noexcept;

    /** The 128 controller values of a row: 0 any channel, 1..16 one MIDI channel. [any] */
    const int* getControllerStateRow (int row) const noexcept;
    /** [audio] */
    void setControllerValue (int channel, int controller, int value) noexcept;

    //==============================================================================
    const QSWaveTables& getWaveTables() const noexcept override { return waveTables; }
    /** The last value of a controller on a MIDI channel 1..16; 0 outside. [audio] */
    int getControllerValue (int channel, int number) const override;

    //==============================================================================
    /** Rebuilds the main bus chain from the instrument's effects, the chains of buses 1..16 from
        the bus definitions (a bus without one keeps its processors), the group chain pools, and
        the global modulators with their modulation data. Each is built aside and handed to the
        audio thread whole (a chain's new processors exchanged under its lock, the pool set and
        the modulators published for the next block), so a block that renders meanwhile never
        sees one of them half built or freed. The library manager still calls it while the audio
        is silent, so that a preset's first block has all of its new state. [message] */
    void rebuildEffectsAndModulators();
    /** Builds the global modulators from the modulators section (an invalid tree: none) with their
        modulation data sized for the block, and hands them to the audio thread, which takes them
        at its next block. [message, or the host's preparing thread; never audio] */
    void publishGlobalModulation (const juce::ValueTree& modulatorsTree);
    /** The ready effect chains of a group's players, or null (no such group, the group has no
        effects, or no pool made yet). The pools are remade on the message thread with the
        effects and when the rate or the largest block changes; a pool that is replaced stays
        alive until its chains are all given back and is then freed on the message thread.
        Neither locks nor allocates. [audio] */
    QSEffectChainPool* getGroupEffectChainPool (int groupIndex) const noexcept;

    /** Frees the replaced pool sets whose chains have all come back; the number still waiting.
        The set the audio thread looked at last waits too, until a later note start looks at the
        current one. A timer calls it while any wait. [message] */
    int freeRetiredEffectChainPools();
    /** [any] */
    int getNumRetiredEffectChainPools() const;

    /** The bindings of the global modulators published last. [any] */
    int getNumGlobalBindings() const noexcept { return numGlobalBindings.load(); }
    /** The global modulators published last and their modulation data (null before the first
        rebuild). The audio thread may still use the ones before until its next block. [message] */
    const QSModulatorSet* getGlobalModulators() const noexcept;
    const QSModulationData* getGlobalModulation() const noexcept;
    /** The sine table's sample nearest the phase (radians). [any] */
    float getSineValue (float phase) const noexcept;

    QSBusBuffer& getBusBuffer (int bus) noexcept { return *busBuffers.getUnchecked (bus); }
    int getNumBusBuffers() const noexcept { return busBuffers.size(); }
    const juce::OwnedArray<QSBusBuffer>& getBusBuffers() const noexcept { return busBuffers; }

    const std::shared_ptr<QSStreamingThreadPool>& getThreadPool() const noexcept { return threadPool; }

    QSInstrument* getInstrument() const noexcept { return instrument; }
    QSEngineStatistics* getStatistics() const noexcept { return statistics; }
    QSTuningManager* getTuning() const noexcept { return tuning; }
    QSTempoManager* getTempo() const noexcept { return tempo; }

    std::atomic<int> playerStartCounter { 0 };
    std::atomic<int> lastNoteNumber { -1 };

private:
    /*
        The chain pools of every group, built together on the message thread and published to
        the audio thread as one immutable set behind an atomic pointer. A set that is replaced
        is kept until no player holds a chain of it any more and the audio thread no longer looks
        at it (it marks the set it reads in groupPoolsInUse, a single hazard pointer, as only the
        rendering thread reads the pools), and is then freed on the message thread.
    */
    struct GroupEffectChainPools
    {
        struct Group
        {
            std::array<std::int32_t, QSConstants::maxTagsPerGroup> tags {}; // the chains point here
            std::unique_ptr<QSEffectChainPool> pool; // null for a group without effects
        };

        std::vector<Group> groups; // by group index
        double sampleRate = 0.0;
        int blockSize = 0;

        bool allChainsReturned() const noexcept;
    };

    class RetiredPoolCollector : public juce::Timer
    {
    public:
        explicit RetiredPoolCollector (QSMPESampler& s) : sampler (s) { }
        void timerCallback() override;

    private:
        QSMPESampler& sampler;
    };

    /** Builds the pools for the instrument's groups at the rate and block size and publishes
        them. [message, or the host's preparing thread; never audio] */
    void rebuildGroupEffectChainPools (double sampleRate, int blockSize);
    void publishGroupEffectChainPools (std::unique_ptr<GroupEffectChainPools> next);
    int freeRetiredEffectChainPoolsLocked();
    void updateRetiredPoolCollector (int numWaiting);

    void sampleInfoLoaded (QSSamplerSound* sound) override;
    /** The error in the log and in the loading messages. [message, loader] */
    void reportLoadingError (const LoadingError& error) const;
    void deliverControllerMessages();
    /** What the message timer does; true while removed sounds wait for their players. */
    bool collectFromAudioThread();
    void retire (const QSSamplerSound::Ptr& sound);
    void retire (const juce::ReferenceCountedArray<QSSamplerSound>& leaving);
    void renderBlockPiece (juce::AudioBuffer<float>& output, juce::MidiBuffer& midi, int numSamples);
    /** Every note-on (velocity above 0) of the block starts the global modulators' notes and
        every note-off (or note-on at velocity 0) stops them, before they run for the block:
        global modulators hear all notes of the instrument. [audio] */
    void passNotesToGlobalModulators (const juce::MidiBuffer& midi, QSModulatorSet& modulators) noexcept;
    /** Tries the starts deferred in earlier blocks again, at the start of this one. [audio] */
    void retryDeferredStarts();
    void notifyControllerListeners (int channel, int number, int value);
    static int roundRobinIndex (int sequenceLength, int trigger, int mode) noexcept;
    void resetRoundRobinTable() noexcept;

    // Each entry is a (length, position) pair at 2 * index.
    std::array<std::atomic<int>, (size_t) maxSequenceLength * numRoundRobinRows * numRoundRobinModes * 2> roundRobinTable {};

    const QSWaveTables waveTables;

    // Before the voices in the synthesiser's lists can be told of a note; all its room is made here.
    QSMPENoteTracker noteTracker;

    QSAudioProcessor* processor = nullptr;
    QSInstrument* instrument = nullptr;
    QSEngineStatistics* statistics = nullptr;
    QSTuningManager* tuning = nullptr;
    QSTempoManager* tempo = nullptr;

    /** The global modulators and the data they write, built together and handed over as one. */
    struct GlobalModulation
    {
        GlobalModulation (QSModulatorHost* host, QSInstrument* owner) : set (host, owner) { }

        QSModulatorSet set;
        QSModulationData data;
    };

    QSHandOverSlot<GlobalModulation> globalModulationSlot;
    std::atomic<int> numGlobalBindings { 0 };

    std::atomic<bool> disableEffectsWhenNotInUse { false };
    std::atomic<bool> nonRealtime { false };
    std::atomic<bool> buffersNeedInit { true };
    std::atomic<bool> autoEngineMode { false };
    std::atomic<int> engineMode { streamingMode };
    std::atomic<int> preloadBufferSize { defaultBufferSize };
    std::atomic<int> readBufferSize { defaultBufferSize };
    std::atomic<int> maxVoices { QSConstants::numWavePlayers };

    juce::CriticalSection soundsLock, oscillatorPlayersLock, controllerVoicesLock;
    juce::ReferenceCountedArray<QSSamplerSound> sounds;
    juce::ReferenceCountedArray<QSWavePlayer> wavePlayers;
    juce::ReferenceCountedArray<QSOscillatorPlayer> oscillatorPlayers;
    // A plug-in's host prepares on a thread of its own while the plug-in's message thread may be
    // loading a preset: the preparation and the rebuilds that read the rate and block size (effect
    // chains, their pools, the global modulators, a new player) take turns. Never the audio thread.
    juce::CriticalSection preparationLock;
    int currentBlockSize = 0;

    juce::LinearSmoothedValue<float> instrumentVolume;
    juce::OwnedArray<QSBusBuffer> busBuffers;
    std::array<std::array<int, numControllers>, numControllerRows> controllerState {};

    std::array<NoteOnRecord, numNotes> noteOnRecords {};

    std::shared_ptr<QSStreamingThreadPool> threadPool;
    juce::OwnedArray<QSMPESamplerVoice> controllerVoices;
    std::unique_ptr<QSContinuousSoundsMPESamplerVoice> continuousVoice;

    std::atomic<GroupEffectChainPools*> groupPools { nullptr };
    mutable std::atomic<GroupEffectChainPools*> groupPoolsInUse { nullptr };
    std::unique_ptr<GroupEffectChainPools> ownedGroupPools;
    std::vector<std::unique_ptr<GroupEffectChainPools>> retiredGroupPools;
    mutable std::mutex groupPoolsLock; // never taken by the audio thread
    RetiredPoolCollector retiredPoolCollector { *this };
    juce::ListenerList<Listener> listeners;

    // Controller messages seen off the message thread, waiting for the listeners. A message-thread
    // timer collects them: posting a message from the audio thread would allocate. The timer
    // also frees what the audio thread let go of (global modulators, removed sounds), and runs
    // only while there is some of either.
    static constexpr int messageTimerMs = 20;
    struct ControllerMessage
    {
        int channel = 0, number = 0, value = 0;
    };
    static constexpr int controllerQueueSize = 512;
    juce::AbstractFifo controllerFifo { controllerQueueSize };
    std::array<ControllerMessage, controllerQueueSize> controllerQueue {};

    TagCounter tagCounter;
    std::array<DeferredStart, maxDeferredStarts> deferredStarts {};
    int numDeferredStarts = 0; // audio thread only
    std::atomic<bool> deferredStartsDropped { false }; // set by turnOffAllVoices on any thread
    // The thread of the last processBlock: the only one that may defer a start.
    std::atomic<juce::Thread::ThreadID> renderThread { nullptr };
    juce::Random audioRandom;
    int busCapacity = 0;
    static constexpr int oversizedMidiBytes = 16384;
    juce::AudioBuffer<float> oversizedOutput;
    juce::MidiBuffer oversizedMidi;
    std::atomic<int> oversizedBlocks { 0 };
    std::atomic<bool> mpeEnabled { false };
    std::atomic<bool> selectByAdjustedTuning { false };
    std::atomic<bool> loadingCompleted { false };

    // Removed sounds that a player may still hold; freed on the message thread.
    juce::ReferenceCountedArray<QSSamplerSound> retiredSounds;
    juce::ReferenceCountedArray<QSOscillatorSound> retiredOscillatorSounds;
    juce::CriticalSection oscillatorSoundsLock;
    mutable juce::CriticalSection retiredLock;

    QSOnDemandTimer messageTimer { messageTimerMs, [this] { return collectFromAudioThread(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMPESampler)
};
