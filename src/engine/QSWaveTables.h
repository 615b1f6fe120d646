#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/** The sine, saw and square tables that every table oscillator of the sampler reads.

    The sampler builds one of these when it is constructed and keeps it for its whole life; the
    tables never change afterwards, so any thread may read them without a lock. Every table is a
    one-channel buffer of N samples plus one guard sample equal to the first, so that a linear
    interpolation between sample i and i + 1 is valid for every i < N.

    The saw and square families hold nine tables of 1024 down to 4 samples; an oscillator picks the
    largest table it does not step through faster than one sample per output sample, which keeps
    the aliasing of high notes down without band-limited tables. The saw falls from pi/2 to about
    -pi/2 and the phases are accumulated sample by sample, as the instrument's sound was tuned with
    exactly these shapes.
*/
class QSWaveTables
{
public:
    static constexpr int wavetableSize = 1024;
    static constexpr int numTableLevels = 9;

    using TableSet = std::array<juce::AudioBuffer<float>, (size_t) numTableLevels>;

    QSWaveTables();

    /** The table size of the level (1024 >> level). */
    static constexpr int getLevelSize (int level) noexcept { return wavetableSize >> level; }

    const juce::AudioBuffer<float> sineTable;
    const TableSet sawTables;
    const TableSet squareTables;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWaveTables)
};
