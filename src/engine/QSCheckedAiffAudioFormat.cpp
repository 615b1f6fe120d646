#include "engine/QSCheckedAiffAudioFormat.h"

#include "engine/QSCheckedWavAudioFormat.h"
#include "engine/QSChunkReader.h"

#include <memory>

namespace
{
/** What JUCE's reader finds wrong in a "COMM" chunk, which leaves its frames' byte order unset. */
juce::String checkCommon (QSChunkReader& reader, juce::int64 body, juce::uint32 length)
{
    // The rate is an 80-bit float; JUCE takes exponents from 2^0 to 2^29 only.
    juce::uint8 rate[2] = {};

    if (!reader.read (body + 8, rate, 2) || (rate[0] & 0x80) != 0 || rate[0] <= 0x3f || rate[0] > 0x40
        || (rate[0] == 0x40 && rate[1] > 0x1c))
        return "its \"COMM\" chunk gives no sample rate that can be played (from 1 Hz to below 2^30 Hz)";

    if (length <= 18)
        return {};

    char compression[5];

    if (!reader.readType (body + 18, compression))
        return "its \"COMM\" chunk ends before its compression type";

    for (const auto* known : { "NONE", "twos", "sowt", "fl32", "FL32" })
        if (QSChunkReader::isType (compression, known))
            return {};

    return "its \"COMM\" chunk names the compression " + QSChunkReader::quoted (compression) + ", which cannot be read";
}
} // namespace

juce::String QSCheckedAiffAudioFormat::findDamage (juce::InputStream& stream)
{
    QSChunkReader reader (stream);

    if (!reader.knowsSize())
        return {};

    char form[5], kind[5];
    const auto formSize = reader.be32 (4);

    if (!reader.readType (0, form) || !QSChunkReader::isType (form, "FORM") || !formSize || !reader.readType (8, kind)
        || !(QSChunkReader::isType (kind, "AIFF") || QSChunkReader::isType (kind, "AIFC")))
        return {};

    // JUCE's reader walks to the end the FORM header gives, and stops early where it stops below.
    const auto end = 8 + (juce::int64) *formSize;
    bool hasVersion = false, hasFrames = false, hasCommon = false;

    for (juce::int64 position = 12; position < end && position + 8 <= reader.size;)
    {
        char type[5];
        const auto claimed = reader.be32 (position + 4);

        if (!reader.readType (position, type) || !claimed)
            return {};

        const auto body = position + 8;
        const auto length = (juce::int64) *claimed;

        if (QSChunkReader::isType (type, "FVER"))
        {
            hasVersion = true;

            if (const auto version = reader.be32 (body); !version || (*version != 0 && *version != 0xa2805140u))
                return {};
        }
        else if (QSChunkReader::isType (type, "COMM"))
        {
            hasCommon = true;

            if (const auto damage = checkCommon (reader, body, *claimed); damage.isNotEmpty())
                return damage;
        }
        else if (QSChunkReader::isType (type, "SSND"))
        {
            hasFrames = true;
        }
        else if (QSChunkReader::isType (type, "INST") || QSChunkReader::isType (type, "cate"))
        {
            // Read into memory by the length the chunk claims.
            const auto after = reader.size - body;

            if (length > after)
                return "its " + QSChunkReader::quoted (type) + " chunk claims " + juce::String (length)
                       + " bytes, but the file ends " + juce::String (after) + " bytes after its start";

            if (length > QSCheckedWavAudioFormat::maxDetailsChunkBytes)
                return "its " + QSChunkReader::quoted (type) + " chunk takes " + juce::String (length) + " bytes, more than the "
                       + juce::String (QSCheckedWavAudioFormat::maxDetailsChunkBytes) + " a sample file's details may take";
        }
        else if (QSChunkReader::isType (type, "MARK") || QSChunkReader::isType (type, "COMT"))
        {
            // Walked entry by entry to the count the chunk gives, each read past the file's end
            // asking the file system for its size again: a count the chunk cannot hold (an entry
            // takes at least eight bytes) would keep the loader busy for seconds.
            const auto count = reader.be16 (body);
            const auto held = (juce::jmin (length, reader.size - body) - 2) / 8;

            if (!count)
                return {};

            if ((juce::int64) *count > held)
                return "its " + QSChunkReader::quoted (type) + " chunk claims " + juce::String (*count) + " entries, but holds at most "
                       + juce::String (juce::jmax ((juce::int64) 0, held));
        }
        else if (!QSChunkReader::isType (type, "basc") && ((hasVersion && hasFrames && hasCommon) || body >= reader.size))
        {
            return {};
        }

        const auto chunkEnd = body + length;
        position = chunkEnd + (chunkEnd & 1);
    }

    return {};
}

juce::String QSCheckedAiffAudioFormat::findDamage (const juce::File& file)
{
    if (auto stream = file.createInputStream())
        return findDamage (*stream);

    return {};
}

juce::AudioFormatReader* QSCheckedAiffAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                                    bool deleteStreamIfOpeningFails)
{
    if (sourceStream != nullptr && findDamage (*sourceStream).isNotEmpty())
    {
        if (deleteStreamIfOpeningFails)
            delete sourceStream;

        return nullptr;
    }

    return juce::AiffAudioFormat::createReaderFor (sourceStream, deleteStreamIfOpeningFails);
}

juce::MemoryMappedAudioFormatReader* QSCheckedAiffAudioFormat::createMemoryMappedReader (juce::FileInputStream* stream)
{
    // The base class owns the stream it is given, whether or not it makes a reader.
    std::unique_ptr<juce::FileInputStream> owned (stream);

    if (owned == nullptr || findDamage (*owned).isNotEmpty())
        return nullptr;

    // JUCE's mapped reader asks only for frames; its stream reader also wants a rate and channels.
    if (std::unique_ptr<juce::AudioFormatReader> (
            juce::AiffAudioFormat::createReaderFor (new juce::FileInputStream (owned->getFile()), true))
        == nullptr)
        return nullptr;

    return juce::AiffAudioFormat::createMemoryMappedReader (owned.release());
}
