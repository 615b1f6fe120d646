#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

/*
    One coloured range of the on-screen keyboard, read from a `color` node of the preset's
    `keyboard` element. The record keeps no reference to its node. Message thread.
*/
class QSKeyboardColourRange
{
public:
    /** Transparent white, which leaves a key uncoloured. */
    static constexpr juce::uint32 noColour = 0x00ffffff;

    explicit QSKeyboardColourRange (const juce::ValueTree& node);

    /** Reads loNote, hiNote, color or enabled from the node; any other identifier does nothing. */
    void readAttribute (const juce::ValueTree& node, const juce::Identifier& attribute);

    bool covers (int note) const noexcept { return enabled && loNote <= note && note <= hiNote; }

    int loNote = 0;
    int hiNote = 0;
    juce::Colour colour { noColour };
    bool enabled = true;
};
