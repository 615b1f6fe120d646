#include "engine/QSCheckedWavAudioFormat.h"

#include "engine/QSCheckedAiffAudioFormat.h"
#include "engine/QSChunkReader.h"

#include <algorithm>
#include <limits>

namespace
{
/** The chunks JUCE's WAV reader reads into memory (the others it skips by their length). */
bool isReadIntoMemory (const char (&type)[5])
{
    for (const auto* name : { "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn" })
        if (QSChunkReader::isType (type, name))
            return true;

    return false;
}

/** A cue or loop list: JUCE walks the records the count claims that the chunk holds. */
juce::String checkPoints (const char (&type)[5], std::optional<juce::uint32> count, juce::int64 bytesForPoints)
{
    if (!count)
        return {};

    const auto walked = std::min ((juce::int64) *count, std::max<juce::int64> (0, bytesForPoints) / 24);

    if (walked > QSCheckedWavAudioFormat::maxPointsPerChunk)
        return "its " + QSChunkReader::quoted (type) + " chunk lists " + juce::String (walked) + " points, more than the "
               + juce::String (QSCheckedWavAudioFormat::maxPointsPerChunk) + " a sample file may have";

    return {};
}

/** The labels, notes and texts of an "adtl" list: each must hold its own fixed fields, since
    JUCE reads a text of a negative length as the whole rest of the file, once per record. */
juce::String checkLabels (QSChunkReader& reader, juce::int64 position, juce::int64 end)
{
    while (position + 8 <= end)
    {
        char type[5];
        const auto length = reader.le32 (position + 4);

        if (!reader.readType (position, type) || !length)
            return {};

        const auto needs = QSChunkReader::isType (type, "ltxt")                                             ? 20u
                           : (QSChunkReader::isType (type, "labl") || QSChunkReader::isType (type, "note")) ? 4u
                                                                                                            : 0u;

        if (*length < needs || position + 8 + (juce::int64) *length > end)
            return "its label list holds a " + QSChunkReader::quoted (type) + " record of " + juce::String (*length)
                   + " bytes that does not fit its list";

        position += 8 + (juce::int64) *length + (*length & 1);
    }

    return {};
}
} // namespace

juce::String QSCheckedWavAudioFormat::findDamage (juce::InputStream& stream)
{
    QSChunkReader reader (stream);

    if (!reader.knowsSize())
        return {};

    char riff[5], wave[5];

    if (!reader.readType (0, riff) || !reader.readType (8, wave) || !QSChunkReader::isType (wave, "WAVE"))
        return {};

    const bool isRF64 = QSChunkReader::isType (riff, "RF64");

    if (!isRF64 && !QSChunkReader::isType (riff, "RIFF"))
        return {};

    juce::int64 position = 12;
    juce::uint64 end = 0;
    std::optional<juce::uint64> rf64DataLength;

    if (isRF64)
    {
        // The real sizes stand in a "ds64" chunk, which must come first (else JUCE reads nothing).
        char ds64[5];
        const auto length = reader.le32 (16);

        if (!reader.readType (12, ds64) || !QSChunkReader::isType (ds64, "ds64") || !length || *length < 28)
            return {};

        const auto riffSize = reader.le64 (20);
        rf64DataLength = reader.le64 (28);

        if (!riffSize)
            return {};

        end = std::min<juce::uint64> (*riffSize, (juce::uint64) std::numeric_limits<juce::int64>::max() - 8) + 8;
        position = 20 + (juce::int64) *length + (*length & 1);
    }
    else if (const auto riffSize = reader.le32 (4))
    {
        end = (juce::uint64) *riffSize + 8;
    }

    // JUCE's reader walks to the end the RIFF header gives, or to the end of the file.
    const auto limit = (juce::int64) std::min<juce::uint64> (end, (juce::uint64) reader.size);

    while (position < limit && position + 8 <= reader.size)
    {
        char type[5];
        const auto claimed = reader.le32 (position + 4);

        if (!reader.readType (position, type) || !claimed)
            return {};

        const auto body = position + 8;
        auto length = (juce::int64) *claimed;

        if (QSChunkReader::isType (type, "data") && isRF64 && rf64DataLength && *rf64DataLength > 0)
            length = (juce::int64) std::min<juce::uint64> (*rf64DataLength, (juce::uint64) reader.size);

        if (isReadIntoMemory (type))
        {
            const auto after = reader.size - body;

            if (length > after)
                return "its " + QSChunkReader::quoted (type) + " chunk claims " + juce::String (length)
                       + " bytes, but the file ends " + juce::String (after) + " bytes after its start";

            if (length > maxDetailsChunkBytes)
                return "its " + QSChunkReader::quoted (type) + " chunk takes " + juce::String (length) + " bytes, more than the "
                       + juce::String (maxDetailsChunkBytes) + " a sample file's details may take";

            juce::String damage;

            if (QSChunkReader::isType (type, "cue "))
                damage = checkPoints (type, reader.le32 (body), length - 4);
            else if (QSChunkReader::isType (type, "smpl"))
                damage = checkPoints (type, reader.le32 (body + 28), length - 36);
            else if (QSChunkReader::isType (type, "LIST"))
                if (char listType[5]; reader.readType (body, listType) && QSChunkReader::isType (listType, "adtl"))
                    damage = checkLabels (reader, body + 4, body + length);

            if (damage.isNotEmpty())
                return damage;
        }

        // A chunk running past the end of the file ends JUCE's walk there.
        position = body + length + (length & 1);
    }

    return {};
}

juce::String QSCheckedWavAudioFormat::findDamage (const juce::File& file)
{
    if (auto stream = file.createInputStream())
        return findDamage (*stream);

    return {};
}

void QSCheckedWavAudioFormat::registerFormats (juce::AudioFormatManager& manager)
{
    manager.registerFormat (new QSCheckedWavAudioFormat(), true);
    manager.registerFormat (new QSCheckedAiffAudioFormat(), false);
#if JUCE_USE_FLAC
    manager.registerFormat (new juce::FlacAudioFormat(), false);
#endif
#if JUCE_USE_OGGVORBIS
    manager.registerFormat (new juce::OggVorbisAudioFormat(), false);
#endif
}

juce::AudioFormatReader* QSCheckedWavAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                                   bool deleteStreamIfOpeningFails)
{
    if (sourceStream != nullptr && findDamage (*sourceStream).isNotEmpty())
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;

        return nullptr;
    }

    return juce::WavAudioFormat::createReaderFor (sourceStream, deleteStreamIfOpeningFails);
}

juce::MemoryMappedAudioFormatReader* QSCheckedWavAudioFormat::createMemoryMappedReader (juce::FileInputStream* stream)
{
    // The base class owns the stream it is given, whether or not it makes a reader.
    if (stream != nullptr && findDamage (*stream).isNotEmpty())
    {
        delete stream;
        return nullptr;
    }

    return juce::WavAudioFormat::createMemoryMappedReader (stream);
}
