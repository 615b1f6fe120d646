#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

/*
    The frames of an uncompressed WAV or AIFF file, decoded from a read-only memory mapping of the
    file straight into float: one pass per destination channel, a mono file written to both
    channels directly.

    JUCE's reader decodes integer frames into int32 first and converts them to float in a second
    pass, and copies a mono channel once more for the second destination; a streaming fill pays
    all three. JUCE keeps the position of the frames to itself, so locate() walks the file's
    chunks to find them: the "data" chunk of a RIFF or RF64 WAVE file, the "SSND" chunk (and its
    offset field) of a FORM AIFF or AIFC file, with the byte order and float-ness that AIFC's
    compression type gives. create() takes the channel count, bits, float-ness and length from the
    JUCE reader that opened the file, checks them against the header and a few frames against
    JUCE's own read, and gives nothing for a file it does not know (another compression, an odd
    bit depth, a header it cannot place, a mapping that fails): the caller then keeps reading
    through JUCE.

    Values: the AudioData converters give each integer shifted to 32 bits, which is multiplied by
    1 / (float) 0x7fffffff, JUCE's own scale (it rounds to exactly 2^-31). The floats are therefore
    JUCE's floats, bit for bit, full-scale negative values included; the converters' getAsFloat
    would divide by the type's maximum plus one in double precision instead (the same values, at
    more cost).

    Immutable once made; read() may be called from any thread.
*/
class QSMappedSampleData
{
public:
    /** Where a file's frames start and how they are encoded, as its header says. */
    struct Location
    {
        juce::int64 dataStart = 0; // byte offset of the first frame in the file
        int numChannels = 0;
        int bitsPerSample = 0;
        bool littleEndian = true;
        bool isFloat = false; // only AIFC says so in the header; WAV's comes from the reader
        bool signedBytes = false; // 8-bit AIFF is signed, 8-bit WAV is not
        bool isAiff = false;
    };

    /** Walks the chunks of a RIFF/RF64 WAVE or FORM AIFF/AIFC image. Nothing when the frames cannot
        be placed for sure: no data chunk or two of them (JUCE would take the last one), no format
        chunk, a compression that is not plain PCM or 32-bit float, a header cut short. Never reads
        outside [data, data + size); the data start it gives may lie past the end. */
    static std::optional<Location> locate (const void* data, size_t size);

    /** Maps the file and places its frames; null when the file cannot be decoded here. The reader
        is the one the format made for the file; maxFrames bounds the length beyond what the
        mapping holds (the caller's length). */
    static std::unique_ptr<QSMappedSampleData> create (const juce::File& file, juce::AudioFormat& format,
                                                       const juce::AudioFormatReader& reader, juce::int64 maxFrames);

    /** Writes numFrames frames from file frame fileStart into every channel of the destination
        from destinationStart on (channel c gets the file's channel c, or its last one: a mono file
        fills both); frames outside the file are silence. The range must lie inside the
        destination. [any] */
    void read (juce::AudioBuffer<float>& destination, int destinationStart, int numFrames, juce::int64 fileStart) const;

    /** The frames that can be read; later ones are silence. */
    juce::int64 getNumFrames() const noexcept { return numFrames; }

private:
    QSMappedSampleData (std::unique_ptr<juce::MemoryMappedFile> mapping, const Location& location, juce::int64 frames);

    /** Decodes frames [first, first + count) of one file channel; the range is inside the file. */
    void decode (float* destination, int channel, juce::int64 first, int count) const noexcept;

    const std::unique_ptr<juce::MemoryMappedFile> map;
    const Location location;
    const int bytesPerSample;
    const int bytesPerFrame;
    const juce::int64 numFrames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMappedSampleData)
};
