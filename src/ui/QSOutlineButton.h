#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    A text button framed by a 1-pixel outline in a colour of its own. Its users set all five
    colours (button, button-on, text-off, text-on and the outline). Message thread only.
*/
class QSOutlineButton : public juce::TextButton
{
public:
    enum ColourIds
    {
        outlineColourId = 0x2000100
    };

    using juce::TextButton::TextButton;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
