/*
 * Keeps one pitch bend and one modulation wheel value, fed both by incoming MIDI and by the user's
 * moves. processMidiBuffer takes changes from the block, then adds the user's queued events to it;
 * the setters update the value, queue a message and notify. One lock guards the values, the queue
 * and the listeners, and listeners are called while it is held, so they should return quickly.
 */
#include "QSPitchBendModWheelState.h"

namespace
{
constexpr int modWheelController = 1;
constexpr int userChannel = 1;
constexpr int reservedUserEventBytes = 4096;
} // namespace

QSPitchBendModWheelState::QSPitchBendModWheelState()
{
    userEvents.ensureSize (reservedUserEventBytes);
    recentUserEvents.ensureSize (reservedUserEventBytes);
}

void QSPitchBendModWheelState::processMidiBuffer (juce::MidiBuffer& midi, int numSamples)
{
    const juce::ScopedLock sl (lock);

    for (const auto metadata : midi)
    {
        const auto* data = metadata.data;

        // Both messages read below need data[2]; shorter ones are skipped.
        if (metadata.numBytes < 3)
            continue;

        const auto status = data[0] & 0xf0;
        const auto channel = (data[0] & 0x0f) + 1;

        if (status == 0xe0)
        {
            // The 14-bit value maps 0 to -1 and 16383 to 1; the centre, 8192, lands at about
            // 0.00006, not exactly 0.
            const auto value = (float) (data[2] * 128 + data[1]) * 2.0f / 16383.0f - 1.0f;

            if (value != pitchBend)
            {
                pitchBend = value;
                listeners.call ([channel, value] (Listener& l) { l.pitchBendChanged (channel, value); });
            }
        }
        else if (status == 0xb0 && data[1] == modWheelController)
        {
            const auto value = (float) data[2] / 127.0f;

            if (value != modWheel)
            {
                modWheel = value;
                listeners.call ([channel, value] (Listener& l) { l.modWheelChanged (channel, value); });
            }
        }
    }

    // The user's events join after the scan, so they are not taken for new changes: a user value
    // of 0 is sent as 8191, which would read back as about -0.00006.
    if (userEvents.isEmpty())
        return;

    const auto first = userEvents.getFirstEventTime();
    const auto last = userEvents.getLastEventTime();
    // Spreads the queued milliseconds over the block: events at 0, 5 and 9 ms in 512 samples land
    // at 0, 256 and 461. The added 1 prevents a division by zero for a single moment.
    const auto scale = (double) numSamples / (double) (last - first + 1);
    const auto lastSample = juce::jmax (0, numSamples - 1);

    for (const auto metadata : userEvents)
    {
        const auto position = juce::roundToInt (scale * (double) (metadata.samplePosition - first));
        // Rounding can reach numSamples, as when 99.9 becomes 100 in a block of 100, so the
        // position is clamped.
        midi.addEvent (metadata.data, metadata.numBytes, juce::jlimit (0, lastSample, position));
    }

    userEvents.clear();
}

void QSPitchBendModWheelState::setPitchBendFromUser (float value)
{
    const juce::ScopedLock sl (lock);

    // Written as a negated range test so that NaN is refused too.
    if (!(value >= -1.0f && value <= 1.0f) || value == pitchBend)
        return;

    const auto v = (int) ((value + 1.0f) * 16383.0f * 0.5f);
    queueUserEvent (juce::MidiMessage (0xe0 | (userChannel - 1), v & 0x7f, (v >> 7) & 0x7f));

    pitchBend = value;
    listeners.call ([value] (Listener& l) { l.pitchBendChanged (userChannel, value); });
}

void QSPitchBendModWheelState::setModWheelFromUser (float value)
{
    const juce::ScopedLock sl (lock);

    if (!(value >= 0.0f && value <= 1.0f) || value == modWheel)
        return;

    queueUserEvent (juce::MidiMessage (0xb0 | (userChannel - 1), modWheelController, ((int) (value * 127.0f)) & 0x7f));

    modWheel = value;
    listeners.call ([value] (Listener& l) { l.modWheelChanged (userChannel, value); });
}

// Expects the caller to hold the lock. Positions are milliseconds since the first queued event,
// which processMidiBuffer turns into samples.
void QSPitchBendModWheelState::queueUserEvent (const juce::MidiMessage& message)
{
    const auto now = juce::Time::getMillisecondCounter();

    if (userEvents.isEmpty())
        userEventsEpoch = now;

    const auto position = (int) (now - userEventsEpoch);
    userEvents.addEvent (message, position);

    if (position > (int) maximumUserEventAgeMs)
    {
        // Drop what is older than the maximum age and count the rest from the oldest kept moment.
        // Into a buffer sized at construction: nothing is allocated while the audio thread may be
        // waiting for the lock.
        const auto cutoff = position - (int) maximumUserEventAgeMs;
        recentUserEvents.clear();

        for (const auto metadata : userEvents)
            if (metadata.samplePosition >= cutoff)
                recentUserEvents.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition - cutoff);

        userEvents.swapWith (recentUserEvents);
        recentUserEvents.clear();
        // The epoch moves by the same amount as the positions, so later events stay on the same
        // time base.
        userEventsEpoch += (std::uint32_t) cutoff;
    }
}

float QSPitchBendModWheelState::getPitchBend() const
{
    const juce::ScopedLock sl (lock);
    return pitchBend;
}

float QSPitchBendModWheelState::getModWheel() const
{
    const juce::ScopedLock sl (lock);
    return modWheel;
}

void QSPitchBendModWheelState::addListener (Listener* listener)
{
    const juce::ScopedLock sl (lock);
    listeners.add (listener);
}

void QSPitchBendModWheelState::removeListener (Listener* listener)
{
    // Waits for a notification running on another thread, so the listener is not removed in the
    // middle of it.
    const juce::ScopedLock sl (lock);
    listeners.remove (listener);
}
