#include "QSTimeEffectTestSupport.h"

#include "processor/effects/QSChorusProcessor.h"

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<QSChorusProcessor> makeChorus (const juce::String& attributes, double rate)
{
    auto setting = qstest::makeSettingFromXml ("<effect type=\"chorus\" " + attributes + "/>");
    auto processor = QSEffectProcessorFactory::create (setting->type.load(), setting, nullptr);
    std::unique_ptr<QSChorusProcessor> chorus (dynamic_cast<QSChorusProcessor*> (processor.release()));

    if (chorus != nullptr)
        chorus->prepareProcessor (rate, 512, 2);

    return chorus;
}

/** The frequency of the delay's swing around its mean on the line of a channel, from the
    zero crossings over the given number of samples. */
double measureSwingFrequency (QSChorusProcessor& chorus, int channel, int numSamples, double rate, double mean)
{
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    int crossings = 0, first = -1, last = -1;
    double previous = 0.0;

    for (int start = 0; start < numSamples; start += 64)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, 0.1f); // not silent, so the chorus never goes idle

        chorus.processWithModulation (buffer, midi, nullptr, QSBindingLevel::instrument, -1, 0, nullptr, 0);
        const double value = chorus.getDelayInSamples (channel) - mean;

        if (start > 0 && (previous < 0.0) != (value < 0.0))
        {
            ++crossings;
            last = start;

            if (first < 0)
                first = start;
        }

        previous = value;
    }

    if (crossings < 3)
        return 0.0;

    return (crossings - 1) / 2.0 / ((last - first) / rate);
}
} // namespace

TEST (ChorusProcessorTest, SettingsAreClampedAndDefaultsFollowTheSetting)
{
    auto chorus = makeChorus ("mix=\"3\" modDepth=\"-2\" modRate=\"50\"", 44100.0);
    ASSERT_NE (chorus, nullptr);
    EXPECT_EQ (chorus->getName(), juce::String ("Chorus"));
    EXPECT_FALSE (chorus->canProcessMono());
    EXPECT_FLOAT_EQ (chorus->mix.load(), 1.0f);
    EXPECT_FLOAT_EQ (chorus->modDepth.load(), 0.0f);
    EXPECT_FLOAT_EQ (chorus->modRate.load(), 10.0f);

    auto defaults = makeChorus ("", 44100.0);
    EXPECT_FLOAT_EQ (defaults->mix.load(), 0.5f);
    EXPECT_FLOAT_EQ (defaults->modDepth.load(), 0.2f);
    EXPECT_FLOAT_EQ (defaults->modRate.load(), 0.2f);
}

// Without modulation depth, channel 0 hears the input 0.707 x 20 ms later and channel 1 0.5 x
// 20 ms later; two instances at different rates in one process each keep their own timing,
// whichever was built last.
TEST (ChorusProcessorTest, EchoTimesFollowEachInstancesOwnRate)
{
    auto at44 = makeChorus ("mix=\"1\" modDepth=\"0\"", 44100.0);
    auto at96 = makeChorus ("mix=\"1\" modDepth=\"0\"", 96000.0);
    EXPECT_EQ (at44->getBuiltSampleRate(), 44100.0);
    EXPECT_EQ (at96->getBuiltSampleRate(), 96000.0);

    for (auto* chorus : { at44.get(), at96.get() })
    {
        const double rate = chorus->getBuiltSampleRate();
        const auto out = qstest::render (*chorus, (int) (0.05 * rate), qstest::impulse);
        const int window = (int) (0.05 * rate);

        EXPECT_NEAR (qstest::centroid (out[0], 1, window), 0.02 * rate * 0.707, 0.05) << rate;
        EXPECT_NEAR (qstest::centroid (out[1], 1, window), 0.02 * rate * 0.5, 0.05) << rate;
        EXPECT_NEAR (out[0][0], 0.0f, 1.0e-6f); // mix 1: no dry signal
    }
}

TEST (ChorusProcessorTest, MixBlendsDryAndDelayedLinearly)
{
    for (float mix : { 0.0f, 0.25f, 0.8f })
    {
        auto chorus = makeChorus ("mix=\"" + juce::String (mix) + "\" modDepth=\"0\"", 48000.0);
        const auto out = qstest::render (*chorus, 2400, qstest::impulse);

        for (int channel = 0; channel < 2; ++channel)
        {
            double echo = 0.0;

            for (int i = 1; i < 2400; ++i)
                echo += out[(size_t) channel][(size_t) i];

            EXPECT_NEAR (out[(size_t) channel][0], 1.0f - mix, 1.0e-6f) << mix;
            EXPECT_NEAR (echo, mix, 1.0e-5) << mix;
        }
    }
}

