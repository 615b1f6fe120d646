#include "SteppedWavetableOscillator.h"

#include "QSTableReading.h"

SteppedWavetableOscillator::SteppedWavetableOscillator (const QSWaveTables::TableSet& levels)
{
    for (size_t i = 0; i < (size_t) numLevels; ++i)
    {
        tables[i] = levels[i].getReadPointer (0);
        sizes[i] = levels[i].getNumSamples() - 1;
        jassert (sizes[i] > 0 && (i == 0 || sizes[i] < sizes[i - 1]));
    }

    size = sizes[0];
}

void SteppedWavetableOscillator::setFrequency (float frequency, float sampleRate)
{
    if (frequency == lastFrequency && sampleRate == lastRate)
        return;

    lastFrequency = frequency;
    lastRate = sampleRate;

    const auto period = sampleRate / frequency;

    // From the smallest table upwards, find the first one longer than a period and take the next
    // smaller one: the largest table with size <= period. Below the smallest, the smallest;
    // above the largest (and for a period that is not a number), the largest.
    int chosen = 0;

    for (int i = numLevels - 1; i >= 0; --i)
    {
        if ((float) sizes[(size_t) i] > period)
        {
            chosen = juce::jmin (i + 1, numLevels - 1);
            break;
        }
    }

    if (chosen != level)
    {
        const auto newSize = sizes[(size_t) chosen];
        phase = QSTableReading::wrapPhase (phase * (float) newSize / (float) size, (float) newSize);
        size = newSize;
        level = chosen;
    }

    increment = sampleRate > 0.0f ? (float) size / sampleRate * frequency : 0.0f;
}

void SteppedWavetableOscillator::reset()
{
    phase = 0.0f;
}

float SteppedWavetableOscillator::getNextSample()
{
    const auto out = QSTableReading::readInterpolated (tables[(size_t) level], phase);
    phase = QSTableReading::wrapPhase (phase + increment, (float) size);
    return out;
}

void SteppedWavetableOscillator::skip (int numSamples)
{
    if (numSamples > 0)
        phase = QSTableReading::wrapPhase (phase + (float) numSamples * increment, (float) size);
}
