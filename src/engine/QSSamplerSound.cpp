/*
 * Turns one sample element of a preset into the settings and audio frames a voice plays. Each
 * attribute goes through applyProperty, which reads it from the sample, its group or the groups
 * element, and a later change takes the same way. An attached file reports back through an
 * asynchronous update, which reads the end and loop points again now that the length is known.
 * setPreloadSize builds the frames a note starts on and publishes them for readers that take no
 * lock. The read methods unroll and crossfade the loop, and the match methods decide whether an
 * event plays the sound.
 */
#include "QSSamplerSound.h"

#include "core/QSConstants.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "engine/QSBinding.h"
#include "engine/QSMPESampler.h"
#include "engine/QSWaveCache.h"
#include "model/QSGroup.h"
#include "model/QSInstrument.h"
#include "model/QSLibraryServices.h"
#include "model/QSPresetDocument.h"
#include "processor/QSAudioBusSetting.h"

#include <cmath>
#include <limits>
#include <new>
#include <thread>

namespace
{
// The order is the layout of the envelope array. The constructor's list of starting values follows
// it by position, so a new entry in the middle has to be added there at the same place.
enum EnvelopeIndex
{
    attackIndex,
    decayIndex,
    sustainIndex,
    releaseIndex,
    attackCurveIndex,
    decayCurveIndex,
    releaseCurveIndex
};

constexpr int intLowest = std::numeric_limits<int>::min();
constexpr int intHighest = std::numeric_limits<int>::max();

/** The controller number after the prefix, or -1 when the name does not begin with it. */
int controllerNumberAfter (const juce::String& name, const char* prefix)
{
    if (!name.startsWith (prefix))
        return -1;

    // Digits after the prefix give the number: "loCC74" with the prefix "loCC" gives 74, while
    // "loCC200" falls outside the controllers and gives -1.
    const auto number = name.substring ((int) std::strlen (prefix)).getIntValue();
    return juce::isPositiveAndBelow (number, QSSamplerSound::numControllers) ? number : -1;
}

// Allocates both channels as silence. Running out of memory becomes a LoadingError that carries
// the file name, which is what rebuildPreloadAfterChangeOf catches. A negative frame count gives
// an empty buffer.
juce::AudioBuffer<float> makeStereoBuffer (int frames, const juce::String& fileName)
{
    try
    {
        juce::AudioBuffer<float> buffer (2, juce::jmax (0, frames));
        buffer.clear();
        return buffer;
    }
    catch (const std::bad_alloc&)
    {
        throw LoadingError { fileName, "out of Memory!" };
    }
}
} // namespace

//==============================================================================
QSSamplerSound::QSSamplerSound (const QSSamplerSoundEnvironment& environmentToUse, QSInstrument* instrumentToUse,
                                QSGroup* groupToUse, juce::ValueTree sampleNodeToUse, juce::ValueTree* groupNodeToUse,
                                juce::ValueTree groupsNodeToUse) :
    environment (environmentToUse),
    sampleNode (sampleNodeToUse),
    groupNode (groupNodeToUse),
    groupsNode (groupsNodeToUse),
    instrument (instrumentToUse),
    group (groupToUse)
{
    for (int i = 0; i < numOutputs; ++i)
    {
        outputTargets[(size_t) i] = i == 0 ? 1 : 0;
        outputVolumes[(size_t) i] = 1.0f;
    }

    // Ranges are half open. A trigger of -1 to -1 holds no value, so no controller starts the
    // sound, and a condition of 0 to 128 lets every value from 0 to 127 pass.
    for (int i = 0; i < numControllers; ++i)
    {
        controllerTriggers[(size_t) i] = packRange (-1, -1);
        controllerConditions[(size_t) i] = packRange (0, 128);
    }

    const float initialEnvelope[] = { 0.1f, 0.1f, 1.0f, 0.1f, -100.0f, 100.0f, 100.0f };
    for (size_t i = 0; i < envelope.size(); ++i)
        envelope[i] = initialEnvelope[i];

    // Comes last because it reads through the instrument, group and nodes set above, and because
    // it registers the sound as a listener, after which changes can arrive.
    initialiseFromTree (sampleNodeToUse);
}

// The file goes first: once its pointer is null, fileOpened ignores a late report and triggers no
// further update. An update already triggered is then cancelled, so handleAsyncUpdate cannot run
// on a sound that is being destroyed.
QSSamplerSound::~QSSamplerSound()
{
    detachFromFile();

    if (listeningToNode)
        sampleNode.removeListener (this);

    cancelPendingUpdate();
}

// Can be called again with another node: the listener leaves the old node before sampleNode is
// replaced, since afterwards that node could no longer be reached to remove it. The file is not
// attached here.
void QSSamplerSound::initialiseFromTree (juce::ValueTree node)
{
    if (listeningToNode)
        sampleNode.removeListener (this);
    listeningToNode = false;

    sampleNode = node;

    namespace id = QSIdentifiers;
    // The end and the loop properties are missing from these lists on purpose of order: their
    // defaults depend on the file, so publishFileInfo applies them once it is open. Of a pair such
    // as loVel and hiVel one name is enough, as applyProperty reads both.
    for (const auto* name : { &id::enabled, &id::start, &id::seqMode, &id::seqLength, &id::seqPosition })
        applyProperty (*name, true);

    applyProperty (QSIdentifiers::volume, false);
    applyProperty (QSIdentifiers::rootNote, true);
    applyProperty (QSIdentifiers::loVel, true);
    readControllerRanges();

    for (const auto* name : { &id::tuning,
                              &id::pan,
                              &id::playbackMode,
                              &id::loNote,
                              &id::ampEnvEnabled,
                              &id::attack,
                              &id::attackCurve,
                              &id::decay,
                              &id::decayCurve,
                              &id::sustain,
                              &id::release,
                              &id::releaseCurve,
                              &id::pitchKeyTrack,
                              &id::trigger,
                              &id::releaseTriggerDecay,
                              &id::loopCrossfadeMode,
                              &id::tags,
                              &id::legatoInterval,
                              &id::silencedByTags,
                              &id::silencingDecay,
                              &id::silencingMode,
                              &id::previousNote,
                              &id::previousNotes,
                              &id::ampVelTrack,
                              &id::glideTime,
                              &id::glideMode,
                              &id::delay,
                              &id::delayUnit,
                              &id::retriggerEnabled,
                              &id::retriggerInterval,
                              &id::retriggerIntervalUnit })
        applyProperty (*name, true);

    for (int i = 0; i < numOutputs; ++i)
    {
        applyProperty (QSIdentifiers::outputTargets[(size_t) i], true);
        applyProperty (QSIdentifiers::outputVolumes[(size_t) i], true);
    }

    // Only its own element: a listener on <groups> would hear every change in the preset, and
    // with one per sound each change would cost as much as there are sounds. The group hands on
    // the changes of its element and of <groups>.
    sampleNode.addListener (this);
    listeningToNode = true;
}

//==============================================================================
juce::var QSSamplerSound::getInheritedProperty (const juce::Identifier& name, bool fromGroup, bool fromGroups,
                                                const juce::var& defaultValue) const
{
    // Each level overrides the one before it, so the nearest element wins. With attack 0.2 on the
    // groups element and 0.5 on the group, a sample without its own attack gets 0.5. Without a
    // group, the groups element is not asked either.
    auto value = defaultValue;

    if (fromGroup && group != nullptr && groupNode != nullptr)
    {
        if (fromGroups)
            value = groupsNode.getProperty (name, value);

        value = groupNode->getProperty (name, value);
    }

    return sampleNode.getProperty (name, value);
}

