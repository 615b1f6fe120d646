// The cost of each effect per block: one processor made by the effect factory from its
// setting, in a chain of its own, processing 128-sample stereo blocks of noise at 48 kHz.

#include "engine/QSBinding.h"
#include "engine/QSModulationData.h"
#include "engine/QSTempoManager.h"
#include "model/QSEffectSetting.h"
#include "processor/effects/QSEffectChain.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <initializer_list>
#include <memory>

namespace
{
// A table of effect settings is turned into benchmarks during static initialisation, before main
// runs them: a plain one per entry, and a modulated one where the entry lists parameters. Each run
// builds a fresh chain from the entry's XML, so no delay line or filter state carries over from
// another run. Inside the loop, input and modulation are prepared first and only the chain's
// process call is timed by hand. The measured times go to the library per iteration and are summed
// for the counters that relate the cost to real time.
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
// Real time available for one block: 128 / 48000 s, about 2.667 ms.
constexpr double budgetSeconds = blockSize / sampleRate;

// One table row. The registered callbacks keep references to rows, so the rows must have static
// storage.
struct EffectUnderTest
{
    const char* name;
    const char* element;
    // Parameters the modulated variant moves; an empty list means that the effect is measured
    // without modulation only.
    std::initializer_list<int> modulatedParameters;
};

// Typical settings: every effect busy (no mix of 0, no idle tail), so the figure is the cost
// of an effect that sounds.
const EffectUnderTest effects[] = {
    { "Chorus",
      R"(<effect type="chorus" mix="0.5" modDepth="0.3" modRate="0.5"/>)",
      { QSBindingParameter::FX_MIX, QSBindingParameter::FX_MOD_DEPTH, QSBindingParameter::FX_MOD_RATE } },
    { "Phaser",
      R"(<effect type="phaser"/>)",
      { QSBindingParameter::FX_MIX, QSBindingParameter::FX_MOD_DEPTH, QSBindingParameter::FX_MOD_RATE,
        QSBindingParameter::FX_CENTER_FREQUENCY, QSBindingParameter::FX_FEEDBACK } },
    { "Delay",
      R"(<effect type="delay" delayTime="0.3" feedback="0.6"/>)",
      { QSBindingParameter::FX_WET_LEVEL, QSBindingParameter::FX_DELAY_TIME, QSBindingParameter::FX_STEREO_OFFSET,
        QSBindingParameter::FX_FEEDBACK } },
    { "DelayMusical", R"(<effect type="delay" delayTimeFormat="musical_time" delayTime="12" feedback="0.6"/>)", {} },
    { "Gain", R"(<effect type="gain" level="0.7"/>)", { QSBindingParameter::LEVEL } },
    { "LowPass",
      R"(<effect type="lowpass" frequency="2000" resonance="1"/>)",
      { QSBindingParameter::FX_FILTER_FREQUENCY, QSBindingParameter::FX_FILTER_RESONANCE } },
    { "OnePoleLowPass", R"(<effect type="lowpass_1pl" frequency="2000"/>)", { QSBindingParameter::FX_FILTER_FREQUENCY } },
    { "PeakEQ", R"(<effect type="peak" frequency="1000" gain="2" q="1"/>)", { QSBindingParameter::FX_FILTER_FREQUENCY } },
    { "WaveFolder", R"(<effect type="wave_folder" drive="2"/>)", { QSBindingParameter::FX_DRIVE } },
    { "WaveShaper", R"(<effect type="wave_shaper" drive="2" outputLevel="0.5"/>)", { QSBindingParameter::FX_DRIVE } },
    { "WaveShaperLowQuality", R"(<effect type="wave_shaper" drive="2" outputLevel="0.5" highQuality="0"/>)", {} },
    { "Reverb",
      R"(<effect type="reverb" roomSize="0.7" wetLevel="0.3"/>)",
      { QSBindingParameter::FX_REVERB_WET_LEVEL, QSBindingParameter::FX_REVERB_ROOM_SIZE,
        QSBindingParameter::FX_REVERB_DAMPING } },
    { "PitchShift",
      R"(<effect type="pitch_shift" pitchShift="7" mix="1"/>)",
      { QSBindingParameter::FX_PITCH_SHIFT, QSBindingParameter::FX_MIX } },
};

void benchmarkEffect (benchmark::State& state, const EffectUnderTest& effect, bool modulated)
{
    // Declared before the chain, which is given its address, so that it is destroyed after the
    // chain.
    QSTempoManager tempo;
    tempo.setSampleRate (sampleRate);
    QSEffectChain chain (&tempo);
    chain.rebuild ({ std::make_shared<QSEffectSetting> (nullptr, juce::ValueTree::fromXml (effect.element)) });
    chain.prepare (sampleRate, blockSize, 2, true);

    // Checked before the timing loop, so an effect that yields no processor is reported as an
    // error, not as a very cheap one.
    if (chain.getNumActive() == 0)
    {
        state.SkipWithError ("this build has no processor for the effect");
        return;
    }

    // Modulation of every parameter in both steps of the block, values moving every block.
    QSModulationData modulation (blockSize / 64, 8);

    const auto fillModulation = [&] (int block)
    {
        // The same object serves every block, so the entries of the block before are dropped
        // first.
        modulation.clear();

        for (int step = 0; step < blockSize / 64; ++step)
            for (int parameter : effect.modulatedParameters)
            {
                QSModulationEntry entry;
                entry.type = QSBindingType::effect;
                entry.level = QSBindingLevel::instrument;
                entry.parameter = parameter;
                // The chain holds a single effect, hence index 0.
                entry.effectIndex = 0;
                entry.mode = QSModulationEntry::multiply;
                // The factor cycles through 0.9, 1.0 and 1.1: block 0 gets 0.9 then 1.0 in its two
                // steps, block 1 gets 1.0 then 1.1, block 2 gets 1.1 then 0.9.
                entry.value = 0.9 + 0.1 * ((block + step) % 3);
                modulation.addEntry (step, entry);
            }
    };

    juce::AudioBuffer<float> noise (2, blockSize * 64);
    // The fixed seed gives every effect and every run the same input, so their figures compare.
    juce::Random random (1);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (channel, i, random.nextFloat() - 0.5f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double totalSeconds = 0.0;
    int block = 0;

    for (auto _ : state)
    {
        // Walks through the 64 noise blocks and wraps: block 65 starts at sample 128 again.
        const int offset = (block % 64) * blockSize;

        // The chain writes its result into the buffer, so fresh input is copied in each time;
        // otherwise the effect would process its own output.
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, noise, channel, offset, blockSize);

        if (modulated)
            fillModulation (block);

        const auto start = std::chrono::steady_clock::now();
        chain.process (buffer, midi, modulated ? &modulation : nullptr);
        const auto end = std::chrono::steady_clock::now();
        // Reading the last output sample keeps the compiler from treating the result as unneeded.
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);

        const double seconds = std::chrono::duration<double> (end - start).count();
        state.SetIterationTime (seconds);
        totalSeconds += seconds;
        ++block;
    }

