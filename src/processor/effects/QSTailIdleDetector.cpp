/*
 * Measures in samples how long input and output have been silent, and goes idle when both counts
 * reach the tail length. The counts carry over between pieces, so short ones add up, and sound at
 * the input clears the idle state before that piece is processed.
 */
#include "QSTailIdleDetector.h"

#include "QSModulatableProcessorBase.h"

namespace
{
int addUpTo (int count, int numSamples, int limit) noexcept
{
    // Subtracting from the limit avoids overflow in the sum. With a limit of 44100 and 512
    // samples, 43000 becomes 43512 and 43600 becomes 44100.
    return count >= limit - numSamples ? limit : count + numSamples;
}
} // namespace

void QSTailIdleDetector::prepare (double sampleRate) noexcept
{
    tailLength = juce::jmax (0, (int) sampleRate);
    silentInputSamples = 0;
    silentOutputSamples = 0;
    idle = false;
}

bool QSTailIdleDetector::beginSubBlock (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    const bool inputSilent = QSModulatableProcessorBase::isSilent (buffer, startSample, numSamples);

    if (inputSilent)
    {
        silentInputSamples = addUpTo (silentInputSamples, numSamples, tailLength);
    }
    else
    {
        silentInputSamples = 0;
        idle = false;
    }

    return idle && inputSilent;
}

void QSTailIdleDetector::endSubBlock (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    if (QSModulatableProcessorBase::isSilent (buffer, startSample, numSamples))
        silentOutputSamples = addUpTo (silentOutputSamples, numSamples, tailLength);
    else
        silentOutputSamples = 0;

    if (silentInputSamples >= tailLength && silentOutputSamples >= tailLength)
        idle = true;
}
