#pragma once

#include "engine/QSCurvedADSR.h"
#include "engine/QSModulationData.h"
#include "engine/QSSamplerSoundShared.h"
#include "engine/QSVelocityRange.h"
#include "engine/QSWaveCacheFile.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>

class QSGroup;
class QSInstrument;
class QSLibraryServices;
class QSMPESampler;

/** Thrown by a sound when the memory for its preload buffers cannot be had. */
struct LoadingError
{
    juce::String fileName;
    juce::String message;
};

/*
    The runtime object of one <sample> element: the values that trigger matching, the voices and
    the wave players read while notes play, the attached sample file and the preload buffers that
    streaming starts from.

    Every attribute but volume that the element does not carry is looked up on its <group>, then on
    <groups>, then a built-in default is used; the token lists (tags, silencedByTags, previousNotes)
    are joined over the three levels. The sound listens to its own element only and re-reads an
    attribute when it changes there; its group tells it of a change on the group or on <groups>
    (inheritedPropertyChanged), so a change costs what the sounds that inherit it need.

    Threads: attributes are written on the message thread (the path also on the sample-loading
    thread) and read by the audio thread without a lock. Every value is an atomic written whole;
    the note set is two atomic words; the tag lists are immutable lists swapped as a whole; the
    controller ranges are packed (low, high) pairs in one atomic each. The preloads are a counted
    object swapped under a spin lock: readers keep the version they took, and replaced versions are
    freed only by setPreloadSize or the destructor, never by a reader.
*/
class QSSamplerSound : public juce::SynthesiserSound,
                       private juce::ValueTree::Listener,
                       private QSWaveCacheFile::Listener,
                       private juce::AsyncUpdater
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSSamplerSound>;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The sound has published its file's information. [message] */
        virtual void sampleInfoLoaded (QSSamplerSound* sound) = 0;
    };

    enum Trigger
    {
        attackTrigger = 1,
        releaseTrigger = 2,
        controllerTrigger = 3,
        firstTrigger = 4,
        legatoTrigger = 5,
        continuousTrigger = 6
    };

    static constexpr int numControllers = 128;
    static constexpr int numOutputs = 8;
    static constexpr int maxSequenceLength = 99;
    static constexpr int noLegatoInterval = -99;

    /** A half-open range [low, high) of controller values. */
    struct ControllerRange
    {
        int low = 0;
        int high = 0;
    };

    /** Preload frames and where streaming resumes after them; one immutable version at a time,
        shared with the other sounds of the file that have the same start and loop. */
    using Preload = QSWaveCacheFile::Preload;

    /** Reads every attribute but the path and the play-range and loop attributes. [message] */
    QSSamplerSound (const QSSamplerSoundEnvironment& environment, QSInstrument* instrument, QSGroup* group,
                    juce::ValueTree sampleNode, juce::ValueTree* groupNode, juce::ValueTree groupsNode);
    ~QSSamplerSound() override;

    /** [message] */
    void initialiseFromTree (juce::ValueTree sampleNode);

    /** Reads one attribute (with inherit: from all three levels). Unknown names are ignored.
        [message; "path" also loader] */
    void applyProperty (const juce::Identifier& name, bool inherit);

    /** An attribute of the sound's <group> or of <groups> changed: re-reads it. [message] */
    void inheritedPropertyChanged (const juce::Identifier& name);

    juce::var getInheritedProperty (const juce::Identifier& name, bool fromGroup, bool fromGroups,
                                    const juce::var& defaultValue) const;
    juce::StringArray getInheritedTokens (const juce::Identifier& name, bool fromGroup, bool fromGroups) const;

    /** Rebuilds both controller tables from the attributes of the three levels. [message] */
    void readControllerRanges();

    //==============================================================================
    bool appliesToNote (int midiNoteNumber) override { return noteRange.contains (midiNoteNumber); }
    bool appliesToChannel (int) override { return true; }

    /** The sample's path as the preset gives it, inherited over the three levels. [message] */
    juce::String getPath() const;
    /** Attaches and opens the file at a path that the message thread read with getPath: the
        loading thread reads no tree, as the message thread writes them meanwhile (the file's
        details, repaired paths). [loader] */
    void reloadPath (const juce::String& path) { attachFile (path); }
    /** The same with the path read from the preset now. [message] */
    void reloadPath() { attachFile (getPath()); }
    /** A file is attached and it has been opened. [any] */
    bool isFileLoaded() const noexcept;
    /** [message, loader] */
    void detachFromFile();
    QSWaveCacheFile* getFile() const noexcept { return file.load(); }
    /** Claims the attached file's audio in memory for this sound (memory mode); false without a
        file or when the memory could not be had. [message, loader] */
    bool claimWholeFile();
    /** Withdraws this sound's claim; the file's buffer goes when no sound claims it. [message, loader] */
    void releaseWholeFile();
    juce::String getFileName() const;

    //==============================================================================
    // Trigger matching; pure tests, for the audio thread.
    bool matches (const QSMPESampler& sampler, int channel, int note, float velocity, int triggerToMatch,
                  const bool heldNotes[128]) const noexcept;
    bool matchesController (const QSMPESampler& sampler, int channel, int controller, int value) const noexcept;
    bool controllerConditionsMet (const int values[128]) const noexcept;
    bool isInControllerTriggerRange (int controller, int value) const noexcept;
    bool velocityInRange (float velocity) const noexcept;
    bool previousNotesMatch (const bool heldNotes[128]) const noexcept;
    bool legatoIntervalMatches (const bool heldNotes[128], int note) const noexcept;

    //==============================================================================
    // Play range and loops. The getters clamp into the file; the setters store as given.
    int getStart() const noexcept;
    int getEnd() const noexcept;
    int getLoopStart() const noexcept;
    int getLoopEnd() const noexcept;
    int getLoopCrossfade() const noexcept;
    int getRawLoopEnd() const noexcept { return loopEnd.load(); }
    int getRawLoopStart() const noexcept { return loopStart.load(); }
    int getRawLoopCrossfade() const noexcept { return loopCrossfade.load(); }
    int getRawStart() const noexcept { return start.load(); }
    int getRawEnd() const noexcept { return end.load(); }

    /** [message] */
    void setStart (int value);
    void setEnd (int value);
    void setLoopStart (int value);
    void setLoopEnd (int value);
    void setLoopCrossfade (int value);
    void setLoopCrossfadeMode (int mode);
    void setLoopEnabled (bool shouldLoop);

    bool isLoopEnabled() const noexcept { return loopEnabled.load(); }
    int getLoopCrossfadeMode() const noexcept { return loopCrossfadeMode.load(); }

    /** Builds the preloads: frames from the start (-1: to the file's end), and when the loop ends
        within the requested frames, a second buffer that runs through the loop. A loop of at most
        longestLoopBody frames (the streaming read buffer's size) is also kept whole, crossfade
        applied, for readLooped to copy. Loop edits rebuild with the same two sizes. Throws
        LoadingError when the memory cannot be had; the old preloads then stay. [message, loader] */
    void setPreloadSize (int frames, int longestLoopBody = 0);

    /** The current preloads (null before the first setPreloadSize). [any] */
    Preload::Ptr getPreload() const;
    int getRequestedPreloadFrames() const noexcept;
    int getPlainPreloadFrames() const noexcept;
    int getStreamResumePosition() const noexcept;
    bool isUsingLoopedPreload() const noexcept;

    /** Frames position.. into channels 0 and 1 of destination from destinationStart on, with the
        loop crossfade applied when asked. [loader, streaming pool; never audio] */
    void readRange (juce::AudioBuffer<float>& destination, int count, juce::int64 position, int destinationStart,
                    bool crossfade) const;

    /** count frames from position, jumping from the loop end to the loop start; returns the
        position after them. Passes through a loop that the preload keeps whole are copied from
        it. [loader, streaming pool; never audio] */
    int readLooped (juce::AudioBuffer<float>& destination, int count, int position) const;

    /** [any] */
    bool hasMoreFrames (juce::int64 position) const noexcept;

    bool isFileInfoReady() const noexcept { return fileInfoReady.load(); }

    /** Set once the sound's element has left the preset: the sampler then refuses the sound, so
        a loading task that still holds it cannot bring it back. [message] */
    void markWithdrawn() noexcept { withdrawn = true; }
    bool isWithdrawn() const noexcept { return withdrawn.load(); }

    /** Whether the sampler's sound list (under its sounds lock) or its list of retired sounds
        (under its retired lock) holds the sound, each read and written under that list's lock
        only, so that adding a sound need not search either list. */
    bool isListedInSampler() const noexcept { return listedInSampler; }
    void setListedInSampler (bool listed) noexcept { listedInSampler = listed; }
    bool isRetiredInSampler() const noexcept { return retiredInSampler; }
    void setRetiredInSampler (bool retired) noexcept { retiredInSampler = retired; }

    /** Whether a continuous sound may start: the sampler sets it once the sound's file is open
        and its preset has finished loading (at once for a sound attached later). [any] */
    void setContinuousStartAllowed (bool allowed) noexcept { continuousStartAllowed = allowed; }
    bool isContinuousStartAllowed() const noexcept { return continuousStartAllowed.load(); }

    //==============================================================================
    /** The element's enabled (inherited), or the group's while a note binding holds it. [any] */
    bool isEnabled() const noexcept;
    int getTrigger() const noexcept { return trigger.load(); }
    int getRootNote() const noexcept { return rootNote.load(); }
    double getTuning() const noexcept { return tuning.load(); }
    const QSVelocityRange& getVelocityRange() const noexcept { return velocityRange; }
    float getVolume() const noexcept { return volume.load(); }
    float getPan() const noexcept { return pan.load(); }
    float getAmpVelTrack() const noexcept { return ampVelTrack.load(); }
    float getPitchKeyTrack() const noexcept { return pitchKeyTrack.load(); }
    float getReleaseTriggerDecay() const noexcept { return releaseTriggerDecay.load(); }
    float getSilencingDecay() const noexcept { return silencingDecay.load(); }
    int getSilencingMode() const noexcept { return silencingMode.load(); }
    int getLegatoInterval() const noexcept { return legatoInterval.load(); }
    int getSeqMode() const noexcept { return seqMode.load(); }
    int getSeqLength() const noexcept { return seqLength.load(); }
    int getSeqPosition() const noexcept { return seqPosition.load(); }
    float getGlideTime() const noexcept { return glideTime.load(); }
    int getGlideMode() const noexcept { return glideMode.load(); }
    float getDelay() const noexcept { return delay.load(); }
    int getDelayUnit() const noexcept { return delayUnit.load(); }
    bool isRetriggerEnabled() const noexcept { return retriggerEnabled.load(); }
    float getRetriggerInterval() const noexcept { return retriggerInterval.load(); }
    int getRetriggerIntervalUnit() const noexcept { return retriggerIntervalUnit.load(); }
    bool getPlayFromMemory() const noexcept { return playFromMemory.load() == 1; }
    bool isAmpEnvEnabled() const noexcept { return ampEnvEnabled.load(); }
    QSCurvedADSR::Settings getEnvelope() const noexcept;
    ControllerRange getControllerCondition (int controller) const noexcept;
    ControllerRange getControllerTrigger (int controller) const noexcept;
    bool isPreviousNote (int note) const noexcept { return previousNotes.contains (note); }
    const std::vector<int>& getTagIndices() const noexcept { return tagIndices.get(); }
    const std::vector<int>& getSilencedByTagIndices() const noexcept { return silencedByTagIndices.get(); }

    /** Semitones: the group's tuning and the instrument's, each changed in order by the step's
        entries that address it, plus the sound's own tuning. [audio] */
    float getTuning (const QSModulationData::Step& entries) const noexcept;

    /** Outputs 1..8; any other number gives 0. */
    int getOutputTarget (int output) const noexcept;
    float getOutputVolume (int output) const noexcept;

    /** The group's index, -1 without a group. */
    int getGroupIndex() const noexcept;
    QSGroup* getGroup() const noexcept { return group; }
    const juce::ValueTree& getSampleNode() const noexcept { return sampleNode; }

    /** [message] */
    void setSeqPosition (int value) { seqPosition = value; }
    void setSeqLength (int value) { seqLength = juce::jlimit (0, maxSequenceLength, value); }
    void setGlideMode (int mode) { glideMode = mode; }
    void setGlideTime (float seconds) { glideTime = juce::jlimit (0.0f, 10.0f, seconds); }
    void setDelay (float value) { delay = juce::jmax (0.0f, value); }
    void setDelayUnit (int unit) { delayUnit = unit; }
    void setRetriggerEnabled (bool shouldRetrigger) { retriggerEnabled = shouldRetrigger; }
    void setRetriggerInterval (float value) { retriggerInterval = juce::jmax (0.0f, value); }
    void setRetriggerIntervalUnit (int unit) { retriggerIntervalUnit = unit; }
    void setSilencingMode (int mode) { silencingMode = mode; }
    void setRootNote (int note) { rootNote = note; }
    void setTuning (double semitones) { tuning = semitones; }
    void setPlayFromMemory (bool fromMemory);
    void setPan (float value) { pan = juce::jlimit (-1.0f, 1.0f, value); }

    /** [message] */
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

