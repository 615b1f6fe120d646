/*
    Draws the editor's own images with juce::Path and writes them into src/ui/assets/images/:
    the editor background (a dark vertical gradient crossed by soft bands), the logo (a ring
    broken by a slanted stroke), the preset-name box's arrows (white chevrons) and its favourite
    stars (five-pointed, filled and outlined), the per-instrument settings dialog's tab icons
    (white on transparent, 100 x 100: the letters MIDI; a grid with a rising curve; the same with
    the letters MPE), the preferences dialog's tab icons (white on transparent, 100 x 100: two
    meshed cog wheels; a clipboard with lines of text), the dialogs' close icon (400 x 400, a cross
    drawn in dots), the preset editor's buttons (a dotted back arrow, undo and redo arrows, the
    sample list's view toggles and the menu bars' down chevron, the waveform's zoom squares), the
    store's icons (the refresh button plain and hovered, a gift box for patrons' products, the
    download, installed and update marks of the tiles, and the detail dialog's three dots), and
    the library browser's dark icons on its white page: a folder with a plus, three bars, three
    dots and the catalog's favourite stars (solid black; white with a black outline), each 100 x
    100. Nothing here is traced from another product's artwork.

    Given a second folder, it also draws the demo instrument's performance-view artwork into that
    instrument's Images folder: the film strip of its skinned knob (64 frames of 100 x 100, top
    to bottom, a dark disc whose ring fills clockwise), its pad switch's two faces (48 x 48, a
    rounded square with a lit or dark dot) and its animated light (16 frames of 48 x 48, a dot
    whose glow swells and fades).

    Run through scripts/make-images.sh; the output is committed next to this program.
*/

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace
{
bool writeImage (const juce::Image& image, juce::ImageFileFormat& format, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (!out.openedOk() || !format.writeImageToStream (image, out))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }

    return true;
}

juce::Image drawBackground()
{
    constexpr int width = 750;
    constexpr int height = 1334;
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);

    g.setGradientFill (
        juce::ColourGradient (juce::Colour (0xff1d2430), 0.0f, 0.0f, juce::Colour (0xff0b0d12), 0.0f, (float) height, false));
    g.fillAll();

    // Broad translucent bands, each a closed curve, give the flat gradient some depth.
    const juce::Colour bandColours[] = { juce::Colour (0x18507090), juce::Colour (0x14406078), juce::Colour (0x10305068),
                                         juce::Colour (0x0c8090a8) };

    for (int i = 0; i < 4; ++i)
    {
        const float top = 180.0f + (float) i * 290.0f;
        juce::Path band;
        band.startNewSubPath (-20.0f, top);
        band.cubicTo (250.0f, top - 160.0f, 500.0f, top + 200.0f, 770.0f, top - 40.0f);
        band.lineTo (770.0f, top + 120.0f);
        band.cubicTo (500.0f, top + 330.0f, 250.0f, top - 20.0f, -20.0f, top + 140.0f);
        band.closeSubPath();
        g.setColour (bandColours[i]);
        g.fillPath (band);
    }

    // A faint dotted grid, so scaled-up areas do not look empty.
    g.setColour (juce::Colour (0x0effffff));
    for (int y = 23; y < height; y += 46)
        for (int x = 23; x < width; x += 46)
            g.fillEllipse ((float) x - 1.0f, (float) y - 1.0f, 2.0f, 2.0f);

    return image;
}

