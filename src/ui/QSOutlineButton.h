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

    /** The grey scheme of the sample editor's and the store page's buttons: white, light grey
        when on, grey text (darker when on) and a grey outline. */
    void setGreyColours();

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