// Tokens add up where plain properties override: a sample with the tag "b" in a group with the tag
// "a" has both. Duplicates are kept.
juce::StringArray QSSamplerSound::getInheritedTokens (const juce::Identifier& name, bool fromGroup, bool fromGroups) const
{
    juce::StringArray tokens;

    if (fromGroups)
        tokens.addArray (QSSoundParsing::splitTokens (groupsNode[name].toString()));
    if (fromGroup && groupNode != nullptr)
        tokens.addArray (QSSoundParsing::splitTokens ((*groupNode)[name].toString()));

    tokens.addArray (QSSoundParsing::splitTokens (sampleNode[name].toString()));
    return tokens;
}

// Gives the element that carries the value rather than the value itself, nearest first as in
// getInheritedProperty, so an out-of-range value can be reported for the element it is written on.
// An invalid tree means that none has it.
juce::ValueTree QSSamplerSound::findValueHolder (const juce::Identifier& name, bool inherit) const
{
    if (sampleNode.hasProperty (name))
        return sampleNode;

    if (inherit && group != nullptr && groupNode != nullptr)
    {
        if (groupNode->hasProperty (name))
            return *groupNode;

        if (groupsNode.hasProperty (name))
            return groupsNode;
    }

    return {};
}

QSLibraryServices* QSSamplerSound::getLibraryServices() const noexcept
{
    return instrument != nullptr ? instrument->getLibraryServices() : nullptr;
}

// The default is returned as it is, without a range check, so it may lie outside the limits to
// mark an absent value.
double QSSamplerSound::readNumberInRange (const juce::Identifier& name, bool inherit, double defaultValue, double lowest,
                                          double highest) const
{
    const auto holder = findValueHolder (name, inherit);

    if (!holder.isValid())
        return defaultValue;

    return QSPresetDocument::readNumberInRange (holder, name, defaultValue, lowest, highest, getLibraryServices());
}

// Drops the fraction towards zero, so 2.9 gives 2 and -2.9 gives -2. A double holds every int
// exactly, so the limits lose nothing on the way.
int QSSamplerSound::readIntegerInRange (const juce::Identifier& name, bool inherit, int defaultValue, int lowest,
                                        int highest) const
{
    return (int) std::trunc (readNumberInRange (name, inherit, defaultValue, lowest, highest));
}

// Accepts numbers and note names. A text counts as a number when its first character is a digit, a
// sign or a point: "60" and "-1" are numbers, while "C4" has its digit at index 1 and goes to
// parseNoteNumber.
int QSSamplerSound::readNoteInRange (const juce::Identifier& name, bool inherit, int defaultValue) const
{
    // -1 is what a text that names no note gives, so it is in range: notes -1..127.
    constexpr int lowest = -1;
    constexpr int highest = 127;
    const auto holder = findValueHolder (name, inherit);

    if (!holder.isValid())
        return defaultValue;

    const auto& value = holder[name];
    const auto text = value.toString().trim();

    // A number (such as "1e30", which parseNoteNumber would read as the note 1) is read as one.
    if (value.isDouble() || value.isInt() || value.isInt64() || QSPresetDocument::holdsNonFiniteNumber (value)
        || text.indexOfAnyOf ("0123456789-+.") == 0)
        return readIntegerInRange (name, inherit, defaultValue, lowest, highest);

    const auto note = parseNoteNumber (text);

    if (note >= lowest && note <= highest)
        return note;

    // A name that gives a note outside the range is moved to the nearest limit and reported with
    // the element that holds it: a result of 130 becomes 127.
    const auto nearest = juce::jlimit (lowest, highest, note);
    QSPresetDocument::reportOutOfRangeValue (holder, name, nearest, getLibraryServices());
    return nearest;
}

