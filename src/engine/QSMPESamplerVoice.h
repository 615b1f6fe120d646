#pragma once

#include "engine/QSModulationData.h"
#include "engine/QSModulatorSetSlot.h"
#include "engine/QSOscillatorPlayer.h"
#include "engine/QSOscillatorSound.h"
#include "engine/QSSamplerSound.h"
#include "engine/QSWavePlayer.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

class QSAudioProcessor;
class QSBusBuffer;
class QSInstrument;
class QSMPESampler;

/*
    One voice of the sampler: it turns one MPE note (or one controller trigger) into sound by
    taking players from the sampler's pools for the sounds that match, and it is active while it
    holds players (a note voice also while its key is down, so that its release sounds start even
    when its key press matched nothing). The sampler owns 15 note voices in the synthesiser's
    voice list and 4 controller voices of its own.

    A start walks the sampler's sounds: attack sounds (or, failing that, legato sounds while
    another voice holds a key and first sounds while none does) on a key press, release sounds on
    a key release, controller-triggered sounds on a controller message. Before a player starts,
    players of earlier sounds may be stopped: the same sound on the same note, sounds silenced by
    one of the new sound's tags, and sounds over their tag's polyphony.

    The voice keeps its players in vectors whose storage is reserved for the whole pool up front:
    adding and removing on the audio thread then only moves pointers and reference counts. Its
    modulator set is built on the message thread (or while preparing) and taken over at note
    start through a slot, so nothing of it is built on the audio thread.

    Threads: the note callbacks, starting sounds and rendering run on the audio thread; preparing
    and rebuilding the modulators run on the message thread or where the host prepares.
*/
class QSMPESamplerVoice : public juce::MPESynthesiserVoice
{
public:
    /** What a start answers: a key press, a key release or a controller message. */
    enum StartTrigger
    {
        attackStart = 1,
        releaseStart = 2,
        controllerStart = 3
    };

    QSMPESamplerVoice (QSAudioProcessor* processor, QSMPESampler* sampler, QSInstrument* instrument, int voiceNumber);
    ~QSMPESamplerVoice() override;

    /** The rate and the block size, then rebuildModulators, whose set and data the voice takes at
        once. [not while audio runs] */
    virtual void prepare (double sampleRate, int blockSize);

    /** Builds a fresh voice modulator set from the instrument's modulators section, with
        modulation data sized for its bindings and the global ones, and hands both to the audio
        thread, which takes them at the next note start. A preset loaded after the host prepared
        is so heard with all its bindings. [message] */
    void rebuildModulators();

    /** Room for that many players of each kind, so that adding never allocates. [not while audio runs] */
    void reservePlayers (int count);

    bool isActive() const override;

    /** [audio] */
    void noteStarted() override;
    void noteStopped (bool allowTailOff) override;
    void notePressureChanged() override;
    void notePitchbendChanged() override;
    void noteTimbreChanged() override;
    void noteKeyStateChanged() override { }

    /** Voices render through the sampler's sub-block rendering, not through the synthesiser. */
    void renderNextBlock (juce::AudioBuffer<float>&, int, int) override { }
    void renderNextBlock (juce::AudioBuffer<double>&, int, int) override { }

    /** Starts the sounds that answer the trigger (see the class comment); note -1 and velocity
        -1 for a controller trigger, controller number and value -1 for note triggers. True when
        a player started. When another thread is changing the sound list, a player pool or a
        group's oscillators, the start is deferred to the next block instead. [audio] */
    bool startSounds (int trigger, int channel, int note, float velocity, int controllerNumber, int controllerValue,
                      double pitchBendSemitones, double heldSeconds);

    /** A start that found the sounds or the players being changed by another thread, kept by
        the sampler for the next block. */
    struct DeferredStart
    {
        QSMPESamplerVoice* voice = nullptr;
        int trigger = 0, channel = 0, note = -1;
        float velocity = 0.0f;
        int controllerNumber = -1, controllerValue = -1;
        double pitchBendSemitones = 0.0, heldSeconds = 0.0;
        juce::uint16 noteID = 0;
    };

    /** Tries a start deferred by startSounds again: one of a note that the voice has left, or
        an attack whose key is up by now, is dropped. [audio] */
    void retryStart (const DeferredStart& start);

    /** startSounds for a controller message. [audio] */
    bool startControllerSounds (int channel, int controllerNumber, int controllerValue);

