#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/*
    The musical tempo the engine follows: the host's tempo (120 beats per minute when the host
    gives none or an unusable one), the host's play state, and the length of a beat in seconds and
    in samples at the current sample rate.

    The processor updates it from the host's play head at the start of every block and gives it
    the sample rate when it is prepared. Sequence players, delay effects and wave players read it;
    listeners are told of every change of tempo or sample rate and of the play state, on the
    thread that made the change (normally the audio thread).

    Listeners register in their constructors and leave in their destructors, which may happen on
    the message thread while the audio thread notifies. The listener list is therefore guarded by
    a lock that both sides hold only briefly: once removeListener has returned, the listener is
    never called again.
*/
class QSTempoManager
{
public:
    static constexpr float defaultBpm = 120.0f;
    static constexpr float defaultSampleRate = 44100.0f;

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** [audio] or where the processor is prepared. Must not block. */
        virtual void tempoChanged (float bpm, float samplesPerBeat) = 0;

        /** [audio]. Must not block. */
        virtual void playStateChanged (bool isPlaying) = 0;
    };

    QSTempoManager();

    /** [any] */
    void addListener (Listener* listener);
    /** [any] After this returns the listener is not called again. */
    void removeListener (Listener* listener);

    /** Reads tempo and play state from the host; a null play head counts as a host that reports
        no position. [audio] */
    void updateFromPlayHead (juce::AudioPlayHead* playHead);

    /** Takes a new tempo and notifies the listeners when it differs from the current one. [audio] */
    void setBpm (float newBpm);

    /** Takes a new sample rate and notifies the listeners when it differs. [not while audio runs] */
    void setSampleRate (double newSampleRate);

    /** Stores the play state and notifies the listeners when it changed. [audio] */
    void setPlaying (bool shouldBePlaying);

    /** Recomputes the beat lengths from tempo and sample rate without notifying anyone. [audio] */
    void recalculate();

    /** [any] */
    float getBpm() const noexcept { return bpm.load (std::memory_order_relaxed); }
    /** [any] */
    bool getIsPlaying() const noexcept { return isPlaying.load (std::memory_order_relaxed); }
    /** [any] */
    float getSecondsPerBeat() const noexcept { return secondsPerBeat.load (std::memory_order_relaxed); }
    /** [any] */
    float getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    /** [any] */
    float getSamplesPerBeat() const noexcept { return samplesPerBeat.load (std::memory_order_relaxed); }
    /** The beat length at a fixed 120 beats per minute, for players that ignore the host tempo. [any] */
    float getSamplesPerBeatAt120() const noexcept { return samplesPerBeatAt120.load (std::memory_order_relaxed); }

    /** The last position the host reported, absent when it reported none. [audio] */
    const juce::Optional<juce::AudioPlayHead::PositionInfo>& getLastPosition() const noexcept { return lastPosition; }

private:
    void notifyTempoChanged();

    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    juce::Optional<juce::AudioPlayHead::PositionInfo> lastPosition;
    std::atomic<float> bpm { defaultBpm };
    std::atomic<bool> isPlaying { false };
    std::atomic<float> secondsPerBeat { 60.0f / defaultBpm };
    std::atomic<float> sampleRate { defaultSampleRate };
    std::atomic<float> samplesPerBeat { defaultSampleRate * 60.0f / defaultBpm };
    std::atomic<float> samplesPerBeatAt120 { defaultSampleRate * 0.5f };

    JUCE_DECLARE_NON_COPYABLE (QSTempoManager)
};
