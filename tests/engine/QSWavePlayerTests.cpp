/*
 * Renders wave players offline, block by block, and compares their output and reported state with
 * values worked out from the sample content, the pitch ratio and the gains. A test writes a
 * sample, loads a preset that refers to it, starts a note by group and sample index and then
 * renders into the shared buses. Where two variants are compared, such as memory against
 * streaming, the second player usually carries the other one. Streamed notes wait for the loader's
 * pending fill before each block, because an offline loop would otherwise outrun the background
 * reads. Checks of exact levels skip the first 64 samples, where the gains still ramp.
 */
#include "QSAllocationCounter.h"
#include "QSSignalMeasures.h"
#include "QSWavePlayerTestSupport.h"

#include "processor/effects/QSFilterProcessor.h"
#include "processor/effects/QSOnePoleLowPassFilterProcessor.h"
#include "support/QSTestNames.h"

#include <algorithm>
#include <cmath>

using qstest::presetWith;

namespace
{
class QSWavePlayerTest : public qstest::WavePlayerFixture
{
protected:
    /** Largest step between neighbouring samples from..to. */
    static float largestStep (const std::vector<float>& x, size_t from, size_t to)
    {
        float largest = 0.0f;
        // The end is exclusive, so passing the size of the vector is valid. Callers start at 100
        // to keep the opening gain ramp out of the measurement.
        for (size_t i = from + 1; i < to; ++i)
            largest = std::max (largest, std::abs (x[i] - x[i - 1]));
        return largest;
    }

    // Returns the size of the vector when every sample is zero, which lets a caller prove complete
    // silence by comparing with it. The comparison with zero is exact, so it also finds the first
    // tiny value of a gain ramp.
    static size_t firstNonZero (const std::vector<float>& x)
    {
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i] != 0.0f)
                return i;
        return x.size();
    }
};

// One file rate and note for a recorded 440 Hz sine with root note 69, with the frequency that has
// to be heard.
struct PitchCase
{
    double fileRate;
    int note;
    double expectedHz;

    friend void PrintTo (const PitchCase& c, std::ostream* os) { *os << "file " << c.fileRate << " Hz note " << c.note; }
};

class QSWavePlayerPitchTest : public qstest::WavePlayerFixture, public ::testing::WithParamInterface<PitchCase>
{
};

/** A note played from memory and streamed from the same file: the sample's attributes (shared by
    both), the file and the note. noteOffAt (a sample offset, -1 none) releases both. */
struct EngineCase
{
    const char* name;
    // Placed inside a sample element after its path and root note. The test adds the playback mode
    // itself, so it must not be given here.
    const char* attributes;
    int channels;
    double fileRate;
    int frames;
    int note;
    // Compared for equality with the offset of each block, so it has to be a multiple of 64 to
    // take effect: 20032 is 313 blocks, while 20000 would never match.
    int noteOffAt;

    friend void PrintTo (const EngineCase& c, std::ostream* os) { *os << c.name; }
};

class QSWavePlayerEngineModeTest : public qstest::WavePlayerFixture, public ::testing::WithParamInterface<EngineCase>
{
};
} // namespace

TEST_P (QSWavePlayerPitchTest, PlaysTheSineAtTheNotesFrequency)
{
    const auto c = GetParam();
    // Two seconds of file outlast the 0.4 s rendered even in the fastest case: note 93 from a 44.1
    // kHz file steps 4 * 44100 / 48000 = 3.675 frames per sample and reads 70560 of 88200 frames.
    loadSample ("sine.wav", c.fileRate, 2 * (int) c.fileRate, sine (440.0, c.fileRate),
                "<sample path=\"sine.wav\" rootNote=\"69\" ampEnvEnabled=\"0\"/>");

    start (player, c.note);
    const auto out = render (player, 19200);

    const std::vector<float> settled (out.left.begin() + 512, out.left.end());
    // A tolerance of 0.1 percent is 0.44 Hz at 440 Hz. Ignoring the file rate of a 44.1 kHz file
    // would give about 479 Hz and fail clearly.
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (settled, rate), c.expectedHz, c.expectedHz * 0.001);
}

// Covers the root note, octaves both ways, a fifth, whose seven semitones give about 659.3 Hz, and
// files whose rate differs from the output rate. In the last case both conversions combine: 24
// semitones up from a 44.1 kHz file.
INSTANTIATE_TEST_SUITE_P (Ratios, QSWavePlayerPitchTest,
                          ::testing::Values (PitchCase { 48000.0, 69, 440.0 }, PitchCase { 48000.0, 81, 880.0 },
                                             PitchCase { 48000.0, 57, 220.0 },
                                             PitchCase { 48000.0, 76, 440.0 * std::pow (2.0, 7.0 / 12.0) },
                                             PitchCase { 44100.0, 69, 440.0 }, PitchCase { 44100.0, 93, 1760.0 }),
                          qstest::PrintedCaseName());

TEST_F (QSWavePlayerTest, ARatioAbove32PlaysAt32)
{
    loadSample ("long.wav", rate, 200000, constant (0.5f), "<sample path=\"long.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>");

    // Six octaves up asks for a ratio of 64.
    start (player, 60 + 72);
    render (player, 10 * block);

    EXPECT_FLOAT_EQ (player.getLastRatio(), 32.0f);
    // Ten blocks are 640 samples, so the position is 32 * 640 = 20480 frames, far from the end of
    // the file. Checking it as well as the reported ratio shows that the limit governs the actual
    // reading.
    EXPECT_DOUBLE_EQ (player.getPlaybackPosition(), 32.0 * 10 * block);

    // Five octaves up is exactly 32.
    start (otherPlayer, 60 + 60);
    render (otherPlayer, 10 * block);
    EXPECT_DOUBLE_EQ (otherPlayer.getPlaybackPosition(), 32.0 * 10 * block);
}

