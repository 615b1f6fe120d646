#pragma once

#include "engine/QSModulationData.h"
#include "engine/QSSampleLoader.h"
#include "engine/QSSamplerSound.h"
#include "engine/QSSoundPlayer.h"
#include "engine/QSWaveCacheFile.h"

#include <array>
#include <limits>
#include <memory>
#include <vector>

class QSBusBuffer;

/*
    The player of one sample sound for one voice. The sampler builds its pool of wave players at
    construction; each embeds the sample loader that streams its sound in disk-streaming mode.

    A note resamples the sample by linear interpolation at a pitch ratio (at most 32) made of the
    note, the tuning, the pitch bend and a glide; it follows the sound's start, end and loop (with
    its crossfade), waits for the sound's delay, applies the velocity gain, the curved envelope and
    three equal-power pans, runs through the chain borrowed from its group's pool, takes the group
    and tag volumes, and is added into up to eight output targets.

    Pitch, envelope, pans and volumes are evaluated once per 64-sample step; per sample only the
    interpolation and the gain ramps run. Both modes read a step that meets no end, loop turn,
    crossfade or edge of what was read without a test per sample; only the steps that do meet one
    take the careful per-sample path. Everything the render touches is sized in prepare; the
    audio thread neither allocates nor reads a file nor waits (memory mode reads the file's memory
    buffer, held by a counted reference for the whole note; streaming reads the loader's buffers).
*/
class QSWavePlayer : public QSSoundPlayer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSWavePlayer>;

    static constexpr int defaultBlockSize = 32;
    static constexpr int defaultChannels = 2;
    static constexpr double maxRatio = 32.0;
    /** Frames each streaming block reads beyond the ones it plays (the interpolation partner and
        the carry into the next block). */
    static constexpr int windowGuardFrames = 5;

    QSWavePlayer (QSMPESampler* sampler, QSTuningManager* tuning, QSTempoManager* tempo,
                  std::shared_ptr<QSStreamingThreadPool> threadPool, int playerNumber);
    ~QSWavePlayer() override;

    /** The rate (when above 0, also the envelope's), the block size, the work buffers and the
        streaming window for them, and the loader's smallest read buffer. [not while audio runs] */
    void prepare (double sampleRate, int blockSize);

    /** prepare with the current rate. [not while audio runs] */
    void setBlockSize (int newBlockSize);
    int getBlockSize() const noexcept { return blockSize; }
    int getNumChannels() const noexcept { return channels; }

    /** The frames a streaming block may need at most: blockSize x 32 + 5. [any] */
    static int getWindowFrames (int blockSize) noexcept { return juce::jmax (1, blockSize) * 32 + windowGuardFrames; }

    /** Frees the player: no note, no sound, loader detached, envelope idle, chain given back and
        reset, owner none. Never waits for a fill. [audio, message] */
    void reset();

    /** Starts a sample sound; any other sound is stored but not played (the first render then
        frees the player). heldSeconds is how long the triggering key was held (release
        triggers), 0 for a note-on. A player still playing is first taken from its owner and
        reset (a glide set before stays), so set the new owner after this call. [audio] */
    void startNote (int note, float velocity, const juce::SynthesiserSound::Ptr& sound, double pitchBend,
                    juce::int64 startCounter, double heldSeconds);

    /** Ends the note; without tail-off the player is released from its voice and reset. A release
        time above 0 replaces the sound's own. [audio] */
    void stopNote (bool allowTailOff, double releaseSeconds = 0.0);

    /** Renders numSamples into the sound's targets from startSample on: the host output buffer
        (auxiliary outputs) and the sampler's 17 bus buffers. modulation may be null. [audio] */
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, const juce::OwnedArray<QSBusBuffer>& busBuffers,
                          int startSample, int numSamples, const QSModulationData* modulation);

    void setPitchBend (double semitones) noexcept { pitchBend = semitones; }

    /** Restarts the current sound from its start frame. [audio] */
    void retrigger();

    QSSampleLoader& getLoader() noexcept { return loader; }
    const QSSampleLoader& getLoader() const noexcept { return loader; }

    /** 1 memory, 2 streaming: the mode of the current note. [audio] */
    int getEngineMode() const noexcept { return engineMode; }
    /** Samples still to wait before the note sounds. [audio] */
    juce::int64 getDelayRemaining() const noexcept { return delayRemaining; }
    /** Samples until the next retrigger, -1 for none. [audio] */
    juce::int64 getRetriggerRemaining() const noexcept { return retriggerRemaining; }
    float getReleaseTriggerGain() const noexcept { return releaseTriggerGain; }
    float getVelocityGainLeft() const noexcept { return velocityGainLeft; }
    bool isFinished() const noexcept { return finished; }
    /** The pitch ratio of the last step rendered. [audio] */
    float getLastRatio() const noexcept { return lastRatio; }
    double getPlaybackPosition() const noexcept { return engineMode == memoryMode ? memoryPosition : streamPosition; }

    static constexpr int memoryMode = 1;
    static constexpr int streamingMode = 2;

