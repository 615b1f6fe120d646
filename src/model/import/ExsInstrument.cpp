#include "ExsInstrument.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{
constexpr int64_t sizeFlag = 32768;

// The last byte any chunk field reaches: the sample chunk's file name at 420, 256 bytes long.
constexpr int chunkWindowSize = 420 + 256;

enum ChunkKind
{
    zoneChunk = 1,
    groupChunk = 2,
    sampleChunk = 3
};

bool isValidSampleBodySize (int64_t size)
{
    return size == 336 || size == 592 || size == 600 || size == 1624;
}
} // namespace

/** The bytes of one chunk as far as its fields reach, with the rules of the format: a field that
    does not lie wholly inside the file reads as zero, a text field as empty. */
class ExsInstrument::ChunkReader
{
public:
    ChunkReader (juce::InputStream& stream, int64_t offset, int64_t length, int64_t fileLengthToUse, bool isBigEndian) :
        chunkLength (length), bigEndian (isBigEndian)
    {
        const auto available = std::clamp<int64_t> (fileLengthToUse - offset, 0, chunkWindowSize);

        if (available > 0 && stream.setPosition (offset))
            numBytes = std::max (0, stream.read (bytes.data(), (int) available));
    }

    int64_t getChunkLength() const { return chunkLength; }

    bool contains (int offset, int width) const { return offset >= 0 && width >= 0 && offset + width <= numBytes; }

    uint8_t readByte (int offset) const { return contains (offset, 1) ? bytes[(size_t) offset] : 0; }

    int16_t readSignedByte (int offset) const { return (int16_t) (int8_t) readByte (offset); }

    bool readBit (int offset, int bit) const { return (readByte (offset) & (1 << bit)) != 0; }

    int32_t readInt (int offset) const
    {
        if (!contains (offset, 4))
            return 0;

        const auto* p = bytes.data() + offset;
        return (int32_t) (bigEndian ? juce::ByteOrder::bigEndianInt (p) : juce::ByteOrder::littleEndianInt (p));
    }

    float readFloat (int offset) const
    {
        const auto bits = (uint32_t) readInt (offset);
        float result;
        std::memcpy (&result, &bits, sizeof (result));
        return result;
    }

    /** The zone volume at 88: little-endian in both byte orders, with bit 7 read as the sign of
        the low byte. */
    int16_t readZoneVolume (int offset) const
    {
        if (!contains (offset, 2))
            return 0;

        int value = readByte (offset) | (readByte (offset + 1) << 8);

        if ((value & 0x80) != 0)
            value -= 256;

        return (int16_t) value;
    }

    /** A text field of fixed width: empty unless all of it lies in the file; then the bytes up to
        the first zero, one ISO 8859-1 character each, without trailing white space. */
    juce::String readFixedString (int offset, int width) const
    {
        if (!contains (offset, width))
            return {};

        juce::String text;
        text.preallocateBytes ((size_t) width * 2);

        for (int i = 0; i < width; ++i)
        {
            const auto c = bytes[(size_t) (offset + i)];

            if (c == 0)
                break;

            text += juce::String::charToString ((juce::juce_wchar) c);
        }

        return text.trimEnd();
    }

private:
    std::array<uint8_t, chunkWindowSize> bytes {};
    int numBytes = 0;
    int64_t chunkLength = 0;
    bool bigEndian = false;
};

bool ExsInstrument::loadFromFile (const juce::File& file)
{
    zones.clear();
    groups.clear();
    samples.clear();
    roundRobinChains.clear();

    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return false;

    juce::FileInputStream stream (file);

    if (!stream.openedOk())
        return false;

    return loadFromStream (stream);
}

