#pragma once

#include "engine/QSCurvedADSR.h"
#include "engine/QSModulationData.h"
#include "engine/QSSamplerSoundShared.h"
#include "engine/QSVelocityRange.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>

class QSGroup;
class QSInstrument;

/*
    The runtime object of one <oscillator> element: a synthesised sound that the note voices match
    like a sample and an oscillator player renders. Attributes the element does not carry come
    from its <group>, then from <groups>, then from a built-in default; the sound listens to the
    <groups> node and re-reads an attribute that changed on one of its three levels.

    Threads: written on the message thread, read by the audio thread without a lock; every value
    is atomic and the note set is two atomic words.
*/
class QSOscillatorSound : public juce::SynthesiserSound, private juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSOscillatorSound>;

    enum Waveform
    {
        sine = 0,
        saw = 1,
        square = 2,
        triangle = 3,
        noise = 4,
        pluck = 5
    };

    static constexpr int numOutputs = 8;

    /** [message] */
    QSOscillatorSound (QSInstrument* instrument, QSGroup* group, juce::ValueTree oscillatorNode, juce::ValueTree* groupNode,
                       juce::ValueTree groupsNode);
    ~QSOscillatorSound() override;

    bool appliesToNote (int midiNoteNumber) override { return noteSet.contains (midiNoteNumber); }
    bool appliesToChannel (int) override { return true; }

    /** Reads one attribute; unknown names change nothing. The sound follows its own element; its
        group calls this for a change of the group's element or of <groups>. [message] */
    void readProperty (const juce::Identifier& name);
    juce::var getInheritedProperty (const juce::Identifier& name, const juce::var& defaultValue) const;

    /** [any] */
    bool matchesVelocity (float velocity) const noexcept;

    /** Semitones: the group's and the instrument's tuning, each changed in order by the step's
        entries that address it, plus the sound's own tuning. [audio] */
    float getModulatedTuning (const QSModulationData::Step& entries) const noexcept;

    /** Linear gain: the group's volume x modVolume changed by the entries that address the group's
        AMP_VOLUME, times the sound's volume. [audio] */
    float getModulatedVolume (const QSModulationData::Step& entries) const noexcept;

    /** Outputs 1..8; any other number gives target 1 and gain 1. [any] */
    int getOutputTarget (int output) const noexcept;
    float getOutputVolume (int output) const noexcept;

    /** The element's enabled (inherited), or the group's while a note binding holds it. [any] */
    bool isEnabled() const noexcept;
    int getRootNote() const noexcept { return rootNote.load(); }
    double getTuning() const noexcept { return tuning.load(); }
    const QSVelocityRange& getVelocityRange() const noexcept { return velocityRange; }
    float getAmpVelTrack() const noexcept { return ampVelTrack.load(); }
    float getReleaseTriggerDecay() const noexcept { return releaseTriggerDecay.load(); }
    float getVolume() const noexcept { return volume.load(); }
    float getPan() const noexcept { return pan.load(); }
    int getWaveform() const noexcept { return waveform.load(); }
    float getPitchKeyTrack() const noexcept { return pitchKeyTrack.load(); }
    float getGlideTime() const noexcept { return glideTime.load(); }
    int getGlideMode() const noexcept { return glideMode.load(); }
    float getDamping() const noexcept { return damping.load(); }
    float getPluckType() const noexcept { return pluckType.load(); }
    bool isAmpEnvEnabled() const noexcept { return ampEnvEnabled.load(); }
    QSCurvedADSR::Settings getEnvelope() const noexcept;

    QSGroup* getGroup() const noexcept { return group; }
    /** The group's index, -1 without a group. */
    int getGroupIndex() const noexcept;
    const juce::ValueTree& getOscillatorNode() const noexcept { return oscillatorTree; }

private:
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& name) override;

    QSNoteSet noteSet;
    std::atomic<bool> enabled { true };
    std::atomic<bool> enabledIsOwn { false }; // the <oscillator> carries enabled itself
    std::atomic<int> rootNote { 60 };
    std::atomic<double> tuning { 0.0 };
    QSVelocityRange velocityRange;
    std::array<std::atomic<int>, numOutputs> outputTargets {};
    std::array<std::atomic<float>, numOutputs> outputVolumes {};
    std::atomic<float> ampVelTrack { 1.0f };
    std::atomic<float> releaseTriggerDecay { 0.0f };
    std::atomic<float> volume { 1.0f };
    std::atomic<float> pan { 0.0f };
    std::atomic<int> waveform { sine };
    std::atomic<float> pitchKeyTrack { 1.0f };
    std::atomic<float> glideTime { 0.0f };
    std::atomic<int> glideMode { 1 };
    std::atomic<float> damping { 0.5f }, pluckType { 0.5f };
    juce::ValueTree oscillatorTree;
    juce::ValueTree* groupTree = nullptr;
    juce::ValueTree groupsTree;
    std::atomic<bool> ampEnvEnabled { true };
    std::array<std::atomic<float>, 7> envelope {};
    QSInstrument* instrument = nullptr;
    QSGroup* group = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSOscillatorSound)
};
