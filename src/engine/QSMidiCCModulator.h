#pragma once

#include "QSModulator.h"

class QSModulatorHost;

/** A MIDI controller's value 0..1 as a modulator (element <midiCC>). The set writes the current
    value of the controller before every step, on the fixed channel or else the note's. */
class QSMidiCCModulator : public QSModulator
{
public:
    QSMidiCCModulator (QSModulatorHost* host, QSInstrument* instrument, juce::ValueTree element);

    float getCurrentValue() override;
    void setValueTree (juce::ValueTree newElement) override;

    /** [audio] */
    void setValue (float newValue) noexcept { value = newValue; }
    float getValue() const noexcept { return value; }

    int getNumber() const noexcept { return number.load (std::memory_order_relaxed); }
    bool hasFixedChannel() const noexcept { return fixedChannel.load (std::memory_order_relaxed); }
    int getChannel() const noexcept { return channel.load (std::memory_order_relaxed); }

    /** The channel whose controller the modulator follows, given the note's channel. [audio] */
    int getChannelFor (int noteChannel) const noexcept { return hasFixedChannel() ? getChannel() : noteChannel; }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void readProperty (const juce::Identifier& property);

    float value = 0.0f;
    std::atomic<int> number { 0 };
    std::atomic<float> modAmount { 1.0f };
    std::atomic<bool> fixedChannel { false };
    std::atomic<int> channel { 1 };
};
