#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** The user's velocity curve: turns each incoming 7-bit note-on velocity into a new one through
    a drive curve (tanh lifts, atanh lowers soft velocities), a compression curve (away from or
    towards the middle), an output window outLow..outHigh (running downwards when outLow is above
    outHigh) and a random variation of up to random/127 either way.

    The processor owns one and loads and saves its fields under the settings keys below; the
    settings screens write them on the message thread while the voices call process on the audio
    thread, so every field is a single atomic value and the curves are read from tables built at
    construction. With every field at its default a velocity comes back unchanged.
*/
class QSVelocityPreprocessor
{
public:
    static constexpr const char* outLowKey = "velocityPreprocessorOutLow";
    static constexpr const char* outHighKey = "velocityPreprocessorOutHigh";
    static constexpr const char* driveKey = "velocityPreprocessorDrive";
    static constexpr const char* compressionKey = "velocityPreprocessorCompression";
    static constexpr const char* randomKey = "velocityPreprocessorRandom";

    static constexpr int defaultOutLow = 0;
    static constexpr int defaultOutHigh = 127;
    static constexpr float defaultDrive = 0.0f;
    static constexpr float defaultCompression = 0.0f;
    static constexpr int defaultRandom = 0;
    static constexpr int maxRandom = 64;

    /** [message] Builds the curve tables; call it off the audio thread. */
    QSVelocityPreprocessor();

    /** [audio] The velocity 0..127 after the curve; out-of-range input is clamped first. */
    int process (int velocity) const;

    /** [any] Setters clamp to the field's range: out limits 0..127, drive and compression -1..1,
        random 0..64. */
    void setOutLow (int value);
    void setOutHigh (int value);
    void setDrive (float value);
    void setCompression (float value);
    void setRandom (int value);

    int getOutLow() const noexcept { return outLow.load (std::memory_order_relaxed); }
    int getOutHigh() const noexcept { return outHigh.load (std::memory_order_relaxed); }
    float getDrive() const noexcept { return drive.load (std::memory_order_relaxed); }
    float getCompression() const noexcept { return compression.load (std::memory_order_relaxed); }
    int getRandom() const noexcept { return random.load (std::memory_order_relaxed); }

    /** [message] All fields back to their defaults. */
    void resetToDefaults();

private:
    std::atomic<int> outLow { defaultOutLow };
    std::atomic<int> outHigh { defaultOutHigh };
    std::atomic<float> drive { defaultDrive };
    std::atomic<float> compression { defaultCompression };
    std::atomic<int> random { defaultRandom };

    juce::dsp::LookupTableTransform<float> positiveCompressionTable;
    juce::dsp::LookupTableTransform<float> negativeCompressionTable;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSVelocityPreprocessor)
};
