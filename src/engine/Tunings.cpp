/*
 * Turns Scala text into scales and keyboard mappings, and combines one of each into a table of 512
 * frequency ratios. Both parsers reduce the text to trimmed content lines, then take each value
 * from the first token of its line, so remarks after a space or tab are ignored. The Tuning
 * constructor gives each key a scale degree, converts that to cents relative to the reference key,
 * and fills unmapped keys last, because they copy finished neighbours. Malformed input leaves by
 * TuningError, so a caller never receives a partly filled result.
 */
#include "Tunings.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace Tunings
{
// The text is stored as UTF-8, which getMessage relies on when it converts what() back.
TuningError::TuningError (const juce::String& message) : std::runtime_error (message.toStdString()) { }

namespace
{
// Rounds towards minus infinity, where plain division truncates towards zero, so keys and degrees
// below the origin land in pattern -1, -2 and so on with a remainder that is not negative. For -1
// and 12, q is 0 and the remainder -1 has the opposite sign to 12, so the result is -1. b must not
// be 0; both callers rule that out first.
int floorDivide (int a, int b) noexcept
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

/** The lines that carry content: comments ("!" first) dropped, line ends and spaces trimmed. */
juce::StringArray getLines (const juce::String& text, bool keepBlankLines)
{
    juce::StringArray lines;
    lines.addLines (text);

    juce::StringArray result;

    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();

        // Tested after trimming, so an indented "!" also starts a comment.
        if (trimmed.startsWithChar ('!'))
            continue;

        if (trimmed.isEmpty() && !keepBlankLines)
            continue;

        result.add (trimmed);
    }

    return result;
}

juce::String firstToken (const juce::String& line)
{
    return line.upToFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf ("\t", false, false);
}

bool isDigits (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}

/** A whole-token integer, optionally signed, within int range. */
bool parseInteger (const juce::String& token, int& result)
{
    const auto digits = token.startsWithChar ('-') || token.startsWithChar ('+') ? token.substring (1) : token;

    // Nine digits at most keep the value within 999999999, which fits an int, so no overflow test
    // is needed. On failure result keeps its old value.
    if (!isDigits (digits) || digits.length() > 9)
        return false;

    result = token.getIntValue();
    return true;
}

/** A whole-token finite decimal number. */
bool parseDecimal (const juce::String& token, double& result)
{
    if (token.isEmpty())
        return false;

    const auto utf8 = token.toStdString();
    char* end = nullptr;
    // strtod stops quietly at the first character it cannot use and also accepts words such as
    // "inf" and hexadecimal forms. Comparing end with the end of the string rejects leftovers, and
    // the character set rejects the other notations.
    result = std::strtod (utf8.c_str(), &end);
    return end == utf8.c_str() + utf8.size() && std::isfinite (result) && token.containsOnly ("0123456789.+-eE")
           && token.containsAnyOf ("0123456789");
}

// The decimal point alone decides the notation: "701.955" is cents, while "3/2" and "2" are
// ratios, the latter over 1. Cents may be negative; a ratio cannot, as a sign is not a digit.
// Either way cents is filled in, since the pitch calculation reads only that.
Tone parseTone (const juce::String& line, int lineNumber)
{
    const auto token = firstToken (line);
    Tone tone;
    tone.text = token;

    auto fail = [&] { return TuningError ("Invalid pitch \"" + token + "\" for scale note " + juce::String (lineNumber) + "."); };

    if (token.containsChar ('.'))
    {
        tone.kind = Tone::Kind::cents;

        if (!parseDecimal (token, tone.cents))
            throw fail();

        return tone;
    }

    tone.kind = Tone::Kind::ratio;
    const auto numeratorText = token.upToFirstOccurrenceOf ("/", false, false);
    const auto denominatorText = token.containsChar ('/') ? token.fromFirstOccurrenceOf ("/", false, false) : juce::String ("1");

    if (!isDigits (numeratorText) || !isDigits (denominatorText))
        throw fail();

    // Read as doubles so that ratios with terms beyond int range work; a term too long even for a
    // double becomes infinite and is refused below.
    tone.numerator = std::strtod (numeratorText.toRawUTF8(), nullptr);
    tone.denominator = std::strtod (denominatorText.toRawUTF8(), nullptr);

    if (!(tone.numerator > 0.0 && tone.denominator > 0.0 && std::isfinite (tone.numerator) && std::isfinite (tone.denominator)))
        throw fail();

    // 3/2 gives 1200 x log2 (1.5), about 701.955 cents.
    tone.cents = 1200.0 * std::log2 (tone.numerator / tone.denominator);

    if (!std::isfinite (tone.cents))
        throw fail();

    return tone;
}

// index counts content lines, so comments and blank lines do not shift it. Both limits are
// inclusive, and what only serves the error messages.
int parseMappingValue (const juce::StringArray& lines, int index, const char* what, int low, int high)
{
    if (index >= lines.size())
        throw TuningError (juce::String ("The keyboard mapping ends before its ") + what + ".");

    int value = 0;

    if (!parseInteger (firstToken (lines[index]), value) || value < low || value > high)
        throw TuningError (juce::String ("Invalid ") + what + " \"" + firstToken (lines[index]) + "\" in the keyboard mapping.");

    return value;
}
} // namespace

