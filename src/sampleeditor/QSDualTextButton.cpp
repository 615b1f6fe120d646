/*
 * Paints a button background with a caption and a value on top of it. The setters store a text and
 * request a repaint, and paintButton derives both lines from the button's current height.
 */
#include "sampleeditor/QSDualTextButton.h"

QSDualTextButton::QSDualTextButton() : juce::Button ({}) { }

void QSDualTextButton::setCaption (const juce::String& text)
{
    caption = text;
    repaint();
}

void QSDualTextButton::setValue (const juce::String& text)
{
    value = text;
    repaint();
}

void QSDualTextButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto& lf = getLookAndFeel();
    const auto background = findColour (getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    lf.drawButtonBackground (g, *this, background, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    const int h = getHeight();
    const int w = getWidth() - 2;

    if (w <= 0)
        return;

    juce::Font font (lf.getTypefaceForFont (juce::Font ("", "Regular", 10.0f)));
    font.setHeight (juce::jmin (0.6f * (float) h, 16.0f));
    // Both lines are placed around the middle. At a height of 40 the font is 16 high and t is 10:
    // the caption takes y 6 to 16, the value 25 to 35.
    const int t = juce::roundToInt (font.getHeight() * 0.6f);

    g.setColour (juce::Colours::white.withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.setFont (font.boldened());
    g.drawFittedText (caption, 1, h / 2 - t - 4, w, t, juce::Justification::centred, 2);
    g.setFont (font);
    g.drawFittedText (value, 1, h / 2 + t / 2, w, t, juce::Justification::centred, 2);
}
