/*
 * Gives modulators their shared ground: following one preset element, turning its binding children
 * into binding objects and reading its numbers within bounds. A derived class attaches its element
 * first and rebuilds the bindings afterwards, because the rebuild walks the element currently
 * attached. The signal methods here are placeholders that do nothing or return a constant, so a
 * kind overrides just those it needs.
 */
#include "engine/QSModulator.h"

#include "core/QSIdentifiers.h"
#include "model/QSInstrument.h"
#include "model/QSPresetDocument.h"

QSModulator::QSModulator (QSInstrument* owningInstrument, Kind modulatorKind) :
    instrument (owningInstrument), kind (modulatorKind), type (getTypeName (modulatorKind))
{
}

QSModulator::~QSModulator()
{
    element.removeListener (this);
}

juce::Identifier QSModulator::getTypeName (Kind kind)
{
    switch (kind)
    {
        case Kind::envelope:
            return QSIdentifiers::envelope;
        case Kind::lfo:
            return QSIdentifiers::lfo;
        case Kind::midiCC:
            return QSIdentifiers::midiCC;
        case Kind::midiVelocity:
            return QSIdentifiers::midiVelocity;
        case Kind::mpeTimbre:
            return QSIdentifiers::mpeTimbre;
        case Kind::mpePressure:
            return QSIdentifiers::mpePressure;
        case Kind::random:
            return QSIdentifiers::random;
        case Kind::unknown:
            break;
    }

    // Reached by the unknown kind and by a value outside the enum.
    return QSIdentifiers::unknown;
}

void QSModulator::setSampleRate (double) { }

void QSModulator::noteStarted() { }

void QSModulator::noteStopped() { }

void QSModulator::reset() { }

float QSModulator::getNextValue()
{
    return 0.0f;
}

float QSModulator::getCurrentValue()
{
    return 1.0f;
}

void QSModulator::setValueTree (juce::ValueTree) { }

void QSModulator::skip (int) { }

void QSModulator::attachElement (juce::ValueTree newElement)
{
    // Two ValueTrees are equal when they refer to the same node, not when their contents match, so
    // a lookalike copy is still attached.
    if (element == newElement)
        return;

    // The listener goes before the assignment, because assigning to a ValueTree that has listeners
    // tells them it was redirected.
    element.removeListener (this);
    element = std::move (newElement);
    element.addListener (this);
}

void QSModulator::rebuildBindings (double inputMin, double inputMax)
{
    // Deletes the old bindings, so pointers taken from getBindings do not outlive a rebuild.
    bindings.clear();

    for (const auto& child : element)
    {
        if (!child.hasType (QSIdentifiers::binding))
            continue;

        auto binding = std::make_unique<QSBinding> (instrument);
        binding->setValueTree (child);
        binding->setInputRange (inputMin, inputMax);
        // The array takes over ownership and deletes the binding when it is cleared.
        bindings.add (binding.release());
    }
}

float QSModulator::readAmount (const juce::ValueTree& tree, const juce::Identifier& name) const
{
    return (float) readNumberInRange (tree, name, 1.0, 0.0, 1.0);
}

double QSModulator::readNumberInRange (const juce::ValueTree& tree, const juce::Identifier& name, double fallback, double lowest,
                                       double highest) const
{
    auto* services = instrument != nullptr ? instrument->getLibraryServices() : nullptr;
    return QSPresetDocument::readNumberInRange (tree, name, fallback, lowest, highest, services);
}
