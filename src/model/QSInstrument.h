#pragma once

#include "BindingSource.h"
#include "QSEffectSetting.h"
#include "QSHeldValue.h"
#include "QSSampleTag.h"
#include "engine/QSSamplerSound.h"
#include "engine/QSSamplerSoundShared.h"
#include "engine/QSSequencePlayer.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class QSAudioBusSetting;
class QSBinding;
class QSBindingApplicationQueue;
class QSOnDemandTimer;
class QSGroup;
class QSLibraryServices;
class QSSequenceManager;

/*
    The runtime mirror of the loaded preset. It holds the preset root and its eight sections, owns
    the runtime objects built from them (main effect settings, tags, output-bus settings), keeps
    the instrument-wide values of the groups section and the controller binding lists, and
    listens to the whole preset tree to carry the changes that concern it into those objects.
    Changes inside a tag or an effect are followed by those objects themselves.

    It needs no processor: it is given the undo manager through which its own writes go, the
    preset tree, and (once the library manager exists) the library services through which it
    reports loading messages and resolves asset paths.

    Bindings. Controls, controllers and key events reach their <binding> elements through the
    binding tables (controls of the first tab, controllers, note mappings); applyBinding translates
    a value and hands it to the writer of the binding's level, which changes the preset tree
    through the undo manager. The tree's listeners carry the change on.

    Threads: loading, unloading, the tree callbacks and every binding application run on the
    message thread. Key and controller events arrive on the audio thread: handleNoteOn,
    handleNoteOff and queueControllerBindings queue copies of the answering bindings, which the
    message thread applies to the tree in order, and hold the values the engine reads (levels,
    pans, tunings, enabled switches) from that block on, until the tree has every write; so a
    bounce, where the message thread may not run between blocks, sounds as the live performance.
    A binding that starts or stops a note sequence writes nothing into the tree: it is carried out
    at once, on copies of the sequences made beforehand, so the sequence starts on the key's
    sample. The audio thread reads the note mappings and the controllers' lists (with the groups
    and tags they address) from a published snapshot that a rebuild replaces as a whole and frees
    only once no reader is inside it. The audio thread reads the instrument-wide values, the key flags and the
    tags. The values and flags are atomic. Tags live in an append-only table of fixed chunks, so a
    tag created while audio runs never moves the ones a reader is looking at; tags are deleted only
    by unloadPreset, which the library manager calls while the sampler is not rendered.
*/
class QSInstrument : private juce::ValueTree::Listener
{
public:
    static constexpr float maximumVolume = 16.0f;
    static constexpr float maximumTuning = 36.0f;
    static constexpr int maximumPitchBendRange = 48;
    static constexpr int defaultPitchBendRange = 2;
    static constexpr int numKeys = 128;
    static constexpr int numControllers = 128;

    /** Room for this many tags; a preset that names more gets no further tags. */
    static constexpr int tagChunkSize = 256;
    static constexpr int maxTagChunks = 256;
    static constexpr int maxTags = tagChunkSize * maxTagChunks;

    using BindingList = juce::OwnedArray<QSBinding>;

    /** Listens to tree; the sections stay invalid until refreshSectionTrees. [message] */
    QSInstrument (juce::UndoManager* undoManager, juce::ValueTree tree);
    ~QSInstrument() override;

    /** The library manager hands itself over once it exists; null detaches it. [message] */
    void setLibraryServices (QSLibraryServices* services) noexcept { libraryServices = services; }
    QSLibraryServices* getLibraryServices() const noexcept { return libraryServices; }

    juce::UndoManager* getUndoManager() const noexcept { return undoManager; }

    /** Volume back to 1, key flags cleared, and every section fetched, a missing one appended
        through the undo manager in the order ui, effects, groups, tags, buses, midi, modulators,
        noteSequences. [message] */
    void refreshSectionTrees();

    /** Installs tree as the root and builds every runtime object from it. Call unloadPreset first. [message] */
    void loadFromValueTree (juce::ValueTree tree);

