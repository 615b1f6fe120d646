/*
 * Steps a phase through one borrowed table, reading before advancing, so the first sample after a
 * reset is read at phase 0.
 */
#include "WavetableOscillator.h"

#include "QSTableReading.h"

WavetableOscillator::WavetableOscillator (const juce::AudioBuffer<float>& tableToRead) :
    table (tableToRead.getReadPointer (0)), size (tableToRead.getNumSamples() - 1)
{
    jassert (size > 0);
}

void WavetableOscillator::setFrequency (float frequency, float sampleRate)
{
    // Table samples per output sample: 1024 entries at 440 Hz and 48000 Hz give about 9.39.
    increment = sampleRate > 0.0f ? (float) size / sampleRate * frequency : 0.0f;
}

void WavetableOscillator::reset()
{
    phase = 0.0f;
}

float WavetableOscillator::getNextSample()
{
    const auto out = QSTableReading::readInterpolated (table, phase);
    phase = QSTableReading::wrapPhase (phase + increment, (float) size);
    return out;
}

void WavetableOscillator::skip (int numSamples)
{
    if (numSamples > 0)
        phase = QSTableReading::wrapPhase (phase + (float) numSamples * increment, (float) size);
}
