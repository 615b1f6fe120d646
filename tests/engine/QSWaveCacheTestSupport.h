#pragma once

#include "engine/QSWaveCacheFile.h"
#include "support/QSSampleFiles.h"

namespace qstest
{
/** WAV metadata for one loop from the first to the last frame of the loop. */
juce::StringPairArray makeWavLoopMetadata (int loopStart, int loopEnd);

/** AIFF metadata for a sustain loop between two markers (play mode 1 unless given). */
juce::StringPairArray makeAiffLoopMetadata (int startMarkerPosition, int endMarkerPosition, int playMode = 1);

/** An owner whose folders the test sets; it counts the sample-folder changes it receives. */
class TestWaveCacheOwner : public QSWaveCacheFile::Owner
{
public:
    TestWaveCacheOwner();

    juce::File getPresetFolder() override;
    juce::File getSampleFolder() override;
    juce::File getCurrentPresetFile() override;
    void setSampleFolder (const juce::File& folder) override;
    juce::ValueTree getPresetTree() override { return presetTree; }
    juce::UndoManager* getUndoManager() override { return &undoManager; }

    void setFolders (const juce::File& preset, const juce::File& samples, const juce::File& currentPreset);
    int getNumSampleFolderChanges() const { return sampleFolderChanges.load(); }

    juce::ValueTree presetTree;
    juce::UndoManager undoManager;

private:
    juce::CriticalSection lock;
    juce::File presetFolder, sampleFolder, currentPresetFile;
    std::atomic<int> sampleFolderChanges { 0 };
};
} // namespace qstest
