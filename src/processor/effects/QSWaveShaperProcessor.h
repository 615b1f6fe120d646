#pragma once

#include "QSModulatableProcessorBase.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

/*
    Drives the signal into a tanh curve (a rational approximation within -5..5, a 1024-point
    table beyond), optionally four times oversampled, with smoothed drive, drive boost and
    output level. Base values are atomics written by updateFromSettings; the smoothers and the
    oversampler are only touched on the audio thread (and in prepare). Non-finite drive values
    become 0 and a shaped sample is always within the curve's -1..1 times the output level.
*/
class QSWaveShaperProcessor : public QSModulatableProcessorBase
{
public:
    QSWaveShaperProcessor();

    const juce::String getName() const override { return "WaveShaper"; }

    /** [message] */
    void updateFromSettings() override;
    /** [not while audio runs] */
    void prepareToPlay (double sampleRate, int blockSize) override;
    /** [audio] */
    void reset() override;

    /** [audio] */
    bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                               const std::int32_t* tags, int numTags) const override;
    void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                          const std::int32_t* tags, int numTags) override;
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    /** The curve. [any] */
    float shape (float y) const noexcept;

    std::atomic<bool> highQuality { true };
    std::atomic<float> baseDrive { 1.0f };
    std::atomic<float> baseOutputLevel { 1.0f };
    std::atomic<float> baseDriveBoost { 0.0f };

private:
    void shapeBlock (float* const* channels, int numChannelsToShape, int numSamples, int smootherStride) noexcept;

    double sampleRate = 44100.0;
    int channels = 2;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    bool oversamplerReady = false;
    float drive = 1.0f, outputLevel = 1.0f, driveBoost = 0.0f;
    float appliedDrive = 1.0f, appliedOutputLevel = 1.0f, appliedDriveBoost = 0.0f;
    juce::LinearSmoothedValue<float> smoothedDrive { 1.0f }, smoothedOutputLevel { 1.0f }, smoothedDriveBoost { 0.0f };
    std::array<float, 1024> tanhTable {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWaveShaperProcessor)
};