// Reads the property from the tree again instead of being handed a value, so a removed attribute
// falls back to the next element up or to the default. The same code thus serves loading and
// editing. With inherit false only the sample's own element counts.
void QSSamplerSound::applyProperty (const juce::Identifier& name, bool inherit)
{
    namespace id = QSIdentifiers;
    const auto read = [&] (const juce::var& defaultValue) { return getInheritedProperty (name, inherit, inherit, defaultValue); };
    const auto readText = [&] (const char* defaultValue) { return read (defaultValue).toString(); };
    // Upper limit for numbers that are cast to float afterwards, because a double beyond the float
    // range has no defined result in that cast.
    constexpr auto floatHighest = (double) std::numeric_limits<float>::max();
    constexpr auto envelopeHighest = (double) QSConstants::maxEnvelopeSeconds;
    const auto readNumber = [&] (double defaultValue, double lowest, double highest)
    { return readNumberInRange (name, inherit, defaultValue, lowest, highest); };
    const auto readInteger = [&] (int defaultValue, int lowest = intLowest, int highest = intHighest)
    { return readIntegerInRange (name, inherit, defaultValue, lowest, highest); };
    const auto readBool = [&] (bool defaultValue) { return (bool) read (defaultValue); };

    if (name == id::enabled)
    {
        // Remembers whether the switch is on the sample itself. isEnabled needs this to tell an
        // own value, which stands, from an inherited one, which the group may override for the
        // moment.
        enabledIsOwn = sampleNode.hasProperty (id::enabled);
        enabled = readBool (true);
    }
    else if (name == id::start)
        setStart (readInteger (0, 0));
    else if (name == id::end)
        setEnd (readInteger (-1, -1));
    else if (name == id::seqMode)
    {
        const auto text = readText ("always");
        // A text not listed here counts as "always", mode 0, for which the match methods skip the
        // round-robin position altogether.
        seqMode = text == "round_robin" ? 1 : text == "true_random" ? 2 : text == "random" ? 3 : 0;
    }
    else if (name == id::seqLength)
        seqLength = readInteger (0, 0, maxSequenceLength);
    else if (name == id::seqPosition)
        seqPosition = readInteger (1);
    else if (name == id::volume)
        volume = (float) QSPresetDocument::readGain (sampleNode, name, 1.0, 16.0, getLibraryServices());
    else if (name == id::rootNote)
        rootNote = readNoteInRange (name, inherit, 48);
    else if (name == id::loVel || name == id::hiVel)
    {
        // A change of either bound reads both, so the range is set from a matching pair and never
        // from one new and one remembered bound.
        const auto lo = readIntegerInRange (id::loVel, inherit, 0, 0, 127);
        const auto hi = readIntegerInRange (id::hiVel, inherit, 127, 0, 127);
        velocityRange.set (lo, hi);
    }
    else if (name == id::tuning)
        tuning = readNumber (0.0, -QSConstants::maxSampleTuning, QSConstants::maxSampleTuning);
    else if (name == id::pan)
        pan = (float) (readNumber (0.0, -100.0, 100.0) / 100.0);
    else if (name == id::playbackMode)
        setPlayFromMemory (readText ("auto") == "memory");
    else if (name == id::loNote || name == id::hiNote)
    {
        const auto lo = readNoteInRange (id::loNote, inherit, 0);
        const auto hi = readNoteInRange (id::hiNote, inherit, 127);
        noteRange.setRange (lo, hi);

        // The note range may begin at -1, so the loop is limited to real keys: a range of -1 to
        // 127 marks 0 to 127. When the low note lies above the high one, no key is marked.
        if (instrument != nullptr)
            for (int note = juce::jmax (0, lo); note <= juce::jmin (127, hi); ++note)
                instrument->setKeyMapped (note, true);
    }
    else if (name == id::ampEnvEnabled)
        ampEnvEnabled = readBool (true);
    else if (name == id::attack)
        setEnvelopeValue (attackIndex, (float) readNumber (0.0, 0.0, envelopeHighest));
    else if (name == id::attackCurve)
        setEnvelopeValue (attackCurveIndex, (float) readNumber (-100.0, -100.0, 100.0));
    else if (name == id::decay)
        setEnvelopeValue (decayIndex, (float) readNumber (0.0, 0.0, envelopeHighest));
    else if (name == id::decayCurve)
        setEnvelopeValue (decayCurveIndex, (float) readNumber (100.0, -100.0, 100.0));
    else if (name == id::sustain)
        setEnvelopeValue (sustainIndex, (float) readNumber (1.0, 0.0, 1.0));
    else if (name == id::release)
        setEnvelopeValue (releaseIndex, (float) readNumber (0.5, 0.0, envelopeHighest));
    else if (name == id::releaseCurve)
        setEnvelopeValue (releaseCurveIndex, (float) readNumber (100.0, -100.0, 100.0));
    else if (name == id::pitchKeyTrack)
        pitchKeyTrack = (float) readNumber (1.0, 0.0, 1.0);
    else if (name == id::trigger)
    {
        const auto text = readText ("attack");
        trigger = text == "release"      ? releaseTrigger
                  : text == "cc"         ? controllerTrigger
                  : text == "first"      ? firstTrigger
                  : text == "legato"     ? legatoTrigger
                  : text == "continuous" ? continuousTrigger
                                         : attackTrigger;
    }
    else if (name == id::releaseTriggerDecay)
        releaseTriggerDecay = QSSoundParsing::parseReleaseTriggerDecay (readText ("0.0"));
    else if (name == id::loopCrossfadeMode)
        setLoopCrossfadeMode (readText ("equal_power") == "linear" ? 2 : 1);
    else if (name == id::tags)
        applyTagList (name, tagIndices, inherit);
    else if (name == id::silencedByTags)
        applyTagList (name, silencedByTagIndices, inherit);
    else if (name == id::legatoInterval)
        legatoInterval = readInteger (noLegatoInterval);
    else if (name == id::silencingDecay)
        silencingDecay = (float) readNumber (0.0, 0.0, envelopeHighest);
    else if (name == id::silencingMode)
        silencingMode = readText ("fast") == "normal" ? 1 : 2;
    else if (name == id::previousNote || name == id::previousNotes)
        applyPreviousNotes (inherit);
    else if (name == id::ampVelTrack)
        ampVelTrack = (float) readNumber (1.0, 0.0, 1.0);
    else if (name == id::glideTime)
        setGlideTime ((float) readNumber (0.0, 0.0, 10.0));
    else if (name == id::glideMode)
    {
        const auto text = readText ("legato");
        glideMode = text == "off" ? 0 : text == "always" ? 2 : 1;
    }
    else if (name == id::delay)
        setDelay ((float) readNumber (0.0, 0.0, floatHighest));
    else if (name == id::delayUnit)
    {
        const auto text = readText ("seconds");
        delayUnit = text == "beats" ? 1 : text == "samples" ? 2 : 0;
    }
    else if (name == id::retriggerEnabled)
        retriggerEnabled = readBool (false);
    else if (name == id::retriggerInterval)
        setRetriggerInterval ((float) readNumber (4.0, 0.0, floatHighest));
    else if (name == id::retriggerIntervalUnit)
    {
        // The numbers mean the same as for delayUnit (0 seconds, 1 beats, 2 samples), but the
        // fallback differs: an unknown text gives beats here and seconds there.
        const auto text = readText ("beats");
        retriggerIntervalUnit = text == "seconds" ? 0 : text == "samples" ? 2 : 1;
    }
    else if (name == id::path)
        attachFile (getPath());
    // The loop's points are stored as the tree holds them and limited where they are read: an
    // edit passes through a loop start past its end (the start typed before the end), and a
    // point stored limited there would stay limited after the edit is done.
    else if (name == id::loopStart)
        setLoopStart (readInteger (file.load() != nullptr ? file.load()->getLoopStart() : 0));
    else if (name == id::loopEnd)
    {
        // The loop end stored in the file is the default only while a file is attached; otherwise
        // it is 0, which stands for no loop end in the loopEnabled default.
        setLoopEnd (readInteger (file.load() != nullptr ? file.load()->getLoopEnd() : 0));

        // Without a loop switch of its own the sample loops when it has a loop end: a new end
        // decides that as loading the preset would.
        applyProperty (id::loopEnabled, inherit);
    }
    else if (name == id::loopCrossfade)
        setLoopCrossfade (readInteger (0));
    else if (name == id::loopEnabled)
        setLoopEnabled (readBool (loopEnd.load() > 0));
    else
    {
        // What is left are the numbered families, one name per output or controller. They are
        // compared last because they need loops and text searches.
        const auto text = name.toString();

        for (int i = 0; i < numOutputs; ++i)
        {
            if (name == id::outputTargets[(size_t) i])
            {
                // Only the first output defaults to the main output. The others stay unconnected
                // until the preset names a target for them.
                outputTargets[(size_t) i] =
                    QSAudioBusSetting::parseOutputTarget (readText (i == 0 ? "MAIN_OUTPUT" : "NO_OUTPUT"), true);
                return;
            }

            if (name == id::outputVolumes[(size_t) i])
            {
                outputVolumes[(size_t) i] = (float) readNumber (1.0, -floatHighest, floatHighest);
                return;
            }
        }

        // At most one of the two prefixes can match and the other gives -1, so the larger result
        // is the controller number. "onLoCC7" does not begin with "loCC", so it passes the first
        // test by and reaches the trigger branch with 7.
        if (const auto n = juce::jmax (controllerNumberAfter (text, "loCC"), controllerNumberAfter (text, "hiCC")); n >= 0)
            applyControllerCondition (n);
        else if (const auto m = juce::jmax (controllerNumberAfter (text, "onLoCC"), controllerNumberAfter (text, "onHiCC"));
                 m >= 0)
            applyControllerTrigger (m);
    }
}

// The preset's upper bound is inclusive and the stored one is not: 64 to 100 is kept as 64 to 101,
// so 100 passes and 101 fails. With the bounds reversed, 90 to 20 becomes 90 to 90, which no value
// meets.
void QSSamplerSound::applyControllerCondition (int controller)
{
    const auto lo = readIntegerInRange (QSIdentifiers::loCC[(size_t) controller], true, 0, 0, 127);
    const auto hi = readIntegerInRange (QSIdentifiers::hiCC[(size_t) controller], true, 127, 0, 127);
    controllerConditions[(size_t) controller] = packRange (lo, juce::jmax (lo, hi + 1));
}

// Both bounds must be given; with one missing the controller triggers nothing. A range of 127 to
// 127 is stored as 127 to 128 and answers to the value 127 alone.
void QSSamplerSound::applyControllerTrigger (int controller)
{
    const auto lo = readIntegerInRange (QSIdentifiers::onLoCC[(size_t) controller], true, -1, -1, 127);
    const auto hi = readIntegerInRange (QSIdentifiers::onHiCC[(size_t) controller], true, -1, -1, 127);
    controllerTriggers[(size_t) controller] = lo < 0 || hi < 0 ? packRange (-1, -1) : packRange (lo, juce::jmax (lo, hi + 1));
}

// Resets every controller first, so one that the new node no longer names loses its old range.
// Then only the controllers that are named on some element are read, which spares a look-up of
// four names for each of them.
void QSSamplerSound::readControllerRanges()
{
    for (int i = 0; i < numControllers; ++i)
    {
        controllerConditions[(size_t) i] = packRange (0, 128);
        controllerTriggers[(size_t) i] = packRange (-1, -1);
    }

    // Collects the numbers from all three levels. "loCC7" and "hiCC7" both yield 7, which is kept
    // once, since applying it reads both bounds. A missing group is replaced by an empty tree
    // without properties.
    const auto collect = [this] (const char* prefixA, const char* prefixB)
    {
        juce::Array<int> numbers;
        juce::ValueTree emptyNode;
        const juce::ValueTree* nodes[] = { &sampleNode, groupNode != nullptr ? groupNode : &emptyNode, &groupsNode };

        for (const auto* node : nodes)
            for (int i = 0; i < node->getNumProperties(); ++i)
            {
                const auto name = node->getPropertyName (i).toString();

                for (const auto* prefix : { prefixA, prefixB })
                    if (name.startsWith (prefix))
                        if (const auto n = name.substring ((int) std::strlen (prefix)).getIntValue();
                            juce::isPositiveAndBelow (n, numControllers))
                            numbers.addIfNotAlreadyThere (n);
            }

        return numbers;
    };

    for (const auto n : collect ("loCC", "hiCC"))
        applyControllerCondition (n);

    for (const auto n : collect ("onLoCC", "onHiCC"))
        applyControllerTrigger (n);
}

