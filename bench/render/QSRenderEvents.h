#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/*
    What the renderer plays: MIDI events at sample positions, read from a Standard MIDI file or
    made from one of the generated patterns. Everything is built before rendering starts, so the
    render thread only walks a sorted list.
*/
namespace qsrender
{
struct Event
{
    juce::int64 sample = 0;
    juce::MidiMessage message;
};

struct Events
{
    std::vector<Event> events;
    /** Where the last event lies; the render length counts from here. */
    double lengthSeconds = 0.0;
    juce::String error;
};

/** The pattern names that makePattern knows, for the usage text. */
juce::StringArray getPatternNames();

/** A generated pattern of that length: "chords" (four-note chords, 1.6 s each, every 2 s),
    "repeat" (one note as sixteenths at 120 BPM), "held" (a new long note every half second,
    each held 8 s) or "mixed" (all three at once). Notes still held at the end stop there. */
Events makePattern (const juce::String& name, double seconds, double sampleRate);

/** Every channel-voice event of every track of the file (meta events are left out). */
Events readMidiFile (const juce::File& file, double sampleRate);
} // namespace qsrender
