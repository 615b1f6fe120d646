/*
 * Draws a preset name with a favourite star to its left and splits mouse releases between the two.
 * The setters repaint only when a value really changes. paintButton lays out the name first,
 * places the star in the space left of it and stores that spot in starArea, which mouseUp then
 * tests, so a click is judged by the last painting.
 */
#include "ui/QSFilenameBoxTextButton.h"

#include "ui/QSFontHolder.h"

#include <BinaryData.h>

QSFilenameBoxTextButton::QSFilenameBoxTextButton()
{
    setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
}

void QSFilenameBoxTextButton::setFavourite (bool isFavourite)
{
    if (favourite == isFavourite)
        return;

    favourite = isFavourite;
    repaint();
}

void QSFilenameBoxTextButton::setStarVisible (bool isVisible)
{
    if (starVisible == isVisible)
        return;

    starVisible = isVisible;
    setEnabled (isVisible);
    repaint();
}

void QSFilenameBoxTextButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto colourId = getToggleState() ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId;
    getLookAndFeel().drawButtonBackground (g, *this, findColour (colourId), highlighted, down);

    juce::GlyphArrangement text;
    // Up to two lines inside margins of 20 at the sides and 10 above and below, with no horizontal
    // squeezing; jmax keeps a tiny button from giving a negative size.
    text.addFittedText (QSFontHolder::getInstance()->regularFont.withHeight (15.0f), getButtonText(), 20.0f, 10.0f,
                        (float) juce::jmax (0, getWidth() - 40), (float) juce::jmax (0, getHeight() - 20),
                        juce::Justification::centred, 2, 1.0f);
    g.setColour (juce::Colours::white);
    text.draw (g);

    if (!starVisible)
    {
        // Without this reset mouseUp would go on treating the old spot as a star.
        starArea = {};
        return;
    }

    const float left = text.getNumGlyphs() > 0 ? text.getBoundingBox (0, -1, true).getX() : 20.0f;
    // Leaves equal gaps around the star: a name starting at 65 gives (65 - 25) * 0.5 + 5 = 25, so
    // the star covers 25 to 40 within the space from 5 to 60.
    const float x = left - 20.0f > 5.0f ? (left - 25.0f) * 0.5f + 5.0f : 5.0f;
    const float y = ((float) getHeight() - starSize) * 0.5f;
    starArea = { x, y, starSize, starSize };

    const auto star =
        favourite ? juce::ImageCache::getFromMemory (BinaryData::star_solid_white_png, BinaryData::star_solid_white_pngSize)
                  : juce::ImageCache::getFromMemory (BinaryData::star_white_outline_png, BinaryData::star_white_outline_pngSize);
    g.drawImage (star, juce::Rectangle<int> ((int) x, (int) y, 15, 15).toFloat(), juce::RectanglePlacement::centred);
}

void QSFilenameBoxTextButton::mouseUp (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const bool onStar = starArea.getX() <= p.x && p.x < starArea.getX() + starSize && starArea.getY() <= p.y
                        && p.y < starArea.getY() + starSize && !starArea.isEmpty();

    if (!e.mouseWasDraggedSinceMouseDown() && e.mods.isLeftButtonDown() && onStar)
    {
        listeners.call ([] (Listener& l) { l.starClicked(); });
        // The press still has to end, without counting as a click on the name.
        setState (juce::Button::buttonNormal);
        return;
    }

    juce::TextButton::mouseUp (e);
}
