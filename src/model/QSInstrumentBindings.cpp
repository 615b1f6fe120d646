// Binding application: the enabled check, the translation, and the writers that carry a
// translated value to its target in the preset tree, one per level, plus the element writers they
// share. Every write goes through the undo manager.

#include "QSInstrument.h"
#include "QSPresetDocument.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "engine/QSBinding.h"
#include "engine/QSSequenceManager.h"

#include <utility>
#include <vector>

namespace
{
namespace P = QSBindingParameter;
namespace ID = QSIdentifiers;

using ParameterRow = std::pair<int, juce::Identifier>;

// Scans a table for a parameter code and gives the attribute to write, or null when the code has
// no row, which the callers take as "not writable here" and ignore.
const juce::Identifier* findRow (const std::vector<ParameterRow>& rows, int parameter)
{
    // Binding by reference matters: the returned address points into the caller's table, so a
    // copied row would leave it dangling. The tables passed in are function-local statics, so the
    // pointer stays usable after the call.
    for (const auto& [code, attribute] : rows)
        if (code == parameter)
            return &attribute;

    return nullptr;
}

/** OUTPUT_n_VOLUME and OUTPUT_n_TARGET of outputs 1..8. */
const std::vector<ParameterRow>& getOutputRows()
{
    // A function-local static is built on the first call and then reused, so a binding change
    // costs a search but no new table.
    static const std::vector<ParameterRow> rows {
        { P::OUTPUT_1_VOLUME, ID::output1Volume }, { P::OUTPUT_2_VOLUME, ID::output2Volume },
        { P::OUTPUT_3_VOLUME, ID::output3Volume }, { P::OUTPUT_4_VOLUME, ID::output4Volume },
        { P::OUTPUT_5_VOLUME, ID::output5Volume }, { P::OUTPUT_6_VOLUME, ID::output6Volume },
        { P::OUTPUT_7_VOLUME, ID::output7Volume }, { P::OUTPUT_8_VOLUME, ID::output8Volume },
        { P::OUTPUT_1_TARGET, ID::output1Target }, { P::OUTPUT_2_TARGET, ID::output2Target },
        { P::OUTPUT_3_TARGET, ID::output3Target }, { P::OUTPUT_4_TARGET, ID::output4Target },
        { P::OUTPUT_5_TARGET, ID::output5Target }, { P::OUTPUT_6_TARGET, ID::output6Target },
        { P::OUTPUT_7_TARGET, ID::output7Target }, { P::OUTPUT_8_TARGET, ID::output8Target },
    };
    return rows;
}

// Shared by the group table, the instrument table and the envelope modulator table; a row added
// here becomes writable at those three places at once.
const std::vector<ParameterRow>& getEnvelopeRows()
{
    static const std::vector<ParameterRow> rows {
        { P::ENV_ATTACK, ID::attack },
        { P::ENV_ATTACK_CURVE, ID::attackCurve },
        { P::ENV_DECAY, ID::decay },
        { P::ENV_DECAY_CURVE, ID::decayCurve },
        { P::ENV_SUSTAIN, ID::sustain },
        { P::ENV_RELEASE, ID::release },
        { P::ENV_RELEASE_CURVE, ID::releaseCurve },
    };
    return rows;
}

// What a group-level binding may write on a group element, joined from the group's own rows, the
// envelope rows and the output rows. ENABLED has no row because setGroupParameter converts it to a
// boolean first.
const std::vector<ParameterRow>& getGroupRows()
{
    // The lambda runs once, when the static is initialised, which lets the table be assembled from
    // several parts and still be constant afterwards.
    static const std::vector<ParameterRow> rows = []
    {
        // AMP_VOLUME goes to modVolume here but to volume in the instrument table, and PAN to
        // groupPan instead of globalPan, so the two lists can't be merged.
        std::vector<ParameterRow> r {
            { P::AMP_VEL_TRACK, ID::ampVelTrack },
            { P::AMP_VOLUME, ID::modVolume },
            { P::LOOP_START, ID::loopStart },
            { P::LOOP_END, ID::loopEnd },
            { P::GLIDE_TIME, ID::glideTime },
            { P::GROUP_TUNING, ID::groupTuning },
            { P::OSCILLATOR_WAVEFORM, ID::waveform },
            { P::OSCILLATOR_DAMPING, ID::damping },
            { P::OSCILLATOR_PLUCK_TYPE, ID::pluckType },
            { P::PAN, ID::groupPan },
            { P::SAMPLE_START, ID::start },
            { P::SAMPLE_END, ID::end },
        };
        // findRow stops at the first match, so a code listed above would win over the same code in
        // the appended rows.
        r.insert (r.end(), getEnvelopeRows().begin(), getEnvelopeRows().end());
        r.insert (r.end(), getOutputRows().begin(), getOutputRows().end());
        return r;
    }();
    return rows;
}

// What an instrument-level binding may write. setInstrumentParameter puts these attributes on the
// groups node itself, not on the single groups. The output rows are left out, so an OUTPUT_n code
// at this level finds no row and writes nothing.
const std::vector<ParameterRow>& getInstrumentRows()
{
    static const std::vector<ParameterRow> rows = []
    {
        std::vector<ParameterRow> r {
            { P::AMP_VEL_TRACK, ID::ampVelTrack },
            { P::AMP_VOLUME, ID::volume },
            { P::GLOBAL_TUNING, ID::globalTuning },
            { P::GLIDE_TIME, ID::glideTime },
            { P::LOOP_START, ID::loopStart },
            { P::LOOP_END, ID::loopEnd },
            { P::PAN, ID::globalPan },
            { P::SAMPLE_START, ID::start },
            { P::SAMPLE_END, ID::end },
        };
        r.insert (r.end(), getEnvelopeRows().begin(), getEnvelopeRows().end());
        return r;
    }();
    return rows;
}

/** The attributes each effect type lets a binding write, besides ENABLED. */
const std::vector<ParameterRow>* findEffectRows (const juce::String& effectType)
{
    // The same attribute can be reached by different codes depending on the effect: wetLevel takes
    // FX_WET_LEVEL on a delay but FX_REVERB_WET_LEVEL on a reverb. A code that belongs to another
    // effect type therefore has no row and is dropped.
    static const std::vector<ParameterRow> chorus { { P::FX_MIX, ID::mix },
                                                    { P::FX_MOD_DEPTH, ID::modDepth },
                                                    { P::FX_MOD_RATE, ID::modRate } };
    static const std::vector<ParameterRow> convolution { { P::FX_MIX, ID::mix }, { P::FX_IR_FILE, ID::irFile } };
    static const std::vector<ParameterRow> delay { { P::FX_WET_LEVEL, ID::wetLevel },
                                                   { P::FX_DELAY_TIME, ID::delayTime },
                                                   { P::FX_DELAY_TIME_FORMAT, ID::delayTimeFormat },
                                                   { P::FX_STEREO_OFFSET, ID::stereoOffset },
                                                   { P::FX_FEEDBACK, ID::feedback } };
    // Serves the bandpass, highpass and the three lowpass types below; resonance is their second
    // attribute, where peak and notch use q and gain.
    static const std::vector<ParameterRow> filter { { P::FX_FILTER_FREQUENCY, ID::frequency },
                                                    { P::FX_FILTER_RESONANCE, ID::resonance } };
    static const std::vector<ParameterRow> peak { { P::FX_FILTER_FREQUENCY, ID::frequency },
                                                  { P::FX_FILTER_Q, ID::q },
                                                  { P::FX_FILTER_GAIN, ID::gain } };
    static const std::vector<ParameterRow> gain { { P::LEVEL, ID::level } };
    static const std::vector<ParameterRow> limiter { { P::FX_THRESHOLD, ID::threshold } };
    static const std::vector<ParameterRow> phaser { { P::FX_MIX, ID::mix },
                                                    { P::FX_MOD_DEPTH, ID::modDepth },
                                                    { P::FX_MOD_RATE, ID::modRate },
                                                    { P::FX_CENTER_FREQUENCY, ID::centerFrequency },
                                                    { P::FX_FEEDBACK, ID::feedback } };
    static const std::vector<ParameterRow> pitchShift { { P::FX_MIX, ID::mix }, { P::FX_PITCH_SHIFT, ID::pitchShift } };
    static const std::vector<ParameterRow> reverb { { P::FX_REVERB_WET_LEVEL, ID::wetLevel },
                                                    { P::FX_REVERB_ROOM_SIZE, ID::roomSize },
                                                    { P::FX_REVERB_DAMPING, ID::damping } };
    static const std::vector<ParameterRow> waveFolder { { P::FX_DRIVE, ID::drive }, { P::FX_THRESHOLD, ID::threshold } };
    static const std::vector<ParameterRow> waveShaper { { P::FX_DRIVE, ID::drive },
                                                        { P::FX_OUTPUT_LEVEL, ID::outputLevel },
                                                        { P::FX_DRIVE_BOOST, ID::driveBoost } };

    // Maps the effect's type text to its table. Several names share one table by address, which
    // works because the tables are statics that outlive the call.
    static const std::vector<std::pair<const char*, const std::vector<ParameterRow>*>> types {
        { "chorus", &chorus },
        { "convolution", &convolution },
        { "delay", &delay },
        { "bandpass", &filter },
        { "lowpass", &filter },
        { "lowpass_1pl", &filter },
        { "lowpass_4pl", &filter },
        { "highpass", &filter },
        { "peak", &peak },
        { "notch", &peak },
        { "gain", &gain },
        { "limiter", &limiter },
        { "phaser", &phaser },
        { "pitch_shift", &pitchShift },
        { "reverb", &reverb },
        { "wave_folder", &waveFolder },
        { "wave_shaper", &waveShaper },
    };

    // The comparison is exact, including case. A type without an entry gives null, and
    // setEffectParameter then skips the effect completely, its ENABLED parameter included.
    for (const auto& [name, rows] : types)
        if (effectType == name)
            return rows;

    return nullptr;
}

// Chooses by the element's own type, where effects are told apart by a type attribute. An invalid
// tree has none of these types, so it gives null like an unknown element.
const std::vector<ParameterRow>* findModulatorRows (const juce::ValueTree& modulator)
{
    static const std::vector<ParameterRow> lfo { { P::FREQUENCY, ID::frequency },
                                                 { P::MOD_AMOUNT, ID::modAmount },
                                                 { P::MOD_DELAY_TIME, ID::delayTime },
                                                 { P::SHAPE, ID::shape } };
    static const std::vector<ParameterRow> random { { P::FREQUENCY, ID::frequency } };
    static const std::vector<ParameterRow> envelope = []
    {
        // auto drops the reference, so this is a copy: the two modulator rows are added to it and
        // the shared envelope table keeps its seven.
        auto r = getEnvelopeRows();
        r.push_back ({ P::MOD_AMOUNT, ID::modAmount });
        r.push_back ({ P::MOD_DELAY_TIME, ID::delayTime });
        return r;
    }();

    if (modulator.hasType (ID::lfo))
        return &lfo;
    if (modulator.hasType (ID::random))
        return &random;
    if (modulator.hasType (ID::envelope))
        return &envelope;

    return nullptr;
}

/** Performance-view element writer rows; the flag marks a boolean conversion. */
struct UiRow
{
    int parameter;
    juce::Identifier attribute;
    // Defaults to false, so a row written with two values stores the translated value unchanged; a
    // third value of true sends it through asBoolean.
    bool boolean = false;
};

// Finds the writable attributes by element type, or null for a type with no table. VISIBLE is
// missing from the tables because setUiElementParameter writes it before looking here.
const std::vector<UiRow>* findUiElementRows (const juce::ValueTree& element)
{
    static const std::vector<UiRow> button { { P::ENABLED, ID::enabled, true }, { P::VALUE, ID::value } };
    static const std::vector<UiRow> image { { P::PATH, ID::path }, { P::OPACITY, ID::opacity } };
    static const std::vector<UiRow> knob { { P::MAX_VALUE, ID::maxValue },
                                           { P::MIN_VALUE, ID::minValue },
                                           { P::VALUE_TYPE, ID::valueType },
                                           { P::VALUE, ID::value },
                                           { P::ENABLED, ID::enabled, true } };
    static const std::vector<UiRow> label { { P::TEXT, ID::text } };
    static const std::vector<UiRow> menu { { P::VALUE, ID::value },
                                           { P::ENABLED, ID::enabled, true },
                                           { P::TEXT_COLOR, ID::textColor },
                                           { P::BACKGROUND_COLOR, ID::backgroundColor },
                                           { P::HIGHLIGHTED_TEXT_COLOR, ID::highlightedTextColor },
                                           { P::HIGHLIGHTED_BACKGROUND_COLOR, ID::highlightedBackgroundColor } };
    static const std::vector<UiRow> multiFrameImage { { P::PATH, ID::path },
                                                      { P::CURRENT_FRAME, ID::currentFrame },
                                                      { P::FRAME_RATE, ID::frameRate },
                                                      { P::OPACITY, ID::opacity },
                                                      { P::PLAYBACK_MODE, ID::playbackMode } };
    static const std::vector<UiRow> xyPad { { P::X_VALUE, ID::xValue },
                                            { P::Y_VALUE, ID::yValue },
                                            { P::ENABLED, ID::enabled, true } };
    static const std::vector<UiRow> rectangle { { P::X, ID::x },
                                                { P::Y, ID::y },
                                                { P::WIDTH, ID::width },
                                                { P::HEIGHT, ID::height } };
    static const std::vector<UiRow> line { { P::X1, ID::x1 }, { P::Y1, ID::y1 }, { P::X2, ID::x2 }, { P::Y2, ID::y2 } };

    if (element.hasType (ID::button))
        return &button;
    if (element.hasType (ID::image))
        return &image;
    // The three knob spellings share one table. isKnob in the controls code tests the same three
    // names, so a new spelling has to be added in both places.
    if (element.hasType (ID::labeled_knob) || element.hasType (ID::labeledKnob) || element.hasType (ID::control))
        return &knob;
    if (element.hasType (ID::label))
        return &label;
    if (element.hasType (ID::menu))
        return &menu;
    if (element.hasType (ID::multiFrameImage))
        return &multiFrameImage;
    if (element.hasType (ID::xyPad))
        return &xyPad;
    if (element.hasType (ID::rectangle))
        return &rectangle;
    if (element.hasType (ID::line))
        return &line;

    return nullptr;
}

// A translated number is true unless it is zero, so 0.4 is stored as true and 0.0 as false. There
// is no rounding and no threshold at one half.
juce::var asBoolean (const juce::var& value)
{
    return juce::var ((bool) value);
}

/** The loop-mode text the binding reader understands, for a written value: a name stays, a number
    1..4 becomes its name, anything else plays once. */
juce::var toLoopModeText (const juce::var& value)
{
    static const char* const names[] = { "forward", "reverse", "random", "random_no_repeat" };

    // Translated values may be text as well as numbers, so a known name is passed on before any
    // number is read. A different text falls through to the conversion below.
    if (value.isString())
        for (const auto* name : names)
            if (value.toString() == name)
                return value;

    const auto code = QSPresetDocument::toInteger (value, 0);
    // The range test admits 0, so the extra check keeps names[-1] from being read. For example 2
    // gives names[1], "reverse", while 0 and 5 both give "once".
    return juce::isPositiveAndNotGreaterThan (code, 4) && code > 0 ? juce::var (names[code - 1]) : juce::var ("once");
}

/** The trigger text the binding reader understands: 0 "on", 1 "off", anything else the MIDI key. */
juce::var toTriggerBehaviourText (const juce::var& value)
{
    if (value.isString() && (value.toString() == "on" || value.toString() == "off" || value.toString() == "midi_key"))
        return value;

    // The fallback handed over is 2, which lands in the last branch and means the MIDI key.
    const auto code = QSPresetDocument::toInteger (value, 2);
    return code == 0 ? juce::var ("on") : code == 1 ? juce::var ("off") : juce::var ("midi_key");
}
} // namespace

