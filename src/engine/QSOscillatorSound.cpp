/*
 * Turns one oscillator element into values that a playing voice can read. The constructor and the
 * tree listener both send attribute names through readProperty, which looks each value up along
 * the inheritance chain, parses and limits it, and stores it in a member that the getters load.
 * The modulated getters combine those stored values with the live group and instrument values and
 * with the modulation entries of the current step. Group and instrument are plain pointers that
 * may be null, in which case neutral values stand in for them.
 */
#include "QSOscillatorSound.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"
#include "engine/QSBinding.h"
#include "model/QSGroup.h"
#include "model/QSInstrument.h"
#include "processor/QSAudioBusSetting.h"

QSOscillatorSound::QSOscillatorSound (QSInstrument* instrumentToUse, QSGroup* groupToUse, juce::ValueTree oscillatorNode,
                                      juce::ValueTree* groupNode, juce::ValueTree groupsNode) :
    oscillatorTree (oscillatorNode),
    groupTree (groupNode),
    groupsTree (groupsNode),
    instrument (instrumentToUse),
    group (groupToUse)
{
    // Output 1 starts on target 1 and the others on 0. The reads further down replace these
    // values.
    for (int i = 0; i < numOutputs; ++i)
    {
        outputTargets[(size_t) i] = i == 0 ? 1 : 0;
        outputVolumes[(size_t) i] = 1.0f;
    }

    // These hold only until the reads below, which cover all seven slots. Without an attack
    // attribute, for example, slot 0 goes from 0.1 to 0.0, the default in readProperty.
    const float initialEnvelope[] = { 0.1f, 0.1f, 1.0f, 0.1f, -100.0f, 100.0f, 100.0f };
    for (size_t i = 0; i < envelope.size(); ++i)
        envelope[i] = initialEnvelope[i];

    namespace id = QSIdentifiers;
    // hiVel needs no entry because reading loVel fetches both velocity bounds. The reads run for
    // absent attributes too, so each of these settings ends up inherited or at its readProperty
    // default.
    for (const auto* name : { &id::enabled,       &id::waveform,      &id::pluckType,   &id::damping,
                              &id::volume,        &id::rootNote,      &id::loVel,       &id::releaseTriggerDecay,
                              &id::tuning,        &id::pan,           &id::loNote,      &id::hiNote,
                              &id::ampEnvEnabled, &id::attack,        &id::attackCurve, &id::decay,
                              &id::decayCurve,    &id::sustain,       &id::release,     &id::releaseCurve,
                              &id::ampVelTrack,   &id::pitchKeyTrack, &id::glideTime,   &id::glideMode })
        readProperty (*name);

    for (int i = 0; i < numOutputs; ++i)
    {
        readProperty (QSIdentifiers::outputTargets[(size_t) i]);
        readProperty (QSIdentifiers::outputVolumes[(size_t) i]);
    }

    // Only its own element: the group hands on the changes of its element and of <groups>.
    oscillatorTree.addListener (this);
}

QSOscillatorSound::~QSOscillatorSound()
{
    // JUCE keeps listeners per ValueTree object, not per shared node, so this must be the same
    // member the constructor registered on.
    oscillatorTree.removeListener (this);
}

// The nearest level that has the property wins, whatever its value. The message thread must do
// these lookups, since the trees are not atomic; the audio thread reads the stored results.
juce::var QSOscillatorSound::getInheritedProperty (const juce::Identifier& name, const juce::var& defaultValue) const
{
    if (oscillatorTree.hasProperty (name))
        return oscillatorTree[name];

    // Without a group the search ends here, so groupsTree is not consulted either.
    if (group == nullptr || groupTree == nullptr)
        return defaultValue;

    // groupTree is a pointer followed at every read, so the tree it points to must outlive this
    // sound's reads.
    if (groupTree->hasProperty (name))
        return (*groupTree)[name];

    return groupsTree.getProperty (name, defaultValue);
}

