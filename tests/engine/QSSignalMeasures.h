#pragma once

#include <cmath>
#include <functional>
#include <vector>

/** Small offline measurements of rendered signals for the engine tests. */
namespace qsmeasure
{
inline std::vector<float> render (int numSamples, const std::function<float()>& nextSample)
{
    std::vector<float> out ((size_t) numSamples);

    for (auto& s : out)
        s = nextSample();

    return out;
}

/** Frequency from the rising zero crossings (interpolated between samples). */
inline double zeroCrossingFrequency (const std::vector<float>& x, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int count = 0;

    for (size_t i = 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) (i - 1) + (double) -x[i - 1] / (double) (x[i] - x[i - 1]);

            if (count == 0)
                first = t;

            last = t;
            ++count;
        }
    }

    return count < 2 ? 0.0 : (count - 1) * sampleRate / (last - first);
}

/** Period in samples: the lag of the highest normalised autocorrelation in minLag..maxLag, refined
    by a parabola through its neighbours. */
inline double autocorrelationPeriod (const std::vector<float>& x, size_t start, size_t length, int minLag, int maxLag)
{
    auto correlation = [&] (int lag)
    {
        double sum = 0.0, ea = 0.0, eb = 0.0;

        for (size_t i = start; i < start + length; ++i)
        {
            const double a = x[i], b = x[i + (size_t) lag];
            sum += a * b;
            ea += a * a;
            eb += b * b;
        }

        return ea > 0.0 && eb > 0.0 ? sum / std::sqrt (ea * eb) : 0.0;
    };

    int best = minLag;
    double bestValue = -2.0;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const auto c = correlation (lag);

        if (c > bestValue)
        {
            bestValue = c;
            best = lag;
        }
    }

    const double a = correlation (best - 1), b = bestValue, c = correlation (best + 1);
    const double denominator = a - 2.0 * b + c;
    return best + (denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0);
}

inline double rms (const std::vector<float>& x, size_t start, size_t length)
{
    double sum = 0.0;

    for (size_t i = start; i < start + length; ++i)
        sum += (double) x[i] * x[i];

    return std::sqrt (sum / (double) length);
}

/** The RMS from start to the end; zero for nothing there. */
inline double rms (const std::vector<float>& x, size_t start)
{
    return start < x.size() ? rms (x, start, x.size() - start) : 0.0;
}

/** Magnitude of one frequency in a Hann-windowed stretch of the signal (Goertzel). */
inline double toneMagnitude (const std::vector<float>& x, size_t start, size_t length, double frequency, double sampleRate)
{
    const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
    const double coefficient = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0;

    for (size_t i = 0; i < length; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * 3.14159265358979323846 * (double) i / (double) (length - 1));
        const double s0 = window * x[start + i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }

    return std::sqrt (std::max (0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / (double) length;
}

inline float peak (const std::vector<float>& x)
{
    float p = 0.0f;

    for (auto s : x)
        p = std::max (p, std::abs (s));

    return p;
}
} // namespace qsmeasure
