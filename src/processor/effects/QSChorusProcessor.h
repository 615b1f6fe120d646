#pragma once

#include "QSModulatableProcessorBase.h"
#include "QSTailIdleDetector.h"

#include <array>
#include <atomic>
#include <memory>

/*
    A stereo chorus: one STK chorus per channel. Each STK chorus runs two delay lines around a
    base delay of 20 ms, modulated by two sine oscillators (the second 1.1111 times faster); it
    produces two outputs per input, and channel c keeps output c of its own chorus, so the left
    channel swings around 0.707 and the right around 0.5 times the base delay.

    The STK objects are built, for one sample rate, under the process-wide STK lock (QSStkLock):
    at construction for 44100 Hz and again whenever prepare brings another rate. Everything that
    depends on the rate (base delay in samples, oscillator increments) is computed here from the
    processor's own rate, and the oscillators ignore later changes of STK's global rate, so
    another instance preparing at another rate cannot detune this one.

    updateFromSettings only stores the clamped values in atomics; the audio thread hands them
    (or a step's modulated values) to the choruses before each piece. A block without modulation
    of the chorus runs with the setting's values again.

    After one second of silent input and silent output the chorus stops computing, until sound
    arrives again.
*/
class QSChorusProcessor : public QSModulatableProcessorBase
{
public:
    static constexpr double baseDelaySeconds = 0.02;
    static constexpr float maxModRate = 10.0f;

    QSChorusProcessor();
    ~QSChorusProcessor() override;

    const juce::String getName() const override { return "Chorus"; }
    bool canProcessMono() const override { return false; }

    /** [message] */
    void updateFromSettings() override;
    /** Rebuilds the STK choruses when the rate differs from the one they were built for; takes
        the STK lock and allocates. [not while audio runs] */
    void prepareToPlay (double sampleRate, int blockSize) override;
    /** Clears the delay lines and the silence counters. Allocates nothing. [audio] */
    void reset() override;

    /** [audio] */
    void processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const QSModulationData* modulation,
                                int level, int index, int effectIndex, const std::int32_t* tags, int numTags) override;
    bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                               const std::int32_t* tags, int numTags) const override;
    void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                          const std::int32_t* tags, int numTags) override;
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    /** The rate the choruses were built for. [any] */
    double getBuiltSampleRate() const noexcept { return builtSampleRate; }

    /** The current delay in samples of the line that feeds the channel (0 or 1). [audio] */
    double getDelayInSamples (int channel) const noexcept;

    /** Whether the chorus has gone idle after a silent second. [audio] */
    bool isIdle() const noexcept { return tail.isIdle(); }

    static float clampUnit (float value) noexcept;
    static float clampModRate (float value) noexcept;

    std::atomic<float> mix { 0.5f };
    std::atomic<float> modDepth { 0.2f };
    std::atomic<float> modRate { 0.2f };

private:
    class Voice;

    void buildChoruses (double rate);
    void applyValues (float newMix, float newDepth, float newRate) noexcept;

    std::array<std::unique_ptr<Voice>, 2> choruses;
    double builtSampleRate = 0.0;
    double sampleRate = 44100.0;
    QSTailIdleDetector tail;

    bool modulationActive = false;
    float modulatedMix = 0.5f;
    float modulatedDepth = 0.2f;
    float modulatedRate = 0.2f;

    float mixInUse = -1.0f;
    float depthInUse = -1.0f;
    float rateInUse = -1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSChorusProcessor)
};
