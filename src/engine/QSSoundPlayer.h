#pragma once

#include "engine/QSCurvedADSR.h"
#include "processor/effects/QSEffectChain.h"
#include "processor/effects/QSEffectChainPool.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>

class QSBusBuffer;
class QSMPESampler;
class QSMPESamplerVoice;
class QSTempoManager;
class QSTuningManager;

/*
    What wave and oscillator players share: the pool they belong to, the note and sound they play,
    their start order (by which a voice steals the oldest player), the amplitude envelope, the
    effect chain of the note, the velocity and smoothed gains, the pitch bend and the glide. The
    players live in the sampler's pools from its construction on and are handed to voices while
    notes play; the audio thread owns their playing state.

    A player renders its note into a private stereo block, runs it through its effect chain and
    then adds it into up to eight output targets (routeToOutputs). The chain is not built when a
    note starts: the sampler keeps, per group, a pool of chains built and prepared on the message
    thread, and a starting note borrows one and gives it back when it ends.
*/
class QSSoundPlayer : public juce::ReferenceCountedObject
{
public:
    static constexpr double defaultSampleRate = 44100.0;
    static constexpr int numOutputs = 8;

    /** Output target codes as the sounds store them. */
    enum TargetCode
    {
        noOutput = 0,
        mainOutput = 1,
        firstAuxStereoOutput = 2,
        lastAuxStereoOutput = 17,
        firstBus = 18,
        lastBus = 33
    };

    /** The (code, volume) pairs of a sound's outputs 1..8, copied once per rendered block. */
    struct OutputTargets
    {
        std::array<int, numOutputs> codes {};
        std::array<float, numOutputs> volumes {};

        /** Copies the targets of any sound with getOutputTarget/getOutputVolume (outputs 1..8). */
        template <typename Sound>
        static OutputTargets of (const Sound& sound) noexcept
        {
            OutputTargets targets;
            for (int k = 0; k < numOutputs; ++k)
            {
                targets.codes[(size_t) k] = sound.getOutputTarget (k + 1);
                targets.volumes[(size_t) k] = sound.getOutputVolume (k + 1);
            }
            return targets;
        }
    };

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

    /** The voice that started the player, or null. [audio] */
    QSMPESamplerVoice* getOwner() const noexcept { return owner; }
    void setOwner (QSMPESamplerVoice* newOwner) noexcept { owner = newOwner; }

    /** Glide from a note (-1: none) over seconds, set by the voice before a start. [audio] */
    void setGlide (int fromNote, float seconds) noexcept
    {
        glideFromNote = fromNote;
        glideTime = seconds;
    }
    int getGlideFromNote() const noexcept { return glideFromNote; }
    float getGlideTime() const noexcept { return glideTime; }

    double getPitchBend() const noexcept { return pitchBend; }

    QSCurvedADSR& getEnvelope() noexcept { return envelope; }

    /** Ends the note with a linear fade over numSamples, whatever its envelope or loop says, and
        frees the player when the fade is done: a stolen voice ends its old note so. A fade
        already running is only ever shortened. [audio] */
    void fadeOut (int numSamples) noexcept;
    bool isFadingOut() const noexcept { return fadeRemaining > 0; }

    /** The chain the current note runs through, or null: the group has no effects, or every
        ready chain of its pool is in use (the note then plays dry rather than build a chain on
        the audio thread). [audio] */
    QSEffectChain* getEffectChain() const noexcept { return effectChain; }

    /** Adds the first two channels of block (numSamples frames from 0) into every target with a
        code and a volume above 0: code 1 bus 0, codes 2..17 the output buffer's channel pair
        2(code - 1), codes 18..33 bus code - 17. Targets whose bus or channels do not exist are
        skipped silently. [audio] */
    static void routeToOutputs (const OutputTargets& targets, juce::AudioBuffer<float>& outputBuffer,
                                const juce::OwnedArray<QSBusBuffer>& busBuffers, const juce::AudioBuffer<float>& block,
                                int startSample, int numSamples) noexcept;

protected:
    /** Gives back the chain of the previous note and takes a ready one from the sampler's pool
        for the group (-1: none). Neither builds nor allocates. [audio] */
    void acquireEffectChain (int groupIndex) noexcept;
    /** [audio] */
    void releaseEffectChain() noexcept;

    /** Applies a running fade-out to the first two channels of block (n frames from 0); true when
        the fade has ended there and the player is to be freed. [audio] */
    bool applyFadeOut (juce::AudioBuffer<float>& block, int n) noexcept;

    /** Frees the player: no note, no sound, no owner, envelope idle, gains back to 1. [audio, message] */
    void resetPlayingState();

    QSMPESampler* sampler = nullptr;
    QSTuningManager* tuning = nullptr;
    QSTempoManager* tempo = nullptr;
    QSMPESamplerVoice* owner = nullptr;
    double sampleRate = defaultSampleRate;
    const int playerNumber;
    int note = -1;
    juce::SynthesiserSound::Ptr sound;
    juce::int64 startCounter = 0;
    double pitchBend = 0.0;
    QSCurvedADSR envelope;
    QSEffectChain* effectChain = nullptr;
    QSEffectChainPool* effectChainPool = nullptr;
    float velocityGainLeft = 1.0f, velocityGainRight = 1.0f;
    juce::LinearSmoothedValue<float> gainLeft, gainRight;
    float glideTime = 0.0f;
    int glideFromNote = -1;
    int fadeLength = 0, fadeRemaining = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSoundPlayer)
};