void QSSamplerSound::applyTagList (const juce::Identifier& name, QSPublishedIndexList& list, bool inherit)
{
    // Every reading rebuilds the list, so a changed attribute replaces the old tags.
    std::vector<int> indices;

    // Without an instrument there are no tag indices, so an empty list is published. A token for
    // which the instrument gives a negative index is left out.
    if (instrument != nullptr)
        for (const auto& token : getInheritedTokens (name, inherit, inherit))
            if (const auto index = instrument->getOrCreateTagIndex (token); index >= 0)
                indices.push_back (index);

    list.publish (std::move (indices));
}

// The flags are collected in a local array and handed over in one call at the end. Empty texts and
// texts that give no note from 0 to 127 set no flag.
void QSSamplerSound::applyPreviousNotes (bool inherit)
{
    // Both attributes feed one set, rebuilt from both on every reading.
    std::array<bool, QSNoteSet::numNotes> flags {};
    const auto mark = [&flags] (const juce::String& text)
    {
        if (text.isEmpty())
            return;

        if (const auto note = parseNoteNumber (text); juce::isPositiveAndBelow (note, QSNoteSet::numNotes))
            flags[(size_t) note] = true;
    };

    mark (getInheritedProperty (QSIdentifiers::previousNote, inherit, inherit, "").toString());

    for (const auto& token : getInheritedTokens (QSIdentifiers::previousNotes, inherit, inherit))
        mark (token);

    previousNotes.setNotes (flags);
}

void QSSamplerSound::setEnvelopeValue (int index, float value)
{
    envelope[(size_t) index] = value;
}

QSCurvedADSR::Settings QSSamplerSound::getEnvelope() const noexcept
{
    QSCurvedADSR::Settings settings;
    settings.attack = envelope[attackIndex];
    settings.decay = envelope[decayIndex];
    settings.sustain = envelope[sustainIndex];
    settings.release = envelope[releaseIndex];
    settings.attackCurve = envelope[attackCurveIndex];
    settings.decayCurve = envelope[decayCurveIndex];
    settings.releaseCurve = envelope[releaseCurveIndex];
    return settings;
}

//==============================================================================
void QSSamplerSound::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& name)
{
    // A tree listener also hears changes in the children of its node, so the node is compared
    // before the name is used.
    if (node == sampleNode && node.hasType (QSIdentifiers::sample))
    {
        // The setting is stored before the preload is looked at, because the rebuild takes the
        // start and the loop from the stored values and not from the tree.
        applyProperty (name, name != QSIdentifiers::volume);
        rebuildPreloadAfterChangeOf (name);
    }
}

void QSSamplerSound::inheritedPropertyChanged (const juce::Identifier& name)
{
    // A sound's volume is its own; the group's and the instrument's are applied apart.
    if (name != QSIdentifiers::volume)
    {
        applyProperty (name, true);
        rebuildPreloadAfterChangeOf (name);
    }
}

void QSSamplerSound::rebuildPreloadAfterChangeOf (const juce::Identifier& name)
{
    // A note takes the preload only when it was made for the start it plays from; for any other
    // it streams from the disk at once and its first blocks wait for the read. A looped preload
    // holds the loop as it was when it was made, and a note plays it whole before it streams. So
    // the preload follows a new start or loop here, off the audio thread, before the next note
    // looks at it.
    namespace id = QSIdentifiers;
    // The frame count of the last setPreloadSize call, used again for the rebuild. The end belongs
    // to the names below although it is not a loop property: the start and both loop points are
    // limited by it, so moving it can change the frames.
    const auto frames = requestedPreloadFrames.load();
    const bool shapesPreload = name == id::start || name == id::end || name == id::loopStart || name == id::loopEnd
                               || name == id::loopCrossfade || name == id::loopCrossfadeMode || name == id::loopEnabled;

    if (!shapesPreload || frames < 0 || !isFileLoaded())
        return;

    try
    {
        // Throws when a buffer cannot be allocated. That happens before anything is published, so
        // readers keep a complete preload.
        setPreloadSize (frames, longestLoopBodyFrames.load());
    }
    catch (const LoadingError& error)
    {
        // The old preload stays; notes stream from the new start meanwhile.
        qsLogError (error.fileName + ": " + error.message);
    }
}

//==============================================================================
juce::String QSSamplerSound::getPath() const
{
    return getInheritedProperty (QSIdentifiers::path, true, true, "").toString();
}

// Moves the sound from one cached file to another. It returns at once for the path it already has,
// so applying an unchanged path does not open the file again or repeat the loading notice.
void QSSamplerSound::attachFile (const juce::String& text)
{
    auto* current = file.load();

    if (current != nullptr)
    {
        if (current->getRelativePath() == text)
            return;

        if (!current->isClosed())
            current->removeListener (this);
    }

    if (environment.waveCache == nullptr)
    {
        file = nullptr;
        return;
    }

    auto* newFile = environment.waveCache->findOrCreate (text);
    // Stored before the listener is added and the file is opened: fileOpened drops any report from
    // a file other than the stored one, so a quick report would otherwise be lost.
    file = newFile;
    newFile->addListener (this);

    {
        const juce::ScopedLock sl (fileNameLock);
        // A backslash separates folders only on Windows. Elsewhere "Drums\\kick.wav" would count
        // as one file name, so the part after the last backslash is taken, which leaves names
        // without one unchanged.
        fileName = newFile->getFullPath().getFileName().fromLastOccurrenceOf ("\\", false, false);
    }

    // A file that another sound has opened needs no opening, so its report is made here directly
    // and takes the same asynchronous way as a fresh one.
    if (!newFile->isOpened())
        newFile->open();
    else
        fileOpened (*newFile);
}

// The exchange clears the pointer before the listener is removed, so a report that arrives in
// between no longer matches and is ignored. A second call finds null and does nothing.
void QSSamplerSound::detachFromFile()
{
    if (auto* current = file.exchange (nullptr))
        if (!current->isClosed())
            current->removeListener (this);
}

bool QSSamplerSound::claimWholeFile()
{
    auto* current = file.load();
    return current != nullptr && current->loadIntoMemory (this);
}

void QSSamplerSound::releaseWholeFile()
{
    if (auto* current = file.load())
        current->releaseMemory (this);
}

bool QSSamplerSound::isFileLoaded() const noexcept
{
    const auto* current = file.load();
    return current != nullptr && current->isOpened();
}

juce::String QSSamplerSound::getFileName() const
{
    const juce::ScopedLock sl (fileNameLock);
    return fileName;
}

// Only triggers the update, so the work on the tree and the calls to listeners happen later on the
// message thread, whichever thread reports. Several triggers before it runs end in one update.
void QSSamplerSound::fileOpened (QSWaveCacheFile& openedFile)
{
    if (&openedFile == file.load())
        triggerAsyncUpdate();
}

// Clears the pointer only when it still is the destroyed file. If another file was attached
// meanwhile, the exchange fails and the new one stays.
void QSSamplerSound::fileDestroyed (QSWaveCacheFile& destroyedFile)
{
    auto* expected = &destroyedFile;
    file.compare_exchange_strong (expected, nullptr);
}

