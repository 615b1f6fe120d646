/*
 * Sets the caption's two colours once, then paints by asking the look and feel for the button text
 * alone.
 */
#include "ui/QSWebLinkButton.h"

QSWebLinkButton::QSWebLinkButton()
{
    setColour (juce::TextButton::textColourOnId, juce::Colour (textColourOn));
    setColour (juce::TextButton::textColourOffId, juce::Colour (textColourOff));
}

void QSWebLinkButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    getLookAndFeel().drawButtonText (g, *this, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}
