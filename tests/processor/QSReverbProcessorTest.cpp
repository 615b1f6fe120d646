/*
 * Checks that the reverb effect stays finite and bounded, dies away after its input ends, and goes
 * idle and wakes again. makeReverb builds a prepared effect from XML attributes, and renderBurst
 * plays a noise burst through it and hands back the peak and energies for the decay tests. Other
 * tests process blocks directly or run the effect inside a QSEffectChain. Processing is in place,
 * so the loops here refill or clear the buffer before each block; otherwise the last output would
 * be fed back in.
 */
#include "processor/effects/QSReverbProcessor.h"
#include "QSEffectChainTestSupport.h"
#include "QSEffectGuardSupport.h"
#include "QSFilterEffectTestSupport.h"
#include "processor/effects/QSEffectChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr double rate = 44100.0;
// Ten milliseconds at this rate, so 100 blocks make exactly one second.
constexpr int blockSize = 441;

std::unique_ptr<QSReverbProcessor> makeReverb (const juce::String& attributes)
{
    auto processor = qstest::makePreparedEffect ("<effect type=\"reverb\" " + attributes + "/>", rate, blockSize);
    auto* reverb = dynamic_cast<QSReverbProcessor*> (processor.get());

    if (reverb == nullptr)
        return nullptr;

    // Ownership is given up only after the cast succeeded. On the early return above, the first
    // pointer still owns the effect and frees it.
    processor.release();
    return std::unique_ptr<QSReverbProcessor> (reverb);
}

// Figures for channel 0 only. A non-finite sample clears allFinite and stays out of peak but can
// still reach the energies, so callers assert allFinite before they compare the rest.
struct DecayResult
{
    bool allFinite = true;
    double peak = 0.0;
    double firstSecondEnergy = 0.0;
    double lastSecondEnergy = 0.0;
};

/** 100 ms of full-scale noise, then silence; energies of the second after the burst and of the
    last second of six. */
DecayResult renderBurst (QSReverbProcessor& reverb, const QSModulationData* modulation = nullptr)
{
    DecayResult result;
    // The fixed seed gives each call the same noise, so runs with different settings get equal
    // input.
    juce::Random random (4);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int total = 6 * (int) rate;

    for (int start = 0; start < total; start += blockSize)
    {
        // The burst takes the first 4410 samples, ten whole blocks; each later block is
        // overwritten with zeros.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, start + i < (int) rate / 10 ? random.nextFloat() * 2.0f - 1.0f : 0.0f);

        reverb.processWithModulation (buffer, midi, modulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);

        for (int i = 0; i < blockSize; ++i)
        {
            const double y = buffer.getSample (0, i);
            const int n = start + i;

            if (!std::isfinite (y))
                result.allFinite = false;
            else
                result.peak = juce::jmax (result.peak, std::abs (y));

            // The first window runs from sample 4410 to 48509, the last from 220500 to 264599.
            // Output during the burst itself counts for the peak but for neither energy.
            if (n >= (int) rate / 10 && n < (int) rate / 10 + (int) rate)
                result.firstSecondEnergy += y * y;
            else if (n >= total - (int) rate)
                result.lastSecondEnergy += y * y;
        }
    }

    return result;
}
} // namespace

TEST (QSReverbProcessorTest, WithoutAttributesOnlyTheDryPathPlays)
{
    auto reverb = makeReverb ("");
    ASSERT_NE (reverb, nullptr);
    EXPECT_EQ (reverb->getName(), "Reverb");
    EXPECT_FLOAT_EQ (reverb->wetLevel.load(), 0.0f);
    EXPECT_FLOAT_EQ (reverb->roomSize.load(), 0.7f);
    EXPECT_FLOAT_EQ (reverb->damping.load(), 0.3f);

    // The reverb doubles its dry path; the -6 dB stage brings it back close to unity.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Twenty blocks give the reverb 200 ms of steady input before the level is measured.
    for (int block = 0; block < 20; ++block)
    {
        qstest::fillBuffer (buffer, 0.5f);
        reverb->processBlock (buffer, midi);
    }

    // 0.5 times 2 times 10^(-6/20) is about 0.5012. The tolerance of 0.001 is narrower than the
    // distance to 0.5, so an untouched signal would fail here.
    EXPECT_NEAR (buffer.getSample (0, 100), 0.5f * 2.0f * std::pow (10.0f, -0.3f), 1.0e-3f);

    // With a wet level of 0 and this flag on, the block must pass through unchanged, which is why
    // the comparison is exact.
    reverb->skipWhenInactive = true;
    qstest::fillBuffer (buffer, 0.5f);
    reverb->processBlock (buffer, midi);
    EXPECT_EQ (buffer.getSample (0, 100), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 7), 0.5f);
}