double Scale::getCentsOfDegree (int degree) const noexcept
{
    if (tones.empty())
        return 100.0 * degree;

    const int count = getCount();
    const int period = floorDivide (degree, count);
    // The unison is not stored, so step 0 is the start of the period and step s is tones[s - 1].
    // With twelve tones of 100 cents, degree -1 is period -1, step 11: -1200 + 1100 = -100 cents.
    const int step = degree - period * count;
    return period * getPeriodCents() + (step == 0 ? 0.0 : tones[(size_t) (step - 1)].cents);
}

Scale parseScalaScale (const juce::String& text)
{
    // The first line that is not a comment is the description, which may be blank; blank lines
    // after it are skipped.
    const auto allLines = getLines (text, true);

    // Checked without blank lines, so text made of only comments and blanks is refused before
    // allLines[0] is read.
    if (getLines (text, false).isEmpty())
        throw TuningError ("The scale file is empty.");

    Scale scale;
    scale.description = allLines[0];
    const int index = 1;

    juce::StringArray rest;

    for (int i = index; i < allLines.size(); ++i)
        if (allLines[i].isNotEmpty())
            rest.add (allLines[i]);

    if (rest.isEmpty())
        throw TuningError ("The scale file has no note count.");

    int count = 0;

    if (!parseInteger (firstToken (rest[0]), count) || count < 1)
        throw TuningError ("Invalid note count \"" + firstToken (rest[0]) + "\" in the scale file.");

    if (rest.size() - 1 < count)
        throw TuningError ("The scale declares " + juce::String (count) + " notes but lists " + juce::String (rest.size() - 1)
                           + ".");

    // rest[0] is the count, so the tones are entries 1 to count; further lines are ignored.
    for (int i = 1; i <= count; ++i)
        scale.tones.push_back (parseTone (rest[i], i));

    return scale;
}

KeyboardMapping parseKeyboardMapping (const juce::String& text)
{
    const auto lines = getLines (text, false);

    if (lines.isEmpty())
        throw TuningError ("The keyboard mapping file is empty.");

    KeyboardMapping mapping;
    mapping.count = parseMappingValue (lines, 0, "map size", 0, 1 << 16);
    mapping.firstMidi = parseMappingValue (lines, 1, "first note", 0, 127);
    mapping.lastMidi = parseMappingValue (lines, 2, "last note", 0, 127);
    mapping.middleNote = parseMappingValue (lines, 3, "middle note", 0, 127);
    mapping.tuningConstantNote = parseMappingValue (lines, 4, "reference note", 0, 127);

    // The frequency may have decimals, so it bypasses parseMappingValue and needs its own length
    // check.
    if (lines.size() <= 5)
        throw TuningError ("The keyboard mapping ends before its reference frequency.");

    const auto frequencyText = firstToken (lines[5]);

    if (!parseDecimal (frequencyText, mapping.tuningFrequency) || mapping.tuningFrequency <= 0.0)
        throw TuningError ("Invalid reference frequency \"" + frequencyText + "\" in the keyboard mapping.");

    mapping.octaveDegrees = parseMappingValue (lines, 6, "octave degree", 0, 1 << 16);

    // Seven header lines precede the keys. A list shorter than the map size is accepted, as Tuning
    // treats the missing positions as unmapped; a map of size 0 may list none.
    const int numEntries = lines.size() - 7;

    if (numEntries > mapping.count)
        throw TuningError ("The keyboard mapping lists " + juce::String (numEntries) + " keys for a map of size "
                           + juce::String (mapping.count) + ".");

    for (int i = 7; i < lines.size(); ++i)
    {
        const auto token = firstToken (lines[i]);

        if (token.equalsIgnoreCase ("x"))
        {
            // -1 cannot clash with a listed degree, because negative ones are refused below.
            mapping.keys.push_back (-1);
            continue;
        }

        int degree = 0;

        if (!parseInteger (token, degree) || degree < 0)
            throw TuningError ("Invalid key \"" + token + "\" in the keyboard mapping.");

        mapping.keys.push_back (degree);
    }

    return mapping;
}

Scale evenTemperament12NoteScale()
{
    Scale scale;
    scale.description = "12 Tone Equal Temperament";

    // Starts at 1 because the unison is implied; the twelfth tone, 1200 cents, becomes the period.
    for (int i = 1; i <= 12; ++i)
    {
        Tone tone;
        tone.kind = Tone::Kind::cents;
        tone.cents = 100.0 * i;
        tone.text = juce::String (tone.cents, 1);
        scale.tones.push_back (tone);
    }

    return scale;
}