juce::Image drawLogo()
{
    constexpr int width = 60;
    constexpr int height = 57;
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    const juce::Point<float> centre (30.0f, 28.5f);
    juce::Path ring;
    ring.addCentredArc (centre.x, centre.y, 21.0f, 21.0f, 0.0f, 0.6f, juce::MathConstants<float>::twoPi - 0.2f, true);
    g.setColour (juce::Colours::white);
    g.strokePath (ring, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path tail;
    tail.startNewSubPath (centre.x + 4.0f, centre.y + 4.0f);
    tail.lineTo (centre.x + 22.0f, centre.y + 24.0f);
    g.strokePath (tail, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.fillEllipse (centre.x - 4.5f, centre.y - 4.5f, 9.0f, 9.0f);
    return image;
}
juce::Image drawChevron (bool pointsRight)
{
    constexpr int width = 45;
    constexpr int height = 84;
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    const float inner = pointsRight ? 8.0f : 37.0f;
    const float tip = pointsRight ? 37.0f : 8.0f;
    juce::Path chevron;
    chevron.startNewSubPath (inner, 8.0f);
    chevron.lineTo (tip, 42.0f);
    chevron.lineTo (inner, 76.0f);
    g.setColour (juce::Colours::white);
    g.strokePath (chevron, juce::PathStrokeType (9.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    return image;
}

juce::Image drawStar (bool filled)
{
    constexpr int size = 100;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);

    juce::Path star;
    star.addStar ({ 50.0f, 53.0f }, 5, 20.0f, 46.0f);
    g.setColour (juce::Colours::white);

    if (filled)
        g.fillPath (star);
    else
        g.strokePath (star, juce::PathStrokeType (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                      juce::AffineTransform::scale (0.92f, 0.92f, 50.0f, 53.0f));

    return image;
}

/** A 3 x 3 grid in a square frame with a curve rising from its lower left to its upper right. */
void drawGraphIcon (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (juce::Colours::white);
    g.drawRect (area, 4.0f);

    for (int i = 1; i < 3; ++i)
    {
        const float x = area.getX() + area.getWidth() * (float) i / 3.0f;
        const float y = area.getY() + area.getHeight() * (float) i / 3.0f;
        g.fillRect (juce::Rectangle<float> (x - 1.0f, area.getY(), 2.0f, area.getHeight()));
        g.fillRect (juce::Rectangle<float> (area.getX(), y - 1.0f, area.getWidth(), 2.0f));
    }

    juce::Path curve;
    curve.startNewSubPath (area.getBottomLeft());
    curve.quadraticTo (area.getX() + area.getWidth() * 0.75f, area.getBottom(), area.getRight(), area.getY());
    g.strokePath (curve, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawLetters (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float height)
{
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), height, juce::Font::bold));
    g.drawFittedText (text, area.toNearestInt(), juce::Justification::centred, 1, 0.5f);
}

juce::Image drawMidiIcon()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.drawRoundedRectangle (juce::Rectangle<float> (8.0f, 22.0f, 84.0f, 56.0f), 8.0f, 4.0f);
    drawLetters (g, "MIDI", { 12.0f, 26.0f, 76.0f, 48.0f }, 34.0f);
    return image;
}

juce::Image drawGraphIconImage()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    drawGraphIcon (g, { 12.0f, 12.0f, 76.0f, 76.0f });
    return image;
}

juce::Image drawMpeIcon()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    drawGraphIcon (g, { 12.0f, 6.0f, 76.0f, 60.0f });
    drawLetters (g, "MPE", { 0.0f, 68.0f, 100.0f, 30.0f }, 28.0f);
    return image;
}

/** A cog wheel: a ring of square teeth around a disc with a round hole. */
juce::Path makeCog (juce::Point<float> centre, float outerRadius, float innerRadius, float holeRadius, int numTeeth, float phase)
{
    juce::Path cog;
    const float step = juce::MathConstants<float>::twoPi / (float) numTeeth;

    for (int i = 0; i < numTeeth; ++i)
    {
        // Each tooth spans the middle 40 % of its step at the outer radius.
        const float a0 = phase + step * (float) i;
        const float points[][2] = { { a0, innerRadius },
                                    { a0 + step * 0.3f, innerRadius },
                                    { a0 + step * 0.35f, outerRadius },
                                    { a0 + step * 0.65f, outerRadius },
                                    { a0 + step * 0.7f, innerRadius } };

        for (const auto& p : points)
        {
            const auto point = centre.getPointOnCircumference (p[1], p[0]);
            if (i == 0 && &p == &points[0])
                cog.startNewSubPath (point);
            else
                cog.lineTo (point);
        }
    }

    cog.closeSubPath();
    cog.addEllipse (centre.x - holeRadius, centre.y - holeRadius, 2.0f * holeRadius, 2.0f * holeRadius);
    cog.setUsingNonZeroWinding (false);
    return cog;
}

