/*
 * Builds EXS files in memory, chunk by chunk, and WAV files for the import tests. The makeZone,
 * makeGroup and makeSample helpers fill plain records, the matching chunk functions lay those
 * records out as bytes, and joinChunks strings the chunks together for a stream or for writeBytes.
 * Byte order is chosen per chunk, so a caller must pass the same value to all chunks of one file.
 * Setters return the chunk and can be chained, and a test may overwrite a field afterwards to
 * spoil it.
 */
#pragma once

#include "model/import/ExsInstrument.h"
#include "support/QSSampleFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace importtest
{
/** One EXS chunk as bytes: the 84-byte header (type word, body size, magic) and a zeroed body,
    with setters that write a field at its offset in the chosen byte order. */
class ExsChunk
{
public:
    // A negative size still allocates the 84-byte header, while the size field below stores the
    // negative number unchanged.
    ExsChunk (int kind, int bodySize, bool bigEndianToUse) :
        bytes ((size_t) (84 + std::max (0, bodySize)), 0), bigEndian (bigEndianToUse)
    {
        // The kind sits in the top byte of the word: kind 1 is written as 01 00 00 00 in
        // big-endian and 00 00 00 01 in little-endian order.
        putInt (0, (int32_t) ((uint32_t) kind << 24));
        putInt (4, bodySize);
        putText (16, bigEndian ? "SOBT" : "TBOS");
    }

    ExsChunk& putInt (int offset, int32_t value)
    {
        const auto u = (uint32_t) value;

        for (int i = 0; i < 4; ++i)
        {
            // For 104 (hex 68) the little-endian bytes are 68 00 00 00 and the big-endian ones 00
            // 00 00 68.
            const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
            putByte (offset + i, (uint8_t) (u >> shift));
        }

        return *this;
    }

    ExsChunk& putFloat (int offset, float value)
    {
        uint32_t bits;
        // Copies the bit pattern, so the float follows the same byte order as an integer.
        std::memcpy (&bits, &value, sizeof (bits));
        return putInt (offset, (int32_t) bits);
    }

    ExsChunk& putByte (int offset, uint8_t value)
    {
        // Writes outside the chunk are dropped silently. The chunk functions rely on this when a
        // short body has no room for a field.
        if (offset >= 0 && (size_t) offset < bytes.size())
            bytes[(size_t) offset] = value;

        return *this;
    }

    // Stores two's complement: -1 becomes 255 and -50 becomes 206. Values outside -128 to 127
    // wrap.
    ExsChunk& putSignedByte (int offset, int value) { return putByte (offset, (uint8_t) (int8_t) value); }

    ExsChunk& putText (int offset, const juce::String& text)
    {
        const auto* raw = text.toRawUTF8();

        // Writes no terminator and checks no field width; the end of the text comes from the
        // zeroed bytes behind it. A text at offset 20 has 64 bytes before the body starts at 84.
        for (int i = 0; raw[i] != 0; ++i)
            putByte (offset + i, (uint8_t) raw[i]);

        return *this;
    }

    std::vector<uint8_t> bytes;
    bool bigEndian;
};

/** A zone chunk holding the record's fields at their offsets; bodySize 104 is the shortest. */
inline ExsChunk makeZoneChunk (const ExsZone& zone, bool bigEndian, int bodySize = 104)
{
    ExsChunk chunk (1, bodySize, bigEndian);
    chunk.putInt (8, zone.wordAt8).putText (20, zone.name);

    uint8_t flags = 0;
    flags |= zone.flagBit0 ? 1 : 0;
    // This bit is inverted: it is set when pitch tracking is off.
    flags |= zone.pitchTracking ? 0 : 2;
    flags |= zone.flagBit2 ? 4 : 0;
    flags |= zone.velocityRangeInForce ? 8 : 0;
    // A value of -1 means the byte is absent: the flag stays clear and offset 166 keeps 0 instead
    // of 255.
    flags |= zone.byteAt166 != -1 ? 64 : 0;
    chunk.putByte (84, flags);

    chunk.putSignedByte (85, zone.rootKey).putSignedByte (86, zone.fineTune).putSignedByte (87, zone.pan);
    // Holds whole numbers only, so -3.5 is stored as -3; the exact value follows at 208 if the
    // chunk is long enough.
    chunk.putSignedByte (88, (int) zone.volume).putByte (89, 0);
    chunk.putSignedByte (90, zone.lowestKey).putSignedByte (91, zone.highestKey);
    chunk.putSignedByte (93, zone.lowestVelocity).putSignedByte (94, zone.highestVelocity);
    chunk.putInt (96, zone.sampleStart).putInt (100, zone.sampleEnd);
    chunk.putInt (104, zone.loopStart).putInt (108, zone.loopEnd).putInt (112, zone.loopCrossfade);
    chunk.putByte (117, (uint8_t) ((zone.loopOn ? 1 : 0) | (zone.equalPowerCrossfade ? 2 : 0)));
    chunk.putSignedByte (164, zone.coarseTune);

    if (zone.byteAt166 != -1)
        chunk.putSignedByte (166, zone.byteAt166);

    chunk.putInt (172, zone.groupIndex).putInt (176, zone.sampleIndex);

    // With the default body of 104 the chunk ends at 188, so none of the three late fields is
    // written; a body of 166 ends at 250 and holds all of them.
    if (84 + bodySize > 188)
        chunk.putInt (188, zone.wordAt188);

    if (84 + bodySize > 192)
        chunk.putInt (192, zone.wordAt192);

    if (84 + bodySize > 208)
        chunk.putFloat (208, zone.volume);

    return chunk;
}

// The default body gives 168 bytes, so the predecessor at 164 fills the last four. A shorter body
// would cut off the link.
inline ExsChunk makeGroupChunk (const ExsGroup& group, bool bigEndian, int bodySize = 84)
{
    ExsChunk chunk (2, bodySize, bigEndian);
    chunk.putText (20, group.name);
    chunk.putSignedByte (84, group.volume).putSignedByte (85, group.pan).putSignedByte (86, group.byteAt86);
    chunk.putSignedByte (89, group.byteAt89).putSignedByte (90, group.byteAt90);
    chunk.putSignedByte (157, group.byteAt157).putSignedByte (158, group.byteAt158);
    chunk.putInt (164, group.predecessor);
    return chunk;
}

inline ExsChunk makeSampleChunk (const ExsSample& sample, bool bigEndian, int bodySize = 592)
{
    ExsChunk chunk (3, bodySize, bigEndian);
    chunk.putInt (8, sample.wordAt8).putText (20, sample.name);
    chunk.putInt (88, sample.wordAt88).putInt (92, sample.wordAt92).putByte (96, (uint8_t) sample.byteAt96);
    chunk.putInt (112, sample.wordAt112).putText (164, sample.secondText);

    // A body of 336 ends at offset 420, exactly where the file name would begin, so such a sample
    // carries only its name.
    if (bodySize != 336)
        chunk.putText (420, sample.fileName);

    return chunk;
}

/** The first chunk of a file that carries only the magic (a chunk of a kind the reader skips). */
inline ExsChunk makeHeaderChunk (bool bigEndian, int bodySize = 0)
{
    return ExsChunk (0, bodySize, bigEndian);
}

inline std::vector<uint8_t> joinChunks (const std::vector<ExsChunk>& chunks)
{
    std::vector<uint8_t> bytes;

    // Chunks follow each other without padding, in list order.
    for (const auto& c : chunks)
        bytes.insert (bytes.end(), c.bytes.begin(), c.bytes.end());

    return bytes;
}

inline void writeBytes (const juce::File& file, const std::vector<uint8_t>& bytes)
{
    // The folder must exist before the file can be written. Neither result is passed on, so a
    // caller learns of a failure only by reading the file.
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes.data(), bytes.size());
}

