/*
 * Turns version text into three integers and back, and compares versions number by number, so
 * 1.10.0 ranks above 1.9.5 although its text would sort first.
 */
#include "QSVersion.h"

QSVersion::QSVersion (int majorNumber, int minorNumber, int patchNumber) noexcept :
    majorVersion (majorNumber), minorVersion (minorNumber), patchVersion (patchNumber)
{
}

QSVersion::QSVersion (const juce::String& text) : QSVersion (fromString (text)) { }

QSVersion QSVersion::fromString (const juce::String& text)
{
    juce::StringArray pieces;
    pieces.addTokens (text, ".", {});

    // The range check supplies the 0 for absent pieces: "2" gives 2.0.0. getIntValue stops at the
    // first character that is no digit, so "1.2beta.3" gives 1.2.3.
    const auto piece = [&pieces] (int index) { return index < pieces.size() ? pieces[index].getIntValue() : 0; };

    return { piece (0), piece (1), piece (2) };
}

juce::String QSVersion::toString() const
{
    return juce::String (majorVersion) + "." + juce::String (minorVersion) + "." + juce::String (patchVersion);
}

bool QSVersion::operator== (const QSVersion& other) const noexcept
{
    return majorVersion == other.majorVersion && minorVersion == other.minorVersion && patchVersion == other.patchVersion;
}

bool QSVersion::operator!= (const QSVersion& other) const noexcept
{
    return !operator== (other);
}

bool QSVersion::operator<(const QSVersion& other) const noexcept
{
    // A later number counts only while the earlier ones are equal: 2.0.0 against 1.9.9 is decided
    // here.
    if (majorVersion != other.majorVersion)
        return majorVersion < other.majorVersion;

    if (minorVersion != other.minorVersion)
        return minorVersion < other.minorVersion;

    return patchVersion < other.patchVersion;
}
