#pragma once

#include "engine/QSOscillatorPlayer.h"
#include "engine/QSWavePlayer.h"

#include <juce_audio_basics/juce_audio_basics.h>

class QSAudioProcessor;
class QSInstrument;
class QSMPESampler;

/*
    One voice of the sampler: it turns one MPE note (or one controller trigger) into sound by
    taking players from the sampler's pools for the sounds that match, and it is active while it
    holds players. The sampler owns 15 note voices in the synthesiser's voice list and 4
    controller voices of its own.

    Threads: the note callbacks and rendering run on the audio thread; preparing runs where the
    host prepares the processor.
*/
class QSMPESamplerVoice : public juce::MPESynthesiserVoice
{
public:
    QSMPESamplerVoice (QSAudioProcessor* processor, QSMPESampler* sampler, QSInstrument* instrument, int voiceNumber);
    ~QSMPESamplerVoice() override;

    /** The rate and the block size. [not while audio runs] */
    virtual void prepare (double sampleRate, int blockSize);

    bool isActive() const override { return !wavePlayers.isEmpty() || !oscillatorPlayers.isEmpty(); }

    /** [audio] */
    void noteStarted() override;
    void noteStopped (bool allowTailOff) override;
    void notePressureChanged() override { }
    void notePitchbendChanged() override { }
    void noteTimbreChanged() override { }
    void noteKeyStateChanged() override { }

    /** Voices render through the sampler's sub-block rendering, not through the synthesiser. */
    void renderNextBlock (juce::AudioBuffer<float>&, int, int) override { }
    void renderNextBlock (juce::AudioBuffer<double>&, int, int) override { }

    /** Lets go of a player (it stays in the sampler's pool); no-op when the voice does not hold
        it. Never frees: the pool keeps every player alive. [audio] */
    void removePlayer (QSSoundPlayer* player) noexcept;

    int getNumWavePlayers() const noexcept { return wavePlayers.size(); }
    int getNumOscillatorPlayers() const noexcept { return oscillatorPlayers.size(); }

    int getVoiceNumber() const noexcept { return voiceNumber; }
    double getVelocity() const noexcept { return velocity; }
    int getBlockSize() const noexcept { return blockSize; }

    /** The note-on velocity (7 bits) through the user's velocity curve, as 0..1. */
    static double curvedVelocity (int processedVelocity) noexcept;

protected:
    QSAudioProcessor* processor = nullptr;
    QSMPESampler* sampler = nullptr;
    QSInstrument* instrument = nullptr;
    juce::CriticalSection voiceLock;
    juce::ReferenceCountedArray<QSWavePlayer> wavePlayers;
    juce::ReferenceCountedArray<QSOscillatorPlayer> oscillatorPlayers;
    const int voiceNumber;
    double velocity = 0.0;
    int blockSize = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMPESamplerVoice)
};
