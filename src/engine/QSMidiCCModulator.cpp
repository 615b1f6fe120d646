/*
 * Scales a MIDI controller's value by an amount read from a value tree element. Construction reads
 * the element, then takes the controller's current value from the host; later values arrive
 * through setValue. Element changes are stored in atomics, which the getters load without locking.
 */
#include "engine/QSMidiCCModulator.h"

#include "core/QSIdentifiers.h"
#include "engine/QSModulatorHost.h"

QSMidiCCModulator::QSMidiCCModulator (QSModulatorHost* host, QSInstrument* owningInstrument, juce::ValueTree newElement) :
    QSModulator (owningInstrument, Kind::midiCC)
{
    setValueTree (std::move (newElement));

    // Read after setValueTree, which fills them from the element. Without a fixed channel, the
    // starting value comes from channel 1, the default.
    const auto n = getNumber();
    const auto c = getChannel();

    if (host != nullptr && n >= 0 && n <= 127 && c >= 1 && c <= 16)
        value = (float) host->getControllerValue (c, n) / 127.0f;
}

void QSMidiCCModulator::setValueTree (juce::ValueTree newElement)
{
    attachElement (std::move (newElement));
    readProperty (QSIdentifiers::number);
    readProperty (QSIdentifiers::modAmount);
    readProperty (QSIdentifiers::channel);
    rebuildBindings (0.0, 1.0);
}

void QSMidiCCModulator::readProperty (const juce::Identifier& property)
{
    if (property == QSIdentifiers::number)
    {
        number.store ((int) element.getProperty (property, 0));
    }
    else if (property == QSIdentifiers::modAmount)
    {
        modAmount.store (readAmount (element, property));
    }
    else if (property == QSIdentifiers::channel)
    {
        const auto text = element.getProperty (property, "voice").toString().toLowerCase();
        const auto n = text.getIntValue();

        // Text without a number parses as 0, so it follows the note's channel, as do 0 and 17.
        if (text == "voice" || n < 1 || n > 16)
        {
            fixedChannel.store (false);
        }
        else
        {
            channel.store (n);
            fixedChannel.store (true);
        }
    }
}

void QSMidiCCModulator::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A value tree also reports changes in its children, whose properties must not be taken for
    // this element's.
    if (tree == element)
        readProperty (property);
}

float QSMidiCCModulator::getCurrentValue()
{
    return modAmount.load (std::memory_order_relaxed) * value;
}
