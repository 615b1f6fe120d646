/*
 * Builds a preset tree from parsed SFZ or EXS data, then works on that tree in place. Both build
 * methods start a new tree with the default effects and user interface and fill a groups section
 * with groups and samples. For EXS, three passes follow: locateAllSamples makes paths absolute,
 * convertAllLoopCrossfades opens those files to turn milliseconds into frames, and
 * resolveAllSamplePaths makes the paths relative. They share the tree in the preset field and
 * depend on that order.
 */
#include "QSPresetConverter.h"
#include "engine/QSCheckedWavAudioFormat.h"

#include "core/QSIdentifiers.h"
#include "model/QSPresetDocument.h"

#include <charconv>
#include <cmath>
#include <iostream>

// A working attribute: buildFromExs writes it beside the provisional frame count, and the
// crossfade conversion takes it off again when it reaches the node.
const juce::Identifier QSPresetConverter::loopCrossfadeMilliseconds { "loopCrossfadeMilliseconds" };

namespace
{
namespace Opcode
{
// These names serve twice: getMappedSfzOpcodes lists them for the parser's filter and
// applySfzOpcodes compares against them. A new opcode needs an entry in both, or the filter drops
// it before it can be mapped.
const juce::Identifier group_label { "group_label" };
const juce::Identifier amp_veltrack { "amp_veltrack" };
const juce::Identifier ampeg_attack { "ampeg_attack" };
const juce::Identifier ampeg_release { "ampeg_release" };
const juce::Identifier ampeg_sustain { "ampeg_sustain" };
const juce::Identifier ampeg_decay { "ampeg_decay" };
const juce::Identifier group { "group" };
const juce::Identifier end { "end" };
const juce::Identifier hikey { "hikey" };
const juce::Identifier hivel { "hivel" };
const juce::Identifier key { "key" };
const juce::Identifier lokey { "lokey" };
const juce::Identifier loop_end { "loop_end" };
const juce::Identifier loop_mode { "loop_mode" };
const juce::Identifier loop_start { "loop_start" };
const juce::Identifier lovel { "lovel" };
const juce::Identifier off_by { "off_by" };
const juce::Identifier off_mode { "off_mode" };
const juce::Identifier offset { "offset" };
const juce::Identifier pitch_keycenter { "pitch_keycenter" };
const juce::Identifier sample { "sample" };
const juce::Identifier seq_position { "seq_position" };
const juce::Identifier seq_length { "seq_length" };
const juce::Identifier sw_previous { "sw_previous" };
const juce::Identifier trigger { "trigger" };
const juce::Identifier tune { "tune" };
const juce::Identifier volume { "volume" };
} // namespace Opcode

// Used for both group and off_by, so that the two meet: group=1 gives the tag "voice-group-1", and
// off_by=1 names that same tag as the one that silences.
const juce::String voiceGroupPrefix { "voice-group-" };
const juce::String roundRobinMode { "round_robin" };

constexpr int maxSupportedExsGroupIndex = 100;

// Every imported preset starts with these effects; the default knobs below address them by
// position (0 low-pass, 1 chorus, 2 reverb).
const char* const defaultEffectsXml = R"(<effects>
  <effect type="lowpass" frequency="22000.0"/>
  <effect type="chorus" mix="0.0" modDepth="0.2" modRate="0.2"/>
  <effect type="reverb" wetLevel="0.5"/>
</effects>)";

