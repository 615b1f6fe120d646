/*
    qs_render: opens an instrument through the real processor and library manager, plays MIDI
    into it block by block and writes what comes out to a WAV file, printing how long loading took
    and how the blocks behaved. It is the way to reproduce a user's report and to measure the
    engine end to end; bench/README.md describes the options and every figure.

    Loading completes on the message thread, so the main thread pumps the message loop while the
    library manager loads and, afterwards, while a separate render thread calls processBlock. Only
    the render thread's allocations are counted. In paced mode the render thread waits for each
    block's real-time deadline, so the streaming threads have exactly the time they have live.
*/

#include "QSRenderEvents.h"

#include "../pacing/QSBlockPacing.h"

#include "QSAllocationCounter.h"

#include "core/QSLogger.h"
#include "engine/QSMPESampler.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
// JUCE's own step of its message loop (juce_events, every platform): it handles what is pending,
// else sleeps until an event comes. runDispatchLoopUntil wraps it with a millisecond's sleep per
// empty look; MessageManager has no public call that sleeps until a message without also ending
// the loop for good.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = qsbench::PaceClock;

constexpr int exitOk = 0;
constexpr int exitCheckFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitLoadFailed = 3;

/** Below this peak (-60 dBFS) --check calls the render silent. */
constexpr float silenceThreshold = 1.0e-3f;
constexpr double maximumSeconds = 3600.0;

struct Options
{
    juce::File instrument;
    juce::File midiFile;
    juce::String pattern = "mixed";
    juce::File output { juce::File::getCurrentWorkingDirectory().getChildFile ("qs_render.wav") };
    double sampleRate = 48000.0;
    int blockSize = 128;
    double seconds = -1.0;
    double tailSeconds = 2.0;
    double loadTimeoutSeconds = 120.0;
    juce::String engine = "settings";
    bool paced = false;
    bool evict = false;
    bool check = false;
    int traceAllocations = 0;
    juce::File blockTimes;
};

void printUsage()
{
    std::puts ("usage: qs_render <instrument.qspreset|.sfz|.exs> [options]\n"
               "  --midi FILE        play a Standard MIDI file\n"
               "  --pattern NAME     play a generated pattern: chords, repeat, held, mixed (default mixed)\n"
               "  --seconds S        length of the pattern, or of the MIDI file to play (default 10 / whole file)\n"
               "  --tail S           seconds rendered after the last event (default 2)\n"
               "  --rate HZ          sample rate (default 48000)\n"
               "  --block N          block size in samples (default 128)\n"
               "  --out FILE         32-bit float WAV file to write (default qs_render.wav)\n"
               "  --engine MODE      memory, streaming or settings (the user's settings; default)\n"
               "  --paced            feed blocks at real-time speed, as an audio device would\n"
               "  --evict            drop the sample files' cached pages (posix_fadvise) before playing\n"
               "  --check            exit 1 when the output is silent or holds a non-finite sample\n"
               "  --trace-allocations N  print the call stacks of the first N render-thread allocations after 1 s\n"
               "  --block-times FILE write one line per block: start, time, waits, preemptions, faults, players, late\n"
               "  --load-timeout S   give up loading after S seconds (default 120)");
}