//==============================================================================
void QSInstrument::setBoundProperty (juce::ValueTree node, const juce::Identifier& property, const juce::var& value)
{
    if (node.isValid())
        node.setProperty (property, value, undoManager);
}

// Common entry for all binding sources: checks that the binding is enabled, translates the value
// from the input range, then hands it to the setter of the binding's level. The setters don't
// repeat the enabled check, so calling one directly would let a disabled binding write.
void QSInstrument::applyBinding (QSBinding binding, juce::var value, float inputMin, float inputMax, BindingSource source,
                                 int sourceNumber, int samplePosition)
{
    const auto settings = binding.getSettings();

    if (!settings->enabled)
        return;

    // The setters receive the translated value, while the source details stay untranslated.
    // inputMin and inputMax describe the scale of the incoming value, such as a knob's minimum and
    // maximum.
    const auto translated = settings->translate ((double) value, (double) inputMin, (double) inputMax);
    qsLogDebug ("Translation: " + value.toString() + " ----> " + translated.toString());

    switch (settings->level)
    {
        case QSBindingLevel::bus:
            setBusParameter (binding, translated);
            break;
        case QSBindingLevel::group:
            setGroupParameter (binding, translated);
            break;
        case QSBindingLevel::instrument:
            // Just this level needs the source, its number and the sample position, because it can
            // start a note sequence.
            setInstrumentParameter (binding, translated, source, sourceNumber, samplePosition);
            break;
        case QSBindingLevel::midi:
            setMidiParameter (binding, translated);
            break;
        case QSBindingLevel::tag:
            setTagParameter (binding, translated);
            break;
        case QSBindingLevel::ui:
            setUiParameter (binding, translated);
            break;
        default:
            break;
    }
}

