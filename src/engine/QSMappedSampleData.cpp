#include "engine/QSMappedSampleData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{
/** Bounds-checked reads from a file image: every access says whether the bytes are there. */
class Bytes
{
public:
    Bytes (const void* d, size_t s) : data (static_cast<const juce::uint8*> (d)), size ((juce::uint64) s) { }

    bool has (juce::uint64 position, juce::uint64 count) const noexcept { return position <= size && count <= size - position; }

    bool is (juce::uint64 position, const char* fourCC) const noexcept
    {
        return has (position, 4) && std::memcmp (data + position, fourCC, 4) == 0;
    }

    // The callers check has() first.
    juce::uint32 le32 (juce::uint64 p) const noexcept { return juce::ByteOrder::littleEndianInt (data + p); }
    juce::uint32 be32 (juce::uint64 p) const noexcept { return juce::ByteOrder::bigEndianInt (data + p); }
    juce::uint16 le16 (juce::uint64 p) const noexcept { return juce::ByteOrder::littleEndianShort (data + p); }
    juce::uint16 be16 (juce::uint64 p) const noexcept { return juce::ByteOrder::bigEndianShort (data + p); }
    juce::uint64 le64 (juce::uint64 p) const noexcept { return juce::ByteOrder::littleEndianInt64 (data + p); }

    const juce::uint8* const data;
    const juce::uint64 size;
};

/** The start of the chunk after one whose body starts at body and holds length bytes (chunks
    keep even positions), or nothing when it would lie past the image. */
std::optional<juce::uint64> nextChunk (const Bytes& bytes, juce::uint64 body, juce::uint64 length)
{
    if (!bytes.has (body, length))
        return std::nullopt;

    return body + length + (length & 1);
}

std::optional<QSMappedSampleData::Location> locateWave (const Bytes& bytes)
{
    const auto isRF64 = bytes.is (0, "RF64");

    if (!(isRF64 || bytes.is (0, "RIFF")) || !bytes.is (8, "WAVE"))
        return std::nullopt;

    juce::uint64 position = 12;
    juce::uint64 end = 0;
    juce::uint64 rf64DataLength = 0;

    if (isRF64)
    {
        // RF64 keeps the real sizes in a "ds64" chunk that must come first.
        if (!bytes.is (12, "ds64") || !bytes.has (16, 4) || bytes.le32 (16) < 28 || !bytes.has (20, 16))
            return std::nullopt;

        end = bytes.le64 (20) + 8;
        rf64DataLength = bytes.le64 (28);

        if (auto next = nextChunk (bytes, 20, bytes.le32 (16)))
            position = *next;
        else
            return std::nullopt;
    }
    else
    {
        end = (juce::uint64) bytes.le32 (4) + 8;
    }

    const auto limit = std::min (end, bytes.size);
    QSMappedSampleData::Location location;
    bool haveFormat = false, haveData = false;

    while (position + 8 <= limit)
    {
        const auto body = position + 8;
        juce::uint64 length = bytes.le32 (position + 4);

        if (bytes.is (position, "fmt "))
        {
            if (haveFormat || length < 16 || !bytes.has (body, 16))
                return std::nullopt;

            haveFormat = true;
            location.numChannels = bytes.le16 (body + 2);
            location.bitsPerSample = bytes.le16 (body + 14);
        }
        else if (bytes.is (position, "data"))
        {
            if (haveData)
                return std::nullopt;

            haveData = true;
            location.dataStart = (juce::int64) body;

            // The data chunk of an RF64 file gives its size as 0xffffffff.
            if (isRF64 && rf64DataLength > 0)
                length = rf64DataLength;
        }

        // A chunk that reaches past the image ends the walk: a cut file whose data runs to its end.
        const auto next = nextChunk (bytes, body, length);

        if (!next)
            break;

        position = *next;
    }

    if (!haveFormat || !haveData)
        return std::nullopt;

    location.littleEndian = true;
    return location;
}

std::optional<QSMappedSampleData::Location> locateAiff (const Bytes& bytes)
{
    if (!bytes.is (0, "FORM") || !(bytes.is (8, "AIFF") || bytes.is (8, "AIFC")))
        return std::nullopt;

    const auto limit = std::min ((juce::uint64) bytes.be32 (4) + 8, bytes.size);
    juce::uint64 position = 12;
    QSMappedSampleData::Location location;
    location.isAiff = true;
    location.signedBytes = true;
    location.littleEndian = false;
    bool haveCommon = false, haveData = false;

    while (position + 8 <= limit)
    {
        const auto body = position + 8;
        const juce::uint64 length = bytes.be32 (position + 4);

        if (bytes.is (position, "COMM"))
        {
            if (haveCommon || length < 18 || !bytes.has (body, 18))
                return std::nullopt;

            haveCommon = true;
            location.numChannels = bytes.be16 (body);
            location.bitsPerSample = bytes.be16 (body + 6);

            // A common chunk long enough to hold a compression type has one, in AIFF files too.
            if (length > 18)
            {
                if (!bytes.has (body + 18, 4))
                    return std::nullopt;

                if (bytes.is (body + 18, "sowt"))
                    location.littleEndian = true;
                else if (bytes.is (body + 18, "fl32") || bytes.is (body + 18, "FL32"))
                    location.isFloat = true;
                else if (!bytes.is (body + 18, "NONE") && !bytes.is (body + 18, "twos"))
                    return std::nullopt;
            }
        }
        else if (bytes.is (position, "SSND"))
        {
            if (haveData || !bytes.has (body, 8))
                return std::nullopt;

            // The offset field is signed where JUCE reads it; a negative one is not ours to guess.
            const auto offset = (juce::int32) bytes.be32 (body);

            if (offset < 0)
                return std::nullopt;

            haveData = true;
            location.dataStart = (juce::int64) (body + 8 + (juce::uint64) offset);
        }

        const auto next = nextChunk (bytes, body, length);

        if (!next)
            break;

        position = *next;
    }

    if (!haveCommon || !haveData)
        return std::nullopt;

    return location;
}

