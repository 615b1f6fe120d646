#pragma once

#include "QSModulator.h"

class QSModulatorHost;

/** The note's velocity 0..1 as a modulator (element <midiVelocity>); the set writes it before
    every step. A global set has no note, so its velocity stays 0. */
class QSMidiVelocityModulator : public QSModulator
{
public:
    QSMidiVelocityModulator (QSModulatorHost* host, QSInstrument* instrument, juce::ValueTree element);

    float getCurrentValue() override;
    void setValueTree (juce::ValueTree newElement) override;

    /** [audio] */
    void setValue (float newValue) noexcept { value = newValue; }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    float value = 0.0f;
    std::atomic<float> modAmount { 1.0f };
};
