/*
 * Draws a framed page with one centred line of text, taking its background from the look and
 * feel's window colour.
 */
#include "ui/store/QSForgotPasswordPanel.h"

void QSForgotPasswordPanel::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (juce::Colour (0xff808080));
    g.drawRect (getLocalBounds(), 1);
    g.setColour (juce::Colours::white);
    g.setFont (14.0f);
    g.drawText ("QSForgotPasswordPanel", getLocalBounds(), juce::Justification::centred, true);
}
