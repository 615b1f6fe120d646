/*
    A streaming fill's decode: 16384 frames of a 24-bit stereo WAV read into float by
    QSWaveCacheFile::read (from its own mapping of the file, in one pass), and for comparison by
    JUCE's memory-mapped reader, which decodes into int32 and converts to float in a second pass.
    The file (10 s at 48 kHz) stays in the page cache, so the figure is the decode alone.
*/

#include "engine/QSWaveCacheFile.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <memory>

namespace
{
constexpr int fillFrames = 16384;
constexpr int fileFrames = 480000;

class DecodeOwner : public QSWaveCacheFile::Owner
{
public:
    explicit DecodeOwner (const juce::File& f) : folder (f) { }
    juce::File getPresetFolder() override { return folder; }
    juce::File getSampleFolder() override { return folder; }
    juce::File getCurrentPresetFile() override { return {}; }
    void setSampleFolder (const juce::File&) override { }
    juce::ValueTree getPresetTree() override { return {}; }
    juce::UndoManager* getUndoManager() override { return nullptr; }

private:
    const juce::File folder;
};

/** A 24-bit stereo WAV of noise, written once per run into a folder of its own that goes at exit. */
struct DecodeSample
{
    DecodeSample()
    {
        folder.createDirectory();
        juce::AudioBuffer<float> audio (2, fileFrames);
        juce::Random random (7);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < fileFrames; ++i)
                audio.setSample (c, i, random.nextFloat() * 1.8f - 0.9f);

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), 48000.0, 2, 24, {}, 0));

        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, fileFrames);
    }

    ~DecodeSample() { folder.deleteRecursively(); }

    const juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qs-decode-bench", {}, false);
    const juce::File wav = folder.getChildFile ("noise24.wav");
};

juce::File decodeSampleFile()
{
    static const DecodeSample sample;
    return sample.wav;
}

void StreamFillDecode24BitStereo (benchmark::State& state)
{
    const auto throughJuce = state.range (0) != 0;
    const auto wav = decodeSampleFile();
    DecodeOwner owner (wav.getParentDirectory());
    QSWaveCacheFile cacheFile (owner, wav.getFileName());
    juce::WavAudioFormat format;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> juceReader (format.createMemoryMappedReader (wav));

    if (!cacheFile.open() || juceReader == nullptr || !juceReader->mapEntireFile())
    {
        state.SkipWithError ("the sample file could not be opened");
        return;
    }

    state.counters["one_pass"] = !throughJuce && cacheFile.decodesInOnePass() ? 1.0 : 0.0;
    juce::AudioBuffer<float> buffer (2, fillFrames);
    juce::int64 position = 0;
    const auto started = std::chrono::steady_clock::now();

    for (auto _ : state)
    {
        if (throughJuce)
            juceReader->read (&buffer, 0, fillFrames, position, true, true);
        else
            cacheFile.read (buffer, 0, fillFrames, position);

        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
        position = position + 2 * fillFrames > fileFrames ? 0 : position + fillFrames;
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    state.counters["ns_per_frame"] = seconds * 1.0e9 / ((double) state.iterations() * fillFrames);
}
} // namespace

BENCHMARK (StreamFillDecode24BitStereo)->ArgName ("juce_reader")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
