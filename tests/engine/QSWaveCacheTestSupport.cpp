#include "QSWaveCacheTestSupport.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"

#include <gtest/gtest.h>

namespace
{
/** The sample files log through the process-wide logger; closing it at the end keeps the leak
    checks quiet. */
class LoggerShutdown : public ::testing::Environment
{
public:
    void TearDown() override { QSLogger::deleteInstance(); }
};

[[maybe_unused]] auto* const loggerShutdown = ::testing::AddGlobalTestEnvironment (new LoggerShutdown());
} // namespace

namespace qstest
{
bool writeSampleFile (const juce::File& file, double sampleRate, int numChannels, int numFrames, const SampleGenerator& generator,
                      const juce::StringPairArray& metadata)
{
    std::unique_ptr<juce::AudioFormat> format;
    int bits = 16;

    if (file.hasFileExtension ("wav"))
    {
        format = std::make_unique<juce::WavAudioFormat>();
        bits = 32;
    }
    else if (file.hasFileExtension ("aif;aiff"))
    {
        format = std::make_unique<juce::AiffAudioFormat>();
        bits = 24;
    }
    else if (file.hasFileExtension ("flac"))
    {
        format = std::make_unique<juce::FlacAudioFormat>();
    }
    else
    {
        return false;
    }

    file.getParentDirectory().createDirectory();
    file.deleteFile();

    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, metadata, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> block (numChannels, 8192);

    for (int done = 0; done < numFrames;)
    {
        const auto count = std::min (block.getNumSamples(), numFrames - done);

        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < count; ++i)
                block.setSample (c, i, generator (done + i, c));

        if (!writer->writeFromAudioSampleBuffer (block, 0, count))
            return false;

        done += count;
    }

    return true;
}

juce::StringPairArray makeWavLoopMetadata (int loopStart, int loopEnd)
{
    juce::StringPairArray metadata;
    metadata.set ("NumSampleLoops", "1");
    metadata.set ("Loop0Start", juce::String (loopStart));
    metadata.set ("Loop0End", juce::String (loopEnd));
    return metadata;
}

juce::StringPairArray makeAiffLoopMetadata (int startMarkerPosition, int endMarkerPosition, int playMode)
{
    // The loop names markers 1 and 2; a marker 3 elsewhere makes sure the lookup goes by identifier.
    juce::StringPairArray metadata;
    metadata.set ("MidiUnityNote", "60");
    metadata.set ("Loop0Type", juce::String (playMode));
    metadata.set ("Loop0StartIdentifier", "2");
    metadata.set ("Loop0EndIdentifier", "3");
    metadata.set ("NumCuePoints", "3");
    metadata.set ("Cue0Identifier", "1");
    metadata.set ("Cue0Offset", "7");
    metadata.set ("Cue1Identifier", "3");
    metadata.set ("Cue1Offset", juce::String (endMarkerPosition));
    metadata.set ("Cue2Identifier", "2");
    metadata.set ("Cue2Offset", juce::String (startMarkerPosition));
    return metadata;
}

TestWaveCacheOwner::TestWaveCacheOwner() : presetTree ("QuorelSampler") { }

juce::File TestWaveCacheOwner::getPresetFolder()
{
    const juce::ScopedLock sl (lock);
    return presetFolder;
}

juce::File TestWaveCacheOwner::getSampleFolder()
{
    const juce::ScopedLock sl (lock);
    return sampleFolder;
}

juce::File TestWaveCacheOwner::getCurrentPresetFile()
{
    const juce::ScopedLock sl (lock);
    return currentPresetFile;
}

void TestWaveCacheOwner::setSampleFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);
    sampleFolder = folder;
    ++sampleFolderChanges;
}

void TestWaveCacheOwner::setFolders (const juce::File& preset, const juce::File& samples, const juce::File& currentPreset)
{
    const juce::ScopedLock sl (lock);
    presetFolder = preset;
    sampleFolder = samples;
    currentPresetFile = currentPreset;
}
} // namespace qstest