juce::Image drawCogsIcon()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.fillPath (makeCog ({ 38.0f, 40.0f }, 32.0f, 24.0f, 9.0f, 8, 0.0f));
    g.fillPath (makeCog ({ 74.0f, 74.0f }, 22.0f, 16.0f, 6.0f, 7, 0.2f));
    return image;
}

juce::Image drawClipboardIcon()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    // The board's outline, the clip at its top and three lines of text.
    g.drawRoundedRectangle (juce::Rectangle<float> (18.0f, 14.0f, 64.0f, 80.0f), 8.0f, 6.0f);
    g.fillRoundedRectangle (juce::Rectangle<float> (34.0f, 6.0f, 32.0f, 18.0f), 5.0f);

    for (int i = 0; i < 3; ++i)
        g.fillRoundedRectangle (juce::Rectangle<float> (32.0f, 40.0f + 16.0f * (float) i, i == 2 ? 22.0f : 36.0f, 6.0f), 3.0f);

    return image;
}

juce::Image drawCloseIcon()
{
    constexpr int size = 400;
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    // Two diagonals of round dots, corner to corner.
    constexpr int numDots = 11;
    constexpr float radius = 24.0f;
    for (int i = 0; i < numDots; ++i)
    {
        const float t = 40.0f + (float) i * (320.0f / (float) (numDots - 1));
        g.fillEllipse (t - radius, t - radius, 2.0f * radius, 2.0f * radius);
        g.fillEllipse ((float) size - t - radius, t - radius, 2.0f * radius, 2.0f * radius);
    }

    return image;
}

/** A left-pointing arrow of grey dots (46 x 36): the preset editor's back button. */
juce::Image drawDottedBackArrow()
{
    juce::Image image (juce::Image::ARGB, 46, 36, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff808080));

    constexpr float radius = 2.2f;
    const auto dot = [&] (float x, float y) { g.fillEllipse (x - radius, y - radius, 2.0f * radius, 2.0f * radius); };

    // The shaft, then the two strokes of the head meeting at the tip.
    for (int i = 0; i < 6; ++i)
        dot (10.0f + (float) i * 6.0f, 18.0f);

    for (int i = 1; i < 4; ++i)
    {
        dot (6.0f + (float) i * 4.5f, 18.0f - (float) i * 4.5f);
        dot (6.0f + (float) i * 4.5f, 18.0f + (float) i * 4.5f);
    }

    dot (6.0f, 18.0f);
    return image;
}

/** A round arrow (60 x 60) turning anticlockwise (undo) or clockwise (redo), in dark grey. */
juce::Image drawTurnArrow (bool clockwise)
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff303030));

    const float pi = juce::MathConstants<float>::pi;
    juce::Path arc;
    arc.addCentredArc (30.0f, 32.0f, 19.0f, 19.0f, 0.0f, -0.65f * pi, 0.65f * pi, true);
    g.strokePath (arc, juce::PathStrokeType (5.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The head sits on the arc's start, pointing along it.
    const juce::Point<float> start (30.0f + 19.0f * std::sin (-0.65f * pi), 32.0f - 19.0f * std::cos (-0.65f * pi));
    juce::Path head;
    head.addTriangle (start.x - 9.0f, start.y - 2.0f, start.x + 5.0f, start.y - 8.0f, start.x + 3.0f, start.y + 9.0f);
    g.fillPath (head);

    if (!clockwise)
        return image;

    juce::Image mirrored (juce::Image::ARGB, 60, 60, true);
    juce::Graphics mg (mirrored);
    mg.drawImageTransformed (image, juce::AffineTransform::scale (-1.0f, 1.0f).translated (60.0f, 0.0f));
    return mirrored;
}

/** The sample list's view toggles (60 x 60, white): a grid with the letter G, and the letters SM
    above a row of piano keys. */
juce::Image drawGridToggle()
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.drawRect (juce::Rectangle<float> (6.0f, 6.0f, 48.0f, 48.0f), 3.0f);

    for (int i = 1; i < 4; ++i)
    {
        const float y = 6.0f + 12.0f * (float) i;
        g.fillRect (juce::Rectangle<float> (6.0f, y - 1.0f, 48.0f, 2.0f));
    }

    g.fillRect (juce::Rectangle<float> (21.0f, 6.0f, 2.0f, 48.0f));
    drawLetters (g, "G", { 26.0f, 20.0f, 26.0f, 26.0f }, 24.0f);
    return image;
}

