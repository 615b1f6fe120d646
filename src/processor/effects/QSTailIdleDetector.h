#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/*
    Lets an effect with a long tail (chorus, reverb, convolution) stop computing once its input
    has been silent for one second and its output too, and resume in the first sub-block with
    sound. Wrap every sub-block: when beginSubBlock answers true the sub-block passes unchanged;
    otherwise process it and call endSubBlock.

    The counters stop at the tail length, so a silence of any duration cannot overflow them.
    Lives inside one effect and runs on the audio thread; prepare on the thread that prepares
    the effect.
*/
class QSTailIdleDetector
{
public:
    /** The tail is one second: the sample rate, truncated. Clears the counters and the idle state.
        [not while audio runs] */
    void prepare (double sampleRate) noexcept;

    /** Counts the input's silence; true when the effect is idle and the input silent, so the
        sub-block needs no processing. [audio] */
    bool beginSubBlock (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    /** Counts the output's silence and goes idle once both have lasted the tail length. [audio] */
    void endSubBlock (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

    bool isIdle() const noexcept { return idle; }
    int getTailLength() const noexcept { return tailLength; }

private:
    int tailLength = 0;
    int silentInputSamples = 0;
    int silentOutputSamples = 0;
    bool idle = false;
};