// The knobs start where the default effects stand, so change both together. Chorus at 0 matches
// mix 0.0, and Reverb at 50 of 100, mapped linearly to 0..1, gives the 0.5 of wetLevel.
const char* const defaultUiXml = R"(<ui width="812" height="375" bgImage="Images/background.jpg">
  <tab name="main">
    <labeled-knob x="255" y="80" width="100" label="Attack" type="float" minValue="0.0" maxValue="5" value="0.2"
                  textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999">
      <binding type="amp" level="instrument" position="0" parameter="ENV_ATTACK"/>
    </labeled-knob>
    <labeled-knob x="330" y="80" width="100" label="Decay" type="float" minValue="0.0" maxValue="5" value="1"
                  textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999">
      <binding type="amp" level="instrument" position="0" parameter="ENV_DECAY"/>
    </labeled-knob>
    <labeled-knob x="405" y="80" width="100" label="Sustain" type="float" minValue="0.0" maxValue="1" value="1"
                  textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999">
      <binding type="amp" level="instrument" position="0" parameter="ENV_SUSTAIN"/>
    </labeled-knob>
    <labeled-knob x="480" y="80" width="100" label="Release" type="float" minValue="0.01" maxValue="4.0" value="0.1"
                  textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999">
      <binding type="amp" level="instrument" position="0" parameter="ENV_RELEASE"/>
    </labeled-knob>
    <labeled-knob x="562" y="80" width="100" label="Chorus" type="float" minValue="0.0" maxValue="1" value="0"
                  textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999">
      <binding type="effect" level="instrument" position="1" parameter="FX_MIX"/>
    </labeled-knob>
    <labeled-knob x="635" y="80" width="100" label="Tone" type="float" minValue="0.5" maxValue="1" value="1"
                  textSize="16" textColor="AA000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999">
      <binding type="effect" level="instrument" position="0" parameter="FX_FILTER_FREQUENCY" translation="table"
               translationTable="0,33;0.3,150;0.4,450;0.5,1100;0.7,4100;0.9,11000;1.0001,22000"/>
    </labeled-knob>
    <labeled-knob x="710" y="80" width="100" label="Reverb" type="percent" minValue="0" maxValue="100" value="50"
                  textSize="16" textColor="CC000000" trackForegroundColor="CC000000" trackBackgroundColor="66999999">
      <binding type="effect" level="instrument" position="2" parameter="FX_REVERB_WET_LEVEL" translation="linear"
               translationOutputMin="0" translationOutputMax="1"/>
    </labeled-knob>
  </tab>
</ui>)";

// Meant for the constant texts above. A mistake in one of them stops a debug build at the
// assertion; a release build gets an invalid tree instead.
juce::ValueTree parseFixedSection (const char* xmlText)
{
    const auto xml = juce::parseXML (juce::String (xmlText));
    jassert (xml != nullptr);
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

/** The shortest decimal that reads back as the same float, so that a value computed in single
    precision (0.33f) is stored as 0.33 rather than as 0.33000001311302185. */
juce::String toShortestText (float value)
{
    // std::to_chars writes no terminating zero, so the string is made from the length it reports.
    // The shortest form of a float needs far fewer than the 31 characters offered, which is why
    // the error code is not looked at.
    char buffer[32] {};
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer) - 1, value);
    return juce::String (buffer, (size_t) (result.ptr - buffer));
}

// For attributes stored as a number instead of text: the detour through the decimal text turns
// 0.1f into the double 0.1.
double toStoredNumber (float value)
{
    return toShortestText (value).getDoubleValue();
}

// Progress goes to the standard output and missing files to the standard error stream. These
// messages do not enter the import result.
void writeFound (const juce::String& path)
{
    std::cout << "Sample file \"" << path << "\" found." << std::endl;
}

void writeChanged (const juce::String& path)
{
    std::cout << "Sample file path changed to \"" << path << "\"." << std::endl;
}

void writeNotFound (const juce::String& path)
{
    std::cerr << "Sample file \"" << path << "\" not found." << std::endl;
}

/** A path as written in a file, with "\" read as "/" so that paths from Windows resolve. */
juce::String withForwardSlashes (const juce::String& path)
{
    return path.replaceCharacter ('\\', '/');
}

/** The file a node's path names: absolute, or relative to the working directory. */
juce::File fileForPath (const juce::String& path)
{
    const auto normalised = withForwardSlashes (path);

    // Without this test an empty path would name the working directory itself.
    if (normalised.isEmpty())
        return {};

    // getChildFile returns an absolute path unchanged, so one call covers both kinds of path.
    return juce::File::getCurrentWorkingDirectory().getChildFile (normalised);
}
} // namespace

