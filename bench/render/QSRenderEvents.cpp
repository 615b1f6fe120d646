/*
 * Turns music into one list of events in playing order. The pattern helpers append notes timed in
 * seconds, makePattern picks them by name, and toEvents splits each note into an on and an off,
 * cuts it at the pattern's end and sorts the result. readMidiFile bypasses these notes and takes
 * its order from the merged tracks. Either way a failure leaves the list empty and fills the error
 * text, so a caller tests that first.
 */
#include "QSRenderEvents.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace qsrender
{
namespace
{
constexpr int channel = 1;

struct Note
{
    double start = 0.0;
    double length = 0.0;
    int number = 60;
    int velocity = 100;
};

// Four roots against two velocities: 48 and 55 sound at 100, 53 and 60 at 70.
void addChords (std::vector<Note>& notes, double seconds)
{
    const int roots[] = { 48, 53, 55, 60 };
    const int velocities[] = { 100, 70 };
    int chord = 0;

    for (double t = 0.1; t < seconds; t += 2.0, ++chord)
        for (const auto interval : { 0, 4, 7, 12 })
            notes.push_back ({ t, 1.6, roots[chord % 4] + interval, velocities[chord % 2] });
}

void addRepeats (std::vector<Note>& notes, double seconds)
{
    constexpr double sixteenth = 0.125;
    int count = 0;

    // A note of 0.06 s in a step of 0.125 s leaves a gap of 0.065 s before the key is struck
    // again.
    for (double t = 0.05; t < seconds; t += sixteenth, ++count)
        notes.push_back ({ t, 0.06, 69, count % 2 == 0 ? 110 : 64 });
}

void addHeldNotes (std::vector<Note>& notes, double seconds)
{
    int count = 0;

    // Sixteen notes overlap, one more than there are note voices, so the oldest is stolen.
    for (double t = 0.0; t < seconds; t += 0.5, ++count)
        notes.push_back ({ t, 8.0, 36 + (count * 5) % 48, 90 });
}

Events toEvents (const std::vector<Note>& notes, double seconds, double sampleRate)
{
    Events result;
    const auto toSample = [sampleRate] (double t) { return (juce::int64) std::llround (t * sampleRate); };

    for (const auto& note : notes)
    {
        // In a 10 s pattern a held note from 9.5 s ends at 10 s, not 17.5 s.
        const auto end = std::min (note.start + note.length, seconds);
        result.events.push_back (
            { toSample (note.start), juce::MidiMessage::noteOn (channel, note.number, (juce::uint8) note.velocity) });
        result.events.push_back ({ toSample (end), juce::MidiMessage::noteOff (channel, note.number) });
    }

    // At the same position a note-off goes first, so a repeated note is released before it restarts.
    std::stable_sort (result.events.begin(), result.events.end(),
                      [] (const Event& a, const Event& b)
                      {
                          if (a.sample != b.sample)
                              return a.sample < b.sample;
                          return a.message.isNoteOff() && !b.message.isNoteOff();
                      });

    // The length asked for, even when the last note ends sooner: "repeat" over 10 s releases its
    // last at 9.985 s.
    result.lengthSeconds = seconds;
    return result;
}
} // namespace

juce::StringArray getPatternNames()
{
    return { "chords", "repeat", "held", "mixed" };
}

Events makePattern (const juce::String& name, double seconds, double sampleRate)
{
    std::vector<Note> notes;
    const bool mixed = name == "mixed";

    if (name == "chords" || mixed)
        addChords (notes, seconds);
    if (name == "repeat" || mixed)
        addRepeats (notes, seconds);
    if (name == "held" || mixed)
        addHeldNotes (notes, seconds);

    if (notes.empty())
    {
        Events failed;
        failed.error = "unknown pattern \"" + name + "\" (known: " + getPatternNames().joinIntoString (", ") + ")";
        return failed;
    }

    return toEvents (notes, seconds, sampleRate);
}

Events readMidiFile (const juce::File& file, double sampleRate)
{
    Events result;
    juce::FileInputStream stream (file);
    juce::MidiFile midiFile;

    if (!stream.openedOk() || !midiFile.readFrom (stream, true))
    {
        result.error = "cannot read the MIDI file " + file.getFullPathName();
        return result;
    }

    // Must precede the merge: the tempo changes still sit in their tracks, and the code below
    // reads timestamps as seconds.
    midiFile.convertTimestampTicksToSeconds();
    juce::MidiMessageSequence merged;

    for (int track = 0; track < midiFile.getNumTracks(); ++track)
        merged.addSequence (*midiFile.getTrack (track), 0.0);

    // The events are not sorted again later; rounding to samples keeps this order.
    merged.sort();

    for (const auto* holder : merged)
    {
        const auto& message = holder->message;

        // Channel 0 marks system messages such as clock.
        if (message.isMetaEvent() || message.isSysEx() || message.getChannel() == 0)
            continue;

        const auto seconds = std::max (0.0, message.getTimeStamp());
        result.events.push_back ({ (juce::int64) std::llround (seconds * sampleRate), message });
        // Only kept events count, so a late end-of-track mark does not lengthen the render.
        result.lengthSeconds = std::max (result.lengthSeconds, seconds);
    }

    if (result.events.empty())
        result.error = "the MIDI file " + file.getFullPathName() + " holds no channel events";

    return result;
}
} // namespace qsrender
