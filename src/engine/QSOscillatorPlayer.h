#pragma once

#include "engine/GayageumPluckOscillator.h"
#include "engine/QSOscillator.h"
#include "engine/QSSoundPlayer.h"
#include "engine/SteppedWavetableOscillator.h"
#include "engine/WavetableOscillator.h"
#include "engine/WhiteNoiseOscillator.h"

#include <optional>
#include <vector>

class QSBusBuffer;
class QSModulationData;
class QSOscillatorSound;

/*
    The player of one oscillator sound for one voice. The sampler builds its pool of oscillator
    players at construction and keeps them for its whole life.

    A note gets a freshly constructed oscillator of its sound's waveform. Making one with new at
    every start would allocate on the audio thread and free the previous note's oscillator there
    (and the pluck string carries a 16 KB delay line), so each player holds one oscillator of
    every kind in place and re-constructs the one it needs at the start, which gives the same
    fresh state without touching the heap.

    Pitch, envelope, pan and volume are evaluated once per 64-sample step; only the oscillator
    and the two gain ramps run per sample. The per-sample arrays and the work block are sized in
    prepare (and at construction for 512 samples); a block longer than that is rendered in
    pieces rather than growing them on the audio thread.
*/
class QSOscillatorPlayer : public QSSoundPlayer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSOscillatorPlayer>;

    static constexpr int initialBlockCapacity = 512;

    QSOscillatorPlayer (QSMPESampler* sampler, QSTuningManager* tuning, QSTempoManager* tempo, int playerNumber);
    ~QSOscillatorPlayer() override;

    /** Frees the player. [audio, message] */
    void reset() { resetPlayingState(); }

    /** The rate (when above 0, also the envelope's) and room for blocks of blockSize samples.
        The effect chain is not prepared here: notes borrow chains that their group's pool has
        prepared for the host's largest block. [not while audio runs] */
    void prepare (double sampleRate, int blockSize);

    /** Whether the sound is an oscillator sound. [any] */
    bool canPlaySound (const juce::SynthesiserSound* sound) const noexcept;

    /** Starts an oscillator sound (anything else is ignored); velocity 0..1, heldSeconds how long
        the triggering key was held, 0 for a note-on. Set the glide before. Allocates nothing.
        [audio] */
    void startNote (int note, float velocity, const juce::SynthesiserSound::Ptr& sound, juce::int64 startCounter,
                    double heldSeconds);

    /** With tail-off the envelope releases (a release of 0 ends it at once, so the next render
        frees the player); without, the player is freed now. [audio] */
    void stopNote (bool allowTailOff);

    /** No note, no sound, no owner: the voice's removal. [audio] */
    void clear() noexcept;

    /** Stores the bend and retunes a playing oscillator at once. [audio] */
    void setPitchBend (double semitones) noexcept;

    /** Renders numSamples into the sound's targets from startSample on: the host output buffer
        (auxiliary outputs) and the sampler's 17 bus buffers. modulation (the voice's, may be
        null) drives the tuning, volume and pan and goes to the effect chain. Frees the player
        instead when its envelope has ended. [audio] */
    void renderNextBlock (juce::AudioBuffer<float>& outputBuffer, const juce::OwnedArray<QSBusBuffer>& busBuffers,
                          int startSample, int numSamples, const QSModulationData* modulation);

    /** The oscillator of the current (or last) note, null without a sampler. [audio] */
    QSOscillator* getOscillator() const noexcept { return oscillator; }

    /** The gain that a release trigger's held time gave the current note (1 for a note-on). */
    float getReleaseTriggerGain() const noexcept { return releaseTriggerGain; }

    /** Samples rendered since the start of the note: the glide's clock. */
    juce::int64 getSamplesPlayed() const noexcept { return samplesPlayed; }

    /** The equal-power gains of a pan -1..1, read from the sampler's sine table as the voices'
        pans are: {left, right}. [any] */
    static std::pair<float, float> panGains (const juce::AudioBuffer<float>& sineTable, float pan) noexcept;

private:
    /** Fills frequencies and gains for numSamples samples whose first one lies firstStep steps
        into the block. [audio] */
    void computeBlockParameters (int numSamples, int firstStep, const QSOscillatorSound& oscillatorSound,
                                 const QSModulationData* modulation) noexcept;
    void renderPiece (juce::AudioBuffer<float>& outputBuffer, const juce::OwnedArray<QSBusBuffer>& busBuffers, int startSample,
                      int numSamples, int firstStep, const QSOscillatorSound& oscillatorSound,
                      const QSModulationData* modulation);
    QSOscillator* makeOscillator (const QSOscillatorSound& oscillatorSound) noexcept;
    float tunedNote (int noteNumber) const noexcept;
    static float noteFrequency (double note) noexcept;

    juce::int64 samplesPlayed = 0;
    QSOscillator* oscillator = nullptr;

    // One of each kind, re-constructed in place at each start.
    std::optional<WavetableOscillator> sineOscillator;
    std::optional<SteppedWavetableOscillator> sawOscillator, squareOscillator;
    std::optional<WhiteNoiseOscillator> noiseOscillator;
    std::optional<GayageumPluckOscillator> pluckOscillator;
    juce::Random noiseSeeds;

    std::vector<float> leftGains, rightGains, frequencies;
    int arrayCapacity = 0;
    juce::AudioBuffer<float> work;
    juce::MidiBuffer noMidi;
    float releaseTriggerGain = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSOscillatorPlayer)
};
