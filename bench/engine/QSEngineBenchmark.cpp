/*
    Micro-benchmarks of the engine's hot paths at 48 kHz in blocks of 128 samples: wave players
    from memory and streamed, at pitch ratio 1 and at a fifth up, one at a time and up to the
    pool's 100 at once; an effect chain with nothing in it; and the mix of a player's block into
    its output targets.

    The instrument is built the way a user's is: a preset written here with generated samples,
    opened through the processor's library manager. The players are then driven directly, as a
    voice drives them. Each iteration is one block and only the render call is timed (manual
    time): between iterations the benchmark waits for any pending streaming fill and restarts
    players that reached the end of their sample, so a streamed player is measured while its
    fills keep up, which is what a live audio thread sees when nothing underruns.
*/

#include "core/QSLogger.h"
#include "engine/QSBusBuffer.h"
#include "engine/QSMPESampler.h"
#include "engine/QSSoundPlayer.h"
#include "engine/QSWavePlayer.h"
#include "processor/QSAudioProcessor.h"
#include "processor/effects/QSEffectChain.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr double blockSeconds = blockSize / sampleRate;
constexpr int rootNote = 60;
constexpr int fifthUp = rootNote + 7;
constexpr double sampleSeconds = 20.0;
constexpr int fillWaitLimitMs = 2000;
constexpr int numStreamedFiles = 4;

/** Stereo 16-bit WAV of a decaying chord of partials with a little noise, so nothing in it is
    trivially compressible or constant. */
void writeSample (const juce::File& file, double frequency, int seed)
{
    const auto frames = (int) (sampleSeconds * sampleRate);
    juce::AudioBuffer<float> audio (2, frames);
    juce::Random random (seed);

    for (int i = 0; i < frames; ++i)
    {
        const auto t = i / sampleRate;
        const auto tone = std::sin (juce::MathConstants<double>::twoPi * frequency * t)
                          + 0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * 2.01 * t);
        const auto level = 0.3 * std::exp (-0.1 * t);
        audio.setSample (0, i, (float) (level * tone + 0.01 * (random.nextFloat() - 0.5f)));
        audio.setSample (1, i, (float) (level * tone * 0.9 + 0.01 * (random.nextFloat() - 0.5f)));
    }

    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::FileOutputStream (file), sampleRate, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
}

/** The processor with the benchmark instrument loaded, made once per process. */
class Instrument
{
public:
    static Instrument& get()
    {
        if (instance == nullptr)
            instance.reset (new Instrument());

        return *instance;
    }

    /** Must run while JUCE is still up. */
    static void release() { instance.reset(); }

    QSAudioProcessor& getProcessor() { return *processor; }
    QSMPESampler& getSampler() { return processor->sampler; }
    bool isReady() const { return ready; }

    /** One of the streamed sounds (by index, round), or the one the preset plays from memory. */
    const juce::SynthesiserSound::Ptr& getSound (bool fromMemory, size_t index) const
    {
        return fromMemory ? memorySound : streamedSounds[index % streamedSounds.size()];
    }

    ~Instrument()
    {
        if (processor != nullptr)
        {
            for (int i = 0; i < processor->sampler.getNumWavePlayers(); ++i)
                if (auto player = processor->sampler.getWavePlayer (i))
                    player->reset();

            streamedSounds.clear();
            memorySound = nullptr;
            processor->fileManager.unloadPreset (true, true);
            processor.reset();
        }

        folder.deleteRecursively();
    }

private:
    Instrument()
    {
        folder.createDirectory();
        // Streamed players share a few files, as the layers of an instrument do; a file's reads
        // take its lock one at a time.
        juce::String groups;

        for (int i = 0; i < numStreamedFiles; ++i)
        {
            const auto name = "streamed" + juce::String (i + 1) + ".wav";
            writeSample (folder.getChildFile (name), 261.63, i + 1);
            groups << "<group name=\"Streamed " << (i + 1) << "\"><sample path=\"" << name
                   << "\" rootNote=\"60\" loNote=\"0\" hiNote=\"127\"/></group>";
        }

        writeSample (folder.getChildFile ("memory.wav"), 261.63, 99);
        groups << "<group name=\"Memory\"><sample path=\"memory.wav\" rootNote=\"60\" loNote=\"0\" hiNote=\"127\" "
                  "playbackMode=\"memory\"/></group>";

        const auto preset = folder.getChildFile ("Bench.qspreset");
        preset.replaceWithText ("<QuorelSampler><groups>" + groups + "</groups></QuorelSampler>");

        processor = std::make_unique<QSAudioProcessor>();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);

        auto& manager = processor->fileManager;
        auto& state = manager.getLoadingState();

        if (!manager.openFile (juce::URL (preset), false, false, QSLoadOrigin::commandLine).success)
            return;

        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;

        while (!(state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading()))
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
                return;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        auto& sampler = processor->sampler;

