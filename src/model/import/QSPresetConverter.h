#pragma once

#include "ExsInstrument.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

/*
    Builds a preset tree (of type QSPresetDocument::rootType) from an imported instrument: an SFZ parse tree or
    an EXS instrument. Every imported preset gets the same default <effects> (low-pass, chorus,
    reverb) and <ui> (seven knobs bound to the envelope and the effects), then a <groups> element
    with one <group> per source group and one <sample> per region or zone.

    For EXS imports the sample files are then looked for beside the instrument, loop crossfades
    are turned from milliseconds into frames at each file's own rate, and the paths are made
    relative to the instrument's folder. Sample paths with "\" separators are looked for as if
    written with "/".

    The steps report only on the standard output and error streams and never stop an import.
    One converter serves one import, on the thread that imports (the message thread).
*/
class QSPresetConverter
{
public:
    /** The header an SFZ opcode stood under. */
    enum class SfzLevel
    {
        global = 0,
        group = 1,
        region = 2
    };

    QSPresetConverter();

    /** Builds the preset from an SFZ parse tree (root of type "sfz"). */
    void buildFromSfz (const juce::ValueTree& sfzRoot);

    /** The names of the SFZ opcodes that reach the preset; all others are dropped. */
    static juce::StringArray getMappedSfzOpcodes();

    /** Writes the mapped attributes of one parse node onto one preset node. */
    void applySfzOpcodes (const juce::ValueTree& source, juce::ValueTree& target, SfzLevel level) const;

    /** Appends the default <effects> and <ui> sections to the preset root. */
    void addDefaultUiAndEffects();

    /** Builds the preset from an EXS instrument; placeholder groups are added to the copy. */
    void buildFromExs (ExsInstrument instrument);

    /** Looks for every sample's file beside the instrument; true when each one was found. Stops at
        the first sample that cannot be found. */
    bool locateAllSamples (const juce::File& folder, const juce::String& instrumentName);

    /** Looks for one node's sample file: in the folder, in the folder's sub-folders named after
        the instrument and "Samples", then in the working directory. A found file's full path
        replaces the node's path. True when found or when the node has no path. */
    bool locateSample (juce::ValueTree& node, const juce::File& folder, const juce::String& instrumentName);

    /** Turns every loopCrossfadeMilliseconds into loopCrossfade frames. */
    void convertAllLoopCrossfades();

    /** Converts one node's crossfade, inheriting the given milliseconds when it has none of its own
        (-1: none). False when the node's sample file does not exist. */
    bool convertLoopCrossfade (juce::ValueTree& node, int inheritedMilliseconds);

    /** Makes every sample path relative to the folder; false at the first missing file. */
    bool resolveAllSamplePaths (const juce::File& folder);

    /** Makes one node's path relative to the folder; false when its file does not exist. */
    bool resolveSamplePath (juce::ValueTree& node, const juce::File& folder);

    /** The preset tree being built. */
    const juce::ValueTree& getPreset() const { return preset; }

    /** A zone's crossfade in milliseconds while it waits for its file's sample rate. */
    static const juce::Identifier loopCrossfadeMilliseconds;

private:
    juce::AudioFormatManager formatManager;
    juce::ValueTree preset;

    JUCE_DECLARE_NON_COPYABLE (QSPresetConverter)
};
