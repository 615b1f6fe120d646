/*
 * Checks that the wave cache's one-pass decoding of sample files gives the frames JUCE's own
 * stream readers give. The helpers at the top build WAV and AIFF images chunk by chunk, so that a
 * test can choose the encoding and make a size field lie. A parameterised test takes a case from
 * its table, puts the file in the fixture's scratch folder, opens it as a QSWaveCacheFile and
 * compares reads of it with juceReader through expectSameAsJuce. Three tables separate files
 * decoded in one pass, files left to JUCE's reader and files with broken headers. The last test
 * needs no file: it hands cut and scrambled images straight to QSMappedSampleData::locate.
 */
#include "QSWaveCacheTestSupport.h"

#include "engine/QSMappedSampleData.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
// ---- Files made byte by byte, for the encodings JUCE's writers do not make and for broken headers.

struct Chunk
{
    juce::String id;
    juce::MemoryBlock body;
    juce::int64 sizeField = -1; // -1: the body's size
    bool pad = true; // an odd body is followed by a pad byte
};

// RIFF and RF64 store their sizes with the low byte first, FORM files with the high byte first;
// container passes its choice down for the chunk sizes and the form size alike.
void writeInt (juce::MemoryOutputStream& out, juce::uint32 value, bool bigEndian)
{
    if (bigEndian)
        out.writeIntBigEndian ((int) value);
    else
        out.writeInt ((int) value);
}

