#include "QSSamplerTestSupport.h"

#include <cmath>
#include <vector>

using qstest::presetWith;

/*
    A loop no longer than the read buffer is kept whole in the preload, crossfade applied, and
    readLooped copies its passes from there. The reads a stream makes through each loop shape (the
    first pass from the play start, then pass after pass) must give the frames and the positions
    that reading the file gives, and once in the loop they must read nothing more from the file.
*/
namespace
{
constexpr int fileFrames = 6000;
constexpr int preloadFrames = 1024; // ends before every loop below, so the old path reads the file
constexpr int readBufferFrames = 2000;
// Fills of the loader's fixed size end at only a few points of a pass; these end anywhere, and
// the first one just before the loop end.
constexpr int fillSizes[] = { 700, 1, 1199, 333, 2001, 64, 2, 999 };
constexpr int fillFrames = 2001;
constexpr int numFills = 40;

/** Different on every frame and channel, so a copy from the wrong offset shows. */
float noiseValue (int frame, int channel)
{
    return 0.8f * (float) std::sin (frame * 0.731 + channel * 1.9 + 0.0003 * frame * frame);
}

struct LoopCase
{
    const char* label;
    const char* attributes;
    bool keepsBody;
};

std::ostream& operator<< (std::ostream& stream, const LoopCase& c)
{
    return stream << c.label;
}

const LoopCase loopCases[] = {
    { "NoCrossfade", R"(loopEnabled="1" loopStart="3000" loopEnd="4199")", true },
    { "EqualPowerCrossfade", R"(loopEnabled="1" loopStart="3000" loopEnd="4199" loopCrossfade="300")", true },
    { "LinearCrossfade", R"(loopEnabled="1" loopStart="3000" loopEnd="4199" loopCrossfade="300" loopCrossfadeMode="2")", true },
    { "CrossfadeLongerThanTheLoop", R"(loopEnabled="1" loopStart="3000" loopEnd="3099" loopCrossfade="500")", true },
    { "LoopAtTheFileStart", R"(loopEnabled="1" loopStart="0" loopEnd="999" loopCrossfade="200")", true },
    { "LoopEndAtTheFileEnd", R"(loopEnabled="1" loopStart="5000" loopEnd="5999" loopCrossfade="100")", true },
    { "LoopEndPastTheFileEnd", R"(loopEnabled="1" loopStart="5100" loopEnd="9000" loopCrossfade="100")", true },
    { "OneFrameLoop", R"(loopEnabled="1" loopStart="4000" loopEnd="4000")", true },
    // Passes of a few frames, which a fill copies forward many times over with a remainder.
    { "ThreeFrameLoop", R"(loopEnabled="1" loopStart="4000" loopEnd="4002")", true },
    { "SevenFrameLoopWithCrossfade", R"(loopEnabled="1" loopStart="4000" loopEnd="4006" loopCrossfade="3")", true },
    // Both points past the file's end: one frame, the last, with a crossfade longer than it.
    { "LoopPointsPastTheFileEnd", R"(loopEnabled="1" loopStart="7000" loopEnd="8000" loopCrossfade="500")", true },
    { "PlayStartInsideTheLoop", R"(loopEnabled="1" start="3500" loopStart="3000" loopEnd="4199" loopCrossfade="300")", true },
    { "PlayStartAfterTheLoop", R"(loopEnabled="1" start="5500" loopStart="3000" loopEnd="4199" loopCrossfade="300")", true },
    { "BodyOfExactlyTheReadBuffer", R"(loopEnabled="1" loopStart="2000" loopEnd="3999" loopCrossfade="400")", true },
    { "BodyOneFrameOverTheReadBuffer", R"(loopEnabled="1" loopStart="2000" loopEnd="4000" loopCrossfade="400")", false },
    { "LoopSwitchedOff", R"(loopEnabled="0" loopStart="3000" loopEnd="4199")", false },
};

struct Stream
{
    std::vector<float> frames[2];
    std::vector<int> positions;
    juce::int64 framesReadByFills = 0;
};

class QSLoopBodyTest : public qstest::SamplerFixture, public ::testing::WithParamInterface<LoopCase>
{
protected:
    void SetUp() override
    {
        writeSample ("noise.wav", 48000.0, 2, fileFrames, {}, noiseValue);
        loadAndWait (presetWith (juce::String (R"(<sample path="noise.wav" )") + GetParam().attributes + "/>"));
        ASSERT_TRUE (sound().isFileLoaded());
    }

