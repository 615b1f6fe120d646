/*
 * Mirrors the attributes of one effect node of the preset tree in typed fields and tells listeners
 * about changes. Construction reads the whole node, the type first, and then gives float fields
 * that are still unset the defaults of that type. Afterwards the tree's callback re-reads just the
 * attribute that changed and calls the listeners. In the float fields -1 stands for "not set", and
 * both the reading and the defaults step depend on that mark.
 */
#include "QSEffectSetting.h"

#include "QSLibraryServices.h"
#include "QSPresetDocument.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"

#include <cmath>
#include <utility>

namespace
{
// 1 / sqrt (2) as the nearest float: the Butterworth resonance of the filters.
constexpr float butterworthQ = 0.70710677f;

// The lower end of the gain effect's range also means silence: it is turned into a factor of
// exactly 0.
constexpr double minimumGainDecibels = -100.0;
constexpr double maximumGainDecibels = 24.0;

using FloatField = std::atomic<float> QSEffectSetting::*;

// Ties an attribute name to the member that stores it, so one loop can serve all plain number
// attributes.
struct FloatAttribute
{
    // A reference, not a copy: the identifier must live as long as the static table.
    const juce::Identifier& name;
    FloatField field;
};

// The attributes read as plain numbers. The level is left out because its text may carry a unit
// and its reading depends on the effect type; a new plain float attribute needs just a row here,
// plus a default below if its type wants one.
const std::vector<FloatAttribute>& getFloatAttributes()
{
    static const std::vector<FloatAttribute> attributes {
        { QSIdentifiers::frequency, &QSEffectSetting::frequency },
        { QSIdentifiers::resonance, &QSEffectSetting::resonance },
        { QSIdentifiers::threshold, &QSEffectSetting::threshold },
        { QSIdentifiers::release, &QSEffectSetting::release },
        { QSIdentifiers::damping, &QSEffectSetting::damping },
        { QSIdentifiers::roomSize, &QSEffectSetting::roomSize },
        { QSIdentifiers::wetLevel, &QSEffectSetting::wetLevel },
        { QSIdentifiers::mix, &QSEffectSetting::mix },
        { QSIdentifiers::modDepth, &QSEffectSetting::modDepth },
        { QSIdentifiers::modRate, &QSEffectSetting::modRate },
        { QSIdentifiers::centerFrequency, &QSEffectSetting::centerFrequency },
        { QSIdentifiers::feedback, &QSEffectSetting::feedback },
        { QSIdentifiers::delayTime, &QSEffectSetting::delayTime },
        { QSIdentifiers::stereoOffset, &QSEffectSetting::stereoOffset },
        { QSIdentifiers::drive, &QSEffectSetting::drive },
        { QSIdentifiers::outputLevel, &QSEffectSetting::outputLevel },
        { QSIdentifiers::driveBoost, &QSEffectSetting::driveBoost },
        { QSIdentifiers::gain, &QSEffectSetting::gain },
        { QSIdentifiers::q, &QSEffectSetting::q },
        { QSIdentifiers::pitchShift, &QSEffectSetting::pitchShift },
    };
    return attributes;
}

/** The gain effect's level: always decibels, with or without the "dB". */
double readGainEffectLevel (const juce::String& text)
{
    // Cuts the unit off before parsing. "-6dB" and "-6" both give -6 and a factor of about 0.501;
    // "30dB" is limited to 24, about 15.85. Text without a number parses as 0 dB, a factor of 1.
    const auto unitStart = text.indexOf ("dB");
    const auto decibels = juce::jlimit (minimumGainDecibels, maximumGainDecibels,
                                        (unitStart < 0 ? text : text.substring (0, unitStart)).getDoubleValue());

    if (decibels <= minimumGainDecibels)
        return 0.0;

    return std::pow (10.0, decibels / 20.0);
}

// Replaces only the -1 mark, so a value read from the node wins over the default.
void fillIfUnset (std::atomic<float>& field, float value)
{
    if ((field.load() == -1.0f))
        field = value;
}
} // namespace