inline ExsZone makeZone (int groupIndex, int sampleIndex, int loKey = 60, int hiKey = 60)
{
    ExsZone zone;
    zone.name = "zone";
    // The root key follows the low key, so makeZone (1, 0, 48, 72) has root 48. Indices are not
    // checked, which lets tests pass -1 or one out of range.
    zone.rootKey = (int16_t) loKey;
    zone.lowestKey = (int16_t) loKey;
    zone.highestKey = (int16_t) hiKey;
    zone.groupIndex = groupIndex;
    zone.sampleIndex = sampleIndex;
    return zone;
}

inline ExsGroup makeGroup (const juce::String& name, int predecessor = -1)
{
    ExsGroup group;
    group.name = name;
    // -1 marks a group that follows no other.
    group.predecessor = predecessor;
    return group;
}

inline ExsSample makeSample (const juce::String& fileName)
{
    ExsSample sample;
    // "a.wav" gives the name "a"; a file name without a dot is kept whole.
    sample.name = fileName.upToLastOccurrenceOf (".", false, false);
    sample.fileName = fileName;
    return sample;
}

/** A mono sine WAV file of the given rate and length, with an optional loop in its metadata. */
inline bool writeSineWav (const juce::File& file, double sampleRate, int numFrames, double frequency = 440.0, int loopStart = -1,
                          int loopEnd = -1)
{
    juce::StringPairArray metadata;

    // A negative start means no loop, and loopEnd is then ignored.
    if (loopStart >= 0)
    {
        metadata.set ("NumSampleLoops", "1");
        metadata.set ("Loop0Start", juce::String (loopStart));
        metadata.set ("Loop0End", juce::String (loopEnd));
        metadata.set ("Loop0Type", "0");
    }

    return qstest::writeSampleFile (file, sampleRate, 1, numFrames, qstest::sine (frequency, sampleRate, 0.5f), metadata, 16);
}
} // namespace importtest
