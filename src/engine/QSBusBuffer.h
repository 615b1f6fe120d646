#pragma once

#include "processor/effects/QSEffectChain.h"

#include <juce_audio_basics/juce_audio_basics.h>

class QSTempoManager;

/*
    One of the sampler's output buses: the stereo buffer the players of a block mix into and the
    bus's effect chain. The buffer starts empty and takes two channels of the block size when the
    sampler is prepared, so nothing is allocated while audio runs afterwards.
*/
class QSBusBuffer
{
public:
    static constexpr int numChannels = 2;

    explicit QSBusBuffer (QSTempoManager* tempo = nullptr) : effectChain (tempo) { }

    /** Makes room for numFrames frames of two channels, keeping the allocation when it is large
        enough. [not while audio runs] */
    void prepare (int numFrames);

    juce::AudioBuffer<float> buffer;
    QSEffectChain effectChain;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSBusBuffer)
};
