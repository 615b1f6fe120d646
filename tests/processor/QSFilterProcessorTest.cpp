/*
 * Builds filter and equaliser effects from short XML elements, runs sines, silence, square waves
 * and noise through them and checks gain, clamped parameters, modulation and bounded output. Most
 * tests take the path of the support header: the element becomes a setting, the factory picks a
 * processor for its type, prepares it, and the buffer is then processed in place. The last test
 * goes through an effect chain instead, which has to be rebuilt from its settings and prepared
 * before it can process. The sample rate matters to the expected numbers, because the upper cutoff
 * limit lies just under half of it.
 */
#include "QSFilterEffectTestSupport.h"

#include "engine/QSBinding.h"
#include "engine/QSModulationData.h"
#include "processor/effects/QSEQProcessor.h"
#include "processor/effects/QSEffectChain.h"
#include "processor/effects/QSFilterProcessor.h"
#include "processor/effects/QSOnePoleLowPassFilterProcessor.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// One point on a frequency response: the element, the sine sent through it, and the gain it should
// have, give or take marginDb. GoogleTest finds PrintTo through the type's namespace and uses it
// to describe a failing case.
struct ResponseCase
{
    const char* xml;
    double frequency;
    double expectedDb;
    double marginDb;

    friend void PrintTo (const ResponseCase& c, std::ostream* os) { *os << c.xml << " at " << c.frequency << " Hz"; }
};

class FilterResponseTest : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P (FilterResponseTest, GainAtFrequencyIsWithinMargin)
{
    const auto& c = GetParam();
    auto processor = qstest::makePreparedEffect (c.xml);
    ASSERT_NE (processor, nullptr);
    // The gain is taken over the second half of a one-second render, so the filter's start-up
    // transient does not count towards it.
    EXPECT_NEAR (qstest::measureGainDb (*processor, c.frequency), c.expectedDb, c.marginDb) << c.xml << " at " << c.frequency;
}

// The expected values follow from the ideal slopes. 8000 Hz is three octaves above 1000 Hz, so 12
// dB per octave gives about -36 dB; resonance 2 gives 20 * log10 (2) = 6 dB at the cutoff; 6000 Hz
// is 100 times the 60 Hz default, so a one-pole filter gives -40 dB. Margins are wide where a
// digital filter bends away from the ideal curve near half the sample rate, or where a notch is so
// deep that its exact depth means little.
INSTANTIATE_TEST_SUITE_P (Responses, FilterResponseTest,
                          ::testing::Values (
                              // State-variable low-pass: flat below, -3 dB at a Butterworth cutoff, 12 dB per octave above.
                              ResponseCase { R"(<effect type="lowpass" frequency="1000"/>)", 100.0, 0.0, 0.2 },
                              ResponseCase { R"(<effect type="lowpass" frequency="1000"/>)", 1000.0, -3.0, 0.3 },
                              ResponseCase { R"(<effect type="lowpass" frequency="1000"/>)", 8000.0, -36.6, 2.0 },
                              ResponseCase { R"(<effect type="lowpass_4pl" frequency="1000" resonance="2"/>)", 1000.0, 6.0, 0.3 },
                              ResponseCase { R"(<effect type="highpass" frequency="1000"/>)", 125.0, -36.1, 1.0 },
                              ResponseCase { R"(<effect type="highpass" frequency="1000"/>)", 10000.0, 0.0, 0.2 },
                              // Band-pass peak gain equals the resonance.
                              ResponseCase { R"(<effect type="bandpass" frequency="3000" resonance="1"/>)", 3000.0, 0.0, 0.3 },
                              ResponseCase { R"(<effect type="bandpass" frequency="3000" resonance="1"/>)", 300.0, -20.0, 1.0 },
                              // One-pole low-pass: -3 dB at the cutoff, 6 dB per octave above.
                              ResponseCase { R"(<effect type="lowpass_1pl" frequency="1000"/>)", 100.0, 0.0, 0.2 },
                              ResponseCase { R"(<effect type="lowpass_1pl" frequency="1000"/>)", 1000.0, -3.0, 0.5 },
                              ResponseCase { R"(<effect type="lowpass_1pl" frequency="1000"/>)", 10000.0, -20.0, 2.5 },
                              // An unset frequency filters at 60 Hz.
                              ResponseCase { R"(<effect type="lowpass_1pl"/>)", 6000.0, -40.0, 3.0 },
                              // Peak: gain 1 is flat, gain 20 is clamped to a factor 10 (+20 dB), gain 0 cuts deeply.
                              ResponseCase { R"(<effect type="peak" frequency="1000" q="1" gain="1"/>)", 1000.0, 0.0, 0.05 },
                              ResponseCase { R"(<effect type="peak" frequency="1000" q="1" gain="20"/>)", 1000.0, 20.0, 0.3 },
                              ResponseCase { R"(<effect type="peak" frequency="1000" q="1" gain="4"/>)", 10000.0, 0.0, 1.0 },
                              ResponseCase { R"(<effect type="peak" frequency="1000" q="1" gain="0"/>)", 1000.0, -70.0, 12.0 },
                              // Notch: deep at its frequency, flat far from it.
                              ResponseCase { R"(<effect type="notch" frequency="1000" q="1"/>)", 1000.0, -80.0, 40.0 },
                              ResponseCase { R"(<effect type="notch" frequency="1000" q="1"/>)", 100.0, 0.0, 0.3 }),
                          qstest::PrintedCaseName());

