#pragma once

/** A source of one audio signal per sample, driven by an oscillator player or a modulator.

    The player tunes it, resets and excites it once per note, then calls setFrequency before every
    getNextSample, so setFrequency must be cheap when the frequency does not change. No operation
    allocates; all of them run on the audio thread of their owner. The base class is silent.
*/
class QSOscillator
{
public:
    virtual ~QSOscillator() = default;

    virtual void setFrequency (float frequency, float sampleRate)
    {
        (void) frequency;
        (void) sampleRate;
    }

    virtual void reset() { }

    virtual float getNextSample() { return 0.0f; }

    /** Advances the oscillator by numSamples without producing output. */
    virtual void skip (int numSamples) { (void) numSamples; }

    /** Starts a note, for oscillators that are struck rather than run (velocity 0..1). */
    virtual void excite (float velocity) { (void) velocity; }
};
