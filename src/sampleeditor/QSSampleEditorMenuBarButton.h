#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The "EDIT" button of the sample editor's menu bars, which the sequence manager's menu bar
    reuses: a text button in the bars' grey whose text leaves room on its right for a white
    down-pointing chevron, the mark of a button that opens a menu. Message thread only.
*/
class QSSampleEditorMenuBarButton : public juce::TextButton
{
public:
    static constexpr juce::uint32 backgroundColour = 0xFF6F6F6F;
    static constexpr int chevronSize = 18;

    explicit QSSampleEditorMenuBarButton (const juce::String& text = {});

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
