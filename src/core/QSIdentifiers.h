/*
 * Turns lists of names into constants that code can use to read and write tree properties and JSON
 * keys, and into a table that can be walked. Each list is expanded twice: here, to define one
 * constant per entry, and in getIdentifierGroups(), to collect the same constants under a title.
 * The numbered controller names come from a loop instead, and the bus arrays copy constants
 * defined above them, so the order of definitions matters. The tempo names at the end stand apart:
 * their positions are stored values (13 is "1/4"), so inserting or reordering entries changes what
 * a stored number means.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/*
    The shared vocabulary of the preset tree, the saved host state and the store's JSON replies.

    Every name is a juce::Identifier built once during static initialisation. Identifiers are
    pooled by JUCE, so a constant here compares equal (by pointer) to any identifier built from
    the same text anywhere in the process, and lookups never compare characters.

    The lists below are X-macros so that the constants and the enumerable table that tests and
    tools use come from one source and cannot drift apart.
*/

// Saved-state keys (27)
#define QS_SAVED_STATE_IDS(X) \
    X (_samplePath, "_samplePath") \
    X (_presetName, "_presetName") \
    X (_libraryUrl, "_libraryUrl") \
    X (_libraryCanonicalUrl, "_libraryCanonicalUrl") \
    X (_libraryBookmark, "_libraryBookmark") \
    X (_mpeTimbreSensitivity, "_mpeTimbreSensitivity") \
    X (_mpeTimbreMin, "_mpeTimbreMin") \
    X (_mpeTimbreMax, "_mpeTimbreMax") \
    X (_mpePressureSensitivity, "_mpePressureSensitivity") \
    X (_mpePressureMin, "_mpePressureMin") \
    X (_mpePressureMax, "_mpePressureMax") \
    X (_sampleLibraryId, "_sampleLibraryId") \
    X (_tuningA69Frequency, "_tuningA69Frequency") \
    X (_tuningSclFile, "_tuningSclFile") \
    X (_tuningKbmFile, "_tuningKbmFile") \
    X (tuningSclFile, "tuningSclFile") \
    X (tuningKbmFile, "tuningKbmFile") \
    X (_velocityPreprocessorOutLow, "_velocityPreprocessorOutLow") \
    X (_velocityPreprocessorOutHigh, "_velocityPreprocessorOutHigh") \
    X (_velocityPreprocessorDrive, "_velocityPreprocessorDrive") \
    X (_velocityPreprocessorCompression, "_velocityPreprocessorCompression") \
    X (_velocityPreprocessorRandom, "_velocityPreprocessorRandom") \
    X (samplePath, "samplePath") \
    X (presetName, "presetName") \
    X (libraryUrl, "libraryUrl") \
    X (libraryCanonicalUrl, "libraryCanonicalUrl") \
    X (libraryBookmark, "libraryBookmark")

