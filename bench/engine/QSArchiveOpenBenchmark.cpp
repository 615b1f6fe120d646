/*
    Opening a library archive of many small files through the library manager, as a user opens a
    .qslibrary: the time from openFile to a playable instrument, the unpacking of every entry
    included, against the time the system's unzip takes to write the same files.

    The archive is written at start-up: one preset and one WAV file beside the given number of
    one-byte files in folders of a thousand, all stored without compression, as a library of many
    small documents would be. Each iteration opens it once into a new temporary folder, which is
    removed afterwards (outside the timing), and then unpacks it with `unzip -q` into another.
*/

#include "QSBenchOpening.h"
#include "core/QSFileUtilities.h"
#include "processor/QSAudioProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace
{
constexpr double archiveSampleRate = 48000.0;
constexpr int archiveBlockSize = 128;
constexpr double archiveLoadTimeoutMs = 600000.0;
constexpr int filesPerFolder = 1000;

/** A mono 16-bit WAV file of 0.1 s of a sine, as bytes. */
juce::MemoryBlock makeToneFile()
{
    constexpr int frames = 4800;
    juce::AudioBuffer<float> audio (1, frames);

    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / archiveSampleRate)));

    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (bytes, false), archiveSampleRate, 1, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return bytes;
}

/** Writes the archive: "Many/Many.qspreset", "Many/Samples/tone.wav" and numSmallFiles files. */
bool writeArchive (const juce::File& archive, int numSmallFiles)
{
    const juce::String preset = R"(<QuorelSampler><groups><group>
    <sample path="Samples/tone.wav" rootNote="60" loNote="0" hiNote="127"/>
</group></groups></QuorelSampler>)";

    juce::ZipFile::Builder builder;
    const auto now = juce::Time::getCurrentTime();
    builder.addEntry (new juce::MemoryInputStream (preset.toRawUTF8(), preset.getNumBytesAsUTF8(), true), 0, "Many/Many.qspreset",
                      now);
    const auto tone = makeToneFile();
    builder.addEntry (new juce::MemoryInputStream (tone, true), 0, "Many/Samples/tone.wav", now);

    static const char oneByte = 'x';

    for (int i = 0; i < numSmallFiles; ++i)
        builder.addEntry (new juce::MemoryInputStream (&oneByte, 1, false), 0,
                          "Many/Data/d" + juce::String (i / filesPerFolder).paddedLeft ('0', 3) + "/f"
                              + juce::String (i).paddedLeft ('0', 6) + ".txt",
                          now);

    juce::FileOutputStream output (archive);
    return output.openedOk() && builder.writeToStream (output, nullptr) && output.getStatus().wasOk();
}

/** Seconds `unzip -q` takes to unpack the archive into a new folder, or a negative value. */
double timeSystemUnzip (const juce::File& archive, const juce::File& into)
{
    juce::ChildProcess unzip;
    const auto started = std::chrono::steady_clock::now();

    if (!unzip.start (juce::StringArray { "unzip", "-q", archive.getFullPathName(), "-d", into.getFullPathName() }, 0))
        return -1.0;

    if (!unzip.waitForProcessToFinish ((int) archiveLoadTimeoutMs) || unzip.getExitCode() != 0)
        return -1.0;

    return std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
}

void OpenArchiveOfManySmallFiles (benchmark::State& state)
{
    const auto numSmallFiles = (int) state.range (0);
    const auto folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qs-archive-bench", {}, false);
    folder.createDirectory();
    const auto archive = folder.getChildFile ("Many.qslibrary");

    if (!writeArchive (archive, numSmallFiles))
    {
        state.SkipWithError ("the archive could not be written");
        folder.deleteRecursively();
        return;
    }

    {
        auto processor = std::make_unique<QSAudioProcessor>();
        processor->setRateAndBufferSizeDetails (archiveSampleRate, archiveBlockSize);
        processor->prepareToPlay (archiveSampleRate, archiveBlockSize);

        double openSeconds = 0.0, unzipSeconds = 0.0;
        bool failed = false, unzipFailed = false;

        for (auto _ : state)
        {
            const auto started = std::chrono::steady_clock::now();

            if (!qsbench::openAndWaitUntilPlayable (*processor, archive, archiveLoadTimeoutMs))
            {
                failed = true;
                break;
            }

            openSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

            state.PauseTiming();
            const auto unpacked = processor->fileManager.getCurrentPresetUrl().getLocalFile().getParentDirectory();
            processor->fileManager.unloadPreset (true, true);

            // Only the folder this open unpacked into: the temporary folder is shared.
            if (unpacked.isAChildOf (getTemporaryFolder()))
                deleteFolderTree (unpacked);

            const auto unzipFolder = folder.getNonexistentChildFile ("unzipped", {}, false);
            const auto seconds = timeSystemUnzip (archive, unzipFolder);
            unzipFailed = unzipFailed || seconds < 0.0;
            unzipSeconds += juce::jmax (0.0, seconds);
            deleteFolderTree (unzipFolder);
            state.ResumeTiming();
        }

        if (failed)
            state.SkipWithError ("the archive did not open");

        if (state.iterations() > 0)
        {
            const auto iterations = (double) state.iterations();
            state.counters["open_ms"] = openSeconds * 1.0e3 / iterations;

            // Without unzip on the machine there is nothing to compare with.
            if (!unzipFailed)
            {
                state.counters["unzip_ms"] = unzipSeconds * 1.0e3 / iterations;
                state.counters["open_per_unzip"] = unzipSeconds > 0.0 ? openSeconds / unzipSeconds : 0.0;
            }
        }

        processor->releaseResources();
    }

    folder.deleteRecursively();
}
} // namespace

BENCHMARK (OpenArchiveOfManySmallFiles)
    ->ArgName ("small_files")
    ->Arg (10000)
    ->Arg (100000)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