QSPresetConverter::QSPresetConverter()
{
    // convertLoopCrossfade needs these formats to open the sample files and learn their rates.
    QSCheckedWavAudioFormat::registerFormats (formatManager);
}

// Called right after a new tree is made, so effects and user interface stand before the groups
// section.
void QSPresetConverter::addDefaultUiAndEffects()
{
    preset.appendChild (parseFixedSection (defaultEffectsXml), nullptr);
    preset.appendChild (parseFixedSection (defaultUiXml), nullptr);
}

//==============================================================================
void QSPresetConverter::buildFromSfz (const juce::ValueTree& sfzRoot)
{
    // A new tree means that nothing of an earlier build carries over.
    preset = juce::ValueTree (QSPresetDocument::rootType);
    addDefaultUiAndEffects();

    juce::ValueTree groupsNode (QSIdentifiers::groups);
    // Opcodes at the root become attributes of the groups section itself, above the single groups.
    applySfzOpcodes (sfzRoot, groupsNode, SfzLevel::global);
    // A ValueTree is a reference to shared data, so groups added to groupsNode below also appear
    // in the preset.
    preset.appendChild (groupsNode, nullptr);

    for (const auto& sfzGroup : sfzRoot)
    {
        if (!sfzGroup.hasType (juce::Identifier ("group")))
            continue;

        juce::ValueTree group (QSIdentifiers::group);
        applySfzOpcodes (sfzGroup, group, SfzLevel::group);

        // Children are taken as regions without looking at their type, in the order in which the
        // parser left them.
        for (const auto& region : sfzGroup)
        {
            juce::ValueTree sample (QSIdentifiers::sample);
            applySfzOpcodes (region, sample, SfzLevel::region);
            group.appendChild (sample, nullptr);
        }

        // A group without regions is kept here, whereas buildFromExs leaves out groups without
        // samples.
        groupsNode.appendChild (group, nullptr);
    }
}

// Must name every opcode that applySfzOpcodes has a branch for, since the importer gives this list
// to the parser as its filter.
juce::StringArray QSPresetConverter::getMappedSfzOpcodes()
{
    juce::StringArray names;

    for (const auto* opcode :
         { &Opcode::group_label, &Opcode::amp_veltrack, &Opcode::ampeg_attack, &Opcode::ampeg_release, &Opcode::ampeg_sustain,
           &Opcode::ampeg_decay, &Opcode::group,        &Opcode::end,          &Opcode::hikey,         &Opcode::hivel,
           &Opcode::key,         &Opcode::lokey,        &Opcode::loop_end,     &Opcode::loop_mode,     &Opcode::loop_start,
           &Opcode::lovel,       &Opcode::off_by,       &Opcode::off_mode,     &Opcode::offset,        &Opcode::pitch_keycenter,
           &Opcode::sample,      &Opcode::seq_position, &Opcode::seq_length,   &Opcode::sw_previous,   &Opcode::trigger,
           &Opcode::tune,        &Opcode::volume })
        names.add (opcode->toString());

    return names;
}