// Applies the direct binding children of a node with one shared value and input range. Used for a
// button's state and for an axis of an XY pad. An invalid node has no children, so passing one has
// no effect.
void QSInstrument::applyBindingsOf (juce::ValueTree node, float value, float inputMin, float inputMax)
{
    for (const auto& child : node)
    {
        if (!child.hasType (QSIdentifiers::binding))
            continue;

        // A temporary binding is made for each child, and it must get its tree before applyBinding
        // reads the settings from it.
        QSBinding binding (this);
        binding.setValueTree (child);
        // The source is a control, so there is no MIDI number and no offset within an audio block;
        // both are passed as 0.
        applyBinding (binding, juce::var ((double) value), inputMin, inputMax, BindingSource::control, 0, 0);
    }
}

// Treats the button's value as a zero-based position among its state children and applies the
// bindings of that state. With three states and a value of 2, the third state is chosen and its
// bindings see 2 in the range 0 to 2.
void QSInstrument::applyButtonState (juce::ValueTree button)
{
    const auto value = QSPresetDocument::toInteger (button[QSIdentifiers::value], 0);
    juce::ValueTree chosen;
    int numStates = 0;

    for (const auto& child : button)
    {
        if (!child.hasType (QSIdentifiers::state))
            continue;

        // The loop goes on after the match because the full number of states is needed for the
        // upper end of the input range. Children of other types are not counted, so they don't
        // shift the numbering.
        if (numStates == value)
            chosen = child;

        ++numStates;
    }

    // A negative value, or one past the last state, matches no child and leaves chosen invalid, so
    // no binding is applied.
    if (chosen.isValid())
        applyBindingsOf (chosen, (float) value, 0.0f, (float) (numStates - 1));
}