TEST (FilterProcessorTest, CutoffAndResonanceAreClamped)
{
    struct Case
    {
        const char* xml;
        float cutoff;
        float resonance;
    };

    // Each case gives the values expected after clamping. 20 Hz rises to 60 Hz, and 30000 Hz falls
    // to 22040 Hz, which is 10 Hz below half of 44100. Values that are not finite take a default
    // rather than a limit: an infinite resonance becomes 0.7071, not the maximum of 5.
    for (const auto& c : { Case { R"(<effect type="lowpass" frequency="20" resonance="0"/>)", 60.0f, 0.01f },
                           Case { R"(<effect type="lowpass" frequency="30000" resonance="9"/>)", 22040.0f, 5.0f },
                           Case { R"(<effect type="highpass" frequency="nan" resonance="inf"/>)", 60.0f, 0.70710677f } })
    {
        auto processor = qstest::makePreparedEffect (c.xml);
        auto* filter = dynamic_cast<QSFilterProcessor*> (processor.get());
        ASSERT_NE (filter, nullptr);
        // The result is ignored; the render makes the filter process audio, so the getters below
        // report what those blocks ran with.
        qstest::measureGainDb (*filter, 100.0);
        EXPECT_FLOAT_EQ (filter->getCutoffInUse(), c.cutoff) << c.xml;
        EXPECT_FLOAT_EQ (filter->getResonanceInUse(), c.resonance) << c.xml;
    }
}

// A modulated resonance must last no longer than the block whose data carries it. If the filter
// kept the last modulated value, a modulator that stops would leave the sound changed.
TEST (FilterProcessorTest, ResonanceModulationAppliesOnlyWhileEntriesArrive)
{
    auto processor = qstest::makePreparedEffect (R"(<effect type="lowpass" frequency="1000" resonance="0.7"/>)");
    auto* filter = dynamic_cast<QSFilterProcessor*> (processor.get());
    ASSERT_NE (filter, nullptr);

    QSModulationData data (8, 4);
    QSModulationEntry entry;
    entry.type = QSBindingType::effect;
    entry.level = QSBindingLevel::instrument;
    entry.parameter = QSBindingParameter::FX_FILTER_RESONANCE;
    entry.effectIndex = 0;
    // With mode set the entry replaces the element's value: 2.0 is expected below, not a sum with
    // 0.7 or a product.
    entry.mode = QSModulationEntry::set;
    entry.value = 2.0;
    data.addEntry (0, entry);

    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    filter->processWithModulation (buffer, midi, &data, QSBindingLevel::instrument, -1, 0, nullptr, 0);
    EXPECT_FLOAT_EQ (filter->getResonanceInUse(), 2.0f);

    // No modulation data at all this time, so the filter must go back to the 0.7 of its own
    // setting.
    filter->processWithModulation (buffer, midi, nullptr, QSBindingLevel::instrument, -1, 0, nullptr, 0);
    EXPECT_FLOAT_EQ (filter->getResonanceInUse(), 0.7f);
}

