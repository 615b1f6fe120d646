/*
 * Bends controller values with a power curve and fits the result into a window between a minimum
 * and a maximum. Setters bring each number into its range before storing it, so the curve code can
 * use the fields unchecked. The 14-bit calls scale to 0..1, run the same curve and scale back,
 * which keeps them in step with the drawn graphs.
 */
#include "QSMPECurveSettings.h"

#include <cmath>

namespace
{
constexpr double lowestExponent = 0.001;
constexpr double highestExponent = 20.0;

// NaN would pass through jlimit unchanged, because its comparisons are all false. Infinity takes
// the fallback too, not the nearer limit.
float clampOr (float value, float low, float high, float fallback)
{
    return std::isfinite (value) ? juce::jlimit (low, high, value) : fallback;
}
} // namespace

QSMPECurveSettings::QSMPECurveSettings() : exponentRange (lowestExponent, highestExponent, 0.001)
{
    // Skewed so that the middle of the range, proportion 0.5, is the exponent 1.
    exponentRange.skew = std::log (0.5) / std::log ((1.0 - lowestExponent) / (highestExponent - lowestExponent));
}

// Sensitivity 50 is proportion 0.75 and gives an exponent of about 5.8, while -50 gives about
// 0.05.
double QSMPECurveSettings::getExponent (float sensitivity) const
{
    return exponentRange.convertFrom0to1 (juce::jlimit (0.0, 1.0, ((double) sensitivity + 100.0) / 200.0));
}

float QSMPECurveSettings::applyCurve (float x, float sensitivity, float min, float max) const
{
    const auto k = (float) getExponent (sensitivity);
    // The exponent is above 0, so x = 0 gives exactly min. Limiting x matters because a negative
    // base with a fractional exponent yields NaN. A min above max is allowed and turns the curve
    // round.
    return min + (max - min) * std::pow (juce::jlimit (0.0f, 1.0f, x), k);
}

int QSMPECurveSettings::applyCurve14Bit (int value, float sensitivity, float min, float max) const
{
    const auto x = (float) juce::jlimit (0, maxMPEValue, value) / (float) maxMPEValue;
    // With a window of 0.25..0.75, the input 16383 gives 12287.25 and returns 12287.
    return (int) std::nearbyint (applyCurve (x, sensitivity, min, max) * (float) maxMPEValue);
}

// The fields are loaded one by one, so a call during an edit may combine old and new ones; each is
// in range, so the result still lies in 0..1.
float QSMPECurveSettings::applyTimbreCurve (float x) const
{
    return applyCurve (x, getTimbreSensitivity(), getTimbreMin(), getTimbreMax());
}

float QSMPECurveSettings::applyPressureCurve (float x) const
{
    return applyCurve (x, getPressureSensitivity(), getPressureMin(), getPressureMax());
}

int QSMPECurveSettings::applyTimbreCurve14Bit (int value) const
{
    return applyCurve14Bit (value, getTimbreSensitivity(), getTimbreMin(), getTimbreMax());
}

int QSMPECurveSettings::applyPressureCurve14Bit (int value) const
{
    return applyCurve14Bit (value, getPressureSensitivity(), getPressureMin(), getPressureMax());
}

void QSMPECurveSettings::setTimbreSensitivity (float value)
{
    timbreSensitivity.store (clampOr (value, -100.0f, 100.0f, 0.0f), std::memory_order_relaxed);
}

void QSMPECurveSettings::setPressureSensitivity (float value)
{
    pressureSensitivity.store (clampOr (value, -100.0f, 100.0f, 0.0f), std::memory_order_relaxed);
}

void QSMPECurveSettings::setTimbreMin (float value)
{
    timbreMin.store (clampOr (value, 0.0f, 1.0f, 0.0f), std::memory_order_relaxed);
}

void QSMPECurveSettings::setTimbreMax (float value)
{
    timbreMax.store (clampOr (value, 0.0f, 1.0f, 1.0f), std::memory_order_relaxed);
}

void QSMPECurveSettings::setPressureMin (float value)
{
    pressureMin.store (clampOr (value, 0.0f, 1.0f, 0.0f), std::memory_order_relaxed);
}

void QSMPECurveSettings::setPressureMax (float value)
{
    pressureMax.store (clampOr (value, 0.0f, 1.0f, 1.0f), std::memory_order_relaxed);
}

// These values must match the member initialisers and the fallbacks in the setters.
void QSMPECurveSettings::resetToDefaults()
{
    setTimbreSensitivity (0.0f);
    setPressureSensitivity (0.0f);
    setTimbreMin (0.0f);
    setTimbreMax (1.0f);
    setPressureMin (0.0f);
    setPressureMax (1.0f);
}