TEST_F (QSWavePlayerTest, RatioOneFromStartZeroReproducesTheFramesExactly)
{
    loadSample ("ramp.wav", rate, 5000, qstest::rampValue, "<sample path=\"ramp.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>");

    start (player, 60);
    const auto out = render (player, 6000);
    const auto g = centreGain();

    // After the 64-sample gain ramps every sample is the file's frame times the pan gains.
    for (int j = 64; j < 5000; ++j)
    {
        ASSERT_FLOAT_EQ (out.left[(size_t) j], qstest::rampValue (j, 0) * g) << j;
        ASSERT_FLOAT_EQ (out.right[(size_t) j], qstest::rampValue (j, 1) * g) << j;
    }

    // The last frame is played, then the player frees itself.
    EXPECT_NE (out.left[4999], 0.0f);
    // The end falls inside a block: 78 blocks cover 4992 samples, so the last frame is the eighth
    // sample of the next one and the output has to fall silent from there.
    EXPECT_EQ (out.left[5000], 0.0f);
    EXPECT_TRUE (player.isFree());
}

TEST_F (QSWavePlayerTest, LoopsAreContinuousWithACrossfadeAndHardWithout)
{
    // 441 Hz does not fit the 2000-frame loop a whole number of times: a hard loop jumps.
    const auto generator = sine (441.0, rate);
    // The loop end is inclusive, so 1000 to 2999 is 2000 frames. At 441 Hz that is 441 * 2000 /
    // 48000 = 18.375 cycles, and the missing fraction is what makes the hard loop jump.
    writeSample ("loop.wav", rate, 2, 20000, {}, generator);
    loadAndWait (presetWith ("<sample path=\"loop.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" loopEnabled=\"1\" "
                             "loopStart=\"1000\" loopEnd=\"2999\" loopCrossfade=\"0\"/>"
                             "<sample path=\"loop.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" loopEnabled=\"1\" "
                             "loopStart=\"1000\" loopEnd=\"2999\" loopCrossfade=\"300\" loopCrossfadeMode=\"linear\"/>"
                             "<sample path=\"loop.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" loopEnabled=\"1\" "
                             "loopStart=\"100\" loopEnd=\"2999\" loopCrossfade=\"500\" loopCrossfadeMode=\"linear\"/>"));

    const auto g = centreGain();
    // The steepest step of a sine is its amplitude times its phase advance per sample, here about
    // 0.0577 times the pan gain. It serves as the yardstick for telling a jump from normal
    // movement.
    const auto normalStep = g * (float) (juce::MathConstants<double>::twoPi * 441.0 / rate);

    start (player, 60, 0);
    const auto hard = render (player, 8000);
    // Frame 3000 of the output is loop frame 1000 again, exactly.
    EXPECT_FLOAT_EQ (hard.left[3000], generator (1000, 0) * g);
    // The second turn is checked too, because a loop length wrong by one frame would be off by two
    // here.
    EXPECT_FLOAT_EQ (hard.left[5000], generator (1000, 0) * g);
    EXPECT_GT (std::abs (hard.left[3000] - hard.left[2999]), 3.0f * normalStep);

    // The hard loop never ends by itself, so this start also takes over a player that is still
    // sounding.
    start (player, 60, 1);
    const auto faded = render (player, 8000);
    EXPECT_LT (largestStep (faded.left, 100, faded.left.size()), 1.2f * normalStep);
    // A fade of 300 frames covers 2700 to 2999, so frame 2650 is still the plain file. By output
    // sample 3000 the fade has arrived exactly at loop frame 1000.
    EXPECT_FLOAT_EQ (faded.left[2650], generator (2650, 0) * g); // before the fade
    EXPECT_FLOAT_EQ (faded.left[3000], generator (1000, 0) * g);

    // A crossfade longer than the loop start fades over the loop start's 100 frames only.
    start (player, 60, 2);
    const auto limited = render (player, 8000);
    EXPECT_LT (largestStep (limited.left, 100, limited.left.size()), 1.2f * normalStep);
    // Shortened to 100 frames, the fade covers 2900 to 2999. Frame 2850 would already be mixed if
    // the requested 500 frames were used, whereas 2950 lies inside the shortened fade and has to
    // differ from the plain file.
    EXPECT_FLOAT_EQ (limited.left[2850], generator (2850, 0) * g);
    EXPECT_GT (std::abs (limited.left[2950] - generator (2950, 0) * g), 0.01f);
}

TEST_F (QSWavePlayerTest, EnvelopeSegmentsLastTheirLengthInSamples)
{
    loadSample ("dc.wav", rate, 96000, constant (0.5f),
                "<sample path=\"dc.wav\" rootNote=\"60\" attack=\"0.1\" decay=\"0.1\" sustain=\"0.5\" release=\"0.2\" "
                "attackCurve=\"0\" decayCurve=\"0\" releaseCurve=\"0\"/>");

    start (player, 60);
    // A whole number of blocks, 375 * 64. The callback only sees block offsets, so a value in
    // between would never release the note.
    const auto noteOff = 24000;
    const auto out = render (player, 48000,
                             [&] (int at)
                             {
                                 if (at == noteOff)
                                     player.stopNote (true);
                             });

    // The search stops at the note-off, so the peak can only come from the attack, decay or
    // sustain.
    const auto peak = std::max_element (out.left.begin(), out.left.begin() + noteOff);
    const auto peakAt = (int) (peak - out.left.begin());
    const auto full = 0.5f * centreGain();

    // Attack of 4800 samples, then a decay of 4800 to half the level; steps are 64 samples.
    EXPECT_NEAR (peakAt, 4800, 2 * block);
    // The envelope moves in steps of a block, and one step is 64 / 4800 or about 1.3 percent of
    // the attack, which the 2 percent tolerance absorbs.
    EXPECT_NEAR (*peak, full, full * 0.02f);
    EXPECT_NEAR (out.left[2400], full * 0.5f, full * 0.03f);
    // Halfway through a straight decay from 1 to 0.5 the level is 0.75. The midpoints of attack
    // and release are checked in the same way, since a curved segment could still meet both of its
    // ends.
    EXPECT_NEAR (out.left[4800 + 2400], full * 0.75f, full * 0.03f);
    EXPECT_NEAR (out.left[12000], full * 0.5f, full * 0.001f);
    EXPECT_NEAR (out.left[(size_t) noteOff - 1], full * 0.5f, full * 0.001f);

    // The release falls over 9600 samples after the note-off, and the player is then free.
    EXPECT_NEAR (out.left[(size_t) noteOff + 4800], full * 0.25f, full * 0.03f);
    // The release should end at 24000 + 9600 = 33600. The margins of four blocks before and two
    // after allow for the block-sized steps.
    EXPECT_GT (out.left[(size_t) noteOff + 9600 - 4 * block], 0.0f);
    EXPECT_EQ (out.left[(size_t) noteOff + 9600 + 2 * block], 0.0f);
    EXPECT_TRUE (player.isFree());
}

