/*
 * Forwards the oscillator calls to one PluckString and ticks it without outside input.
 */
#include "GayageumPluckOscillator.h"

GayageumPluckOscillator::GayageumPluckOscillator()
{
    string.setSampleRate (sampleRate);
    string.setDamping (0.5f);
    string.setNoiseMix (0.5f);
}

void GayageumPluckOscillator::setFrequency (float frequency, float rate)
{
    sampleRate = rate;
    // The rate goes in first because the string derives its period from it: 48000 / 200 gives 240
    // samples.
    string.setSampleRate (rate);
    string.setFrequency (frequency);
}

void GayageumPluckOscillator::reset()
{
    string.reset();
}

float GayageumPluckOscillator::getNextSample()
{
    return string.tick (0.0f);
}

void GayageumPluckOscillator::skip (int numSamples)
{
    // Real ticks leave the delay line and glide as if played; a string that has ended stops the
    // loop early.
    for (int i = 0; i < numSamples && string.isActive(); ++i)
        string.tick (0.0f);
}

void GayageumPluckOscillator::excite (float velocity)
{
    string.excite (velocity);
}

void GayageumPluckOscillator::setDamping (float damping)
{
    string.setDamping (damping);
}

void GayageumPluckOscillator::setNoiseMix (float mix)
{
    string.setNoiseMix (mix);
}