// Works in a fixed order: file values into the tree, then the path, then the ready flag, then the
// listeners, who thus see finished settings. They are called for a file that did not open too, in
// which case getFileLength gives -1.
void QSSamplerSound::handleAsyncUpdate()
{
    auto* current = file.load();

    if (current != nullptr && current->isOpened())
        publishFileInfo();

    if (current != nullptr)
        repairPath();

    fileInfoReady = true;
    listeners.call ([this] (Listener& l) { l.sampleInfoLoaded (this); });
}

// Needs an attached and opened file, which handleAsyncUpdate checks beforehand.
void QSSamplerSound::publishFileInfo()
{
    auto* current = file.load();

    {
        const juce::ScopedLock sl (fileNameLock);
        fileName = current->getFullPath().getFileName().fromLastOccurrenceOf ("\\", false, false);
    }

    const auto publish = [this] (const juce::Identifier& name, const juce::var& value, double compareWith)
    {
        // Writes only a changed value, so other listeners of the tree are not woken for nothing. A
        // missing property reads as 0, so a loop start of 0 adds none. The comparison uses the
        // stored value as an int, so a value with a fraction is written each time.
        const auto stored = (int) sampleNode.getProperty (name, 0);
        if ((double) stored != compareWith)
            sampleNode.setPropertyExcludingListener (this, name, value, nullptr);
    };

    publish (QSIdentifiers::_fileLength, current->getLength(), current->getLength());
    publish (QSIdentifiers::_fileSampleRate, current->getSampleRate(), current->getSampleRate());
    publish (QSIdentifiers::_fileLoopStart, current->getLoopStart(), current->getLoopStart());
    publish (QSIdentifiers::_fileLoopEnd, current->getLoopEnd(), current->getLoopEnd());

    // The loop end comes before loopEnabled, whose default asks whether there is a loop end. These
    // are set directly because the file values above were written without notifying this sound.
    for (const auto* name : { &QSIdentifiers::end, &QSIdentifiers::loopEnd, &QSIdentifiers::loopStart,
                              &QSIdentifiers::loopCrossfade, &QSIdentifiers::loopEnabled })
        applyProperty (*name, true);

    // A loop that is switched on without an end runs to the end of the sample: in a file of 48000
    // frames with no end of its own, the loop end becomes 47999.
    if (loopEnabled.load() && loopEnd.load() == 0)
        setLoopEnd (getEnd());
}

// Rewrites the path relative to the sample folder on the element it came from, so an inherited
// path stays inherited. Nothing is written for a file that did not open, which leaves the preset's
// text as it was.
void QSSamplerSound::repairPath()
{
    if (!environment.getSampleFolder)
        return;

    juce::ValueTree* holder = nullptr;

    if (sampleNode.hasProperty (QSIdentifiers::path))
        holder = &sampleNode;
    else if (groupNode != nullptr && groupNode->hasProperty (QSIdentifiers::path))
        holder = groupNode;
    else if (groupsNode.hasProperty (QSIdentifiers::path))
        holder = &groupsNode;

    auto* current = file.load();

    if (holder == nullptr || current == nullptr || !current->isOpened())
        return;

    const auto relative = current->getFullPath().getRelativePathFrom (environment.getSampleFolder());

    // This sound is left out of the notice, because its own handler would answer the new path by
    // attaching the file once more.
    if ((*holder)[QSIdentifiers::path].toString() != relative)
        holder->setPropertyExcludingListener (this, QSIdentifiers::path, relative, nullptr);
}

//==============================================================================
int QSSamplerSound::getFileLength() const noexcept
{
    const auto* current = file.load();
    return current != nullptr && current->isOpened() ? current->getLength() : -1;
}

// The last frame that may play, counted inclusively. In a file of 1000 frames a stored -1 or 2000
// gives 999 and 500 stays 500. While the length is unknown, the stored value is returned
// untouched, even -1.
int QSSamplerSound::getEffectiveEnd() const noexcept
{
    const auto length = getFileLength();
    const auto stored = end.load();

    if (length < 0)
        return stored;

    return stored == -1 ? length - 1 : juce::jmin (stored, length - 1);
}

int QSSamplerSound::getEnd() const noexcept
{
    return getEffectiveEnd();
}

int QSSamplerSound::getStart() const noexcept
{
    return getFileLength() < 0 ? start.load() : juce::jmin (start.load(), getEffectiveEnd());
}

int QSSamplerSound::getLoopEnd() const noexcept
{
    return juce::jmin (getEffectiveEnd(), loopEnd.load());
}

// Limited by the loop end as well, so the loop has at least one frame. With a stored start of 800
// and an end of 500 both read as 500 until the edit is completed.
int QSSamplerSound::getLoopStart() const noexcept
{
    return juce::jmin (getEffectiveEnd(), loopStart.load(), loopEnd.load());
}

// The fade mixes in frames that lie before the loop, so it cannot be longer than the part in front
// of it: a crossfade of 300 with a loop start of 100 is read as 100.
int QSSamplerSound::getLoopCrossfade() const noexcept
{
    return juce::jmin (loopCrossfade.load(), getLoopStart());
}

void QSSamplerSound::setStart (int value)
{
    // setPreloadSize holds this lock from its key to the last read, so the start cannot move
    // between the two. A change made during that time waits for the disk read to finish.
    const juce::ScopedLock sl (soundLock);
    start = value;
}

// In an open file of 1000 frames, -1 and 1500 are both stored as 999. Before the file is open the
// value is stored as given, and publishFileInfo applies it again with the length known.
void QSSamplerSound::setEnd (int value)
{
    const auto length = getFileLength();
    end = length >= 0 && (value == -1 || value > length) ? length - 1 : value;
}

void QSSamplerSound::setLoopStart (int value)
{
    const juce::ScopedLock sl (soundLock);
    loopStart = value;
}

void QSSamplerSound::setLoopEnd (int value)
{
    const juce::ScopedLock sl (soundLock);
    loopEnd = value;
}

void QSSamplerSound::setLoopCrossfade (int value)
{
    const juce::ScopedLock sl (soundLock);
    loopCrossfade = value;
}

void QSSamplerSound::setLoopCrossfadeMode (int mode)
{
    const juce::ScopedLock sl (soundLock);
    loopCrossfadeMode = mode;
}

void QSSamplerSound::setLoopEnabled (bool shouldLoop)
{
    const juce::ScopedLock sl (soundLock);
    loopEnabled = shouldLoop;
}

void QSSamplerSound::setPlayFromMemory (bool fromMemory)
{
    const juce::ScopedLock sl (soundLock);
    playFromMemory = fromMemory ? 1 : 0;
}

