#pragma once

#include <juce_core/juce_core.h>

/*
    A dotted version triple (major.minor.patch) as libraries, store products and the catalog use
    it. The text form is the three numbers in decimal joined by "."; parsing is tolerant, so a
    version typed by hand ("2", "1.2beta.3") still gives the numbers it plainly means.
*/
class QSVersion
{
public:
    QSVersion() = default;
    QSVersion (int majorNumber, int minorNumber, int patchNumber) noexcept;

    /** Parses the text form; see fromString. */
    explicit QSVersion (const juce::String& text);

    /** Splits the text at every "." (empty pieces count) and reads the first three pieces as
        decimal numbers, each up to its first character that cannot continue a number. Missing
        pieces give 0; pieces after the third are ignored. */
    static QSVersion fromString (const juce::String& text);

    /** "major.minor.patch", for example "0.0.0" for the default. */
    juce::String toString() const;

    bool operator== (const QSVersion& other) const noexcept;
    bool operator!= (const QSVersion& other) const noexcept;
    /** Ordered by major, then minor, then patch number. */
    bool operator< (const QSVersion& other) const noexcept;

    int majorVersion = 0;
    int minorVersion = 0;
    int patchVersion = 0;
};