// Performance-view description, its element types and their attributes (82)
#define QS_UI_IDS(X) \
    X (ui, "ui") \
    X (disabledOpacity, "disabledOpacity") \
    X (coverArt, "coverArt") \
    X (currentFrame, "currentFrame") \
    X (bgColor, "bgColor") \
    X (bgMode, "bgMode") \
    X (bgImage, "bgImage") \
    X (clickImage, "clickImage") \
    X (defeatSnapWithShift, "defeatSnapWithShift") \
    X (hoverImage, "hoverImage") \
    X (layoutMode, "layoutMode") \
    X (mainImage, "mainImage") \
    X (snapMode, "snapMode") \
    X (snapStopPoints, "snapStopPoints") \
    X (tab, "tab") \
    X (button, "button") \
    X (image, "image") \
    X (rectangle, "rectangle") \
    X (line, "line") \
    X (multiFrameImage, "multiFrameImage") \
    X (sourceFormat, "sourceFormat") \
    X (frameRate, "frameRate") \
    X (numFrames, "numFrames") \
    X (label, "label") \
    X (control, "control") \
    X (labeled_knob, "labeled-knob") \
    X (labeledKnob, "labeledKnob") \
    X (customSkinImage, "customSkinImage") \
    X (customSkinNumFrames, "customSkinNumFrames") \
    X (customSkinImageOrientation, "customSkinImageOrientation") \
    X (defaultValue, "defaultValue") \
    X (valueType, "valueType") \
    X (text, "text") \
    X (width, "width") \
    X (height, "height") \
    X (x, "x") \
    X (y, "y") \
    X (x1, "x1") \
    X (y1, "y1") \
    X (x2, "x2") \
    X (y2, "y2") \
    X (value, "value") \
    X (minValue, "minValue") \
    X (menu, "menu") \
    X (maxValue, "maxValue") \
    X (mouseDragSensitivity, "mouseDragSensitivity") \
    X (parameterName, "parameterName") \
    X (aspectRatioMode, "aspectRatioMode") \
    X (option, "option") \
    X (opacity, "opacity") \
    X (orientation, "orientation") \
    X (state, "state") \
    X (textSize, "textSize") \
    X (style, "style") \
    X (tooltip, "tooltip") \
    X (textColor, "textColor") \
    X (backgroundColor, "backgroundColor") \
    X (highlightedTextColor, "highlightedTextColor") \
    X (highlightedBackgroundColor, "highlightedBackgroundColor") \
    X (vAlign, "vAlign") \
    X (hAlign, "hAlign") \
    X (showLabel, "showLabel") \
    X (trackForegroundColor, "trackForegroundColor") \
    X (trackBackgroundColor, "trackBackgroundColor") \
    X (visible, "visible") \
    X (keyboard, "keyboard") \
    X (color, "color") \
    X (enabled, "enabled") \
    X (eventType, "eventType") \
    X (_uid, "_uid") \
    X (_index, "_index") \
    X (xValue, "xValue") \
    X (yValue, "yValue") \
    X (borderColor, "borderColor") \
    X (outlineColor, "outlineColor") \
    X (fillColor, "fillColor") \
    X (lineColor, "lineColor") \
    X (lineThickness, "lineThickness") \
    X (borderThickness, "borderThickness") \
    X (markerFillColor, "markerFillColor") \
    X (markerOutlineColor, "markerOutlineColor") \
    X (markerDiameter, "markerDiameter")

// Bindings and the indices that address their targets (17)
#define QS_BINDING_IDS(X) \
    X (binding, "binding") \
    X (bindingIndex, "bindingIndex") \
    X (busIndex, "busIndex") \
    X (colorIndex, "colorIndex") \
    X (controlIndex, "controlIndex") \
    X (effectIndex, "effectIndex") \
    X (fallingSmoothingTime, "fallingSmoothingTime") \
    X (groupIndex, "groupIndex") \
    X (identifier, "identifier") \
    X (parameter, "parameter") \
    X (translationType, "translationType") \
    X (midiElementIndex, "midiElementIndex") \
    X (modAmount, "modAmount") \
    X (modBehavior, "modBehavior") \
    X (modulatorIndex, "modulatorIndex") \
    X (mode, "mode") \
    X (noteIndex, "noteIndex")

// Note sequences and sequence players (18)
#define QS_SEQUENCE_IDS(X) \
    X (noteSequences, "noteSequences") \
    X (length, "length") \
    X (sequence, "sequence") \
    X (position, "position") \
    X (risingSmoothingTime, "risingSmoothingTime") \
    X (rate, "rate") \
    X (type, "type") \
    X (seed, "seed") \
    X (seqIndex, "seqIndex") \
    X (seqLoopMode, "seqLoopMode") \
    X (seqFollowGlobalTempo, "seqFollowGlobalTempo") \
    X (seqPlaybackRate, "seqPlaybackRate") \
    X (seqPlayerIdentifier, "seqPlayerIdentifier") \
    X (seqTranspose, "seqTranspose") \
    X (seqTransposeWithRootNote, "seqTransposeWithRootNote") \
    X (seqTriggerBehavior, "seqTriggerBehavior") \
    X (seqTrackMidiInputVelocity, "seqTrackMidiInputVelocity") \
    X (stateIndex, "stateIndex")

// Value translation, tags and the XY pad (11)
#define QS_TRANSLATION_IDS(X) \
    X (translation, "translation") \
    X (translationOutputMin, "translationOutputMin") \
    X (translationOutputMax, "translationOutputMax") \
    X (translationTable, "translationTable") \
    X (translationValue, "translationValue") \
    X (tag, "tag") \
    X (factor, "factor") \
    X (translationReversed, "translationReversed") \
    X (xyPad, "xyPad") \
    X (tags, "tags") \
    X (polyphony, "polyphony")

