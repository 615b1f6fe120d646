#pragma once

#include "QSCurvedADSR.h"
#include "QSModulator.h"

/** A curved ADSR envelope as a modulator (element <envelope>): raw values 0..1, started by
    noteStarted and released by noteStopped. Times are read in seconds. */
class QSEnvelopeModulator : public QSModulator
{
public:
    QSEnvelopeModulator (QSInstrument* instrument, juce::ValueTree element);

    void setSampleRate (double rate) override;
    void noteStarted() override;
    void noteStopped() override;
    void reset() override;
    float getNextValue() override;
    float getCurrentValue() override;
    void setValueTree (juce::ValueTree newElement) override;
    void skip (int numSamples) override;

    /** The envelope, for inspection; change it only through the element. */
    const QSCurvedADSR& getEnvelope() const noexcept { return envelope; }

private:
    enum Setting
    {
        attackSetting,
        attackCurveSetting,
        decaySetting,
        decayCurveSetting,
        sustainSetting,
        releaseSetting,
        releaseCurveSetting,
        numSettings
    };

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    bool readProperty (const juce::Identifier& property);
    void applySetting (int setting);
    void applyPendingSettings();

    QSCurvedADSR envelope;
    float value = 0.0f;
    std::atomic<float> modAmount { 1.0f };

    // Written on the message thread, taken over by the envelope on the audio thread.
    std::array<std::atomic<float>, numSettings> pendingValues;
    std::array<std::atomic<bool>, numSettings> pending;
    std::atomic<bool> anyPending { false };
};
