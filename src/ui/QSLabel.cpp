/*
 * Copies a font from the shared holder into a label and paints the label's text as a filled path.
 * updateFont picks the face and a fixed height if one is set; otherwise updateAutoFontHeight, run
 * from resized, derives the height from the label's own. paint asks the look and feel for the
 * label's font, so it depends on what these two have applied.
 */
#include "ui/QSLabel.h"

#include "ui/QSFontHolder.h"

namespace
{
bool nearlyEqual (float a, float b)
{
    return juce::approximatelyEqual (a, b);
}

juce::Font fontForStyle (int style)
{
    auto* holder = QSFontHolder::getInstance();

    // No holder is available during the holder's own construction; a default font stands in.
    if (holder == nullptr)
        return {};

    switch (style)
    {
        case QSLabel::styleBold:
            return holder->boldFont;
        case QSLabel::styleLight:
            return holder->lightFont;
        default:
            return holder->regularFont;
    }
}
} // namespace

QSLabel::QSLabel (const juce::String& name, const juce::String& text) : juce::Label (name, text)
{
    updateFont();
}

void QSLabel::setFontStyle (int style)
{
    fontStyle = style;
    updateFont();
}

void QSLabel::setFontHeight (float height)
{
    if (height == fontHeight)
        return;

    fontHeight = height;
    updateFont();
}

void QSLabel::updateFont()
{
    auto font = fontForStyle (fontStyle);

    if (fontHeight > 0.0f)
    {
        const auto h = clampHeight (fontHeight);

        if (!nearlyEqual (font.getHeight(), h))
            font.setHeight (h);
    }

    // An unchanged font is not set again, which spares the label a needless update and repaint.
    if (font != getFont())
    {
        setFont (font);
        repaint();
    }

    fontApplied = true;
}

void QSLabel::updateAutoFontHeight()
{
    if (fontHeight > 0.0f)
        return;

    const auto height = (float) getHeight();

    // A change of width alone leaves the font as it is.
    if (height == lastHeight)
        return;

    lastHeight = height;
    // A label 20 high gets 0.6 * 20 = 12; one 40 high would get 24 and is held at maxFontHeight,
    // 16 by default. The clamp keeps a label of no height at 0.1.
    const auto h = clampHeight (juce::jmin (maxFontHeight, 0.6f * lastHeight));
    auto font = getFont();

    if (!nearlyEqual (font.getHeight(), h))
        font.setHeight (h);

    setFont (font);
}

void QSLabel::resized()
{
    if (!fontApplied)
        updateFont();

    updateAutoFontHeight();
}

void QSLabel::paint (juce::Graphics& g)
{
    g.fillAll (findColour (backgroundColourId));

    // While the label is being edited its editor shows the text, so none is painted here.
    if (!isBeingEdited())
    {
        const float alpha = isEnabled() ? 1.0f : 0.5f;
        auto& lf = getLookAndFeel();
        const auto font = lf.getLabelFont (*this);

        g.setColour (findColour (textColourId).withMultipliedAlpha (alpha));

        const auto area = lf.getLabelBorderSize (*this).subtractedFrom (getLocalBounds());
        const auto l = (float) area.getX();
        const auto t = (float) area.getY();
        const auto w = (float) area.getWidth();
        const auto h = (float) area.getHeight();

        juce::GlyphArrangement glyphs;
        juce::Path path;

        if (orientation == readsUpwards || orientation == readsDownwards)
        {
            // Laid out in the box with width and height exchanged, then turned about the centre;
            // the translation brings the turned box back onto the label.
            glyphs.addFittedText (font, getText(), t, l, h, w, getJustificationType(),
                                  juce::jmax (1, (int) (w / font.getHeight())), 0.0f);
            glyphs.createPath (path);

            const auto cx = (float) getWidth() * 0.5f;
            const auto cy = (float) getHeight() * 0.5f;
            // Half the difference of the sides. In a label 20 wide and 100 high the exchanged box
            // is centred on (50, 10); a turn upwards about (10, 50) takes that centre to (-30,
            // 10), and a shift of 40 both ways brings it to (10, 50). The downward turn needs -40.
            const auto d = ((float) getHeight() - (float) getWidth()) * 0.5f;
            const auto angle =
                orientation == readsUpwards ? -juce::MathConstants<float>::halfPi : juce::MathConstants<float>::halfPi;
            const auto shift = orientation == readsUpwards ? d : -d;
            path.applyTransform (juce::AffineTransform::rotation (angle, cx, cy).translated (shift, shift));
        }
        else
        {
            // As many lines as fit the height, at least one: 30 high with a font of 14 allows two.
            glyphs.addFittedText (font, getText(), l, t, w, h, getJustificationType(),
                                  juce::jmax (1, (int) (h / font.getHeight())), 0.0f);
            glyphs.createPath (path);
        }

        if (!path.isEmpty())
            g.fillPath (path);

        g.setColour (findColour (outlineColourId).withMultipliedAlpha (alpha));
    }
    else if (isEnabled())
    {
        g.setColour (findColour (outlineColourId));
    }

    g.drawRect (getLocalBounds().toFloat(), 1.0f);
}