bool ExsInstrument::loadFromStream (juce::InputStream& stream)
{
    zones.clear();
    groups.clear();
    samples.clear();
    roundRobinChains.clear();

    const auto fileLength = stream.getTotalLength();

    if (fileLength < 20)
        return false;

    char magic[4] {};

    if (!stream.setPosition (16) || stream.read (magic, 4) != 4)
        return false;

    bool bigEndian = false;

    if (std::memcmp (magic, "SOBT", 4) == 0 || std::memcmp (magic, "SOBJ", 4) == 0)
        bigEndian = true;
    else if (std::memcmp (magic, "TBOS", 4) == 0 || std::memcmp (magic, "JBOS", 4) == 0)
        bigEndian = false;
    else
        return false;

    auto readHeaderInt = [&] (int64_t offset) -> int64_t
    {
        uint8_t word[4] {};

        if (offset + 4 > fileLength || !stream.setPosition (offset) || stream.read (word, 4) != 4)
            return 0;

        return (int32_t) (bigEndian ? juce::ByteOrder::bigEndianInt (word) : juce::ByteOrder::littleEndianInt (word));
    };

    const bool sizesCarryFlag = readHeaderInt (4) > sizeFlag;

    if (fileLength > chunkHeaderSize)
    {
        int64_t offset = 0;

        for (;;)
        {
            const auto typeWord = (uint32_t) readHeaderInt (offset);
            auto bodySize = readHeaderInt (offset + 4);

            if (sizesCarryFlag && bodySize > sizeFlag)
                bodySize -= sizeFlag;

            // A negative size would move the walk backwards, or keep it in place for ever.
            if (bodySize < 0)
                return false;

            const auto kind = (int) ((typeWord >> 24) & 0x0f);
            const ChunkReader chunk (stream, offset, bodySize + chunkHeaderSize, fileLength, bigEndian);

            if (kind == zoneChunk)
            {
                if (bodySize < 104)
                    return false;

                zones.push_back (readZone (chunk));
            }
            else if (kind == groupChunk)
            {
                groups.push_back (readGroup (chunk));
            }
            else if (kind == sampleChunk)
            {
                if (!isValidSampleBodySize (bodySize))
                    return false;

                samples.push_back (readSample (chunk));
            }

            // The next chunk is read only when its header and at least one byte more are inside.
            if (offset + bodySize + 2 * chunkHeaderSize >= fileLength)
                break;

            offset += bodySize + chunkHeaderSize;
        }
    }

    buildRoundRobinChains();
    return true;
}

ExsZone ExsInstrument::readZone (const ChunkReader& chunk)
{
    ExsZone zone;
    zone.wordAt8 = chunk.readInt (8);
    zone.name = chunk.readFixedString (20, 64);
    zone.flagBit0 = chunk.readBit (84, 0);
    zone.pitchTracking = !chunk.readBit (84, 1);
    zone.flagBit2 = chunk.readBit (84, 2);
    zone.velocityRangeInForce = chunk.readBit (84, 3);
    zone.rootKey = chunk.readSignedByte (85);
    zone.fineTune = chunk.readSignedByte (86);
    zone.pan = chunk.readSignedByte (87);
    zone.volume = (float) chunk.readZoneVolume (88);
    zone.lowestKey = chunk.readSignedByte (90);
    zone.highestKey = chunk.readSignedByte (91);
    zone.lowestVelocity = chunk.readSignedByte (93);
    zone.highestVelocity = chunk.readSignedByte (94);
    zone.sampleStart = chunk.readInt (96);
    zone.sampleEnd = chunk.readInt (100);
    zone.loopStart = chunk.readInt (104);
    zone.loopEnd = chunk.readInt (108);
    zone.loopCrossfade = chunk.readInt (112);
    zone.loopOn = chunk.readBit (117, 0);
    zone.equalPowerCrossfade = chunk.readBit (117, 1);
    zone.coarseTune = chunk.readSignedByte (164);

    if (chunk.readBit (84, 6))
        zone.byteAt166 = chunk.readSignedByte (166);

    zone.groupIndex = chunk.readInt (172);
    zone.sampleIndex = chunk.readInt (176);

    if (chunk.getChunkLength() > 188)
        zone.wordAt188 = chunk.readInt (188);

    if (chunk.getChunkLength() > 192)
        zone.wordAt192 = chunk.readInt (192);

    if (chunk.getChunkLength() > 208)
        zone.volume = chunk.readFloat (208);

    return zone;
}