TEST (FilterProcessorTest, OnePoleAndEqClampTheirParameters)
{
    auto onePole = qstest::makePreparedEffect (R"(<effect type="lowpass_1pl" frequency="99999"/>)");
    auto* lowPass = dynamic_cast<QSOnePoleLowPassFilterProcessor*> (onePole.get());
    ASSERT_NE (lowPass, nullptr);
    qstest::measureGainDb (*lowPass, 100.0);
    EXPECT_DOUBLE_EQ (lowPass->getCutoffInUse(), 22040.0);

    auto eqProcessor = qstest::makePreparedEffect (R"(<effect type="peak" frequency="10" q="50" gain="-3"/>)");
    auto* eq = dynamic_cast<QSEQProcessor*> (eqProcessor.get());
    ASSERT_NE (eq, nullptr);
    // These are read straight after preparing, with no block rendered: 10 Hz rises to 60, q 50
    // falls to 18 and the negative gain becomes 0.
    EXPECT_FLOAT_EQ (eq->frequency.load(), 60.0f);
    EXPECT_FLOAT_EQ (eq->q.load(), 18.0f);
    EXPECT_FLOAT_EQ (eq->gain.load(), 0.0f);
    EXPECT_EQ (eq->mode.load(), 1);
    // The temporary processor lives until the end of this full expression, so the cast pointer is
    // still valid when it is compared with nullptr.
    EXPECT_EQ (dynamic_cast<QSEQProcessor*> (qstest::makePreparedEffect (R"(<effect type="notch"/>)").get()) != nullptr, true);
}

// Extreme settings and inputs, including a cutoff stored at a high rate and then prepared at a
// low one, over many blocks and in mono and stereo, give finite, bounded output.
TEST (FilterProcessorTest, OutputStaysFiniteAndBounded)
{
    const char* settings[] = {
        R"(<effect type="lowpass" frequency="1e9" resonance="1e9"/>)",
        R"(<effect type="lowpass" frequency="-5" resonance="-5"/>)",
        R"(<effect type="bandpass" frequency="40000" resonance="0"/>)",
        R"(<effect type="highpass" frequency="45000"/>)",
        R"(<effect type="lowpass_1pl" frequency="1e30"/>)",
        R"(<effect type="peak"/>)",
        R"(<effect type="peak" frequency="1e9" q="1e9" gain="1e9"/>)",
        R"(<effect type="peak" frequency="-1" q="0" gain="0"/>)",
        R"(<effect type="notch" frequency="47000" q="1e-9"/>)",
    };

    // A fixed seed gives the same noise on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (const char* xml : settings)
        for (int channels : { 1, 2 })
            for (int inputKind = 0; inputKind < 4; ++inputKind)
            {
                // A new setting and processor for each combination, so that no filter state is
                // carried from a loud input into the silence case.
                auto setting = qstest::makeSettingFromXml (xml);
                auto processor = QSEffectProcessorFactory::create (setting->type.load(), setting, nullptr);
                ASSERT_NE (processor, nullptr) << xml;
                // Cutoffs such as 45000 and 47000 Hz fit under half of 96000 but lie far above
                // half of 44100. The second prepare must bring them down again, or the filter
                // would run beyond its usable range.
                processor->prepareProcessor (96000.0, 256, 2);
                processor->prepareProcessor (44100.0, 256, 2);

                juce::AudioBuffer<float> buffer (channels, 1000); // longer than prepared
                juce::MidiBuffer midi;
                float largest = 0.0f;

                for (int block = 0; block < 100; ++block)
                {
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < buffer.getNumSamples(); ++i)
                        {
                            // In order: silence, a square wave with a period of 14 samples, a sign
                            // change on each sample at 100000, and noise within -1..1. The whole
                            // array is built for each sample, so the random generator advances for
                            // the other inputs too.
                            const float values[] = { 0.0f, ((i / 7) % 2 == 0) ? 1.0f : -1.0f, (i % 2 == 0) ? 1.0e5f : -1.0e5f,
                                                     uniform (random) };
                            buffer.setSample (c, i, values[inputKind]);
                        }

                    processor->processWithModulation (buffer, midi, nullptr, 0, -1, 0, nullptr, 0);

                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < buffer.getNumSamples(); ++i)
                        {
                            const float y = buffer.getSample (c, i);
                            // This has to come before the maximum is updated: a NaN loses the
                            // comparison in jmax and would leave no trace in largest.
                            ASSERT_TRUE (std::isfinite (y)) << xml << " input " << inputKind;
                            largest = juce::jmax (largest, std::abs (y));
                        }
                }

                // The limit is 200 times the loudest input, about 46 dB. It is the same for the
                // quieter inputs, where it mainly catches a filter that runs away.
                EXPECT_LT (largest, 1.0e5f * 200.0f) << xml << " input " << inputKind;

                // Silence must come out as exact zeros, so even tiny leftover noise from the
                // filter fails here.
                if (inputKind == 0)
                {
                    EXPECT_EQ (largest, 0.0f) << xml;
                }
            }
}