// Translates the opcodes of one SFZ level into attributes of one preset node. They are taken in
// the order of the source's properties, and a later one overwrites an earlier one that sets the
// same attribute. Units change where the two formats differ: tune=-25 (cents) becomes a tuning of
// -0.25 semitones, and volume=-6 becomes "-6dB", because a bare number would be read as a linear
// gain. Opcodes without a branch are ignored.
void QSPresetConverter::applySfzOpcodes (const juce::ValueTree& source, juce::ValueTree& target, SfzLevel level) const
{
    namespace id = QSIdentifiers;

    for (int i = 0; i < source.getNumProperties(); ++i)
    {
        const auto opcode = source.getPropertyName (i);
        const auto value = source.getProperty (opcode).toString();

        auto set = [&target] (const juce::Identifier& attribute, const juce::var& newValue)
        { target.setProperty (attribute, newValue, nullptr); };

        if (opcode == Opcode::group_label)
        {
            // The label names a group only; at the root or on a region it is dropped.
            if (level == SfzLevel::group)
                set (id::name, value);
        }
        else if (opcode == Opcode::amp_veltrack)
        {
            // A value that is no number goes on as written, so that loading reports it by name.
            const auto fraction = value.getFloatValue() / 100.0f;
            // 33 percent is stored as 0.33. The finite test comes after the division, on the very
            // value that would be stored.
            set (id::ampVelTrack, std::isfinite (fraction) ? juce::var (toStoredNumber (fraction)) : juce::var (value));
        }
        else if (opcode == Opcode::ampeg_attack)
            set (id::attack, value);
        else if (opcode == Opcode::ampeg_release)
            set (id::release, value);
        else if (opcode == Opcode::ampeg_sustain) // a percentage; the preset's sustain is a gain
            set (id::sustain, toStoredNumber (value.getFloatValue() / 100.0f));
        else if (opcode == Opcode::ampeg_decay)
            set (id::decay, value);
        else if (opcode == Opcode::group)
            set (id::tags, voiceGroupPrefix + value);
        else if (opcode == Opcode::end)
            set (id::end, value);
        else if (opcode == Opcode::hikey)
            set (id::hiNote, value);
        else if (opcode == Opcode::hivel)
            set (id::hiVel, value);
        else if (opcode == Opcode::key)
        {
            // One key stands for root, lowest and highest note. With key=60 followed by lokey=58
            // the range is 58..60; in the reverse order key overwrites the lower limit and the
            // range is 60..60.
            set (id::rootNote, value);
            set (id::loNote, value);
            set (id::hiNote, value);
        }
        else if (opcode == Opcode::lokey)
            set (id::loNote, value);
        else if (opcode == Opcode::loop_end)
            set (id::loopEnd, value);
        else if (opcode == Opcode::loop_mode)
        {
            // Other modes write nothing, so the node then has no loopEnabled of its own.
            if (value == "loop_continuous")
                set (id::loopEnabled, "true");
        }
        else if (opcode == Opcode::loop_start)
            set (id::loopStart, value);
        else if (opcode == Opcode::lovel)
            set (id::loVel, value);
        else if (opcode == Opcode::off_by)
            set (id::silencedByTags, voiceGroupPrefix + value);
        else if (opcode == Opcode::off_mode)
            set (id::silencingMode, value);
        else if (opcode == Opcode::offset)
            set (id::start, value);
        else if (opcode == Opcode::pitch_keycenter)
            set (id::rootNote, value);
        else if (opcode == Opcode::sample)
            set (id::path, value);
        else if (opcode == Opcode::seq_position)
        {
            // Either of the two sequence opcodes switches round robin on, so the mode is set even
            // when the other one is absent.
            set (id::seqPosition, value);
            set (id::seqMode, roundRobinMode);
        }
        else if (opcode == Opcode::seq_length)
        {
            set (id::seqLength, value);
            set (id::seqMode, roundRobinMode);
        }
        else if (opcode == Opcode::sw_previous)
            set (id::previousNote, value);
        else if (opcode == Opcode::trigger)
            set (id::trigger, value);
        else if (opcode == Opcode::tune)
            set (id::tuning, value.getIntValue() / 100.0);
        else if (opcode == Opcode::volume)
            set (id::volume, value + "dB");
    }
}