        for (int i = 0; i < sampler.getNumSounds(); ++i)
        {
            auto sound = sampler.getSound (i);
            if (sound->getPlayFromMemory())
                memorySound = sound.get();
            else
                streamedSounds.push_back (sound.get());
        }

        for (int i = 0; i < sampler.getNumWavePlayers(); ++i)
            sampler.getWavePlayer (i)->prepare (sampleRate, blockSize);

        ready = (int) streamedSounds.size() == numStreamedFiles && memorySound != nullptr;
    }

    juce::File folder =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qs-engine-bench", {}, false);
    std::unique_ptr<QSAudioProcessor> processor;
    std::vector<juce::SynthesiserSound::Ptr> streamedSounds;
    juce::SynthesiserSound::Ptr memorySound;
    bool ready = false;

    static std::unique_ptr<Instrument> instance;
};

std::unique_ptr<Instrument> Instrument::instance;

/** Players of the sampler's pool started on one sound, rendered together block by block. */
class PlayerSet
{
public:
    PlayerSet (int count, bool fromMemory, const std::vector<int>& notes) :
        instrument (Instrument::get()), fromMemory (fromMemory), notes (notes)
    {
        auto& sampler = instrument.getSampler();
        count = std::min (count, sampler.getNumWavePlayers());

        for (int i = 0; i < count; ++i)
            players.push_back (sampler.getWavePlayer (i).get());

        output.setSize (2, blockSize);

        for (size_t i = 0; i < players.size(); ++i)
            start (i);

        waitForFills();
    }

    ~PlayerSet()
    {
        for (auto* player : players)
            player->reset();
    }

    /** Renders one block of every player into the main bus; returns the seconds it took. */
    double renderBlock()
    {
        auto& bus = instrument.getSampler().getBusBuffer (0).buffer;
        const auto& buses = instrument.getSampler().getBusBuffers();

        const auto before = Clock::now();
        bus.clear();

        for (auto* player : players)
            player->renderNextBlock (output, buses, 0, blockSize, nullptr);

        const auto seconds = std::chrono::duration<double> (Clock::now() - before).count();
        benchmark::DoNotOptimize (bus.getReadPointer (0));

        for (size_t i = 0; i < players.size(); ++i)
            if (players[i]->isFree())
                start (i);

        waitForFills();
        return seconds;
    }

    int getNumPlayers() const { return (int) players.size(); }

    /** Reads so far that found their next buffer not filled (and played silence instead). */
    double getUnderruns() const
    {
        double total = 0.0;

        for (const auto* player : players)
            total += (double) player->getLoader().getNumUnderruns();

        return total;
    }

private:
    void start (size_t index)
    {
        const auto note = notes[index % notes.size()];
        players[index]->startNote (note, 0.8f, instrument.getSound (fromMemory, index), 0.0, ++startCounter, 0.0);
    }

    /** Gives the streaming threads the time they would have live; never part of a timing. A
        fill that could not be queued is queued again by the player's next block, as live, so
        only queued and running fills are waited for. */
    void waitForFills()
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (fillWaitLimitMs);

        for (auto* player : players)
        {
            const auto& loader = player->getLoader();

            while (loader.isFillPending() && loader.isQueuedOrRunning() && Clock::now() < deadline)
                std::this_thread::yield();
        }
    }

    Instrument& instrument;
    const bool fromMemory;
    std::vector<int> notes;
    std::vector<QSWavePlayer*> players;
    juce::AudioBuffer<float> output;
    juce::int64 startCounter = 0;
};

/** Budget and speed figures from the timed seconds of the blocks (players: how many shared them). */
void reportBlocks (benchmark::State& state, double timedSeconds, int players = 0)
{
    const auto blocks = (double) state.iterations();

    if (blocks <= 0.0 || timedSeconds <= 0.0)
        return;

    const auto perBlock = timedSeconds / blocks;
    state.counters["percent_of_budget"] = 100.0 * perBlock / blockSeconds;
    state.counters["x_realtime"] = blockSeconds / perBlock;
    if (players > 0)
        state.counters["us_per_player"] = 1.0e6 * perBlock / players;
}

bool skipUnlessReady (benchmark::State& state)
{
    if (Instrument::get().isReady())
        return false;

    state.SkipWithError ("the benchmark instrument did not load");
    return true;
}

void runPlayers (benchmark::State& state, int count, bool fromMemory, const std::vector<int>& notes)
{
    if (skipUnlessReady (state))
        return;

    PlayerSet set (count, fromMemory, notes);
    const auto underrunsBefore = set.getUnderruns();
    double timed = 0.0;

    for (auto _ : state)
    {
        const auto seconds = set.renderBlock();
        timed += seconds;
        state.SetIterationTime (seconds);
    }

    reportBlocks (state, timed, set.getNumPlayers());
    state.counters["underruns"] = set.getUnderruns() - underrunsBefore;
    state.SetComplexityN (set.getNumPlayers());
}