// Matches the whole text exactly, including case. "lowpass" and "lowpass_4pl" are two names for
// the same type; an unknown or empty text gives none.
int QSEffectSetting::parseType (const juce::String& text)
{
    static const std::pair<const char*, int> types[] = {
        { "chorus", chorus },
        { "convolution", convolution },
        { "delay", delay },
        { "gain", gainEffect },
        { "lowpass", lowpass },
        { "lowpass_4pl", lowpass },
        { "lowpass_1pl", lowpass1Pole },
        { "bandpass", bandpass },
        { "highpass", highpass },
        { "phaser", phaser },
        { "reverb", reverb },
        { "wave_folder", waveFolder },
        { "wave_shaper", waveShaper },
        { "peak", peak },
        { "notch", notch },
        { "pitch_shift", pitchShiftEffect },
    };

    for (const auto& [name, code] : types)
        if (text == name)
            return code;

    return none;
}

QSEffectSetting::QSEffectSetting (QSLibraryServices* libraryServices, juce::ValueTree effectNode) :
    services (libraryServices), node (std::move (effectNode))
{
    readAllProperties();
    // Registered after the first read, so the fields are complete before a change can arrive.
    node.addListener (this);
}

QSEffectSetting::~QSEffectSetting()
{
    // The node's data is shared with other ValueTree holders and may outlive this object, so the
    // registration must not.
    node.removeListener (this);
}

void QSEffectSetting::addListener (Listener* listener)
{
    listeners.add (listener);
}

void QSEffectSetting::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void QSEffectSetting::readAllProperties()
{
    // The type goes first whatever the attribute order in the node, because the meaning of a level
    // depends on it: "-6" is decibels for a gain effect, while other types use parseGainText.
    if (node.hasProperty (QSIdentifiers::type))
        readProperty (QSIdentifiers::type, node[QSIdentifiers::type]);

    for (int i = 0; i < node.getNumProperties(); ++i)
    {
        const auto name = node.getPropertyName (i);

        if (name != QSIdentifiers::type)
            readProperty (name, node[name]);
    }

    // Must come last: run earlier, it could not tell attributes that are missing from those not
    // yet read.
    fillDefaultsOfType();
}

// Fills only the fields listed for the current type. For example, a delay whose node gives only a
// feedback of 0.3 keeps that value, while its wetLevel, delayTime and stereoOffset, if still -1,
// become 0.5, 0.5 and -0.02.
void QSEffectSetting::fillDefaultsOfType()
{
    switch (type.load())
    {
        case chorus:
            fillIfUnset (mix, 0.5f);
            fillIfUnset (modDepth, 0.2f);
            fillIfUnset (modRate, 0.2f);
            break;
        case convolution:
            fillIfUnset (mix, 0.5f);
            break;
        case delay:
            fillIfUnset (wetLevel, 0.5f);
            fillIfUnset (delayTime, 0.5f);
            fillIfUnset (stereoOffset, -0.02f);
            fillIfUnset (feedback, 0.5f);
            break;
        case gainEffect:
            // A linear factor, as readGainEffectLevel returns, not decibels: 0.5 is about -6 dB.
            fillIfUnset (level, 0.5f);
            break;
        case lowpass:
            fillIfUnset (frequency, 22000.0f);
            fillIfUnset (resonance, butterworthQ);
            break;
        case bandpass:
            fillIfUnset (frequency, 3000.0f);
            fillIfUnset (resonance, butterworthQ);
            break;
        case highpass:
            fillIfUnset (frequency, 60.0f);
            fillIfUnset (resonance, butterworthQ);
            break;
        case phaser:
            fillIfUnset (mix, 0.8f);
            fillIfUnset (modDepth, 0.2f);
            fillIfUnset (modRate, 0.2f);
            fillIfUnset (centerFrequency, 400.0f);
            fillIfUnset (feedback, 0.7f);
            break;
        case reverb:
            fillIfUnset (damping, 0.3f);
            fillIfUnset (roomSize, 0.7f);
            fillIfUnset (wetLevel, 0.0f);
            break;
        case waveFolder:
            fillIfUnset (drive, 1.0f);
            fillIfUnset (threshold, 0.25f);
            break;
        case waveShaper:
            fillIfUnset (drive, 1.0f);
            fillIfUnset (outputLevel, 0.1f);
            fillIfUnset (driveBoost, 0.0f);
            break;
        case peak:
            fillIfUnset (gain, 0.0f);
            fillIfUnset (frequency, 22040.0f);
            fillIfUnset (q, butterworthQ);
            break;
        case pitchShiftEffect:
            fillIfUnset (pitchShift, 0.0f);
            fillIfUnset (mix, 1.0f);
            break;
        case lowpass1Pole:
        case notch:
        default:
            break;
    }
}

