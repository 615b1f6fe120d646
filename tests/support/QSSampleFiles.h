#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace qstest
{
/** The value a generated sample file holds at a frame and channel. */
using SampleGenerator = std::function<float (int frame, int channel)>;

/** A ramp that tells frames and channels apart: channel c at frame f is (f % 1000) / 1000 - c / 2. */
inline float rampValue (int frame, int channel)
{
    return (float) (frame % 1000) / 1000.0f - (float) channel * 0.5f;
}

/** A sine of the frequency and amplitude at the sample rate, the same on every channel. */
SampleGenerator sine (double frequency, double sampleRate, float amplitude);

/** Writes a sample file through JUCE's writer for the file's extension ("wav", "aif"/"aiff",
    "flac"), replacing any file there. Without a bit depth, WAV files are written as 32-bit float,
    AIFF as 24-bit and FLAC as 16-bit. */
bool writeSampleFile (const juce::File& file, double sampleRate, int numChannels, int numFrames,
                      const SampleGenerator& generator = rampValue, const juce::StringPairArray& metadata = {},
                      int bitsPerSample = 0);

/** Writes a mono WAV file of a sine; a file that cannot be written fails the running test. */
bool writeSineFile (const juce::File& file, double sampleRate, int numFrames, double frequency, float amplitude,
                    int bitsPerSample);

/** One chunk of a hand-made WAV or AIFF file: its type, the length its header claims and the
    bytes it really holds (padded to an even length on disk). */
struct WavChunk
{
    juce::String type;
    juce::uint32 claimedLength;
    juce::MemoryBlock bytes;
};

/** A chunk whose header tells its true length. */
WavChunk wavChunk (const juce::String& type, const juce::MemoryBlock& bytes);

/** The format and data chunks of a mono 16-bit 44.1 kHz sine. */
std::vector<WavChunk> sineWavChunks (int frames, double frequency);

/** Writes "RIFF", the file's true size, "WAVE" and the chunks in order, replacing any file there;
    a file that cannot be written fails the running test. */
bool writeWavChunks (const juce::File& file, const std::vector<WavChunk>& chunks);

/** Writes "FORM", the file's true size, the form type ("AIFF" or "AIFC") and the chunks in order,
    their lengths big-endian, replacing any file there; a file that cannot be written fails the
    running test. */
bool writeAiffChunks (const juce::File& file, const char* formType, const std::vector<WavChunk>& chunks);

/** Copies the repository's demo instrument into the folder and makes its samples with the
    project's script (python3); returns its preset file, or an invalid file (and fails the running
    test) when either step fails. */
juce::File makeDemoInstrument (const juce::File& folder);
} // namespace qstest
