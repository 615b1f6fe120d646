/*
 * Turns the text attributes of a bus element into atomics that the audio thread can copy. Both the
 * constructor, for the attributes present, and the tree listener, for one that changed, go through
 * readProperty, so loading and editing follow the same rules. Each atomic is loaded on its own: a
 * getMixValues snapshot taken during an edit may pair a new target with the volume from before it.
 */
#include "QSAudioBusSetting.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "model/QSPresetDocument.h"

namespace
{
// Built on the first call and shared afterwards. The position in the array is the output number
// less one, which parseOutputTarget relies on to work out codes.
const juce::StringArray& getAuxOutputNames()
{
    static const auto names = []
    {
        juce::StringArray result;
        for (int n = 1; n <= QSConstants::numAuxOutputs; ++n)
            result.add ("AUX_STEREO_OUTPUT_" + juce::String (n));
        return result;
    }();
    return names;
}

const juce::StringArray& getBusNames()
{
    static const auto names = []
    {
        juce::StringArray result;
        for (int n = 1; n <= QSAudioBusSetting::numBusTargets; ++n)
            result.add ("BUS_" + juce::String (n));
        return result;
    }();
    return names;
}

// The position found is also the slot in outputTargets or outputVolumes, so the order of the
// identifiers decides which output an attribute sets; -1 means the property is not in that list.
int findOutputIndex (const std::array<juce::Identifier, QSAudioBusSetting::numOutputs>& names, const juce::Identifier& property)
{
    for (int i = 0; i < (int) names.size(); ++i)
        if (names[(size_t) i] == property)
            return i;

    return -1;
}
} // namespace

int QSAudioBusSetting::parseOutputTarget (const juce::String& text, bool allowBuses)
{
    // Letter case is ignored: presets written with "main_output" must not fall silent.
    if (text.equalsIgnoreCase ("MAIN_OUTPUT"))
        return mainOutputTarget;

    // "aux_stereo_output_3" is found at index 2 and gives 2 + 2 = 4.
    if (const auto aux = getAuxOutputNames().indexOf (text, true); aux >= 0)
        return firstAuxOutputTarget + aux;

    // "BUS_16" has index 15 and gives 18 + 15 = 33; without allowBuses the same text ends as
    // noTarget.
    if (allowBuses)
        if (const auto busIndex = getBusNames().indexOf (text, true); busIndex >= 0)
            return firstBusTarget + busIndex;

    return noTarget;
}

QSAudioBusSetting::QSAudioBusSetting (QSLibraryServices* libraryServices, juce::UndoManager* undo, juce::ValueTree busElement) :
    services (libraryServices), undoManager (undo), bus (std::move (busElement))
{
    // The header gives these atomics no starting values. What is set here stands for each
    // attribute the element lacks: no target, and a level of 1.
    for (auto& target : outputTargets)
        target = noTarget;

    for (auto& volume : outputVolumes)
        volume = 1.0f;

    effects = bus.getOrCreateChildWithName (QSIdentifiers::effects, undoManager);

    for (int i = 0; i < bus.getNumProperties(); ++i)
        readProperty (bus.getPropertyName (i));

    for (const auto& child : effects)
        if (child.hasType (QSIdentifiers::effect))
            effectSettings.push_back (std::make_shared<QSEffectSetting> (services, child));

    bus.addListener (this);
    listening = true;
}

// Atomics cannot be copied as a whole, so each value is loaded singly. listening keeps its default
// of false, so the destructor of a copy does not try to remove a listener that was never added.
QSAudioBusSetting::QSAudioBusSetting (const QSAudioBusSetting& other) :
    juce::ValueTree::Listener(),
    services (other.services),
    undoManager (other.undoManager),
    bus (other.bus),
    effects (other.effects),
    busVolume (other.busVolume.load()),
    effectSettings (other.effectSettings)
{
    for (size_t i = 0; i < outputTargets.size(); ++i)
    {
        outputTargets[i] = other.outputTargets[i].load();
        outputVolumes[i] = other.outputVolumes[i].load();
    }
}

QSAudioBusSetting::~QSAudioBusSetting()
{
    if (listening)
        bus.removeListener (this);
}

QSAudioBusSetting::MixValues QSAudioBusSetting::getMixValues() const noexcept
{
    MixValues values;
    values.busVolume = getBusVolume();

    for (int i = 0; i < numOutputs; ++i)
    {
        values.targets[(size_t) i] = getOutputTarget (i);
        values.volumes[(size_t) i] = getOutputVolume (i);
    }

    return values;
}

int QSAudioBusSetting::getOutputTarget (int output) const noexcept
{
    if (!juce::isPositiveAndBelow (output, numOutputs))
        return noTarget;

    return outputTargets[(size_t) output].load (std::memory_order_relaxed);
}

float QSAudioBusSetting::getOutputVolume (int output) const noexcept
{
    if (!juce::isPositiveAndBelow (output, numOutputs))
        return 0.0f;

    return outputVolumes[(size_t) output].load (std::memory_order_relaxed);
}

// Also runs when an attribute is removed: its text is then empty, matches no output name and sets
// the target back to noTarget.
void QSAudioBusSetting::readProperty (const juce::Identifier& property)
{
    if (property == QSIdentifiers::busVolume)
    {
        busVolume = (float) QSPresetDocument::readNumber (bus, property, 1.0, services);
        return;
    }

    if (const auto target = findOutputIndex (QSIdentifiers::outputTargets, property); target >= 0)
    {
        outputTargets[(size_t) target] = parseOutputTarget (bus[property].toString(), false);
        return;
    }

    if (const auto volume = findOutputIndex (QSIdentifiers::outputVolumes, property); volume >= 0)
        outputVolumes[(size_t) volume] = (float) QSPresetDocument::readNumber (bus, property, 1.0, services);
}

void QSAudioBusSetting::valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property)
{
    // A listener on a tree also hears changes in its descendants. The comparison asks whether both
    // refer to the same node, not whether their contents are equal.
    if (changedNode == bus)
    {
        readProperty (property);
        return;
    }

    // Changes inside the bus's effects belong to its effect settings, which follow them themselves.
    if (changedNode.isAChildOf (effects) || changedNode == effects)
        return;

    qsLogError ("QSAudioBusSetting ignored a change of " + property.toString() + " in a <" + changedNode.getType().toString()
                + "> element below its bus");
}