bool parseOptions (const juce::StringArray& args, Options& options)
{
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto next = [&]() -> juce::String { return i + 1 < args.size() ? args[++i] : juce::String(); };
        const auto file = [&] (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };

        if (arg == "--midi")
            options.midiFile = file (next());
        else if (arg == "--pattern")
            options.pattern = next();
        else if (arg == "--seconds")
            options.seconds = next().getDoubleValue();
        else if (arg == "--tail")
            options.tailSeconds = next().getDoubleValue();
        else if (arg == "--rate")
            options.sampleRate = next().getDoubleValue();
        else if (arg == "--block")
            options.blockSize = next().getIntValue();
        else if (arg == "--out")
            options.output = file (next());
        else if (arg == "--engine")
            options.engine = next();
        else if (arg == "--load-timeout")
            options.loadTimeoutSeconds = next().getDoubleValue();
        else if (arg == "--trace-allocations")
            options.traceAllocations = next().getIntValue();
        else if (arg == "--block-times")
            options.blockTimes = file (next());
        else if (arg == "--paced")
            options.paced = true;
        else if (arg == "--evict")
            options.evict = true;
        else if (arg == "--check")
            options.check = true;
        else if (arg == "--help" || arg == "-h")
            return false;
        else if (arg.startsWith ("--") || options.instrument != juce::File())
        {
            std::fprintf (stderr, "qs_render: unknown argument %s\n", arg.toRawUTF8());
            return false;
        }
        else
            options.instrument = file (arg);
    }

    if (options.instrument == juce::File())
        return false;

    if (!(options.sampleRate >= 8000.0 && options.sampleRate <= 384000.0) || options.blockSize < 1 || options.blockSize > 65536
        || options.tailSeconds < 0.0 || options.seconds > maximumSeconds
        || !(options.engine == "memory" || options.engine == "streaming" || options.engine == "settings"))
    {
        std::fprintf (stderr, "qs_render: an option is out of range\n");
        return false;
    }

    return true;
}

void printValue (const char* key, const juce::String& value)
{
    std::printf ("%s: %s\n", key, value.toRawUTF8());
}

void printNumber (const char* key, double value, int decimals = 1)
{
    std::printf ("%s: %.*f\n", key, decimals, value);
}

void printCount (const char* key, std::uint64_t value)
{
    std::printf ("%s: %llu\n", key, (unsigned long long) value);
}

/** Drops the cached pages of every sample file, so streaming reads from the disk. Pages that the
    process has mapped and touched (the preloads of memory-mapped WAV files) stay. */
int evictSampleFiles (QSMPESampler& sampler)
{
    juce::StringArray paths;

    for (int i = 0; i < sampler.getNumSounds(); ++i)
        if (auto sound = sampler.getSound (i))
            if (auto* file = sound->getFile())
                paths.addIfNotAlreadyThere (file->getFullPath().getFullPathName());

    int evicted = 0;

    for (const auto& path : paths)
    {
        const int fd = ::open (path.toRawUTF8(), O_RDONLY);

        if (fd < 0)
            continue;

        if (::posix_fadvise (fd, 0, 0, POSIX_FADV_DONTNEED) == 0)
            ++evicted;

        ::close (fd);
    }

    return evicted;
}

/** Frames decoded from the sample files so far, each file counted once. */
juce::int64 countFramesRead (QSMPESampler& sampler)
{
    std::vector<const QSWaveCacheFile*> files;
    juce::int64 frames = 0;

    for (int i = 0; i < sampler.getNumSounds(); ++i)
        if (auto sound = sampler.getSound (i))
            if (const auto* file = sound->getFile();
                file != nullptr && std::find (files.begin(), files.end(), file) == files.end())
            {
                files.push_back (file);
                frames += file->getNumFramesRead();
            }

    return frames;
}

/** What the render thread reads and fills; sized before it starts, so it allocates nothing. */
struct RenderJob
{
    QSAudioProcessor* processor = nullptr;
    const std::vector<qsrender::Event>* events = nullptr;
    juce::AudioBuffer<float> output;
    int blockSize = 128;
    double sampleRate = 48000.0;
    bool paced = false;
    bool tracing = false;
    bool realtimePriority = false;

    std::vector<const juce::MPESynthesiserVoice*> voices;
    std::vector<const QSWavePlayer*> wavePlayers;
    std::vector<const QSSoundPlayer*> oscillatorPlayers;

    std::vector<double> blockMicroseconds;
    std::vector<double> blockStartSeconds; // from the start of the render
    std::vector<int> blockWavePlayers; // playing after the block
    std::vector<bool> blockLate;
    double startClockSeconds = 0.0; // the steady clock (CLOCK_MONOTONIC here) at the first block

