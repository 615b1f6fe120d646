#pragma once

#include "QSModulator.h"
#include "QSOscillator.h"

#include <memory>

class QSModulatorHost;

/*
    A low-frequency oscillator (element <lfo>) on the sampler's sine, saw or square tables, with
    an optional start delay; raw values -1..1, restarted from phase 0 at every noteStarted.

    All three oscillators are made with the modulator, so a shape edit on the message thread
    only selects another one (and asks for a restart from phase 0, as a newly made oscillator
    would start); the audio thread picks the selection up at its next advance. Nothing is made
    or destroyed while the modulator runs.
*/
class QSLFOModulator : public QSModulator
{
public:
    enum Shape
    {
        noShape = 0,
        sine = 1,
        square = 2,
        saw = 3
    };

    /** host may be null; the LFO is then still (raw value 0). */
    QSLFOModulator (QSModulatorHost* host, QSInstrument* instrument, juce::ValueTree element);

    void setSampleRate (double rate) override;
    void noteStarted() override;
    void reset() override;
    float getNextValue() override;
    float getCurrentValue() override;
    void setValueTree (juce::ValueTree newElement) override;
    void skip (int numSamples) override;

    int getShape() const noexcept { return shape.load(); }
    float getFrequency() const noexcept { return frequency.load(); }
    int getDelaySamples() const noexcept { return delaySamples.load(); }
    bool isDelaying() const noexcept { return delaying; }
    bool getRetrigger() const noexcept { return retrigger.load(); }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void readProperty (const juce::Identifier& property);
    QSOscillator& prepareOscillator();

    /** The delay in samples, kept within the int range whatever the rate. */
    static int toDelaySamples (float seconds, double rate) noexcept;

    std::unique_ptr<QSOscillator> sineOscillator, squareOscillator, sawOscillator;
    QSOscillator silentOscillator;
    QSOscillator* running = nullptr; // the audio thread's current oscillator

    double sampleRate = 44100.0;
    float value = 0.0f;
    int delayCounter = 0;
    bool delaying = false;

    std::atomic<int> shape { noShape };
    std::atomic<bool> restartPending { false };
    std::atomic<float> frequency { 10.0f };
    std::atomic<float> modAmount { 1.0f };
    std::atomic<float> delayTime { 0.0f };
    std::atomic<int> delaySamples { 0 };
    std::atomic<bool> retrigger { false };
};
