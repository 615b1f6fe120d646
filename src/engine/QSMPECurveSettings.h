#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** The user's curves for MPE timbre and pressure: each value x (0..1) becomes
    min + (max - min) x x^k, where the exponent k follows the sensitivity -100..100 on a skewed
    range from 0.001 to 20 whose middle (sensitivity 0) is exactly 1, a straight line.

    The processor owns one and loads and saves its fields under the settings keys below; the
    settings screens write them on the message thread while the voices read them on the audio
    thread, so every field is a single atomic value.
*/
class QSMPECurveSettings
{
public:
    static constexpr const char* timbreSensitivityKey = "mpeTimbreSensitivity";
    static constexpr const char* pressureSensitivityKey = "mpePressureSensitivity";
    static constexpr const char* timbreMinKey = "mpeTimbreMin";
    static constexpr const char* timbreMaxKey = "mpeTimbreMax";
    static constexpr const char* pressureMinKey = "mpePressureMin";
    static constexpr const char* pressureMaxKey = "mpePressureMax";

    static constexpr int maxMPEValue = 16383;

    QSMPECurveSettings();

    /** [any] The curves on a 0..1 scale, as the settings graphs draw them. */
    float applyTimbreCurve (float x) const;
    float applyPressureCurve (float x) const;

    /** [audio] The curves on 14-bit MPE values 0..16383, rounded to the nearest value. */
    int applyTimbreCurve14Bit (int value) const;
    int applyPressureCurve14Bit (int value) const;

    /** [any] Setters clamp: sensitivities to -100..100, limits to 0..1. */
    void setTimbreSensitivity (float value);
    void setPressureSensitivity (float value);
    void setTimbreMin (float value);
    void setTimbreMax (float value);
    void setPressureMin (float value);
    void setPressureMax (float value);

    float getTimbreSensitivity() const noexcept { return timbreSensitivity.load (std::memory_order_relaxed); }
    float getPressureSensitivity() const noexcept { return pressureSensitivity.load (std::memory_order_relaxed); }
    float getTimbreMin() const noexcept { return timbreMin.load (std::memory_order_relaxed); }
    float getTimbreMax() const noexcept { return timbreMax.load (std::memory_order_relaxed); }
    float getPressureMin() const noexcept { return pressureMin.load (std::memory_order_relaxed); }
    float getPressureMax() const noexcept { return pressureMax.load (std::memory_order_relaxed); }

    /** [any] The exponent k of a sensitivity (-100 gives 0.001, 0 gives 1, +100 gives 20). */
    double getExponent (float sensitivity) const;

    /** [message] All fields back to their defaults (sensitivity 0, window 0..1). */
    void resetToDefaults();

private:
    float applyCurve (float x, float sensitivity, float min, float max) const;
    int applyCurve14Bit (int value, float sensitivity, float min, float max) const;

    std::atomic<float> timbreSensitivity { 0.0f };
    std::atomic<float> pressureSensitivity { 0.0f };
    std::atomic<float> timbreMin { 0.0f };
    std::atomic<float> timbreMax { 1.0f };
    std::atomic<float> pressureMin { 0.0f };
    std::atomic<float> pressureMax { 1.0f };

    juce::NormalisableRange<double> exponentRange;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMPECurveSettings)
};
