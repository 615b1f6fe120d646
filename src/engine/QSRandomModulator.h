#pragma once

#include "QSModulator.h"

class QSModulatorHost;

/*
    Random values -1..1 (element <random>): a new value at every note (mode "note_on") or every
    1 / frequency seconds ("periodic"). With a seed the sequence is reproducible sample by
    sample; without one, the count is advanced per step and a value is drawn at most once per
    step.

    The generator belongs to the audio thread; a seed edit on the message thread is handed over
    and applied at the next advance.
*/
class QSRandomModulator : public QSModulator
{
public:
    enum Mode
    {
        noteOnMode = 0,
        periodicMode = 1
    };

    static constexpr juce::int64 defaultSeed = 34871985721975LL;

    QSRandomModulator (QSModulatorHost* host, QSInstrument* instrument, juce::ValueTree element);

    void setSampleRate (double rate) override;
    void noteStarted() override;
    void reset() override;
    float getNextValue() override;
    float getCurrentValue() override;
    void setValueTree (juce::ValueTree newElement) override;
    void skip (int numSamples) override;

    float getValue() const noexcept { return value; }
    float getPeriodSamples() const noexcept { return periodSamples.load(); }
    int getMode() const noexcept { return mode.load(); }
    bool hasSeedValue() const noexcept { return hasSeed.load(); }

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void readProperty (const juce::Identifier& property);
    void updatePeriod();
    void applyPendingSeed();
    void drawValue();

    juce::Random random;
    double sampleRate = 44100.0;
    float value = 0.0f;
    int counter = 0;

    std::atomic<juce::int64> seed { defaultSeed };
    std::atomic<bool> hasSeed { false };
    std::atomic<bool> seedPending { false };
    std::atomic<float> frequency { 10.0f };
    std::atomic<float> periodSamples { 4410.0f };
    std::atomic<float> modAmount { 1.0f };
    std::atomic<int> mode { noteOnMode };
    std::atomic<bool> retrigger { false };
};
