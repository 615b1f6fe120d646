#include "QSFuzzSession.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;
// A load of a few short files takes milliseconds; one still running after this has hung.
constexpr double loadTimeoutMs = 5000.0;

/** Gives the process its own HOME, XDG_CONFIG_HOME and TMPDIR; must run before JUCE reads them. */
juce::File enterHome()
{
    std::string path;

    if (const char* given = std::getenv ("QS_FUZZ_HOME"); given != nullptr && *given != 0)
    {
        // A folder per process below it: workers of one target run side by side, and each must
        // have its catalog and its temporary folder to itself.
        path = std::string (given) + "/worker-" + std::to_string (getpid());
    }
    else
    {
        const char* base = std::getenv ("TMPDIR");
        path = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/qsfuzz-XXXXXX";

        if (mkdtemp (path.data()) == nullptr)
        {
            std::perror ("mkdtemp");
            std::exit (2);
        }
    }

    const juce::File home (juce::String::fromUTF8 (path.c_str()));
    const auto config = home.getChildFile (".config");
    const auto temp = home.getChildFile ("tmp");

    for (const auto& folder : { home, config, temp })
        if (folder.createDirectory().failed())
            std::exit (2);

    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    setenv ("TMPDIR", temp.getFullPathName().toRawUTF8(), 1);
    return home;
}
} // namespace

QSFuzzSession& QSFuzzSession::get()
{
    // Never destroyed: libFuzzer leaves by exit(), and the processor must not be torn down by
    // static destructors after JUCE's own have run.
    static auto* session = new QSFuzzSession();
    return *session;
}

QSFuzzSession::QSFuzzSession()
{
    const auto home = enterHome();

    // The program reports on the standard streams; silence them so the fuzzer stays fast and its
    // own report (on stderr, through stdio) stays readable.
    std::cout.setstate (std::ios::failbit);
    std::cerr.setstate (std::ios::failbit);

    if (std::freopen ("/dev/null", "w", stdout) == nullptr)
        std::perror ("freopen");

    juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    if (auto* logger = QSLogger::getInstance())
        logger->setThreshold (QSLogger::levelError + 1);

    const char* samples = std::getenv ("QS_FUZZ_SAMPLES");
    sampleFolder = (samples != nullptr && *samples != 0) ? juce::File (juce::String::fromUTF8 (samples))
                                                         : home.getChildFile ("samples");
    sampleFolder.createDirectory();

    processor = std::make_unique<QSAudioProcessor>();
    // Rendered as an offline bounce is: a streamed note waits for its disk read, so each run
    // plays the same audio whatever the machine's load.
    processor->setNonRealtime (true);
    processor->prepareToPlay (sampleRate, blockSize);
}

void QSFuzzSession::fail (const char* what)
{
    // std::cerr is silenced; libFuzzer reports the abort and saves the input.
    std::fprintf (stderr, "QSFuzzSession: %s\n", what);
    std::abort();
}

juce::File QSFuzzSession::writeInput (const uint8_t* data, size_t size, const juce::String& name)
{
    const auto file = sampleFolder.getChildFile ("fuzz-input-" + juce::String (getpid()) + "-" + name);

    if (size == 0 ? !file.replaceWithText ({}) : !file.replaceWithData (data, size))
        fail ("the input could not be written");

    return file;
}