// Effects and their parameters (26)
#define QS_EFFECT_IDS(X) \
    X (effects, "effects") \
    X (effect, "effect") \
    X (damping, "damping") \
    X (drive, "drive") \
    X (irFile, "irFile") \
    X (mix, "mix") \
    X (modDepth, "modDepth") \
    X (modRate, "modRate") \
    X (wetLevel, "wetLevel") \
    X (delayTime, "delayTime") \
    X (delayTimeFormat, "delayTimeFormat") \
    X (stereoOffset, "stereoOffset") \
    X (threshold, "threshold") \
    X (feedback, "feedback") \
    X (frequency, "frequency") \
    X (gain, "gain") \
    X (q, "q") \
    X (resonance, "resonance") \
    X (centerFrequency, "centerFrequency") \
    X (outputLevel, "outputLevel") \
    X (roomSize, "roomSize") \
    X (level, "level") \
    X (shape, "shape") \
    X (driveBoost, "driveBoost") \
    X (highQuality, "highQuality") \
    X (pitchShift, "pitchShift")

// MIDI section (7)
#define QS_MIDI_IDS(X) \
    X (cc, "cc") \
    X (channel, "channel") \
    X (midi, "midi") \
    X (note, "note") \
    X (number, "number") \
    X (swallowNotes, "swallowNotes") \
    X (velocity, "velocity")

// Modulators (10)
#define QS_MODULATOR_IDS(X) \
    X (modulators, "modulators") \
    X (envelope, "envelope") \
    X (lfo, "lfo") \
    X (random, "random") \
    X (scope, "scope") \
    X (unknown, "unknown") \
    X (midiCC, "midiCC") \
    X (midiVelocity, "midiVelocity") \
    X (mpePressure, "mpePressure") \
    X (mpeTimbre, "mpeTimbre")

// Instrument-wide and group attributes (10)
#define QS_INSTRUMENT_IDS(X) \
    X (groups, "groups") \
    X (name, "name") \
    X (globalPan, "globalPan") \
    X (globalTuning, "globalTuning") \
    X (pitchBendRange, "pitchBendRange") \
    X (group, "group") \
    X (groupPan, "groupPan") \
    X (groupTuning, "groupTuning") \
    X (modVolume, "modVolume") \
    X (_groupIndex, "_groupIndex")

// Samples, oscillators and their playback attributes (53)
#define QS_SAMPLE_IDS(X) \
    X (sample, "sample") \
    X (oscillator, "oscillator") \
    X (waveform, "waveform") \
    X (pluckType, "pluckType") \
    X (ampVelTrack, "ampVelTrack") \
    X (attack, "attack") \
    X (attackCurve, "attackCurve") \
    X (decay, "decay") \
    X (decayCurve, "decayCurve") \
    X (delay, "delay") \
    X (delayUnit, "delayUnit") \
    X (retriggerEnabled, "retriggerEnabled") \
    X (retriggerInterval, "retriggerInterval") \
    X (retriggerIntervalUnit, "retriggerIntervalUnit") \
    X (end, "end") \
    X (ampEnvEnabled, "ampEnvEnabled") \
    X (glideMode, "glideMode") \
    X (glideTime, "glideTime") \
    X (hiNote, "hiNote") \
    X (hiVel, "hiVel") \
    X (legatoInterval, "legatoInterval") \
    X (loNote, "loNote") \
    X (loopCrossfadeMode, "loopCrossfadeMode") \
    X (loopEnabled, "loopEnabled") \
    X (loopCrossfade, "loopCrossfade") \
    X (loopStart, "loopStart") \
    X (loopEnd, "loopEnd") \
    X (loVel, "loVel") \
    X (path, "path") \
    X (pan, "pan") \
    X (pitchKeyTrack, "pitchKeyTrack") \
    X (playbackMode, "playbackMode") \
    X (previousNote, "previousNote") \
    X (previousNotes, "previousNotes") \
    X (release, "release") \
    X (releaseCurve, "releaseCurve") \
    X (releaseTriggerDecay, "releaseTriggerDecay") \
    X (rootNote, "rootNote") \
    X (seqMode, "seqMode") \
    X (seqLength, "seqLength") \
    X (seqPosition, "seqPosition") \
    X (silencedByTags, "silencedByTags") \
    X (silencingDecay, "silencingDecay") \
    X (silencingMode, "silencingMode") \
    X (start, "start") \
    X (sustain, "sustain") \
    X (trigger, "trigger") \
    X (tuning, "tuning") \
    X (volume, "volume") \
    X (_fileLength, "_fileLength") \
    X (_fileLoopStart, "_fileLoopStart") \
    X (_fileLoopEnd, "_fileLoopEnd") \
    X (_fileSampleRate, "_fileSampleRate")

