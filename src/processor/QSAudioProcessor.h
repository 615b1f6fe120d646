#pragma once

#include "core/QSConstants.h"
#include "core/QSOnDemandTimer.h"
#include "core/QSSettingsStore.h"
#include "engine/QSMPECurveSettings.h"
#include "engine/QSMPESampler.h"
#include "engine/QSSequenceManager.h"
#include "engine/QSTempoManager.h"
#include "engine/QSTuningManager.h"
#include "engine/QSVelocityPreprocessor.h"
#include "engine/QSWaveCache.h"
#include "library/QSFileManager.h"
#include "library/database/QSDatabase.h"
#include "model/QSInstrument.h"
#include "processor/QSAudioParameterFloat.h"
#include "processor/QSEngineStatistics.h"
#include "processor/QSLimiterProcessor.h"
#include "processor/QSPitchBendModWheelState.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSOnlineManager.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <atomic>
#include <vector>

/** One controller mapping found for a MIDI-learn target: where its binding stands in the preset's
    midi section, and the controller it answers. */
struct QSMidiMappingInfo
{
    int midiChildIndex = -1; // the <cc> element among the children of <midi>
    int bindingChildIndex = -1; // the <binding> among the children of that <cc>
    int controllerNumber = -1;
};

/*
    The audio processor that every form of the program hosts: one per plug-in instance, exactly
    one in the standalone program, and short-lived ones that plug-in wrappers build only to
    describe the plug-in. Constructing and destroying it must therefore be cheap and safe while no
    audio runs, and must leave no thread or timer behind.

    It owns every engine-side service and builds them in a fixed order (its members, in
    declaration order); they are destroyed in reverse order. The services that are not here yet
    join at the places marked in the member list: the host-parameter bindings before the
    instrument model.

    One block, on the audio thread: the tempo state reads the host's position, the on-screen
    keyboard merges its keys, the note bindings fire and swallow keys, the sequences add their
    notes and the pitch-bend state takes the strips' moves; then, unless a preset is loading, the
    sampler renders every bus and the master limiter holds the main output within -1..1, and the
    buses are copied into the host's buffer by its layout. The block's MIDI goes to the host only
    when MIDI output is enabled.

    It publishes 17 stereo output buses ("Main Output", then "Aux Output 1".."Aux Output 16",
    disabled by default) and 34 host parameters (mainVolume, mainTuning, param000..param031), and
    keeps the user's settings in "QuorelSampler.xml" (see QSProcessorSettings).

    A start-up period (500 ms, 200 ms under Ableton Live) counts from construction; the processor's
    100 ms timer stops at its first tick after the period has ended.

    Host parameters. After each preset load the generic parameters are bound, in order, to the
    knobs and xy pads of the first tab (main volume and main tuning to the groups section) and
    take their names, ranges and values. A change in the tree moves the parameter; a move by the
    host or the user is written into the tree through the undo manager. Moves arrive on any
    thread, the VST3 wrapper's audio thread among them, so they only mark the parameter in a
    fixed table and tell a message-thread timer, which runs while moves come, to drain it: the
    tree is written there, never in a block. What the tree itself announces is never written back, so a value the parameter cannot
    show (a volume above 4, a knob between its steps) stays in the preset as it was.

    MIDI learn writes a <cc>/<binding> pair for the first controller that arrives while a learn
    is armed; every controller the sampler reports then drives the bindings of that controller.
*/
class QSAudioProcessor : public juce::AudioProcessor,
                         private juce::Timer,
                         private QSMPESampler::Listener,
                         private juce::AudioProcessorParameter::Listener,
                         private juce::ValueTree::Listener
{
public:
    static constexpr int defaultStartupPeriodMs = 500;
    static constexpr int abletonStartupPeriodMs = 200;
    static constexpr int timerIntervalMs = 100;
    static constexpr int numHostParameters = 2 + QSConstants::numGenericHostParameters;
    static constexpr int defaultEditorWidth = 812;
    static constexpr int defaultEditorHeight = 375;
    static constexpr const char* settingsFileName = "QuorelSampler.xml";
    static constexpr const char* presetTreeType = "QuorelSampler";
    static constexpr const char* mainOutputName = "Main Output";
    static constexpr const char* auxOutputNamePrefix = "Aux Output ";
    static constexpr int randomNotesHistoryLength = 15;
    static constexpr int randomNotesTickMs = 250;
    /** How often the message thread writes the host's parameter moves into the preset. */
    static constexpr int parameterMoveDrainMs = 20;

    /** What a MIDI learn is for (midiLearnValue). */
    static constexpr int midiLearnControl = 0;
    static constexpr int midiLearnMainTuning = -1;
    static constexpr int midiLearnMainVolume = -2;

    /** Notifications for the editor's main view. All calls arrive on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void lowMemoryWarningReceived() = 0;
        virtual void midiLearnStateChanged() = 0;
    };

    /** [message] */
    QSAudioProcessor();
    /** [message] The host has stopped processing. */
    ~QSAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    /** An offline render lets streamed notes wait for the disk rather than drop out. [any] */
    void setNonRealtime (bool isNonRealtime) noexcept override;
    void memoryWarningReceived() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layout) const override;

    //==============================================================================
    /** Runs the block's key and controller events through the instrument's note and controller
        bindings, in order, and removes the notes in key ranges that swallow them (a swallowed
        key's release too). [audio] */
    void processNoteBindings (juce::MidiBuffer& midi);

    /** The bindings of every note mapping over note that answers key-down (key-up) events, with
        the velocity 0..127, applied at once; for callers on the message thread. The block's own
        key events go through processNoteBindings. [message] */
    void midiNoteOnBindings (int note, int velocity) override;
    void midiNoteOffBindings (int note, int velocity) override;

    /** Starts or stops the random-notes test: a note on the on-screen keyboard every 250 ms,
        each held for 15 ticks. [message] */
    void toggleRandomNotesTest();
    bool isRandomNotesTestActive() const noexcept { return randomNotesTestActive; }

    //==============================================================================
    // Host parameters. All of these run on the message thread.

    /** Binds, names and ranges the 34 parameters after a preset is installed and gives each the
        value of its source, then tells the host that parameter information changed. */
    void updateHostParameters();

    /** Applies one property of a control (name, value type or its range, value) to a parameter. */
    void configureParameterFromControl (QSAudioParameterFloat& parameter, const juce::ValueTree& control,
                                        const juce::Identifier& property, const juce::String& defaultName);

    /** A property of a bound control or of the groups section changed: the parameter follows. */
    void parameterSourceChanged (const juce::ValueTree& node, const juce::Identifier& property);

    /** Writes the plain value of normalisedValue (the host's move) into parameter index's source
        through the undo manager, unless the source already holds it (within the parameter's step). */
    void applyParameterValueToControl (int index, float normalisedValue);

    /** Writes every move the host made since the last call; parameterMoveDrain calls it. */
    void applyPendingParameterMoves();

    /** Where one host parameter takes its value in a preset tree: main volume and main tuning
        from the groups section, the generic ones from the knobs and xy pads of the first tab, in
        order. An unbound parameter has no node, range 0..1 and value 0. */
    struct HostParameterSlot
    {
        juce::ValueTree node;
        juce::Identifier property;
        juce::String name;
        juce::NormalisableRange<float> range { 0.0f, 1.0f };
        /** What the tree holds, else the control's default. */
        double plainValue = 0.0;

        float getNormalisedValue() const;
    };
    using HostParameterSlots = std::array<HostParameterSlot, numHostParameters>;

    /** The slots of every parameter for that tree. [any], on a tree no other thread changes
        (the message thread's own, or a copy of a host state). */
    static HostParameterSlots describeHostParameters (const juce::ValueTree& preset);

    /** Counts the host's moves of each parameter: a saved state holds the moves up to the
        serials it was made with, and the moves after them are written into it when a host asks
        for it before the message thread has written them into the tree. */
    using MoveSerials = std::array<juce::uint32, numHostParameters>;
    /** Every move so far. [any] */
    MoveSerials getMoveSerials() const;
    /** The moves the tree holds now. [message] */
    MoveSerials getAppliedMoveSerials() const { return appliedMoveSerials; }
    /** Writes each move newer than serials into the preset tree (a copy no other thread
        touches); false when there is none. A control so moved is marked with
        pendingMoveAttribute: what its bindings do with the value is done where the state loads. [any] */
    bool writeMovesNewerThan (const MoveSerials& serials, juce::ValueTree& preset) const;
    static constexpr const char* pendingMoveAttribute = "_pendingMove";
    /** A host state handed over at handedOverAt is about to load: writes into its tree (a copy no
        other thread touches) each move made since, and counts every move so far as the loaded
        tree's, the ones the hand-over dropped included, so that neither the drain nor a later
        save writes them again. False when no move was written. [message] */
    bool takeMovesIntoLoadingState (const MoveSerials& handedOverAt, juce::ValueTree& preset);
    /** Runs the bindings of every control of the loaded tree that a state marked as moved, as
        the move would have, and drops the marks. [message] */
    void applyMovesCarriedByState();

    /** A host state was handed over: until it is loaded, every parameter reads the value that
        state's own tree gives it (its own ranges), and nothing from the instrument still playing
        replaces those values or reaches the tree as a move. Off the message thread it returns once
        an announcement already under way has reached the host, or after announcementWaitMs. [any] */
    void holdParametersFromState (juce::uint32 stateSerial, const juce::ValueTree& preset);
    /** The held state is loading, or was dropped: parameters follow the tree again. A newer
        state than stateSerial keeps its hold. [any] */
    void releaseHeldParameters (juce::uint32 stateSerial);
    /** Gives every bound parameter its source's value again (after a dropped state). [message] */
    void announceBoundParameterValues();

    //==============================================================================
    // MIDI learn and mappings. All of these run on the message thread.

    bool isMidiLearnActive() const { return midiLearnTarget.isValid(); }

    /** Arms a learn for a control of the first tab (kind midiLearnControl) or, with the groups
        element as target, for main tuning or main volume; the listeners are told. */
    void beginMidiLearn (const juce::ValueTree& target, int kind);
    void cancelMidiLearn();

    /** The controller mappings that serve the target, in document order. */
    void getMidiMappingsForControl (juce::Array<QSMidiMappingInfo>& result, int kind, const juce::ValueTree& control) const;

    /** Removes that binding through the undo manager; its <cc> stays. Indices that no longer name
        a <cc> and a <binding> in it remove nothing. */
    void removeMidiMapping (const QSMidiMappingInfo& info);

    /** The peaks of channels 0 and 1 of the buffer become the meter's levels; a missing channel
        gives 0. [audio] */
    void updateOutputLevels (const juce::AudioBuffer<float>& buffer);

    /** The largest block the engine was prepared for; 0 before the first prepareToPlay. Longer
        host blocks are rendered in pieces of this size. [any] */
    int getPreparedBlockSize() const noexcept { return preparedBlockSize.load(); }

    //==============================================================================
    /** "Quorel Sampler <version> (<wrapper>)", for example "(Standalone)" or "(VST3)". [any] */
    juce::String getVersionString() const;

    /** Milliseconds since construction, from the platform's millisecond counter. [any] */
    float getMillisecondsSinceStart() const;
    /** True once more than the start-up period has passed since construction. [any] */
    bool isStartupPeriodOver() const;
    int getStartupPeriodMs() const noexcept { return startupPeriodMs; }

    /** True from the first step of the destructor on. [any] */
    bool getIsBeingDestroyed() const noexcept { return isBeingDestroyed.load(); }

    /** Hands a new push-notification device token to the store; an empty one is ignored. [message] */
    void deviceTokenRefreshed (const juce::String& deviceToken)
    {
        if (deviceToken.isNotEmpty())
            onlineManager.registerDeviceToken (deviceToken);
    }

    /** [message] */
    void addListener (Listener* listener);
    /** [message] */
    void removeListener (Listener* listener);
    // The base class's listener calls (juce::AudioProcessorListener) stay callable beside these.
    using juce::AudioProcessor::addListener;
    using juce::AudioProcessor::removeListener;

    //==============================================================================
    // User settings. All of these run on the message thread.

    /** The user property set, which the constructor opened; its values may be read and written
        from any thread. [any] */
    juce::PropertiesFile* getUserSettings();

    /** Reads the MIDI keys and applies them to the sampler's MPE instrument. */
    void loadMidiSettings();
    /** Reads the velocity keys, clamped, into the velocity input curve. */
    void loadVelocitySettings();
    /** Reads the MPE curve keys, clamped, into the MPE input curves. */
    void loadMpeCurveSettings();
    /** Writes the velocity curve's five keys and saves. */
    void saveVelocitySettings();
    /** Writes the six MPE curve keys and saves. */
    void saveMpeCurveSettings();

    // The MPE curves in memory; the settings screens call saveMpeCurveSettings afterwards.
    float getTimbreSensitivity() const { return mpeCurveSettings.getTimbreSensitivity(); }
    float getPressureSensitivity() const { return mpeCurveSettings.getPressureSensitivity(); }
    float getTimbreMin() const { return mpeCurveSettings.getTimbreMin(); }
    float getTimbreMax() const { return mpeCurveSettings.getTimbreMax(); }
    float getPressureMin() const { return mpeCurveSettings.getPressureMin(); }
    float getPressureMax() const { return mpeCurveSettings.getPressureMax(); }
    /** Clamped to -100..100. */
    void setTimbreSensitivity (float value) { mpeCurveSettings.setTimbreSensitivity (value); }
    /** Clamped to -100..100. */
    void setPressureSensitivity (float value) { mpeCurveSettings.setPressureSensitivity (value); }
    /** The limits are clamped to 0..1. */
    void setTimbreMin (float value) { mpeCurveSettings.setTimbreMin (value); }
    void setTimbreMax (float value) { mpeCurveSettings.setTimbreMax (value); }
    void setPressureMin (float value) { mpeCurveSettings.setPressureMin (value); }
    void setPressureMax (float value) { mpeCurveSettings.setPressureMax (value); }

    void setMpeEnabled (bool enabled);
    void setNumMPEChannels (int numChannels);
    void setNotePitchBendRange (int semitones);
    void setMasterPitchBendRange (int semitones);
    void setMidiInputChannel (int channel);

    /** Voices, engine mode and buffer sizes, applied and stored. The buffers the blocks read are
        rebuilt with processing suspended: a block meanwhile is silent, none overlaps the rebuild.
        [message] */
    void setEngineSettings (int maxVoices, bool autoMode, int engineMode, int readBufferSize, int preloadBufferSize);
    void setDisableEffectsWhenNotInUse (bool shouldDisable);
    void setDetailedLoggingEnabled (bool enabled);
    void setMidiOutputEnabled (bool enabled);
    void setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond);
    void setForceBarebonesLayout (bool shouldForce);
    void setSelectSamplesBasedOnAdjustedTuning (bool shouldSelect);
    /** Switches the tuning's MTS-ESP client and records the choice (written by the delayed save). */
    void setMTSClientEnabled (bool enabled);
    /** Stored inverted, as "dontQueryForUpdate"; written by the delayed save. */
    void setQueryForUpdate (bool shouldQuery);

    bool getMpeEnabled();
    int getNumMPEChannels();
    int getNotePitchBendRange();
    int getMasterPitchBendRange();
    int getMidiInputChannel();
    int getMaxVoices();
    bool getDisableEffectsWhenNotInUse();
    bool getDetailedLoggingEnabled();
    bool getMidiOutputEnabled();
    bool getOnscreenKeyboardShouldRespondToComputerKeyboard();
    bool getForceBarebonesLayout();
    bool getSelectSamplesBasedOnAdjustedTuning();
    bool getQueryForUpdate();

    /** What the loaded samples hold in memory, in megabytes, with 10 MB for the program itself:
        in streaming mode every note voice's read buffer and every preload (once, however many
        sounds share it), in memory
        mode the whole-file buffers of the wave cache. Walks the sounds under the sampler's sound
        lock and the cache under its own. [message] */
    float getEstimatedRamUsageMb();

    //==============================================================================
    // Members that the editor, the library manager and the engine use directly.

    int lastEditorWidth = defaultEditorWidth;
    int lastEditorHeight = defaultEditorHeight;
    int lastMainViewWidth = defaultEditorWidth;
    int lastMainViewHeight = defaultEditorHeight;
    int currentView = 1;

    juce::UndoManager undoManager { 30000, 30 };
    juce::MidiKeyboardState keyboardState;
    QSPitchBendModWheelState pitchBendModWheelState;
    QSEngineStatistics engineStatistics;
    juce::AudioFormatManager formatManager;