// One player: from memory or streamed, at the sample's own pitch (ratio 1) or a fifth up
// (ratio 2^(7/12), about 1.498, so the interpolation does real work).
void WavePlayerMemoryRatio1 (benchmark::State& state)
{
    runPlayers (state, 1, true, { rootNote });
}

void WavePlayerMemoryRatioFifth (benchmark::State& state)
{
    runPlayers (state, 1, true, { fifthUp });
}

void WavePlayerStreamedRatio1 (benchmark::State& state)
{
    runPlayers (state, 1, false, { rootNote });
}

void WavePlayerStreamedRatioFifth (benchmark::State& state)
{
    runPlayers (state, 1, false, { fifthUp });
}

// Many players at once, on notes from an octave down to an octave up; the argument is the
// number of players, up to the pool's 100. The fitted complexity shows whether the cost grows
// linearly with the players.
const std::vector<int> spreadNotes { 48, 52, 55, 59, 60, 62, 64, 67, 69, 71, 72 };

void WavePlayersStreamed (benchmark::State& state)
{
    runPlayers (state, (int) state.range (0), false, spreadNotes);
}

void WavePlayersMemory (benchmark::State& state)
{
    runPlayers (state, (int) state.range (0), true, spreadNotes);
}

// An effect chain with no effects: what every bus and every dry group costs per block.
void EffectChainEmpty (benchmark::State& state)
{
    QSEffectChain chain (nullptr);
    chain.prepare (sampleRate, blockSize, 2, true);
    juce::AudioBuffer<float> buffer (2, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    const auto started = Clock::now();

    for (auto _ : state)
    {
        chain.process (buffer, midi, nullptr);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    reportBlocks (state, std::chrono::duration<double> (Clock::now() - started).count());
}

// The mix of one player's block into its outputs (QSSoundPlayer::routeToOutputs): to the main
// bus only, and to all eight targets (main bus, two host output pairs, five buses).
void RouteToOutputs (benchmark::State& state)
{
    const bool allTargets = state.range (0) != 0;
    QSSoundPlayer::OutputTargets targets;
    targets.codes[0] = QSSoundPlayer::mainOutput;
    targets.volumes[0] = 1.0f;

    if (allTargets)
    {
        const int codes[] = { 2, 3, 18, 19, 20, 21, 22 };

        for (int k = 1; k < QSSoundPlayer::numOutputs; ++k)
        {
            targets.codes[(size_t) k] = codes[k - 1];
            targets.volumes[(size_t) k] = 0.5f;
        }
    }

    juce::OwnedArray<QSBusBuffer> buses;
    for (int i = 0; i < QSConstants::numOutputBuses; ++i)
        buses.add (new QSBusBuffer())->prepare (blockSize);

    juce::AudioBuffer<float> output (2 * QSConstants::numOutputBuses, blockSize);
    output.clear();
    juce::AudioBuffer<float> block (2, blockSize);
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (c, i, random.nextFloat() - 0.5f);

    const auto started = Clock::now();

    for (auto _ : state)
    {
        QSSoundPlayer::routeToOutputs (targets, output, buses, block, 0, blockSize);
        benchmark::DoNotOptimize (buses[0]->buffer.getReadPointer (0));
    }

    reportBlocks (state, std::chrono::duration<double> (Clock::now() - started).count());
}
} // namespace

BENCHMARK (WavePlayerMemoryRatio1)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (WavePlayerMemoryRatioFifth)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (WavePlayerStreamedRatio1)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (WavePlayerStreamedRatioFifth)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (WavePlayersStreamed)
    ->Arg (1)
    ->Arg (10)
    ->Arg (25)
    ->Arg (50)
    ->Arg (100)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond)
    ->Complexity (benchmark::oN);
BENCHMARK (WavePlayersMemory)
    ->Arg (1)
    ->Arg (10)
    ->Arg (25)
    ->Arg (50)
    ->Arg (100)
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond)
    ->Complexity (benchmark::oN);
BENCHMARK (EffectChainEmpty)->Unit (benchmark::kNanosecond);
BENCHMARK (RouteToOutputs)->ArgName ("all_targets")->Arg (0)->Arg (1)->Unit (benchmark::kNanosecond);

int main (int argc, char** argv)
{
    // The processor reads and writes settings and a catalog below HOME: keep them out of the user's.
    const auto sandbox =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("qs-engine-bench-home", {}, false);
    sandbox.getChildFile (".config").createDirectory();
    setenv ("HOME", sandbox.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", sandbox.getChildFile (".config").getFullPathName().toRawUTF8(), 1);

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    {
        const juce::ScopedJuceInitialiser_GUI juce;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        Instrument::release();
    }

    QSLogger::deleteInstance();
    sandbox.deleteRecursively();
    return 0;
}
