#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>

class QSLibraryServices;

/*
    The preset document's vocabulary beyond the identifier table (the root type and the order of
    its sections), and the reading of numeric attribute values.

    Numbers in a preset are texts; JUCE reads "nan", "inf" and "1e999" as values that are not
    finite, and a NaN that reaches a gain or a filter silences or destroys the sound from then on.
    Every numeric attribute the model reads therefore goes through readNumber, which treats such a
    value as absent and says so.
*/
namespace QSPresetDocument
{
/** The type of the root element of every preset tree. */
inline const juce::Identifier rootType { "QuorelSampler" };

inline constexpr int numSections = 8;

/** The eight sections of the root, in the order in which missing ones are appended. */
const std::array<juce::Identifier, numSections>& getSectionOrder();

/** The value as a number, or the fallback when it is void or not finite. [any] */
double toFiniteNumber (const juce::var& value, double fallback) noexcept;

/** The value as an integer: a text by its leading integer digits, a number cut toward zero and
    kept inside the int range; the fallback when void or not finite. [any] */
int toInteger (const juce::var& value, int fallback) noexcept;

/** Whether the attribute is present but holds no finite number (such as "nan" or "inf"). [any] */
bool holdsNonFiniteNumber (const juce::var& value) noexcept;

/** Reads a numeric attribute: the fallback when it is absent; when it holds no finite number, the
    fallback too, with a log line and a loading message through services (which may be null). */
double readNumber (const juce::ValueTree& node, const juce::Identifier& name, double fallback, QSLibraryServices* services);

/** The same for an integer attribute. */
int readInteger (const juce::ValueTree& node, const juce::Identifier& name, int fallback, QSLibraryServices* services);

/** Reports an attribute whose value is not a finite number: log line and loading message. */
void reportNonFiniteValue (const juce::ValueTree& node, const juce::Identifier& name, QSLibraryServices* services);

/** Reports an attribute whose value lies outside the range it can take, with the value used
    instead: log line and loading message. */
void reportOutOfRangeValue (const juce::ValueTree& node, const juce::Identifier& name, double used, QSLibraryServices* services);

/** Reads a numeric attribute that has a range: the fallback when it is absent or holds no finite
    number, the nearest bound when it lies outside lowest..highest; each but absence is reported. */
double readNumberInRange (const juce::ValueTree& node, const juce::Identifier& name, double fallback, double lowest,
                          double highest, QSLibraryServices* services);

/** Reads a gain attribute (a linear gain, or decibels with "dB"): the fallback when it is absent
    or its number is not finite, and at most highest; a value not taken as written is reported. */
double readGain (const juce::ValueTree& node, const juce::Identifier& name, double fallback, double highest,
                 QSLibraryServices* services);
} // namespace QSPresetDocument
