#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QSMPESampler;
class QSWaveCache;
namespace juce
{
class File;
}

/*
    What the sounds and groups of an instrument need of the program around them: the sample-file
    registry they attach their files to, the folder relative sample paths resolve against (for
    re-pointing a sample found elsewhere), the sampler that plays the loaded sounds, and the
    library manager's sample load, which hands the sounds waiting in the instrument to the
    sampler. The processor fills it in; any member may be empty (a model built on its own).
*/
struct QSSamplerSoundEnvironment
{
    QSWaveCache* waveCache = nullptr;
    std::function<juce::File()> getSampleFolder;
    QSMPESampler* sampler = nullptr;
    std::function<void()> beginSampleLoad;
};

/*
    The set of MIDI notes a sound answers, readable by the audio thread while the message thread
    replaces it. Each of the two words is written whole, so a test of one note sees either the old
    or the new set.
*/
class QSNoteSet
{
public:
    static constexpr int numNotes = 128;

    /** Replaces the set by the notes lo..hi that lie in 0..127; empty when hi < lo. [message] */
    void setRange (int lo, int hi) noexcept;

    /** Replaces the set by the flagged notes. [message] */
    void setNotes (const std::array<bool, numNotes>& flags) noexcept;

    /** [any] */
    bool contains (int note) const noexcept
    {
        if (!juce::isPositiveAndBelow (note, numNotes))
            return false;

        return ((words[(size_t) (note >> 6)].load (std::memory_order_relaxed) >> (note & 63)) & 1u) != 0;
    }

    /** [any] */
    bool isEmpty() const noexcept;

private:
    std::array<std::atomic<std::uint64_t>, 2> words {};
};

/*
    An immutable list that the message thread replaces as a whole while the audio thread reads
    it. Replaced versions stay alive until the owner goes, so a reader never sees a list freed or
    half-built; the lists are small and change only when the user edits an attribute.
*/
class QSPublishedIndexList
{
public:
    QSPublishedIndexList();

    /** [message] */
    void publish (std::vector<int> indices);

    /** The current list; never null. [any] */
    const std::vector<int>& get() const noexcept { return *current.load (std::memory_order_acquire); }

private:
    std::vector<std::unique_ptr<const std::vector<int>>> versions;
    std::atomic<const std::vector<int>*> current { nullptr };

    JUCE_DECLARE_NON_COPYABLE (QSPublishedIndexList)
};

namespace QSSoundParsing
{
/** The release-trigger decay of a text: without "dB" the magnitude of its number; with it,
    1 - the gain of the level (a positive level counts as negative, -100 dB and below as 0). */
float parseReleaseTriggerDecay (const juce::String& text);

/** Comma-separated tokens, double quotes grouping, not trimmed; an empty text gives none. */
juce::StringArray splitTokens (const juce::String& text);
} // namespace QSSoundParsing
