// The convolution effect's cost per block: one processor made by the effect factory from a
// setting naming a generated impulse response, in a chain of its own, processing 128-sample
// stereo blocks of noise at 48 kHz. Only the audio thread's share is timed: the head stage, the
// hand-over to the tail threads and any wait for them. The tail threads' own work runs beside it.

#include "core/QSIdentifiers.h"
#include "model/QSEffectSetting.h"
#include "model/QSLibraryServices.h"
#include "processor/effects/QSEffectChain.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr double budgetSeconds = blockSize / sampleRate;

/** Resolves a preset-relative path inside one folder. */
class FolderServices : public QSLibraryServices
{
public:
    explicit FolderServices (juce::File folderToUse) : folder (std::move (folderToUse)) { }
    void addLoadingMessage (const juce::String&) override { }
    juce::String resolveAssetPath (const juce::String& path) const override
    {
        const auto file = folder.getChildFile (path);
        return file.existsAsFile() ? file.getFullPathName() : juce::String();
    }

private:
    juce::File folder;
};

/** A stereo response of decaying noise, written as a 32-bit float WAV file. */
bool writeResponse (const juce::File& file, int length, double rate)
{
    juce::AudioBuffer<float> response (2, length);
    juce::Random random (7);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < length; ++i)
            response.setSample (channel, i, (random.nextFloat() - 0.5f) * (float) std::exp (-3.0 * i / length));

    juce::WavAudioFormat format;
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate, 2, 32, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (response, 0, length);
}

void benchmarkConvolution (benchmark::State& state)
{
    const double responseSeconds = (double) state.range (0) / 1000.0;
    const bool resampled = state.range (1) != 0;
    const double fileRate = resampled ? 44100.0 : sampleRate;

    juce::TemporaryFile folderName;
    const juce::File folder = folderName.getFile();
    folder.createDirectory();
    FolderServices services (folder);

    if (!writeResponse (folder.getChildFile ("ir.wav"), (int) (responseSeconds * fileRate), fileRate))
    {
        state.SkipWithError ("could not write the impulse response");
        return;
    }

    juce::ValueTree node (QSIdentifiers::effect);
    node.setProperty (QSIdentifiers::type, "convolution", nullptr);
    node.setProperty (QSIdentifiers::irFile, "ir.wav", nullptr);
    node.setProperty (QSIdentifiers::mix, 0.5f, nullptr);

    QSEffectChain chain (nullptr);
    chain.rebuild ({ std::make_shared<QSEffectSetting> (&services, node) });
    chain.prepare (sampleRate, blockSize, 2, true);

    if (chain.getNumActive() == 0)
    {
        state.SkipWithError ("this build has no processor for the effect");
        folder.deleteRecursively();
        return;
    }

    juce::AudioBuffer<float> noise (2, blockSize * 64);
    juce::Random random (1);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (channel, i, random.nextFloat() - 0.5f);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double totalSeconds = 0.0, worstSeconds = 0.0;
    int block = 0;

    for (auto _ : state)
    {
        const int offset = (block % 64) * blockSize;

        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, noise, channel, offset, blockSize);

        const auto start = std::chrono::steady_clock::now();
        chain.process (buffer, midi, nullptr);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (buffer.getReadPointer (0)[blockSize - 1]);

        const double seconds = std::chrono::duration<double> (end - start).count();
        state.SetIterationTime (seconds);
        totalSeconds += seconds;
        worstSeconds = juce::jmax (worstSeconds, seconds);
        ++block;
    }

    const double perBlock = block > 0 ? totalSeconds / block : 0.0;
    state.counters["percent_of_budget"] = 100.0 * perBlock / budgetSeconds;
    state.counters["x_realtime"] = perBlock > 0.0 ? budgetSeconds / perBlock : 0.0;
    state.counters["worst_percent_of_budget"] = 100.0 * worstSeconds / budgetSeconds;

    chain.clear();
    folder.deleteRecursively();
}

// Responses of 0.1 s (head stage only), 1 s and 4 s (tail stage on the convolvers' threads),
// at the processing rate and resampled from 44.1 kHz.
BENCHMARK (benchmarkConvolution)
    ->Name ("Effect/Convolution")
    ->ArgNames ({ "ms", "resampled" })
    ->Args ({ 100, 0 })
    ->Args ({ 1000, 0 })
    ->Args ({ 4000, 0 })
    ->Args ({ 1000, 1 })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond);
} // namespace
