/*
 * Builds loop metadata as string pairs and implements the folder owner that wave cache tests hand
 * to their files. The owner's three folders are guarded by one lock, so a getter called from
 * another thread never sees a half-written path. The file also registers a test environment that
 * deletes the logger once the whole run has ended.
 */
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

// GoogleTest takes ownership of the environment. The variable exists only so that the registration
// runs during static initialisation, before the tests start.
[[maybe_unused]] auto* const loggerShutdown = ::testing::AddGlobalTestEnvironment (new LoggerShutdown());
} // namespace

namespace qstest
{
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
    // The start is marker 2, stored in the third cue, and the end is marker 3, stored in the
    // second. Looking up by cue position would therefore give a wrong frame.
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
    // The returned copy is made before the lock is released, because locals are destroyed after
    // the return value is built.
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
    // Counts calls, even when the folder stays the same. setFolders leaves the counter alone, so a
    // test's own set-up is not counted.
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