//==============================================================================
void QSSamplerSound::setPreloadSize (int frames, int longestLoopBody)
{
    // Builds a complete new version aside and publishes it at the end, so readers use the old one
    // until then. May read from disk and allocate, so it has no place on the audio thread.
    const juce::ScopedLock sl (soundLock);

    requestedPreloadFrames = frames;
    longestLoopBodyFrames = longestLoopBody;

    auto* current = file.load();

    if (current == nullptr || !current->isOpened())
    {
        qsLog (500, "Attempted to setPreloadSize() on a sample with a bad file. This hsould never happen.");
        return;
    }

    const auto name = getFileName();
    // Clamped into the file, as a note's start is: the note takes the preload only when they match.
    const auto startFrame = getStart();
    const auto available = juce::jmax (0, current->getLength() - startFrame);

    // The layers of an instrument often play one file from one start: they share its frames.
    QSWaveCacheFile::PreloadKey key;
    // The key has to name everything that shapes the frames, or two sounds would share audio that
    // differs. The loop fields are filled in only when a loop goes into the preload, so sounds
    // that differ only in unused loop settings still share.
    key.requestedFrames = frames;
    key.start = startFrame;
    // The condition must stay the same as the one that builds the looped buffer below, or the key
    // would describe other frames than the version holds.
    key.looped = loopEnabled.load() && getLoopEnd() < frames;

    // A loop no longer than a read buffer is kept whole, so a held note's passes through it are
    // copied rather than decoded and crossfaded again. It costs at most one read buffer of two
    // float channels (128 KiB at 16384 frames) per distinct loop window of a file, shared like the
    // rest of the preload.
    const auto bodyLength = getLoopEnd() - getLoopStart() + 1;
    // Both ends are inclusive, so a loop from 100 to 299 has 200 frames. A loop that reaches
    // outside the file or is longer than the limit is not kept, and readLooped then reads it piece
    // by piece.
    key.loopBody = loopEnabled.load() && getLoopStart() >= 0 && getLoopEnd() < current->getLength() && bodyLength >= 1
                   && bodyLength <= longestLoopBody;

    if (key.looped || key.loopBody)
    {
        key.loopStart = getLoopStart();
        key.loopEnd = getLoopEnd();
        key.crossfade = getLoopCrossfade();
        key.crossfadeMode = loopCrossfadeMode.load();
    }

    if (auto shared = current->findSharedPreload (key))
    {
        publishPreload (shared);
        return;
    }

    Preload::Ptr next = new Preload();
    next->requestedFrames = frames;
    next->start = startFrame;
    // A request of -1 takes everything from the start to the end of the file. A larger request
    // than there are frames is cut: with 1000 frames and a start of 900, 100 are held.
    next->plainFrames = frames == -1 || frames > available ? available : frames;
    next->plain = makeStereoBuffer (next->plainFrames, name);

    if (next->plainFrames > 0)
        current->read (next->plain, 0, next->plainFrames, startFrame);

    // The file frame at which streaming goes on after the plain frames. The looped version below
    // replaces it with a place inside the loop.
    next->streamResumePosition = startFrame + next->plainFrames;

    if (key.loopBody)
    {
        // readRange, as a note without the body reads the loop: the copies are the same frames.
        next->loopBody = makeStereoBuffer (bodyLength, name);
        readRange (next->loopBody, bodyLength, getLoopStart(), 0, true);
        // The window and the fade are kept beside the frames, so findLoopBody can tell whether
        // they still fit the current loop.
        next->loopBodyStart = getLoopStart();
        next->loopBodyCrossfade = getLoopCrossfade();
        next->loopBodyCrossfadeMode = loopCrossfadeMode.load();
    }

    if (loopEnabled.load() && getLoopEnd() < frames)
    {
        next->looped = makeStereoBuffer (frames, name);

        // Until the new version is published, reads below take their frames from the file or
        // from the previous preload, which holds the same file frames.
        auto position = startFrame;
        auto filled = 0;
        const auto loopFirst = getLoopStart();
        const auto loopLast = getLoopEnd();
        const auto loopLength = loopLast - loopFirst + 1;

        // Unrolls the loop into the buffer. With a start of 0, a loop from 100 to 299 and 1000
        // frames, it writes 300 frames, then three passes of 200, then 100 more, and leaves the
        // position at 200, where the stream resumes.
        while (filled < frames && loopLength > 0)
        {
            // A start behind the loop is folded into it: frame 350 with a loop from 100 to 299
            // becomes 100 + 250 % 200 = 150.
            if (position > loopLast)
                position = loopFirst + (position - loopFirst) % loopLength;

            // Taken only when the rest ends before the loop's last frame. When it ends exactly on
            // that frame, the other branch runs and returns the position to the loop start, so the
            // stream does not resume behind the loop.
            if (position + (frames - filled) - 1 < loopLast)
            {
                readRange (next->looped, frames - filled, position, filled, true);
                position += frames - filled;
                break;
            }

            const auto n = loopLast - position + 1;
            readRange (next->looped, n, position, filled, true);
            filled += n;
            position = loopFirst;
        }

        next->streamResumePosition = position;
        next->useLooped = true;
    }

    // The version that sharePreload hands back is published, not the one just built, so that
    // sounds with an equal key can hold the same object.
    publishPreload (current->sharePreload (key, next));
}

// Swaps in a new version while readers may be busy with the old one. The owning pointer changes
// together with the bare pointer the readers load, and the old version is kept alive until no
// reader can still need it.
void QSSamplerSound::publishPreload (const Preload::Ptr& next)
{
    Preload::Ptr previous;
    {
        const juce::SpinLock::ScopedLockType pl (preloadPointerLock);
        previous = preload;
        preload = next;
        publishedPreload.store (next.get(), std::memory_order_seq_cst);
    }

    // Both in one total order with getPreload's: a reader counted in before the swap may still
    // hold the old pointer without its reference; one counted in afterwards finds the new one.
    // Taking a reference is a few instructions long.
    while (preloadReaders.load (std::memory_order_seq_cst) > 0)
        std::this_thread::yield();

    // A version the file shares keeps a reference in the file's registry until nothing else
    // holds it, so a player's reference is never the last; any other version waits here until
    // no reader holds it. This is never the audio thread.
    auto* current = file.load();

    if (previous != nullptr && previous != next && !(current != nullptr && current->isSharedPreload (previous.get())))
        retiredPreloads.push_back (previous);

    // Releases versions that only this list still holds. One added just above is also held by the
    // local pointer, so its count is at least 2 and it stays until a later call at the earliest.
    retiredPreloads.erase (std::remove_if (retiredPreloads.begin(), retiredPreloads.end(),
                                           [] (const Preload::Ptr& p) { return p->getReferenceCount() == 1; }),
                           retiredPreloads.end());
}

// Takes no lock, so the audio thread can call it. The count goes up before the pointer is loaded
// and down only after the reference is taken; the other way round, publishPreload could release
// the version in between.
QSSamplerSound::Preload::Ptr QSSamplerSound::getPreload() const
{
    preloadReaders.fetch_add (1, std::memory_order_seq_cst);
    Preload::Ptr current (publishedPreload.load (std::memory_order_seq_cst));
    preloadReaders.fetch_sub (1, std::memory_order_release);
    return current;
}

int QSSamplerSound::getRequestedPreloadFrames() const noexcept
{
    return requestedPreloadFrames.load();
}

// This and the next two methods each take the version current at that moment, so values from two
// calls may belong to different ones. Code that needs them to agree should call getPreload once
// and read its fields.
int QSSamplerSound::getPlainPreloadFrames() const noexcept
{
    const auto current = getPreload();
    return current != nullptr ? current->plainFrames : 0;
}

int QSSamplerSound::getStreamResumePosition() const noexcept
{
    const auto current = getPreload();
    return current != nullptr ? current->streamResumePosition : 0;
}

bool QSSamplerSound::isUsingLoopedPreload() const noexcept
{
    const auto current = getPreload();
    return current != nullptr && current->useLooped;
}

// Reads file frames without any looping, from the preload when the whole range lies in it and
// otherwise from the file. The local reference keeps the version alive while it is copied.
void QSSamplerSound::readPlain (juce::AudioBuffer<float>& destination, int count, juce::int64 position,
                                int destinationStart) const
{
    if (count <= 0)
        return;

    const auto current = getPreload();

    // Both comparisons are strict. With a start of 0 and 1000 frames, 899 frames from position 100
    // come from memory, while 900 frames touch the edge and are read from the file.
    if (current != nullptr && current->start < position && position - current->start + count < current->plainFrames)
    {
        const auto offset = (int) (position - current->start);

        for (int channel = 0; channel < juce::jmin (2, destination.getNumChannels()); ++channel)
            destination.copyFrom (channel, destinationStart, current->plain, channel, offset, count);

        return;
    }

    // Without a file nothing is written, and the destination keeps what it held.
    if (auto* currentFile = file.load())
        currentFile->read (destination, destinationStart, count, position);
}