//==============================================================================
void QSInstrument::setBusParameter (const QSBinding& binding, const juce::var& value)
{
    const auto s = binding.getSettings();
    auto bus = getChildWithTypeAt (busesTree, QSIdentifiers::bus, s->busIndex);

    if (!bus.isValid())
        return;

    if (s->type == QSBindingType::amp)
    {
        // Bus volume has its own code and attribute, so it is tested before the output table that
        // buses share with groups.
        if (s->parameter == P::BUS_VOLUME)
            setBoundProperty (bus, QSIdentifiers::busVolume, value);
        else if (const auto* attribute = findRow (getOutputRows(), s->parameter))
            setBoundProperty (bus, *attribute, value);
    }
    else if (s->type == QSBindingType::effect)
    {
        const auto effects = bus.getChildWithName (QSIdentifiers::effects);

        // An effects node is not created here when the bus has none, unlike in setGroupParameter.
        if (effects.isValid())
            setEffectParameter (binding, value, getChildWithTypeAt (effects, QSIdentifiers::effect, s->effectIndex));
    }
}

// Writes to the group with the binding's index and also to the groups that share one of its tags,
// so one binding can change several groups.
void QSInstrument::setGroupParameter (const QSBinding& binding, const juce::var& value)
{
    const auto s = binding.getSettings();

    // Splits the group's comma-separated tag names, with quotes protecting commas inside a name,
    // and compares their indices with the tag indices held in the settings.
    const auto sharesTag = [&] (const juce::ValueTree& group)
    {
        if (s->numTags <= 0)
            return false;

        juce::StringArray names;
        names.addTokens (group[QSIdentifiers::tags].toString(), ",", "\"");

        for (const auto& name : names)
        {
            const auto index = findTagIndex (name);

            // A name that isn't in the tag list gives a negative index. The check keeps it from
            // matching a negative entry in the binding's tags.
            for (int t = 0; t < s->numTags; ++t)
                if (index >= 0 && s->tags[(size_t) t] == index)
                    return true;
        }

        return false;
    };

    // Counts group elements alone, since other children are skipped before it is raised. With the
    // children group, something else, group, index 1 means the third child.
    int j = 0;

    for (auto group : groupsTree)
    {
        if (!group.hasType (QSIdentifiers::group))
            continue;

        // One test for both ways of matching, so a group that fits by index and by tag is written
        // once.
        const bool isTarget = j == s->groupIndex || sharesTag (group);
        // The count must move on before the skip below, or the groups after a non-target would get
        // the wrong index.
        ++j;

        if (!isTarget)
            continue;

        if (s->type == QSBindingType::amp || s->type == QSBindingType::general)
        {
            // Handled apart from the table because it needs the boolean conversion; the other
            // parameters keep the translated value as it is.
            if (s->parameter == P::ENABLED)
                setBoundProperty (group, QSIdentifiers::enabled, asBoolean (value));
            else if (const auto* attribute = findRow (getGroupRows(), s->parameter))
                setBoundProperty (group, *attribute, value);
        }
        else if (s->type == QSBindingType::effect && s->effectIndex >= 0)
        {
            // The index test above keeps a binding without an effect index from adding an empty
            // effects node to the group.
            auto effects = group.getChildWithName (QSIdentifiers::effects);

            if (!effects.isValid())
            {
                effects = juce::ValueTree (QSIdentifiers::effects);
                // The node is attached through the undo manager, so its creation can be undone
                // along with the values. It goes under the group, not under the groups node, so
                // the list being looped over doesn't change.
                group.appendChild (effects, undoManager);
            }

            setEffectParameter (binding, value, getChildWithTypeAt (effects, QSIdentifiers::effect, s->effectIndex));
        }
    }
}

