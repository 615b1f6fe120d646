/*
 * Offers the note's velocity, scaled by the element's modAmount, to the bindings. The amount is
 * atomic, so a property edit shows up in the next value read, while the velocity is a plain field
 * written by the side that reads it.
 */
#include "engine/QSMidiVelocityModulator.h"

#include "core/QSIdentifiers.h"

QSMidiVelocityModulator::QSMidiVelocityModulator (QSModulatorHost*, QSInstrument* owningInstrument, juce::ValueTree newElement) :
    QSModulator (owningInstrument, Kind::midiVelocity)
{
    setValueTree (std::move (newElement));
}

void QSMidiVelocityModulator::setValueTree (juce::ValueTree newElement)
{
    attachElement (std::move (newElement));
    modAmount.store (readAmount (element, QSIdentifiers::modAmount));
    // The range is that of the unscaled velocity: with modAmount 0.5, a velocity of 1 reaches only
    // its middle.
    rebuildBindings (0.0, 1.0);
}

void QSMidiVelocityModulator::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == element && property == QSIdentifiers::modAmount)
        modAmount.store (readAmount (element, property));
}

float QSMidiVelocityModulator::getCurrentValue()
{
    return modAmount.load (std::memory_order_relaxed) * value;
}