// Reads one stretch that must not run past the loop end, because frames behind the fade are not
// written; the callers split their reads there. Up to the fade the frames are plain, and inside it
// the loop's tail blends into the frames before the loop start.
void QSSamplerSound::readRange (juce::AudioBuffer<float>& destination, int count, juce::int64 position, int destinationStart,
                                bool crossfade) const
{
    if (!crossfade || !loopEnabled.load() || getLoopCrossfade() < 1)
    {
        readPlain (destination, count, position, destinationStart);
        return;
    }

    // For a loop from 1000 to 4999 and a crossfade of 200, the fade covers frames 4800 to 4999 and
    // mixes in 800 to 999. The following frame is 1000, so the sound mixed in simply continues
    // over the jump.
    const auto loopFirst = getLoopStart();
    const auto fadeLength = loopFirst - juce::jmax (0, loopFirst - getLoopCrossfade());
    const auto preStart = loopFirst - fadeLength;
    const auto fadeStart = getLoopEnd() - fadeLength + 1;

    // The part before the fade. With the fade starting at 4800, 200 frames from 4700 give 100
    // plain ones; a position already inside the fade gives a negative distance, which is limited
    // to 0.
    const auto plainCount = (int) juce::jlimit ((juce::int64) 0, (juce::int64) count, (juce::int64) fadeStart - position);
    readPlain (destination, plainCount, position, destinationStart);
    position += plainCount;

    if (plainCount >= count)
        return;

    const auto mode = loopCrossfadeMode.load();
    // How far into the fade the read begins. It is above 0 when an earlier read stopped inside the
    // fade, and it keeps the gains continuous from one read to the next.
    auto offset = (int) (position - fadeStart);
    auto remaining = juce::jmin (count - plainCount, fadeLength - offset);
    auto written = plainCount;

    // Stack scratch buffers, processed in chunks: the streaming threads allocate nothing here.
    constexpr int chunk = 256;
    float tailData[2][chunk], headData[2][chunk];
    float* tailChannels[] = { tailData[0], tailData[1] };
    float* headChannels[] = { headData[0], headData[1] };

    while (remaining > 0)
    {
        const auto n = juce::jmin (chunk, remaining);
        juce::AudioBuffer<float> tail (tailChannels, 2, n), head (headChannels, 2, n);
        readPlain (tail, n, position, 0);
        readPlain (head, n, preStart + offset, 0);

        for (int i = 0; i < n; ++i)
        {
            // Counted from the start of the fade, not of the chunk, so chunks join without a step.
            // At frame 50 of a linear fade of 200 the incoming gain is 0.25 and the outgoing one
            // 0.75.
            const auto t = (float) (i + offset) / (float) fadeLength;
            const auto gainIn = mode == 2 ? t : getEqualPowerGain (t, false);
            const auto gainOut = mode == 2 ? 1.0f - t : getEqualPowerGain (t, true);

            for (int channel = 0; channel < juce::jmin (2, destination.getNumChannels()); ++channel)
                destination.setSample (channel, destinationStart + written + i,
                                       gainIn * head.getSample (channel, i) + gainOut * tail.getSample (channel, i));
        }

        position += n;
        offset += n;
        written += n;
        remaining -= n;
    }
}

// Gives the stored loop only when its window and fade are the current ones. The fade mode is
// compared only with a fade, as it changes nothing without one. The pointer leads into the given
// preload, so the caller must hold a reference while using it.
const juce::AudioBuffer<float>* QSSamplerSound::findLoopBody (const Preload* current, int loopFirst, int loopLast, int crossfade,
                                                              int crossfadeMode) noexcept
{
    // A loop edited since the preload was made reads as before until the rebuilt one arrives.
    if (current == nullptr || current->loopBody.getNumSamples() != loopLast - loopFirst + 1 || current->loopBodyStart != loopFirst
        || current->loopBodyCrossfade != crossfade || (crossfade > 0 && current->loopBodyCrossfadeMode != crossfadeMode))
        return nullptr;

    return &current->loopBody;
}

// Fills the destination from its first frame with the unrolled loop and returns the file position
// for the next read. Passing that result back in gives a seamless stream; a count below 1 returns
// the position unchanged.
int QSSamplerSound::readLooped (juce::AudioBuffer<float>& destination, int count, int position) const
{
    if (count < 1)
        return position;

    // Held for the whole read, so the body cannot go while it is copied.
    const auto current = getPreload();
    auto filled = 0;

    // The loop settings are read again on every turn, so an edit made during a long read takes
    // effect at the next pass. Each turn either returns or moves on by at least one frame.
    for (;;)
    {
        const auto remaining = count - filled;

        // Without a loop the position simply runs on, past the end if asked to; hasMoreFrames
        // tells the caller when to stop.
        if (!loopEnabled.load())
        {
            readRange (destination, remaining, position, filled, false);
            return position + remaining;
        }

        const auto loopFirst = getLoopStart();
        const auto loopLast = getLoopEnd();
        const auto loopLength = loopLast - loopFirst + 1;

        if (loopLength < 1)
        {
            readRange (destination, remaining, position, filled, false);
            return position + remaining;
        }

        if (position > loopLast)
            position = loopFirst + (position - loopFirst) % loopLength;

        if (const auto* body = findLoopBody (current.get(), loopFirst, loopLast, getLoopCrossfade(), loopCrossfadeMode.load()))
        {
            // The frames before the loop (the first pass from the play start) as ever, the loop
            // from its body.
            if (position < loopFirst)
            {
                const auto n = juce::jmin (remaining, loopFirst - position);
                readRange (destination, n, position, filled, true);
                filled += n;
                position += n;

                if (filled >= count)
                    return position;
            }

            const auto channels = juce::jmin (2, destination.getNumChannels());
            const auto copyFromBody = [&] (int bodyOffset, int n)
            {
                for (int channel = 0; channel < channels; ++channel)
                    destination.copyFrom (channel, filled, *body, channel, bodyOffset, n);

                filled += n;
            };

            // The rest of the pass the read starts in.
            const auto firstPart = juce::jmin (count - filled, loopLast - position + 1);
            copyFromBody (position - loopFirst, firstPart);

            // A read that ends exactly on the loop's last frame returns the loop start, since the
            // frame after it would lie behind the loop.
            if (filled >= count)
                return position + firstPart > loopLast ? loopFirst : position + firstPart;

            // From here whole passes repeat. Once one is written, the frames written since it began
            // are copied forward, doubling each time: a loop of a few frames costs a fill a few
            // copies, not one per pass (a loop clamped to the file's last frame has passes of one).
            const auto passesStart = filled;
            copyFromBody (0, juce::jmin (count - filled, loopLength));

            while (filled < count)
            {
                // Never more than what has been written since the passes began, so source and
                // target do not overlap. For a loop of 3 frames and 20 to fill, the pieces are 3,
                // 3, 6 and 8: four copies where single passes would need seven.
                const auto n = juce::jmin (count - filled, filled - passesStart);

                for (int channel = 0; channel < channels; ++channel)
                    destination.copyFrom (channel, filled, destination, channel, passesStart, n);

                filled += n;
            }

            // The remainder is the place within the unfinished pass: 20 frames in a loop of 3
            // leave 2, so the next read starts two frames after the loop start. After whole passes
            // it is the loop start itself.
            return loopFirst + (count - passesStart) % loopLength;
        }

        if (position + remaining <= loopLast)
        {
            readRange (destination, remaining, position, filled, true);
            return position + remaining;
        }

        // Without a stored body the read is split at the loop end. For a loop from 100 to 299, 100
        // frames from 250 are read as 250 to 299, then 100 to 149, and 150 is returned.
        const auto n = loopLast - position + 1;
        readRange (destination, n, position, filled, true);
        filled += n;
        position = loopFirst;

        if (filled >= count)
            return position;
    }
}

