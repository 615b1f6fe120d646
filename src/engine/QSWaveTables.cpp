#include "QSWaveTables.h"

#include <cmath>

namespace
{
enum class Shape
{
    sine,
    saw,
    square
};

juce::AudioBuffer<float> makeTable (Shape shape, int size)
{
    juce::AudioBuffer<float> table (1, size + 1);
    auto* samples = table.getWritePointer (0);

    // The phase is accumulated rather than computed as i * step: the tables of the instrument are
    // defined that way, which shifts the square's edge by one sample on some levels.
    const double step = juce::MathConstants<double>::twoPi / (double) size;
    double phase = 0.0;

    for (int i = 0; i < size; ++i)
    {
        switch (shape)
        {
            case Shape::sine:
                samples[i] = (float) std::sin (phase);
                break;
            case Shape::saw:
                samples[i] = (float) (juce::MathConstants<double>::halfPi - phase / 2.0);
                break;
            case Shape::square:
                samples[i] = phase < juce::MathConstants<double>::pi ? 1.0f : -1.0f;
                break;
        }

        phase += step;
    }

    samples[size] = samples[0];
    return table;
}

QSWaveTables::TableSet makeTableSet (Shape shape)
{
    QSWaveTables::TableSet set;

    for (int level = 0; level < QSWaveTables::numTableLevels; ++level)
        set[(size_t) level] = makeTable (shape, QSWaveTables::getLevelSize (level));

    return set;
}
} // namespace

QSWaveTables::QSWaveTables() :
    sineTable (makeTable (Shape::sine, wavetableSize)),
    sawTables (makeTableSet (Shape::saw)),
    squareTables (makeTableSet (Shape::square))
{
}
