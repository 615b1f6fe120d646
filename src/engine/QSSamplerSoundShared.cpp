/*
 * Packs note flags into two 64-bit atomic masks, publishes index lists by swapping a pointer, and
 * parses two kinds of attribute text. Readers take no lock: the masks are replaced with relaxed
 * stores, and a list is complete before its pointer is released. Published lists are kept, not
 * recycled.
 */
#include "QSSamplerSoundShared.h"

#include <cmath>

void QSNoteSet::setRange (int lo, int hi) noexcept
{
    std::array<bool, numNotes> flags {};

    for (int note = juce::jmax (0, lo); note <= juce::jmin (numNotes - 1, hi); ++note)
        flags[(size_t) note] = true;

    setNotes (flags);
}

void QSNoteSet::setNotes (const std::array<bool, numNotes>& flags) noexcept
{
    std::uint64_t low = 0, high = 0;

    // Note 60 becomes bit 60 of the first word and note 64 bit 0 of the second, the split
    // contains() reads back.
    for (int note = 0; note < 64; ++note)
    {
        if (flags[(size_t) note])
            low |= std::uint64_t { 1 } << note;
        if (flags[(size_t) note + 64])
            high |= std::uint64_t { 1 } << note;
    }

    words[0].store (low, std::memory_order_relaxed);
    words[1].store (high, std::memory_order_relaxed);
}

bool QSNoteSet::isEmpty() const noexcept
{
    return words[0].load (std::memory_order_relaxed) == 0 && words[1].load (std::memory_order_relaxed) == 0;
}

//==============================================================================
QSPublishedIndexList::QSPublishedIndexList()
{
    publish ({});
}

void QSPublishedIndexList::publish (std::vector<int> indices)
{
    // The vector holds pointers, so its growth moves no list that a reader may still be using.
    versions.push_back (std::make_unique<const std::vector<int>> (std::move (indices)));
    current.store (versions.back().get(), std::memory_order_release);
}

//==============================================================================
namespace QSSoundParsing
{
float parseReleaseTriggerDecay (const juce::String& text)
{
    double value = 0.0;

    if (!text.contains ("dB"))
    {
        value = std::abs (text.getDoubleValue());
    }
    else
    {
        auto level = juce::jlimit (-100.0, 24.0, text.upToFirstOccurrenceOf ("db", false, true).getDoubleValue());

        if (level > 0.0)
            level = -level;

        // For -6 dB the gain is about 0.5, so the decay is about 0.5; +6 dB gives the same.
        const auto gain = level <= -100.0 ? 0.0 : std::pow (10.0, level / 20.0);
        value = 1.0 - gain;
    }

    return (float) juce::jmax (0.0, value);
}

juce::StringArray splitTokens (const juce::String& text)
{
    juce::StringArray tokens;

    if (text.isNotEmpty())
        tokens.addTokens (text, ",", "\"");

    return tokens;
}
} // namespace QSSoundParsing
