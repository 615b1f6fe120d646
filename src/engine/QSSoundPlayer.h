#pragma once

#include "engine/QSCurvedADSR.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

class QSMPESampler;
class QSTempoManager;
class QSTuningManager;

/*
    What wave and oscillator players share: the pool they belong to, the note and sound they play,
    their start order (by which a voice steals the oldest player), the amplitude envelope and the
    note and smoothed gains. The players live in the sampler's pools from its construction on and
    are handed to voices while notes play; the audio thread owns their playing state.
*/
class QSSoundPlayer : public juce::ReferenceCountedObject
{
public:
    static constexpr double defaultSampleRate = 44100.0;

    QSSoundPlayer (QSMPESampler* sampler, QSTuningManager* tuning, QSTempoManager* tempo, int playerNumber);
    ~QSSoundPlayer() override;

    /** The rate for the player and its envelope; rates of 0 or less are ignored. [not while audio runs] */
    void setSampleRate (double newSampleRate);
    double getSampleRate() const noexcept { return sampleRate; }

    int getPlayerNumber() const noexcept { return playerNumber; }
    int getNote() const noexcept { return note; }
    bool isFree() const noexcept { return note < 0; }
    juce::int64 getStartCounter() const noexcept { return startCounter; }
    const juce::SynthesiserSound::Ptr& getSound() const noexcept { return sound; }

    /** The voice that started the player, or null. */
    void* getVoice() const noexcept { return voice; }

    QSCurvedADSR& getEnvelope() noexcept { return envelope; }

protected:
    /** Frees the player: no note, no sound, no voice, envelope idle, gains back to 1. [audio, message] */
    void resetPlayingState();

    QSMPESampler* sampler = nullptr;
    QSTuningManager* tuning = nullptr;
    QSTempoManager* tempo = nullptr;
    void* voice = nullptr;
    double sampleRate = defaultSampleRate;
    const int playerNumber;
    int note = -1;
    juce::SynthesiserSound::Ptr sound;
    juce::int64 startCounter = 0;
    QSCurvedADSR envelope;
    float noteGainLeft = 1.0f, noteGainRight = 1.0f;
    juce::LinearSmoothedValue<float> gainLeft, gainRight;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSoundPlayer)
};