private:
    juce::ListenerList<Listener> listeners;

public:
    /** What MIDI learn is listening for. */
    juce::ValueTree midiLearnTarget;
    int midiLearnValue = 0;
    std::atomic<bool> midiLearnArmed { false }; // midiLearnTarget is valid; read by the block

private:
    std::atomic<bool> isBeingDestroyed { false };

public:
    /** The catalog, open from construction on. */
    QSDatabase database;

    /** The store client; its delayed login check reaches it only through a weak reference. */
    QSOnlineManager onlineManager { this };

    /** The sample files of the loaded preset, shared by the sounds that name them. It outlives
        the instrument's sounds; the library manager, made later, gives it its folders. */
    QSWaveCache sampleFiles { fileManager };

    QSSettingsStore settingsStore { settingsFileName };

private:
    int startupPeriodMs = defaultStartupPeriodMs;
    juce::Random random;
    std::array<int, randomNotesHistoryLength> randomNotesHistory {};
    bool randomNotesTestActive = false;

public:
    /** The sound engine; built before the preset-tree state it renders from. */
    QSMPESampler sampler { this, &instrument, &engineStatistics, &tuningManager, &tempoManager };

    /** Holds the preset tree (parameters.state); the library manager replaces it under its lock. */
    juce::AudioProcessorValueTreeState parameters;

    /** The source of each bound parameter, by parameter index: entries 0 and 1 are the groups
        section's volume and globalTuning, the rest controls. An index past the end has none. */
    struct ParameterSource
    {
        juce::ValueTree node;
        juce::Identifier property;
    };
    std::vector<ParameterSource> parameterBindings;
    std::array<QSAudioParameterFloat*, numHostParameters> hostParameters {};

    /** Set by host moves on any thread; cleared by the message thread when it writes them. */
    std::array<std::atomic<bool>, numHostParameters> parameterMovesPending {};
    /** Each parameter's latest host move, normalised; the message thread writes this value, not
        the parameter's, which a late return of an announcement may have changed since. */
    std::array<std::atomic<float>, numHostParameters> parameterMoveValues {};
    /** The value each parameter last announced from the tree (normalised; below 0 once its return
        was seen) and when. A host may hand an announcement back later, after a move of its own
        (JUCE's host queues it for its timer): that return is no move, and must not undo the move. */
    std::array<std::atomic<float>, numHostParameters> announcedValues {};
    std::array<std::atomic<juce::uint32>, numHostParameters> announcedTimes {};
    /** Set when a late return was refused: the parameter holds it, and the message thread puts
        the tree's value back into the parameter and the host. */
    std::array<std::atomic<bool>, numHostParameters> parameterResyncPending {};
    static constexpr juce::uint32 announcementReturnMs = 1000;
    /** Bumped with each recorded move, after its value is stored. */
    std::array<std::atomic<juce::uint32>, numHostParameters> parameterMoveSerials {};
    /** The serial of the last move the drain wrote (or found the tree holding). [message] */
    MoveSerials appliedMoveSerials {};
    /** The host state whose values the parameters hold (0: none), and the lock under which those
        values and the tree's announcements are set, so an announcement cannot land over them. */
    juce::uint32 heldStateSerial = 0;
    juce::SpinLock heldParametersLock;
    /** Announcements past that lock and not yet through to the listeners (the host among them);
        a hand-over waits for them, up to announcementWaitMs. */
    std::atomic<int> announcementsOnTheirWay { 0 };
    static constexpr juce::uint32 announcementWaitMs = 100;
    /** True while the message thread announces values that come from the tree. */
    bool announcingFromPreset = false;

    /** Writes the moves into the tree; it runs only while moves come. */
    QSOnDemandTimer parameterMoveDrain { parameterMoveDrainMs, [this]
                                         {
                                             applyPendingParameterMoves();
                                             return false;
                                         } };

    /** The store's login check, once, a while after construction. A timer of the processor's own
        rather than Timer::callAfterDelay, whose pending call is never freed when the program ends
        first (as an offline render does). */
    class LoginCheck : public juce::Timer
    {
    public:
        explicit LoginCheck (QSOnlineManager& m) : manager (m) { }
        void timerCallback() override
        {
            stopTimer();
            manager.checkLoginAndRefreshCatalog();
        }

    private:
        QSOnlineManager& manager;
    };
    LoginCheck loginCheck { onlineManager };

    /** The runtime model of the preset tree. */
    QSInstrument instrument { &undoManager, parameters.state };

    /** The library manager: opens presets and loads their samples. */
    QSFileManager fileManager { *this };

    QSTuningManager tuningManager;
    QSTempoManager tempoManager;

    /** The 128 sequence players; they register with the tempo state. */
    QSSequenceManager sequenceManager { tempoManager, &instrument };

