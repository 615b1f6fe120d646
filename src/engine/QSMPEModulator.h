#pragma once

#include "QSModulator.h"

/*
    The common body of the MPE timbre and pressure modulators: a slew limiter on the note's
    14-bit MPE value. The set writes the value before every step (setInput); the output follows a
    rise over risingSmoothingTime and a fall over fallingSmoothingTime (milliseconds), each as a
    linear ramp that restarts whenever the target changes.
*/
class QSMPEModulator : public QSModulator
{
public:
    QSMPEModulator (QSInstrument* instrument, juce::ValueTree element, Kind kind);

    void setSampleRate (double rate) override;
    void noteStarted() override;
    float getNextValue() override;
    float getCurrentValue() override;
    void setValueTree (juce::ValueTree newElement) override;
    void skip (int numSamples) override;

    /** The note's MPE value, 0..16383. [audio] */
    void setInput (int mpeValue);

    float getOutput() const noexcept { return output; }
    int getRisingSteps() const noexcept { return rising.steps; }
    int getFallingSteps() const noexcept { return falling.steps; }

protected:
    /** The next input is taken at once instead of smoothed. [audio] */
    void forgetInput() noexcept { initialised = false; }

private:
    struct LinearSmoother
    {
        float current = 0.0f;
        float target = 0.0f;
        int countdown = 0;
        int steps = 0;
        float step = 0.0f;

        void setTarget (float newTarget) noexcept;
        void jumpTo (float v) noexcept;
        float getNext() noexcept;
    };

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void readProperty (const juce::Identifier& property);
    void applyPendingTimes();

    float sampleRate = 44100.0f;
    bool initialised = false;
    float input = 0.0f;
    float output = 0.0f;
    LinearSmoother rising;
    LinearSmoother falling;
    std::atomic<float> modAmount { 1.0f };

    // Smoothing times in seconds, written on the message thread and turned into ramp lengths by
    // the audio thread at its next advance.
    std::atomic<float> risingTime { 0.0f };
    std::atomic<float> fallingTime { 0.0f };
    std::atomic<bool> risingChanged { false };
    std::atomic<bool> fallingChanged { false };
};