//==============================================================================
void QSPresetConverter::buildFromExs (ExsInstrument instrument)
{
    namespace id = QSIdentifiers;

    // The instrument comes in by value because this method adds groups to it. The work goes in
    // steps: complete the group list, sort the zones by group, write groups with their samples,
    // and finally write the sequence lengths, which need totals from the step before.
    preset = juce::ValueTree (QSPresetDocument::rootType);
    addDefaultUiAndEffects();

    juce::ValueTree groupsNode (id::groups);
    preset.appendChild (groupsNode, nullptr);

    auto& groups = instrument.groups;

    // Zones may name groups that the file does not hold; those get empty stand-ins.
    for (const auto& zone : instrument.zones)
    {
        const auto g = zone.groupIndex;

        if (g < 0)
            continue;

        if (g > maxSupportedExsGroupIndex)
        {
            std::cout << "This zone's group index is greater than 100. This converter may not support this file." << std::flush;
            continue;
        }

        while ((size_t) g >= groups.size())
        {
            ExsGroup placeholder;
            placeholder.name = "Couldn't find group index " + juce::String (g);
            groups.push_back (placeholder);
        }
    }

    const auto numGroups = groups.size();

    // Each chain's own length, for the groups that stand in it.
    std::vector<int> chainLength (numGroups, 0);

    // The chains are public data of the instrument, so their indices are checked before use. A
    // group in no chain keeps the length 0, which the last loop takes as a sign to fall back.
    for (const auto& chain : instrument.roundRobinChains)
        for (const auto g : chain)
            if (g >= 0 && (size_t) g < numGroups)
                chainLength[(size_t) g] = (int) chain.size();

    // Zones by group, in zone order; slot 0 collects the zones of no group.
    std::vector<std::vector<size_t>> zonesOfGroup (numGroups + 1);

    for (size_t z = 0; z < instrument.zones.size(); ++z)
    {
        const auto g = instrument.zones[z].groupIndex;

        // The slot is the group index plus one: -1 goes to slot 0 and group 4 to slot 5. An index
        // below -1, or one beyond the list, leaves the zone out of the preset. The comparison is
        // signed, since -1 converted to an unsigned size would be huge.
        if (g >= -1 && (int64_t) g < (int64_t) numGroups)
            zonesOfGroup[(size_t) (g + 1)].push_back (z);
    }

    int largestSequencePosition = 0;
    std::vector<std::pair<juce::ValueTree, int>> appendedGroups;

    // The round with q = -1 writes the zones of no group, which therefore come first in the
    // preset. The cast keeps the comparison signed; against an unsigned count, -1 would end the
    // loop before it began.
    for (int q = -1; q < (int) numGroups; ++q)
    {
        // A default group has no name, pan, volume or sequence position, so the group for these
        // zones gets none of the attributes below.
        const ExsGroup noGroup;
        const auto& source = q < 0 ? noGroup : groups[(size_t) q];

        juce::ValueTree group (id::group);

        // Here and below, a value that is empty or zero is left out instead of being written.
        if (source.name.isNotEmpty())
            group.setProperty (id::name, source.name, nullptr);

        if (source.pan != 0)
            group.setProperty (id::pan, (int) source.pan, nullptr);

        if (source.volume != 0)
            group.setProperty (id::volume, juce::String (source.volume) + "dB", nullptr);

        if (source.sequencePosition != 0)
            group.setProperty (id::seqPosition, source.sequencePosition, nullptr);

        // Counts every group, also one that turns out to have no samples and is not appended.
        largestSequencePosition = std::max (largestSequencePosition, source.sequencePosition);

        for (const auto z : zonesOfGroup[(size_t) (q + 1)])
        {
            const auto& zone = instrument.zones[z];

            // A zone without a valid sample index has no file to play. If this empties the group,
            // the group is left out too.
            if (zone.sampleIndex < 0 || (size_t) zone.sampleIndex >= instrument.samples.size())
                continue;

            juce::ValueTree sample (id::sample);
            sample.setProperty (id::path, instrument.samples[(size_t) zone.sampleIndex].fileName, nullptr);
            sample.setProperty (id::name, zone.name, nullptr);

            if (!zone.pitchTracking)
                sample.setProperty (id::pitchKeyTrack, 0, nullptr);

            sample.setProperty (id::rootNote, (int) zone.rootKey, nullptr);
            sample.setProperty (id::loNote, (int) zone.lowestKey, nullptr);
            sample.setProperty (id::hiNote, (int) zone.highestKey, nullptr);
            // The stored velocity limits count only when the zone's flag puts them in force;
            // otherwise the sample answers to the full range 0..127.
            sample.setProperty (id::loVel, zone.velocityRangeInForce ? (int) zone.lowestVelocity : 0, nullptr);
            sample.setProperty (id::hiVel, zone.velocityRangeInForce ? (int) zone.highestVelocity : 127, nullptr);

            // Cents and semitones are joined into semitones: a fine tune of 25 and a coarse tune
            // of -2 give -1.75.
            const auto tuning = (float) zone.fineTune / 100.0f + (float) zone.coarseTune;

            if (tuning != 0.0f)
                sample.setProperty (id::tuning, toStoredNumber (tuning), nullptr);

            if (zone.pan != 0)
                sample.setProperty (id::pan, (int) zone.pan, nullptr);

            // A volume that is no number (a damaged float at 208) would make the sample play NaN.
            if (zone.volume != 0.0f && std::isfinite (zone.volume))
                sample.setProperty (id::volume, toShortestText (zone.volume) + "dB", nullptr);

            if (zone.sampleStart != 0)
                sample.setProperty (id::start, zone.sampleStart, nullptr);

            // The zone's end is one past the last frame, the preset's end is the last frame
            // itself: 48000 becomes 47999. Zero is taken as no end given. The subtraction is done
            // in 64 bits because the smallest 32-bit value minus one would overflow.
            if (zone.sampleEnd != 0)
                sample.setProperty (id::end, (int) ((int64_t) zone.sampleEnd - 1), nullptr);

            if (zone.loopOn)
            {
                sample.setProperty (id::loopEnabled, true, nullptr);
                sample.setProperty (id::loopStart, zone.loopStart, nullptr);
                // The loop end also changes from one past the last frame to the last frame. Zero
                // and negative values become 0, so the subtraction cannot overflow.
                sample.setProperty (id::loopEnd, zone.loopEnd < 1 ? 0 : zone.loopEnd - 1, nullptr);

                if (zone.loopCrossfade != 0)
                {
                    // The milliseconds stay beside the frames because the exact count depends on
                    // the file: 10 ms are written as 480 frames for now, but are 441 at 44.1 kHz.
                    // The product is formed in 64 bits and then limited, since a large value from
                    // the file times 48 can exceed 32 bits.
                    sample.setProperty (loopCrossfadeMilliseconds, zone.loopCrossfade, nullptr);
                    // Provisional frames at 48 kHz, until the file's own rate is known.
                    sample.setProperty (id::loopCrossfade,
                                        (int) juce::jlimit<int64_t> (INT32_MIN, INT32_MAX, (int64_t) zone.loopCrossfade * 48),
                                        nullptr);
                }

                // Written for every looped zone, even one without a crossfade length.
                sample.setProperty (id::loopCrossfadeMode, zone.equalPowerCrossfade ? "equal_power" : "linear", nullptr);
            }

            group.appendChild (sample, nullptr);
        }

        // Groups without samples are dropped, so a group's place in the tree may differ from its
        // index in the file. The index q is therefore kept beside the node for the chain lookup
        // below.
        if (group.getNumChildren() > 0)
        {
            groupsNode.appendChild (group, nullptr);
            appendedGroups.emplace_back (group, q);
        }
    }

    // Each group plays its own chain's length; a group that knows its place but stands in no
    // recorded chain falls back to the longest sequence of the instrument.
    for (auto& [group, q] : appendedGroups)
    {
        // This has to be a second pass, because the longest sequence is known only once all groups
        // have been seen.
        if (!group.hasProperty (id::seqPosition))
            continue;

        // q cannot be -1 here: the group for zones of no group has sequence position 0 and so
        // never gets the attribute tested above.
        const auto length = chainLength[(size_t) q];
        // A group in a chain of three gets 3, even when another chain of the instrument has five.
        group.setProperty (id::seqLength, length > 0 ? length : largestSequencePosition, nullptr);
        group.setProperty (id::seqMode, roundRobinMode, nullptr);
    }
}