// A loop never runs out, so it is asked before the file's state and counts as having frames even
// while the file is not open. Without a loop the answer is false from the end frame on.
bool QSSamplerSound::hasMoreFrames (juce::int64 position) const noexcept
{
    const auto* current = file.load();

    if (current == nullptr)
        return false;
    if (loopEnabled.load())
        return true;
    if (!current->isOpened())
        return false;

    return position < getEffectiveEnd();
}

//==============================================================================
float QSSamplerSound::getTuning (const QSModulationData::Step& entries) const noexcept
{
    double groupTuning = group != nullptr ? group->getGroupTuning() : 0.0;
    double globalTuning = instrument != nullptr ? instrument->getGlobalTuning() : 0.0;

    // Entries are applied in their order to the running value, so several for the same parameter
    // build on each other. Only the group's and the instrument's tuning are modulated here; the
    // sample's own is added unchanged at the end.
    for (const auto& entry : entries)
    {
        if (group != nullptr
            && QSModulationData::entryMatches (entry, QSBindingType::amp, QSBindingLevel::group, QSBindingParameter::GROUP_TUNING,
                                               group->getIndex(), -1, group->getTagIndices(), group->getTagCount()))
            groupTuning = entry.applyTo (groupTuning);

        if (entry.type == QSBindingType::amp && entry.level == QSBindingLevel::instrument
            && entry.parameter == QSBindingParameter::GLOBAL_TUNING)
            globalTuning = entry.applyTo (globalTuning);
    }

    return (float) (groupTuning + globalTuning + tuning.load());
}

int QSSamplerSound::getOutputTarget (int output) const noexcept
{
    // Outputs are numbered from 1 and stored from 0. A number outside the range gives target 0,
    // and getOutputVolume likewise gives 0.
    return juce::isPositiveAndBelow (output - 1, numOutputs) ? outputTargets[(size_t) output - 1].load() : 0;
}

float QSSamplerSound::getOutputVolume (int output) const noexcept
{
    return juce::isPositiveAndBelow (output - 1, numOutputs) ? outputVolumes[(size_t) output - 1].load() : 0.0f;
}

int QSSamplerSound::getGroupIndex() const noexcept
{
    return group != nullptr ? group->getIndex() : -1;
}

QSSamplerSound::ControllerRange QSSamplerSound::getControllerCondition (int controller) const noexcept
{
    // An unknown controller gives the range that lets every value pass, so it blocks nothing.
    // getControllerTrigger does the reverse and gives the empty range, so it starts nothing.
    return juce::isPositiveAndBelow (controller, numControllers) ? unpackRange (controllerConditions[(size_t) controller])
                                                                 : ControllerRange { 0, 128 };
}

QSSamplerSound::ControllerRange QSSamplerSound::getControllerTrigger (int controller) const noexcept
{
    return juce::isPositiveAndBelow (controller, numControllers) ? unpackRange (controllerTriggers[(size_t) controller])
                                                                 : ControllerRange { -1, -1 };
}

// Both bounds share one 64-bit value, so a single atomic access always yields a matching pair. The
// casts through an unsigned 32-bit type keep a negative upper bound from filling the lower bound's
// half with sign bits. 64 and 101 become 0x0000004000000065.
std::int64_t QSSamplerSound::packRange (int low, int high) noexcept
{
    return (std::int64_t) (((std::uint64_t) (std::uint32_t) low << 32) | (std::uint64_t) (std::uint32_t) high);
}

QSSamplerSound::ControllerRange QSSamplerSound::unpackRange (std::int64_t packed) noexcept
{
    const auto bits = (std::uint64_t) packed;
    // Going through the signed 32-bit type brings the sign back, so 0xffffffff reads as -1 again.
    return { (int) (std::int32_t) (std::uint32_t) (bits >> 32), (int) (std::int32_t) (std::uint32_t) (bits & 0xffffffffu) };
}

//==============================================================================
bool QSSamplerSound::controllerConditionsMet (const int values[128]) const noexcept
{
    // Every controller must be inside its range, and one outside is enough to refuse. The values
    // must hold an entry for each of the controllers.
    for (int k = 0; k < numControllers; ++k)
    {
        const auto range = unpackRange (controllerConditions[(size_t) k].load (std::memory_order_relaxed));
        if (values[k] < range.low || values[k] >= range.high)
            return false;
    }

    return true;
}

// With the default range of -1 to -1 no value fits, so a sound without trigger bounds is never
// started by a controller.
bool QSSamplerSound::isInControllerTriggerRange (int controller, int value) const noexcept
{
    const auto range = getControllerTrigger (controller);
    return range.low <= value && value < range.high;
}

bool QSSamplerSound::velocityInRange (float velocity) const noexcept
{
    return velocityRange.contains (velocity);
}

// An empty set asks for nothing. Otherwise one held note from the set is enough; the notes need
// not all be down.
bool QSSamplerSound::previousNotesMatch (const bool heldNotes[128]) const noexcept
{
    if (previousNotes.isEmpty())
        return true;

    for (int note = 0; note < QSNoteSet::numNotes; ++note)
        if (heldNotes[note] && previousNotes.contains (note))
            return true;

    return false;
}

bool QSSamplerSound::legatoIntervalMatches (const bool heldNotes[128], int note) const noexcept
{
    const auto interval = legatoInterval.load();

    if (interval == noLegatoInterval)
        return true;

    // The interval counts from the held note up to the new one: with an interval of 4, note 64
    // needs note 60 to be held, and with -3 it needs 67. A result outside the keyboard does not
    // match.
    const auto held = note - interval;
    return juce::isPositiveAndBelow (held, QSNoteSet::numNotes) && heldNotes[held];
}

bool QSSamplerSound::isEnabled() const noexcept
{
    // A note binding that switches the group is heard before its write reaches the element; a
    // sample that carries enabled itself keeps it, as it will after that write.
    if (group != nullptr && !enabledIsOwn.load())
        return group->heldEnabledOr (enabled.load());

    return enabled.load();
}

// Decides whether a note event plays this sound: every condition must hold, and the simple
// comparisons come first so that most sounds drop out early. The channel plays no part, and the
// controller values come from row 0 of the sampler.
bool QSSamplerSound::matches (const QSMPESampler& sampler, int channel, int note, float velocity, int triggerToMatch,
                              const bool heldNotes[128]) const noexcept
{
    if (!isEnabled() || triggerToMatch != trigger.load() || !noteRange.contains (note))
        return false;

    juce::ignoreUnused (channel);

    if (!controllerConditionsMet (sampler.getControllerStateRow (0)) || !velocityInRange (velocity)
        || !previousNotesMatch (heldNotes) || !legatoIntervalMatches (heldNotes, note))
        return false;

    // One disabled tag is enough to keep the sound quiet. An index for which the instrument has no
    // tag is passed over.
    if (instrument != nullptr)
        for (const auto index : tagIndices.get())
            if (const auto* tag = instrument->getTag (index); tag != nullptr && !tag->isEnabled())
                return false;

    // The sequence is asked about last, and only when one is set. The sound plays when its own
    // position is the one the sampler gives for this length, trigger and mode.
    const auto mode = seqMode.load();
    return mode == 0 || seqPosition.load() == sampler.getRoundRobinPosition (seqLength.load(), triggerToMatch, mode);
}

// The counterpart for controller events. It looks at the trigger range and the sequence only;
// notes, velocity, tags and the enabled switch are not consulted. The position is asked for with
// the controller trigger, whatever trigger the sound itself has.
bool QSSamplerSound::matchesController (const QSMPESampler& sampler, int channel, int controller, int value) const noexcept
{
    juce::ignoreUnused (channel);

    if (!isInControllerTriggerRange (controller, value))
        return false;

    const auto mode = seqMode.load();
    return mode == 0 || seqPosition.load() == sampler.getRoundRobinPosition (seqLength.load(), controllerTrigger, mode);
}
