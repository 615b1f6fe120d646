/*
 * Runs chorus, phaser and delay inside an effect chain, as made by the factory from XML settings.
 * The parameterised tests repeat the same checks for each effect: it changes a sine, it handles a
 * single channel, and its output stays finite and bounded for harsh input and extreme parameters.
 * Settings are changed by writing a field and then notifying the processor, while modulation goes
 * in as entries per step of 64 samples. A final test puts the three effects in one chain and
 * counts allocations while tempo and modulation change.
 */
#include "QSAllocationCounter.h"
#include "QSTimeEffectTestSupport.h"

#include "engine/QSTempoManager.h"
#include "processor/effects/QSEffectChain.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// The type goes into the XML, the name is what the processor must report, and the parameters are
// the ones swept through modulation.
struct EffectCase
{
    const char* type;
    const char* name;
    std::vector<int> parameters;
};

const std::vector<EffectCase>& getEffectCases()
{
    // Built on the first call, so the table is ready whenever test registration or a test body
    // asks for it.
    static const std::vector<EffectCase> cases {
        { "chorus", "Chorus", { QSBindingParameter::FX_MIX, QSBindingParameter::FX_MOD_DEPTH, QSBindingParameter::FX_MOD_RATE } },
        { "phaser",
          "Phaser",
          { QSBindingParameter::FX_MIX, QSBindingParameter::FX_MOD_DEPTH, QSBindingParameter::FX_MOD_RATE,
            QSBindingParameter::FX_CENTER_FREQUENCY, QSBindingParameter::FX_FEEDBACK } },
        { "delay",
          "Delay",
          { QSBindingParameter::FX_WET_LEVEL, QSBindingParameter::FX_DELAY_TIME, QSBindingParameter::FX_STEREO_OFFSET,
            QSBindingParameter::FX_FEEDBACK } },
    };
    return cases;
}

// Values across and far beyond every range these effects have.
const float sweepValues[] = { -1.0e6f,
                              -1.0f,
                              0.0f,
                              0.001f,
                              0.5f,
                              1.0f,
                              1.5f,
                              10.0f,
                              25.0f,
                              20000.0f,
                              30000.0f,
                              1.0e6f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity() };

// Every float field the three effects read from their setting.
std::atomic<float> QSEffectSetting::*const settingFields[] = { &QSEffectSetting::mix,       &QSEffectSetting::modDepth,
                                                               &QSEffectSetting::modRate,   &QSEffectSetting::centerFrequency,
                                                               &QSEffectSetting::feedback,  &QSEffectSetting::wetLevel,
                                                               &QSEffectSetting::delayTime, &QSEffectSetting::stereoOffset };

/** The largest magnitude of the chain's output over the blocks, or infinity as soon as one
    sample is not finite. */
float runAndMeasure (QSEffectChain& chain, int numBlocks, int blockSize, int inputKind, const QSModulationData* modulation)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // The fixed seed gives the same random input in each run, so a failure can be repeated.
    juce::Random random (11);
    float peak = 0.0f;

    for (int block = 0; block < numBlocks; ++block)
    {
        // The sample index runs on over the blocks, which keeps the square patterns of the guard
        // input unbroken at block edges.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, qstest::guardInput (inputKind, channel, block * blockSize + i, random));

        chain.process (buffer, midi, modulation);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < blockSize; ++i)
            {
                const float sample = buffer.getSample (channel, i);

                // Checked before the maximum is taken, because a comparison with NaN is false and
                // the maximum would hide it. Infinity fails any finite limit the caller sets.
                if (!std::isfinite (sample))
                    return std::numeric_limits<float>::infinity();

                peak = juce::jmax (peak, std::abs (sample));
            }
    }

    return peak;
}

class TimeEffectInChainTest : public ::testing::TestWithParam<EffectCase>
{
protected:
    // The chain is prepared after rebuild, for 48000 Hz, blocks of 128 and two channels. The
    // setting is kept in the fixture so that a test can write to the same object the chain was
    // given.
    void build (const juce::String& attributes = {})
    {
        setting = qstest::makeSettingFromXml (juce::String ("<effect type=\"") + GetParam().type + "\" " + attributes + "/>");
        chain.rebuild ({ setting });
        chain.prepare (48000.0, 128, 2, true);
    }