    /** Back to the empty state; root, sections and listener stay. [message, not while audio renders] */
    void unloadPreset();

    /** Reads one instrument-wide attribute of the groups section; others are ignored. [message] */
    void readGlobalProperty (const juce::Identifier& property);

    /** From the main view's volume control: clamped to 0..16; with writeToTree the level goes into
        the groups section as decibel text, through the undo manager. [message] */
    void setGlobalVolume (float gain, bool writeToTree);

    /** From the main view's tuning control: clamped to -36..36; with writeToTree written into the
        groups section as a number, without the undo manager. [message] */
    void setGlobalTuning (float semitones, bool writeToTree);

    /** The index of the first tag named exactly name; -1 when there is none. [message] */
    int findTagIndex (const juce::String& name) const;

    /** findTagIndex, creating the tag (element and object) when it is missing; -1 only when the
        tag table is full. [message] */
    int getOrCreateTagIndex (const juce::String& name);

    /** [any] */
    int getNumTags() const noexcept { return numTags.load (std::memory_order_acquire); }
    /** The tag at index; null outside the table. [any] */
    QSSampleTag* getTag (int index) const noexcept;

    /** [message] */
    void clearMappedKeys() noexcept;
    /** Sounds mark the keys their ranges cover. [message] */
    void setKeyMapped (int note, bool mapped) noexcept;
    /** [any] */
    bool isKeyMapped (int note) const noexcept;

    /** The sequence manager that note-sequence bindings and ALL_NOTES_OFF drive; may be null.
        Publishes the note mappings again with copies of the sequences that keys start. [message] */
    void setSequenceManager (QSSequenceManager* manager);
    QSSequenceManager* getSequenceManager() const noexcept { return sequenceManager; }

    //==============================================================================
    // MIDI controller, note and velocity mappings.

    /** One <note> element of the midi section. A published mapping is never changed: a re-read
        makes a new one with the same uid. */
    struct MIDINoteMapping
    {
        juce::String uid;
        bool enabled = true;
        bool swallowNotes = false;
        int loNote = 0;
        int hiNote = 127;
        bool onNoteOn = true;
        bool onNoteOff = true;
        BindingList bindings;
        /** Per binding: the tag a tag-level binding names, found when the mapping is read; -1 otherwise. */
        std::vector<int> bindingTags;

        bool answers (int note) const noexcept { return enabled && loNote <= note && note <= hiNote; }
    };

    using NoteMappingList = std::vector<std::shared_ptr<const MIDINoteMapping>>;

    /** One controller's binding list as the audio thread walks it, with the tag each tag-level
        binding names (-1 for the others). A list is never changed once published. */
    struct ControllerBindings
    {
        std::shared_ptr<const BindingList> bindings;
        std::vector<int> bindingTags;
    };

    /** What the audio thread sees of the note and controller bindings: the note mappings, the
        controllers' lists and the groups and tags that their bindings may address, published
        together and never changed once published. */
    struct NoteBindingView
    {
        NoteMappingList mappings;
        std::array<ControllerBindings, numControllers> controllers;
        std::vector<QSGroup*> groups; // in element order
        std::vector<QSSampleTag*> tags; // by tag index
        // When a mapping starts sequences: a copy of every <sequence> element, in element order,
        // adopted by the manager that keys start them on.
        std::vector<QSSequencePlayer::Sequence::Ptr> sequences;
        QSSequenceManager* sequenceManager = nullptr;
    };

    /** Rebuilds the velocity and controller lists and reads every <note> element; mappings whose
        element is gone are dropped. [message] */
    void loadMidiMappings();

    /** Reads one <note> element into its mapping, found by _uid, or a new one. [message] */
    void loadNoteMapping (juce::ValueTree noteElement);

    /** The controller's binding list; a new empty one when there is none, which is also entered
        when create is set. Never null. [message] */
    std::shared_ptr<BindingList> getCCBindings (int controller, bool create);

    /** Applies the controller's bindings with the value in the range 0..127 at once: for a
        controller met on the message thread (a MIDI learn). [message] */
    void handleController (int controller, int value);

