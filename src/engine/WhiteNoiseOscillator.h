#pragma once

#include "QSOscillator.h"

#include <juce_core/juce_core.h>

/** Uniform white noise in -1..0.9999998. Its creator gives the seed, so that two players started
    in the same block do not produce the same noise. */
class WhiteNoiseOscillator : public QSOscillator
{
public:
    explicit WhiteNoiseOscillator (juce::int64 seed);

    float getNextSample() override;

private:
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WhiteNoiseOscillator)
};