void QSOscillatorSound::readProperty (const juce::Identifier& name)
{
    namespace id = QSIdentifiers;
    // Defaults take the same route as real attributes: a text default goes through the same
    // parser, a number through the same limits.
    const auto readText = [&] (const char* defaultValue) { return getInheritedProperty (name, defaultValue).toString(); };
    const auto readNumber = [&] (double defaultValue) { return (double) getInheritedProperty (name, defaultValue); };

    if (name == id::enabled)
    {
        // Must be refreshed together with enabled, because isEnabled uses it to decide whether the
        // group may override. Removing the attribute also triggers a read, which turns this back
        // to false and lets the inherited value in.
        enabledIsOwn = oscillatorTree.hasProperty (id::enabled);
        enabled = (bool) getInheritedProperty (name, true);
    }
    else if (name == id::waveform)
    {
        // Unrecognised text falls through to sine, and the comparison is case-sensitive.
        const auto text = readText ("sine");
        waveform = text == "pluck1" || text == "pluck"        ? pluck
                   : text == "saw"                            ? saw
                   : text == "square"                         ? square
                   : text == "triangle"                       ? triangle
                   : text == "white_noise" || text == "noise" ? noise
                                                              : sine;
    }
    else if (name == id::pluckType)
        pluckType = (float) juce::jlimit (0.0, 1.0, readNumber (0.5));
    else if (name == id::damping)
        damping = (float) juce::jlimit (0.0, 1.0, readNumber (0.5));
    else if (name == id::volume)
        volume = (float) juce::jlimit (0.0, 16.0, parseGainText (readText ("1.0")));
    else if (name == id::rootNote)
        rootNote = juce::jlimit (0, 127, parseNoteNumber (readText ("60")));
    else if (name == id::loVel || name == id::hiVel)
    {
        // A change of either bound reads both, since the range is set as a pair. The bounds
        // inherit separately: loVel may come from the element while hiVel comes from the group.
        const auto lo = (int) getInheritedProperty (id::loVel, 0);
        const auto hi = (int) getInheritedProperty (id::hiVel, 127);
        velocityRange.set (lo, hi);
    }
    else if (name == id::releaseTriggerDecay)
        releaseTriggerDecay = QSSoundParsing::parseReleaseTriggerDecay (readText ("0.0"));
    else if (name == id::tuning)
        tuning = readNumber (0.0);
    else if (name == id::pan)
        pan = (float) juce::jlimit (-1.0, 1.0, readNumber (0.0) / 100.0);
    else if (name == id::loNote || name == id::hiNote)
    {
        // As with velocity, each bound inherits on its own and the two are set together.
        const auto lo = parseNoteNumber (getInheritedProperty (id::loNote, "0").toString());
        const auto hi = parseNoteNumber (getInheritedProperty (id::hiNote, "127").toString());
        noteSet.setRange (lo, hi);

        // Tells the instrument which keys this sound covers. The loop is limited to 0..127, so a
        // range of 120 to 140 marks 120 to 127, and a low note above the high note marks nothing.
        if (instrument != nullptr)
            for (int note = juce::jmax (0, lo); note <= juce::jmin (127, hi); ++note)
                instrument->setKeyMapped (note, true);
    }
    else if (name == id::ampEnvEnabled)
        ampEnvEnabled = (bool) getInheritedProperty (name, true);
    else if (name == id::attack)
        envelope[0] = (float) readNumber (0.0);
    else if (name == id::decay)
        envelope[1] = (float) readNumber (0.0);
    else if (name == id::sustain)
        envelope[2] = (float) readNumber (1.0);
    else if (name == id::release)
        envelope[3] = (float) readNumber (0.0);
    else if (name == id::attackCurve)
        envelope[4] = (float) readNumber (-100.0);
    else if (name == id::decayCurve)
        envelope[5] = (float) readNumber (100.0);
    else if (name == id::releaseCurve)
        envelope[6] = (float) readNumber (100.0);
    else if (name == id::ampVelTrack)
        ampVelTrack = (float) juce::jlimit (0.0, 1.0, readNumber (1.0));
    else if (name == id::pitchKeyTrack)
        pitchKeyTrack = (float) juce::jlimit (0.0, 1.0, readNumber (1.0));
    else if (name == id::glideTime)
        glideTime = (float) juce::jlimit (0.0, 10.0, readNumber (0.0));
    else if (name == id::glideMode)
    {
        // Text other than "off" and "always" gives 1, the same as "legato".
        const auto text = readText ("legato");
        glideMode = text == "off" ? 0 : text == "always" ? 2 : 1;
    }
    else
    {
        // The output attributes are numbered names held in arrays, so they are searched for by
        // index. A name that matches none leaves the sound unchanged. By default only the first
        // output is routed to MAIN_OUTPUT.
        for (int i = 0; i < numOutputs; ++i)
        {
            if (name == id::outputTargets[(size_t) i])
                outputTargets[(size_t) i] =
                    QSAudioBusSetting::parseOutputTarget (readText (i == 0 ? "MAIN_OUTPUT" : "NO_OUTPUT"), true);
            else if (name == id::outputVolumes[(size_t) i])
                outputVolumes[(size_t) i] = (float) parseGainText (readText ("1.0"));
        }
    }
}

