/*
 * Turns attribute texts into notes, gains, colours and justifications, finds children of one type
 * in a tree, and checks raw XML and UTF-8 before anything is built from them. The note and gain
 * readers answer unusable input with a plain value, such as -1 for an unknown note name or 0 for a
 * gain that is not a number, while getRegexMatchGroups lets a bad pattern throw. The two checks
 * run forward once over the bytes and stop at the first violation. The equal-power table is filled
 * on first use and only read afterwards, so threads can share it.
 */
#include "QSParsing.h"

#include "QSRandom.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>
#include <string>

namespace
{
constexpr double minimumDecibels = -100.0;
constexpr double maximumDecibels = 24.0;
constexpr int equalPowerTableSize = 101;

const std::array<float, equalPowerTableSize>& getEqualPowerTable()
{
    static const auto table = []
    {
        // Entry i is the fade-out gain at i hundredths: 1 at 0, about 0.866 at 25 and 0 at 100.
        std::array<float, equalPowerTableSize> t {};
        for (int i = 0; i < equalPowerTableSize; ++i)
            t[(size_t) i] = (float) std::sqrt (1.0 - i / 100.0);
        return t;
    }();

    return table;
}
} // namespace

int parseNoteNumber (const juce::String& text)
{
    // A letter from A to G sends the text to the name reader: "C3" goes there, "60" does not.
    if (text.containsAnyOf ("abcdefgABCDEFG"))
        return parseNoteName (text);

    return text.getIntValue();
}

int parseNoteName (const juce::String& text)
{
    static const juce::StringArray noteNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

    const auto octaveStart = text.indexOfAnyOf ("01234567890-");

    if (octaveStart == 0)
        return text.getIntValue();

    // Without an octave, "C" gives 0 + 12 * (1 + 2) = 36.
    juce::int64 octave = 1;
    auto name = text;

    if (octaveStart > 0)
    {
        octave = text.substring (octaveStart).getLargeIntValue();
        name = text.substring (0, octaveStart);
    }

    // Only sharps are listed: "c#" becomes "C#" and is found at index 1, while "Db" becomes "DB"
    // and is unknown.
    const auto index = noteNames.indexOf (name.trim().toUpperCase(), false);

    if (index < 0)
        return -1;

    // An octave of any size ("C999999999") gives a note far out of the MIDI range, never an overflow.
    constexpr auto lowest = (juce::int64) std::numeric_limits<int>::min();
    constexpr auto highest = (juce::int64) std::numeric_limits<int>::max();
    // Dividing the limits by 24 leaves room for the factor 12 and the index. "C#3" gives 1 + 12 *
    // (3 + 2) = 61, and "C-2" gives 0.
    const auto bounded = juce::jlimit (lowest / 24, highest / 24, octave);
    return (int) juce::jlimit (lowest, highest, index + 12 * (bounded + 2));
}

double parseGainText (const juce::String& text)
{
    const auto unitStart = text.indexOfIgnoreCase ("db");

    // Any letter case means decibels: "-6db" is -6 dB, not the linear gain -6.
    if (unitStart < 0)
    {
        const auto gain = text.getDoubleValue();
        return std::isfinite (gain) ? gain : 0.0;
    }

    // The number reading stops at the unit, so no substring (and no allocation) is needed: note
    // bindings read their levels on the audio thread.
    const auto value = text.getDoubleValue();

    // Tested before the clamp, which cannot catch NaN because every ordering comparison with it is
    // false.
    if (std::isnan (value))
        return 0.0;

    const auto decibels = juce::jlimit (minimumDecibels, maximumDecibels, value);

    if (decibels <= minimumDecibels)
        return 0.0;

    // -6 dB gives 10 to the power -0.3, about 0.501; the upper limit of 24 dB gives about 15.85.
    return std::pow (10.0, decibels * 0.05);
}

juce::Colour parseColour (const juce::String& text)
{
    auto hexText = text;

    if (text.startsWithChar ('#') && text.length() == 7)
        hexText = "FF" + text.substring (1);

    // The hexadecimal value is only the fallback of the name lookup, so a known name wins even
    // though some of its letters are hexadecimal digits.
    return juce::Colours::findColourForName (text, juce::Colour (hexText.getHexValue32()));
}

juce::Justification parseJustification (const juce::String& vertical, const juce::String& horizontal)
{
    const bool left = horizontal == "left";
    const bool right = horizontal == "right";

    if (vertical == "top")
        return left ? juce::Justification::topLeft : right ? juce::Justification::topRight : juce::Justification::centredTop;

    if (vertical == "bottom")
        return left    ? juce::Justification::bottomLeft
               : right ? juce::Justification::bottomRight
                       : juce::Justification::centredBottom;

    return left ? juce::Justification::centredLeft : right ? juce::Justification::centredRight : juce::Justification::centred;
}

juce::String generateRandomIdentifier()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int numLetters = 52;
    constexpr int numCharacters = 62;
    constexpr int length = 11;

    auto& random = getThreadRandom();
    juce::String result;
    result.preallocateBytes (length);
    // The alphabet starts with its 52 letters, so drawing below numLetters excludes the digits.
    // Reordering it would break that.
    result << alphabet[random.nextInt (numLetters)];

    for (int i = 1; i < length; ++i)
        result << alphabet[random.nextInt (numCharacters)];

    return result;
}

