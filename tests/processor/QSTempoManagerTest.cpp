/*
 * Checks how the tempo manager turns host positions, direct setters and the sample rate into beat
 * lengths, and when it tells its listeners. A fake play head stands in for the host, and a
 * counting listener records how often it was called and with what. The fixture registers that
 * listener before each test, so setup calls inside a test can raise its counters too, and some
 * tests reset a counter before the step they check.
 */
#include "engine/QSTempoManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Holds no position until report is called, so it can also play a host that gives none.
struct FakePlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return position; }

    // An empty bpm makes a position without a tempo, which is a different case from having no
    // position at all.
    void report (juce::Optional<double> bpm, bool playing)
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        position = info;
    }

    juce::Optional<PositionInfo> position;
};

// The counters show whether a call came, and the last values show what it carried.
struct CountingListener : public QSTempoManager::Listener
{
    void tempoChanged (float bpm, float samplesPerBeat) override
    {
        ++tempoCalls;
        lastBpm = bpm;
        lastSamplesPerBeat = samplesPerBeat;
    }

    void playStateChanged (bool playing) override
    {
        ++playCalls;
        lastPlaying = playing;
    }

    int tempoCalls = 0;
    int playCalls = 0;
    float lastBpm = 0.0f;
    float lastSamplesPerBeat = 0.0f;
    bool lastPlaying = false;
};

class TempoManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { tempo.addListener (&listener); }
    // Runs while both members are still alive. The listener is declared after the manager and so
    // is destroyed first; it must be off the list by then.
    void TearDown() override { tempo.removeListener (&listener); }

    QSTempoManager tempo;
    CountingListener listener;
    FakePlayHead playHead;
};
} // namespace

// 60 / 120 gives 0.5 seconds per beat, and 0.5 * 44100 gives 22050 samples.
TEST_F (TempoManagerTest, StartsAt120BpmAnd44100Hz)
{
    EXPECT_FLOAT_EQ (tempo.getBpm(), 120.0f);
    EXPECT_FALSE (tempo.getIsPlaying());
    EXPECT_FLOAT_EQ (tempo.getSecondsPerBeat(), 0.5f);
    EXPECT_FLOAT_EQ (tempo.getSampleRate(), 44100.0f);
    EXPECT_FLOAT_EQ (tempo.getSamplesPerBeat(), 22050.0f);
    EXPECT_FLOAT_EQ (tempo.getSamplesPerBeatAt120(), 22050.0f);
}

struct HostTempoCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    juce::Optional<double> hostBpm;
    float expectedBpm;
};

class HostTempoTest : public ::testing::TestWithParam<HostTempoCase>
{
};

TEST_P (HostTempoTest, UnusableHostTempoGives120)
{
    QSTempoManager tempo;
    // Moves the tempo away from its initial 120, so a result of 120 must come from the update and
    // not from an untouched start value.
    tempo.setBpm (90.0f);

    FakePlayHead playHead;
    playHead.report (GetParam().hostBpm, false);
    tempo.updateFromPlayHead (&playHead);

    EXPECT_FLOAT_EQ (tempo.getBpm(), GetParam().expectedBpm);
    EXPECT_FLOAT_EQ (tempo.getSecondsPerBeat(), 60.0f / GetParam().expectedBpm);
}