    /** What happened to the render thread during one block: it blocked (voluntary context
        switches: a lock or a wait), was preempted (involuntary ones), or touched pages that were
        not mapped yet (minor and major faults). */
    struct ThreadEvents
    {
        long waits = 0, preemptions = 0, faults = 0;
    };

    std::vector<ThreadEvents> blockEvents;
    double wavePlayerBlocks = 0.0; // the sum over blocks of the wave players playing after each
    std::uint64_t allocationsInFirstSecond = 0, allocationsAfterFirstSecond = 0, freesAfterFirstSecond = 0;
    int peakVoices = 0, peakWavePlayers = 0, peakOscillatorPlayers = 0;
    int lateBlocks = 0;
    double wallSeconds = 0.0;
};

template <typename Container>
int countBusy (const Container& items)
{
    int busy = 0;

    for (const auto* item : items)
    {
        if constexpr (std::is_base_of_v<juce::MPESynthesiserVoice, std::remove_cv_t<std::remove_pointer_t<decltype (item)>>>)
            busy += item->isActive() ? 1 : 0;
        else
            busy += item->isFree() ? 0 : 1;
    }

    return busy;
}

void render (RenderJob& job)
{
    if (job.paced)
        job.realtimePriority = qsbench::raiseToRealtimePriority();

    auto& processor = *job.processor;
    const auto& events = *job.events;
    const auto totalSamples = job.output.getNumSamples();
    const auto numChannels = job.output.getNumChannels();
    const auto firstSecond = (int) job.sampleRate;

    juce::MidiBuffer midi;
    midi.ensureSize (65536);
    juce::AudioBuffer<float> block;
    std::array<float*, 2> channels {};
    size_t nextEvent = 0;
    int blockIndex = 0;

    // Offline the blocks follow one another with only the bookkeeping below between them (into
    // storage touched before the render), so one reading of the thread's counts after each block
    // serves as the next block's start too. Paced, the wait for the next deadline lies between
    // them (a wait of its own), so each block takes its own reading at its start.
    rusage previous {};
    if (!job.paced)
        getrusage (RUSAGE_THREAD, &previous);

    const auto start = Clock::now();
    job.startClockSeconds = std::chrono::duration<double> (start.time_since_epoch()).count();
    const qsbench::BlockPacer pacer (start, job.blockSize, job.sampleRate);

    for (int position = 0; position < totalSamples; position += job.blockSize, ++blockIndex)
    {
        const auto numSamples = std::min (job.blockSize, totalSamples - position);
        const bool afterFirstSecond = position >= firstSecond;

        for (int c = 0; c < numChannels; ++c)
            channels[(size_t) c] = job.output.getWritePointer (c, position);

        block.setDataToReferTo (channels.data(), numChannels, numSamples);
        midi.clear();

        while (nextEvent < events.size() && events[nextEvent].sample < position + numSamples)
        {
            const auto& event = events[nextEvent++];
            midi.addEvent (event.message, (int) std::max<juce::int64> (0, event.sample - position));
        }

        qsalloc::armTracing (afterFirstSecond && job.tracing);
        std::size_t allocated = 0, freed = 0;
        rusage before = previous, after {};
        if (job.paced)
            getrusage (RUSAGE_THREAD, &before);
        const auto blockStart = Clock::now();
        {
            const qsalloc::ScopedAllocationCounter counter;
            {
                const juce::ScopedLock hostLock (processor.getCallbackLock());
                processor.processBlock (block, midi);
            }
            allocated = counter.getNumAllocations();
            freed = counter.getNumFrees();
        }
        const auto blockEnd = Clock::now();
        getrusage (RUSAGE_THREAD, &after);
        previous = after;
        qsalloc::armTracing (false);

        job.blockEvents.push_back ({ after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw,
                                     (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt) });

        job.blockMicroseconds.push_back (std::chrono::duration<double, std::micro> (blockEnd - blockStart).count());
        job.blockStartSeconds.push_back (std::chrono::duration<double> (blockStart - start).count());

        (afterFirstSecond ? job.allocationsAfterFirstSecond : job.allocationsInFirstSecond) += allocated;
        if (afterFirstSecond)
            job.freesAfterFirstSecond += freed;

        job.peakVoices = std::max (job.peakVoices, countBusy (job.voices));
        const auto wavePlayersNow = countBusy (job.wavePlayers);
        job.peakWavePlayers = std::max (job.peakWavePlayers, wavePlayersNow);
        job.wavePlayerBlocks += wavePlayersNow;
        job.blockWavePlayers.push_back (wavePlayersNow);
        job.peakOscillatorPlayers = std::max (job.peakOscillatorPlayers, countBusy (job.oscillatorPlayers));

        if (job.paced)
        {
            const bool late = pacer.endBlock (blockIndex);
            job.blockLate.push_back (late);

            if (late)
                ++job.lateBlocks;
        }
    }

    job.wallSeconds = std::chrono::duration<double> (Clock::now() - start).count();
}