ExsGroup ExsInstrument::readGroup (const ChunkReader& chunk)
{
    ExsGroup group;
    group.name = chunk.readFixedString (20, 64);
    group.volume = chunk.readSignedByte (84);
    group.pan = chunk.readSignedByte (85);
    group.byteAt86 = chunk.readSignedByte (86);
    group.byteAt89 = chunk.readSignedByte (89);
    group.byteAt90 = chunk.readSignedByte (90);
    group.byteAt157 = chunk.readSignedByte (157);
    group.byteAt158 = chunk.readSignedByte (158);
    group.predecessor = chunk.readInt (164);
    return group;
}

ExsSample ExsInstrument::readSample (const ChunkReader& chunk)
{
    ExsSample sample;
    sample.wordAt8 = chunk.readInt (8);
    sample.name = chunk.readFixedString (20, 64);
    sample.wordAt88 = chunk.readInt (88);
    sample.wordAt92 = chunk.readInt (92);
    sample.byteAt96 = chunk.readByte (96);
    sample.wordAt112 = chunk.readInt (112);
    sample.secondText = chunk.readFixedString (164, 256);

    // The shortest sample chunk has no file-name field; its name is the file's name.
    sample.fileName = chunk.getChunkLength() == 336 + chunkHeaderSize ? sample.name : chunk.readFixedString (420, 256);
    return sample;
}

void ExsInstrument::buildRoundRobinChains()
{
    roundRobinChains.clear();

    const auto numGroups = (int32_t) groups.size();

    for (auto& group : groups)
        group.sequencePosition = 0;

    if (numGroups == 0)
        return;

    // The first group (in index order) that names each group as its predecessor.
    std::vector<int32_t> firstSuccessor ((size_t) numGroups, -1);

    for (int32_t j = numGroups; --j >= 0;)
    {
        const auto predecessor = groups[(size_t) j].predecessor;

        if (predecessor >= 0 && predecessor < numGroups && predecessor != j)
            firstSuccessor[(size_t) predecessor] = j;
    }

    // Marks stamped with the number of the walk, so that no walk has to clear them.
    std::vector<int32_t> visitedInWalk ((size_t) numGroups, -1);
    std::vector<int32_t> listedInWalk ((size_t) numGroups, -1);
    std::vector<bool> inStoredChain ((size_t) numGroups, false);

    for (int32_t i = 0; i < numGroups; ++i)
    {
        if (inStoredChain[(size_t) i])
            continue;

        // Forward to the last group of the sequence; a group met again (a loop) ends the walk.
        auto last = i;

        for (;;)
        {
            const auto next = firstSuccessor[(size_t) last];

            if (next < 0 || visitedInWalk[(size_t) last] == i)
                break;

            visitedInWalk[(size_t) last] = i;
            last = next;
        }

        // Back to the first group: up to a group without predecessor, an unknown predecessor or
        // a group already listed.
        std::vector<int32_t> chain;

        for (auto b = last; b >= 0 && b < numGroups && listedInWalk[(size_t) b] != i; b = groups[(size_t) b].predecessor)
        {
            listedInWalk[(size_t) b] = i;
            chain.push_back (b);
        }

        if (chain.size() < 2)
            continue;

        std::reverse (chain.begin(), chain.end());

        for (const auto g : chain)
            inStoredChain[(size_t) g] = true;

        roundRobinChains.push_back (std::move (chain));
    }

    for (const auto& chain : roundRobinChains)
        for (size_t k = 0; k < chain.size(); ++k)
            groups[(size_t) chain[k]].sequencePosition = (int32_t) k + 1;
}