    // Declared before the chain, which takes its address, so the tempo manager is built first and
    // destroyed last.
    QSTempoManager tempo;
    QSEffectChain chain { &tempo };
    std::shared_ptr<QSEffectSetting> setting;
};
} // namespace

// The factory makes the effect from its setting and it sounds in a chain: a sine comes out
// changed, and finite.
TEST_P (TimeEffectInChainTest, FactoryMadeEffectSoundsInAChain)
{
    // 0.005 seconds are 240 samples at 48000 Hz, so a delayed signal appears well within the 5120
    // samples rendered.
    build ("mix=\"1\" wetLevel=\"1\" delayTime=\"0.005\"");
    ASSERT_NE (chain.getProcessor (0), nullptr);
    EXPECT_EQ (chain.getProcessor (0)->getName(), juce::String (GetParam().name));
    EXPECT_EQ (chain.getNumActive(), 1);

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    double difference = 0.0;

    for (int block = 0; block < 40; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 128; ++i)
                buffer.setSample (channel, i, (float) (0.5 * std::sin (0.05 * (block * 128 + i))));

        chain.process (buffer, midi, nullptr);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 128; ++i)
            {
                ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i)));
                difference += std::abs (buffer.getSample (channel, i) - 0.5 * std::sin (0.05 * (block * 128 + i)));
            }
    }

    // The mean difference per sample over 10240 samples. An effect that passed the sine through
    // unchanged would give about 0.
    EXPECT_GT (difference / (40 * 128 * 2), 0.01);
}

// A player of a mono sample hands its chain one channel: the effect works on it alone.
TEST_P (TimeEffectInChainTest, MonoBufferIsProcessedOnItsOneChannel)
{
    // The chain was prepared for two channels and now gets one. The delay time of 48 samples is
    // short against the 2560 rendered.
    build ("mix=\"1\" wetLevel=\"1\" delayTime=\"0.001\"");
    juce::AudioBuffer<float> buffer (1, 128);
    juce::MidiBuffer midi;
    double difference = 0.0;

    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 128; ++i)
            buffer.setSample (0, i, (float) (0.5 * std::sin (0.05 * (block * 128 + i))));

        chain.process (buffer, midi, nullptr);

        for (int i = 0; i < 128; ++i)
        {
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
            difference += std::abs (buffer.getSample (0, i) - 0.5 * std::sin (0.05 * (block * 128 + i)));
        }
    }

    EXPECT_GT (difference / (20 * 128), 0.01);
}

// Zeros, full scale, +-1e5 and random input over many blocks, with default settings and in
// blocks longer than prepared: finite, and never more than a fixed gain over the input.
TEST_P (TimeEffectInChainTest, GuardInputsGiveFiniteBoundedOutput)
{
    build();

    // 300 is longer than the prepared 128, so the effects must cope with more samples than they
    // were told to expect.
    for (int blockSize : { 128, 300 })
        for (int kind = 0; kind < 4; ++kind)
        {
            const float inputPeak = kind == 0 ? 0.0f : (kind == 2 ? 1.0e5f : 1.0f);
            chain.reset(); // no tail of the previous input
            // 400 blocks of 128 are 51200 samples, a little over a second, which gives feedback
            // time to build up.
            const float peak = runAndMeasure (chain, 400, blockSize, kind, nullptr);
            // The limit is a gain of 200 over the input peak. The floor of 0.01 keeps it above
            // zero for silent input, where the exact check below takes over.
            EXPECT_LE (peak, 200.0f * juce::jmax (inputPeak, 0.01f)) << blockSize << " " << kind;

            if (kind == 0)
            {
                EXPECT_EQ (peak, 0.0f);
            }
        }
}