// Handles bindings aimed at the instrument as a whole: attributes of the groups node, the
// instrument's effects and modulators, and note sequences. The last three parameters matter just
// for sequences.
void QSInstrument::setInstrumentParameter (const QSBinding& binding, const juce::var& value, BindingSource source,
                                           int sourceNumber, int samplePosition)
{
    const auto s = binding.getSettings();

    if (s->type == QSBindingType::amp || s->type == QSBindingType::general)
    {
        // An action, not an attribute: it clears the sequence manager whatever the value is and
        // writes nothing to the tree.
        if (s->parameter == P::ALL_NOTES_OFF)
        {
            if (sequenceManager != nullptr)
                sequenceManager->clear();
        }
        else if (const auto* attribute = findRow (getInstrumentRows(), s->parameter))
        {
            // The value is set on the parent of the groups, so the attributes written on single
            // groups by setGroupParameter stay as they are.
            setBoundProperty (groupsTree, *attribute, value);
        }
    }
    else if (s->type == QSBindingType::effect)
    {
        setEffectParameter (binding, value, getChildWithTypeAt (effectsTree, QSIdentifiers::effect, s->effectIndex));
    }
    else if (s->type == QSBindingType::modulator)
    {
        // The index counts the children of the modulators node whatever their type, so LFOs,
        // envelopes and random modulators share one numbering.
        if (juce::isPositiveAndBelow (s->modulatorIndex, modulatorsTree.getNumChildren()))
            setModulatorParameter (binding, value, modulatorsTree.getChild (s->modulatorIndex));
    }
    else if (s->type == QSBindingType::noteSequence)
    {
        startSequenceFromBinding (binding, value, source, sourceNumber, samplePosition);
    }
}

