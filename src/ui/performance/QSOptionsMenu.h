#pragma once

#include "ui/performance/QSUIElement.h"

#include <atomic>

/*
    A `menu` of the performance view: a drop-down list of the node's `option` children, item id 1
    for the first `option` (an option without a name takes its id but shows no entry). Choosing an
    entry stores its id as `value` through the processor's undo manager; a `value`, colour,
    alignment, visibility or enabled change from elsewhere shows in the list.

    Its colours are plain hexadecimal ARGB numbers, so "#808080" is transparent here; presets made
    for it may rely on that, unlike the labels' and knobs' colours.
*/
class QSOptionsMenu : public QSUIElement,
                      private juce::ComboBox::Listener,
                      private juce::ValueTree::Listener,
                      private juce::AsyncUpdater
{
public:
    static constexpr juce::uint32 defaultTextColour = 0xffffffff;
    static constexpr juce::uint32 defaultBackgroundColour = 0x8c000000;
    static constexpr juce::uint32 defaultHighlightedTextColour = 0xffffffff;
    static constexpr juce::uint32 defaultHighlightedBackgroundColour = 0xff4c4c4c;

    /** A colour text as its hexadecimal digits, the last eight of them, with no alpha added. */
    static juce::Colour parseHexColour (const juce::String& text);

    QSOptionsMenu (juce::UndoManager* undoManager, const bool* boundingBoxFlag);
    ~QSOptionsMenu() override;

    void setValueTree (const juce::ValueTree& newNode) override;
    void refreshFromModel() override;

    void setTextColour (juce::Colour colour);
    void setBackgroundColour (juce::Colour colour);
    void setHighlightedTextColour (juce::Colour colour);
    void setHighlightedBackgroundColour (juce::Colour colour);
    void setJustification (juce::Justification newJustification);
    /** The remembered value, as the builder selects it. */
    void setCachedValue (int id) { cachedValue = id; }

    juce::ComboBox& getComboBox() noexcept { return comboBox; }
    juce::Justification getJustification() const noexcept { return justification; }

    void resized() override;
    /** The menu's caption may grow with the view beyond the look and feel's cap. */
    void setScale (float factor) override;

private:
    void comboBoxChanged (juce::ComboBox* box) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

    juce::ComboBox comboBox;
    juce::UndoManager* undoManager;
    std::atomic<int> cachedValue { 0 };
    std::atomic<bool> cachedVisible { true }, cachedEnabled { true };
    std::atomic<juce::uint32> textColour { defaultTextColour }, backgroundColour { defaultBackgroundColour },
        highlightedTextColour { defaultHighlightedTextColour },
        highlightedBackgroundColour { defaultHighlightedBackgroundColour };
    std::atomic<int> justificationFlags { juce::Justification::centredLeft };
    juce::Justification justification { juce::Justification::centredLeft };
    std::atomic<bool> textColourPending { false }, backgroundColourPending { false }, highlightedTextColourPending { false },
        highlightedBackgroundColourPending { false }, justificationPending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSOptionsMenu)
};