/** The underruns a wave player's loader has counted, when the loader counts them. */
template <typename Loader>
std::optional<std::uint64_t> getUnderruns (const Loader& loader)
{
    if constexpr (requires { loader.getNumUnderruns(); })
        return (std::uint64_t) loader.getNumUnderruns();
    else
        return std::nullopt;
}

/** The sum over the players, or nothing when the loaders keep no count. */
std::optional<std::uint64_t> getUnderruns (const std::vector<const QSWavePlayer*>& players)
{
    std::optional<std::uint64_t> total;

    for (const auto* player : players)
        if (const auto count = getUnderruns (player->getLoader()))
            total = total.value_or (0) + *count;

    return total;
}

/** "<time> s: <us> us" of the five slowest blocks, slowest first, so they can be found in the
    input and the output. */
juce::String describeSlowestBlocks (const std::vector<double>& microseconds, const std::vector<RenderJob::ThreadEvents>& events,
                                    int blockSize, double sampleRate)
{
    std::vector<size_t> order (microseconds.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;

    const auto count = std::min<size_t> (5, order.size());
    std::partial_sort (order.begin(), order.begin() + (std::ptrdiff_t) count, order.end(),
                       [&] (size_t a, size_t b) { return microseconds[a] > microseconds[b]; });

    juce::StringArray parts;
    for (size_t i = 0; i < count; ++i)
    {
        const auto& e = events[order[i]];
        parts.add (juce::String ((double) order[i] * blockSize / sampleRate, 3)
                   + " s: " + juce::String (microseconds[order[i]], 1) + " us (waits " + juce::String (e.waits) + ", preempted "
                   + juce::String (e.preemptions) + ", faults " + juce::String (e.faults) + ")");
    }

    return parts.joinIntoString (", ");
}

/** The process's resident memory now, split into what it holds (anonymous: heap, stacks) and the
    pages of files it maps (its code and libraries, and the sample files it reads through their
    mappings, which are the page cache's and count in the peak). */
juce::String describeResidentMemory()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    juce::String anonymous, fileBacked;

    for (const auto& line : juce::StringArray::fromLines (status))
    {
        if (line.startsWith ("RssAnon:"))
            anonymous = juce::String (line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0, 1);
        else if (line.startsWith ("RssFile:"))
            fileBacked = juce::String (line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() / 1024.0, 1);
    }

    if (anonymous.isEmpty() || fileBacked.isEmpty())
        return "unavailable";

    return "anonymous " + anonymous + " MiB, file-backed " + fileBacked + " MiB";
}

