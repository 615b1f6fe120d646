/*
    Opening a preset of many groups through the library manager, as a user opens an SFZ or EXS
    conversion with one region per group: the time from openFile to a playable instrument (the
    message loop pumped until the loading state reports completion) and the heap it holds per
    sound once loaded.

    Each iteration opens the same preset again, so it also unloads the one before, as the
    browser does when the user steps to the next preset.

    OpenAndCloseLargeInstrument opens and then closes one instrument of many sounds on single
    key and velocity cells, all of one shared file: a preset of one group, an SFZ file and an EXS
    file, so that the growth of both times with the number of sounds can be read.
*/

#include "QSBenchOpening.h"
#include "model/import/ImportTestSupport.h"
#include "processor/QSAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

namespace
{
constexpr double loadSampleRate = 48000.0;
constexpr int loadBlockSize = 128;
constexpr int sampleFrames = 4800;
constexpr double loadTimeoutMs = 600000.0;

/** Bytes the heap holds now. */
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) info.uordblks + (double) info.hblkhd;
}

/** Mono 16-bit WAV of 0.1 s of a sine. */
void writeShortSample (const juce::File& file, double frequency)
{
    juce::AudioBuffer<float> audio (1, sampleFrames);

    for (int i = 0; i < sampleFrames; ++i)
        audio.setSample (0, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / loadSampleRate)));

    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), loadSampleRate, 1, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, sampleFrames);
}

/** A folder with the sample files and a preset of one sample per group, spread over the files. */
juce::File writeManyGroupsPreset (const juce::File& folder, int numGroups, int numFiles)
{
    folder.createDirectory();

    for (int f = 0; f < numFiles; ++f)
        writeShortSample (folder.getChildFile ("s" + juce::String (f) + ".wav"), 110.0 + f);

    // A std::string: appending to a juce::String measures the whole text each time.
    std::string text = "<QuorelSampler><groups>";

    for (int g = 0; g < numGroups; ++g)
    {
        const auto note = std::to_string (g % 128);
        text += "<group><sample path=\"s" + std::to_string (g % numFiles) + ".wav\" loNote=\"" + note + "\" hiNote=\"" + note
                + "\" rootNote=\"" + note + "\" loVel=\"" + std::to_string ((g / 128) % 127) + "\"/></group>";
    }

    text += "</groups></QuorelSampler>";

    const auto preset = folder.getChildFile ("Many Groups.qspreset");
    preset.replaceWithText (juce::String (text));
    return preset;
}

void OpenManyGroups (benchmark::State& state)
{
    const auto numGroups = (int) state.range (0);
    const auto numFiles = (int) state.range (1);
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qs-load-bench", {}, false);
    const auto preset = writeManyGroupsPreset (folder, numGroups, numFiles);

    {
        auto processor = std::make_unique<QSAudioProcessor>();
        processor->setRateAndBufferSizeDetails (loadSampleRate, loadBlockSize);
        processor->prepareToPlay (loadSampleRate, loadBlockSize);

        const auto heapBefore = heapInUse();
        double heapLoaded = heapBefore;
        bool failed = false;

        double seconds = 0.0;

        for (auto _ : state)
        {
            const auto started = std::chrono::steady_clock::now();

            if (!qsbench::openAndWaitUntilPlayable (*processor, preset, loadTimeoutMs))
            {
                failed = true;
                break;
            }

            seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            state.PauseTiming();
            heapLoaded = heapInUse();
            state.ResumeTiming();
        }

        if (failed)
            state.SkipWithError ("the preset did not load");
        else if (processor->sampler.getNumSounds() != numGroups)
            state.SkipWithError ("the sampler does not hold a sound per group");

        if (state.iterations() > 0)
            state.counters["us_per_group"] = seconds * 1.0e6 / (double) state.iterations() / numGroups;
        state.counters["kib_per_sound"] = (heapLoaded - heapBefore) / 1024.0 / numGroups;

        processor->fileManager.unloadPreset (true, true);
        processor->releaseResources();
    }

    folder.deleteRecursively();
}
enum class LargeKind
{
    presetOfOneGroup,
    sfz,
    exs
};

/** The key and velocity cell of the n-th sound: every key at one velocity, then the next. */
int cellNote (int n) { return n % 128; }
int cellVelocity (int n) { return 1 + (n / 128) % 127; }