//==============================================================================
bool QSPresetConverter::locateSample (juce::ValueTree& node, const juce::File& folder, const juce::String& instrumentName)
{
    // A node without a path has nothing to find and counts as a success, so callers can pass
    // groups as well as samples.
    if (!node.hasProperty (QSIdentifiers::path))
        return true;

    // The path as written is kept for the messages; the search uses the form with forward slashes.
    const auto path = node[QSIdentifiers::path].toString();
    const auto relative = withForwardSlashes (path);

    // Stores the absolute path, so that the later passes find the file whatever the working
    // directory is.
    auto accept = [&node] (const juce::File& file) { node.setProperty (QSIdentifiers::path, file.getFullPathName(), nullptr); };

    if (relative.isNotEmpty())
    {
        // An absolute path is tried as it stands; when no file is there, the instrument's folders
        // are not searched for it.
        if (juce::File::isAbsolutePath (relative))
        {
            const juce::File file (relative);

            if (file.existsAsFile())
            {
                writeFound (path);
                accept (file);
                return true;
            }
        }
        else
        {
            // The instrument's own folders come first: in a plug-in the working directory is the
            // host's, and a file of the same name there is not this instrument's sample.
            for (const auto& candidate :
                 { folder.getChildFile (relative), folder.getChildFile (instrumentName).getChildFile (relative),
                   folder.getChildFile ("Samples").getChildFile (relative) })
            {
                // For "kick.wav" in an instrument named "Drums" the order is kick.wav,
                // Drums/kick.wav, Samples/kick.wav, and the first existing file wins. Without a
                // folder, only the working directory below is tried.
                if (folder != juce::File() && candidate.existsAsFile())
                {
                    accept (candidate);
                    writeChanged (candidate.getFullPathName());
                    return true;
                }
            }

            const auto inWorkingDirectory = juce::File::getCurrentWorkingDirectory().getChildFile (relative);

            if (inWorkingDirectory.existsAsFile())
            {
                writeFound (path);
                accept (inWorkingDirectory);
                return true;
            }
        }
    }

    // The node keeps its path as written, so that the missing file can still be named later.
    writeNotFound (path);
    return false;
}

