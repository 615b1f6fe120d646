#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <stdexcept>
#include <vector>

/** A small tuning layer: Scala scales (.scl) and keyboard mappings (.kbm) parsed from their
    text, and the table of frequencies they give the MIDI notes.

    A scale lists its tones above the unison in cents or as ratios; the last tone is the period
    (usually the octave) by which the scale repeats. A keyboard mapping says which key plays scale
    degree 0 (the middle note), which key sounds at which frequency (the reference), and which
    scale degree each key of a repeating pattern plays; a mapping of size 0 is linear (each key is
    the next degree). A Tuning combines one of each into frequencies for the notes -256..255.

    Keys that a mapping leaves unmapped ("x") sound like the nearest mapped key below them (above
    them below the first mapped key), so every note has a frequency. The first and last notes to
    retune are read and checked but do not limit the table: keys outside them follow the pattern.

    Everything here runs on the message thread; malformed text raises TuningError with a message
    that can be shown to the user.
*/
namespace Tunings
{
/** The frequency of MIDI note 0 in 12-tone equal temperament at A4 = 440 Hz. */
inline constexpr double midiNoteZeroFrequency = 8.17579891564371;

inline constexpr int lowestTableNote = -256;
inline constexpr int numTableNotes = 512;

class TuningError : public std::runtime_error
{
public:
    explicit TuningError (const juce::String& message);

    juce::String getMessage() const { return juce::String::fromUTF8 (what()); }
};

/** One tone of a scale. */
struct Tone
{
    enum class Kind
    {
        cents,
        ratio
    };

    Kind kind = Kind::cents;
    double cents = 0.0;
    double numerator = 1.0;
    double denominator = 1.0;
    juce::String text;
};

struct Scale
{
    juce::String description;
    std::vector<Tone> tones; // above the unison; the last is the period

    int getCount() const noexcept { return (int) tones.size(); }
    double getPeriodCents() const noexcept { return tones.empty() ? 1200.0 : tones.back().cents; }

    /** The pitch of any scale degree (negative ones too) in cents above degree 0. */
    double getCentsOfDegree (int degree) const noexcept;
};

struct KeyboardMapping
{
    int count = 0; // size of the repeating pattern; 0 is linear
    int firstMidi = 0;
    int lastMidi = 127;
    int middleNote = 60;
    int tuningConstantNote = 60;
    double tuningFrequency = 261.625565300598634;
    int octaveDegrees = 0; // scale degrees per pattern; 0 takes the scale's own count
    std::vector<int> keys; // degree per pattern position, -1 unmapped
};

/** Parses a Scala scale. [message] */
Scale parseScalaScale (const juce::String& text);

/** Parses a Scala keyboard mapping. [message] */
KeyboardMapping parseKeyboardMapping (const juce::String& text);

/** Twelve equal tones of 100 cents per octave. */
Scale evenTemperament12NoteScale();

/** Every key linear, the scale starting on note 60, which sounds at 261.6255653 Hz (so that
    12-tone equal temperament puts note 69 at 440 Hz). */
KeyboardMapping defaultKeyboardMapping();

/** Every key linear with the scale starting on scaleStartNote, and midiNote sounding at frequency. */
KeyboardMapping startScaleOnAndTuneNoteTo (int scaleStartNote, int midiNote, double frequency);

/** The frequencies a scale and a mapping give the notes -256..255. */
class Tuning
{
public:
    /** 12-tone equal temperament with the default mapping. */
    Tuning();

    /** Raises TuningError when the mapping's reference key is unmapped or a frequency would not be
        a finite positive number. */
    Tuning (const Scale& scale, const KeyboardMapping& mapping);

    /** The frequency of the note (clamped to -256..255) divided by that of MIDI note 0 in 12-tone
        equal temperament, midiNoteZeroFrequency. */
    double getFrequencyRatio (int midiNote) const noexcept;

    double getFrequency (int midiNote) const noexcept { return getFrequencyRatio (midiNote) * midiNoteZeroFrequency; }

    /** The ratios of notes -256..255, index = note + 256. */
    const std::array<double, numTableNotes>& getFrequencyRatios() const noexcept { return ratios; }

private:
    std::array<double, numTableNotes> ratios {};
};
} // namespace Tunings
