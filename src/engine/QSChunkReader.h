#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <optional>

/*
    Reads the chunk table of a sample file (WAV, AIFF) before JUCE's reader sees it: reads at
    offsets from where the file starts in the stream, and a read that runs past the end of the
    file gives nothing rather than the zeros JUCE's stream reads give. Puts the stream's position
    back when it goes. For one thread at a time.
*/
class QSChunkReader
{
public:
    explicit QSChunkReader (juce::InputStream& s) : stream (s), start (s.getPosition()), size (s.getTotalLength() - start) { }

    ~QSChunkReader() { stream.setPosition (start); }

    bool knowsSize() const { return size >= 0; }

    bool read (juce::int64 position, void* destination, int count)
    {
        return position >= 0 && position + count <= size && stream.setPosition (start + position)
               && stream.read (destination, count) == count;
    }

    /** A chunk's four-letter type, ended by a zero. */
    bool readType (juce::int64 position, char (&type)[5])
    {
        type[4] = 0;
        return read (position, type, 4);
    }

    std::optional<juce::uint32> le32 (juce::int64 position)
    {
        juce::uint8 bytes[4];
        return read (position, bytes, 4) ? std::optional<juce::uint32> (juce::ByteOrder::littleEndianInt (bytes)) : std::nullopt;
    }

    std::optional<juce::uint64> le64 (juce::int64 position)
    {
        juce::uint8 bytes[8];
        return read (position, bytes, 8) ? std::optional<juce::uint64> (juce::ByteOrder::littleEndianInt64 (bytes))
                                         : std::nullopt;
    }

    std::optional<juce::uint16> be16 (juce::int64 position)
    {
        juce::uint8 bytes[2];
        return read (position, bytes, 2) ? std::optional<juce::uint16> (juce::ByteOrder::bigEndianShort (bytes)) : std::nullopt;
    }

    std::optional<juce::uint32> be32 (juce::int64 position)
    {
        juce::uint8 bytes[4];
        return read (position, bytes, 4) ? std::optional<juce::uint32> (juce::ByteOrder::bigEndianInt (bytes)) : std::nullopt;
    }

    static bool isType (const char (&type)[5], const char* name) { return std::memcmp (type, name, 4) == 0; }

    /** The type in quotes, as messages name it. */
    static juce::String quoted (const char (&type)[5]) { return "\"" + juce::String (type) + "\""; }

    juce::InputStream& stream;
    const juce::int64 start;
    const juce::int64 size;
};
