#pragma once

#include "model/QSEffectSetting.h"
#include "processor/effects/QSEffectProcessorFactory.h"

#include <cmath>
#include <memory>

namespace qstest
{
/** A setting read from one <effect .../> element text. */
inline std::shared_ptr<QSEffectSetting> makeSettingFromXml (const juce::String& xml)
{
    return std::make_shared<QSEffectSetting> (nullptr, juce::ValueTree::fromXml (xml));
}

/** The factory's processor for the element, prepared for stereo. */
inline std::unique_ptr<QSModulatableProcessorBase> makePreparedEffect (const juce::String& xml, double rate = 44100.0,
                                                                       int blockSize = 512)
{
    auto setting = makeSettingFromXml (xml);
    auto processor = QSEffectProcessorFactory::create (setting->type.load(), setting, nullptr);

    if (processor != nullptr)
        processor->prepareProcessor (rate, blockSize, 2);

    return processor;
}

/** Renders a sine of the frequency through the processor (both channels, blocks of 512) for one
    second and gives the gain in dB of channel 0 over the last half second. */
inline double measureGainDb (QSModulatableProcessorBase& processor, double frequency, double rate = 44100.0)
{
    const int total = (int) rate;
    const int blockSize = 512;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double inEnergy = 0.0, outEnergy = 0.0;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        buffer.setSize (2, n, false, false, true);

        for (int i = 0; i < n; ++i)
        {
            const float x = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (start + i) / rate));
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);

            if (start + i >= total / 2)
                inEnergy += (double) x * x;
        }

        processor.processWithModulation (buffer, midi, nullptr, 0, -1, 0, nullptr, 0);

        for (int i = 0; i < n; ++i)
            if (start + i >= total / 2)
                outEnergy += (double) buffer.getSample (0, i) * buffer.getSample (0, i);
    }

    return 10.0 * std::log10 (juce::jmax (1.0e-30, outEnergy) / inEnergy);
}
} // namespace qstest
