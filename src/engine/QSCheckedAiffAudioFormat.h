#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/*
    JUCE's AIFF format, with the file's chunk table checked before JUCE's reader sees it.

    JUCE's AIFF reader leaves the byte order of its frames unset when the "COMM" chunk gives a
    sample rate it does not take (2^30 Hz or more, or no rate at all) or a compression it does not
    read, and its memory-mapped reader is made for any file whose header claims frames, whether
    the rate was read or not: that reader then plays frames in an order it never decided. It also
    allocates what an "INST" or "cate" chunk claims, up to 4 GB for a chunk of a few bytes.
    findDamage() walks the chunk table as JUCE's reader does and names the first such chunk; both
    of this format's readers refuse such a file, and the memory-mapped reader is made only for a
    file JUCE's stream reader takes.
*/
class QSCheckedAiffAudioFormat : public juce::AiffAudioFormat
{
public:
    /** Why JUCE's AIFF reader must not read the stream, or an empty string when it may (also when
        the stream is no FORM AIFF/AIFC, which JUCE refuses by itself, or its length is unknown).
        Reads from the stream's position, where the file starts, and puts the position back. [any] */
    static juce::String findDamage (juce::InputStream& stream);

    /** findDamage() for the file; empty when the file cannot be opened (its reader then fails). [any] */
    static juce::String findDamage (const juce::File& file);

    using juce::AiffAudioFormat::createMemoryMappedReader;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream* stream) override;
};
