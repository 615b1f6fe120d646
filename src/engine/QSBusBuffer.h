#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/*
    One of the sampler's output buses: the stereo buffer the players of a block mix into. It starts
    empty and takes two channels of the block size at the first block, so nothing is allocated
    while audio runs afterwards. The bus's effect chain joins it with the effect chains.
*/
class QSBusBuffer
{
public:
    static constexpr int numChannels = 2;

    QSBusBuffer() = default;

    /** Makes room for numFrames frames of two channels, keeping the allocation when it is large
        enough. [not while audio runs, or at the first block] */
    void prepare (int numFrames);

    juce::AudioBuffer<float> buffer;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSBusBuffer)
};