/** One line per block, so a slow tail can be laid beside the input, a profile or another run. */
bool writeBlockTimes (const juce::File& file, const RenderJob& job)
{
    juce::String text ("# render started at " + juce::String (job.startClockSeconds, 6)
                       + " s of the steady clock\n"
                         "# start_s time_us waits preemptions faults wave_players late\n");

    for (size_t i = 0; i < job.blockMicroseconds.size(); ++i)
    {
        const auto& e = job.blockEvents[i];
        text << juce::String (job.blockStartSeconds[i], 6) << ' ' << juce::String (job.blockMicroseconds[i], 1) << ' '
             << (int) e.waits << ' ' << (int) e.preemptions << ' ' << (int) e.faults << ' ' << job.blockWavePlayers[i] << ' '
             << (i < job.blockLate.size() && job.blockLate[i] ? 1 : 0) << '\n';
    }

    return file.replaceWithText (text);
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (!stream->openedOk())
        return false;

    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

struct OutputMeasures
{
    bool readable = false;
    float peak = 0.0f;
    juce::int64 nonFinite = 0;
};

OutputMeasures measureWav (const juce::File& file)
{
    OutputMeasures measures;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return measures;

    measures.readable = true;
    constexpr int chunk = 65536;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, chunk);

    for (juce::int64 position = 0; position < reader->lengthInSamples; position += chunk)
    {
        const auto count = (int) std::min<juce::int64> (chunk, reader->lengthInSamples - position);
        reader->read (&buffer, 0, count, position, true, true);

        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const auto* data = buffer.getReadPointer (c);

            for (int i = 0; i < count; ++i)
            {
                if (!std::isfinite (data[i]))
                    ++measures.nonFinite;
                else
                    measures.peak = std::max (measures.peak, std::abs (data[i]));
            }
        }
    }

    return measures;
}

