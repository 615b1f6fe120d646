#pragma once

#include "QSEffectSetting.h"
#include "QSSampleTag.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <vector>

class QSAudioBusSetting;
class QSBinding;
class QSLibraryServices;

/*
    The runtime mirror of the loaded preset. It holds the preset root and its eight sections, owns
    the runtime objects built from them (main effect settings, tags, output-bus settings), keeps
    the instrument-wide values of the groups section and the controller binding lists, and
    listens to the whole preset tree to carry the changes that concern it into those objects.
    Changes inside a tag or an effect are followed by those objects themselves.

    It needs no processor: it is given the undo manager through which its own writes go, the
    preset tree, and (once the library manager exists) the library services through which it
    reports loading messages and resolves asset paths.

    Threads: loading, unloading and the tree callbacks run where the tree is changed, the message
    thread in practice. The audio thread reads the instrument-wide values, the key flags and the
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

    /** The controller's binding list; a new empty one when there is none, which is also entered
        when create is set. Never null. [message] */
    std::shared_ptr<BindingList> getCCBindings (int controller, bool create);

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

    /** [any] */
    float getVolume() const noexcept { return volume.load (std::memory_order_relaxed); }
    float getGlobalPan() const noexcept { return globalPan.load (std::memory_order_relaxed); }
    float getGlobalTuning() const noexcept { return globalTuning.load (std::memory_order_relaxed); }
    int getPitchBendRange() const noexcept { return pitchBendRange.load (std::memory_order_relaxed); }

    /** Whether the instrument is registered as listener of its root. [message] */
    bool isListening() const noexcept { return listening; }

private:
    void loadBuses();
    void loadTags();
    void loadEffects();
    int appendTag (juce::ValueTree tagNode);
    void deleteAllTags();

    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;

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
    std::array<std::atomic<bool>, numKeys> mappedKeys {};
    std::atomic<int> pitchBendRange { defaultPitchBendRange };
    bool listening = false;

    std::unordered_map<int, std::shared_ptr<BindingList>> ccBindings;

    JUCE_DECLARE_NON_COPYABLE (QSInstrument)
};
