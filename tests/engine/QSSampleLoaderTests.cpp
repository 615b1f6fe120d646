#include "QSWavePlayerTestSupport.h"

#include "engine/QSSampleLoader.h"

using qstest::presetWith;

namespace
{
/*
    Loaders on their own over streamed sounds with 1000-frame preloads: one on the sampler's
    "WavePlayers" pool, and one without a pool, whose fills therefore never run.
*/
class QSSampleLoaderTest : public qstest::WavePlayerFixture
{
protected:
    QSSampleLoaderTest()
    {
        sampler.setEngineMode (QSMPESampler::streamingMode);

        for (auto* l : { &loader, &stalled })
            l->setReadBufferSize (2000);
    }

    ~QSSampleLoaderTest() override
    {
        for (auto* l : { &loader, &stalled })
            l->clearReadState();
    }

    /** Waits (bounded) for the fill, asking for it again each millisecond as the audio thread's
        next block would. */
    static bool waitForFill (QSSampleLoader& l)
    {
        for (int i = 0; i < 5000 && l.isFillPending(); ++i)
        {
            l.service();
            juce::Thread::sleep (1);
        }

        return !l.isFillPending();
    }

    /** Reads frames from the stream frame on, in pieces, waiting for each fill before a piece. */
    std::vector<float> stream (QSSampleLoader& l, juce::int64 from, int frames, int piece, int channel = 0)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, piece);

        for (int done = 0; done < frames; done += piece)
        {
            EXPECT_TRUE (waitForFill (l));
            const auto n = juce::jmin (piece, frames - done);
            l.read (buffer, 0, n, from + done);

            for (int i = 0; i < n; ++i)
                out.push_back (buffer.getSample (channel, i));
        }

        return out;
    }

    QSSampleLoader loader { sampler.getThreadPool() };
    QSSampleLoader stalled { nullptr };
};
} // namespace

