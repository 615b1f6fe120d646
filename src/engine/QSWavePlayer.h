#pragma once

#include "engine/QSSampleLoader.h"
#include "engine/QSSoundPlayer.h"

#include <memory>

class QSBusBuffer;
class QSModulationData;

/*
    The player of one sample sound for one voice. The sampler builds its pool of wave players at
    construction; each embeds the sample loader that streams its sound in disk-streaming mode.
*/
class QSWavePlayer : public QSSoundPlayer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSWavePlayer>;

    static constexpr int defaultBlockSize = 32;
    static constexpr int defaultChannels = 2;

    QSWavePlayer (QSMPESampler* sampler, QSTuningManager* tuning, QSTempoManager* tempo,
                  std::shared_ptr<QSStreamingThreadPool> threadPool, int playerNumber);
    ~QSWavePlayer() override;

    /** The rate (when above 0, also the envelope's), the block size, the effect chain prepared
        for them and the read windows sized. [not while audio runs] */
    void prepare (double sampleRate, int blockSize);

    /** [not while audio runs] */
    void setBlockSize (int newBlockSize);
    int getBlockSize() const noexcept { return blockSize; }
    int getNumChannels() const noexcept { return channels; }

    /** Frees the player and clears its loader's read state. [message; audio only under the
        sampler's soundsLock with no fill running] */
    void reset();

    /** Starts a sample sound; any other sound is stored but not played. heldSeconds is how long
        the triggering key was held (release triggers), 0 for a note-on. [audio] */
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

private:
    int blockSize = defaultBlockSize;
    int channels = defaultChannels;
    QSSampleLoader loader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWavePlayer)
};