    /** The controller's bindings with the value 0..127 in the range 0..127, as handleNoteOn
        applies a key's: what they change in the engine is heard from this block on (the values
        the engine reads are held until the tree has them), and the write into the preset tree is
        queued for the message thread. [audio] */
    void queueControllerBindings (int controller, int value) noexcept;

    /** Applies the bindings of every enabled mapping over note that answers key-down events, with
        the velocity 0..1 in the range 0..1: what they change in the engine is heard from this
        block on (the values the engine reads are held until the tree has them), and the write
        into the preset tree is queued for the message thread; a note sequence a binding starts
        begins at samplePosition of this block. [audio] */
    void handleNoteOn (int note, float velocity, int samplePosition) noexcept;

    /** The same for key-up events. [audio] */
    void handleNoteOff (int note, float velocity, int samplePosition) noexcept;

    /** True when an enabled mapping over note answers key-down events and swallows notes. [audio] */
    bool isNoteSwallowed (int note) const noexcept;

    /** Lets go of the values that note and controller bindings hold once the tree has every
        write they queued; called before each block's key and controller events. [audio] */
    void releaseSettledBindingValues() noexcept;

    /** Applies the bindings queued by handleNoteOn, handleNoteOff and queueControllerBindings,
        oldest first. A timer does this every few milliseconds while bindings are queued;
        callers that need it at once call it. [message] */
    void applyQueuedBindings();

    /** The timer that applies queued bindings; it stops while none come. [message] */
    const QSOnDemandTimer& getQueuedBindingsTimer() const;
    /** Bindings queued and not yet applied. [any] */
    int getNumQueuedBindings() const noexcept;

    /** The note mappings in the order they were first read. [message] */
    const NoteMappingList& getNoteMappings() const noexcept { return noteMappings; }
    /** Built and kept; nothing applies them. [message] */
    std::shared_ptr<BindingList> getVelocityBindings() const noexcept { return velocityBindings; }

    /** Splits a note range text at the hyphen between two notes ("C-2-C0" gives "C-2" and "C0",
        "36-48" gives "36" and "48"); a single note gives one token. [any] */
    static juce::StringArray splitNoteRange (const juce::String& text);

    //==============================================================================
    // Performance-control binding table of the first tab.

    /** Rebuilds the table of knob bindings and the _index of every child of the first tab. [message] */
    void loadControlBindings();
    /** The bindings stored under index; a new empty list when there are none. Never null. [message] */
    std::shared_ptr<BindingList> getControlBindings (int index) const;
    /** The position among the controllable children of the first tab; -1 when not there. [message] */
    int getControlIndex (const juce::ValueTree& element) const;
    /** The controllable child of the first tab at that position; invalid when there is none. [message] */
    juce::ValueTree getControlByIndex (int n) const;
    /** Runs every control's bindings again with its current value. [message] */
    void reapplyAllControlValues();

    //==============================================================================
    // Binding application and the writers of each level. All run on the message thread.

    /** Translates value from inputMin..inputMax through an enabled binding, logs it and hands it
        to the writer of the binding's level. [message] */
    void applyBinding (QSBinding binding, juce::var value, float inputMin, float inputMax, BindingSource source, int sourceNumber,
                       int samplePosition);
    /** Applies every <binding> child of node with the value, as a control. [message] */
    void applyBindingsOf (juce::ValueTree node, float value, float inputMin, float inputMax);
    /** Applies the bindings of the <state> the element's value chooses. [message] */
    void applyButtonState (juce::ValueTree button);

    // The level writers and the element writers they share; each changes only the tree. [message]