TEST (QSReverbProcessorTest, DecaysAndStaysBoundedForRoomSizesAcrossAndBeyondTheRange)
{
    const char* roomSizes[] = { "0", "0.5", "0.7", "1", "1.07", "1.5", "10", "-1", "1e30" };

    for (const char* roomSize : roomSizes)
        for (const char* damping : { "0", "0.3", "1", "-4", "7" })
        {
            // A new reverb for each pair keeps one tail out of the next measurement.
            auto reverb = makeReverb (juce::String ("wetLevel=\"1\" roomSize=\"") + roomSize + "\" damping=\"" + damping + "\"");
            ASSERT_NE (reverb, nullptr);
            const auto result = renderBurst (*reverb);
            const auto label = juce::String ("room ") + roomSize + ", damping " + damping;

            ASSERT_TRUE (result.allFinite) << label;
            EXPECT_LT (result.peak, 10.0) << label;
            EXPECT_GT (result.firstSecondEnergy, 0.0) << label;
            // At least 20 dB down four seconds later, even with the largest room and no damping.
            EXPECT_LT (result.lastSecondEnergy, result.firstSecondEnergy * 0.01) << label;
        }
}

TEST (QSReverbProcessorTest, ModulatedValuesAreLimitedLikeSetOnes)
{
    const double values[] = {
        1.5, 10.0, -3.0, 1.0e9, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()
    };

    for (double value : values)
    {
        auto reverb = makeReverb ("wetLevel=\"1\" roomSize=\"0.9\" damping=\"0.1\"");
        ASSERT_NE (reverb, nullptr);
        const auto modulation =
            qstest::makeEffectModulation ({ QSBindingParameter::FX_REVERB_ROOM_SIZE, QSBindingParameter::FX_REVERB_DAMPING,
                                            QSBindingParameter::FX_REVERB_WET_LEVEL },
                                          value, QSModulationEntry::set, 7);
        const auto result = renderBurst (*reverb, &modulation);

        ASSERT_TRUE (result.allFinite) << value;
        EXPECT_LT (result.peak, 10.0) << value;
        // A value of -3 limits the wet level to 0 and may leave no tail at all. The floor of 1e-12
        // keeps the check from asking for an energy below zero.
        EXPECT_LT (result.lastSecondEnergy, juce::jmax (1.0e-12, result.firstSecondEnergy * 0.01)) << value;

        const auto& inUse = reverb->getParametersInUse();
        // Comparisons with NaN are false, so these checks also fail if a NaN got through.
        EXPECT_TRUE (inUse.roomSize >= 0.0f && inUse.roomSize <= 1.0f) << value;
        EXPECT_TRUE (inUse.damping >= 0.0f && inUse.damping <= 1.0f) << value;
        EXPECT_TRUE (inUse.wetLevel >= 0.0f && inUse.wetLevel <= 1.0f) << value;
    }
}