juce::Image drawMapperToggle()
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);
    drawLetters (g, "SM", { 4.0f, 2.0f, 52.0f, 28.0f }, 24.0f);

    g.setColour (juce::Colours::white);
    const juce::Rectangle<float> keys (6.0f, 32.0f, 48.0f, 24.0f);
    g.drawRect (keys, 2.0f);

    for (int i = 1; i < 6; ++i)
        g.fillRect (juce::Rectangle<float> (6.0f + 8.0f * (float) i - 1.0f, 32.0f, 2.0f, 24.0f));

    for (int i : { 1, 2, 4, 5 })
        g.fillRect (juce::Rectangle<float> (6.0f + 8.0f * (float) i - 2.5f, 32.0f, 5.0f, 14.0f));

    return image;
}

/** A white down-pointing chevron (100 x 100): the menu bars' EDIT button mark. */
juce::Image drawDownChevron()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    juce::Path chevron;
    chevron.startNewSubPath (18.0f, 34.0f);
    chevron.lineTo (50.0f, 66.0f);
    chevron.lineTo (82.0f, 34.0f);
    g.setColour (juce::Colours::white);
    g.strokePath (chevron, juce::PathStrokeType (12.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    return image;
}

const juce::Colour browserIconColour (0xff1a1a1a);

juce::Image drawFolderPlus()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (browserIconColour);

    juce::Path folder;
    folder.startNewSubPath (6.0f, 24.0f);
    folder.lineTo (38.0f, 24.0f);
    folder.lineTo (46.0f, 32.0f);
    folder.lineTo (94.0f, 32.0f);
    folder.lineTo (94.0f, 84.0f);
    folder.lineTo (6.0f, 84.0f);
    folder.closeSubPath();
    g.fillPath (folder);

    g.setColour (juce::Colours::white);
    g.fillRect (juce::Rectangle<float> (45.0f, 42.0f, 10.0f, 34.0f));
    g.fillRect (juce::Rectangle<float> (33.0f, 54.0f, 34.0f, 10.0f));
    return image;
}

juce::Image drawBars()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (browserIconColour);

    for (int i = 0; i < 3; ++i)
        g.fillRoundedRectangle (juce::Rectangle<float> (10.0f, 18.0f + (float) i * 28.0f, 80.0f, 12.0f), 5.0f);

    return image;
}

juce::Image drawEllipsis()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (browserIconColour);

    for (int i = 0; i < 3; ++i)
        g.fillEllipse (10.0f + (float) i * 30.0f, 40.0f, 20.0f, 20.0f);

    return image;
}

/** The catalog's favourite marks: a solid black star, or a white one with a black outline. */
juce::Image drawDarkStar (bool filled)
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);

    juce::Path star;
    star.addStar ({ 50.0f, 53.0f }, 5, 20.0f, 44.0f);

    if (!filled)
    {
        g.setColour (juce::Colours::white);
        g.fillPath (star);
    }

    g.setColour (juce::Colours::black);

    if (filled)
        g.fillPath (star);
    else
        g.strokePath (star, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    return image;
}