// Either changes a sequence's rate or asks the sequence manager to start or stop it. A missing
// sequence index or sequence ends the call before anything is built.
void QSInstrument::startSequenceFromBinding (const QSBinding& binding, const juce::var& value, BindingSource source,
                                             int sourceNumber, int samplePosition)
{
    const auto s = binding.getSettings();

    if (s->seqIndex < 0)
        return;

    auto sequence = getChildWithTypeAt (noteSequencesTree, QSIdentifiers::sequence, s->seqIndex);

    if (!sequence.isValid())
        return;

    if (s->parameter == P::RATE)
    {
        // A rate binding returns here, so moving a rate control neither starts nor stops the
        // sequence.
        setBoundProperty (sequence, QSIdentifiers::rate, value);
        return;
    }

    // Trigger behaviour codes: 0 "on", 1 "off", 2 the MIDI key (start unless a key is released).
    const bool start = s->seqTriggerBehavior == 0 || (s->seqTriggerBehavior != 1 && source != BindingSource::noteOff);
    const bool fromKey = source == BindingSource::noteOn || source == BindingSource::noteOff;

    // For keys the name is built from note and sequence, such as MIDI_NOTE_60_SEQUENCE_2. Press
    // and release produce the same name, so the stop request refers to the player that the press
    // named.
    const auto name =
        fromKey ? "MIDI_NOTE_" + juce::String (sourceNumber) + "_SEQUENCE_" + juce::String (s->seqIndex) : s->seqPlayerIdentifier;
    // Without a key, the note is read from the binding's translationValue attribute and limited to
    // the MIDI range 0 to 127.
    const auto note = fromKey
                          ? sourceNumber
                          : juce::jlimit (0, 127, QSPresetDocument::toInteger (s->element[QSIdentifiers::translationValue], 0));
    // A negative root note switches root tracking off and the fixed transpose applies. Otherwise
    // the distance from the root is used: note 64 with root 60 gives 4, and the fixed transpose is
    // ignored.
    const auto transpose = s->seqTransposeWithRootNote < 0 ? s->seqTranspose : note - s->seqTransposeWithRootNote;
    // Blends the value with full velocity by the tracking amount. A value of 0.5 with tracking 0.5
    // gives 0.25 + 0.5 = 0.75; tracking 0 gives 1 for whatever value arrives, and tracking 1 gives
    // the value itself.
    const auto velocity = (float) ((float) (double) value * s->seqTrackMidiInputVelocity + (1.0f - s->seqTrackMidiInputVelocity));

    // Stop requests take this path too, with start set to false, so the manager gets the same name
    // and sequence in both cases.
    if (sequenceManager != nullptr)
        sequenceManager->assignSequence (sequence, start, name, s->seqPlaybackRate, transpose, velocity, s->seqLoopMode,
                                         samplePosition, s->seqFollowGlobalTempo);
}

// Switches a MIDI note element on or off, or changes a binding that sits inside a note, cc or
// velocity element. In the second case one binding rewrites the settings of another.
void QSInstrument::setMidiParameter (const QSBinding& binding, const juce::var& value)
{
    const auto s = binding.getSettings();
    // An index out of range gives an invalid tree. hasType is false for it, so the cases below
    // need no separate check.
    const auto element = juce::isPositiveAndBelow (s->midiElementIndex, midiTree.getNumChildren())
                             ? midiTree.getChild (s->midiElementIndex)
                             : juce::ValueTree();
    // Counts children of whatever type, so the result need not be a binding; setSequenceParameter
    // makes that check.
    const auto bindingOf = [&] (const juce::ValueTree& parent)
    {
        return juce::isPositiveAndBelow (s->bindingIndex, parent.getNumChildren()) ? parent.getChild (s->bindingIndex)
                                                                                   : juce::ValueTree();
    };

    switch (s->type)
    {
        case QSBindingType::note:
            if (element.hasType (QSIdentifiers::note) && s->parameter == P::ENABLED)
                setBoundProperty (element, QSIdentifiers::enabled, asBoolean (value));
            break;

        case QSBindingType::ccBinding:
            if (element.hasType (QSIdentifiers::cc))
                setSequenceParameter (binding, value, bindingOf (element));
            break;

        case QSBindingType::noteBinding:
            if (element.hasType (QSIdentifiers::note))
                setSequenceParameter (binding, value, bindingOf (element));
            break;

        case QSBindingType::velocityBinding:
        {
            // Found by name, not by midiElementIndex, so the first velocity element is the one
            // used.
            const auto velocityElement = midiTree.getChildWithName (QSIdentifiers::velocity);

            if (velocityElement.isValid())
                setSequenceParameter (binding, value, bindingOf (velocityElement));
            break;
        }

        default:
            break;
    }
}

