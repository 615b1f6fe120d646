#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** One zone of an EXS instrument: one sample mapped to a key and velocity range. Fields marked
    "kept" are read from the file but used by nothing else. */
struct ExsZone
{
    int32_t wordAt8 = 0; // kept
    juce::String name;
    bool pitchTracking = true; // the pitch follows the played key
    bool flagBit0 = false; // kept
    bool flagBit2 = false; // kept
    int16_t rootKey = 0;
    int16_t fineTune = 0; // cents
    int16_t pan = 0;
    float volume = 0.0f; // decibels
    int16_t coarseTune = 0; // semitones
    int16_t lowestKey = 0;
    int16_t highestKey = 0;
    bool velocityRangeInForce = false;
    int16_t lowestVelocity = 0;
    int16_t highestVelocity = 0;
    int32_t sampleStart = 0; // frames
    int32_t sampleEnd = 0; // frames, one past the last
    int32_t loopStart = 0;
    int32_t loopEnd = 0; // one past the last
    int32_t loopCrossfade = 0; // milliseconds
    bool loopOn = false;
    bool equalPowerCrossfade = false; // false: linear
    int16_t byteAt166 = -1; // kept
    int32_t groupIndex = -1; // -1: the zone belongs to no group
    int32_t sampleIndex = -1;
    int32_t wordAt188 = 0; // kept
    int32_t wordAt192 = 0; // kept
};

/** One group of zones; groups that follow each other in a round robin name their predecessor. */
struct ExsGroup
{
    juce::String name;
    int16_t volume = 0; // decibels
    int16_t pan = 0;
    int16_t byteAt86 = 0; // kept
    int16_t byteAt89 = 0; // kept
    int16_t byteAt90 = 0; // kept
    int16_t byteAt157 = 0; // kept
    int16_t byteAt158 = 0; // kept
    int32_t predecessor = -1; // the group that plays just before this one; -1: none
    int32_t sequencePosition = 0; // 1-based place in its round-robin chain; 0: in none
};

/** One sample file that zones refer to by index. */
struct ExsSample
{
    int32_t wordAt8 = 0; // kept
    juce::String name;
    int32_t wordAt88 = 0; // kept
    int32_t wordAt92 = 0; // kept
    int16_t byteAt96 = 0; // kept
    int32_t wordAt112 = 0; // kept
    juce::String secondText; // kept
    juce::String fileName;
};

/*
    Reads an EXS instrument file into plain records; never writes one.

    The file is a sequence of chunks, each an 84-byte header (type word, body size, a word, the
    magic at 16 in the first chunk, a 64-byte name) and a body. The magic "SOBT"/"SOBJ" marks a
    big-endian file, "TBOS"/"JBOS" a little-endian one. When the first chunk's body size exceeds
    32768, every larger body size carries a flag of 32768 that is taken off.

    The walk from chunk to chunk always moves forward: a negative body size ends it as a broken
    file, and any field that does not lie wholly inside the file reads as zero (a text field as
    empty), so no input can make the reader loop or read outside the file.

    Round-robin chains are rebuilt from the groups' predecessors after reading; each group then
    knows its place in its chain. The object is a plain value; copies are deep.
*/
class ExsInstrument
{
public:
    /** Reads the file. True when the whole file was walked; false when it is no regular file, has
        no EXS magic or holds a broken chunk. On false, the records read so far stay. */
    bool loadFromFile (const juce::File& file);

    /** As loadFromFile, from a seekable stream of known length. */
    bool loadFromStream (juce::InputStream& stream);

    /** Rebuilds the round-robin chains from the groups' predecessors and gives each group its
        sequence position (0 when it stands in no chain). */
    void buildRoundRobinChains();

    std::vector<ExsZone> zones;
    std::vector<ExsGroup> groups;
    std::vector<ExsSample> samples;

    /** The groups of each round-robin sequence of two or more, in playing order. */
    std::vector<std::vector<int32_t>> roundRobinChains;

    static constexpr int chunkHeaderSize = 84;

private:
    class ChunkReader;

    static ExsZone readZone (const ChunkReader& chunk);
    static ExsGroup readGroup (const ChunkReader& chunk);
    static ExsSample readSample (const ChunkReader& chunk);
};