juce::StringArray getRegexMatchGroups (const juce::String& pattern, const juce::String& text)
{
    const std::regex expression (pattern.toStdString(), std::regex::ECMAScript);
    // The match keeps iterators into this string, so it must outlive the loop over the groups.
    const auto subject = text.toStdString();

    juce::StringArray groups;
    std::smatch match;

    if (std::regex_search (subject, match, expression))
        for (const auto& group : match)
            groups.add (juce::String::fromUTF8 (group.matched ? group.str().c_str() : ""));

    return groups;
}

float getEqualPowerGain (float position, bool fadingOut)
{
    // Rounds to the nearest hundredth; positions outside 0..1 take the end entries.
    const auto index = juce::jlimit (0, equalPowerTableSize - 1, (int) std::lround (position * 100.0f));
    const auto& table = getEqualPowerTable();
    // Fading in reads the table from its other end. At 0.25 the gains are the roots of 0.75 and
    // 0.25, whose squares add up to 1.
    return fadingOut ? table[(size_t) index] : table[(size_t) (equalPowerTableSize - 1 - index)];
}

int getChildIndexAmongType (const juce::Identifier& type, const juce::ValueTree& parent, const juce::ValueTree& child)
{
    int count = 0;

    for (const auto& c : parent)
    {
        if (!c.hasType (type))
            continue;

        // Compares identity, not content: two trees are equal when they refer to the same node.
        if (c == child)
            return count;

        ++count;
    }

    return -1;
}

juce::ValueTree getChildWithTypeAt (const juce::ValueTree& parent, const juce::Identifier& type, int n)
{
    if (n < 0)
        return {};

    // n drops only on a child of the right type: with n = 1 the first match lowers it to 0 and the
    // second is returned.
    for (const auto& c : parent)
        if (c.hasType (type) && n-- == 0)
            return c;

    return {};
}

bool isXmlNestedDeeperThan (const juce::String& text, int maxDepth)
{
    const auto* p = text.toRawUTF8();
    const auto skipPast = [&p] (const char* terminator)
    {
        // Without a terminator the rest of the text is skipped, which also ends the outer loop.
        const auto* found = std::strstr (p, terminator);
        p = found != nullptr ? found + std::strlen (terminator) : p + std::strlen (p);
    };
    int depth = 0;

    while (*p != 0)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }

        // Comments and CDATA sections also begin with "<!", so they must be tested before the
        // general declaration case.
        if (std::strncmp (p, "<!--", 4) == 0)
        {
            skipPast ("-->");
        }
        else if (std::strncmp (p, "<![CDATA[", 9) == 0)
        {
            skipPast ("]]>");
        }
        else if (std::strncmp (p, "<?", 2) == 0)
        {
            skipPast ("?>");
        }
        else if (std::strncmp (p, "<!", 2) == 0)
        {
            // A document type declaration, with an internal subset in brackets.
            int brackets = 0;

            // Inside the brackets a '>' ends an inner declaration, not this one, so it counts only
            // once the brackets are closed.
            for (++p; *p != 0 && (*p != '>' || brackets > 0); ++p)
                brackets += (*p == '[') ? 1 : (*p == ']') ? -1 : 0;

            if (*p != 0)
                ++p;
        }
        else if (p[1] == '/')
        {
            --depth;
            skipPast (">");
        }
        else
        {
            // An opening tag: up to its '>' outside quoted attribute values.
            char quote = 0;
            // The last character outside quotes that is not white space; a '/' here marks an
            // element that closes itself.
            char previous = 0;

            for (++p; *p != 0 && (quote != 0 || *p != '>'); ++p)
            {
                if (quote != 0)
                    quote = (*p == quote) ? 0 : quote;
                else if (*p == '"' || *p == '\'')
                    quote = *p;
                else if (!juce::CharacterFunctions::isWhitespace (*p))
                    previous = *p;
            }

            if (*p != 0)
                ++p;

            // With maxDepth 2, "<a><b/><c><d>" counts a as 1, leaves b out, counts c as 2 and
            // returns true at d.
            if (previous != '/' && ++depth > maxDepth)
                return true;
        }
    }

    return false;
}

bool isValidUtf8 (const void* bytes, size_t numBytes)
{
    const auto* p = static_cast<const unsigned char*> (bytes);
    const auto* const end = p + numBytes;

    while (p < end)
    {
        const unsigned char lead = *p++;

        if (lead < 0x80)
            continue;

        // The lead byte gives the length and the smallest and largest second byte that keep the
        // code point out of overlong forms, surrogates and the range past U+10FFFF.
        int following = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
            following = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            following = 2;
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            following = 3;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return false;

        // The length is tested first, so no byte past the end is read. For e2 82 ac, two bytes
        // must follow, 82 lies within 80..bf, and the loop below checks ac.
        if (end - p < following || *p < low || *p > high)
            return false;

        for (int i = 1; i < following; ++i)
            if ((p[i] & 0xc0) != 0x80)
                return false;

        p += following;
    }

    return true;
}

bool isValidUtf8 (const char* nulTerminated)
{
    // A null pointer is refused, while an empty name passes.
    return nulTerminated != nullptr && isValidUtf8 (nulTerminated, std::strlen (nulTerminated));
}