    void setBusParameter (const QSBinding& binding, const juce::var& value);
    void setGroupParameter (const QSBinding& binding, const juce::var& value);
    void setInstrumentParameter (const QSBinding& binding, const juce::var& value, BindingSource source, int sourceNumber,
                                 int samplePosition);
    void setMidiParameter (const QSBinding& binding, const juce::var& value);
    void setTagParameter (const QSBinding& binding, const juce::var& value);
    void setUiParameter (const QSBinding& binding, const juce::var& value);
    void setEffectParameter (const QSBinding& binding, const juce::var& value, juce::ValueTree effect);
    void setModulatorParameter (const QSBinding& binding, const juce::var& value, juce::ValueTree modulator);
    void setSequenceParameter (const QSBinding& binding, const juce::var& value, juce::ValueTree node);
    void setUiElementParameter (const QSBinding& binding, const juce::var& value, juce::ValueTree element);

    /** The index under which an element's control bindings are kept: its _index, filled in for
        every child of every tab that lacks one; -1 for an element in no tab. [message] */
    int getUiElementIndex (const juce::ValueTree& element);

    /** [message] */
    juce::ValueTree getRootTree() const noexcept { return rootTree; }
    juce::ValueTree getUiTree() const noexcept { return uiTree; }
    juce::ValueTree getGroupsTree() const noexcept { return groupsTree; }
    juce::ValueTree getEffectsTree() const noexcept { return effectsTree; }
    juce::ValueTree getMidiTree() const noexcept { return midiTree; }
    juce::ValueTree getTagsTree() const noexcept { return tagsTree; }
    juce::ValueTree getModulatorsTree() const noexcept { return modulatorsTree; }
    juce::ValueTree getNoteSequencesTree() const noexcept { return noteSequencesTree; }
    juce::ValueTree getBusesTree() const noexcept { return busesTree; }

    /** The top-level effect settings, shared with the main effect chain. [message] */
    const std::vector<std::shared_ptr<QSEffectSetting>>& getEffectSettings() const noexcept { return effectSettings; }

    /** One per <bus> element, in order. [message] */
    const juce::OwnedArray<QSAudioBusSetting>& getBusSettings() const noexcept { return busSettings; }

    /** The values read from the groups section, or the one a note binding holds. [any] */
    float getVolume() const noexcept { return QSHeldValue::heldOr (heldVolume, volume); }
    float getGlobalPan() const noexcept { return QSHeldValue::heldOr (heldGlobalPan, globalPan); }
    float getGlobalTuning() const noexcept { return QSHeldValue::heldOr (heldGlobalTuning, globalTuning); }
    int getPitchBendRange() const noexcept { return pitchBendRange.load (std::memory_order_relaxed); }

    /** What the groups and sounds made from now on attach to (registry, sampler, sample load). [message] */
    void setSoundEnvironment (const QSSamplerSoundEnvironment& environment) { soundEnvironment = environment; }
    const QSSamplerSoundEnvironment& getSoundEnvironment() const noexcept { return soundEnvironment; }

    /** One per <group> element, in order. [message] */
    const juce::OwnedArray<QSGroup>& getGroups() const noexcept { return groups; }

    /** The sample sounds waiting for the sample load to hand them to the sampler; the groups add
        on the message thread while loading tasks remove, so the list locks itself. [message, loader] */
    using WaitingSounds = juce::ReferenceCountedArray<QSSamplerSound, juce::CriticalSection>;
    WaitingSounds& getAllSounds() noexcept { return allSounds; }
    /** Takes these sounds out of the waiting list in one pass. [message] */
    void removeWaitingSounds (const juce::Array<QSSamplerSound*>& leaving);

    /** Whether a sample sound of any group uses the file. [message] */
    bool isFileUsedByAnySound (const QSWaveCacheFile* file) const;

