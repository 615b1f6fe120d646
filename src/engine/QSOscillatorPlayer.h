#pragma once

#include "engine/QSOscillator.h"
#include "engine/QSSoundPlayer.h"

#include <memory>

class QSBusBuffer;
class QSModulationData;

/*
    The player of one oscillator sound for one voice. The sampler builds its pool of oscillator
    players at construction, each with a sine oscillator over the sampler's sine table.
*/
class QSOscillatorPlayer : public QSSoundPlayer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSOscillatorPlayer>;

    QSOscillatorPlayer (QSMPESampler* sampler, QSTuningManager* tuning, QSTempoManager* tempo, int playerNumber);
    ~QSOscillatorPlayer() override;

    /** Frees the player. */
    void reset() { resetPlayingState(); }

    /** The rate, the envelope's rate and the effect chain prepared when either changed.
        [not while audio runs] */
    void prepare (double sampleRate, int blockSize);

    bool canPlaySound (const juce::SynthesiserSound* sound) const noexcept;

    /** Starts an oscillator sound; velocity 0..1, heldSeconds 0 for a note-on. [audio] */
    void startNote (int note, float velocity, const juce::SynthesiserSound::Ptr& sound, juce::int64 startCounter,
                    double heldSeconds);
    /** [audio] */
    void stopNote (bool allowTailOff);
    /** No note, no sound: the voice's removal. [audio] */
    void clear() noexcept;
    /** [audio] */
    void setPitchBend (double semitones) noexcept;

    /** As the wave player's. [audio] */
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, const juce::OwnedArray<QSBusBuffer>& busBuffers,
                          int startSample, int numSamples, const QSModulationData* modulation);

    QSOscillator* getOscillator() const noexcept { return oscillator.get(); }

private:
    std::unique_ptr<QSOscillator> oscillator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSOscillatorPlayer)
};
