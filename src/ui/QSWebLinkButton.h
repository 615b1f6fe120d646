#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The text button of the account panels that opens a web page: the look and feel draws its
    caption in the regular face, underlined, where other buttons are bold. */
class QSWebLinkButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
};
