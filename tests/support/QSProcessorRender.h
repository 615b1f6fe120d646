#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace qstest
{
/** A MIDI buffer holding the messages at their sample positions. */
inline juce::MidiBuffer makeMidi (std::initializer_list<std::pair<juce::MidiMessage, int>> list)
{
    juce::MidiBuffer midi;

    for (const auto& [message, position] : list)
        midi.addEvent (message, position);

    return midi;
}

/** Renders numBlocks blocks through the processor's processBlock, the MIDI of block b being
    midi[b] (none past its end); returns the left channel. */
inline std::vector<float> renderBlocks (juce::AudioProcessor& processor, const std::vector<juce::MidiBuffer>& midi,
                                        int numBlocks, int blockSize)
{
    std::vector<float> left;
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);

    for (int b = 0; b < numBlocks; ++b)
    {
        auto events = b < (int) midi.size() ? midi[(size_t) b] : juce::MidiBuffer();
        buffer.clear();
        processor.processBlock (buffer, events);

        for (int i = 0; i < blockSize; ++i)
            left.push_back (buffer.getSample (0, i));
    }

    return left;
}
} // namespace qstest
