#pragma once

#include "engine/QSWaveCacheFile.h"

#include <functional>

namespace qstest
{
/** The value a generated sample file holds at a frame and channel. */
using SampleGenerator = std::function<float (int frame, int channel)>;

/** A ramp that tells frames and channels apart: channel c at frame f is (f % 1000) / 1000 - c / 2. */
inline float rampValue (int frame, int channel)
{
    return (float) (frame % 1000) / 1000.0f - (float) channel * 0.5f;
}

/** Writes a sample file through JUCE's writer for the file's extension ("wav", "aif"/"aiff",
    "flac"). WAV files are written as 32-bit float, AIFF as 24-bit and FLAC as 16-bit. */
bool writeSampleFile (const juce::File& file, double sampleRate, int numChannels, int numFrames,
                      const SampleGenerator& generator = rampValue, const juce::StringPairArray& metadata = {});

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
