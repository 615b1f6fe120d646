/*
 * Keeps the per-note state that players share and mixes their finished blocks into the outputs. A
 * note borrows a chain through acquireEffectChain and holds it until releaseEffectChain, which the
 * destructor and resetPlayingState also call. After fadeOut, applyFadeOut scales the rendered
 * blocks it is given and reports the end, leaving it to the caller to free the player.
 * routeToOutputs is independent of that state and only adds to its destinations.
 */
#include "QSSoundPlayer.h"

#include "core/QSConstants.h"
#include "engine/QSBusBuffer.h"
#include "engine/QSMPESampler.h"

QSSoundPlayer::QSSoundPlayer (QSMPESampler* samplerToUse, QSTuningManager* tuningToUse, QSTempoManager* tempoToUse, int number) :
    sampler (samplerToUse), tuning (tuningToUse), tempo (tempoToUse), playerNumber (number)
{
    for (auto* gain : { &gainLeft, &gainRight })
    {
        gain->reset (QSConstants::modulationStepSize);
        gain->setCurrentAndTargetValue (1.0f);
    }
}

QSSoundPlayer::~QSSoundPlayer()
{
    releaseEffectChain();
    sound = nullptr;
}

void QSSoundPlayer::acquireEffectChain (int groupIndex) noexcept
{
    releaseEffectChain();

    if (sampler == nullptr || groupIndex < 0)
        return;

    if (auto* pool = sampler->getGroupEffectChainPool (groupIndex); pool != nullptr && pool->hasEffects())
    {
        // Chain and pool are set together or both stay null, so a release knows where to return
        // the chain and an exhausted pool leaves none.
        if (auto* chain = pool->acquire())
        {
            effectChain = chain;
            effectChainPool = pool;
        }
    }
}

void QSSoundPlayer::releaseEffectChain() noexcept
{
    if (effectChainPool != nullptr && effectChain != nullptr)
        effectChainPool->release (effectChain);

    // Cleared so that a second call, such as the destructor's after resetPlayingState, returns
    // nothing twice.
    effectChain = nullptr;
    effectChainPool = nullptr;
}

void QSSoundPlayer::setSampleRate (double newSampleRate)
{
    if (newSampleRate <= 0.0)
        return;

    sampleRate = newSampleRate;
    envelope.setSampleRate (newSampleRate);
}

void QSSoundPlayer::routeToOutputs (const OutputTargets& targets, juce::AudioBuffer<float>& outputBuffer,
                                    const juce::OwnedArray<QSBusBuffer>& busBuffers, const juce::AudioBuffer<float>& block,
                                    int startSample, int numSamples) noexcept
{
    if (numSamples <= 0 || block.getNumChannels() < 2 || block.getNumSamples() < numSamples)
        return;

    for (int k = 0; k < numOutputs; ++k)
    {
        const auto code = targets.codes[(size_t) k];
        const auto volume = targets.volumes[(size_t) k];

        // Written as a negation so that a NaN volume is skipped as well.
        if (code == noOutput || !(volume > 0.0f))
            continue;

        juce::AudioBuffer<float>* destination = nullptr;
        int firstChannel = 0;

        if (code == mainOutput)
        {
            if (auto* bus = busBuffers[0])
                destination = &bus->buffer;
        }
        else if (code >= firstAuxStereoOutput && code <= lastAuxStereoOutput)
        {
            destination = &outputBuffer;
            firstChannel = 2 * (code - 1);
        }
        else if (code >= firstBus && code <= lastBus)
        {
            // Code 18 gives bus 1, code 33 bus 16; an index past the array yields null.
            if (auto* bus = busBuffers[code - (firstBus - 1)])
                destination = &bus->buffer;
        }

        if (destination == nullptr || destination->getNumChannels() < firstChannel + 2
            || destination->getNumSamples() < startSample + numSamples || startSample < 0)
            continue;

        for (int channel = 0; channel < 2; ++channel)
            destination->addFrom (firstChannel + channel, startSample, block, channel, 0, numSamples, volume);
    }
}

void QSSoundPlayer::resetPlayingState()
{
    note = -1;
    owner = nullptr;
    sound = nullptr;
    releaseEffectChain();
    envelope.reset();
    velocityGainLeft = velocityGainRight = 1.0f;
    fadeLength = fadeRemaining = 0;
    gainLeft.setCurrentAndTargetValue (1.0f);
    gainRight.setCurrentAndTargetValue (1.0f);
}

void QSSoundPlayer::fadeOut (int numSamples) noexcept
{
    if (isFree())
        return;

    // Zero would read as no fade running, so applyFadeOut would never report an end.
    numSamples = juce::jmax (1, numSamples);

    if (fadeRemaining > 0 && fadeRemaining <= numSamples)
        return;

    // A shorter fade takes over from the level the running one has reached.
    const auto level = fadeRemaining > 0 ? (float) fadeRemaining / (float) fadeLength : 1.0f;
    fadeRemaining = numSamples;
    // With 500 of 1000 samples left and 100 requested, level is 0.5 and fadeLength becomes 200, so
    // the gain goes on from 100/200 without a jump.
    fadeLength = juce::jmax (numSamples, (int) std::ceil ((float) numSamples / juce::jmax (level, 1.0e-6f)));
}

bool QSSoundPlayer::applyFadeOut (juce::AudioBuffer<float>& block, int n) noexcept
{
    if (fadeRemaining <= 0)
        return false;

    const auto frames = juce::jmin (n, block.getNumSamples());
    const auto channels = juce::jmin (2, block.getNumChannels());
    const auto step = 1.0f / (float) fadeLength;

    for (int channel = 0; channel < channels; ++channel)
    {
        auto* data = block.getWritePointer (channel);
        // Each channel counts from its own copy so both get the same ramp; the member moves once,
        // after the loop.
        auto remaining = fadeRemaining;

        for (int i = 0; i < frames; ++i)
        {
            // A fadeLength of 4 gives 1, 0.75, 0.5, 0.25, then silence for the rest of the block.
            data[i] *= remaining > 0 ? (float) remaining * step : 0.0f;
            remaining = juce::jmax (0, remaining - 1);
        }
    }

    fadeRemaining = juce::jmax (0, fadeRemaining - frames);
    return fadeRemaining == 0;
}
