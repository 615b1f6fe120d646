#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The button of the sample editor's menu bar, which the sequence manager's menu bar reuses. For
    now a plain text button in the menu bars' grey; the sample editor's own drawing joins it when
    that menu bar is built. Message thread only.
*/
class QSSampleEditorMenuBarButton : public juce::TextButton
{
public:
    static constexpr juce::uint32 backgroundColour = 0xFF6F6F6F;

    explicit QSSampleEditorMenuBarButton (const juce::String& text = {}) : juce::TextButton (text)
    {
        setColour (juce::TextButton::buttonColourId, juce::Colour (backgroundColour));
    }
};