// The modulation swings channel 0's line over 0.707 x base x (1 +- depth) at the rate and
// channel 1's over 0.5 x base x (1 -+ depth) at 1.1111 times the rate. Preparing another instance
// at another rate in between must not change the first one's swing.
TEST (ChorusProcessorTest, ModulatedDelaySpreadAndRateHoldAtEveryRate)
{
    // The first instance runs before the second is built and prepared at its own rate.
    auto at44 = makeChorus ("mix=\"0.5\" modDepth=\"0.5\" modRate=\"4\"", 44100.0);
    qstest::render (*at44, 512, [] (int, int) { return 0.1f; });
    auto at96 = makeChorus ("mix=\"0.5\" modDepth=\"0.5\" modRate=\"4\"", 96000.0);

    for (auto* chorus : { at44.get(), at96.get(), at44.get() })
    {
        const double rate = chorus->getBuiltSampleRate();
        const double base = 0.02 * rate;
        double low0 = 1.0e9, high0 = 0.0, low1 = 1.0e9, high1 = 0.0;
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        for (int start = 0; start < (int) rate; start += 64)
        {
            qstest::fillBuffer (buffer, 0.1f);
            chorus->processWithModulation (buffer, midi, nullptr, QSBindingLevel::instrument, -1, 0, nullptr, 0);
            low0 = juce::jmin (low0, chorus->getDelayInSamples (0));
            high0 = juce::jmax (high0, chorus->getDelayInSamples (0));
            low1 = juce::jmin (low1, chorus->getDelayInSamples (1));
            high1 = juce::jmax (high1, chorus->getDelayInSamples (1));
        }

        EXPECT_NEAR (low0, base * 0.707 * 0.5, base * 0.01) << rate;
        EXPECT_NEAR (high0, base * 0.707 * 1.5, base * 0.01) << rate;
        EXPECT_NEAR (low1, base * 0.5 * 0.5, base * 0.01) << rate;
        EXPECT_NEAR (high1, base * 0.5 * 1.5, base * 0.01) << rate;

        EXPECT_NEAR (measureSwingFrequency (*chorus, 0, (int) (2 * rate), rate, base * 0.707), 4.0, 0.1) << rate;
        EXPECT_NEAR (measureSwingFrequency (*chorus, 1, (int) (2 * rate), rate, base * 0.5), 4.0 * 1.1111, 0.1) << rate;
    }
}

TEST (ChorusProcessorTest, MixZeroIsUntouchedWhenSkippedAndDryOtherwise)
{
    for (bool skip : { true, false })
    {
        auto chorus = makeChorus ("mix=\"0\"", 44100.0);
        chorus->skipWhenInactive = skip;
        const auto input = [] (int channel, int i) { return (float) (0.5 * std::sin (i * 12.9898 + channel * 78.233)); };
        const auto out = qstest::render (*chorus, 4096, input);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (out[(size_t) channel][(size_t) i], input (channel, i)) << skip << " " << i;
    }
}

// Mix modulated to 1 over a 150-sample block reaches all three sub-blocks (64, 64, 22); the
// next block without modulation runs with the setting's mix of 0 again.
TEST (ChorusProcessorTest, ModulationReachesEverySubBlockAndEndsWithTheBlock)
{
    auto chorus = makeChorus ("mix=\"0\" modDepth=\"0\"", 44100.0);
    QSModulationData data (4, 4);
    qstest::fillSteps (data, 150, { qstest::makeEffectEntry (QSBindingParameter::FX_MIX, 1.0) });

    juce::AudioBuffer<float> buffer (2, 150);
    juce::MidiBuffer midi;
    qstest::fillBuffer (buffer, 0.5f);
    chorus->processWithModulation (buffer, midi, &data, QSBindingLevel::instrument, -1, 0, nullptr, 0);

    // Fully wet and the lines (441 and 623 samples) still empty: silence everywhere.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 150; ++i)
            ASSERT_NEAR (buffer.getSample (channel, i), 0.0f, 1.0e-6f) << channel << " " << i;

    qstest::fillBuffer (buffer, 0.5f);
    chorus->processWithModulation (buffer, midi, nullptr, QSBindingLevel::instrument, -1, 0, nullptr, 0);
    EXPECT_FLOAT_EQ (buffer.getSample (0, 149), 0.5f);
    EXPECT_FLOAT_EQ (buffer.getSample (1, 149), 0.5f);

    // Depth and rate through modulation: the line swings.
    qstest::fillSteps (data, 150,
                       { qstest::makeEffectEntry (QSBindingParameter::FX_MOD_DEPTH, 1.0),
                         qstest::makeEffectEntry (QSBindingParameter::FX_MOD_RATE, 10.0) });
    const double before = chorus->getDelayInSamples (0);

    for (int block = 0; block < 20; ++block)
        chorus->processWithModulation (buffer, midi, &data, QSBindingLevel::instrument, -1, 0, nullptr, 0);

    EXPECT_GT (std::abs (chorus->getDelayInSamples (0) - before), 10.0);
}

TEST (ChorusProcessorTest, GoesIdleAfterASilentSecondAndResumesWithSound)
{
    auto chorus = makeChorus ("mix=\"0.5\"", 44100.0);
    qstest::render (*chorus, 4410, [] (int, int i) { return i < 2000 ? 0.5f : 0.0f; });
    EXPECT_FALSE (chorus->isIdle());

    qstest::render (*chorus, 2 * 44100, [] (int, int) { return 0.0f; });
    EXPECT_TRUE (chorus->isIdle());

    const auto out = qstest::render (*chorus, 64, [] (int, int) { return 0.25f; });
    EXPECT_FALSE (chorus->isIdle());
    EXPECT_NEAR (out[0][0], 0.125f, 1.0e-6f); // half dry, the line is still empty
}
