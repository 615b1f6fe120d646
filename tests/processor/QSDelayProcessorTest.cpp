#include "QSTimeEffectTestSupport.h"

#include "engine/QSTempoManager.h"
#include "processor/effects/QSDelayProcessor.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
std::unique_ptr<QSDelayProcessor> makeDelay (const juce::String& attributes, double rate = 44100.0,
                                             QSTempoManager* tempo = nullptr)
{
    auto setting = qstest::makeSettingFromXml ("<effect type=\"delay\" " + attributes + "/>");
    auto processor = QSEffectProcessorFactory::create (setting->type.load(), setting, tempo);
    std::unique_ptr<QSDelayProcessor> delay (dynamic_cast<QSDelayProcessor*> (processor.release()));

    if (delay != nullptr)
        delay->prepareProcessor (rate, 512, 2);

    return delay;
}

struct EchoCase
{
    const char* attributes;
    double rate;
    float bpm;
    int left;
    int right;

    friend void PrintTo (const EchoCase& c, std::ostream* os)
    {
        *os << c.attributes << " at " << c.rate << " Hz " << c.bpm << " bpm";
    }
};

class DelayEchoTest : public ::testing::TestWithParam<EchoCase>
{
};
} // namespace

// An impulse in, the first echo of each channel found in the output: the delays in samples for
// times in seconds and in tempo divisions, with the stereo offset split between the channels
// and each channel kept within 1 ms .. 10 s.
TEST_P (DelayEchoTest, FirstEchoArrivesAfterTheChannelsDelay)
{
    const auto& c = GetParam();
    QSTempoManager tempo;
    tempo.setSampleRate (c.rate);
    tempo.setBpm (c.bpm);
    auto delay = makeDelay (juce::String ("wetLevel=\"1\" feedback=\"0\" ") + c.attributes, c.rate, &tempo);
    ASSERT_NE (delay, nullptr);

    const int length = juce::jmax (c.left, c.right) + 100;
    const auto out = qstest::render (*delay, length, qstest::impulse);

    EXPECT_FLOAT_EQ (out[0][0], 1.0f); // the dry signal always passes in full
    EXPECT_EQ (qstest::findFirstAbove (out[0], 1), c.left);
    EXPECT_EQ (qstest::findFirstAbove (out[1], 1), c.right);
    EXPECT_NEAR (out[0][(size_t) c.left], std::tanh (1.0f), 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (
    Times, DelayEchoTest,
    ::testing::Values (
        EchoCase { R"(delayTime="0.3" stereoOffset="-0.02")", 44100.0, 120.0f, 13671, 12789 },
        EchoCase { R"(delayTime="0.3" stereoOffset="-0.02")", 96000.0, 120.0f, 29760, 27840 },
        EchoCase { R"(delayTime="0.5" stereoOffset="2")", 44100.0, 120.0f, 44, 66150 },
        EchoCase { R"(delayTime="0" stereoOffset="0")", 48000.0, 120.0f, 48, 48 },
        EchoCase { R"(delayTime="-3" stereoOffset="0")", 48000.0, 120.0f, 48, 48 },
        EchoCase { R"(delayTime="25" stereoOffset="0")", 44100.0, 120.0f, 441000, 441000 },
        EchoCase { R"(delayTime="9.999" stereoOffset="1")", 44100.0, 120.0f, 418906, 441000 },
        EchoCase { R"(delayTimeFormat="musical_time" delayTime="13" stereoOffset="0")", 44100.0, 120.0f, 22050, 22050 },
        EchoCase { R"(delayTimeFormat="musical_time" delayTime="13.9" stereoOffset="0.1")", 48000.0, 60.0f, 45600, 50400 },
        EchoCase { R"(delayTimeFormat="musical_time" delayTime="10" stereoOffset="0")", 48000.0, 90.0f, 16000, 16000 },
        EchoCase { R"(delayTimeFormat="musical_time" delayTime="0" stereoOffset="0")", 48000.0, 120.0f, 1000, 1000 },
        EchoCase { R"(delayTimeFormat="musical_time" delayTime="25" stereoOffset="0")", 44100.0, 120.0f, 132300, 132300 },
        EchoCase { R"(delayTimeFormat="musical_time" delayTime="-4" stereoOffset="0")", 96000.0, 150.0f, 1600, 1600 },
        EchoCase { R"(delayTimeFormat="musical_time" delayTime="20" stereoOffset="0")", 44100.0, 30.0f, 441000, 441000 }),
    qstest::PrintedCaseName());

TEST (DelayProcessorTest, DivisionTableRunsFromATripletSixtyFourthToADottedWhole)
{
    EXPECT_DOUBLE_EQ (QSDelayProcessor::getDivisionBeats (0.0f), 1.0 / 24.0);
    EXPECT_DOUBLE_EQ (QSDelayProcessor::getDivisionBeats (3.0f), 3.0 / 32.0);
    EXPECT_DOUBLE_EQ (QSDelayProcessor::getDivisionBeats (11.0f), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ (QSDelayProcessor::getDivisionBeats (13.0f), 1.0);
    EXPECT_DOUBLE_EQ (QSDelayProcessor::getDivisionBeats (17.0f), 8.0 / 3.0);
    EXPECT_DOUBLE_EQ (QSDelayProcessor::getDivisionBeats (20.0f), 6.0);
    EXPECT_DOUBLE_EQ (QSDelayProcessor::getDivisionBeats (std::numeric_limits<float>::quiet_NaN()), 1.0 / 24.0);
}

// A quarter note at 120 beats per minute is 0.5 s; when the host moves to 60 the delay glides
// to 1 s over 0.2 s and the echoes then arrive a second after their sound.
TEST (DelayProcessorTest, MusicalTimeFollowsTheHostTempoWithAGlide)
{
    QSTempoManager tempo;
    tempo.setSampleRate (48000.0);
    auto delay = makeDelay (R"(wetLevel="1" feedback="0" stereoOffset="0" delayTimeFormat="musical_time" delayTime="13")",
                            48000.0, &tempo);
    EXPECT_FLOAT_EQ (delay->getTargetDelaySamples (0), 24000.0f);

    tempo.setBpm (60.0f);
    EXPECT_FLOAT_EQ (delay->bpm.load(), 60.0f);

    // 0.1 s in, the glide is half way; after 0.2 s it has arrived.
    qstest::render (
        *delay, 4800, [] (int, int) { return 0.0f; }, 64);
    EXPECT_FLOAT_EQ (delay->getTargetDelaySamples (0), 48000.0f);
    qstest::render (
        *delay, 9600, [] (int, int) { return 0.0f; }, 64);

    const auto out = qstest::render (*delay, 48100, qstest::impulse);
    EXPECT_EQ (qstest::findFirstAbove (out[0], 1), 48000);
    EXPECT_EQ (qstest::findFirstAbove (out[1], 1), 48000);
}

// The glide bends the echoes: the delay moving from 0.1 to 0.2 s (1000 to 2000 samples) while
// an impulse is in the line brings it back after a delay between the two.
TEST (DelayProcessorTest, TimeChangeGlidesOverAFifthOfASecond)
{
    auto setting =
        qstest::makeSettingFromXml (R"(<effect type="delay" wetLevel="1" feedback="0" stereoOffset="0" delayTime="0.1"/>)");
    auto processor = QSEffectProcessorFactory::create (setting->type.load(), setting, nullptr);
    processor->prepareProcessor (10000.0, 64, 2);

    const auto before = qstest::render (
        *processor, 1000, [] (int, int i) { return i == 500 ? 1.0f : 0.0f; }, 64);
    juce::ValueTree node = setting->getNode();
    node.setProperty ("delayTime", 0.2, nullptr);
    ASSERT_FLOAT_EQ (setting->delayTime.load(), 0.2f);
    const auto after = qstest::render (
        *processor, 3000, [] (int, int) { return 0.0f; }, 64);

    // Read position t - d(t) with d(t) = 1000 + t / 2 reaches sample 500 at t = 1000 after the change.
    EXPECT_EQ (qstest::findFirstAbove (before[0], 501), -1);
    EXPECT_NEAR (qstest::findFirstAbove (after[0], 0), 1000, 2);
    EXPECT_EQ (qstest::findFirstAbove (after[0], 1003), -1);
}

// Each repeat comes back scaled by the feedback (tanh is almost linear at these levels); with
// feedback 1 the repeats go on, the path saturating instead of growing.
TEST (DelayProcessorTest, FeedbackScalesEveryRepeatAndSaturatesAtOne)
{
    for (float feedback : { 0.25f, 0.5f, 0.9f })
    {
        auto delay = makeDelay (
            "wetLevel=\"1\" stereoOffset=\"0\" delayTime=\"0.01\" feedback=\"" + juce::String (feedback) + "\"", 48000.0);
        const auto out = qstest::render (*delay, 2500, [] (int, int i) { return i == 0 ? 0.01f : 0.0f; });

        for (int repeat = 1; repeat < 4; ++repeat)
            EXPECT_NEAR (out[0][(size_t) (480 * (repeat + 1))] / out[0][(size_t) (480 * repeat)], feedback, feedback * 0.001f)
                << feedback << " " << repeat;
    }

    auto saturating = makeDelay (R"(wetLevel="1" stereoOffset="0" delayTime="0.01" feedback="1")", 48000.0);
    const auto out =
        qstest::render (*saturating, 48000, [] (int, int i) { return i < 480 ? (i % 2 == 0 ? 1.0f : -1.0f) : 0.0f; });
    float lastRepeatPeak = 0.0f;

    for (int i = 0; i < 48000; ++i)
    {
        ASSERT_LE (std::abs (out[0][(size_t) i]), 2.0f);

        if (i >= 47520)
            lastRepeatPeak = juce::jmax (lastRepeatPeak, std::abs (out[0][(size_t) i]));
    }

    EXPECT_GT (lastRepeatPeak, 0.05f); // the hundredth repeat still sounds (0.9 would leave 3e-5)
}

TEST (DelayProcessorTest, WetLevelScalesTheEchoAndTheDryPassesInFull)
{
    for (float wet : { 0.0f, 0.25f, 1.0f })
    {
        auto delay =
            makeDelay ("feedback=\"0\" stereoOffset=\"0\" delayTime=\"0.01\" wetLevel=\"" + juce::String (wet) + "\"", 48000.0);
        const auto out = qstest::render (*delay, 1000, [] (int, int i) { return i == 0 ? 0.5f : 0.0f; });
        EXPECT_FLOAT_EQ (out[1][0], 0.5f);
        EXPECT_NEAR (out[1][480], wet * std::tanh (0.5f), 1.0e-6f);
    }

    // Wet level 0 with the skip flag: untouched, and nothing enters the line.
    auto skipped = makeDelay (R"(wetLevel="0" feedback="0" stereoOffset="0" delayTime="0.01")", 48000.0);
    skipped->skipWhenInactive = true;
    const auto out = qstest::render (*skipped, 1000, [] (int, int i) { return i == 0 ? 0.5f : 0.0f; });
    EXPECT_FLOAT_EQ (out[0][0], 0.5f);
    EXPECT_EQ (qstest::findFirstAbove (out[0], 1, 0.0f), -1);
}

// Modulated time is in seconds (also in musical time) and lasts as long as the modulation; the
// offset may be modulated negative, swapping the longer side; the wet level and the feedback
// follow the modulation too.
TEST (DelayProcessorTest, ModulationMovesTimeOffsetWetAndFeedbackAndEndsWithTheBlock)
{
    QSTempoManager tempo;
    tempo.setSampleRate (48000.0);
    auto delay = makeDelay (R"(wetLevel="1" feedback="0" stereoOffset="0" delayTimeFormat="musical_time" delayTime="13")",
                            48000.0, &tempo);
    QSModulationData data (16, 8);
    juce::AudioBuffer<float> buffer (2, 150);
    juce::MidiBuffer midi;

    qstest::fillSteps (data, 150,
                       { qstest::makeEffectEntry (QSBindingParameter::FX_DELAY_TIME, 0.5, QSModulationEntry::multiply),
                         qstest::makeEffectEntry (QSBindingParameter::FX_STEREO_OFFSET, -0.2) });
    delay->processWithModulation (buffer, midi, &data, QSBindingLevel::instrument, -1, 0, nullptr, 0);
    EXPECT_FLOAT_EQ (delay->getTargetDelaySamples (0), 6.6f * 48000.0f);
    EXPECT_FLOAT_EQ (delay->getTargetDelaySamples (1), 6.4f * 48000.0f);

    buffer.clear();
    delay->processWithModulation (buffer, midi, nullptr, QSBindingLevel::instrument, -1, 0, nullptr, 0);
    EXPECT_FLOAT_EQ (delay->getTargetDelaySamples (0), 24000.0f);
    EXPECT_FLOAT_EQ (delay->getTargetDelaySamples (1), 24000.0f);

    // Wet level modulated to 0: no echo; feedback modulated to 0.5: the second echo is half.
    auto fixed = makeDelay (R"(wetLevel="1" feedback="0" stereoOffset="0" delayTime="0.01")", 48000.0);
    data.resize (16, 8);
    qstest::fillSteps (data, 1024, { qstest::makeEffectEntry (QSBindingParameter::FX_FEEDBACK, 0.5) });
    auto out = qstest::render (
        *fixed, 1024, [] (int, int i) { return i == 0 ? 0.01f : 0.0f; }, 1024, &data);
    EXPECT_NEAR (out[0][960] / out[0][480], 0.5f, 0.001f);

    qstest::fillSteps (data, 1024, { qstest::makeEffectEntry (QSBindingParameter::FX_WET_LEVEL, 0.0) });
    out = qstest::render (
        *fixed, 1024, [] (int, int i) { return i == 0 ? 0.01f : 0.0f; }, 1024, &data);
    EXPECT_FLOAT_EQ (out[0][0], 0.01f);
    EXPECT_EQ (qstest::findFirstAbove (out[0], 1, 0.0f), -1);
}

// Two delays at different rates in one process each keep their own timing.
TEST (DelayProcessorTest, InstancesAtDifferentRatesKeepTheirOwnTiming)
{
    auto at44 = makeDelay (R"(wetLevel="1" feedback="0" stereoOffset="0" delayTime="0.25")", 44100.0);
    auto at96 = makeDelay (R"(wetLevel="1" feedback="0" stereoOffset="0" delayTime="0.25")", 96000.0);

    EXPECT_EQ (qstest::findFirstAbove (qstest::render (*at44, 12000, qstest::impulse)[0], 1), 11025);
    EXPECT_EQ (qstest::findFirstAbove (qstest::render (*at96, 25000, qstest::impulse)[0], 1), 24000);
}

TEST (DelayProcessorTest, NonFiniteSettingsFallBackToUsableValues)
{
    auto setting = qstest::makeSettingFromXml (R"(<effect type="delay" wetLevel="1" feedback="0.5"/>)");
    QSDelayProcessor delay (nullptr);
    delay.setEffectSetting (setting);
    delay.prepareProcessor (48000.0, 512, 2);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    setting->delayTime = nan;
    setting->stereoOffset = std::numeric_limits<float>::infinity();
    setting->feedback = nan;
    setting->wetLevel = nan;
    delay.effectSettingChanged (setting.get());

    const auto out = qstest::render (delay, 48000, [] (int c, int i) { return (float) std::sin (0.01 * i + c); });

    for (const auto& channel : out)
        for (float sample : channel)
            ASSERT_TRUE (std::isfinite (sample));
}