// Store and account JSON keys (21)
#define QS_STORE_IDS(X) \
    X (message, "message") \
    X (id, "id") \
    X (price, "price") \
    X (price_raw, "price_raw") \
    X (title, "title") \
    X (purchased, "purchased") \
    X (thumbnail, "thumbnail") \
    X (url, "url") \
    X (short_description, "short_description") \
    X (long_description, "long_description") \
    X (publisher_name, "publisher_name") \
    X (publisher_id, "publisher_id") \
    X (release_date, "release_date") \
    X (products, "products") \
    X (errors, "errors") \
    X (version, "version") \
    X (is_patron, "is_patron") \
    X (for_patrons_only, "for_patrons_only") \
    X (installation_directory, "installation_directory") \
    X (preserve_archive_hierarchy, "preserve_archive_hierarchy") \
    X (purchases, "purchases")

// Output buses (19)
#define QS_BUS_IDS(X) \
    X (buses, "buses") \
    X (bus, "bus") \
    X (busVolume, "busVolume") \
    X (output1Target, "output1Target") \
    X (output2Target, "output2Target") \
    X (output3Target, "output3Target") \
    X (output4Target, "output4Target") \
    X (output5Target, "output5Target") \
    X (output6Target, "output6Target") \
    X (output7Target, "output7Target") \
    X (output8Target, "output8Target") \
    X (output1Volume, "output1Volume") \
    X (output2Volume, "output2Volume") \
    X (output3Volume, "output3Volume") \
    X (output4Volume, "output4Volume") \
    X (output5Volume, "output5Volume") \
    X (output6Volume, "output6Volume") \
    X (output7Volume, "output7Volume") \
    X (output8Volume, "output8Volume")