private:
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& name) override;
    void fileOpened (QSWaveCacheFile& openedFile) override;
    void fileDestroyed (QSWaveCacheFile& destroyedFile) override;
    void handleAsyncUpdate() override;

    void attachFile (const juce::String& path);
    void rebuildPreloadAfterChangeOf (const juce::Identifier& name);
    /** Makes the preload the current one and retires the previous. [message, loader] */
    void publishPreload (const Preload::Ptr& next);
    void applyControllerCondition (int controller);
    void applyControllerTrigger (int controller);
    void applyTagList (const juce::Identifier& name, QSPublishedIndexList& list, bool inherit);
    void applyPreviousNotes (bool inherit);
    void setEnvelopeValue (int index, float value);

    // A preset may hold any text where a number belongs. These read an inherited number from the
    // node it comes from: a value that is no finite number gives the default, one outside the
    // range the nearest bound, and either is reported with a loading message naming the attribute.
    juce::ValueTree findValueHolder (const juce::Identifier& name, bool inherit) const;
    double readNumberInRange (const juce::Identifier& name, bool inherit, double defaultValue, double lowest,
                              double highest) const;
    int readIntegerInRange (const juce::Identifier& name, bool inherit, int defaultValue, int lowest, int highest) const;
    int readNoteInRange (const juce::Identifier& name, bool inherit, int defaultValue) const;
    QSLibraryServices* getLibraryServices() const noexcept;

    int getFileLength() const noexcept;
    int getEffectiveEnd() const noexcept;
    void readPlain (juce::AudioBuffer<float>& destination, int count, juce::int64 position, int destinationStart) const;
    /** The preload's loop body when it was made for this loop and crossfade, else null. */
    static const juce::AudioBuffer<float>* findLoopBody (const Preload* current, int loopFirst, int loopLast, int crossfade,
                                                         int crossfadeMode) noexcept;
    void publishFileInfo();
    void repairPath();

    static std::int64_t packRange (int low, int high) noexcept;
    static ControllerRange unpackRange (std::int64_t packed) noexcept;

    // The sampler registers on the loading thread while the message thread notifies.
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    juce::CriticalSection soundLock;

    // The current preloads. Readers (the audio thread and every streaming worker) take the pointer
    // without a lock: one waiting for another reader preempted inside a lock would wait for as
    // long as the scheduler liked. They count themselves in while they take their reference, and a
    // swap waits for the count to reach zero, so no version goes while a reader is about to hold
    // it. The spin lock only keeps two swaps apart.
    mutable juce::SpinLock preloadPointerLock;
    Preload::Ptr preload;
    std::atomic<Preload*> publishedPreload { nullptr };
    mutable std::atomic<int> preloadReaders { 0 };
    std::vector<Preload::Ptr> retiredPreloads;
    std::atomic<int> requestedPreloadFrames { -1 };
    std::atomic<int> longestLoopBodyFrames { 0 };

    QSSamplerSoundEnvironment environment;
    std::atomic<QSWaveCacheFile*> file { nullptr };
    juce::String fileName;
    mutable juce::CriticalSection fileNameLock;

    QSNoteSet noteRange;
    std::atomic<bool> enabled { true };
    std::atomic<bool> enabledIsOwn { false }; // the <sample> carries enabled itself
    std::atomic<int> rootNote { 0 };
    std::atomic<bool> loopEnabled { false };
    std::atomic<int> loopStart { 0 }, loopEnd { 0 }, loopCrossfade { 0 };
    std::atomic<int> loopCrossfadeMode { 1 };
    std::atomic<int> start { 0 };
    std::atomic<int> end { -1 };
    std::atomic<double> tuning { 0.0 };
    QSVelocityRange velocityRange;
    QSPublishedIndexList tagIndices;
    QSPublishedIndexList silencedByTagIndices;
    QSNoteSet previousNotes;
    std::atomic<int> legatoInterval { noLegatoInterval };
    std::array<std::atomic<int>, numOutputs> outputTargets {};
    std::array<std::atomic<float>, numOutputs> outputVolumes {};
    std::array<std::atomic<std::int64_t>, numControllers> controllerTriggers {};
    std::array<std::atomic<std::int64_t>, numControllers> controllerConditions {};
    std::atomic<int> seqPosition { 1 }, seqLength { 0 }, seqMode { 0 };
    std::atomic<int> trigger { attackTrigger };
    std::atomic<float> releaseTriggerDecay { 0.0f };
    std::atomic<float> ampVelTrack { 1.0f }, pitchKeyTrack { 1.0f }, volume { 1.0f };
    std::atomic<float> pan { 0.0f };
    std::atomic<float> glideTime { 0.0f };
    std::atomic<int> glideMode { 1 };
    std::atomic<float> delay { 0.0f };
    std::atomic<int> delayUnit { 0 };
    std::atomic<bool> retriggerEnabled { false };
    std::atomic<float> retriggerInterval { 4.0f };
    std::atomic<int> retriggerIntervalUnit { 1 };
    std::atomic<float> silencingDecay { 0.0f };
    juce::ValueTree sampleNode;
    juce::ValueTree* groupNode = nullptr;
    juce::ValueTree groupsNode;
    std::atomic<int> silencingMode { 1 };
    std::atomic<int> playFromMemory { 0 };
    std::atomic<bool> fileInfoReady { false };
    std::atomic<bool> withdrawn { false };
    bool listedInSampler = false;
    bool retiredInSampler = false;
    std::atomic<bool> continuousStartAllowed { false };
    std::atomic<bool> ampEnvEnabled { true };
    std::array<std::atomic<float>, 7> envelope {};
    QSInstrument* instrument = nullptr;
    QSGroup* group = nullptr;
    bool listeningToNode = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSamplerSound)
};