/** A RIFF/RF64 ("WAVE") or FORM ("AIFF"/"AIFC") image of the chunks. */
juce::MemoryBlock container (const char* form, const char* type, const std::vector<Chunk>& chunks, juce::int64 formSize = -1)
{
    const auto bigEndian = juce::String (form) == "FORM";
    juce::MemoryOutputStream body;
    // The type goes into the body because the form size counts it along with the chunks.
    body.write (type, 4);

    for (const auto& chunk : chunks)
    {
        body.write (chunk.id.toRawUTF8(), 4);
        // A sizeField of zero or more replaces the number written here but not the bytes that
        // follow, so a chunk can claim a size it does not have. The field is 64 bits wide so that
        // 0xffffffff stays distinct from the -1 that means "use the real size".
        writeInt (body, (juce::uint32) (chunk.sizeField >= 0 ? chunk.sizeField : (juce::int64) chunk.body.getSize()), bigEndian);
        body.write (chunk.body.getData(), chunk.body.getSize());

        // The pad byte is left out of the chunk's own size but counted in the form size: a 5-byte
        // body is written with size 5 and takes 6 bytes. Clearing pad leaves it out, which moves
        // the next chunk to an odd position.
        if (chunk.pad && (chunk.body.getSize() & 1) != 0)
            body.writeByte (0);
    }

    juce::MemoryOutputStream out;
    out.write (form, 4);
    // By default this is the size of the whole image less the 8 bytes of form name and size field.
    writeInt (out, (juce::uint32) (formSize >= 0 ? formSize : (juce::int64) body.getDataSize()), bigEndian);
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

// How encodeFrames stores one sample. The cases fill it by position, as in { 16, false, true } for
// big-endian integers, so a new field belongs at the end.
struct Encoding
{
    int bits = 16;
    bool isFloat = false;
    bool bigEndian = false;
    bool unsignedBytes = false;
};

/** A value per frame and channel that reaches both ends of the range: the most negative integer
    (or -1.0) every 37th frame, the most positive every 41st, noise elsewhere. */
juce::int64 integerValue (int frame, int channel, int bits)
{
    // For 16 bits top is 32768 and the values run from -32768 to 32767. It is 64 bits wide because
    // 2 * top is 2^32 for 32-bit samples.
    const auto top = (juce::int64) 1 << (bits - 1);

    // Tested before the positive end, so a frame that both numbers divide, such as 0 or 1517, gets
    // the negative one.
    if (frame % 37 == 0)
        return -top;

    if (frame % 41 == 0)
        return top - 1;

    // The unsigned products wrap by definition, and nothing but frame and channel goes in. A value
    // can therefore be made again for a file at any time, and the channels differ between the
    // full-scale frames, which shows up swapped channels.
    const auto hash = (juce::uint32) (frame * 2654435761u) ^ (juce::uint32) (channel * 40503u + 17u);
    // The remainder moves the hash into 0 to 2 * top - 1 and the subtraction centres it: at 8
    // bits, 0 to 255 becomes -128 to 127.
    return (juce::int64) ((juce::uint64) hash % (juce::uint64) (2 * top)) - top;
}

float floatValue (int frame, int channel)
{
    if (frame % 37 == 0)
        return -1.0f;

    // A float holds a 24-bit integer exactly and 8388608 is 2^23, so the division loses nothing
    // and the result stays at or above -1 and just below 1.
    return (float) integerValue (frame, channel, 24) / 8388608.0f;
}

// Frames are interleaved: the samples of a frame, channel by channel, then the next frame. There
// is no padding here; container adds the pad byte if the total is odd.
juce::MemoryBlock encodeFrames (const Encoding& e, int channels, int frames)
{
    juce::MemoryOutputStream out;

    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
        {
            // The sample sits in the low bits. For narrower encodings the higher bits hold copies
            // of the sign, which the byte loop below does not write.
            juce::uint32 word = 0;

            if (e.isFloat)
            {
                const auto value = floatValue (f, c);
                // Copies the float's bit pattern; a cast would convert the value to an integer.
                std::memcpy (&word, &value, 4);
            }
            else
            {
                word = (juce::uint32) integerValue (f, c, e.bits);

                // Moves signed values to the unsigned form of 8-bit WAV: -128 wraps round to 0, 0
                // becomes 128 and 127 becomes 255.
                if (e.unsignedBytes)
                    word += 128;
            }

            const auto bytes = e.bits / 8;

            // Picks the bytes by shifting, so the result does not depend on the host's byte order.
            // For 24 bits the shifts are 0, 8, 16 in little-endian files and 16, 8, 0 in
            // big-endian ones.
            for (int b = 0; b < bytes; ++b)
                out.writeByte ((char) (word >> (8 * (e.bigEndian ? bytes - 1 - b : b))));
        }

    return out.getMemoryBlock();
}

// The 16-byte body of a "fmt " chunk, with tag 1 for integers and 3 for floats. The byte rate and
// frame size follow from the arguments: two channels of 24 bits make 6 bytes a frame and 264600
// bytes a second.
juce::MemoryBlock waveFormat (int formatTag, int channels, int bits)
{
    juce::MemoryOutputStream out;
    out.writeShort ((short) formatTag);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    return out.getMemoryBlock();
}

// The body of a "COMM" chunk: 18 bytes for plain AIFF, where compression is null, and 24 for AIFC.
// The frame count is written as given and need not agree with the sound chunk, which the broken
// cases make use of.
juce::MemoryBlock aiffCommon (int channels, int frames, int bits, const char* compression)
{
    juce::MemoryOutputStream out;
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian ((short) bits);
    // 44100 as an 80-bit extended float.
    const unsigned char rate[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate, 10);

    if (compression != nullptr)
    {
        out.write (compression, 4);
        out.writeByte (0); // an empty name, padded
        out.writeByte (0);
    }

    return out.getMemoryBlock();
}

// The body of an "SSND" chunk: the offset, a block size of 0, then the frames after offset filler
// bytes. The filler is not zero, so a decoder that ignored the offset would give wrong samples at
// the start instead of silence.
juce::MemoryBlock soundData (const juce::MemoryBlock& frames, int offset = 0)
{
    juce::MemoryOutputStream out;
    out.writeIntBigEndian (offset);
    out.writeIntBigEndian (0);
    out.writeRepeatedByte (0x5a, (size_t) offset);
    out << frames;
    return out.getMemoryBlock();
}

// The chunks in before come ahead of the format and the frames, so they shift where the frames
// begin. 8-bit samples are written unsigned, wider ones signed.
juce::MemoryBlock makeWave (int channels, int frames, int bits, bool isFloat, std::vector<Chunk> before = {})
{
    Encoding e { bits, isFloat, false, bits == 8 };
    before.push_back ({ "fmt ", waveFormat (isFloat ? 3 : 1, channels, bits) });
    before.push_back ({ "data", encodeFrames (e, channels, frames) });
    return container ("RIFF", "WAVE", before);
}

juce::MemoryBlock makeAifc (int channels, int frames, int bits, const char* compression, std::vector<Chunk> before = {})
{
    const juce::String type (compression);
    // "sowt" is the one type here with its low byte first. "fl32" is matched in either case
    // because "FL32" names the same float encoding.
    Encoding e { bits, type.equalsIgnoreCase ("fl32"), type != "sowt", false };
    juce::MemoryOutputStream version;
    version.writeIntBigEndian ((int) 0xa2805140);
    // Goes in front of the caller's chunks, so FVER leads the file and takes 12 bytes: an 8-byte
    // header and a 4-byte body.
    before.insert (before.begin(), { "FVER", version.getMemoryBlock() });
    before.push_back ({ "COMM", aiffCommon (channels, frames, bits, compression) });
    before.push_back ({ "SSND", soundData (encodeFrames (e, channels, frames)) });
    return container ("FORM", "AIFC", before);
}

juce::MemoryBlock makeAiff (int channels, int frames, int bits)
{
    // Plain AIFF has no FVER chunk and no compression type. Its samples are big-endian and signed,
    // at 8 bits too.
    return container ("FORM", "AIFF",
                      { { "COMM", aiffCommon (channels, frames, bits, nullptr) },
                        { "SSND", soundData (encodeFrames ({ bits, false, true }, channels, frames)) } });
}

bool writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** JUCE's own reader for the file, through a stream: the values the one-pass path must give. */
std::unique_ptr<juce::AudioFormatReader> juceReader (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The result is null when no registered format opens the file, so the tests assert on it
    // before they read.
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
}

// ---- The table of formats.

struct FormatCase
{
    // Names the file in the scratch folder. In the formats table it also becomes the test's name,
    // with dots turned into underscores, so it has to be unique there and otherwise hold only
    // letters, digits and underscores.
    const char* name;
    // Writes the file to the given path and returns whether that worked.
    std::function<bool (const juce::File&)> make;
};

// The lambda captures by value because the table is built before the tests run, and these
// parameters are gone by the time a test calls make.
FormatCase written (const char* name, int channels, int bits)
{
    // Noise with both full-scale ends, through JUCE's writer.
    return { name, [=] (const juce::File& f)
             {
                 return qstest::writeSampleFile (
                     f, 44100.0, channels, 5000, [] (int frame, int channel) { return floatValue (frame, channel); }, {}, bits);
             } };
}

FormatCase madeBy (const char* name, std::function<juce::MemoryBlock()> bytes)
{
    // The bytes are made when the test asks for the file, so building the table does not encode
    // anything.
    return { name, [bytes] (const juce::File& f) { return writeBytes (f, bytes()); } };
}

class QSMappedSampleDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = qstest::makeScratchFolder ("mappedsampledata");
        // The tests give QSWaveCacheFile a bare file name, so the owner has to know the scratch
        // folder before a file is opened.
        owner.setFolders (folder, folder, folder.getChildFile ("x.qspreset"));
    }

    /** Reads the range through the cache file and through JUCE into destinations of the given
        channels that hold a sentinel around the range, and compares every sample. */
    void expectSameAsJuce (QSWaveCacheFile& file, juce::AudioFormatReader& reference, juce::int64 start, int frames,
                           int channels = 2)
    {
        // Lies outside the range of -1 to 1 that the test files hold, so a frame that was not
        // written cannot pass for a sample.
        constexpr float sentinel = 7.0f;
        // Three spare frames on either side of the range show a write that starts too early or
        // runs on too long.
        juce::AudioBuffer<float> ours (channels, frames + 6), theirs (channels, frames + 6);

        for (auto* b : { &ours, &theirs })
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (b->getWritePointer (c), sentinel, b->getNumSamples());

        const auto readBefore = file.getNumFramesRead();
        file.read (ours, 3, frames, start);
        // With both flags set, JUCE fills a stereo destination from the file's first two channels
        // and repeats a mono file in both. Frames outside the file become silence. The cache
        // file's read has to do the same, since a sentinel left in the range would differ.
        reference.read (&theirs, 3, frames, start, true, true);
        // The count goes up by the frames asked for, including those before the start or after the
        // end of the file.
        EXPECT_EQ (file.getNumFramesRead() - readBefore, frames);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < ours.getNumSamples(); ++i)
                ASSERT_NEAR (ours.getSample (c, i), theirs.getSample (c, i), 1.0e-6)
                    << "channel " << c << ", frame " << start + i - 3 << " of a read of " << frames << " from " << start;
    }

    juce::File folder;
    qstest::TestWaveCacheOwner owner;
};