    // Stays 0 when no block ran, which also keeps the speed figure below from dividing by zero.
    const double perBlock = block > 0 ? totalSeconds / block : 0.0;
    // A mean of 26.67 µs per block gives 1 percent of the budget and 100 times real time.
    state.counters["percent_of_budget"] = 100.0 * perBlock / budgetSeconds;
    state.counters["x_realtime"] = perBlock > 0.0 ? budgetSeconds / perBlock : 0.0;
}

// Initialised after the table above, as both are in this file in that order. The callbacks run
// long after the loop has ended; their captured reference stays valid because it refers to the
// table row itself.
const bool registered = []
{
    for (const auto& effect : effects)
    {
        benchmark::RegisterBenchmark ((std::string ("Effect/") + effect.name).c_str(),
                                      [&effect] (benchmark::State& state) { benchmarkEffect (state, effect, false); })
            ->UseManualTime()
            ->Unit (benchmark::kMicrosecond);

        if (effect.modulatedParameters.size() > 0)
            benchmark::RegisterBenchmark ((std::string ("EffectModulated/") + effect.name).c_str(),
                                          [&effect] (benchmark::State& state) { benchmarkEffect (state, effect, true); })
                ->UseManualTime()
                ->Unit (benchmark::kMicrosecond);
    }

    return true;
}();
} // namespace

BENCHMARK_MAIN();
