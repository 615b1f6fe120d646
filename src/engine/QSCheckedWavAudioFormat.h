#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/*
    JUCE's WAV format, with the file's chunk table checked before JUCE's reader sees it.

    JUCE's reader trusts the lengths in a WAV file's chunk headers: it allocates what a "cue ",
    "smpl", "bext" or "LIST" chunk claims and walks every record the chunk claims to hold, so a
    2 KB file whose cue chunk claims 420 MB (or a label list whose labels claim fewer bytes than
    their own identifiers) keeps it allocating and copying for as long as the machine lasts: a load
    that never completes. findDamage() walks the chunk table as JUCE's reader will and names the
    first chunk whose length or records that reader would take beyond the file or beyond what a
    sample file's details plausibly take; both of this format's readers refuse such a file, so
    every place that opens sample files through a format manager that registerFormats() filled
    refuses it too. The sample-data chunk itself may claim more than the file holds (a recording cut
    short): JUCE's reader stops at the end of the file and plays what is there.
*/
class QSCheckedWavAudioFormat : public juce::WavAudioFormat
{
public:
    /** The most bytes a chunk of details that JUCE's reader reads into memory may take. */
    static constexpr juce::int64 maxDetailsChunkBytes = 4 * 1024 * 1024;

    /** The most cue points or sample loops JUCE's reader is let walk in one file. */
    static constexpr juce::int64 maxPointsPerChunk = 65536;

    /** Why JUCE's WAV reader must not read the stream, or an empty string when it may (also when
        the stream is no RIFF/RF64 WAVE, which JUCE refuses by itself, or its length is unknown).
        Reads from the stream's position, where the file starts, and puts the position back. [any] */
    static juce::String findDamage (juce::InputStream& stream);

    /** findDamage() for the file; empty when the file cannot be opened (its reader then fails). [any] */
    static juce::String findDamage (const juce::File& file);

    /** Registers this WAV format as the default, then the checked AIFF format and the other
        formats JUCE's basic set holds here (FLAC). [any] */
    static void registerFormats (juce::AudioFormatManager& manager);

    using juce::WavAudioFormat::createMemoryMappedReader;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override;
    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream* stream) override;
};