// Searches the files of the whole preset and stops at the first missing sample. Paths already
// found stay absolute, and those after the missing one stay as written. The importer converts
// crossfades only when this returns true.
bool QSPresetConverter::locateAllSamples (const juce::File& folder, const juce::String& instrumentName)
{
    auto groupsNode = preset.getChildWithName (QSIdentifiers::groups);

    if (!groupsNode.isValid())
        return true;

    // The result is not tested here, nor for a group below: only a missing file of a sample ends
    // the search.
    locateSample (groupsNode, folder, instrumentName);

    for (auto group : groupsNode)
    {
        if (!group.hasType (QSIdentifiers::group))
            continue;

        locateSample (group, folder, instrumentName);

        for (auto sample : group)
        {
            if (!sample.hasType (QSIdentifiers::sample))
                continue;

            if (!locateSample (sample, folder, instrumentName))
            {
                writeNotFound (sample[QSIdentifiers::path].toString());
                return false;
            }
        }
    }

    return true;
}

//==============================================================================
bool QSPresetConverter::convertLoopCrossfade (juce::ValueTree& node, int inheritedMilliseconds)
{
    // The node's own value goes before the inherited one. It is removed before any return, so the
    // working attribute is gone from this node even when its file is missing.
    const int milliseconds = node.getProperty (loopCrossfadeMilliseconds, inheritedMilliseconds);
    node.removeProperty (loopCrossfadeMilliseconds, nullptr);

    // -1 stands for no crossfade given anywhere above or on the node; its attributes stay as they
    // are and no file is opened.
    if (milliseconds == -1 || !node.hasProperty (QSIdentifiers::path))
        return true;

    const auto path = node[QSIdentifiers::path].toString();
    // Expects the absolute path that locateAllSamples stored; a relative one would be looked up
    // from the working directory.
    const auto file = fileForPath (path);

    if (!file.existsAsFile())
    {
        writeNotFound (path);
        return false;
    }

    // A file that no format can read keeps its provisional crossfade.
    if (std::unique_ptr<juce::AudioFormatReader> reader { formatManager.createReaderFor (file) })
    {
        // A header may claim any rate; one beyond the int range must not reach the cast.
        const auto rate = (int) juce::jlimit (0.0, (double) INT32_MAX, reader->sampleRate);
        // Fractions of a frame are cut off: 7 ms at 44100 Hz are 308.7 frames and become 308,
        // replacing the provisional 336. The result is limited before the cast, as a high rate
        // with a long crossfade can exceed the int range.
        const auto frames = std::floor ((double) rate * ((double) milliseconds * 0.001));
        node.setProperty (QSIdentifiers::loopCrossfade, (int) juce::jlimit ((double) INT32_MIN, (double) INT32_MAX, frames),
                          nullptr);
    }

    return true;
}