// Changes a tag's volume, enabled state or polyphony. The tag is looked up by the name in the
// settings, not by the tag indices that group and control bindings use.
void QSInstrument::setTagParameter (const QSBinding& binding, const juce::var& value)
{
    const auto s = binding.getSettings();

    if (s->identifier.isEmpty() || (s->type != QSBindingType::amp && s->type != QSBindingType::general))
        return;

    const auto index = findTagIndex (s->identifier);

    // Must come before getTag, whose result is dereferenced below without a null check.
    if (index < 0)
    {
        qsLogDebug ("Couldn't find tag: " + s->identifier);
        return;
    }

    // The tag's own element: the tag list skips repeated names, so its index need not be the
    // element's position among the children of <tags>.
    auto element = getTag (index)->getNode();

    // Two codes reach the same volume attribute, so a plain amp volume binding works on a tag as
    // well as the tag's own code.
    if (s->parameter == P::AMP_VOLUME || s->parameter == P::TAG_VOLUME)
        setBoundProperty (element, QSIdentifiers::volume, value);
    else if (s->parameter == P::TAG_ENABLED)
        setBoundProperty (element, QSIdentifiers::enabled, value);
    else if (s->parameter == P::TAG_POLYPHONY)
        setBoundProperty (element, QSIdentifiers::polyphony, value);
}

// Writes to the performance view: controls of the first tab, the background image, bindings inside
// button states, and keyboard colours.
void QSInstrument::setUiParameter (const QSBinding& binding, const juce::var& value)
{
    const auto s = binding.getSettings();
    const auto tab = uiTree.getChildWithName (QSIdentifiers::tab);
    // Turns a bad index, or an invalid parent with its zero children, into an invalid tree, so
    // lookups can be chained and tested once by type.
    const auto childAt = [] (const juce::ValueTree& parent, int n)
    { return juce::isPositiveAndBelow (n, parent.getNumChildren()) ? parent.getChild (n) : juce::ValueTree(); };

    switch (s->type)
    {
        case QSBindingType::control:
        {
            if (!tab.isValid())
                return;

            // A control index takes precedence: when it is set, the binding's tags are not looked
            // at, even if the index leads to no element.
            if (s->controlIndex >= 0)
            {
                const auto element = childAt (tab, s->controlIndex);

                if (element.isValid())
                    setUiElementParameter (binding, value, element);

                return;
            }

            for (const auto& child : tab)
            {
                juce::StringArray pieces;
                pieces.addTokens (child.getProperty (QSIdentifiers::tags, "").toString(), ",", "\"");
                bool matches = false;

                // Stops at the first shared tag, so an element with several matching tags is
                // written once. A tag index for which getTag gives null is skipped.
                for (int t = 0; t < s->numTags && !matches; ++t)
                    if (const auto* tag = getTag (s->tags[(size_t) t]))
                        matches = pieces.contains (tag->getName());

                if (matches)
                    setUiElementParameter (binding, value, child);
            }
            break;
        }

        case QSBindingType::general:
            if (s->parameter == P::BG_IMAGE)
                setBoundProperty (uiTree, QSIdentifiers::bgImage, value);
            break;

        case QSBindingType::buttonStateBinding:
        {
            // Three positions lead to the target: button in the tab, state in the button, binding
            // in the state. They count children of every type, so the type is tested on the way
            // down and a wrong step writes nothing.
            const auto button = childAt (tab, s->controlIndex);

            if (!button.hasType (QSIdentifiers::button))
                return;

            const auto state = childAt (button, s->stateIndex);

            if (state.hasType (QSIdentifiers::state))
                setSequenceParameter (binding, value, childAt (state, s->bindingIndex));
            break;
        }

        case QSBindingType::keyboardColor:
        {
            // The attribute written for COLOR has the same name as the element that carries it, so
            // the identifier serves once as a type and once as a property.
            const auto color = childAt (uiTree.getChildWithName (QSIdentifiers::keyboard), s->colorIndex);

            if (!color.hasType (QSIdentifiers::color))
                return;

            if (s->parameter == P::COLOR)
                setBoundProperty (color, QSIdentifiers::color, value);
            else if (s->parameter == P::ENABLED)
                setBoundProperty (color, QSIdentifiers::enabled, value);
            break;
        }

        default:
            break;
    }
}