void QSOscillatorSound::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& name)
{
    // A ValueTree listener also hears changes in child nodes, so only a change on the element
    // itself may pass.
    if (node == oscillatorTree && node.hasType (QSIdentifiers::oscillator))
        readProperty (name);
}

namespace
{
// The shared test for both modulated getters: an amp binding at group level for this parameter,
// checked against the group's index and tags.
bool addressesGroup (const QSModulationEntry& entry, const QSGroup& group, int parameter) noexcept
{
    return QSModulationData::entryMatches (entry, QSBindingType::amp, QSBindingLevel::group, parameter, group.getIndex(), -1,
                                           group.getTagIndices(), group.getTagCount());
}
} // namespace

float QSOscillatorSound::getModulatedTuning (const QSModulationData::Step& entries) const noexcept
{
    // Each entry works on the running result of those before it, so the order of the step matters.
    // The sound's own tuning is added last and no entry here touches it: group 2, global -1 and
    // own 0.5 give 1.5 semitones.
    double groupTuning = group != nullptr ? group->getGroupTuning() : 0.0;
    double globalTuning = instrument != nullptr ? instrument->getGlobalTuning() : 0.0;

    for (const auto& entry : entries)
    {
        if (group != nullptr && addressesGroup (entry, *group, QSBindingParameter::GROUP_TUNING))
            groupTuning = entry.applyTo (groupTuning);

        if (entry.type == QSBindingType::amp && entry.level == QSBindingLevel::instrument
            && entry.parameter == QSBindingParameter::GLOBAL_TUNING)
            globalTuning = entry.applyTo (globalTuning);
    }

    return (float) (groupTuning + globalTuning + tuning.load());
}

float QSOscillatorSound::getModulatedVolume (const QSModulationData::Step& entries) const noexcept
{
    // Entries act on the product of the two group factors, not on the sound's own volume. With
    // volume 0.5, modVolume 0.8 and own volume 0.5, they see 0.4, and the result without entries
    // is 0.2. Without a group the factor is 1 and entries are ignored.
    double groupVolume = group != nullptr ? (double) group->getVolume() * (double) group->getModVolume() : 1.0;

    if (group != nullptr)
        for (const auto& entry : entries)
            if (addressesGroup (entry, *group, QSBindingParameter::AMP_VOLUME))
                groupVolume = entry.applyTo (groupVolume);

    return (float) (groupVolume * (double) volume.load());
}

bool QSOscillatorSound::isEnabled() const noexcept
{
    // As a sample sound: the group's value while a note binding holds it, unless the element
    // carries enabled itself.
    if (group != nullptr && !enabledIsOwn.load())
        return group->heldEnabledOr (enabled.load());

    return enabled.load();
}

bool QSOscillatorSound::matchesVelocity (float velocity) const noexcept
{
    return velocityRange.contains (velocity);
}

int QSOscillatorSound::getOutputTarget (int output) const noexcept
{
    // Outputs count from 1 and the array from 0. Output 8 reads slot 7, while 0 and 9 become -1
    // and 8, fail the check and get the fallback.
    return juce::isPositiveAndBelow (output - 1, numOutputs) ? outputTargets[(size_t) output - 1].load() : 1;
}

float QSOscillatorSound::getOutputVolume (int output) const noexcept
{
    return juce::isPositiveAndBelow (output - 1, numOutputs) ? outputVolumes[(size_t) output - 1].load() : 1.0f;
}

int QSOscillatorSound::getGroupIndex() const noexcept
{
    return group != nullptr ? group->getIndex() : -1;
}

QSCurvedADSR::Settings QSOscillatorSound::getEnvelope() const noexcept
{
    // The slot numbers must match those readProperty writes. The result is a copy, so later edits
    // do not reach settings already handed out.
    QSCurvedADSR::Settings settings;
    settings.attack = envelope[0];
    settings.decay = envelope[1];
    settings.sustain = envelope[2];
    settings.release = envelope[3];
    settings.attackCurve = envelope[4];
    settings.decayCurve = envelope[5];
    settings.releaseCurve = envelope[6];
    return settings;
}
