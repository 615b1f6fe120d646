/*
 * Feeds a detector sub-blocks of silence or sound and checks when it reports idle. Each sub-block
 * first shows its input to beginSubBlock; a false answer means the effect has to run, and its
 * output then goes to endSubBlock. Idling starts once input and output have both been silent for
 * the tail length, one second at the prepared rate, and sound starts the count again.
 */
#include "processor/effects/QSTailIdleDetector.h"

#include <gtest/gtest.h>

namespace
{
// Divides 48000 evenly, so a second ends on a sub-block boundary; run() would overshoot a total
// that is not a multiple of it.
constexpr int step = 64;

struct Detector
{
    Detector()
    {
        detector.prepare (48000.0);
        // A new AudioBuffer holds undefined samples, so both need clearing before use.
        silence.clear();
        sound.clear();
        // One sample in the second channel only: a detector that looked at just the first channel
        // or the first sample would miss it.
        sound.setSample (1, 17, 0.5f);
    }

    /** Runs sub-blocks with the given input and output until the total reaches numSamples;
        answers how many of them passed unprocessed. */
    int run (int numSamples, const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output)
    {
        int skipped = 0;

        for (int done = 0; done < numSamples; done += step)
        {
            // A skipped sub-block has no output to report, so endSubBlock is left out for it.
            if (detector.beginSubBlock (input, 0, step))
                ++skipped;
            else
                detector.endSubBlock (output, 0, step);
        }

        return skipped;
    }

    QSTailIdleDetector detector;
    juce::AudioBuffer<float> silence { 2, step };
    juce::AudioBuffer<float> sound { 2, step };
};
} // namespace

TEST (QSModulatableProcessorTailIdle, GoesIdleAfterOneSecondOfSilenceInAndOut)
{
    Detector d;
    EXPECT_EQ (d.detector.getTailLength(), 48000);

    d.run (step * 10, d.sound, d.sound);
    EXPECT_FALSE (d.detector.isIdle());

    // The sub-block that completes the second is itself still processed, hence 0 skipped although
    // the detector is idle afterwards.
    EXPECT_EQ (d.run (48000, d.silence, d.silence), 0); // 750 sub-blocks of 64: exactly one second
    EXPECT_TRUE (d.detector.isIdle());
    EXPECT_EQ (d.run (step * 100, d.silence, d.silence), 100);

    // The first sound resumes processing in the same sub-block.
    EXPECT_FALSE (d.detector.beginSubBlock (d.sound, 0, step));
    EXPECT_FALSE (d.detector.isIdle());
}

TEST (QSModulatableProcessorTailIdle, RingingOutputKeepsTheEffectRunning)
{
    Detector d;
    EXPECT_EQ (d.run (96000, d.silence, d.sound), 0); // silent input, but the tail still sounds
    EXPECT_FALSE (d.detector.isIdle());

    // 749 sub-blocks, 47936 samples: one short of the tail, counted from the end of the ringing
    // and not from the earlier silent input.
    EXPECT_EQ (d.run (48000 - step, d.silence, d.silence), 0);
    EXPECT_FALSE (d.detector.isIdle());
    d.run (step, d.silence, d.silence);
    EXPECT_TRUE (d.detector.isIdle());
}

TEST (QSModulatableProcessorTailIdle, AfterSoundAFreshSecondOfSilenceIsNeeded)
{
    Detector d;
    // Three seconds of silence, to show that the surplus is not credited after the next sound.
    d.run (48000 * 3, d.silence, d.silence);
    ASSERT_TRUE (d.detector.isIdle());

    EXPECT_FALSE (d.detector.beginSubBlock (d.sound, 0, step));
    d.detector.endSubBlock (d.sound, 0, step);
    EXPECT_EQ (d.run (48000 - step, d.silence, d.silence), 0);
    EXPECT_FALSE (d.detector.isIdle());
    d.run (step, d.silence, d.silence);
    EXPECT_TRUE (d.detector.isIdle());
}

TEST (QSModulatableProcessorTailIdle, PrepareClearsTheIdleState)
{
    Detector d;
    d.run (48000, d.silence, d.silence);
    ASSERT_TRUE (d.detector.isIdle());

    d.detector.prepare (44100.0);
    EXPECT_FALSE (d.detector.isIdle());
    EXPECT_EQ (d.detector.getTailLength(), 44100);
    EXPECT_FALSE (d.detector.beginSubBlock (d.silence, 0, step));
}