private:
    void resizeBuffers();
    void freePlayer();
    juce::int64 toSamples (float amount, int unit) const noexcept;
    void restartPositions();

    /** Ratios and gains for n samples; rangeOffset is where they start in the rendered range
        (which picks the modulation step). */
    void computeSteps (int rangeOffset, int n, const QSModulationData* modulation);
    const QSModulationData::Step* getStepEntries (const QSModulationData* modulation, int rangeOffset) const noexcept;
    float getPanGain (float pan, bool right) const noexcept;

    /** Both render into work from 0; they return the samples produced and whether the note ended. */
    int renderFromMemory (int n, bool& ended);
    int renderFromStream (int n, bool& ended);

    void applyVolume (int n, int rangeOffset, const QSModulationData* modulation);
    void applyVelocityBindings (float velocity);
    float getVolumeTarget (const QSModulationData::Step* entries) const noexcept;

    int blockSize = defaultBlockSize;
    int channels = defaultChannels;
    int engineMode = streamingMode;

    QSSamplerSound* samplerSound = nullptr; // kept alive by sound
    QSWaveCacheFile::MemoryBuffer::Ptr memoryBuffer;

    double memoryPosition = 0.0;
    double streamPosition = 0.0;

    juce::AudioBuffer<float> scratch, work, gainCurve, window, carry;
    juce::MidiBuffer noMidi;
    std::vector<float> leftGains, rightGains;

    /** One modulation step of the range computeSteps planned: its ratio, and its gains when
        they hold still over the whole step (the per-sample arrays carry them otherwise). */
    struct StepPlan
    {
        int length = 0;
        float ratio = 1.0f;
        bool constantGains = true;
        float gainLeft = 0.0f, gainRight = 0.0f;
    };

    std::vector<StepPlan> steps;
    int numSteps = 0;

    // The last inputs of the pans and the pitch ratio with what they gave (NaN: none yet).
    std::array<float, 3> panInputs { std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f };
    float panLeft = 1.0f, panRight = 1.0f;
    std::array<double, 3> ratioInputs { std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0 };

    float releaseTriggerGain = 1.0f;
    float lastRatio = 1.0f;
    juce::LinearSmoothedValue<float> volumeGain;
    juce::int64 samplesPlayed = 0;
    juce::int64 delayRemaining = 0;
    juce::int64 retriggerRemaining = -1;
    bool retriggerEnabled = false;
    bool finished = false;
    bool streamEnded = false;
    juce::int64 carryStart = 0;
    int carryCount = 0;
    bool envelopeEnabled = true;

    bool crossfadeActive = false;
    juce::int64 crossfadeSource = 0, crossfadeLength = 0, crossfadeStart = 0;

    QSSampleLoader loader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWavePlayer)
};