// Every parameter set across and beyond its range, first in the setting, then through
// modulation in each mode, keeps the output finite and bounded.
TEST_P (TimeEffectInChainTest, ParameterSweepSetOrModulatedStaysFiniteAndBounded)
{
    build();

    // One field at a time leaves its original value. The chain is not reset in between, so a NaN
    // or infinity that lodged in an effect's state would also fail the runs after it.
    for (auto field : settingFields)
        for (float value : sweepValues)
        {
            const float previous = (*setting.*field).load();
            (*setting.*field) = value;
            // Follows the write, so that the processor hears of the new value before the blocks
            // are run.
            chain.getProcessor (0)->effectSettingChanged (setting.get());

            // Input kind 3 is random within -1 to 1, so the limit of 200 is again a gain of 200.
            EXPECT_LE (runAndMeasure (chain, 12, 128, 3, nullptr), 200.0f) << value;
            (*setting.*field) = previous;
        }

    // The loop puts the last field back without telling the processor. This call brings it back to
    // the original setting before the modulation sweep.
    chain.getProcessor (0)->effectSettingChanged (setting.get());
    QSModulationData data (2, 8);

    for (int parameter : GetParam().parameters)
        for (int mode : { QSModulationEntry::set, QSModulationEntry::add, QSModulationEntry::multiply })
            for (float value : sweepValues)
            {
                // The old entries are cleared first, so each run has a single entry in each of the
                // two steps of its 128 samples.
                qstest::fillSteps (data, 128, { qstest::makeEffectEntry (parameter, (double) value, mode) });
                EXPECT_LE (runAndMeasure (chain, 12, 128, 3, &data), 200.0f) << parameter << " " << mode << " " << value;
            }
}

INSTANTIATE_TEST_SUITE_P (TimeEffects, TimeEffectInChainTest, ::testing::ValuesIn (getEffectCases()),
                          [] (const auto& info) { return juce::String (info.param.name).toStdString(); });

// All three in one chain, modulated in every step: processing allocates and frees nothing.
TEST (TimeEffectsInChain, ProcessingWithModulationAllocatesNothing)
{
    QSTempoManager tempo;
    QSEffectChain chain (&tempo);
    chain.rebuild ({ qstest::makeSettingFromXml (R"(<effect type="chorus"/>)"),
                     qstest::makeSettingFromXml (R"(<effect type="phaser"/>)"),
                     qstest::makeSettingFromXml (R"(<effect type="delay" delayTimeFormat="musical_time" delayTime="10"/>)") });
    chain.prepare (48000.0, 256, 2, true);
    ASSERT_EQ (chain.getNumActive(), 3);

    QSModulationData data (4, 16);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    juce::Random random (5);

    // Each slot gets the parameters of all three effects, so an effect also meets entries for
    // parameters it does not list.
    for (int step = 0; step < 4; ++step)
        for (const auto& effect : getEffectCases())
            for (int parameter : effect.parameters)
                for (int slot = 0; slot < 3; ++slot)
                {
                    // The values go 0.3, 0.4, 0.5, 0.6 over the four steps, so the parameters move
                    // within a block.
                    auto entry = qstest::makeEffectEntry (parameter, 0.3 + 0.1 * step);
                    // The helper addresses slot 0, so the slot has to be set here to reach the
                    // other effects.
                    entry.effectIndex = slot;
                    data.addEntry (step, entry);
                }

    // Starts after building, preparing and filling the modulation data, which may allocate. From
    // here on the tempo change and the reset are counted too.
    qsalloc::ScopedAllocationCounter counter;

    for (int block = 0; block < 200; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (channel, i, random.nextFloat() - 0.5f);

        // Changes the tempo halfway, because the delay has its time in musical units and must
        // follow without allocating.
        if (block == 100)
            tempo.setBpm (97.0f);

        // Alternating blocks switch between modulated and plain values, so both the way into
        // modulation and the way back are covered.
        chain.process (buffer, midi, block % 2 == 0 ? &data : nullptr);
    }

    chain.reset();
    EXPECT_EQ (counter.getNumAllocations(), 0u);
    EXPECT_EQ (counter.getNumFrees(), 0u);
}