TEST_F (QSWavePlayerTest, WithoutEnvelopeATailOffNoteOffPlaysToTheEnd)
{
    loadSample ("short.wav", rate, 10000, constant (0.5f), "<sample path=\"short.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>");

    start (player, 60);
    auto out = render (player, 12000,
                       [&] (int at)
                       {
                           if (at == 2048)
                               player.stopNote (true);
                       });
    // The note-off at 2048 changes nothing audible: the constant level still stands at the last of
    // the 10000 frames.
    EXPECT_FLOAT_EQ (out.left[9999], 0.5f * centreGain());
    EXPECT_EQ (out.left[10000], 0.0f);
    EXPECT_TRUE (player.isFree());

    // Without tail-off the note is cut at once.
    start (player, 60);
    out = render (player, 4096,
                  [&] (int at)
                  {
                      if (at == 2048)
                          player.stopNote (false);
                  });
    EXPECT_TRUE (player.isFree());
    EXPECT_NE (out.left[2047], 0.0f);
    // The sample is positive throughout, so a largest value of zero is enough to show silence from
    // the cut onwards.
    EXPECT_EQ (*std::max_element (out.left.begin() + 2048, out.left.end()), 0.0f);
}

TEST_F (QSWavePlayerTest, DelaysCountInSecondsBeatsAndSamples)
{
    struct DelayCase
    {
        const char* attributes;
        size_t expected;
    };

    // 0.5 beats at 120 bpm and 48 kHz are 12000 samples.
    const DelayCase cases[] = { { "delay=\"0.5\" delayUnit=\"beats\"", 12000 },
                                { "delay=\"0.25\" delayUnit=\"seconds\"", 12000 },
                                { "delay=\"3000\" delayUnit=\"samples\"", 3000 },
                                { "delay=\"0\" delayUnit=\"beats\"", 0 } };

    writeSample ("dc.wav", rate, 2, 96000, {}, constant (0.5f));

    // Both 12000 and 3000 fall inside a block, for example 3000 = 46 * 64 + 56, so the onset has
    // to be placed by sample and not at a block boundary. The match also requires the opening gain
    // ramp to be above zero on its first sample.
    for (const auto& c : cases)
    {
        loadAndWait (
            presetWith (juce::String ("<sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" ") + c.attributes + "/>"));
        start (player, 60);
        EXPECT_EQ (player.getDelayRemaining(), (juce::int64) c.expected) << c.attributes;
        const auto out = render (player, 16000);
        EXPECT_EQ (firstNonZero (out.left), c.expected) << c.attributes;
        // The 96000-frame note is still sounding after 16000 samples, so it is ended before the
        // next case loads its preset.
        player.reset();
    }

    // A note-off during the delay frees the player without a sound.
    loadAndWait (presetWith ("<sample path=\"dc.wav\" rootNote=\"60\" delay=\"0.5\" delayUnit=\"beats\"/>"));
    start (player, 60);
    const auto out = render (player, 16000,
                             [&] (int at)
                             {
                                 // 6016 is 94 blocks and lies well before the delay runs out at
                                 // 12000. This sample leaves out the attribute that turns the
                                 // envelope off in the cases above.
                                 if (at == 6016)
                                     player.stopNote (true);
                             });
    EXPECT_TRUE (player.isFree());
    EXPECT_EQ (firstNonZero (out.left), out.left.size());
}

TEST_F (QSWavePlayerTest, GlideReachesTheTargetPitchAfterTheGlideTime)
{
    loadSample ("sine.wav", rate, 96000, sine (440.0, rate), "<sample path=\"sine.wav\" rootNote=\"69\" ampEnvEnabled=\"0\"/>");

    // The glide is set before the note starts, and gives the note it comes from and the time in
    // seconds.
    player.setGlide (57, 0.5f);
    start (player, 69);

    // 12000 samples are 0.25 s of the 0.5 s glide. The pitch is then six of the twelve semitones
    // below its target, a ratio of about 0.707.
    render (player, 12000);
    // A quarter of the way through 0.5 s the note is halfway between 57 and 69.
    EXPECT_NEAR (player.getLastRatio(), std::pow (2.0, -6.0 / 12.0), 0.003);

    const auto out = render (player, 24000);
    EXPECT_FLOAT_EQ (player.getLastRatio(), 1.0f);
    // The glide ends 12000 samples into this second render. Starting at 14000 leaves a margin, and
    // the remaining 10000 samples hold about 91 periods for the measurement.
    const std::vector<float> after (out.left.begin() + 14000, out.left.end());
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (after, rate), 440.0, 0.5);
}

TEST_F (QSWavePlayerTest, AReleaseSampleDecaysWithTheHeldTime)
{
    loadSample ("dc.wav", rate, 48000, constant (0.5f),
                "<sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" trigger=\"release\" releaseTriggerDecay=\"0.5\"/>"
                "<sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>");

    start (player, 60, 0, 1.0f, 2.0);
    // A decay of 0.5 over 2 held seconds gives 0.5 * 0.5 = 0.25.
    EXPECT_FLOAT_EQ (player.getReleaseTriggerGain(), 0.25f);
    const auto decayed = render (player, 1024);

    // An attack sample takes no decay from the held time.
    start (otherPlayer, 60, 1, 1.0f, 2.0);
    EXPECT_FLOAT_EQ (otherPlayer.getReleaseTriggerGain(), 1.0f);
    const auto plain = render (otherPlayer, 1024);

    // Both notes are read at the same offset, so the sample level and pan gains cancel and only
    // the release gain remains.
    EXPECT_NEAR (decayed.left[500] / plain.left[500], 0.25f, 1.0e-6f);
}

TEST_F (QSWavePlayerTest, VelocityTrackingScalesTheGain)
{
    loadSample ("dc.wav", rate, 48000, constant (0.5f),
                "<sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" ampVelTrack=\"0.5\"/>");

    start (player, 60, 0, 0.5f);
    // With half tracking, half of the gain is fixed and the other half follows velocity: 0.5 + 0.5
    // * 0.5 = 0.75.
    EXPECT_FLOAT_EQ (player.getVelocityGainLeft(), 0.75f);
    const auto out = render (player, 512);
    EXPECT_FLOAT_EQ (out.left[300], 0.5f * 0.75f * centreGain());
}

TEST_F (QSWavePlayerTest, RoutesToEachTargetWithItsVolume)
{
    loadSample ("dc.wav", rate, 48000, constant (0.5f),
                "<sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" output1Volume=\"0.5\" "
                "output2Target=\"AUX_STEREO_OUTPUT_1\" output3Target=\"BUS_3\" output3Volume=\"1\"/>");

    start (player, 60);
    Rendered out;

    // The blocks are rendered directly because the render helper collects bus 0 only. Everything
    // is cleared before each block, so the buffers end up holding just the eighth block, long
    // after the gain ramps.
    for (int b = 0; b < 8; ++b)
    {
        out.host.clear();
        for (auto* bus : buses)
            bus->buffer.clear();
        player.renderNextBlock (out.host, buses, 0, block, nullptr);
    }

    const auto level = 0.5f * centreGain();
    EXPECT_FLOAT_EQ (buses[3]->buffer.getSample (0, 10), level);
    EXPECT_FLOAT_EQ (buses[3]->buffer.getSample (1, 10), level);
    // The first output names no target and arrives on bus 0 at its own volume of 0.5, while bus 3
    // gets the full level. Bus 1 is not a target and must stay silent.
    EXPECT_FLOAT_EQ (buses[0]->buffer.getSample (0, 10), 0.5f * level);
    EXPECT_EQ (buses[1]->buffer.getMagnitude (0, block), 0.0f);
    // The auxiliary pair 2/3 does not exist in a stereo host buffer: nothing is added anywhere.
    EXPECT_EQ (out.host.getMagnitude (0, block), 0.0f);
}

TEST_F (QSWavePlayerTest, RetriggerRestartsFromTheStartFrame)
{
    loadSample ("ramp.wav", rate, 96000, qstest::rampValue,
                "<sample path=\"ramp.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" retriggerEnabled=\"1\" "
                "retriggerInterval=\"0.25\" retriggerIntervalUnit=\"seconds\"/>");

    start (player, 60);
    EXPECT_EQ (player.getRetriggerRemaining(), 12000);
    // 187 blocks are 11968 samples, which leaves 32 until the retrigger is due.
    render (player, 11968);
    EXPECT_DOUBLE_EQ (player.getPlaybackPosition(), 11968.0);
    // Sample 12000 lies in the middle of this block, yet afterwards the position is 0 and the
    // countdown is full. The restart therefore takes effect at the block's end; a restart within
    // the block would leave the position at 32.
    render (player, 64);
    EXPECT_DOUBLE_EQ (player.getPlaybackPosition(), 0.0);
    EXPECT_EQ (player.getRetriggerRemaining(), 12000);

    // A note-off ends the retriggering.
    player.stopNote (true);
    // The value -1 means that no retrigger is pending, which is distinct from a countdown that has
    // reached zero.
    EXPECT_EQ (player.getRetriggerRemaining(), -1);
}

TEST_F (QSWavePlayerTest, StreamingPlaysWhatMemoryPlays)
{
    // Thirty times the read buffer, with one sound in memory and one streamed from the same file.
    sampler.setEngineMode (QSMPESampler::streamingMode);
    // The extra 123 frames make the last read a partial one.
    const auto frames = 30 * qstest::WavePlayerFixture::smallReadSize + 123;
    loadSample ("ramp.wav", rate, frames, qstest::rampValue,
                "<sample path=\"ramp.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" playbackMode=\"memory\"/>"
                "<sample path=\"ramp.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>");

    start (player, 60, 0);
    start (otherPlayer, 60, 1);
    ASSERT_EQ (player.getEngineMode(), QSWavePlayer::memoryMode);
    ASSERT_EQ (otherPlayer.getEngineMode(), QSWavePlayer::streamingMode);

    // The 1000 samples past the end are compared as well, so both players have to stop at the same
    // sample. The players can share the buses because each render is finished, and its result
    // copied, before the next one clears them.
    const auto fromMemory = render (player, frames + 1000);
    const auto streamed = render (otherPlayer, frames + 1000, {}, true);

    for (size_t j = 0; j < fromMemory.left.size(); ++j)
    {
        ASSERT_FLOAT_EQ (streamed.left[j], fromMemory.left[j]) << j;
        ASSERT_FLOAT_EQ (streamed.right[j], fromMemory.right[j]) << j;
    }

    EXPECT_TRUE (otherPlayer.isFree());
    EXPECT_EQ (otherPlayer.getLoader().getNumUnderruns(), 0u);
}

TEST_P (QSWavePlayerEngineModeTest, AMemoryNotePlaysWhatTheStreamedNotePlays)
{
    const auto c = GetParam();
    sampler.setEngineMode (QSMPESampler::streamingMode);

    // Two partials that fit no loop a whole number of times, apart per channel: every loop turn,
    // crossfade frame and interpolation partner shows in the output.
    const auto generator = [rate = c.fileRate] (int frame, int channel)
    {
        // The first partial is 441 Hz on the left and 444 Hz on the right, so swapped or
        // duplicated channels would show as a difference.
        const auto t = (double) frame / rate;
        return (float) (0.6 * std::sin (juce::MathConstants<double>::twoPi * (441.0 + 3.0 * channel) * t)
                        + 0.3 * std::sin (juce::MathConstants<double>::twoPi * 1234.5 * t));
    };

    writeSample ("tone.wav", c.fileRate, c.channels, c.frames, {}, generator);
    // The element is left open on purpose, so that the same attributes can be completed once with
    // memory playback and once without it.
    const auto sample = juce::String ("<sample path=\"tone.wav\" rootNote=\"60\" ") + c.attributes;
    loadAndWait (presetWith (sample + " playbackMode=\"memory\"/>" + sample + "/>"));

    start (player, c.note, 0);
    start (otherPlayer, c.note, 1);
    ASSERT_EQ (player.getEngineMode(), QSWavePlayer::memoryMode);
    ASSERT_EQ (otherPlayer.getEngineMode(), QSWavePlayer::streamingMode);

    // Long enough for the slowest case that runs to its end: 12000 frames, 17 semitones down,
    // advance about 0.375 frames per sample and last about 32000 samples.
    const auto length = 40000;
    // Makes a block callback for one player. It holds references to the case and the player, which
    // both outlive the render call. A note-off of -1 never matches, since offsets start at 0.
    const auto releaseAt = [&c] (QSWavePlayer& p)
    {
        return [&c, &p] (int at)
        {
            if (at == c.noteOffAt)
                p.stopNote (true);
        };
    };

    const auto fromMemory = render (player, length, releaseAt (player));
    const auto streamed = render (otherPlayer, length, releaseAt (otherPlayer), true);

    float largest = 0.0f, worst = 0.0f;
    size_t worstAt = 0;

    for (size_t j = 0; j < fromMemory.left.size(); ++j)
        for (const auto* x : { &fromMemory, &streamed })
            for (const auto v : { x->left[j], x->right[j] })
                largest = std::max (largest, std::abs (v));

    for (size_t j = 0; j < fromMemory.left.size(); ++j)
    {
        const auto difference =
            std::max (std::abs (fromMemory.left[j] - streamed.left[j]), std::abs (fromMemory.right[j] - streamed.right[j]));

        if (difference > worst)
        {
            worst = difference;
            worstAt = j;
        }
    }

    // Guards the comparison below, because two silent outputs would agree perfectly.
    EXPECT_GT (largest, 0.1f);
    EXPECT_LT (worst, 2.0e-6f) << "at sample " << worstAt;
    // The states are compared with each other instead of with a fixed value, since unreleased
    // looping cases are still sounding here while the others have ended.
    EXPECT_EQ (player.isFree(), otherPlayer.isFree());
    EXPECT_EQ (otherPlayer.getLoader().getNumUnderruns(), 0u);
}

// The cases pair loops, ends and pitches that stress the streaming reads. The 21-frame loop from
// 5000 to 5020 is shorter than one step of 32 frames, so a single step can pass the loop end more
// than once. The 300000-frame file at ratio 32 ends after 9375 samples. Mono, a different file
// rate and start or end points inside the file vary the reading further, and the last case adds
// envelope ramps with a release during a crossfaded loop.
INSTANTIATE_TEST_SUITE_P (
    LoopsEndsAndPitches, QSWavePlayerEngineModeTest,
    ::testing::Values (
        EngineCase { "hard loop a fifth up", "ampEnvEnabled=\"0\" loopEnabled=\"1\" loopStart=\"1000\" loopEnd=\"2999\"", 2,
                     48000.0, 20000, 67, -1 },
        EngineCase { "linear crossfade a fifth up",
                     "ampEnvEnabled=\"0\" loopEnabled=\"1\" loopStart=\"1000\" loopEnd=\"2999\" loopCrossfade=\"300\" "
                     "loopCrossfadeMode=\"linear\"",
                     2, 48000.0, 20000, 67, -1 },
        EngineCase { "equal power crossfade an octave down from a later start",
                     "ampEnvEnabled=\"0\" start=\"77\" loopEnabled=\"1\" loopStart=\"2000\" loopEnd=\"6999\" "
                     "loopCrossfade=\"1500\" loopCrossfadeMode=\"equal_power\"",
                     2, 48000.0, 20000, 48, -1 },
        EngineCase { "many turns of a short hard loop a sixth down",
                     "ampEnvEnabled=\"0\" loopEnabled=\"1\" loopStart=\"1000\" loopEnd=\"1100\"", 2, 48000.0, 20000, 51, -1 },
        EngineCase { "many turns of a short crossfaded loop a fifth down",
                     "ampEnvEnabled=\"0\" loopEnabled=\"1\" loopStart=\"1000\" loopEnd=\"1200\" loopCrossfade=\"50\" "
                     "loopCrossfadeMode=\"linear\"",
                     2, 48000.0, 20000, 53, -1 },
        EngineCase { "loop shorter than a sample step at ratio 32",
                     "ampEnvEnabled=\"0\" loopEnabled=\"1\" loopStart=\"5000\" loopEnd=\"5020\"", 2, 48000.0, 20000, 120, -1 },
        EngineCase { "end inside a block detuned", "ampEnvEnabled=\"0\" start=\"123\" end=\"17777\"", 2, 44100.0, 30000, 61, -1 },
        EngineCase { "mono file to its end two octaves up", "ampEnvEnabled=\"0\"", 1, 44100.0, 50000, 84, -1 },
        EngineCase { "to its end below its pitch", "ampEnvEnabled=\"0\"", 2, 48000.0, 12000, 43, -1 },
        EngineCase { "to its end at ratio 32", "ampEnvEnabled=\"0\"", 2, 48000.0, 300000, 120, -1 },
        EngineCase { "envelope ramps and release over a crossfaded loop",
                     "attack=\"0.03\" decay=\"0.1\" sustain=\"0.6\" release=\"0.2\" loopEnabled=\"1\" loopStart=\"3000\" "
                     "loopEnd=\"9000\" loopCrossfade=\"700\" loopCrossfadeMode=\"linear\"",
                     2, 48000.0, 20000, 65, 20032 }),
    qstest::PrintedCaseName());

TEST_F (QSWavePlayerTest, AStreamedNoteAtRatio32HasNoGaps)
{
    sampler.setEngineMode (QSMPESampler::streamingMode);
    loadSample ("dc.wav", rate, 600000, constant (0.5f), "<sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>");

    start (player, 60 + 60);
    ASSERT_EQ (player.getEngineMode(), QSWavePlayer::streamingMode);
    // Every block of 64 samples at ratio 32 reads more frames than the 1000 requested per buffer.
    EXPECT_GE (player.getLoader().getBufferSize(), QSWavePlayer::getWindowFrames (block));

    // 200 blocks of 64 samples at ratio 32 read 409600 of the 600000 frames, so any silence would
    // be a gap and not the end of the file.
    const auto out = render (player, 200 * block, {}, true);
    const auto level = 0.5f * centreGain();

    for (size_t j = (size_t) block; j < out.left.size(); ++j)
        ASSERT_FLOAT_EQ (out.left[j], level) << j;

    EXPECT_EQ (player.getLoader().getNumUnderruns(), 0u);
}

TEST_F (QSWavePlayerTest, PlayersAllocateNothingWhileTheyPlay)
{
    sampler.setEngineMode (QSMPESampler::streamingMode);
    writeSample ("ramp.wav", rate, 2, 60000, {}, qstest::rampValue);
    loadAndWait (presetWith ("<sample path=\"ramp.wav\" rootNote=\"60\" loopEnabled=\"1\" loopStart=\"100\" loopEnd=\"40000\" "
                             "loopCrossfade=\"50\" delay=\"0.01\"/>"
                             "<sample path=\"ramp.wav\" rootNote=\"60\" playbackMode=\"memory\" loopEnabled=\"1\" "
                             "loopStart=\"100\" loopEnd=\"40000\" loopCrossfade=\"50\" tags=\"a\"/>"));

    juce::AudioBuffer<float> host (2, block);
    const juce::SynthesiserSound::Ptr streamed (&sound (0, 0));
    const juce::SynthesiserSound::Ptr inMemory (&sound (0, 1));

    // Counting starts here, after the preset, the host buffer and the sound pointers have been
    // created, because those may allocate. Everything up to the final check has to manage without.
    qsalloc::ScopedAllocationCounter allocations;

    player.setGlide (50, 0.1f);
    player.startNote (67, 0.8f, streamed, 0.5, 1, 0.0);
    otherPlayer.startNote (79, 0.8f, inMemory, -1.0, 2, 0.0);

    // 400 blocks take the notes through start, looping and release. The memory note, 19 semitones
    // up, moves about three frames per sample and reaches its loop end of 40000 near block 209,
    // before the note-offs at block 300.
    for (int b = 0; b < 400; ++b)
    {
        waitForFill (player);

        if (b == 300)
        {
            player.stopNote (true, 0.05);
            otherPlayer.stopNote (true);
        }

        player.renderNextBlock (host, buses, 0, block, nullptr);
        otherPlayer.renderNextBlock (host, buses, 0, block, nullptr);
    }

    // Starting the streamed player on the memory sound and then resetting both puts a change of
    // engine mode and the clean-up inside the counted span.
    player.startNote (60, 1.0f, inMemory, 0.0, 3, 0.0);
    player.reset();
    otherPlayer.reset();

    EXPECT_EQ (allocations.getNumAllocations(), 0u);
}

TEST_F (QSWavePlayerTest, OutputStaysFiniteAndBoundedForAnySampleContent)
{
    struct ContentCase
    {
        const char* name;
        qstest::SampleGenerator generator;
        float peak;
    };

    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    juce::Random random (7);
    std::vector<float> noise (50000);
    for (auto& v : noise)
        v = random.nextFloat() * 2.0f - 1.0f;

    // The peak scales the allowed output. For the zeros it is 0, which demands exact silence, and
    // the huge case alternates its sign on every frame to give interpolation the largest possible
    // steps.
    const ContentCase cases[] = { { "zeros", constant (0.0f), 0.0f },
                                  { "full", constant (1.0f), 1.0f },
                                  { "huge", [] (int frame, int) { return frame % 2 == 0 ? 1.0e5f : -1.0e5f; }, 1.0e5f },
                                  { "noise", [&noise] (int frame, int) { return noise[(size_t) frame]; }, 1.0f } };

    sampler.setEngineMode (QSMPESampler::streamingMode);

    for (const auto& c : cases)
    {
        const auto name = juce::String (c.name) + ".wav";
        writeSample (name, rate, 2, 50000, {}, c.generator);
        loadAndWait (presetWith ("<sample path=\"" + name
                                 + "\" rootNote=\"60\" loopEnabled=\"1\" loopStart=\"10\" "
                                   "loopEnd=\"30000\" loopCrossfade=\"5\" loopCrossfadeMode=\"equal_power\"/>"
                                   "<sample path=\""
                                 + name
                                 + "\" rootNote=\"60\" playbackMode=\"memory\" loopEnabled=\"1\" "
                                   "loopStart=\"10\" loopEnd=\"30000\" loopCrossfade=\"500\"/>"));

        for (const auto note : { 48, 60, 67, 96, 127 })
        {
            // These looping notes are never released, so each start after the first pair takes
            // over a player whose note has not ended. Note 127 asks for more than the ratio limit
            // of 32 and runs through the loop several times.
            start (player, note, 0);
            start (otherPlayer, note, 1);
            const auto a = render (player, 100 * block, {}, true);
            const auto b = render (otherPlayer, 100 * block);

            // The factor 1.5 leaves room above the sample's peak, for example in an equal-power
            // crossfade, where the two gains can add up to about 1.414.
            for (const auto* x : { &a.left, &a.right, &b.left, &b.right })
                for (const auto v : *x)
                    ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= c.peak * 1.5f) << c.name << " note " << note << ": " << v;
        }
    }
}

TEST_F (QSWavePlayerTest, GroupAndTagVolumesAndTheirModulationScaleTheNote)
{
    writeSample ("dc.wav", rate, 2, 48000, {}, constant (0.5f));
    loadAndWait ("<QuorelSampler><tags><tag name=\"a\" volume=\"0.5\"/></tags><groups><group volume=\"0.5\">"
                 "<sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\" tags=\"a\"/></group></groups></QuorelSampler>");

    const auto full = 0.5f * centreGain();
    start (player, 60);
    auto out = render (player, 512);
    // The group volume of 0.5 and the tag volume of 0.5 multiply to 0.25.
    EXPECT_FLOAT_EQ (out.left[300], full * 0.25f);

    // A group modulation multiplies the group's volume; an instrument pan of 1 leaves only the right.
    QSModulationData modulation (8, 4);
    QSModulationEntry volume;
    volume.type = QSBindingType::amp;
    volume.level = QSBindingLevel::group;
    volume.parameter = QSBindingParameter::AMP_VOLUME;
    // A group-level entry has to name its group; the instrument-level pan below needs no index.
    volume.groupIndex = group().getIndex();
    volume.mode = QSModulationEntry::multiply;
    volume.value = 0.5;
    QSModulationEntry pan;
    pan.type = QSBindingType::amp;
    pan.level = QSBindingLevel::instrument;
    pan.parameter = QSBindingParameter::PAN;
    pan.mode = QSModulationEntry::set;
    pan.value = 1.0;

    modulation.addEntry (0, volume);
    modulation.addEntry (0, pan);

    Rendered modulated;
    // The buses are cleared for each block, so the fourth one is what gets checked. By then the
    // gains have moved from the unmodulated to the modulated values.
    for (int b = 0; b < 4; ++b)
    {
        for (auto* bus : buses)
            bus->buffer.clear();
        player.renderNextBlock (modulated.host, buses, 0, block, &modulation);
    }

    // Of the three pans, the instrument's is now fully right and the other two stay centred. The
    // volumes multiply to 0.5 * 0.5 * 0.5 = 0.125, and the remaining 0.5 is the sample's level.
    const auto right = sampler.getSineValue (juce::MathConstants<float>::halfPi);
    const auto centre = sampler.getSineValue (juce::MathConstants<float>::halfPi * 0.5f);
    EXPECT_EQ (buses[0]->buffer.getSample (0, 10), 0.0f);
    EXPECT_FLOAT_EQ (buses[0]->buffer.getSample (1, 10), 0.5f * right * centre * centre * 0.125f);
}

TEST_F (QSWavePlayerTest, AMemoryNoteKeepsItsBufferWhenTheFileLeavesMemory)
{
    loadSample ("ramp.wav", rate, 20000, qstest::rampValue, "<sample path=\"ramp.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>");
    auto* file = sound().getFile();
    ASSERT_TRUE (file->isInMemory());

    start (player, 60);
    render (player, 1024);

    // The sound withdraws its claim mid-note: the file lets go of the buffer, the note does not.
    sound().releaseWholeFile();
    EXPECT_FALSE (file->isInMemory());
    // The first render consumed frames 0 to 1023, so index 1500 of this one is frame 2524 of the
    // file.
    const auto out = render (player, 2048);
    EXPECT_FLOAT_EQ (out.left[1500], qstest::rampValue (1024 + 1500, 0) * centreGain());

    // A new note finds no buffer and stays silent; the old buffer goes once the player lets go.
    player.reset();
    start (player, 60);
    const auto silent = render (player, 512);
    EXPECT_EQ (*std::max_element (silent.left.begin(), silent.left.end()), 0.0f);
    // Without a buffer the note still counts as playing and advances through the sample's length.
    // Together with the next render it covers 512 + 20000 samples, which passes the 20000 frames
    // and frees the player.
    EXPECT_FALSE (player.isFree());

    // It still ends where the sample ends.
    render (player, 20000);
    EXPECT_TRUE (player.isFree());
    file->freeRetiredMemory();
}

TEST_F (QSWavePlayerTest, NotesRunThroughTheirGroupsChainAndVelocitySetsTheFilter)
{
    writeSample ("dc.wav", rate, 2, 48000, {}, constant (0.5f));
    const auto binding = [] (const char* parameter, const char* behaviour)
    {
        return juce::String ("<binding level=\"group\" type=\"effect\" effectIndex=\"0\" parameter=\"") + parameter
               + "\" modBehavior=\"" + behaviour
               + "\" translation=\"linear\" translationOutputMin=\"0\" translationOutputMax=\"1\"/>";
    };

    // The sampler is prepared with the rate and block size before the preset brings in its
    // effects, and the chains are rebuilt after loading, before the first note asks for one.
    sampler.prepareToPlay (rate, block);
    loadAndWait ("<QuorelSampler><midi><velocity>" + binding ("FX_FILTER_FREQUENCY", "set")
                 + binding ("FX_FILTER_RESONANCE", "add")
                 + "</velocity></midi><groups>"
                   "<group><sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>"
                   "<effects><effect type=\"lowpass\" frequency=\"1000\" resonance=\"0.5\"/></effects></group>"
                   "<group><sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>"
                   "<effects><effect type=\"lowpass_1pl\" frequency=\"1000\"/></effects></group>"
                   "<group><sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>"
                   "<effects><effect type=\"gain\" level=\"-6dB\"/></effects></group>"
                   "<group><sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/></group>"
                   "</groups></QuorelSampler>");
    sampler.rebuildEffectsAndModulators();

    // Starts a note on the first sample of the given group. The groups are, in order, a resonant
    // low-pass, a one-pole low-pass, a gain of -6 dB and one without effects.
    const auto play = [this] (int groupIndex, float velocity)
    { player.startNote (60, velocity, juce::SynthesiserSound::Ptr (&sound (groupIndex, 0)), 0.0, ++counter, 0.0); };

    // A normalised velocity binding on a filter's cutoff follows the velocity table in Hz; the
    // resonance's linear translation spans 0.00001..5 and adds to the preset's 0.5.
    for (const auto& [velocity, hz] : { std::pair { 0.5f, 1100.0f }, std::pair { 0.35f, 400.0f }, std::pair { 0.7f, 4100.0f } })
    {
        play (0, velocity);
        ASSERT_NE (player.getEffectChain(), nullptr);
        // The cast gives null when the first processor is of another type, so the assertion below
        // also confirms what kind of effect the chain holds.
        auto* filter = dynamic_cast<QSFilterProcessor*> (player.getEffectChain()->getProcessor (0));
        ASSERT_NE (filter, nullptr);
        render (player, 256);
        EXPECT_NEAR (filter->getCutoffInUse(), hz, hz * 0.001f) << velocity;
        // At velocity 0.5 the binding adds about 2.5 to the preset's 0.5, giving 3.0. The sum is
        // capped at 5, the top of the resonance range.
        EXPECT_NEAR (filter->getResonanceInUse(), juce::jmin (5.0f, 0.5f + 0.00001f + velocity * 4.99999f), 0.001f) << velocity;
        // Ends the note, so that each velocity is applied by a fresh start.
        player.reset();
    }

    play (1, 0.7f);
    auto* onePole = dynamic_cast<QSOnePoleLowPassFilterProcessor*> (player.getEffectChain()->getProcessor (0));
    ASSERT_NE (onePole, nullptr);
    render (player, 256);
    // The one-pole filter has to arrive at the same cutoff for velocity 0.7 as the resonant one
    // did above.
    EXPECT_NEAR (onePole->getCutoffInUse(), 4100.0, 5.0);

    // The chain's effect is heard: the -6 dB gain group against the dry one.
    play (2, 1.0f);
    const auto throughGain = render (player, 1024);
    play (3, 1.0f);
    // A group without effects gives its notes no chain at all, so callers have to check for null
    // before using it.
    EXPECT_EQ (player.getEffectChain(), nullptr);
    const auto dry = render (player, 1024);
    // Both notes play the same constant with the same pans, so the quotient is the effect's gain
    // alone, about 0.501 for -6 dB.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (throughGain.left[800] / dry.left[800]), -6.0f, 0.05f);

    // The chain goes back to its pool when the note ends.
    auto* pool = sampler.getGroupEffectChainPool (2);
    ASSERT_NE (pool, nullptr);
    // Read while the player is on the group without a chain, so the next start takes exactly one
    // from this pool.
    const auto available = pool->getNumAvailable();
    play (2, 1.0f);
    EXPECT_EQ (pool->getNumAvailable(), available - 1);
    // Stopping without tail-off ends the note within the call, so the chain is back in the pool
    // without another block being rendered.
    player.stopNote (false);
    EXPECT_EQ (pool->getNumAvailable(), available);
}

TEST_F (QSWavePlayerTest, ReadBuffersServeAWholeBlockAtRatio32ForAnyBlockSize)
{
    sampler.setEngineMode (QSMPESampler::streamingMode);
    loadSample ("dc.wav", rate, 700000, constant (0.5f), "<sample path=\"dc.wav\" rootNote=\"60\" ampEnvEnabled=\"0\"/>");
    const auto level = 0.5f * centreGain();

    for (const auto blockSize : { 480, 1024 })
    {
        // The fixture prepared the player and buses for 64 samples, so both are prepared again for
        // the larger block before anything is rendered.
        player.prepare (rate, blockSize);
        // For 480 samples this is 480 * 32 + 5 = 15365 frames and for 1024 it is 32773, so the
        // block size decides here and not the 1000 frames requested by the fixture.
        EXPECT_EQ (player.getLoader().getBufferSize(), blockSize * 32 + 5);

        juce::AudioBuffer<float> host (2, blockSize);
        for (auto* bus : buses)
            bus->prepare (blockSize);

        start (player, 60 + 60);
        // The integer division keeps the note inside the 700000-frame file: 39 blocks of 480 read
        // 599040 frames, and 18 blocks of 1024 read 589824.
        const auto numBlocks = 600000 / (blockSize * 32);

        for (int b = 0; b < numBlocks; ++b)
        {
            waitForFill (player);
            for (auto* bus : buses)
                bus->buffer.clear();

            player.renderNextBlock (host, buses, 0, blockSize, nullptr);

            // Only the first block skips 64 samples, for the opening gain ramp. Later blocks are
            // checked from their first sample, where a gap between two read buffers could show.
            for (int j = b == 0 ? 64 : 0; j < blockSize; ++j)
                ASSERT_FLOAT_EQ (buses[0]->buffer.getSample (0, j), level)
                    << "block size " << blockSize << ", block " << b << ", " << j;
        }

        EXPECT_EQ (player.getLoader().getNumUnderruns(), 0u);
        // Ends the note before the next pass prepares the player for another block size.
        player.reset();
    }
}