// 0.5 and 999 are taken as they are, while zero, negative values, NaN and 1000 upwards fall back
// to 120.
INSTANTIATE_TEST_SUITE_P (Table, HostTempoTest,
                          ::testing::Values (HostTempoCase { "none", {}, 120.0f }, HostTempoCase { "zero", 0.0, 120.0f },
                                             HostTempoCase { "negative", -10.0, 120.0f },
                                             HostTempoCase { "thousand", 1000.0, 120.0f },
                                             HostTempoCase { "huge", 25000.0, 120.0f },
                                             HostTempoCase { "nan", std::numeric_limits<double>::quiet_NaN(), 120.0f },
                                             HostTempoCase { "slow", 0.5, 0.5f }, HostTempoCase { "fast", 999.0, 999.0f },
                                             HostTempoCase { "normal", 140.0, 140.0f }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (TempoManagerTest, NoPlayHeadAtAllCountsAsNoPosition)
{
    tempo.setBpm (100.0f);
    tempo.setPlaying (true);
    // Starting playback may itself notify, so the counter is cleared before the update being
    // checked.
    listener.playCalls = 0;

    tempo.updateFromPlayHead (nullptr);

    // Tempo and play state are treated differently when no position is known: the tempo falls back
    // to 120, while the play state stays as it was.
    EXPECT_FLOAT_EQ (tempo.getBpm(), 120.0f);
    EXPECT_TRUE (tempo.getIsPlaying());
    EXPECT_EQ (listener.playCalls, 0);
    EXPECT_FALSE (tempo.getLastPosition().hasValue());
}

// 60 / 140 is 0.428571 seconds, times 48000 is 20571.43 samples. The length at 120 bpm depends on
// the sample rate alone: 0.5 * 48000 = 24000.
TEST_F (TempoManagerTest, BeatLengthsAt140BpmAnd48kHz)
{
    tempo.setSampleRate (48000.0);
    playHead.report (140.0, false);
    tempo.updateFromPlayHead (&playHead);

    EXPECT_NEAR (tempo.getSecondsPerBeat(), 0.428571, 1.0e-6);
    EXPECT_NEAR (tempo.getSamplesPerBeat(), 20571.43, 0.01);
    EXPECT_FLOAT_EQ (tempo.getSamplesPerBeatAt120(), 24000.0f);
    EXPECT_FLOAT_EQ (listener.lastBpm, 140.0f);
    EXPECT_NEAR (listener.lastSamplesPerBeat, 20571.43, 0.01);
}

TEST_F (TempoManagerTest, SameTempoInConsecutiveBlocksNotifiesNobody)
{
    // 120 is also the initial tempo, so not even the first of the four updates is a change.
    playHead.report (120.0, false);

    for (int block = 0; block < 4; ++block)
        tempo.updateFromPlayHead (&playHead);

    EXPECT_EQ (listener.tempoCalls, 0);

    CountingListener second;
    tempo.addListener (&second);
    playHead.report (121.0, false);
    tempo.updateFromPlayHead (&playHead);
    tempo.updateFromPlayHead (&playHead);
    // This listener is local to the test, so it has to be removed before it goes out of scope.
    tempo.removeListener (&second);

    EXPECT_EQ (listener.tempoCalls, 1);
    EXPECT_EQ (second.tempoCalls, 1);
    EXPECT_FLOAT_EQ (listener.lastBpm, 121.0f);
}

// The manager starts as not playing, so the first report of a stopped host brings no call. After
// that, only a change counts: two playing blocks make one call.
TEST_F (TempoManagerTest, PlayStateFollowsReportedPositionsOnly)
{
    playHead.report (120.0, false);
    tempo.updateFromPlayHead (&playHead);
    EXPECT_EQ (listener.playCalls, 0);

    playHead.report (120.0, true);
    tempo.updateFromPlayHead (&playHead);
    tempo.updateFromPlayHead (&playHead);
    EXPECT_EQ (listener.playCalls, 1);
    EXPECT_TRUE (listener.lastPlaying);

    // A host that stops reporting positions keeps the last play state.
    playHead.position = {};
    tempo.updateFromPlayHead (&playHead);
    EXPECT_TRUE (tempo.getIsPlaying());
    EXPECT_EQ (listener.playCalls, 1);

    playHead.report (120.0, false);
    tempo.updateFromPlayHead (&playHead);
    EXPECT_EQ (listener.playCalls, 2);
    EXPECT_FALSE (listener.lastPlaying);
}

TEST_F (TempoManagerTest, SampleRateChangeNotifiesOnlyWhenItDiffers)
{
    tempo.setSampleRate (44100.0);
    EXPECT_EQ (listener.tempoCalls, 0);

    // At 120 bpm a beat lasts 0.5 seconds, so 96000 Hz gives 48000 samples for both lengths.
    tempo.setSampleRate (96000.0);
    EXPECT_EQ (listener.tempoCalls, 1);
    EXPECT_FLOAT_EQ (listener.lastSamplesPerBeat, 48000.0f);
    EXPECT_FLOAT_EQ (tempo.getSamplesPerBeatAt120(), 48000.0f);
}

TEST_F (TempoManagerTest, RemovedListenerIsNotCalled)
{
    // The fixture's TearDown removes the listener once more, so removing one that is no longer
    // registered has to be harmless.
    tempo.removeListener (&listener);
    tempo.setBpm (80.0f);
    tempo.setPlaying (true);

    EXPECT_EQ (listener.tempoCalls, 0);
    EXPECT_EQ (listener.playCalls, 0);
}

TEST_F (TempoManagerTest, RecalculateUpdatesLengthsWithoutNotifying)
{
    tempo.setBpm (60.0f);
    // Clears the call made by the tempo change, so that any count left would come from
    // recalculate.
    listener.tempoCalls = 0;

    tempo.recalculate();

    EXPECT_EQ (listener.tempoCalls, 0);
    EXPECT_FLOAT_EQ (tempo.getSecondsPerBeat(), 1.0f);
    EXPECT_FLOAT_EQ (tempo.getSamplesPerBeat(), 44100.0f);
}