namespace QSIdentifiers
{
// Takes the C++ name and the text separately because the two can differ: labeled_knob holds
// "labeled-knob", and a hyphen cannot appear in a C++ name. Changing the text changes the key that
// is looked up in presets and saved state, while changing only the code name does not. `inline`
// gives the whole program one object per constant, however many source files include this header.
// The semicolon is part of the macro, so the list expansions below carry none.
#define QS_DECLARE_IDENTIFIER(codeName, text) inline const juce::Identifier codeName { text };

// The first entry here becomes `inline const juce::Identifier _samplePath { "_samplePath" };`. The
// constants have to stay inside the namespace: entries such as y1 and random share their names
// with C library functions on some platforms, and names starting with an underscore are reserved
// at global scope. A code name used in two lists fails to compile as a redefinition, but one text
// under two code names compiles and gives two constants that compare equal. A new list must be
// expanded here or below, and also added to getIdentifierGroups(), or its constants will be
// missing from the table.
QS_SAVED_STATE_IDS (QS_DECLARE_IDENTIFIER)
QS_UI_IDS (QS_DECLARE_IDENTIFIER)
QS_BINDING_IDS (QS_DECLARE_IDENTIFIER)
QS_SEQUENCE_IDS (QS_DECLARE_IDENTIFIER)
QS_TRANSLATION_IDS (QS_DECLARE_IDENTIFIER)
QS_EFFECT_IDS (QS_DECLARE_IDENTIFIER)
QS_MIDI_IDS (QS_DECLARE_IDENTIFIER)
QS_MODULATOR_IDS (QS_DECLARE_IDENTIFIER)
QS_INSTRUMENT_IDS (QS_DECLARE_IDENTIFIER)
QS_SAMPLE_IDS (QS_DECLARE_IDENTIFIER)

#undef QS_DECLARE_IDENTIFIER

/** Number of MIDI controllers, and so of entries in each controller-range table. */
inline constexpr int numControllers = 128;

using ControllerIdentifiers = std::array<juce::Identifier, numControllers>;

/** Builds prefix + "0" .. prefix + "127". */
ControllerIdentifiers makeControllerIdentifiers (const char* prefix);

// Controller ranges: onLoCC[n] is the identifier "onLoCC" + n, and so on.
inline const ControllerIdentifiers onLoCC = makeControllerIdentifiers ("onLoCC");
// Indexed by controller number like the table above: onHiCC[64] is "onHiCC64". The valid index
// range is 0 to 127; std::array's operator[] does not check it, so a number read from a preset has
// to be range-checked before it is used here.
inline const ControllerIdentifiers onHiCC = makeControllerIdentifiers ("onHiCC");
// The text differs from the "onLoCC" table by more than the missing "on": the "l" is lower case,
// and identifiers are case-sensitive. loCC[1] is "loCC1", which matches neither "LoCC1" nor
// "onLoCC1".
inline const ControllerIdentifiers loCC = makeControllerIdentifiers ("loCC");
// Like its three siblings, this is filled during static initialisation by a function defined in
// another source file. That works in any link order because the function uses only its argument
// and its own locals, and reads no global of that source file which might not be constructed yet.
inline const ControllerIdentifiers hiCC = makeControllerIdentifiers ("hiCC");

// The macro was undefined after the first run of lists, so it is defined again with the same body.
// Splitting the expansions this way puts the controller tables between the sample and store
// constants, which is also where "Controller ranges" stands in the table of groups. The two bodies
// must agree, or constants would be declared differently depending on their list.
#define QS_DECLARE_IDENTIFIER(codeName, text) inline const juce::Identifier codeName { text };

// The store keys use the underscores of the JSON replies, as in "price_raw", and must match those
// replies letter for letter. Short, general names such as id, url, title and version become
// constants here too, so a function that pulls in the whole namespace can easily hide one of them
// with a local variable.
QS_STORE_IDS (QS_DECLARE_IDENTIFIER)
QS_BUS_IDS (QS_DECLARE_IDENTIFIER)

#undef QS_DECLARE_IDENTIFIER

/** The output-target and output-volume attributes of a bus, indexed 0..7 for outputs 1..8. */
inline const std::array<juce::Identifier, 8> outputTargets { output1Target, output2Target, output3Target, output4Target,
                                                             output5Target, output6Target, output7Target, output8Target };
// Output n is found at index n - 1: outputVolumes[2] is "output3Volume", and it pairs with
// outputTargets[2], "output3Target". Both arrays copy constants made by QS_BUS_IDS, so they must
// stay below that expansion; inline variables defined in the same order everywhere are initialised
// in that order, and the copies are therefore taken from finished identifiers. The copies compare
// equal to the originals. They add no new names, so they are not counted in numIdentifiers.
inline const std::array<juce::Identifier, 8> outputVolumes { output1Volume, output2Volume, output3Volume, output4Volume,
                                                             output5Volume, output6Volume, output7Volume, output8Volume };

/** One group of the table, in declaration order; used by tests and tools that list the vocabulary. */
struct IdentifierGroup
{
    // A plain pointer that the struct does not own or free. The table fills it with string
    // literals, which last as long as the program; text from a temporary string would leave it
    // dangling.
    const char* title;
    // Holds copies of the constants, in list order. A copy refers to the same pooled text, so an
    // entry taken from here compares equal to the named constant and can be used in its place for
    // a property lookup.
    std::vector<juce::Identifier> identifiers;
};

/** Every identifier of the table, grouped as declared. [any] */
const std::vector<IdentifierGroup>& getIdentifierGroups();

// The sum of all the groups: the twelve lists hold 27 + 82 + 17 + 18 + 11 + 26 + 7 + 10 + 10 + 53
// + 21 + 19 = 301 entries, and the four controller tables add 4 x 128 = 512, which makes 813. The
// number is written by hand and not derived from the lists, so adding one entry to a list means
// changing it to 814, along with the count in the comment above that list. Nothing in this header
// compares it with the lists, so a forgotten update still compiles.
inline constexpr int numIdentifiers = 813;
} // namespace QSIdentifiers

/** The musical-time divisions offered by musical-time parameters and controls, shortest first.
    An index into this list is the value such a parameter stores. */
inline const juce::StringArray tempoDivisionNames {
    "1/64 triplet", "1/64", "1/32 triplet", "1/64 dotted", "1/32", "1/16 triplet", "1/32 dotted",
    "1/16", "1/8 triplet", "1/16 dotted", "1/8", "1/4 triplet", "1/8 dotted", "1/4",
    "1/2 triplet", "1/4 dotted", "1/2", "1 triplet", "1/2 dotted", "1", "1/1 dotted"
};