KeyboardMapping defaultKeyboardMapping()
{
    // Note 60 lies five octaves above note 0, so its frequency is 32 times as high.
    return startScaleOnAndTuneNoteTo (60, 60, midiNoteZeroFrequency * std::exp2 (60.0 / 12.0));
}

KeyboardMapping startScaleOnAndTuneNoteTo (int scaleStartNote, int midiNote, double frequency)
{
    KeyboardMapping mapping;
    // Size 0 selects the linear branch in Tuning, which reads neither keys nor octaveDegrees.
    mapping.count = 0;
    mapping.firstMidi = 0;
    mapping.lastMidi = 127;
    mapping.middleNote = scaleStartNote;
    mapping.tuningConstantNote = midiNote;
    mapping.tuningFrequency = frequency;
    mapping.octaveDegrees = 0;
    return mapping;
}

Tuning::Tuning() : Tuning (evenTemperament12NoteScale(), defaultKeyboardMapping()) { }

Tuning::Tuning (const Scale& scale, const KeyboardMapping& mapping)
{
    if (scale.tones.empty())
        throw TuningError ("The scale has no notes.");

    // Phrased as a negated condition so that NaN fails as well.
    if (!(mapping.tuningFrequency > 0.0 && std::isfinite (mapping.tuningFrequency)))
        throw TuningError ("The keyboard mapping's reference frequency is not a positive number.");

    const int degreesPerPattern = mapping.octaveDegrees > 0 ? mapping.octaveDegrees : scale.getCount();

    // The scale degree a key plays, or false when the key is unmapped.
    auto degreeOfKey = [&] (int key, int& degree)
    {
        const int offset = key - mapping.middleNote;

        if (mapping.count <= 0)
        {
            degree = offset;
            return true;
        }

        // For a pattern of 12 with middle note 60, key 59 has offset -1, so pattern -1 and
        // position 11. If that position holds degree 11 and a pattern spans 12 degrees, the key
        // plays -12 + 11 = -1.
        const int pattern = floorDivide (offset, mapping.count);
        const int position = offset - pattern * mapping.count;

        if (position >= (int) mapping.keys.size() || mapping.keys[(size_t) position] < 0)
            return false;

        degree = pattern * degreesPerPattern + mapping.keys[(size_t) position];
        return true;
    };

    int referenceDegree = 0;

    if (!degreeOfKey (mapping.tuningConstantNote, referenceDegree))
        throw TuningError ("The keyboard mapping's reference note " + juce::String (mapping.tuningConstantNote)
                           + " is not mapped.");

    // Subtracting these cents makes the exponent 0 for the reference key, which therefore sounds
    // at exactly tuningFrequency.
    const double referenceCents = scale.getCentsOfDegree (referenceDegree);
    std::array<bool, numTableNotes> mapped {};

    for (int i = 0; i < numTableNotes; ++i)
    {
        int degree = 0;
        mapped[(size_t) i] = degreeOfKey (lowestTableNote + i, degree);

        if (mapped[(size_t) i])
        {
            // With the default scale and mapping, note 69 is degree 9: 261.6256 x 2^(900 / 1200)
            // gives 440 Hz.
            const double frequency =
                mapping.tuningFrequency * std::exp2 ((scale.getCentsOfDegree (degree) - referenceCents) / 1200.0);

            if (!(frequency > 0.0 && std::isfinite (frequency)))
                throw TuningError ("The scale and keyboard mapping give note " + juce::String (lowestTableNote + i)
                                   + " a frequency out of range.");

            ratios[(size_t) i] = frequency / midiNoteZeroFrequency;
        }
    }

    // Unmapped keys: the nearest mapped key below, else the nearest above.
    int lastMapped = -1;

    for (int i = 0; i < numTableNotes; ++i)
    {
        if (mapped[(size_t) i])
            lastMapped = i;
        else if (lastMapped >= 0)
            ratios[(size_t) i] = ratios[(size_t) lastMapped];
    }

    // A ratio still at its initial 0 marks a key the upward pass could not fill, having no mapped
    // key below it. Testing for that keeps the values already copied from below.
    for (int i = numTableNotes - 1, nextMapped = -1; i >= 0; --i)
    {
        if (mapped[(size_t) i])
            nextMapped = i;
        else if (nextMapped >= 0 && ratios[(size_t) i] == 0.0)
            ratios[(size_t) i] = ratios[(size_t) nextMapped];
    }
}

double Tuning::getFrequencyRatio (int midiNote) const noexcept
{
    // Note 60 reads index 316, and note 300 is clamped to index 511.
    return ratios[(size_t) juce::jlimit (0, numTableNotes - 1, midiNote - lowestTableNote)];
}
} // namespace Tunings