TEST_F (QSSampleLoaderTest, APendingFillGivesZerosInsteadOfWaiting)
{
    loadSample ("ramp.wav", rate, 10000, qstest::rampValue, "<sample path=\"ramp.wav\"/>");
    stalled.start (sound());
    ASSERT_TRUE (stalled.isFillPending());

    juce::AudioBuffer<float> out (2, 1500);
    stalled.read (out, 0, 1500, 0);

    for (int i = 0; i < 1000; ++i)
        ASSERT_FLOAT_EQ (out.getSample (1, i), qstest::rampValue (i, 1)) << i;

    for (int i = 1000; i < 1500; ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;

    EXPECT_EQ (stalled.getNumUnderruns(), 1u);
    EXPECT_TRUE (stalled.isFrontPreload());
}

TEST_F (QSSampleLoaderTest, OfflineReadsWaitForTheFillInsteadOfDroppingOut)
{
    loadSample ("ramp.wav", rate, 10000, qstest::rampValue, "<sample path=\"ramp.wav\"/>");
    loader.setWaitForFills (true);
    loader.start (sound());

    // Straight after the start, well before a real-time block period has passed.
    juce::AudioBuffer<float> out (2, 2500);
    loader.read (out, 0, 2500, 0);

    for (int i = 0; i < 2500; ++i)
        ASSERT_FLOAT_EQ (out.getSample (1, i), qstest::rampValue (i, 1)) << i;

    EXPECT_EQ (loader.getNumUnderruns(), 0u);
}

TEST_F (QSSampleLoaderTest, ANoteShorterThanThePreloadNeverSwaps)
{
    loadSample ("ramp.wav", rate, 10000, qstest::rampValue, "<sample path=\"ramp.wav\"/>");
    loader.start (sound());
    const auto frames = stream (loader, 0, 999, 333);

    EXPECT_TRUE (loader.isFrontPreload());
    EXPECT_FLOAT_EQ (frames[998], qstest::rampValue (998, 0));
}

TEST_F (QSSampleLoaderTest, AReadEndingAtTheFrontsEndSwapsAndQueuesTheNextFill)
{
    loadSample ("ramp.wav", rate, 10000, qstest::rampValue, "<sample path=\"ramp.wav\" start=\"300\"/>");
    loader.start (sound());
    EXPECT_EQ (loader.getStartFrame(), 300);

    ASSERT_TRUE (waitForFill (loader));
    juce::AudioBuffer<float> out (2, 1000);
    loader.read (out, 0, 1000, 300);
    EXPECT_FALSE (loader.isFrontPreload());

    // The rest of the file follows seamlessly, across several read buffers.
    const auto frames = stream (loader, 1300, 8700, 700);

    for (int i = 0; i < 8700; ++i)
        ASSERT_FLOAT_EQ (frames[(size_t) i], qstest::rampValue (1300 + i, 0)) << i;

    EXPECT_EQ (loader.getNumUnderruns(), 0u);
}

TEST_F (QSSampleLoaderTest, ALoopingSampleStreamsOnThroughItsLoop)
{
    loadSample ("ramp.wav", rate, 3000, qstest::rampValue,
                "<sample path=\"ramp.wav\" loopEnabled=\"1\" loopStart=\"100\" loopEnd=\"1599\"/>");
    loader.start (sound());

    const auto frames = stream (loader, 0, 20000, 700);

    for (int k = 0; k < 20000; ++k)
    {
        const auto fileFrame = k < 1600 ? k : 100 + (k - 100) % 1500;
        ASSERT_FLOAT_EQ (frames[(size_t) k], qstest::rampValue (fileFrame, 0)) << k;
    }
}

TEST_F (QSSampleLoaderTest, ANewStartOverARunningFillStreamsTheNewSound)
{
    writeSample ("ramp.wav", rate, 2, 20000, {}, qstest::rampValue);
    writeSample ("dc.wav", rate, 2, 20000, {}, constant (0.25f));
    loadAndWait (presetWith ("<sample path=\"ramp.wav\"/><sample path=\"dc.wav\"/>"));

    // The second start comes while the first sound's fill is queued or running: what that fill
    // brought must never be heard, and the start must not wait for it.
    for (int round = 0; round < 50; ++round)
    {
        loader.start (sound (0, 0));

        if (round % 3 == 1)
            juce::Thread::yield();
        else if (round % 3 == 2)
            waitForFill (loader);

        loader.start (sound (0, 1));
        const auto frames = stream (loader, 0, 3000, 1000);

        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_FLOAT_EQ (frames[i], 0.25f) << "round " << round << " frame " << i;
    }

    // After a detach nothing is read.
    loader.detach();
    EXPECT_FALSE (loader.isStarted());
    juce::AudioBuffer<float> out (2, 100);
    out.clear();
    out.setSample (0, 5, 1.0f);
    loader.read (out, 0, 100, 0);
    EXPECT_EQ (out.getMagnitude (0, 100), 0.0f);
}

TEST_F (QSSampleLoaderTest, ReadBuffersHoldAtLeastTheLargestRead)
{
    QSSampleLoader sized (nullptr);
    sized.setReadBufferSize (1000);
    EXPECT_EQ (sized.getBufferSize(), 1000);

    sized.setMinimumFrames (QSWavePlayer::getWindowFrames (512));
    EXPECT_EQ (sized.getBufferSize(), 512 * 32 + 5);
    EXPECT_EQ (sized.getRequestedBufferSize(), 1000);

    // Memory mode: no buffers, whatever the minimum.
    sized.setReadBufferSize (0);
    EXPECT_EQ (sized.getBufferSize(), 0);
    EXPECT_EQ (sized.getBackBuffer().getNumSamples(), 0);
}

TEST_F (QSSampleLoaderTest, FramesReadInPlaceAreTheStreamAndAReadAtTheFrontsEndGoesOnInTheNextBuffer)
{
    // A ramp over the whole file: a read from the wrong buffer gives other values.
    const auto rise = [] (int frame, int channel) { return (float) frame / 16384.0f - 0.5f * (float) channel; };
    loadSample ("rise.wav", rate, 10000, rise, "<sample path=\"rise.wav\" start=\"300\"/>");
    loader.start (sound());
    const auto size = loader.getBufferSize();
    const float* left = nullptr;
    const float* right = nullptr;

    // On the preload: in place up to its end, not a frame past it.
    ASSERT_TRUE (loader.getFramesInPlace (300 + 200, 800, left, right));
    EXPECT_FLOAT_EQ (left[0], rise (500, 0));
    EXPECT_FLOAT_EQ (right[799], rise (1299, 1));
    EXPECT_FALSE (loader.getFramesInPlace (300 + 200, 801, left, right));

    // Past the preload the first buffer comes to the front; then a player reads all of it in
    // place, as its blocks do, so no read reaches its end and swaps.
    ASSERT_TRUE (waitForFill (loader));
    juce::AudioBuffer<float> out (2, 1000);
    loader.read (out, 0, 1000, 300);
    ASSERT_FALSE (loader.isFrontPreload());
    ASSERT_TRUE (waitForFill (loader));

    ASSERT_TRUE (loader.getFramesInPlace (1300, size, left, right));
    for (int i = 0; i < size; ++i)
        ASSERT_FLOAT_EQ (left[i], rise (1300 + i, 0)) << i;

    EXPECT_FALSE (loader.getFramesInPlace (1300 + 1, size, left, right));
    EXPECT_FALSE (loader.getFramesInPlace (1299, 2, left, right));

    // The next read starts where the front ends: it must swap in the filled buffer, not begin
    // the front again.
    const auto frames = stream (loader, 1300 + size, 3000, 500);

    for (int i = 0; i < 3000; ++i)
        ASSERT_FLOAT_EQ (frames[(size_t) i], rise (1300 + size + i, 0)) << i;

    EXPECT_EQ (loader.getNumUnderruns(), 0u);

    // Nothing is in place for a detached loader.
    loader.detach();
    EXPECT_FALSE (loader.getFramesInPlace (1300 + size, 10, left, right));
}