/** The demo's skinned knob: frame i shows the ring filled to i / (frames - 1) of its sweep. */
juce::Image drawKnobStrip()
{
    constexpr int size = 100;
    constexpr int frames = 64;
    constexpr float startAngle = -2.4f;
    constexpr float endAngle = 2.4f;
    juce::Image image (juce::Image::ARGB, size, size * frames, true);
    juce::Graphics g (image);

    for (int i = 0; i < frames; ++i)
    {
        const float top = (float) (i * size);
        const juce::Point<float> centre (50.0f, top + 50.0f);
        const float angle = startAngle + (endAngle - startAngle) * (float) i / (float) (frames - 1);

        g.setColour (juce::Colour (0xff1b1f27));
        g.fillEllipse (centre.x - 34.0f, centre.y - 34.0f, 68.0f, 68.0f);

        juce::Path track;
        track.addCentredArc (centre.x, centre.y, 42.0f, 42.0f, 0.0f, startAngle, endAngle, true);
        g.setColour (juce::Colour (0xff3a4150));
        g.strokePath (track, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        juce::Path fill;
        fill.addCentredArc (centre.x, centre.y, 42.0f, 42.0f, 0.0f, startAngle, angle, true);
        g.setColour (juce::Colour (0xffe0a030));
        g.strokePath (fill, juce::PathStrokeType (6.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        juce::Path pointer;
        pointer.startNewSubPath (centre.x, centre.y - 12.0f);
        pointer.lineTo (centre.x, centre.y - 30.0f);
        g.setColour (juce::Colours::white);
        g.strokePath (pointer, juce::PathStrokeType (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded),
                      juce::AffineTransform::rotation (angle, centre.x, centre.y));
    }

    return image;
}

/** The demo's pad switch: a rounded square with a dot, lit amber when on. */
juce::Image drawSwitchFace (bool on)
{
    juce::Image image (juce::Image::ARGB, 48, 48, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff262c38));
    g.fillRoundedRectangle (2.0f, 2.0f, 44.0f, 44.0f, 8.0f);
    g.setColour (juce::Colour (0xff3a4150));
    g.drawRoundedRectangle (2.0f, 2.0f, 44.0f, 44.0f, 8.0f, 2.0f);
    g.setColour (on ? juce::Colour (0xffe0a030) : juce::Colour (0xff4a5160));
    g.fillEllipse (16.0f, 16.0f, 16.0f, 16.0f);
    return image;
}

/** The demo's animated light: frame i of 16 glows by a sine over the loop. */
juce::Image drawPulseStrip()
{
    constexpr int size = 48;
    constexpr int frames = 16;
    juce::Image image (juce::Image::ARGB, size, size * frames, true);
    juce::Graphics g (image);

    for (int i = 0; i < frames; ++i)
    {
        const float glow = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) frames);
        const float top = (float) (i * size);
        const float radius = 8.0f + 12.0f * glow;
        g.setColour (juce::Colour (0xffe0a030).withAlpha (0.25f + 0.35f * glow));
        g.fillEllipse (24.0f - radius, top + 24.0f - radius, 2.0f * radius, 2.0f * radius);
        g.setColour (juce::Colour (0xffe0a030));
        g.fillEllipse (18.0f, top + 18.0f, 12.0f, 12.0f);
    }

    return image;
}

/** An arc of a circle ending in an arrowhead: the stroke of the reload and update marks. */
void strokeCirclingArrow (juce::Graphics& g, juce::Point<float> centre, float radius, float fromAngle, float toAngle,
                          float thickness)
{
    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, fromAngle, toAngle, true);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    // The head points along the circle at the arc's end.
    const auto tip = centre.getPointOnCircumference (radius, toAngle);
    const auto along = centre.getPointOnCircumference (radius, toAngle + 0.01f) - tip;
    const auto direction = along / along.getDistanceFromOrigin();
    const juce::Point<float> across (-direction.y, direction.x);
    const float head = thickness * 1.6f;

    juce::Path arrowHead;
    arrowHead.addTriangle (tip + direction * head, tip + across * head, tip - across * head);
    g.fillPath (arrowHead);
}

/** The store's refresh button (60 x 60): a dark circling arrow, on a light grey square when hovered. */
juce::Image drawReloadButton (bool hovered)
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    juce::Graphics g (image);

    if (hovered)
    {
        g.setColour (juce::Colour (0xffe6e6e6));
        g.fillRoundedRectangle (0.0f, 0.0f, 60.0f, 60.0f, 8.0f);
    }

    g.setColour (juce::Colour (0xff333333));
    strokeCirclingArrow (g, { 30.0f, 30.0f }, 17.0f, 0.5f, 5.4f, 6.0f);
    return image;
}