int run (const Options& options)
{
    auto processor = std::make_unique<QSAudioProcessor>();
    auto& sampler = processor->sampler;
    auto& fileManager = processor->fileManager;
    auto& loadingState = fileManager.getLoadingState();

    if (options.engine != "settings")
    {
        sampler.setAutoEngineMode (false);
        sampler.setEngineMode (options.engine == "memory" ? QSMPESampler::memoryMode : QSMPESampler::streamingMode);
        sampler.initBuffersIfNeeded();
    }

    // As a host does: the layout and rate first, then the instrument.
    processor->setNonRealtime (!options.paced);
    processor->setRateAndBufferSizeDetails (options.sampleRate, options.blockSize);
    processor->prepareToPlay (options.sampleRate, options.blockSize);

    printValue ("instrument", options.instrument.getFullPathName());
    printNumber ("sample_rate", options.sampleRate, 0);
    printNumber ("block_size", options.blockSize, 0);
    printValue ("mode", options.paced ? "paced" : "offline");

    const auto openStart = Clock::now();
    const auto opened = fileManager.openFile (juce::URL (options.instrument), false, false, QSLoadOrigin::commandLine);

    const auto isPlayable = [&]
    { return loadingState.status.load() == QSSampleLoadingState::statusComplete && !loadingState.isLoading(); };
    const auto loadDeadline =
        openStart + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (options.loadTimeoutSeconds));

    while (opened.success && !isPlayable() && loadingState.status.load() != QSSampleLoadingState::statusFailed
           && Clock::now() < loadDeadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    const auto openToPlayable = std::chrono::duration<double, std::milli> (Clock::now() - openStart).count();

    if (!opened.success || !isPlayable())
    {
        std::fprintf (stderr, "qs_render: the instrument did not load (status %d)\n", loadingState.status.load());

        for (const auto& message : loadingState.getMessages())
            if (message.level == QSSampleLoadingState::levelError)
                std::fprintf (stderr, "  %s\n", message.text.toRawUTF8());

        return exitLoadFailed;
    }

    printNumber ("open_to_playable_ms", openToPlayable);
    printValue ("samples_loaded",
                juce::String (loadingState.loadedSamples.load()) + "/" + juce::String (loadingState.totalSamples.load()));
    printNumber ("samples_missing", fileManager.getNumMissingSamples(), 0);
    printNumber ("sounds", sampler.getNumSounds(), 0);
    printValue ("engine_mode", sampler.getEngineMode() == QSMPESampler::memoryMode ? "memory" : "streaming");
    printNumber ("preload_frames", sampler.getPreloadBufferSize(), 0);
    printNumber ("read_buffer_frames", sampler.getReadBufferSize(), 0);

    auto events =
        options.midiFile != juce::File()
            ? qsrender::readMidiFile (options.midiFile, options.sampleRate)
            : qsrender::makePattern (options.pattern, options.seconds > 0.0 ? options.seconds : 10.0, options.sampleRate);

    if (events.error.isNotEmpty())
    {
        std::fprintf (stderr, "qs_render: %s\n", events.error.toRawUTF8());
        return exitUsage;
    }

    const auto playSeconds = options.midiFile != juce::File() && options.seconds > 0.0
                                 ? std::min (options.seconds, events.lengthSeconds)
                                 : events.lengthSeconds;
    const auto playEnd = (juce::int64) std::llround (playSeconds * options.sampleRate);
    events.events.erase (std::remove_if (events.events.begin(), events.events.end(),
                                         [playEnd] (const qsrender::Event& e)
                                         { return e.sample > playEnd && !e.message.isNoteOff(); }),
                         events.events.end());

    printValue ("input", options.midiFile != juce::File() ? options.midiFile.getFullPathName() : "pattern " + options.pattern);
    printNumber ("events", (double) events.events.size(), 0);

    if (options.evict)
        printNumber ("evicted_files", evictSampleFiles (sampler), 0);

    RenderJob job;
    job.processor = processor.get();
    job.events = &events.events;
    job.blockSize = options.blockSize;
    job.sampleRate = options.sampleRate;
    job.paced = options.paced;
    job.tracing = options.traceAllocations > 0;

    if (job.tracing)
        qsalloc::enableTracing (options.traceAllocations);

    const auto totalSamples = (int) std::ceil ((playSeconds + options.tailSeconds) * options.sampleRate);
    job.output.setSize (std::max (2, processor->getTotalNumOutputChannels()), std::max (1, totalSamples));
    job.output.clear();
    job.blockMicroseconds.reserve ((size_t) (totalSamples / options.blockSize + 2));
    job.blockStartSeconds.reserve (job.blockMicroseconds.capacity());
    job.blockWavePlayers.reserve (job.blockMicroseconds.capacity());
    job.blockLate.reserve (job.blockMicroseconds.capacity());
    job.blockEvents.reserve (job.blockMicroseconds.capacity());

    // Touched now, so the render thread's bookkeeping between blocks meets no page fault of its own.
    const auto touch = [] (auto& v)
    {
        v.resize (v.capacity());
        v.clear();
    };
    touch (job.blockMicroseconds);
    touch (job.blockStartSeconds);
    touch (job.blockWavePlayers);
    touch (job.blockLate);
    touch (job.blockEvents);

    // Gathered here because the sampler's accessors lock; the pools do not change while rendering.
    for (int i = 0; i < sampler.getNumVoices(); ++i)
        job.voices.push_back (sampler.getVoice (i));
    for (int i = 0; i < sampler.getNumControllerVoices(); ++i)
        job.voices.push_back (sampler.getControllerVoice (i));
    job.voices.push_back (&sampler.getContinuousVoice());
    for (int i = 0; i < sampler.getNumWavePlayers(); ++i)
        job.wavePlayers.push_back (sampler.getWavePlayer (i).get());
    for (int i = 0; i < sampler.getNumOscillatorPlayers(); ++i)
        job.oscillatorPlayers.push_back (sampler.getOscillatorPlayer (i).get());

    const auto underrunsBefore = getUnderruns (job.wavePlayers);
    const auto framesReadBefore = countFramesRead (sampler);
    std::atomic<bool> finished { false };
    rusage cpuBefore {}, cpuAfter {};
    getrusage (RUSAGE_SELF, &cpuBefore);
    std::thread renderThread (
        [&]
        {
            render (job);
            finished = true;
            // Wakes the message thread, which may be asleep in the event loop's poll.
            juce::MessageManager::callAsync ([] {});
        });

    // Messages are handled meanwhile, as live. Offline the message thread sleeps in the event loop
    // until a message comes (a timer's, or the render's end) instead of looking every millisecond,
    // which runDispatchLoopUntil does when nothing is pending; paced renders keep that, as their
    // figures were always taken with it.
    while (!finished.load())
    {
        if (options.paced)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        else
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    renderThread.join();
    getrusage (RUSAGE_SELF, &cpuAfter);
    const auto framesRead = countFramesRead (sampler) - framesReadBefore;

    const auto audioSeconds = (double) job.output.getNumSamples() / options.sampleRate;
    const auto budget = 1.0e6 * options.blockSize / options.sampleRate;
    double busyMicroseconds = 0.0;
    for (const auto t : job.blockMicroseconds)
        busyMicroseconds += t;

    const auto median = qsbench::percentile (job.blockMicroseconds, 0.5);
    const auto p99 = qsbench::percentile (job.blockMicroseconds, 0.99);
    const auto maximum = qsbench::percentile (job.blockMicroseconds, 1.0);

    printNumber ("rendered_seconds", audioSeconds, 3);
    printNumber ("blocks", (double) job.blockMicroseconds.size(), 0);
    printNumber ("render_speed_x_realtime", job.wallSeconds > 0.0 ? audioSeconds / job.wallSeconds : 0.0, 2);
    printNumber ("dsp_load_percent", 100.0 * busyMicroseconds / (audioSeconds * 1.0e6), 2);
    printNumber ("block_budget_us", budget, 1);
    printNumber ("block_median_us", median, 1);
    printNumber ("block_p99_us", p99, 1);
    printNumber ("block_max_us", maximum, 1);
    printNumber ("block_median_percent_of_budget", 100.0 * median / budget, 2);
    printNumber ("block_p99_percent_of_budget", 100.0 * p99 / budget, 2);
    printNumber ("block_max_percent_of_budget", 100.0 * maximum / budget, 2);
    printValue ("slowest_blocks",
                describeSlowestBlocks (job.blockMicroseconds, job.blockEvents, options.blockSize, options.sampleRate));

    // Which of the over-budget blocks met a wait, a preemption or a page fault: the cause of a tail.
    int slow = 0, slowWaited = 0, slowPreempted = 0, slowFaulted = 0;
    long waits = 0, preemptions = 0, faults = 0;

    for (size_t i = 0; i < job.blockMicroseconds.size(); ++i)
    {
        const auto& e = job.blockEvents[i];
        waits += e.waits;
        preemptions += e.preemptions;
        faults += e.faults;

        if (job.blockMicroseconds[i] > budget * 0.25)
        {
            ++slow;
            slowWaited += e.waits > 0 ? 1 : 0;
            slowPreempted += e.preemptions > 0 ? 1 : 0;
            slowFaulted += e.faults > 0 ? 1 : 0;
        }
    }

    printValue ("render_thread_events", juce::String (waits) + " waits, " + juce::String (preemptions) + " preemptions, "
                                            + juce::String (faults) + " page faults");
    const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec * 1.0e-6; };
    const auto renderUser = seconds (cpuAfter.ru_utime) - seconds (cpuBefore.ru_utime);
    const auto renderSystem = seconds (cpuAfter.ru_stime) - seconds (cpuBefore.ru_stime);
    printValue ("render_cpu_seconds", juce::String (renderUser, 3) + " user, " + juce::String (renderSystem, 3) + " system ("
                                          + juce::String (renderUser > 0.0 ? 100.0 * renderSystem / renderUser : 0.0, 1)
                                          + " % of user)");
    printValue ("blocks_over_quarter_budget", juce::String (slow) + " (" + juce::String (slowWaited) + " waited, "
                                                  + juce::String (slowPreempted) + " preempted, " + juce::String (slowFaulted)
                                                  + " faulted)");
    if (options.paced)
    {
        printNumber ("late_blocks", job.lateBlocks, 0);
        printValue ("render_thread_scheduling",
                    job.realtimePriority ? "realtime (SCHED_FIFO)" : "normal (real-time scheduling not permitted)");
    }

    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    printNumber ("peak_memory_mib", (double) usage.ru_maxrss / 1024.0, 1);
    printValue ("resident_memory_after_render", describeResidentMemory());

    printValue ("allocation_counting", qsalloc::describeCountingMethod());
    printCount ("render_thread_allocations_first_second", job.allocationsInFirstSecond);
    printCount ("render_thread_allocations_after_first_second", job.allocationsAfterFirstSecond);
    printCount ("render_thread_frees_after_first_second", job.freesAfterFirstSecond);

    if (job.tracing)
    {
        std::fflush (stdout);
        qsalloc::writeTraces (STDERR_FILENO, "allocation on the render thread, number");
    }

    if (const auto underruns = getUnderruns (job.wavePlayers))
        printCount ("streaming_underruns", *underruns - underrunsBefore.value_or (0));
    else
        printValue ("streaming_underruns", "unavailable (neither the engine statistics nor the players count underruns)");

    printCount ("streaming_frames_read", (std::uint64_t) framesRead);
    printNumber ("streaming_frames_read_per_second", audioSeconds > 0.0 ? (double) framesRead / audioSeconds : 0.0, 0);

    printNumber ("peak_voices", job.peakVoices, 0);
    printNumber ("peak_wave_players", job.peakWavePlayers, 0);
    printNumber ("average_wave_players",
                 job.blockMicroseconds.empty() ? 0.0 : job.wavePlayerBlocks / (double) job.blockMicroseconds.size(), 1);
    printNumber ("peak_oscillator_players", job.peakOscillatorPlayers, 0);

    if (!writeWav (options.output, job.output, options.sampleRate))
    {
        std::fprintf (stderr, "qs_render: cannot write %s\n", options.output.getFullPathName().toRawUTF8());
        return exitUsage;
    }

    printValue ("output", options.output.getFullPathName());

    if (options.blockTimes != juce::File() && !writeBlockTimes (options.blockTimes, job))
    {
        std::fprintf (stderr, "qs_render: cannot write %s\n", options.blockTimes.getFullPathName().toRawUTF8());
        return exitUsage;
    }

    // The figures of the output come from the file as written, so the check covers the writing too.
    const auto written = measureWav (options.output);
    printNumber ("output_peak_dbfs", juce::Decibels::gainToDecibels (written.peak, -200.0f), 1);
    printNumber ("output_non_finite_samples", (double) written.nonFinite, 0);

    if (options.check)
    {
        const bool missing = fileManager.getNumMissingSamples() > 0;
        const bool passed = written.readable && written.nonFinite == 0 && written.peak >= silenceThreshold && !missing;
        printValue ("check", passed                  ? "passed"
                             : !written.readable     ? "failed: the WAV file cannot be read back"
                             : written.nonFinite > 0 ? "failed: non-finite samples"
                             : missing               ? "failed: samples are missing"
                                                     : "failed: the output is silent");
        return passed ? exitOk : exitCheckFailed;
    }

    return exitOk;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    if (!parseOptions (args, options))
    {
        printUsage();
        return exitUsage;
    }

    if (!options.instrument.existsAsFile())
    {
        std::fprintf (stderr, "qs_render: no such file %s\n", options.instrument.getFullPathName().toRawUTF8());
        return exitUsage;
    }

    int result = exitOk;
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        result = run (options);
        QSLogger::deleteInstance();
    }

    std::fflush (stdout);
    return result;
}