void QSFuzzSession::setStateAndPlay (const uint8_t* data, size_t size)
{
    // A state given inside the start-up period waits for the timer; the fuzzer gives its states
    // after it, when they load at once on this thread.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + loadTimeoutMs;

    while (!processor->isStartupPeriodOver())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            fail ("the start-up period did not end");

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    processor->setStateInformation (data, (int) size);
    waitForLoad();
    playNotes();

    // What the state's load queued (verification, dialogs) runs before the next input.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

namespace
{
juce::String presetPlaying (const juce::String& sampleName)
{
    return "<QuorelSampler><groups><group name=\"tone\"><sample path=\"" + sampleName
           + "\" loNote=\"0\" hiNote=\"127\" rootNote=\"69\"/></group></groups></QuorelSampler>";
}
} // namespace

void QSFuzzSession::loadTonePreset()
{
    const auto tone = sampleFolder.getChildFile ("fuzz-tone-" + juce::String (getpid()) + ".wav");
    juce::AudioBuffer<float> sine (1, 4410);

    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / sampleRate));

    {
        tone.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (tone), sampleRate, 1, 16, {}, 0));

        if (writer == nullptr || !writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples()))
            fail ("the tone could not be written");
    }

    const auto preset = writeInput (nullptr, 0, "tone.qspreset");

    if (!preset.replaceWithText (presetPlaying (tone.getFileName())))
        fail ("the tone preset could not be written");

    if (!processor->fileManager.openFile (juce::URL (preset), false, false, QSLoadOrigin::user).success)
        fail ("the tone preset did not open");

    waitForLoad();
}

void QSFuzzSession::playSampleFile (const uint8_t* data, size_t size, const char* extension)
{
    const auto sample = writeInput (data, size, juce::String ("sample") + extension);
    const auto preset = writeInput (nullptr, 0, "sample.qspreset");

    if (!preset.replaceWithText (presetPlaying (sample.getFileName())))
        fail ("the preset could not be written");

    auto& manager = processor->fileManager;

    if (manager.openFile (juce::URL (preset), false, false, QSLoadOrigin::user).success)
    {
        waitForLoad();
        playNotes();
    }

    // Nothing of the sample may stay in use once the next input overwrites the file.
    manager.unloadPreset (true, true);
    preset.deleteFile();
    sample.deleteFile();
}

void QSFuzzSession::removeTemporaryFolders()
{
    const auto temporary = getTemporaryFolder();

    for (const auto& folder : listFolder (temporary, juce::File::findDirectories, juce::String (temporaryFolderPrefix) + "*"))
        deleteFolderTree (folder);
}

void QSFuzzSession::openAndPlay (const uint8_t* data, size_t size, const char* extension)
{
    const auto file = writeInput (data, size, juce::String ("document") + extension);

    auto& manager = processor->fileManager;
    const auto result = manager.openFile (juce::URL (file), false, false, QSLoadOrigin::user);

    if (result.success)
    {
        waitForLoad();
        playNotes();
    }
    else if (manager.getLoadingState().isLoading())
    {
        fail ("a refused document left the loading flag set");
    }

    // The next input must not find this one beside the samples (as a preset of the folder).
    file.deleteFile();
}

void QSFuzzSession::waitForLoad()
{
    auto& state = processor->fileManager.getLoadingState();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + loadTimeoutMs;

    while (state.isLoading())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            fail ("the load did not complete");

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
}

void QSFuzzSession::playNotes()
{
    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);
    const auto render = [&] (juce::MidiBuffer& midi)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                if (!std::isfinite (buffer.getSample (channel, i)))
                    fail ("a rendered sample is not finite");
    };

    // Notes over the keyboard at soft, middle and full velocity reach every zone's edges and
    // every velocity layer that a small document tends to have.
    static constexpr int notes[] = { 0, 36, 48, 57, 60, 64, 69, 72, 84, 100, 127 };
    static constexpr juce::uint8 velocities[] = { 1, 64, 127 };

    for (const auto velocity : velocities)
    {
        juce::MidiBuffer on;

        for (const auto note : notes)
            on.addEvent (juce::MidiMessage::noteOn (1, note, velocity), 0);

        render (on);
        juce::MidiBuffer none;
        render (none);

        juce::MidiBuffer off;

        for (const auto note : notes)
            off.addEvent (juce::MidiMessage::noteOff (1, note), blockSize / 2);

        render (off);
    }

    juce::MidiBuffer none;
    render (none);
}
