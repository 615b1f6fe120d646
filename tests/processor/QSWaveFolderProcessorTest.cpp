/*
 * Checks the wave folder and the gain effect from the bare fold formula up to a chain holding
 * both. Settings start as XML and become prepared processors, which then change constant or
 * extreme buffers in place, with or without modulation data. Modulated values stand in for the
 * base settings, and out-of-range settings are limited before use. The expected samples follow
 * from the fold arithmetic, while the stress test asks only for finite, bounded output.
 */
#include "QSFilterEffectTestSupport.h"

#include "engine/QSBinding.h"
#include "engine/QSModulationData.h"
#include "processor/effects/QSEffectChain.h"
#include "processor/effects/QSGainProcessor.h"
#include "processor/effects/QSWaveFolderProcessor.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace
{
struct FoldCase
{
    float input;
    float drive;
    float threshold;
    float expected;

    // Defined as a friend inside the struct, it is found by argument lookup when GoogleTest prints
    // a case.
    friend void PrintTo (const FoldCase& c, std::ostream* os)
    {
        *os << c.input << " drive " << c.drive << " threshold " << c.threshold;
    }
};

class WaveFolderFoldTest : public ::testing::TestWithParam<FoldCase>
{
};

TEST_P (WaveFolderFoldTest, ReflectsOnceAtTheThreshold)
{
    const auto& c = GetParam();
    EXPECT_NEAR (QSWaveFolderProcessor::fold (c.input, c.drive, c.threshold), c.expected, 1.0e-6f);
}

// The input is multiplied by the drive, mirrored at the threshold if it lies beyond, and divided
// by the drive again. For 0.3 with drive 2: 0.6 exceeds 0.25, 2 * 0.25 - 0.6 is -0.1, and halved
// that is -0.05. The last two cases stay below the threshold and come back unchanged, whatever the
// drive.
INSTANTIATE_TEST_SUITE_P (Folds, WaveFolderFoldTest,
                          ::testing::Values (FoldCase { 0.4f, 1.0f, 0.25f, 0.1f }, FoldCase { -0.4f, 1.0f, 0.25f, -0.1f },
                                             FoldCase { 0.3f, 2.0f, 0.25f, -0.05f }, FoldCase { 0.2f, 1.0f, 0.25f, 0.2f },
                                             FoldCase { 0.1f, 0.5f, 0.25f, 0.1f }),
                          qstest::PrintedCaseName());

TEST (WaveFolderProcessorTest, SettingsAreClampedAndModulationFoldsEverySubBlock)
{
    auto processor = qstest::makePreparedEffect (R"(<effect type="wave_folder" drive="1000" threshold="2"/>)");
    auto* folder = dynamic_cast<QSWaveFolderProcessor*> (processor.get());
    ASSERT_NE (folder, nullptr);
    EXPECT_FLOAT_EQ (folder->baseDrive.load(), 100.0f);
    EXPECT_FLOAT_EQ (folder->baseThreshold.load(), 1.0f);

    // Threshold modulated to 0.25 in three steps of a 150-sample block: every sample is folded.
    QSModulationData data (4, 4);
    QSModulationEntry entry;
    entry.type = QSBindingType::effect;
    entry.level = QSBindingLevel::instrument;
    // With the base values of drive 100 and threshold 1, an input of 0.4 would give (2 - 40) / 100
    // = -0.38. The modulated threshold of 0.25 and drive of 1 give 0.5 - 0.4 = 0.1, so a sample
    // that missed the modulation stands out.
    entry.parameter = QSBindingParameter::FX_THRESHOLD;
    entry.effectIndex = 0;
    entry.value = 0.25;
    QSModulationEntry driveEntry = entry;
    driveEntry.parameter = QSBindingParameter::FX_DRIVE;
    driveEntry.value = 1.0;

    for (int step = 0; step < 3; ++step)
    {
        // Each step needs its own pair of entries, because the block is processed in parts that
        // read different steps.
        data.addEntry (step, entry);
        data.addEntry (step, driveEntry);
    }

    juce::AudioBuffer<float> buffer (2, 150);
    juce::MidiBuffer midi;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 150; ++i)
            buffer.setSample (c, i, 0.4f);

    // The level passed here is the one stored in the entries.
    folder->processWithModulation (buffer, midi, &data, QSBindingLevel::instrument, -1, 0, nullptr, 0);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 150; ++i)
            ASSERT_NEAR (buffer.getSample (c, i), 0.1f, 1.0e-6f) << c << " " << i;
}