//==============================================================================
void QSInstrument::setEffectParameter (const QSBinding& binding, const juce::var& value, juce::ValueTree effect)
{
    if (!effect.hasType (QSIdentifiers::effect))
        return;

    const auto* rows = findEffectRows (effect[QSIdentifiers::type].toString());

    if (rows == nullptr)
        return;

    const auto parameter = binding.getParameter();

    // Works for each effect type that has a table, which is why the tables don't list it.
    if (parameter == P::ENABLED)
        setBoundProperty (effect, QSIdentifiers::enabled, asBoolean (value));
    else if (const auto* attribute = findRow (*rows, parameter))
        setBoundProperty (effect, *attribute, value);
}

// Two lookups, first the table for the modulator's type and then the row for the parameter; if
// either fails, the modulator stays unchanged.
void QSInstrument::setModulatorParameter (const QSBinding& binding, const juce::var& value, juce::ValueTree modulator)
{
    if (const auto* rows = findModulatorRows (modulator))
        if (const auto* attribute = findRow (*rows, binding.getParameter()))
            setBoundProperty (modulator, *attribute, value);
}

// Rewrites an attribute of another binding, one stored in a MIDI element or a button state. Values
// are brought into the form the attribute holds, since a translated number isn't suitable for the
// text attributes.
void QSInstrument::setSequenceParameter (const QSBinding& binding, const juce::var& value, juce::ValueTree node)
{
    using namespace QSIdentifiers;

    // The full name is needed because the parameter called binding hides the identifier of the
    // same name.
    if (!node.hasType (QSIdentifiers::binding))
        return;

    // Goes through single precision and back, so the stored double carries float rounding: 0.1
    // becomes about 0.100000001.
    const auto asFloat = [] (const juce::var& v) { return juce::var ((double) (float) (double) v); };

    switch (binding.getParameter())
    {
        case P::ENABLED:
            setBoundProperty (node, enabled, asBoolean (value));
            break;
        case P::SEQ_INDEX:
            setBoundProperty (node, seqIndex, asFloat (value));
            break;
        case P::SEQ_PLAYBACK_RATE:
            setBoundProperty (node, seqPlaybackRate, asFloat (value));
            break;
        case P::SEQ_TRACK_MIDI_INPUT_VELOCITY:
            setBoundProperty (node, seqTrackMidiInputVelocity, asFloat (value));
            break;
        case P::SEQ_TRANSPOSE:
            // Stored as a whole number, unlike the sequence index and playback rate, which are
            // stored as floating-point values.
            setBoundProperty (node, seqTranspose, QSPresetDocument::toInteger (value, 0));
            break;
        case P::SEQ_TRANSPOSE_WITH_ROOT_NOTE:
            setBoundProperty (node, seqTransposeWithRootNote, value);
            break;
        case P::SEQ_LOOP_MODE:
            setBoundProperty (node, seqLoopMode, toLoopModeText (value));
            break;
        case P::SEQ_TRIGGER_BEHAVIOR:
            setBoundProperty (node, seqTriggerBehavior, toTriggerBehaviourText (value));
            break;
        default:
            break;
    }
}

// Writes one attribute of a performance-view element, if the table of its type lists the
// parameter.
void QSInstrument::setUiElementParameter (const QSBinding& binding, const juce::var& value, juce::ValueTree element)
{
    const auto parameter = binding.getParameter();

    // Comes before the table lookup, so visibility can be bound even on an element type that has
    // no table.
    if (parameter == P::VISIBLE)
    {
        setBoundProperty (element, QSIdentifiers::visible, value);
        return;
    }

    if (const auto* rows = findUiElementRows (element))
        for (const auto& row : *rows)
            if (row.parameter == parameter)
                setBoundProperty (element, row.attribute, row.boolean ? asBoolean (value) : value);
}

// Gives the element's position among the children of its tab. The number is kept in the _index
// property, so the tabs are walked just for an element that has none yet. An element outside the
// tabs gives -1.
int QSInstrument::getUiElementIndex (const juce::ValueTree& element)
{
    if (element.hasProperty (QSIdentifiers::_index))
        return QSPresetDocument::toInteger (element[QSIdentifiers::_index], -1);

    int result = -1;

    for (const auto& tab : uiTree)
    {
        if (!tab.hasType (QSIdentifiers::tab))
            continue;

        // The count starts again at 0 in each tab and includes children of every type, as in
        // loadControlBindings, so the result can be used as a key for the control bindings.
        for (int i = 0; i < tab.getNumChildren(); ++i)
        {
            auto child = tab.getChild (i);

            // Numbers the siblings on the way, so their later lookups are short. This listener is
            // left out of the notification, and the null undo manager keeps the numbering out of
            // the undo history.
            if (!child.hasProperty (QSIdentifiers::_index))
                child.setPropertyExcludingListener (this, QSIdentifiers::_index, i, nullptr);

            // Compares handles, which are equal when they refer to the same node, so two elements
            // with equal attributes are still told apart.
            if (child == element && result < 0)
                result = i;
        }
    }

    return result;
}
