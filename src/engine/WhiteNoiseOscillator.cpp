/*
 * Scales seeded random draws to white noise, capped so it stays below 1.
 */
#include "WhiteNoiseOscillator.h"

WhiteNoiseOscillator::WhiteNoiseOscillator (juce::int64 seed) : random (seed) { }

float WhiteNoiseOscillator::getNextSample()
{
    return juce::jmin (random.nextFloat(), 0.9999999f) * 2.0f - 1.0f;
}