TEST (GainProcessorTest, LevelsAreLinearAndClamped)
{
    struct Case
    {
        const char* xml;
        double expectedDb;
    };

    // Without a level the gain is a factor of 0.5, about -6 dB. A bare number is read as decibels:
    // 40 would be a factor of 100 and is held at 8, about 18 dB. The dB suffix is accepted too.
    for (const auto& c : { Case { R"(<effect type="gain"/>)", 20.0 * std::log10 (0.5) },
                           Case { R"(<effect type="gain" level="40"/>)", 20.0 * std::log10 (8.0) },
                           Case { R"(<effect type="gain" level="-12dB"/>)", -12.0 } })
    {
        auto processor = qstest::makePreparedEffect (c.xml);
        ASSERT_NE (processor, nullptr);
        EXPECT_NEAR (qstest::measureGainDb (*processor, 440.0), c.expectedDb, 0.05) << c.xml;
    }
}

// Extreme settings, modulated values (including infinity and NaN) and inputs give finite,
// bounded output over many blocks, in mono and stereo.
TEST (WaveFolderProcessorTest, GainAndFolderStayFiniteAndBounded)
{
    const char* settings[] = { R"(<effect type="wave_folder" drive="1e9" threshold="-3"/>)",
                               R"(<effect type="wave_folder" drive="-1" threshold="1e9"/>)",
                               R"(<effect type="gain" level="1e9"/>)", R"(<effect type="gain" level="-1e9"/>)" };
    const double modulatedValues[] = { 0.0, -1.0e9, 1.0e9, std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN() };
    // The fixed seed makes the noise the same on every run.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (const char* xml : settings)
        for (double modulated : modulatedValues)
            for (int channels : { 1, 2 })
            {
                // A new processor for each combination keeps state from leaking between them. The
                // blocks of 500 samples are longer than the 128 it is prepared for.
                auto processor = qstest::makePreparedEffect (xml, 48000.0, 128);
                ASSERT_NE (processor, nullptr) << xml;

                QSModulationData data (8, 4);
                QSModulationEntry entry;
                entry.type = QSBindingType::effect;
                entry.level = QSBindingLevel::instrument;
                entry.effectIndex = 0;
                entry.value = modulated;

                // The same value goes to the parameters of both effects, so one set of entries
                // serves whichever effect is under test.
                for (int parameter :
                     { QSBindingParameter::FX_DRIVE, QSBindingParameter::FX_THRESHOLD, QSBindingParameter::LEVEL })
                {
                    entry.parameter = parameter;
                    data.addEntry (0, entry);
                }

                juce::AudioBuffer<float> buffer (channels, 500);
                juce::MidiBuffer midi;

                for (int block = 0; block < 40; ++block)
                {
                    // Kinds 0 to 3 are silence, full-scale alternation, alternation at 1e5 and
                    // noise. Since modulation is passed on even blocks, silence and the 1e5 signal
                    // meet the modulated values, and the other two meet the base settings.
                    // Switching every block also exercises the change between them.
                    const int kind = block % 4;

                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < 500; ++i)
                        {
                            const float values[] = { 0.0f, (i % 2 == 0) ? 1.0f : -1.0f, (i % 2 == 0) ? 1.0e5f : -1.0e5f,
                                                     uniform (random) };
                            buffer.setSample (c, i, values[kind]);
                        }

                    processor->processWithModulation (buffer, midi, block % 2 == 0 ? &data : nullptr, QSBindingLevel::instrument,
                                                      -1, 0, nullptr, 0);

                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < 500; ++i)
                        {
                            const float y = buffer.getSample (c, i);
                            ASSERT_TRUE (std::isfinite (y)) << xml << " " << modulated;
                            // The largest gain of 8 on an input of 1e5 gives 8e5; the far larger
                            // second term makes this a limit on runaway output, not a level check.
                            ASSERT_LE (std::abs (y), 1.0e5f * 8.0f + 1.0e10f) << xml;
                        }
                }
            }
}

TEST (GainProcessorTest, ChainBuiltFromGainAndFolderSettingsProcesses)
{
    QSEffectChain chain (nullptr);
    // The order matters for the result: 0.4 folds to 0.1 first, and 6.0206 dB, a factor of 2, then
    // raises it to 0.2.
    chain.rebuild ({ qstest::makeSettingFromXml (R"(<effect type="wave_folder" drive="1" threshold="0.25"/>)"),
                     qstest::makeSettingFromXml (R"(<effect type="gain" level="6.0206"/>)") });
    chain.prepare (44100.0, 256, 2, true);
    ASSERT_NE (chain.getProcessor (0), nullptr);
    ASSERT_NE (chain.getProcessor (1), nullptr);
    EXPECT_EQ (chain.getProcessor (0)->getName(), juce::String ("WaveFolder"));
    EXPECT_EQ (chain.getProcessor (1)->getName(), juce::String ("Gain"));

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (c, i, 0.4f);

    chain.process (buffer, midi, nullptr);
    EXPECT_NEAR (buffer.getSample (0, 100), 0.2f, 1.0e-4f);
    EXPECT_NEAR (buffer.getSample (1, 255), 0.2f, 1.0e-4f);
}
} // namespace
