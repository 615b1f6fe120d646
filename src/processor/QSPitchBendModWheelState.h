#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/*
    The current pitch bend and mod wheel, shared by the incoming MIDI and the editor's pitch-bend
    and mod-wheel strips.

    Incoming MIDI updates the values once per block on the audio thread. A strip moved by the user
    queues a channel-1 controller event stamped with the millisecond counter; the next block merges
    the queued events into its MIDI, spread over the block in their order and relative timing, so
    the sampler plays the user's moves like any other controller input. Events older than 500 ms
    are dropped whenever a new one is queued, so moving a strip while no audio runs does not flood
    the next block.

    One lock guards every field; listeners are called while it is held, on the caller's thread (the
    audio thread for incoming MIDI). A listener must not block and must hand user-interface work to
    the message thread.
*/
class QSPitchBendModWheelState
{
public:
    static constexpr std::uint32_t maximumUserEventAgeMs = 500;

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** channel 1..16, value -1..1. [audio] or [message]; must not block. */
        virtual void pitchBendChanged (int midiChannel, float value) = 0;

        /** channel 1..16, value 0..1. [audio] or [message]; must not block. */
        virtual void modWheelChanged (int midiChannel, float value) = 0;
    };

    QSPitchBendModWheelState();

    /** Follows the block's pitch bends and controller-1 messages, then merges the queued user
        events into the block. [audio] */
    void processMidiBuffer (juce::MidiBuffer& midi, int numSamples);

    /** The pitch-bend strip moved (-1..1). [message] */
    void setPitchBendFromUser (float value);

    /** The mod-wheel strip moved (0..1). [message] */
    void setModWheelFromUser (float value);

    /** [any] */
    float getPitchBend() const;
    /** [any] */
    float getModWheel() const;

    /** [message] */
    void addListener (Listener* listener);
    /** [message] */
    void removeListener (Listener* listener);

private:
    /** Queues one user event and drops those older than the maximum age; lock held. */
    void queueUserEvent (const juce::MidiMessage& message);

    juce::CriticalSection lock;
    float pitchBend = 0.0f;
    float modWheel = 0.0f;

    // Event positions are milliseconds since userEventsEpoch, the counter reading when the queue
    // was last empty, so that they stay small and ordered across a wrap of the 32-bit counter.
    juce::MidiBuffer userEvents, recentUserEvents;
    std::uint32_t userEventsEpoch = 0;

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (QSPitchBendModWheelState)
};
