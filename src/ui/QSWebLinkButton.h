#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text button that reads as a web link: only its caption is drawn, with no background and no
    outline, and the look and feel draws that caption in the regular face, underlined, where other
    buttons are bold. The owner sets the text and listens to it. Message thread only. */
class QSWebLinkButton : public juce::TextButton
{
public:
    static constexpr juce::uint32 textColourOn = 0xff555555;
    static constexpr juce::uint32 textColourOff = 0xff808080;

    QSWebLinkButton();

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWebLinkButton)
};