    /** Fills as the streaming loader makes them from the play start; edit runs before the fill
        of its index. */
    Stream play (int longestLoopBody, int editAt = -1, const std::function<void()>& edit = {})
    {
        sound().setPreloadSize (preloadFrames, longestLoopBody);
        Stream stream;
        juce::AudioBuffer<float> fill (2, fillFrames);
        auto position = sound().getStart();
        const auto before = framesRead();

        for (int i = 0; i < numFills; ++i)
        {
            if (i == editAt)
                edit();

            const auto size = i == 0 ? juce::jlimit (1, fillFrames, sound().getLoopEnd() - position)
                                     : fillSizes[(size_t) i % std::size (fillSizes)];
            fill.clear();
            position = sound().readLooped (fill, size, position);
            stream.positions.push_back (position);

            for (int c = 0; c < 2; ++c)
                stream.frames[c].insert (stream.frames[c].end(), fill.getReadPointer (c), fill.getReadPointer (c) + size);
        }

        stream.framesReadByFills = framesRead() - before;
        return stream;
    }

    static void expectSame (const Stream& expected, const Stream& actual)
    {
        ASSERT_EQ (expected.positions, actual.positions);

        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < expected.frames[c].size(); ++i)
                ASSERT_NEAR (expected.frames[c][i], actual.frames[c][i], 1.0e-6f) << "channel " << c << " frame " << i;
    }

    juce::ValueTree node() { return sound().getSampleNode(); }
    juce::int64 framesRead() { return sound().getFile()->getNumFramesRead(); }
};
} // namespace

TEST_P (QSLoopBodyTest, PassesCopiedFromTheBodyAreTheFramesReadFromTheFile)
{
    const auto expected = play (0);
    ASSERT_EQ (sound().getPreload()->loopBody.getNumSamples(), 0);

    const auto actual = play (readBufferFrames);
    expectSame (expected, actual);

    const auto loopLength = sound().getLoopEnd() - sound().getLoopStart() + 1;
    EXPECT_EQ (sound().getPreload()->loopBody.getNumSamples(), GetParam().keepsBody ? loopLength : 0);

    // Many passes: without the body each one is read again.
    if (std::string (GetParam().label) != "LoopSwitchedOff")
    {
        EXPECT_GT (expected.framesReadByFills, 5000);
    }

    // With it the fills read only the frames before the loop, the crossfade's among them.
    if (GetParam().keepsBody)
        EXPECT_LE (actual.framesReadByFills,
                   juce::jmax (0, sound().getLoopStart() - sound().getStart()) + sound().getLoopCrossfade());
    else
        EXPECT_EQ (actual.framesReadByFills, expected.framesReadByFills);
}

TEST_P (QSLoopBodyTest, ALoopEditedWhileANotePlaysIsFollowedAsBefore)
{
    if (std::string (GetParam().label) == "LoopSwitchedOff")
        GTEST_SKIP() << "no loop to edit";

    // A tree edit makes a new preload for the new loop; a setter alone (no rebuild) leaves the
    // old body in place, which must then not be copied.
    const std::function<void()> edits[] = {
        [this] { node().setProperty ("loopEnd", sound().getLoopEnd() - 37, nullptr); },
        [this] { node().setProperty ("loopCrossfade", 50, nullptr); },
        [this] { node().setProperty ("loopEnabled", false, nullptr); },
        [this] { sound().setLoopEnd (sound().getLoopEnd() - 11); },
        [this] { sound().setLoopCrossfade (sound().getLoopCrossfade() + 9); },
        [this] { sound().setLoopCrossfadeMode (sound().getLoopCrossfadeMode() == 2 ? 1 : 2); },
    };

    for (size_t e = 0; e < std::size (edits); ++e)
    {
        SCOPED_TRACE ("edit " + std::to_string (e));
        loadAndWait (presetWith (juce::String (R"(<sample path="noise.wav" )") + GetParam().attributes + "/>"));
        const auto expected = play (0, numFills / 2, edits[e]);

        loadAndWait (presetWith (juce::String (R"(<sample path="noise.wav" )") + GetParam().attributes + "/>"));
        const auto actual = play (readBufferFrames, numFills / 2, edits[e]);
        expectSame (expected, actual);
    }
}

INSTANTIATE_TEST_SUITE_P (Loops, QSLoopBodyTest, ::testing::ValuesIn (loopCases),
                          [] (const ::testing::TestParamInfo<LoopCase>& param) { return std::string (param.param.label); });
