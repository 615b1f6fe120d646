#include "QSTimeEffectTestSupport.h"

#include "processor/effects/QSPhaserProcessor.h"

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<QSPhaserProcessor> makePhaser (const juce::String& attributes, double rate = 44100.0)
{
    auto setting = qstest::makeSettingFromXml ("<effect type=\"phaser\" " + attributes + "/>");
    auto processor = QSEffectProcessorFactory::create (setting->type.load(), setting, nullptr);
    std::unique_ptr<QSPhaserProcessor> phaser (dynamic_cast<QSPhaserProcessor*> (processor.release()));

    if (phaser != nullptr)
        phaser->prepareProcessor (rate, 512, 2);

    return phaser;
}

/** The gain in dB of channel 0 for a sine over the last half of one second, optionally with
    the centre frequency modulated (set) in every block. */
double gainDb (QSPhaserProcessor& phaser, double frequency, double modulatedCentre = -1.0, double rate = 44100.0)
{
    QSModulationData data (8, 4);

    if (modulatedCentre > 0.0)
        qstest::fillSteps (data, 512, { qstest::makeEffectEntry (QSBindingParameter::FX_CENTER_FREQUENCY, modulatedCentre) });

    const auto sine = [&] (int, int i)
    { return (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate)); };
    const int total = (int) rate;
    const auto out = qstest::render (phaser, total, sine, 512, modulatedCentre > 0.0 ? &data : nullptr);
    double in = 0.0, energy = 0.0;

    for (int i = total / 2; i < total; ++i)
    {
        in += (double) sine (0, i) * sine (0, i);
        energy += (double) out[0][(size_t) i] * out[0][(size_t) i];
    }

    return 10.0 * std::log10 (juce::jmax (1.0e-30, energy) / in);
}
} // namespace

TEST (PhaserProcessorTest, SettingsAreClampedToTheirRanges)
{
    auto phaser = makePhaser ("centerFrequency=\"30000\" feedback=\"4\" modRate=\"50\" modDepth=\"-3\" mix=\"2\"");
    ASSERT_NE (phaser, nullptr);
    EXPECT_EQ (phaser->getName(), juce::String ("Phaser"));
    EXPECT_TRUE (phaser->canProcessMono());
    EXPECT_FLOAT_EQ (phaser->centreFrequency.load(), 22000.0f);
    EXPECT_FLOAT_EQ (phaser->feedback.load(), 1.0f);
    EXPECT_FLOAT_EQ (phaser->rate.load(), 10.0f);
    EXPECT_FLOAT_EQ (phaser->depth.load(), 0.0f);
    EXPECT_FLOAT_EQ (phaser->mix.load(), 1.0f);

    auto defaults = makePhaser ("");
    EXPECT_FLOAT_EQ (defaults->centreFrequency.load(), 400.0f);
    EXPECT_FLOAT_EQ (defaults->feedback.load(), 0.7f);
    EXPECT_FLOAT_EQ (defaults->mix.load(), 0.8f);
    EXPECT_FLOAT_EQ (defaults->rate.load(), 0.2f);
    EXPECT_FLOAT_EQ (defaults->depth.load(), 0.2f);
}

// Half dry, half through six all-pass stages at the centre frequency: the chain turns the phase
// by 540 degrees at the centre (a notch) and by 360 degrees at 0.577 of it (a peak). Moving the
// centre from 1000 to 1732 Hz moves the notch from 1000 to 1732 Hz and turns 1000 Hz into a
// peak; the same move through modulation does the same.
TEST (PhaserProcessorTest, NotchFollowsTheCentreFrequencySetOrModulated)
{
    const juce::String still = "mix=\"0.5\" modDepth=\"0\" feedback=\"0\" ";

    EXPECT_LT (gainDb (*makePhaser (still + "centerFrequency=\"1000\""), 1000.0), -25.0);
    EXPECT_GT (gainDb (*makePhaser (still + "centerFrequency=\"1000\""), 577.0), -0.5);
    EXPECT_GT (gainDb (*makePhaser (still + "centerFrequency=\"1732\""), 1000.0), -0.5);
    EXPECT_LT (gainDb (*makePhaser (still + "centerFrequency=\"1732\""), 1732.0), -25.0);

    EXPECT_GT (gainDb (*makePhaser (still + "centerFrequency=\"1000\""), 1000.0, 1732.0), -0.5);
    EXPECT_LT (gainDb (*makePhaser (still + "centerFrequency=\"1000\""), 1732.0, 1732.0), -25.0);

    // Fully dry passes everything.
    EXPECT_NEAR (gainDb (*makePhaser ("mix=\"0\" modDepth=\"0\" feedback=\"0\" centerFrequency=\"1000\""), 1000.0), 0.0, 0.1);
}

// Outside the phaser's own range (0 Hz, above 20 kHz, at low rates above a third of the
// rate) and with feedback at or beyond 1 the output stays finite and bounded.
TEST (PhaserProcessorTest, ExtremeCentreAndFeedbackStayFiniteAndBounded)
{
    for (double rate : { 32000.0, 44100.0, 96000.0 })
        for (const char* centre : { "0", "20000", "22000", "30000" })
        {
            auto phaser = makePhaser (
                juce::String ("feedback=\"5\" modDepth=\"1\" modRate=\"10\" mix=\"1\" centerFrequency=\"") + centre + "\"", rate);
            juce::Random random (3);
            const auto out =
                qstest::render (*phaser, (int) (3 * rate), [&] (int, int) { return random.nextFloat() * 2.0f - 1.0f; });

            for (const auto& channel : out)
                for (float sample : channel)
                {
                    ASSERT_TRUE (std::isfinite (sample)) << rate << " " << centre;
                    ASSERT_LE (std::abs (sample), 200.0f) << rate << " " << centre;
                }
        }
}

TEST (PhaserProcessorTest, DisabledLeavesTheBufferAndModulationReturnsToTheSetting)
{
    auto phaser = makePhaser ("enabled=\"0\" mix=\"1\"");
    const auto out = qstest::render (*phaser, 600, [] (int, int) { return 0.3f; });
    EXPECT_FLOAT_EQ (out[0][599], 0.3f);

    auto running = makePhaser ("mix=\"0.5\" modDepth=\"0\" feedback=\"0\" centerFrequency=\"1000\"");
    gainDb (*running, 1000.0, 1732.0);
    EXPECT_FLOAT_EQ (running->getCentreFrequencyInUse(), 1732.0f);
    EXPECT_LT (gainDb (*running, 1000.0), -25.0);
    EXPECT_FLOAT_EQ (running->getCentreFrequencyInUse(), 1000.0f);
}
