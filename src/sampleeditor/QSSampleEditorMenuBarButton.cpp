/*
 * Paints the button in three layers: the look-and-feel's background, the text, and the chevron
 * image. The look-and-feel also supplies the font, whose height limits the side indents, and the
 * text gets what the indents and the chevron leave over.
 */
#include "sampleeditor/QSSampleEditorMenuBarButton.h"

#include <BinaryData.h>

QSSampleEditorMenuBarButton::QSSampleEditorMenuBarButton (const juce::String& text) : juce::TextButton (text)
{
    setColour (juce::TextButton::buttonColourId, juce::Colour (backgroundColour));
}

void QSSampleEditorMenuBarButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto& lf = getLookAndFeel();
    const int w = getWidth();
    const int h = getHeight();

    const auto background = findColour (getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    lf.drawButtonBackground (g, *this, background, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    const auto font = lf.getTextButtonFont (*this, h);
    g.setFont (font);
    g.setColour (findColour (getToggleState() ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId)
                     .withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));

    // For a button of 96 by 23, yIndent is 4 and corner is 11. Each side indent is then 2 + 11 / 2
    // = 7 if fontHeight is no smaller, which leaves 96 - 7 - 7 - 18 = 64 for the text. A side
    // connected to another button gets the smaller indent 2 + 11 / 4 = 4.
    const int yIndent = juce::jmin (4, juce::roundToInt ((float) h * 0.3f));
    const int corner = juce::jmin (w, h) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    const int leftIndent = juce::jmin (fontHeight, 2 + corner / (isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + corner / (isConnectedOnRight() ? 4 : 2));
    const int textWidth = w - leftIndent - rightIndent - chevronSize;

    // A button too narrow for text still gets its chevron.
    if (textWidth > 0)
        g.drawFittedText (getButtonText(), leftIndent, yIndent, textWidth, h - yIndent * 2, juce::Justification::centred, 2);

    const auto chevron =
        juce::ImageCache::getFromMemory (BinaryData::chevron_down_white_png, BinaryData::chevron_down_white_pngSize);
    const juce::Rectangle<float> square ((float) (leftIndent + textWidth), (float) ((h - chevronSize) / 2), (float) chevronSize,
                                         (float) chevronSize);
    // The text colour's alpha would otherwise carry over to the image and dim the chevron of a
    // disabled button.
    g.setOpacity (1.0f);
    g.drawImage (chevron, square, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize);
}
