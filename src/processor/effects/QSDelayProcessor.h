#pragma once

#include "QSModulatableProcessorBase.h"
#include "engine/QSTempoManager.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>

/*
    A stereo feedback delay. Each channel reads its echo from a linearly interpolated delay line
    and writes back tanh(echo x feedback + input), so even a feedback of 1 saturates instead of
    growing; the output is the input plus the echo times the wet level. The two channels are
    delayed by the delay time minus and plus half the stereo offset, each clamped to 1 ms ..
    10 s, and a change of either glides over 0.2 s.

    The delay time is given in seconds or, in musical time, as an index into the 21 tempo
    divisions (1/64 triplet .. 1/1 dotted) of the host tempo, which the delay follows as a
    listener of the chain's tempo state.

    updateFromSettings and the tempo callback only store values in atomics; the audio thread
    works out the two delays from them (or from a step's modulated values) before each piece and
    moves the glides, so the delay line and the glides are touched only on the audio thread and
    in prepare. A block without modulation of the delay returns to the setting's values.

    The delay line holds 10 s at the prepared rate (about 3.5 MB at 44.1 kHz, 7.7 MB at
    96 kHz); it is allocated in prepare and never on the audio thread.
*/
class QSDelayProcessor : public QSModulatableProcessorBase, public QSTempoManager::Listener
{
public:
    static constexpr float maxDelaySeconds = 10.0f;
    static constexpr float minDelaySeconds = 0.001f;
    static constexpr double glideSeconds = 0.2;
    static constexpr float maxModulatedStereoOffset = 5.0f;
    static constexpr int numDivisions = 21;

    /** tempo (not owned, may be null: then 120 beats per minute) must outlive the delay. [message] */
    explicit QSDelayProcessor (QSTempoManager* tempo);
    ~QSDelayProcessor() override;

    const juce::String getName() const override { return "Delay"; }
    bool canProcessMono() const override { return false; }

    /** [message] */
    void updateFromSettings() override;
    /** Allocates the delay line for 10 s at the rate; its contents are lost. [not while audio runs] */
    void prepareToPlay (double sampleRate, int blockSize) override;
    /** Clears the delay line; the glides jump to their targets. [audio] */
    void reset() override;

    /** [audio], or where the tempo state is prepared. */
    void tempoChanged (float bpm, float samplesPerBeat) override;
    void playStateChanged (bool) override { }

    /** [audio] */
    void processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const QSModulationData* modulation,
                                int level, int index, int effectIndex, const std::int32_t* tags, int numTags) override;
    bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                               const std::int32_t* tags, int numTags) const override;
    void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                          const std::int32_t* tags, int numTags) override;
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    /** The length of the division (index truncated and clamped to 0..20) in beats. [any] */
    static double getDivisionBeats (float divisionIndex) noexcept;

    /** The delay time in seconds: the setting's seconds, or the division at the tempo. [any] */
    static float getDelayTimeSeconds (int format, float delayTime, float bpm) noexcept;

    /** One channel's delay in seconds from the time and the stereo offset, 1 ms .. 10 s. [any] */
    static float getChannelDelaySeconds (float delayTime, float stereoOffset, int channel) noexcept;

    /** The delay in samples that channel 0 or 1 glides towards. [audio] */
    float getTargetDelaySamples (int channel) const noexcept;

    std::atomic<float> baseWetLevel { 0.5f };
    std::atomic<float> baseDelayTime { 0.5f };
    std::atomic<float> baseStereoOffset { -0.02f };
    std::atomic<float> baseFeedback { 0.5f };
    std::atomic<int> timeFormat { 0 };
    std::atomic<float> bpm { QSTempoManager::defaultBpm };

private:
    struct Values
    {
        float wetLevel = 0.5f;
        float delayTime = 0.5f; // seconds
        float stereoOffset = -0.02f;
        float feedback = 0.5f;
    };

    Values getBaseValues() const noexcept;
    void updateDelays (const Values& values, bool jump) noexcept;

    QSTempoManager* tempo = nullptr;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, 2> smoothedDelay;
    double sampleRate = 44100.0;
    float maxDelaySamples = 0.0f;
    bool prepared = false;

    bool modulationActive = false;
    Values modulated;
    Values inUse;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSDelayProcessor)
};
