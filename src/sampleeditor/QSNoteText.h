#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** How the sample editor shows a note: its name with sharps and octave (middle C is C3), then the
    number in parentheses, "C3 (60)". A value outside 0 to 127 has no name: " (200)". The text in
    the parentheses is the one given, so that a stored attribute shows as it stands. */
inline juce::String makeNoteText (int note, const juce::String& numberText)
{
    return juce::MidiMessage::getMidiNoteName (note, true, true, 3) + " (" + numberText + ")";
}

inline juce::String makeNoteText (int note)
{
    return makeNoteText (note, juce::String (note));
}
