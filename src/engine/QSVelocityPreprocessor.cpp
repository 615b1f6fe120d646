/*
 * Scales a velocity to 0..1, bends it through the drive curve and then the compression curve, fits
 * it into the output window, adds the random shift and scales it back. Each curve is blended with
 * its own input, so a setting of 0 skips it and 1 or -1 gives the pure curve. The setters keep the
 * fields finite and in range, which process relies on.
 */
#include "QSVelocityPreprocessor.h"

#include "core/QSRandom.h"

#include <cmath>

namespace
{
constexpr int tablePoints = 1024;

/** The drive curves, shared by every preprocessor and built on first use, which the constructor
    forces so that the audio thread never builds them. */
struct DriveTables
{
    juce::dsp::LookupTableTransform<float> tanhTable { [] (float x) { return std::tanh (x); }, -20.0f, 20.0f, tablePoints };
    juce::dsp::LookupTableTransform<float> atanhTable { [] (float x) { return std::atanh (x); }, 0.001f, 0.999f, tablePoints };
};

const DriveTables& getDriveTables()
{
    static const DriveTables tables;
    return tables;
}

/** Steep at the middle: spreads velocities away from 64. */
float positiveCompression (float x)
{
    // Two mirrored halves, because std::pow gives NaN for a negative base with a fractional
    // exponent. The ends land close to 0 and 1: 0.5 ^ 0.2 / 1.74 is about 0.5003.
    return x > 0.5f ? 0.5f + std::pow (x - 0.5f, 0.2f) / 1.74f : 0.5f - std::pow (0.5f - x, 0.2f) / 1.74f;
}

/** Flat at the middle: draws velocities towards 64. */
float negativeCompression (float x)
{
    // The inverse of positiveCompression. The exponent is odd and whole, so a negative base keeps
    // its sign.
    return std::pow ((x - 0.5f) * 1.74f, 5.0f) + 0.5f;
}
} // namespace

QSVelocityPreprocessor::QSVelocityPreprocessor() :
    positiveCompressionTable (positiveCompression, 0.0f, 1.0f, tablePoints),
    negativeCompressionTable (negativeCompression, 0.0f, 1.0f, tablePoints)
{
    getDriveTables();
}

int QSVelocityPreprocessor::process (int velocity) const
{
    const auto& tables = getDriveTables();
    float x = (float) juce::jlimit (0, 127, velocity) / 127.0f;

    // Read once, so that the test and both blend weights agree while the message thread changes
    // it.
    const auto d = getDrive();

    if (d > 0.0f)
    {
        // With drive 1, velocity 64 gives tanh (2.52) = 0.987 and ends as 125.
        x = d * tables.tanhTable.processSample (5.0f * x) + (1.0f - d) * x;
    }
    else if (d < 0.0f)
    {
        // atanh is infinite at 1, so the input stops at 0.999: with drive -1, velocity 127 gives
        // 3.80 / 5 = 0.76 and ends as 96.
        const auto t = juce::jlimit (0.0f, 1.0f, tables.atanhTable.processSample (juce::jlimit (0.001f, 0.999f, x)) / 5.0f);
        x = (1.0f + d) * x - d * t;
    }

    const auto c = getCompression();

    if (c > 0.0f)
        x = c * positiveCompressionTable.processSample (x) + (1.0f - c) * x;
    else if (c < 0.0f)
        x = (1.0f + c) * x - c * negativeCompressionTable.processSample (x);

    const auto low = (float) getOutLow();
    const auto high = (float) getOutHigh();
    float y = low / 127.0f + (high - low) / 127.0f * x;

    if (const auto r = getRandom(); r > 0)
        y = juce::jlimit (0.0f, 1.0f, y + (2.0f * getThreadRandom().nextFloat() - 1.0f) * (float) r / 127.0f);

    // The small bias keeps whole results whole: 100 / 127 - 80 / 127 comes back as 19.99999, not 20.
    return (int) juce::jlimit (0.0f, 127.0f, y * 127.0f + 1.0e-4f);
}

void QSVelocityPreprocessor::setOutLow (int value)
{
    outLow.store (juce::jlimit (0, 127, value), std::memory_order_relaxed);
}

void QSVelocityPreprocessor::setOutHigh (int value)
{
    outHigh.store (juce::jlimit (0, 127, value), std::memory_order_relaxed);
}

void QSVelocityPreprocessor::setDrive (float value)
{
    // juce::jlimit would let NaN through; infinity also becomes the default, not the nearer end.
    drive.store (std::isfinite (value) ? juce::jlimit (-1.0f, 1.0f, value) : defaultDrive, std::memory_order_relaxed);
}

void QSVelocityPreprocessor::setCompression (float value)
{
    compression.store (std::isfinite (value) ? juce::jlimit (-1.0f, 1.0f, value) : defaultCompression, std::memory_order_relaxed);
}

void QSVelocityPreprocessor::setRandom (int value)
{
    random.store (juce::jlimit (0, maxRandom, value), std::memory_order_relaxed);
}

void QSVelocityPreprocessor::resetToDefaults()
{
    setOutLow (defaultOutLow);
    setOutHigh (defaultOutHigh);
    setDrive (defaultDrive);
    setCompression (defaultCompression);
    setRandom (defaultRandom);
}