private:
    juce::uint32 constructionTime = 0;
    bool startupPeriodOver = false;

public:
    /** Keeps the main output within -1..1; the last stage of every block. */
    QSLimiterProcessor limiter;

    QSVelocityPreprocessor velocityPreprocessor;
    QSMPECurveSettings mpeCurveSettings;

private:
    std::array<int, 7> randomNotesScale { 0, 2, 4, 5, 7, 9, 11 };

    /** The audio thread's copy of "midiOutputEnabled", so that no block reads the settings file. */
    std::atomic<bool> midiOutputEnabled { false };

    // Block rendering, sized by prepareToPlay and never resized larger while audio runs. The
    // engine always renders every bus as a stereo pair into renderBuffer; the pairs are then
    // copied into the host's buffer by the host's layout (mono buses get the mean of the pair,
    // disabled buses nothing), so a mono main output or a disabled aux output before an enabled
    // one cannot shift any output into another's channels.
    static constexpr int numRenderChannels = 2 * QSConstants::numOutputBuses;
    static constexpr int reservedMidiBytes = 32768;
    juce::AudioBuffer<float> renderBuffer;
    juce::MidiBuffer pieceMidi, unswallowedMidi;
    std::atomic<int> preparedBlockSize { 0 };

    //==============================================================================
    static BusesProperties makeBusesProperties();
    void timerCallback() override;

    /** Every controller message the sampler saw: an armed learn records it and then runs the
        controller's bindings with its value, so the learnt one takes it at once. The bindings of
        every controller message run in its block (processNoteBindings). [message] */
    void controllerReceivedForMidiLearn (int channel, int controllerNumber, int value) override;
    /** Writes the learnt mapping and ends the learn; false when the target control is gone (the
        learn stays armed and the message is not applied). */
    bool learnController (int controllerNumber);
    /** The target's position among all children of the first tab; -1 when it is not there. */
    int getFirstTabPosition (const juce::ValueTree& element) const;

    /** [any] Host or user moves: marked for the message thread. */
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;

    /** Sets parameter index to the plain value, snapped and normalised, as a value from the tree:
        the host hears it, nothing writes it back. */
    void announceParameterValue (int index, double plainValue);

    void applyNoteBindingsNow (int note, int velocity, bool keyDown);
    void runRandomNotesTick();

    // The preset tree, followed across every replaceState.
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int formerIndex) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;

    void createHostParameters();
    void applySettingsAtConstruction();

    /** Renders the block through the sampler and the limiter in pieces of at most the prepared
        block size, copies the buses into the host's buffer and updates the levels. [audio] */
    void renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    /** Copies every enabled bus of renderBuffer into the host's buffer at startSample. [audio] */
    void copyBusesToHostBuffer (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) const;

    /** The instrument's pitch-bend range, the default master range of the settings. */
    int getInstrumentPitchBendRange() const;

    QSProcessorSettings getSettings();
    /** Saves the user set when it has changes, then the common set when that worked. */
    void saveSettings();
    /** Saves only the user set. */
    void saveUserSettings();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSAudioProcessor)
};

/** The plug-in entry point: sets the log threshold to 200 and returns a new processor, which the
    caller owns. */
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