juce::File writeLargeInstrument (const juce::File& folder, LargeKind kind, int numSounds)
{
    folder.createDirectory();
    writeShortSample (folder.getChildFile ("shared.wav"), 220.0);
    std::string text;

    if (kind == LargeKind::presetOfOneGroup)
    {
        text = "<QuorelSampler><groups><group>";

        for (int n = 0; n < numSounds; ++n)
        {
            const auto note = std::to_string (cellNote (n)), velocity = std::to_string (cellVelocity (n));
            text += "<sample path=\"shared.wav\" rootNote=\"60\" loNote=\"" + note + "\" hiNote=\"" + note + "\" loVel=\""
                    + velocity + "\" hiVel=\"" + velocity + "\"/>";
        }

        text += "</group></groups></QuorelSampler>";
        const auto preset = folder.getChildFile ("Large.qspreset");
        preset.replaceWithText (juce::String (text));
        return preset;
    }

    if (kind == LargeKind::sfz)
    {
        for (int n = 0; n < numSounds; ++n)
        {
            const auto note = std::to_string (cellNote (n)), velocity = std::to_string (cellVelocity (n));
            text += "<region> sample=shared.wav lokey=" + note + " hikey=" + note + " pitch_keycenter=60 lovel=" + velocity
                    + " hivel=" + velocity + "\n";
        }

        const auto sfz = folder.getChildFile ("Large.sfz");
        sfz.replaceWithText (juce::String (text));
        return sfz;
    }

    std::vector<importtest::ExsChunk> chunks;
    chunks.push_back (importtest::makeHeaderChunk (false));
    chunks.push_back (importtest::makeGroupChunk (importtest::makeGroup ("Large"), false));
    chunks.push_back (importtest::makeSampleChunk (importtest::makeSample ("shared.wav"), false));

    for (int n = 0; n < numSounds; ++n)
    {
        auto zone = importtest::makeZone (0, 0, cellNote (n), cellNote (n));
        zone.rootKey = 60;
        zone.velocityRangeInForce = true;
        zone.lowestVelocity = (int16_t) cellVelocity (n);
        zone.highestVelocity = (int16_t) cellVelocity (n);
        chunks.push_back (importtest::makeZoneChunk (zone, false));
    }

    const auto exs = folder.getChildFile ("Large.exs");
    importtest::writeBytes (exs, importtest::joinChunks (chunks));
    return exs;
}

void OpenAndCloseLargeInstrument (benchmark::State& state)
{
    const auto kind = (LargeKind) state.range (0);
    const auto numSounds = (int) state.range (1);
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qs-large-bench", {}, false);
    const auto instrument = writeLargeInstrument (folder, kind, numSounds);

    {
        auto processor = std::make_unique<QSAudioProcessor>();
        processor->setRateAndBufferSizeDetails (loadSampleRate, loadBlockSize);
        processor->prepareToPlay (loadSampleRate, loadBlockSize);

        double openSeconds = 0.0, closeSeconds = 0.0;
        bool failed = false, incomplete = false;

        for (auto _ : state)
        {
            auto started = std::chrono::steady_clock::now();

            if (!qsbench::openAndWaitUntilPlayable (*processor, instrument, loadTimeoutMs))
            {
                failed = true;
                break;
            }

            openSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
            incomplete = incomplete || processor->sampler.getNumSounds() != numSounds;

            started = std::chrono::steady_clock::now();
            processor->fileManager.unloadPreset (true, true);
            closeSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        }

        if (failed)
            state.SkipWithError ("the instrument did not load");
        else if (incomplete)
            state.SkipWithError ("the sampler does not hold a sound per region");

        if (state.iterations() > 0)
        {
            state.counters["open_ms"] = openSeconds * 1.0e3 / (double) state.iterations();
            state.counters["close_ms"] = closeSeconds * 1.0e3 / (double) state.iterations();
        }

        processor->releaseResources();
    }

    folder.deleteRecursively();
}
} // namespace

BENCHMARK (OpenAndCloseLargeInstrument)
    ->ArgNames ({ "kind", "sounds" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 10000, 40000 } })
    ->Iterations (3)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK (OpenManyGroups)
    ->ArgNames ({ "groups", "files" })
    ->Args ({ 1000, 10 })
    ->Args ({ 10000, 100 })
    ->Args ({ 20000, 100 })
    ->Iterations (3)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
