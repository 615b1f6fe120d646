#pragma once

#include "engine/QSSequenceManager.h"
#include "engine/QSSequencePlayer.h"
#include "engine/QSTempoManager.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <vector>

namespace qstest
{
/** One MIDI event a player wrote, at its position counted from the first rendered sample. */
struct SequenceEvent
{
    juce::int64 time = 0;
    bool isNoteOn = false;
    int note = 0;
    int velocity = 0;

    bool operator== (const SequenceEvent& other) const
    {
        return time == other.time && isNoteOn == other.isNoteOn && note == other.note && velocity == other.velocity;
    }
};

/** A <sequence> element from note children given as (position, note text, velocity, length). */
struct SequenceNoteSpec
{
    int position;
    const char* note;
    double velocity;
    int length;
};

inline juce::ValueTree makeSequence (std::initializer_list<SequenceNoteSpec> notes, int length = 16, double rate = 1.0)
{
    juce::ValueTree sequence ("sequence");
    sequence.setProperty ("length", length, nullptr);
    sequence.setProperty ("rate", rate, nullptr);

    for (const auto& n : notes)
    {
        juce::ValueTree note ("note");
        note.setProperty ("position", n.position, nullptr);
        note.setProperty ("note", n.note, nullptr);
        note.setProperty ("velocity", n.velocity, nullptr);
        note.setProperty ("length", n.length, nullptr);
        sequence.appendChild (note, nullptr);
    }

    return sequence;
}

/** Renders numSamples in blocks through render (a callable taking MidiBuffer& and a block size)
    and collects the events with their absolute times, starting at startTime. */
template <typename Render>
std::vector<SequenceEvent> collectEvents (Render&& render, int numSamples, int blockSize, juce::int64 startTime = 0)
{
    std::vector<SequenceEvent> events;
    juce::MidiBuffer midi;

    for (int done = 0; done < numSamples; done += blockSize)
    {
        const auto size = juce::jmin (blockSize, numSamples - done);
        midi.clear();
        render (midi, size);

        for (const auto metadata : midi)
        {
            const auto message = metadata.getMessage();
            events.push_back ({ startTime + done + metadata.samplePosition, message.isNoteOn (true), message.getNoteNumber(),
                                message.getVelocity() });
        }
    }

    return events;
}

inline std::vector<juce::int64> noteOnTimes (const std::vector<SequenceEvent>& events)
{
    std::vector<juce::int64> times;

    for (const auto& e : events)
        if (e.isNoteOn)
            times.push_back (e.time);

    return times;
}
} // namespace qstest