/** A black gift box with a bow (512 x 512): the mark of products for patrons. */
juce::Image drawGiftIcon()
{
    juce::Image image (juce::Image::ARGB, 512, 512, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::black);

    // Box and lid, split by the ribbon's gap.
    g.fillRect (juce::Rectangle<float> (72.0f, 250.0f, 150.0f, 222.0f));
    g.fillRect (juce::Rectangle<float> (290.0f, 250.0f, 150.0f, 222.0f));
    g.fillRoundedRectangle (40.0f, 160.0f, 182.0f, 70.0f, 10.0f);
    g.fillRoundedRectangle (290.0f, 160.0f, 182.0f, 70.0f, 10.0f);

    // The bow: two loops above the lid.
    juce::Path bow;
    bow.startNewSubPath (256.0f, 150.0f);
    bow.cubicTo (180.0f, 40.0f, 90.0f, 90.0f, 150.0f, 150.0f);
    bow.startNewSubPath (256.0f, 150.0f);
    bow.cubicTo (332.0f, 40.0f, 422.0f, 90.0f, 362.0f, 150.0f);
    g.strokePath (bow, juce::PathStrokeType (34.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    return image;
}

/** A white arrow into a tray (100 x 100): a bought product that is not installed yet. */
juce::Image drawDownloadIcon()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);

    g.fillRect (juce::Rectangle<float> (42.0f, 8.0f, 16.0f, 44.0f));
    juce::Path head;
    head.addTriangle (22.0f, 46.0f, 78.0f, 46.0f, 50.0f, 74.0f);
    g.fillPath (head);

    juce::Path tray;
    tray.startNewSubPath (12.0f, 66.0f);
    tray.lineTo (12.0f, 90.0f);
    tray.lineTo (88.0f, 90.0f);
    tray.lineTo (88.0f, 66.0f);
    g.strokePath (tray, juce::PathStrokeType (10.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::square));
    return image;
}

/** A white check mark in a disc (100 x 100): an installed, current product. The mark is cut out
    of the disc, so the picture shows through it. */
juce::Image drawCheckCircle()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.fillEllipse (4.0f, 4.0f, 92.0f, 92.0f);

    juce::Path check;
    check.startNewSubPath (27.0f, 52.0f);
    check.lineTo (43.0f, 68.0f);
    check.lineTo (74.0f, 35.0f);
    g.setColour (juce::Colour (0xff2e8b57));
    g.strokePath (check, juce::PathStrokeType (11.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    return image;
}

/** Two white arrows circling each other (256 x 256): an installed product with a newer version. */
juce::Image drawAvailableUpdate()
{
    juce::Image image (juce::Image::ARGB, 256, 256, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xcc1f5fa8));
    g.fillEllipse (8.0f, 8.0f, 240.0f, 240.0f);

    g.setColour (juce::Colours::white);
    const juce::Point<float> centre (128.0f, 128.0f);
    strokeCirclingArrow (g, centre, 72.0f, -2.6f, 0.1f, 20.0f);
    strokeCirclingArrow (g, centre, 72.0f, 0.54f, 3.24f, 20.0f);
    return image;
}

/** Three grey dots in a row (100 x 100): the detail dialog's menu button. */
juce::Image drawThreeDots()
{
    juce::Image image (juce::Image::ARGB, 100, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff808080));

    for (int i = 0; i < 3; ++i)
        g.fillEllipse (12.0f + (float) i * 30.0f, 40.0f, 20.0f, 20.0f);

    return image;
}

bool writeDemoImages (const juce::File& instrumentFolder, juce::PNGImageFormat& png)
{
    const auto images = instrumentFolder.getChildFile ("Images");
    images.createDirectory();
    return writeImage (drawKnobStrip(), png, images.getChildFile ("knob_strip.png"))
           && writeImage (drawSwitchFace (true), png, images.getChildFile ("switch_on.png"))
           && writeImage (drawSwitchFace (false), png, images.getChildFile ("switch_off.png"))
           && writeImage (drawPulseStrip(), png, images.getChildFile ("pulse_strip.png"));
}

/** The waveform's zoom buttons (128 x 128): a plus or a minus inside a square outline, as a
    white silhouette that the buttons tint. */