TEST (QSReverbProcessorTest, TheBaseValuesReturnWhenModulationStops)
{
    auto reverb = makeReverb ("wetLevel=\"0.2\" roomSize=\"0.5\" damping=\"0.4\"");
    ASSERT_NE (reverb, nullptr);
    const auto modulation =
        qstest::makeEffectModulation ({ QSBindingParameter::FX_REVERB_WET_LEVEL }, 2.0, QSModulationEntry::multiply, 7);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    buffer.clear();
    reverb->processWithModulation (buffer, midi, &modulation, QSBindingLevel::instrument, -1, 0, nullptr, 0);
    // 0.2 doubled is 0.4, while the room size, which has no modulation entry, keeps its 0.5.
    EXPECT_FLOAT_EQ (reverb->getParametersInUse().wetLevel, 0.4f);
    EXPECT_FLOAT_EQ (reverb->getParametersInUse().roomSize, 0.5f);

    reverb->processWithModulation (buffer, midi, nullptr, QSBindingLevel::instrument, -1, 0, nullptr, 0);
    // Getting 0.2 again shows that the product was not written back to the base value.
    EXPECT_FLOAT_EQ (reverb->getParametersInUse().wetLevel, 0.2f);
}

TEST (QSReverbProcessorTest, StopsComputingOneSecondAfterInputAndOutputFellSilent)
{
    auto reverb = makeReverb ("wetLevel=\"0.5\" roomSize=\"0.3\" damping=\"0.5\"");
    ASSERT_NE (reverb, nullptr);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    qstest::fillBuffer (buffer, 0.0f);
    buffer.setSample (0, 0, 1.0f);
    buffer.setSample (1, 0, 1.0f);
    reverb->processBlock (buffer, midi);
    EXPECT_FALSE (reverb->isIdle());

    int silentBlocksUntilIdle = 0;

    // The limit of 1000 blocks, about ten seconds, ends the loop if the reverb never goes idle;
    // the assertion after it then fails.
    for (int block = 1; block < 1000 && !reverb->isIdle(); ++block)
    {
        buffer.clear();
        reverb->processBlock (buffer, midi);
        ++silentBlocksUntilIdle;
    }

    ASSERT_TRUE (reverb->isIdle());
    // The tail itself takes a while to fall below the silence threshold, then one more second.
    EXPECT_GT (silentBlocksUntilIdle, (int) rate / blockSize);

    // Sound resumes it within the same block.
    qstest::fillBuffer (buffer, 0.0f);
    buffer.setSample (0, 10, 0.5f);
    reverb->processBlock (buffer, midi);
    EXPECT_FALSE (reverb->isIdle());
    // A changed sample shows that this very block was computed and not passed through.
    EXPECT_NE (buffer.getSample (0, 10), 0.5f);
}

TEST (QSReverbProcessorTest, GuardStaysFiniteAndBounded)
{
    for (const char* attributes :
         { "wetLevel=\"1\" roomSize=\"1\" damping=\"0\"", "wetLevel=\"0\"", "wetLevel=\"5\" roomSize=\"5\" damping=\"-5\"" })
        for (int channels : { 1, 2 })
        {
            // Mono and stereo buffers both run, each on a new reverb so that no state carries
            // over.
            auto reverb = makeReverb (attributes);
            ASSERT_NE (reverb, nullptr);
            const auto result = qstest::runGuard (*reverb, channels, blockSize);
            EXPECT_TRUE (result.allFinite) << attributes;
            EXPECT_LT (result.maxOutput, 1.0e5f * 20.0f) << attributes;
        }
}

TEST (QSReverbProcessorTest, PlaysInAnEffectChain)
{
    QSEffectChain chain (nullptr);
    chain.rebuild ({ qstest::makeSettingFromXml (R"(<effect type="reverb" wetLevel="1" roomSize="0.8"/>)") });
    chain.prepare (rate, 512, 2, true);
    ASSERT_EQ (chain.getNumActive(), 1);
    EXPECT_EQ (chain.getProcessor (0)->getName(), "Reverb");

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    // Only the first channel gets the impulse. Its own block isn't summed, so the energy comes
    // from the ten blocks with silent input after it, 5120 samples or about 116 ms.
    buffer.setSample (0, 0, 1.0f);
    chain.process (buffer, midi, nullptr);

    // The tail goes on after the impulse, on both channels.
    double tailEnergy = 0.0;

    for (int block = 0; block < 10; ++block)
    {
        buffer.clear();
        chain.process (buffer, midi, nullptr);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                tailEnergy += (double) buffer.getSample (c, i) * buffer.getSample (c, i);
    }

    EXPECT_GT (tailEnergy, 1.0e-4);
}