    /** Whether the instrument is registered as listener of its root. [message] */
    bool isListening() const noexcept { return listening; }

private:
    void loadBuses();
    void loadTags();
    void loadEffects();
    void loadGroups();
    /** The lock the group list changes under. [message] */
    juce::CriticalSection& groupListLock() const;
    void deleteAllGroups();
    int appendTag (juce::ValueTree tagNode);
    void deleteAllTags();

    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int formerIndex) override;

    /** The binding rows of the property callback: controls, buttons, menus, note mappings, xy pads. */
    void handleBindingSourceChange (juce::ValueTree& node, const juce::Identifier& property);
    /** Removals inside the midi section that make the mappings be read again. */
    void handleMidiChildRemoved (juce::ValueTree& parent, juce::ValueTree& child);
    void unloadBindingTables();
    void queueNoteBindings (int note, float velocity, int samplePosition, BindingSource source) noexcept;
    /** Carries out a binding that starts or stops a note sequence at once, so the sequence starts
        on the key's sample; false for any other binding. [audio] */
    bool assignSequenceInBlock (const NoteBindingView& view, const QSBinding& binding, int note, float velocity,
                                int samplePosition, BindingSource source) noexcept;
    /** Whether something under the noteSequences section changed that the copies of the
        sequences must follow. [message] */
    bool isSequenceContent (const juce::ValueTree& node) const;
    /** The engine side of one note or controller binding fed value in inputMin..inputMax, as its
        tree write will leave it. [audio] */
    void holdBindingValue (const NoteBindingView& view, const QSBinding& binding, int tagIndex, double value, double inputMin,
                           double inputMax) noexcept;
    /** Publishes the note mappings and the controllers' lists with the groups and tags, leaving
        out a group about to go. [message] */
    void publishNoteMappings (const QSGroup* leaving = nullptr);
    void setBoundProperty (juce::ValueTree node, const juce::Identifier& property, const juce::var& value);
    void startSequenceFromBinding (const QSBinding& binding, const juce::var& value, BindingSource source, int sourceNumber,
                                   int samplePosition);

    juce::UndoManager* undoManager = nullptr;
    QSLibraryServices* libraryServices = nullptr;
    juce::ValueTree rootTree;
    juce::ValueTree uiTree, groupsTree, effectsTree, midiTree, tagsTree, modulatorsTree, noteSequencesTree, busesTree;

    std::vector<std::shared_ptr<QSEffectSetting>> effectSettings;

    using TagChunk = std::array<std::atomic<QSSampleTag*>, tagChunkSize>;
    std::array<std::unique_ptr<TagChunk>, maxTagChunks> tagChunks;
    std::atomic<int> numTags { 0 };

    juce::OwnedArray<QSAudioBusSetting> busSettings;

    std::atomic<float> volume { 1.0f };
    std::atomic<float> globalPan { 0.0f };
    std::atomic<float> globalTuning { 0.0f };
    // Held by note and controller bindings (audio thread only) until the tree has their writes;
    // NaN when not.
    std::atomic<float> heldVolume { QSHeldValue::none };
    std::atomic<float> heldGlobalPan { QSHeldValue::none };
    std::atomic<float> heldGlobalTuning { QSHeldValue::none };
    bool holdsBindingValues = false; // audio thread only
    std::array<std::atomic<bool>, numKeys> mappedKeys {};
    std::atomic<int> pitchBendRange { defaultPitchBendRange };
    bool listening = false;

    QSSequenceManager* sequenceManager = nullptr;

    std::shared_ptr<BindingList> velocityBindings;
    // A list here is also in the audio thread's view: it is replaced, never changed in place.
    std::unordered_map<int, std::shared_ptr<BindingList>> ccBindings;
    std::unordered_map<int, std::shared_ptr<BindingList>> controlBindings;
    NoteMappingList noteMappings;

    // The audio thread's view of noteMappings: a copy published by pointer. The owner keeps it
    // alive; a rebuild waits until no reader is inside the old copy before it lets go of it.
    std::shared_ptr<const NoteBindingView> publishedNoteMappingsOwner;
    std::atomic<const NoteBindingView*> publishedNoteMappings { nullptr };
    mutable std::atomic<int> noteMappingReaders { 0 };

    std::unique_ptr<QSBindingApplicationQueue> pendingApplications;

    QSSamplerSoundEnvironment soundEnvironment;
    juce::OwnedArray<QSGroup> groups;
    WaitingSounds allSounds;

    JUCE_DECLARE_NON_COPYABLE (QSInstrument)
};