// Stores one attribute in its field. The special cases return early; what remains is either the
// level or a row of the float table. Listeners are not called here, so the first read stays
// silent.
void QSEffectSetting::readProperty (const juce::Identifier& property, const juce::var& value)
{
    if (property == QSIdentifiers::type)
    {
        type = parseType (value.toString());
        return;
    }

    if (property == QSIdentifiers::enabled)
    {
        enabled = (bool) value;
        return;
    }

    if (property == QSIdentifiers::highQuality)
    {
        highQuality = (bool) value;
        return;
    }

    if (property == QSIdentifiers::irFile)
    {
        // Without library services the path cannot be resolved, and the field becomes empty.
        irFile = services != nullptr ? services->resolveAssetPath (value.toString()) : juce::String();
        return;
    }

    if (property == QSIdentifiers::delayTimeFormat)
    {
        // Only the exact text "musical_time" selects 1; anything else, a removed attribute
        // included, gives 0.
        delayTimeFormat = value.toString() == "musical_time" ? 1 : 0;
        return;
    }

    // The level gets its field here, since the table does not list it, and so shares the handling
    // of unset values below.
    const bool isLevel = property == QSIdentifiers::level;
    FloatField field = isLevel ? &QSEffectSetting::level : nullptr;

    for (const auto& attribute : getFloatAttributes())
        if (attribute.name == property)
            field = attribute.field;

    // Attributes this class does not know are skipped without a message.
    if (field == nullptr)
        return;

    // A removed attribute, and a value that is not a finite number, count as not set.
    if (value.isVoid() || QSPresetDocument::holdsNonFiniteNumber (value))
    {
        // Removing an attribute is an ordinary edit, so only a non-finite number is reported.
        if (!value.isVoid())
            QSPresetDocument::reportNonFiniteValue (node, property, services);

        (this->*field) = -1.0f;
        // During the first read this mark lets fillDefaultsOfType put in the default of the type.
        return;
    }

    // The level is parsed as text, because it may carry a unit that a plain number conversion
    // would not interpret.
    if (isLevel)
        level = (float) (type.load() == gainEffect ? readGainEffectLevel (value.toString()) : parseGainText (value.toString()));
    else
        (this->*field) = (float) QSPresetDocument::toFiniteNumber (value, -1.0);
}

// Called by the tree for this node and also for nodes below it.
void QSEffectSetting::valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property)
{
    // ValueTree compares identity, not content, so an equal-looking child node is still told
    // apart. Reading its attribute here would overwrite the effect's own value.
    if (changedNode != node)
    {
        qsLogError ("QSEffectSetting ignored a change of " + property.toString() + " in a <" + changedNode.getType().toString()
                    + "> element below its effect");
        return;
    }

    // The value is fetched from the node: after a removal it is void, which readProperty treats as
    // not set for the float fields.
    readProperty (property, node[property]);
    // Called after the field is stored, so a listener that reads the setting sees the new value.
    listeners.call ([this] (Listener& l) { l.effectSettingChanged (this); });
}
