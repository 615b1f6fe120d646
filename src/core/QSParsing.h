#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

/*
    Conversions of preset attribute texts into values, and small helpers over trees. None of them
    keeps state; all may be called from any thread.
*/

/** A note name ("C#3", C3 = 60) or a plain number; -1 when a name is given that is no note. */
int parseNoteNumber (const juce::String& text);

/** A note name with an optional octave (octave 1 when absent); -1 for an unknown name. */
int parseNoteName (const juce::String& text);

/** A linear gain ("0.5") or a decibel text in any letter case ("-6 dB", "-6db"), as linear gain.
    Decibels are clamped to -100..24; -100 dB and below give 0. */
double parseGainText (const juce::String& text);

/** "#RRGGBB" (opaque), "AARRGGBB" hexadecimal, or a colour name. */
juce::Colour parseColour (const juce::String& text);

/** "top"/"bottom" and "left"/"right" (lower case only); anything else is centred. */
juce::Justification parseJustification (const juce::String& vertical, const juce::String& horizontal);

/** Eleven letters and digits, starting with a letter. */
juce::String generateRandomIdentifier();

/** The first match of an ECMAScript pattern in the text: the whole match, then each group (empty
    for a group that took no part). Empty when nothing matches. Throws std::regex_error for an
    invalid pattern. */
juce::StringArray getRegexMatchGroups (const juce::String& pattern, const juce::String& text);

/** Equal-power crossfade gain at a position 0..1, fading out or fading in. The squares of the two
    gains at one position add up to 1. */
float getEqualPowerGain (float position, bool fadingOut);

/** The index of the child among its parent's children of that type; -1 when it is not one. */
int getChildIndexAmongType (const juce::Identifier& type, const juce::ValueTree& parent, const juce::ValueTree& child);

/** The n-th child (from 0) of that type; an invalid tree when there is none. */
juce::ValueTree getChildWithTypeAt (const juce::ValueTree& parent, const juce::Identifier& type, int n);

/** Whether the XML text nests elements deeper than maxDepth; read without building anything, so a
    document too deep for the recursive parser can be refused before it is parsed. Comments,
    CDATA sections, processing instructions and quoted attribute values are skipped. */
bool isXmlNestedDeeperThan (const juce::String& text, int maxDepth);

/** Whether the bytes are well-formed UTF-8: no stray continuation byte, no sequence cut short, no
    overlong form, no surrogate, nothing past U+10FFFF (a zero byte is a character like any other).
    JUCE's UTF-8 reader takes the count a lead byte claims on trust and walks past the end of a
    text that lies, so bytes from outside (a host's block, a name in an archive or on disk, a
    message from another process) are checked with this before they become a juce::String. */
bool isValidUtf8 (const void* bytes, size_t numBytes);

/** The same for a name as the system hands it: bytes up to the first zero. */
bool isValidUtf8 (const char* nulTerminated);
