/*
 * Makes audio files for tests in two ways: through JUCE's format writers, fed sample by sample
 * from a generator function, or byte by byte from RIFF and FORM chunks whose headers may claim a
 * wrong length. Both ways return whether the write succeeded, but writeSampleFile fails silently
 * while the sine and chunk helpers also record a GoogleTest failure. The demo instrument is copied
 * from the source tree first and then filled in by a Python script.
 */
#include "support/QSSampleFiles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qstest
{
SampleGenerator sine (double frequency, double sampleRate, float amplitude)
{
    // Captures by value, so the generator may outlive this call. At 441 Hz and 44100 Hz a cycle is
    // 100 frames, so frame 25 gives the full amplitude.
    return [=] (int frame, int)
    { return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * frame / sampleRate); };
}

bool writeSampleFile (const juce::File& file, double sampleRate, int numChannels, int numFrames, const SampleGenerator& generator,
                      const juce::StringPairArray& metadata, int bitsPerSample)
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

    // Zero or a negative depth keeps the default chosen with the format.
    if (bitsPerSample > 0)
        bits = bitsPerSample;

    file.getParentDirectory().createDirectory();
    // JUCE's file stream appends to an existing file, so an old one has to go first.
    file.deleteFile();

    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());

    if (stream == nullptr)
        return false;

    // The stream is only lent here: when the format refuses the rate, channels or depth, the
    // writer is null and the unique_ptr still frees the stream.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, metadata, 0));

    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> block (numChannels, 8192);

    // 20000 frames go out as 8192, 8192 and 3616; zero frames skip the loop and leave a file
    // without samples.
    for (int done = 0; done < numFrames;)
    {
        const auto count = std::min (block.getNumSamples(), numFrames - done);

        // The generator gets the frame counted from the file's start, so a waveform runs on
        // unbroken across blocks.
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < count; ++i)
                block.setSample (c, i, generator (done + i, c));

        if (!writer->writeFromAudioSampleBuffer (block, 0, count))
            return false;

        done += count;
    }

    return true;
}

bool writeSineFile (const juce::File& file, double sampleRate, int numFrames, double frequency, float amplitude,
                    int bitsPerSample)
{
    const auto written =
        writeSampleFile (file, sampleRate, 1, numFrames, sine (frequency, sampleRate, amplitude), {}, bitsPerSample);

    if (!written)
        ADD_FAILURE() << "could not write " << file.getFullPathName();

    return written;
}

WavChunk wavChunk (const juce::String& type, const juce::MemoryBlock& bytes)
{
    // Callers can change claimedLength afterwards to make a header that lies about its bytes.
    return { type, (juce::uint32) bytes.getSize(), bytes };
}

std::vector<WavChunk> sineWavChunks (int frames, double frequency)
{
    juce::MemoryOutputStream format, data;
    // The 16-byte PCM layout in little-endian order: format tag, channels, sample rate, bytes per
    // second (88200), bytes per frame, bits per sample.
    format.writeShort (1);
    format.writeShort (1);
    format.writeInt (44100);
    format.writeInt (44100 * 2);
    format.writeShort (2);
    format.writeShort (16);

    // A peak of 16000 stays well inside the 16-bit range.
    for (int i = 0; i < frames; ++i)
        data.writeShort ((short) std::lround (16000.0 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / 44100.0)));

    return { wavChunk ("fmt ", format.getMemoryBlock()), wavChunk ("data", data.getMemoryBlock()) };
}

namespace
{
// Exactly four bytes are taken from each type string, so none may be shorter.
bool writeChunks (const juce::File& file, const char* outerType, const char* formType, bool bigEndian,
                  const std::vector<WavChunk>& chunks)
{
    const auto writeLength = [bigEndian] (juce::MemoryOutputStream& out, juce::uint32 length)
    {
        if (bigEndian)
            out.writeIntBigEndian ((int) length);
        else
            out.writeInt ((int) length);
    };

    juce::MemoryOutputStream body;
    // The form type belongs to the body because the outer length counts it: with one 3-byte chunk
    // that length is 4 + 8 + 3 + 1 = 16.
    body.write (formType, 4);

    for (const auto& chunk : chunks)
    {
        body.write (chunk.type.toRawUTF8(), 4);
        writeLength (body, chunk.claimedLength);
        body.write (chunk.bytes.getData(), chunk.bytes.getSize());

        // The pad byte keeps the next chunk on an even offset and is not part of the claimed
        // length.
        if (chunk.bytes.getSize() % 2 != 0)
            body.writeByte (0);
    }

    // The outer length precedes the body, so the body must be complete before this header is
    // written.
    juce::MemoryOutputStream out;
    out.write (outerType, 4);
    writeLength (out, (juce::uint32) body.getDataSize());
    out << body.getMemoryBlock();
    const auto written = file.getParentDirectory().createDirectory() && file.replaceWithData (out.getData(), out.getDataSize());

    if (!written)
        ADD_FAILURE() << "could not write " << file.getFullPathName();

    return written;
}
} // namespace

bool writeWavChunks (const juce::File& file, const std::vector<WavChunk>& chunks)
{
    return writeChunks (file, "RIFF", "WAVE", false, chunks);
}

bool writeAiffChunks (const juce::File& file, const char* formType, const std::vector<WavChunk>& chunks)
{
    return writeChunks (file, "FORM", formType, true, chunks);
}

juce::File makeDemoInstrument (const juce::File& folder)
{
    const auto repository = juce::File (QS_SOURCE_DIR);
    const auto demo = folder.getChildFile ("Quorel Demo");

    if (!repository.getChildFile ("demo").getChildFile ("Quorel Demo").copyDirectoryTo (demo))
    {
        ADD_FAILURE() << "cannot copy the demo instrument to " << demo.getFullPathName();
        return {};
    }

    juce::StringArray command;
    command.add ("python3");
    command.add (repository.getChildFile ("scripts").getChildFile ("make-demo-samples.py").getFullPathName());
    command.add (demo.getFullPathName());
    juce::ChildProcess script;

    // The order matters: the exit code means something only once the script has finished, within
    // 60 s.
    if (!script.start (command) || !script.waitForProcessToFinish (60000) || script.getExitCode() != 0)
    {
        ADD_FAILURE() << "python3 is needed to make the demo samples";
        return {};
    }

    return demo.getChildFile ("Quorel Demo.qspreset");
}
} // namespace qstest