/** JUCE's own scale: an integer shifted to 32 bits times 1 / (float) 0x7fffffff, which rounds to
    exactly 2^-31. */
constexpr float fixedToFloat = 1.0f / (float) 0x7fffffff;

template <typename Format, typename Endianness>
void convert (float* destination, const void* source, int stride, int count) noexcept
{
    using Source = juce::AudioData::Pointer<Format, Endianness, juce::AudioData::Interleaved, juce::AudioData::Const>;

    if constexpr (Format::isFloat)
    {
        using Destination = juce::AudioData::Pointer<juce::AudioData::Float32, juce::AudioData::NativeEndian,
                                                     juce::AudioData::NonInterleaved, juce::AudioData::NonConst>;
        Destination (destination).convertSamples (Source (source, stride), count);
    }
    else
    {
        // In single precision, as JUCE's second pass does: the converter's own getAsFloat goes
        // through double per sample and costs more than both of JUCE's passes.
        Source in (source, stride);

        for (int i = 0; i < count; ++i, ++in)
            destination[i] = (float) in.getAsInt32() * fixedToFloat;
    }
}

template <typename Endianness>
void convertWithOrder (const QSMappedSampleData::Location& location, float* destination, const void* source, int stride,
                       int count) noexcept
{
    switch (location.bitsPerSample)
    {
        case 8:
            if (location.signedBytes)
                convert<juce::AudioData::Int8, Endianness> (destination, source, stride, count);
            else
                convert<juce::AudioData::UInt8, Endianness> (destination, source, stride, count);
            break;
        case 16:
            convert<juce::AudioData::Int16, Endianness> (destination, source, stride, count);
            break;
        case 24:
            convert<juce::AudioData::Int24, Endianness> (destination, source, stride, count);
            break;
        case 32:
            if (location.isFloat)
                convert<juce::AudioData::Float32, Endianness> (destination, source, stride, count);
            else
                convert<juce::AudioData::Int32, Endianness> (destination, source, stride, count);
            break;
        default:
            break;
    }
}

/** 24-bit little-endian, the most common sample file: one 32-bit load that ends at the sample's
    last byte holds the sample in its top three bytes, which is the value shifted to 32 bits once
    the byte below is masked off. Half the instructions of the converter's three byte loads. The
    byte before the first sample belongs to the header (or the previous channel), inside the
    mapping. */
void convertInt24LittleEndian (float* destination, const juce::uint8* firstSample, int strideBytes, int count) noexcept
{
    const auto* word = firstSample - 1;

    for (int i = 0; i < count; ++i, word += strideBytes)
    {
        juce::uint32 bits;
        std::memcpy (&bits, word, sizeof (bits));
        destination[i] = (float) (juce::int32) (juce::ByteOrder::swapIfBigEndian (bits) & 0xffffff00u) * fixedToFloat;
    }
}

/** A file's frames are decoded through a stack buffer when its samples are not aligned to their
    size (an AIFF of 32-bit samples after a 54-byte header): the converters load whole words. */
constexpr int misalignedStretchBytes = 4096;

/** Frames read through JUCE's reader at open, to confirm the walker placed the frames where JUCE does. */
constexpr int framesToCompare = 3;
} // namespace

std::optional<QSMappedSampleData::Location> QSMappedSampleData::locate (const void* data, size_t size)
{
    if (data == nullptr)
        return std::nullopt;

    const Bytes bytes (data, size);

    if (bytes.is (8, "WAVE"))
        return locateWave (bytes);

    return locateAiff (bytes);
}