class QSMappedSampleDataFormats : public QSMappedSampleDataTest, public ::testing::WithParamInterface<FormatCase>
{
};
} // namespace

TEST_P (QSMappedSampleDataFormats, DecodesInOnePassTheFramesJuceReads)
{
    const auto& c = GetParam();
    const auto target = folder.getChildFile (c.name);
    ASSERT_TRUE (c.make (target));

    QSWaveCacheFile file (owner, c.name);
    ASSERT_TRUE (file.open());
    // A file left to JUCE's reader would pass the comparisons below too, so without this check the
    // case could succeed without the one-pass decoding being used.
    EXPECT_TRUE (file.decodesInOnePass());

    const auto reference = juceReader (target);
    ASSERT_NE (reference, nullptr);
    const auto length = file.getLength();
    ASSERT_EQ (length, reference->lengthInSamples);
    // Keeps the ranges below meaningful. With 5000 frames the middle one covers 2200 to 2899, the
    // one across the end has 200 frames of sound and 300 of silence, and the one across the start
    // has 150 of silence and 250 of sound.
    ASSERT_GT (length, 1000);

    // The start, the middle, across the end, across the start, wholly before and wholly after.
    const std::pair<juce::int64, int> ranges[] = { { 0, 1000 },   { length / 2 - 300, 700 }, { length - 200, 500 }, { -150, 400 },
                                                   { -500, 100 }, { length + 10, 50 } };

    for (const auto& [start, frames] : ranges)
    {
        expectSameAsJuce (file, *reference, start, frames);
        // Repeats the read into a single channel, where a file with more channels must give its
        // first one and not a mix.
        expectSameAsJuce (file, *reference, start, frames, 1);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Files, QSMappedSampleDataFormats,
    ::testing::Values (written ("w8m.wav", 1, 8), written ("w8s.wav", 2, 8), written ("w8q.wav", 4, 8),
                       written ("w16m.wav", 1, 16), written ("w16s.wav", 2, 16), written ("w16q.wav", 4, 16),
                       written ("w24m.wav", 1, 24), written ("w24s.wav", 2, 24), written ("w24q.wav", 4, 24),
                       written ("wfm.wav", 1, 32), written ("wfs.wav", 2, 32), written ("wfq.wav", 4, 32),
                       madeBy ("w32m.wav", [] { return makeWave (1, 5000, 32, false); }),
                       madeBy ("w32s.wav", [] { return makeWave (2, 5000, 32, false); }),
                       madeBy ("w32q.wav", [] { return makeWave (4, 5000, 32, false); }),
                       // Integers down to the most negative one, which JUCE's writer never writes.
                       madeBy ("w24full.wav", [] { return makeWave (2, 5000, 24, false); }),
                       madeBy ("w16full.wav", [] { return makeWave (1, 5000, 16, false); }),
                       madeBy ("rf64.wav",
                               []
                               {
                                   // RF64 puts 0xffffffff in the 32-bit size fields and the real
                                   // sizes in this chunk: form size, data size, frame count and
                                   // the length of an empty table, 28 bytes together.
                                   juce::MemoryOutputStream ds64;
                                   ds64.writeInt64 (0); // riff size, patched below
                                   // 5000 frames of two 3-byte samples, 30000 bytes.
                                   ds64.writeInt64 (5000 * 6);
                                   ds64.writeInt64 (5000);
                                   ds64.writeInt (0);
                                   auto bytes = container ("RF64", "WAVE",
                                                           { { "ds64", ds64.getMemoryBlock() },
                                                             { "fmt ", waveFormat (1, 2, 24) },
                                                             { "data", encodeFrames ({ 24 }, 2, 5000), 0xffffffff } },
                                                           0xffffffff);
                                   // The size is known once the image is built: 30080 bytes in
                                   // all, so 30072 goes in. Its place is byte 20, after the
                                   // 12-byte form header and the 8-byte header of ds64. Here
                                   // memcpy stores the host's byte order, which matches the file
                                   // on a little-endian machine.
                                   const auto riffSize = (juce::int64) bytes.getSize() - 8;
                                   std::memcpy (static_cast<char*> (bytes.getData()) + 20, &riffSize, 8);
                                   return bytes;
                               }),
                       // An odd-sized chunk and its pad byte before the frames.
                       madeBy ("odd.wav",
                               [] {
                                   // With header and pad the chunk takes 14 bytes, so "fmt "
                                   // starts at byte 26 and the frames at byte 58.
                                   return makeWave (2, 5000, 16, false, { { "odd ", juce::MemoryBlock (5, true) } });
                               }),
                       written ("a8m.aiff", 1, 8), written ("a8s.aiff", 2, 8), written ("a16m.aiff", 1, 16),
                       written ("a16s.aiff", 2, 16), written ("a24m.aiff", 1, 24), written ("a24s.aiff", 2, 24),
                       madeBy ("a32m.aiff", [] { return makeAiff (1, 5000, 32); }),
                       madeBy ("a32s.aiff", [] { return makeAiff (2, 5000, 32); }),
                       madeBy ("a24full.aiff", [] { return makeAiff (2, 5000, 24); }),
                       madeBy ("sowt16.aif", [] { return makeAifc (2, 5000, 16, "sowt"); }),
                       madeBy ("sowt24.aif", [] { return makeAifc (1, 5000, 24, "sowt"); }),
                       madeBy ("sowt32.aif", [] { return makeAifc (2, 5000, 32, "sowt"); }),
                       madeBy ("twos24.aif", [] { return makeAifc (2, 5000, 24, "twos"); }),
                       madeBy ("fl32.aif", [] { return makeAifc (2, 5000, 32, "fl32"); }),
                       madeBy ("FL32m.aif", [] { return makeAifc (1, 5000, 32, "FL32"); }),
                       madeBy ("offset.aif",
                               []
                               {
                                   // The frames start after the sound chunk's offset field says.
                                   Encoding e { 16, false, true, false };
                                   // The 3-byte NAME and its pad put the sound chunk at byte 50.
                                   // Its header, the two fields and 6 filler bytes follow, so the
                                   // first frame is at byte 72.
                                   return container ("FORM", "AIFF",
                                                     { { "COMM", aiffCommon (2, 5000, 16, nullptr) },
                                                       { "NAME", juce::MemoryBlock (3, true) },
                                                       { "SSND", soundData (encodeFrames (e, 2, 5000), 6) } });
                               })),
    [] (const auto& info) { return juce::String (info.param.name).replaceCharacter ('.', '_').toStdString(); });

class QSMappedSampleDataFallback : public QSMappedSampleDataTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P (QSMappedSampleDataFallback, FilesItDoesNotKnowKeepJucesReader)
{
    const auto& c = GetParam();
    const auto target = folder.getChildFile (c.name);
    ASSERT_TRUE (c.make (target));

    QSWaveCacheFile file (owner, c.name);
    ASSERT_TRUE (file.open());
    // The file must open and still report that it is not decoded in one pass; the reads below then
    // show that the result is the same for the caller.
    EXPECT_FALSE (file.decodesInOnePass());

    const auto reference = juceReader (target);
    ASSERT_NE (reference, nullptr);
    expectSameAsJuce (file, *reference, 0, 1000);
    expectSameAsJuce (file, *reference, -20, 100);
}

INSTANTIATE_TEST_SUITE_P (
    Files, QSMappedSampleDataFallback,
    ::testing::Values (
        FormatCase { "f.flac", [] (const juce::File& f) { return qstest::writeSampleFile (f, 44100.0, 2, 3000); } },
        // JUCE takes the last of two data chunks; which one is meant is not ours to guess.
        FormatCase { "twodata.wav",
                     [] (const juce::File& f)
                     {
                         // The second chunk is longer and has its bytes in the other order, so the
                         // two differ in length and in samples, and taking the wrong one would
                         // show in the comparison.
                         return writeBytes (f, container ("RIFF", "WAVE",
                                                          { { "fmt ", waveFormat (1, 1, 16) },
                                                            { "data", encodeFrames ({ 16 }, 1, 2000) },
                                                            { "data", encodeFrames ({ 16, false, true }, 1, 3000) } }));
                     } },
        // 12 bits in 16-bit words: JUCE opens it, but knows no decoding of it either.
        FormatCase { "twelve.aiff",
                     [] (const juce::File& f)
                     {
                         // 4000 zero bytes are 2000 silent frames, since a 12-bit sample takes a
                         // whole 16-bit word.
                         return writeBytes (f, container ("FORM", "AIFF",
                                                          { { "COMM", aiffCommon (1, 2000, 12, nullptr) },
                                                            { "SSND", soundData (juce::MemoryBlock (4000, true)) } }));
                     } }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

struct BrokenCase
{
    const char* name;
    std::function<juce::MemoryBlock()> bytes;
    bool onePass; // whether the frames are still decoded here (and must match JUCE's stream reader)
};

class QSMappedSampleDataBroken : public QSMappedSampleDataTest, public ::testing::WithParamInterface<BrokenCase>
{
};

TEST_P (QSMappedSampleDataBroken, HeadersThatLieAboutSizesReadSafely)
{
    const auto& c = GetParam();
    const auto target = folder.getChildFile (c.name);
    ASSERT_TRUE (writeBytes (target, c.bytes()));

    QSWaveCacheFile file (owner, c.name);

    // Refusing to open is a valid outcome, but just for the cases that do not expect one-pass
    // decoding. Such a case may also open, and then has to report the same through
    // decodesInOnePass below.
    if (!file.open())
    {
        EXPECT_FALSE (c.onePass);
        return;
    }

    EXPECT_EQ (file.decodesInOnePass(), c.onePass);
    const auto length = file.getLength();
    EXPECT_GE (length, 0);

    // Whole-file loads go through the same reads.
    EXPECT_TRUE (file.loadIntoMemory());
    const auto memory = file.getMemoryBuffer();
    ASSERT_NE (memory, nullptr);
    ASSERT_EQ (memory->frames, length);

    for (int ch = 0; ch < memory->audio.getNumChannels(); ++ch)
        for (int i = 0; i < memory->audio.getNumSamples(); ++i)
        {
            const auto value = memory->audio.getSample (ch, i);
            // Bytes from outside the sound could decode to a NaN or a huge number in the float
            // case, so each sample has to be finite and within full scale.
            ASSERT_TRUE (std::isfinite (value) && std::abs (value) <= 1.0f) << i;

            // The buffer may be longer than the file; the samples past the last frame must be
            // silence.
            if (i >= length)
            {
                ASSERT_EQ (value, 0.0f) << i;
            }
        }

    if (c.onePass)
    {
        const auto reference = juceReader (target);
        ASSERT_NE (reference, nullptr);
        // Starts 50 frames early and stops exactly at the reported end, so one read covers the
        // lead-in silence and the whole file, including frames the header promises but the file
        // lacks.
        expectSameAsJuce (file, *reference, -50, length + 50);
    }

    file.releaseMemory();
}

INSTANTIATE_TEST_SUITE_P (
    Files, QSMappedSampleDataBroken,
    ::testing::Values (
        // The data chunk says 5000 frames; the file ends in the middle of frame 3000.
        BrokenCase { "cut.wav",
                     []
                     {
                         auto bytes = makeWave (2, 5000, 24, false);
                         // The header is 44 bytes (12 for the form, 24 for the format, 8 for the
                         // data chunk) and a frame is 6. The 4 extra bytes hold the first sample
                         // of frame 3000 and one byte of its second.
                         bytes.setSize (44 + 3000 * 6 + 4);
                         return bytes;
                     },
                     true },
        BrokenCase { "huge.wav",
                     []
                     {
                         // Both the form and the data chunk claim 0x7ffffff0 bytes, just under the
                         // largest signed 32-bit number, while the frames take 6000.
                         return container (
                             "RIFF", "WAVE",
                             { { "fmt ", waveFormat (1, 2, 16) }, { "data", encodeFrames ({ 16 }, 2, 1500), 0x7ffffff0 } },
                             0x7ffffff0);
                     },
                     true },
        // A chunk before the frames that claims more than the whole file: nothing is found.
        BrokenCase { "lying.wav",
                     [] {
                         // Going by the claimed size, the next chunk would begin far past the end
                         // of the file, so the format and data chunks behind this one are not
                         // reached.
                         return makeWave (2, 1500, 16, false, { { "JUNK", juce::MemoryBlock (10, true), 0x7ffffff0 } });
                     },
                     false },
        // An odd chunk whose pad byte is missing: the walk lands one byte off.
        BrokenCase { "nopad.wav",
                     []
                     {
                         // The chunk ends at byte 25, where "fmt " begins. A walk that allows for
                         // the pad looks at byte 26 and reads an identifier starting with "mt".
                         Chunk odd { "odd ", juce::MemoryBlock (5, true) };
                         odd.pad = false;
                         return makeWave (1, 1500, 16, false, { odd });
                     },
                     false },
        BrokenCase { "cut.aif",
                     []
                     {
                         auto bytes = makeAifc (2, 5000, 32, "fl32");
                         // Drops 20000 of the 40000 bytes of frames, the last 2500 frames, while
                         // the headers still say 5000.
                         bytes.setSize (bytes.getSize() - 5000 * 4);
                         return bytes;
                     },
                     true },
        // The sound chunk's offset points past the end of the file.
        BrokenCase { "offset.aif",
                     []
                     {
                         auto ssnd = soundData (encodeFrames ({ 16, false, true }, 1, 1500));
                         const unsigned char offset[4] = { 0x00, 0x10, 0x00, 0x00 };
                         // Overwrites the offset field at the start of the body with 0x00100000,
                         // about a million bytes, in a chunk of 3008.
                         std::memcpy (ssnd.getData(), offset, 4);
                         return container ("FORM", "AIFF", { { "COMM", aiffCommon (1, 1500, 16, nullptr) }, { "SSND", ssnd } });
                     },
                     true },
        // The common chunk claims four channels of frames that the sound chunk does not hold.
        BrokenCase { "channels.aif",
                     []
                     {
                         // 1500 mono frames of 3 bytes are 4500 bytes, which is enough for 375
                         // frames of four channels and not for the 1500 claimed.
                         return container ("FORM", "AIFF",
                                           { { "COMM", aiffCommon (4, 1500, 24, nullptr) },
                                             { "SSND", soundData (encodeFrames ({ 24, false, true }, 1, 1500)) } });
                     },
                     true }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST (QSMappedSampleDataLocate, CutAndScrambledHeadersNeverReadPastTheirBytes)
{
    const juce::MemoryBlock images[] = { makeWave (2, 40, 24, false, { { "odd ", juce::MemoryBlock (3, true) } }),
                                         makeAifc (2, 40, 16, "sowt") };
    // The terms are the form header, the chunk in front, the format chunk and the header of the
    // sound. For the WAV that is 12 + 12 + 24 + 8 = 56; for the AIFC 12 + 12 + 32 + 16 = 72, where
    // the 16 include the offset and block size fields.
    const juce::int64 expectedStarts[] = { 12 + 12 + 24 + 8, 12 + 12 + 32 + 16 };

    for (int image = 0; image < 2; ++image)
    {
        const auto& full = images[image];
        const auto whole = QSMappedSampleData::locate (full.getData(), full.getSize());
        ASSERT_TRUE (whole.has_value());
        EXPECT_EQ (whole->dataStart, expectedStarts[image]);
        EXPECT_EQ (whole->numChannels, 2);
        EXPECT_EQ (whole->littleEndian, true);

        // Every cut of the header, in a block of exactly that size (the sanitizer build catches a
        // read past it).
        for (size_t size = 0; size <= (size_t) expectedStarts[image] + 8; ++size)
        {
            // Copied to a block of its own, because a cut that merely passed a smaller size would
            // leave readable bytes behind it. At size 0 the pointer may be null.
            std::vector<juce::uint8> cut (static_cast<const juce::uint8*> (full.getData()),
                                          static_cast<const juce::uint8*> (full.getData()) + size);
            const auto located = QSMappedSampleData::locate (cut.data(), cut.size());

            // A cut header may give no result, but a result must name the true start and not a
            // guess from partial bytes.
            if (located)
            {
                EXPECT_EQ (located->dataStart, expectedStarts[image]) << size;
            }
        }

        // Scrambled header bytes, sizes above all.
        juce::Random random (4711 + image);

        // The seed is fixed for each image, so a failing trial comes up again on the next run.
        // Each trial starts from a fresh copy, so the damage does not add up.
        for (int trial = 0; trial < 3000; ++trial)
        {
            std::vector<juce::uint8> bytes (static_cast<const juce::uint8*> (full.getData()),
                                            static_cast<const juce::uint8*> (full.getData()) + full.getSize());

            // The bound is drawn anew at each pass and lies between 1 and 4, so at least one byte
            // and at most four are overwritten, all ahead of the first frame.
            for (int k = 0; k < 1 + random.nextInt (4); ++k)
                bytes[(size_t) random.nextInt ((int) expectedStarts[image])] = (juce::uint8) random.nextInt (256);

            // Cuts to a random length from 0 to the full size. The result of locate is dropped,
            // since scrambled headers have no expected answer; the trial is about what it reads.
            bytes.resize ((size_t) random.nextInt ((int) bytes.size() + 1));
            (void) QSMappedSampleData::locate (bytes.data(), bytes.size());
        }
    }
}