    /** Takes a wave player (free, else the oldest is stolen) and starts the sound on it. [audio] */
    bool startWavePlayer (QSSamplerSound& sound, int note, double pitchBendSemitones, bool legato, double heldSeconds);
    /** The same for an oscillator sound. [audio] */
    bool startOscillatorPlayer (QSOscillatorSound& sound, int note, bool legato, double heldSeconds);

    /** Renders every player this voice holds into the buses (and the host output for auxiliary
        targets), after running the voice's modulators over the global modulation. Players that
        have become free or belong to another voice are dropped. [audio] */
    void renderBlock (juce::AudioBuffer<float>& outputBuffer, const juce::OwnedArray<QSBusBuffer>& busBuffers, int startSample,
                      int numSamples, const QSModulationData* globalModulation);

    /** Lets go of a player (it stays in the sampler's pool); no-op when the voice does not hold
        it. Never frees: the pool keeps every player alive. [audio] */
    void removePlayer (QSSoundPlayer* player) noexcept;

    /** Key state off with the centre note-off velocity, as turning every voice off wants it. [audio] */
    void markNoteOff() noexcept;

    int getNumWavePlayers() const noexcept { return (int) wavePlayers.size(); }
    int getNumOscillatorPlayers() const noexcept { return (int) oscillatorPlayers.size(); }
    QSWavePlayer* getWavePlayer (int index) const noexcept;
    QSOscillatorPlayer* getOscillatorPlayer (int index) const noexcept;
    bool holdsPlayer (const QSSoundPlayer* player) const noexcept;

    int getVoiceNumber() const noexcept { return voiceNumber; }
    double getVelocity() const noexcept { return velocity; }
    int getBlockSize() const noexcept { return blockSize; }
    /** The set in use, or null before the first note took one. [audio] */
    QSModulatorSet* getModulators() const noexcept;
    /** The modulation data the set in use writes into, sized for it; null before the first. [audio] */
    const QSModulationData* getModulationData() const noexcept;

    /** The note-on velocity (7 bits) through the user's velocity curve, as 0..1. */
    static double curvedVelocity (int processedVelocity) noexcept;

protected:
    /** Whether the player sounds in a way that silencing and tag polyphony count. [audio] */
    static bool countsForTags (QSWavePlayer& player, const QSSamplerSound& playerSound) noexcept;
    /** Stops a player as silencing and tag polyphony do: with tail-off for a decay or "normal"
        silencing, else a cut. [audio] */
    static void silence (QSWavePlayer& player, const QSSamplerSound& playerSound) noexcept;
    void stopWavePlayerAt (size_t index, bool allowTailOff) noexcept;
    /** Every player still held ends with the short stolen-note fade. [audio] */
    void fadeOutHeldPlayers() noexcept;
    void dropFinishedPlayers() noexcept;
    void prepareWaveStart (QSSamplerSound& sound, int note, bool& anyStarted, double pitchBendSemitones, bool legato,
                           double heldSeconds);
    /** Oscillator sounds are matched with the matching note and play the played note. */
    void startOscillatorSounds (int matchingNote, int note, float noteVelocity, bool legato, double heldSeconds,
                                bool& anyStarted);
    void refreshCurvedExpression() noexcept;
    /** After an attack's startSounds, whether it started now or was retried: the note becomes the
        last one played when a player started, and the modulator set in use (a start may have
        taken a newer one) gets the note's channel and velocity. [audio] */
    void finishAttackStart (bool started, int channel, int note) noexcept;

    QSAudioProcessor* processor = nullptr;
    QSMPESampler* sampler = nullptr;
    QSInstrument* instrument = nullptr;
    juce::CriticalSection voiceLock;
    std::vector<QSWavePlayer::Ptr> wavePlayers;
    std::vector<QSOscillatorPlayer::Ptr> oscillatorPlayers;

    /** A voice modulator set and the modulation data sized for its bindings and the global ones,
        built together on the message thread and taken over together at a note start: a set
        never writes into data made for another (entries beyond its room would be dropped). */
    struct VoiceModulation
    {
        std::unique_ptr<QSModulatorSet> set;
        QSModulationData data;
    };

    /** Room beyond the set's and the global bindings, for global modulators rebuilt without the
        voices. */
    static constexpr int spareModulationEntries = 16;

    QSHandOverSlot<VoiceModulation> modulatorSlot;
    const int voiceNumber;
    double velocity = 0.0;
    int blockSize = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMPESamplerVoice)
};