juce::Image drawZoomIcon (bool plus)
{
    juce::Image image (juce::Image::ARGB, 128, 128, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.drawRect (juce::Rectangle<float> (8.0f, 8.0f, 112.0f, 112.0f), 10.0f);
    g.fillRect (juce::Rectangle<float> (32.0f, 57.0f, 64.0f, 14.0f));

    if (plus)
        g.fillRect (juce::Rectangle<float> (57.0f, 32.0f, 14.0f, 64.0f));

    return image;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf (stderr, "usage: %s OUTPUT_FOLDER [DEMO_INSTRUMENT_FOLDER]\n", argv[0]);
        return 2;
    }

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (0.9f);
    juce::PNGImageFormat png;

    const bool ok = writeImage (drawBackground(), jpeg, folder.getChildFile ("background.jpg"))
                    && writeImage (drawLogo(), png, folder.getChildFile ("logo.png"))
                    && writeImage (drawChevron (false), png, folder.getChildFile ("left_arrow.png"))
                    && writeImage (drawChevron (true), png, folder.getChildFile ("right_arrow.png"))
                    && writeImage (drawStar (true), png, folder.getChildFile ("star_solid_white.png"))
                    && writeImage (drawStar (false), png, folder.getChildFile ("star_white_outline.png"))
                    && writeImage (drawMidiIcon(), png, folder.getChildFile ("midi_regular_white_square.png"))
                    && writeImage (drawGraphIconImage(), png, folder.getChildFile ("graph_regular_white_square.png"))
                    && writeImage (drawMpeIcon(), png, folder.getChildFile ("mpe_regular_white_square.png"))
                    && writeImage (drawCogsIcon(), png, folder.getChildFile ("cogs_solid_white.png"))
                    && writeImage (drawClipboardIcon(), png, folder.getChildFile ("clipboard_regular_white.png"))
                    && writeImage (drawCloseIcon(), png, folder.getChildFile ("close_icon_white.png"))
                    && writeImage (drawDottedBackArrow(), png, folder.getChildFile ("back_arrow_dotted.png"))
                    && writeImage (drawTurnArrow (false), png, folder.getChildFile ("undo_arrow.png"))
                    && writeImage (drawTurnArrow (true), png, folder.getChildFile ("redo_arrow.png"))
                    && writeImage (drawGridToggle(), png, folder.getChildFile ("grid_view_toggle.png"))
                    && writeImage (drawMapperToggle(), png, folder.getChildFile ("mapper_view_toggle.png"))
                    && writeImage (drawDownChevron(), png, folder.getChildFile ("chevron_down_white.png"))
                    && writeImage (drawZoomIcon (true), png, folder.getChildFile ("zoom_in_square.png"))
                    && writeImage (drawZoomIcon (false), png, folder.getChildFile ("zoom_out_square.png"))
                    && writeImage (drawReloadButton (false), png, folder.getChildFile ("reload_solid_btn.png"))
                    && writeImage (drawReloadButton (true), png, folder.getChildFile ("reload_solid_btn_over.png"))
                    && writeImage (drawGiftIcon(), png, folder.getChildFile ("gift_icon_black.png"))
                    && writeImage (drawDownloadIcon(), png, folder.getChildFile ("download_solid.png"))
                    && writeImage (drawCheckCircle(), png, folder.getChildFile ("check_circle_solid.png"))
                    && writeImage (drawAvailableUpdate(), png, folder.getChildFile ("available_update.png"))
                    && writeImage (drawThreeDots(), png, folder.getChildFile ("three_dots.png"))
                    && writeImage (drawFolderPlus(), png, folder.getChildFile ("folder_plus_solid.png"))
                    && writeImage (drawBars(), png, folder.getChildFile ("bars_solid.png"))
                    && writeImage (drawEllipsis(), png, folder.getChildFile ("ellipsis_h_solid.png"))
                    && writeImage (drawDarkStar (true), png, folder.getChildFile ("star_solid_black.png"))
                    && writeImage (drawDarkStar (false), png, folder.getChildFile ("star_solid_white_w_black_outline.png"));
    const bool demoOk = argc < 3 || writeDemoImages (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]), png);
    return ok && demoOk ? 0 : 1;
}