TEST (FilterProcessorTest, ChainBuiltFromFilterSettingsFilters)
{
    struct Case
    {
        const char* xml;
        const char* kind;
    };

    for (const auto& c : { Case { R"(<effect type="lowpass" frequency="200"/>)", "Filter" },
                           Case { R"(<effect type="lowpass_1pl" frequency="200"/>)", "OnePoleLowPass" },
                           Case { R"(<effect type="notch" frequency="5000" q="0.5"/>)", "EQ" } })
    {
        QSEffectChain chain (nullptr);
        // The order matters: rebuild creates the processors from the settings, prepare readies
        // them, and getProcessor then shows by name which class was chosen for the type.
        chain.rebuild ({ qstest::makeSettingFromXml (c.xml) });
        chain.prepare (44100.0, 512, 2, true);
        ASSERT_NE (chain.getProcessor (0), nullptr) << c.xml;
        EXPECT_EQ (chain.getProcessor (0)->getName(), juce::String (c.kind));

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        double inEnergy = 0.0, outEnergy = 0.0;

        for (int block = 0; block < 40; ++block)
        {
            for (int i = 0; i < 512; ++i)
            {
                // The phase runs on from block to block through block * 512 + i; a sine restarted
                // in each block would add clicks with energy at other frequencies.
                const float x = (float) std::sin (2.0 * juce::MathConstants<double>::pi * 5000.0 * (block * 512 + i) / 44100.0);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);

                if (block >= 20)
                    inEnergy += (double) x * x;
            }

            chain.process (buffer, midi, nullptr);

            // Blocks 20 to 39 are compared, about 0.23 seconds, after the filters have settled.
            // The right channel is measured here, while measureGainDb looks at the left one.
            if (block >= 20)
                for (int i = 0; i < 512; ++i)
                    outEnergy += (double) buffer.getSample (1, i) * buffer.getSample (1, i);
        }

        // 5000 Hz is 25 times the one-pole cutoff of 200 Hz, which gives about -28 dB; the
        // state-variable low-pass cuts more, and the notch sits on the sine itself. All three are
        // therefore well below -20 dB.
        EXPECT_LT (10.0 * std::log10 (outEnergy / inEnergy), -20.0) << c.xml;
    }
}
} // namespace
