/*
 * Turns attribute values of a preset tree into finite numbers and reports the ones it has to
 * replace. A read finds the attribute, turns away a non-finite value, converts the rest and, for
 * the ranged readers, limits the result. Gains take their own path, because a decibel unit has to
 * be separated from the number before it can be checked. Reports go to the log and, when services
 * is not null, to the loading messages too. Nothing is kept between calls, so they need no order.
 */
#include "QSPresetDocument.h"

#include "QSLibraryServices.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"

#include <cmath>
#include <limits>

namespace QSPresetDocument
{
// The table is local to the function, so the identifiers are copied on the first call and not
// during static initialisation, when they might not be constructed yet.
const std::array<juce::Identifier, numSections>& getSectionOrder()
{
    static const std::array<juce::Identifier, numSections> order { QSIdentifiers::ui,         QSIdentifiers::effects,
                                                                   QSIdentifiers::groups,     QSIdentifiers::tags,
                                                                   QSIdentifiers::buses,      QSIdentifiers::midi,
                                                                   QSIdentifiers::modulators, QSIdentifiers::noteSequences };
    return order;
}

// Text without a number, such as "abc", converts to 0 and therefore counts as finite. Void values,
// integers and booleans give false as well.
bool holdsNonFiniteNumber (const juce::var& value) noexcept
{
    if (value.isString())
        return !std::isfinite (value.toString().getDoubleValue());

    if (value.isDouble())
        return !std::isfinite ((double) value);

    return false;
}

// The fallback does not cover text without digits: "abc" yields 0.
double toFiniteNumber (const juce::var& value, double fallback) noexcept
{
    if (value.isVoid() || holdsNonFiniteNumber (value))
        return fallback;

    return (double) value;
}

int toInteger (const juce::var& value, int fallback) noexcept
{
    if (value.isVoid() || holdsNonFiniteNumber (value))
        return fallback;

    if (value.isDouble())
    {
        // Casting a double outside the int range is undefined in C++, so it is limited first: 3e9
        // becomes 2147483647. Within the range the cast drops the fraction, and -2.7 becomes -2.
        constexpr auto lowest = (double) std::numeric_limits<int>::min();
        constexpr auto highest = (double) std::numeric_limits<int>::max();
        return (int) juce::jlimit (lowest, highest, (double) value);
    }

    return (int) value;
}

namespace
{
/** A value as the document wrote it. JUCE's var turns a NaN double into text through a cast to int,
    which is undefined, so non-finite doubles are named here. */
juce::String valueText (const juce::var& value)
{
    if (value.isDouble())
    {
        const auto number = (double) value;

        if (std::isnan (number))
            return "nan";

        if (std::isinf (number))
            return number > 0 ? "inf" : "-inf";
    }

    return value.toString();
}
} // namespace

void reportNonFiniteValue (const juce::ValueTree& node, const juce::Identifier& name, QSLibraryServices* services)
{
    const auto message = "Ignored the value \"" + valueText (node[name]) + "\" of " + name.toString() + " in a <"
                         + node.getType().toString() + "> element: it is not a finite number.";
    qsLogWarning (message);

    if (services != nullptr)
        services->addLoadingMessage (message);
}

void reportOutOfRangeValue (const juce::ValueTree& node, const juce::Identifier& name, double used, QSLibraryServices* services)
{
    const auto message = "The value \"" + valueText (node[name]) + "\" of " + name.toString() + " in a <"
                         + node.getType().toString() + "> element is out of range; " + juce::String (used) + " is used instead.";
    qsLogWarning (message);

    if (services != nullptr)
        services->addLoadingMessage (message);
}

namespace
{
/** The attribute's value when it holds a finite number or something that is not a number at all;
    null when it is absent, or holds a non-finite number, which is reported. */
const juce::var* findFiniteValue (const juce::ValueTree& node, const juce::Identifier& name, QSLibraryServices* services)
{
    // The pointer refers to the value inside the node, so it is good only until that property is
    // changed or removed.
    const auto* value = node.getPropertyPointer (name);

    if (value != nullptr && holdsNonFiniteNumber (*value))
    {
        reportNonFiniteValue (node, name, services);
        return nullptr;
    }

    return value;
}

/** The number when it lies in lowest..highest, else the nearest bound, which is reported. */
double keepInRange (const juce::ValueTree& node, const juce::Identifier& name, double number, double lowest, double highest,
                    QSLibraryServices* services)
{
    // Both bounds belong to the range. The number must not be NaN, which would fail this test and
    // also pass through jlimit; the callers rule it out beforehand.
    if (number >= lowest && number <= highest)
        return number;

    const auto nearest = juce::jlimit (lowest, highest, number);
    reportOutOfRangeValue (node, name, nearest, services);
    return nearest;
}
} // namespace

double readNumberInRange (const juce::ValueTree& node, const juce::Identifier& name, double fallback, double lowest,
                          double highest, QSLibraryServices* services)
{
    const auto* value = findFiniteValue (node, name, services);

    // The fallback is returned as it is, even if it lies outside lowest..highest.
    if (value == nullptr)
        return fallback;

    return keepInRange (node, name, toFiniteNumber (*value, fallback), lowest, highest, services);
}

double readGain (const juce::ValueTree& node, const juce::Identifier& name, double fallback, double highest,
                 QSLibraryServices* services)
{
    const auto* value = node.getPropertyPointer (name);

    if (value == nullptr)
        return fallback;

    const auto text = valueText (*value);
    const auto unitStart = text.indexOfIgnoreCase ("db");
    // Only the part before the unit is checked, and the unit may be in either case: "-6 dB" is
    // read as -6 here. This number serves the check alone and is not the gain.
    const auto number = (unitStart < 0 ? text : text.substring (0, unitStart)).getDoubleValue();

    // A value stored as a double is tested directly as well, so the check does not rest on its
    // text form alone.
    if (!std::isfinite (number) || (value->isDouble() && !std::isfinite ((double) *value)))
    {
        reportNonFiniteValue (node, name, services);
        return fallback;
    }

    // The limits apply to the gain that parseGainText returns, not to the decibel figure, so a
    // finite but very high decibel value ends at highest.
    return keepInRange (node, name, parseGainText (text), 0.0, highest, services);
}

double readNumber (const juce::ValueTree& node, const juce::Identifier& name, double fallback, QSLibraryServices* services)
{
    const auto* value = findFiniteValue (node, name, services);
    return value != nullptr ? toFiniteNumber (*value, fallback) : fallback;
}

// A text is first checked as a floating-point number and then read by its integer digits, so
// "12.9" gives 12 and "abc" gives 0.
int readInteger (const juce::ValueTree& node, const juce::Identifier& name, int fallback, QSLibraryServices* services)
{
    const auto* value = findFiniteValue (node, name, services);
    return value != nullptr ? toInteger (*value, fallback) : fallback;
}
} // namespace QSPresetDocument