std::unique_ptr<QSMappedSampleData> QSMappedSampleData::create (const juce::File& file, juce::AudioFormat& format,
                                                                const juce::AudioFormatReader& reader, juce::int64 maxFrames)
{
    const auto bits = (int) reader.bitsPerSample;
    const auto channels = (int) reader.numChannels;

    if (!(bits == 8 || bits == 16 || bits == 24 || bits == 32) || (reader.usesFloatingPointData && bits != 32) || channels < 1
        || channels * (bits / 8) > misalignedStretchBytes)
        return nullptr;

    auto mapping = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readOnly);

    if (mapping->getData() == nullptr || mapping->getRange().getStart() != 0)
        return nullptr;

    auto location = locate (mapping->getData(), mapping->getSize());

    // The header must say what the reader says; WAV's float-ness lives in its format tag, which
    // JUCE has read (extensible formats included).
    if (!location || location->numChannels != channels || location->bitsPerSample != bits)
        return nullptr;

    if (location->isAiff ? location->isFloat != reader.usesFloatingPointData : false)
        return nullptr;

    location->isFloat = reader.usesFloatingPointData;

    const auto bytesPerFrame = (juce::int64) channels * (bits / 8);
    const auto size = (juce::int64) mapping->getSize();
    const auto available = location->dataStart < size ? (size - location->dataStart) / bytesPerFrame : 0;
    const auto frames = std::max<juce::int64> (0, std::min ({ maxFrames, reader.lengthInSamples, available }));

    std::unique_ptr<QSMappedSampleData> data (new QSMappedSampleData (std::move (mapping), *location, frames));

    // The first, a middle and the last frame as JUCE reads them: a walker that placed the frames
    // elsewhere, or decodes them otherwise, leaves the file to JUCE. Through a stream reader, which
    // decodes from an aligned buffer: JUCE's mapped reader loads misaligned words from the mapping.
    if (frames > 0)
    {
        std::unique_ptr<juce::AudioFormatReader> check;

        if (auto stream = file.createInputStream())
            check.reset (format.createReaderFor (stream.release(), true));

        if (check == nullptr || (int) check->numChannels != channels)
            return nullptr;

        juce::AudioBuffer<float> theirs (channels, 1), ours (channels, 1);
        const juce::int64 positions[framesToCompare] = { 0, frames / 2, frames - 1 };

        for (const auto position : positions)
        {
            if (!check->read (theirs.getArrayOfWritePointers(), channels, position, 1))
                return nullptr;

            for (int c = 0; c < channels; ++c)
            {
                data->decode (ours.getWritePointer (c), c, position, 1);

                if (!(std::abs (ours.getSample (c, 0) - theirs.getSample (c, 0)) <= 1.0e-6f))
                    return nullptr;
            }
        }
    }

    return data;
}

QSMappedSampleData::QSMappedSampleData (std::unique_ptr<juce::MemoryMappedFile> mapping, const Location& where,
                                        juce::int64 frames) :
    map (std::move (mapping)),
    location (where),
    bytesPerSample (where.bitsPerSample / 8),
    bytesPerFrame (where.numChannels * (where.bitsPerSample / 8)),
    numFrames (frames)
{
}

void QSMappedSampleData::read (juce::AudioBuffer<float>& destination, int destinationStart, int count,
                               juce::int64 fileStart) const
{
    jassert (destinationStart >= 0 && count >= 0 && destinationStart + count <= destination.getNumSamples());

    // Frames before the file, then the file's, then silence after its end.
    const auto before = fileStart >= 0 ? 0 : (fileStart <= -(juce::int64) count ? count : (int) -fileStart);
    const auto first = fileStart + before;
    const auto inside = (int) std::clamp<juce::int64> (numFrames - first, 0, count - before);

    for (int channel = 0; channel < destination.getNumChannels(); ++channel)
    {
        auto* out = destination.getWritePointer (channel, destinationStart);
        std::fill (out, out + before, 0.0f);

        if (inside > 0)
            decode (out + before, std::min (channel, location.numChannels - 1), first, inside);

        std::fill (out + before + inside, out + count, 0.0f);
    }
}

void QSMappedSampleData::decode (float* destination, int channel, juce::int64 first, int count) const noexcept
{
    const auto* source =
        static_cast<const juce::uint8*> (map->getData()) + location.dataStart + first * bytesPerFrame + channel * bytesPerSample;
    const auto order = [this] (float* out, const void* from, int frames)
    {
        if (location.littleEndian)
            convertWithOrder<juce::AudioData::LittleEndian> (location, out, from, location.numChannels, frames);
        else
            convertWithOrder<juce::AudioData::BigEndian> (location, out, from, location.numChannels, frames);
    };

    if (bytesPerSample == 3 && location.littleEndian && location.dataStart > 0)
    {
        convertInt24LittleEndian (destination, source, bytesPerFrame, count);
        return;
    }

    // The mapping starts on a page, so the offset in the file gives the alignment.
    if (bytesPerSample == 3 || bytesPerSample == 1
        || reinterpret_cast<std::uintptr_t> (source) % (std::uintptr_t) bytesPerSample == 0)
    {
        order (destination, source, count);
        return;
    }

    alignas (8) juce::uint8 stretch[misalignedStretchBytes];
    const auto framesPerStretch = misalignedStretchBytes / bytesPerFrame;

    for (int done = 0; done < count; done += framesPerStretch)
    {
        const auto frames = std::min (framesPerStretch, count - done);
        // From this channel's first sample to its last: the frames are whole frames of the mapping.
        std::memcpy (stretch, source + (juce::int64) done * bytesPerFrame,
                     (size_t) ((frames - 1) * bytesPerFrame + bytesPerSample));
        order (destination + done, stretch, frames);
    }
}
