#pragma once

#include "engine/QSOscillatorSound.h"
#include "engine/QSSamplerSound.h"
#include "engine/QSSamplerSoundShared.h"
#include "model/QSEffectSetting.h"
#include "model/QSHeldValue.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <memory>

class QSInstrument;

/*
    The runtime object of one <group> element: the mix values its sounds read while they play
    (volume, modVolume, pan, tuning, tag indices), the sample and oscillator sounds of its children
    and the settings of its effects. It follows its own attributes and the children added to or
    removed from its element; the sounds and effect settings follow their own nodes.

    Threads: everything runs where the tree changes (the message thread); the audio thread reads
    the mix values and the tag indices through the sounds. Each is atomic; the tag list is
    rebuilt into the spare half of a double and published with its count.

    The sounds listen to their own elements only; the group passes a change of its own attributes
    on to them, and the instrument passes one of <groups> through every group.
*/
class QSGroup : private juce::ValueTree::Listener
{
public:
    static constexpr int maxTags = 128;

    /** Reads its attributes, makes the sounds and effect settings, and creates an empty
        <effects> child when there is none. [message] */
    QSGroup (const QSSamplerSoundEnvironment& environment, QSInstrument* instrument, juce::ValueTree groupNode,
             juce::ValueTree groupsNode, int index);
    ~QSGroup() override;

    /** [message] */
    void readProperty (const juce::Identifier& name);

    /** An attribute of <groups> changed: the sounds that inherit it re-read it. The instrument,
        the one listener on the preset, calls this, so that no group or sound has to listen on
        <groups>. [message] */
    void groupsPropertyChanged (const juce::Identifier& name);

    /** The sample sound of that <sample> node, or null. [message] */
    QSSamplerSound::Ptr findSoundForTree (const juce::ValueTree& sampleNode) const;

    /** Takes every sample sound out of the sampler and the instrument's waiting list, before the
        group goes away with the sounds still pointing at it. [message] */
    void withdrawSounds();

    /** Marks every sample sound withdrawn and adds it to the list, for a caller that takes the
        sounds of many groups out of the sampler at once. [message] */
    void markSoundsWithdrawn (juce::Array<QSSamplerSound*>& into);
    QSMPESampler* getSampler() const noexcept { return environment.sampler; }

    int getIndex() const noexcept { return index; }
    const juce::ValueTree& getNode() const noexcept { return node; }
    juce::ValueTree getEffectsNode() const noexcept { return effectsNode; }

    /** The values read from the element, or the one a note binding holds until its write to
        the element has been made. [any] */
    float getVolume() const noexcept { return volume.load (std::memory_order_relaxed); }
    float getModVolume() const noexcept { return QSHeldValue::heldOr (heldModVolume, modVolume); }
    float getGroupPan() const noexcept { return QSHeldValue::heldOr (heldGroupPan, groupPan); }
    float getGroupTuning() const noexcept { return QSHeldValue::heldOr (heldGroupTuning, groupTuning); }
    /** The group's enabled while a note binding holds it, else soundEnabled (the sound's own
        reading). [any] */
    bool heldEnabledOr (bool soundEnabled) const noexcept { return QSHeldValue::heldOr (heldEnabled, soundEnabled); }

    /** A note binding's value, heard from the block its note arrives in, ahead of the write to the
        element that the message thread makes; the group's own readers take the same ranges. [audio] */
    void holdModVolume (double gain) noexcept { heldModVolume.store ((float) juce::jlimit (0.0, 16.0, gain)); }
    void holdGroupPan (double percent) noexcept { heldGroupPan.store ((float) juce::jlimit (-1.0, 1.0, percent / 100.0)); }
    void holdGroupTuning (double semitones) noexcept { heldGroupTuning.store ((float) juce::jlimit (-36.0, 36.0, semitones)); }
    void holdEnabled (bool enabled) noexcept { heldEnabled.store (enabled ? 1 : 0); }
    /** Once the element holds every written value. [audio] */
    void releaseHeldValues() noexcept;
    int getTagCount() const noexcept { return tagCount.load (std::memory_order_acquire); }
    /** The first getTagCount() entries are valid. [any] */
    const int* getTagIndices() const noexcept { return tagIndices[(size_t) currentTags.load (std::memory_order_acquire)].data(); }

    const juce::ReferenceCountedArray<QSSamplerSound>& getSamples() const noexcept { return samples; }
    const juce::ReferenceCountedArray<QSOscillatorSound>& getOscillators() const noexcept { return oscillators; }
    const juce::Array<std::shared_ptr<QSEffectSetting>>& getEffects() const noexcept { return effects; }

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& name) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int formerIndex) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { }

    void addEffectsOf (const juce::ValueTree& effectsElement);
    void tellSounds (const juce::Identifier& name);
    void readTags();
    void removeSampleSound (const juce::ValueTree& sampleNode);
    void removeOscillatorSound (const juce::ValueTree& oscillatorNode);
    /** Guards the oscillator list against the voices' walk: the sampler's lock, or a lock of
        its own for a group without sampler. */
    juce::CriticalSection& oscillatorListLock() const;

    QSSamplerSoundEnvironment environment;
    QSInstrument* instrument = nullptr;
    juce::ValueTree groupsNode;
    const int index;
    juce::ValueTree node;
    juce::ValueTree effectsNode;
    std::atomic<float> volume { 1.0f };
    std::atomic<float> modVolume { 1.0f };
    std::atomic<float> groupPan { 0.0f };
    std::atomic<float> groupTuning { 0.0f };
    // NaN (or -1) while no note binding holds the value.
    std::atomic<float> heldModVolume { QSHeldValue::none };
    std::atomic<float> heldGroupPan { QSHeldValue::none };
    std::atomic<float> heldGroupTuning { QSHeldValue::none };
    std::atomic<int> heldEnabled { -1 };
    std::array<std::array<int, maxTags>, 2> tagIndices {};
    std::atomic<int> currentTags { 0 };
    std::atomic<int> tagCount { 0 };
    juce::ReferenceCountedArray<QSSamplerSound> samples;
    juce::ReferenceCountedArray<QSOscillatorSound> oscillators;
    juce::Array<std::shared_ptr<QSEffectSetting>> effects;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSGroup)
};