// Hands milliseconds down from the groups section to group to sample, with the nearest value
// winning. It ends at the first missing file; nodes after that keep both their provisional frames
// and their milliseconds.
void QSPresetConverter::convertAllLoopCrossfades()
{
    auto groupsNode = preset.getChildWithName (QSIdentifiers::groups);

    if (!groupsNode.isValid())
        return;

    // -1 is the start value for none. As buildFromExs writes milliseconds on samples only, a
    // sample without a crossfade inherits -1 and is left alone.
    const int instrumentMilliseconds = groupsNode.getProperty (loopCrossfadeMilliseconds, -1);
    groupsNode.removeProperty (loopCrossfadeMilliseconds, nullptr);

    if (!convertLoopCrossfade (groupsNode, 0))
        return;

    for (auto group : groupsNode)
    {
        if (!group.hasType (QSIdentifiers::group))
            continue;

        // Read before the attribute is removed, because the samples below inherit this same value.
        const int groupMilliseconds = group.getProperty (loopCrossfadeMilliseconds, instrumentMilliseconds);
        group.removeProperty (loopCrossfadeMilliseconds, nullptr);

        if (!convertLoopCrossfade (group, groupMilliseconds))
            return;

        for (auto sample : group)
        {
            if (!sample.hasType (QSIdentifiers::sample))
                continue;

            if (!convertLoopCrossfade (sample, groupMilliseconds))
            {
                writeNotFound (sample[QSIdentifiers::path].toString());
                return;
            }
        }
    }
}

//==============================================================================
bool QSPresetConverter::resolveSamplePath (juce::ValueTree& node, const juce::File& folder)
{
    // As in locateSample, a node without a path counts as a success.
    if (!node.hasProperty (QSIdentifiers::path))
        return true;

    const auto path = node[QSIdentifiers::path].toString();
    // The stored path must still be absolute or fit the working directory, so running this twice
    // on a tree can fail: the first run leaves paths relative to the folder.
    const auto file = fileForPath (path);

    if (!file.existsAsFile())
    {
        writeNotFound (path);
        return false;
    }

    // With the folder /lib/Piano, the file /lib/Piano/Samples/c4.wav becomes Samples/c4.wav, so
    // the preset resolves again when both move together.
    const auto relative = file.getRelativePathFrom (folder);
    node.setProperty (QSIdentifiers::path, relative, nullptr);
    writeChanged (relative);
    return true;
}

// Makes the paths relative to the folder, node by node, and returns false at the first sample
// whose file is missing. Paths changed before that stay changed, and later ones keep the form they
// had.
bool QSPresetConverter::resolveAllSamplePaths (const juce::File& folder)
{
    auto groupsNode = preset.getChildWithName (QSIdentifiers::groups);

    if (!groupsNode.isValid())
        return true;

    if (!resolveSamplePath (groupsNode, folder))
        return false;

    for (auto group : groupsNode)
    {
        if (!group.hasType (QSIdentifiers::group))
            continue;

        // When a group's own path names no file, its samples are passed over and the next group
        // follows; this alone does not make the result false.
        if (!resolveSamplePath (group, folder))
            continue;

        for (auto sample : group)
        {
            if (!sample.hasType (QSIdentifiers::sample))
                continue;

            if (!resolveSamplePath (sample, folder))
            {
                writeNotFound (sample[QSIdentifiers::path].toString());
                return false;
            }
        }
    }

    return true;
}
