/*
 * Draws a sample's wave from a thumbnail and lets the user zoom and scroll through it. viewStart
 * and viewEnd, in seconds, are the state that ties the parts together: setSource, the zoom
 * buttons, the scroll bar and the thumbnail's change callback write them, and paint maps them onto
 * the wave area. The sample start and loop points are kept in frames and become seconds when
 * painting, through sampleRate. An empty view (viewEnd not above viewStart) means that no length
 * is known yet, and the change callback fills it in later.
 */
#include "sampleeditor/QSWaveformComponent.h"

#include <BinaryData.h>

namespace
{
// One image serves the three button states and the overlay tells them apart: white at rest, mid
// grey under the mouse, dark grey when pressed. The image is scaled to the button, whose size
// resized() sets.
void setZoomImage (juce::ImageButton& button, bool zoomIn)
{
    const auto image =
        zoomIn ? juce::ImageCache::getFromMemory (BinaryData::zoom_in_square_png, BinaryData::zoom_in_square_pngSize)
               : juce::ImageCache::getFromMemory (BinaryData::zoom_out_square_png, BinaryData::zoom_out_square_pngSize);
    button.setImages (false, true, true, image, 1.0f, juce::Colours::white, image, 0.8f, juce::Colour (128, 128, 128), image,
                      0.8f, juce::Colour (85, 85, 85));
}
} // namespace

// The thumbnail keeps a reference to thumbnailCache, so the cache must stay declared before it:
// members are built in that order and destroyed in reverse.
QSWaveformComponent::QSWaveformComponent (juce::AudioFormatManager& formatManager) :
    thumbnail (samplesPerThumbnailSample, formatManager, thumbnailCache)
{
    setZoomImage (verticalZoomInButton, true);
    setZoomImage (verticalZoomOutButton, false);
    setZoomImage (horizontalZoomInButton, true);
    setZoomImage (horizontalZoomOutButton, false);

    for (auto* button : { &verticalZoomInButton, &verticalZoomOutButton, &horizontalZoomInButton, &horizontalZoomOutButton })
    {
        button->addListener (this);
        addAndMakeVisible (button);
    }

    scrollBar.setColour (juce::ScrollBar::thumbColourId, juce::Colour::fromFloatRGBA (0.5f, 0.5f, 0.5f, 0.7f));
    scrollBar.addListener (this);
    addAndMakeVisible (scrollBar);
    thumbnail.addChangeListener (this);
}

QSWaveformComponent::~QSWaveformComponent()
{
    thumbnail.removeChangeListener (this);
    scrollBar.removeListener (this);

    for (auto* button : { &verticalZoomInButton, &verticalZoomOutButton, &horizontalZoomInButton, &horizontalZoomOutButton })
        button->removeListener (this);
}

// paint relies on this before it divides by sampleRate and by the visible span, so neither may be
// zero when it returns true.
bool QSWaveformComponent::showsWaveform() const
{
    return thumbnail.getNumChannels() > 0 && sampleRate > 0.0 && viewEnd > viewStart;
}

void QSWaveformComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    verticalZoomInButton.setBounds (w - 25, 5, 20, 20);
    verticalZoomOutButton.setBounds (w - 25, 30, 20, 20);
    horizontalZoomInButton.setBounds (w - 50, h - 25, 20, 20);
    horizontalZoomOutButton.setBounds (w - 25, h - 25, 20, 20);
    // The bar ends where the wave area does, 5 pixels short of the horizontal buttons: at a width
    // of 400 it runs from 5 to 345 and the buttons begin at 350.
    scrollBar.setBounds (5, h - 15, w - 60, 10);

    // The vertical pair reaches down to y = 50 and the horizontal pair starts at h - 25, so at the
    // minimum height of 80 a gap of 5 pixels is left between them.
    verticalZoomInButton.setVisible (h >= verticalButtonsMinimumHeight);
    verticalZoomOutButton.setVisible (h >= verticalButtonsMinimumHeight);
}

void QSWaveformComponent::buttonClicked (juce::Button* button)
{
    if (button == &verticalZoomInButton)
    {
        // The limit is tested before the step, so the last step may pass it: from 1, seven steps
        // in end at about 17.1, and six steps out at about 0.09.
        if (verticalZoom < 16.0f)
        {
            verticalZoom *= 1.5f;
            repaint();
        }
    }
    else if (button == &verticalZoomOutButton)
    {
        if (verticalZoom > 0.1f)
        {
            verticalZoom /= 1.5f;
            repaint();
        }
    }
    else if (button == &horizontalZoomInButton)
    {
        zoomHorizontally (2.0f);
    }
    else if (button == &horizontalZoomOutButton)
    {
        zoomHorizontally (0.5f);
    }
}

// Scales the visible time around its centre: a view of 2 to 6 s with factor 2 has centre 4 and
// half 2, which becomes 1, so the new view is 3 to 5 s. A factor below 1 widens it in the same
// way.
void QSWaveformComponent::zoomHorizontally (float factor)
{
    auto half = (viewEnd - viewStart) / 2.0f;
    const auto centre = viewStart + half;
    half /= factor;

    // Zoomed in without end, the visible time shrinks below what the view's float seconds tell
    // apart, and the view would show no file.
    if (factor > 1.0f && sampleRate > 0.0 && 2.0 * half * sampleRate < minimumVisibleFrames)
        return;

    // Each end is clamped by itself, so near an end of the file the view grows on one side and its
    // centre shifts: 0 to 2 s zoomed out becomes 0 to 3 s, not -1 to 3 s.
    viewStart = juce::jmax (centre - half, 0.0f);
    viewEnd = juce::jmin (centre + half, (float) thumbnail.getTotalLength());
    scrollBar.setCurrentRange (viewStart, viewEnd - viewStart);
    repaint();
}

// Runs for the user's scrolling and also after this class's own setCurrentRange calls; in the
// second case it reads back the range that was just set.
void QSWaveformComponent::scrollBarMoved (juce::ScrollBar* bar, double)
{
    if (bar != &scrollBar)
        return;

    const auto range = scrollBar.getCurrentRange();
    viewStart = (float) range.getStart();
    viewEnd = (float) range.getEnd();
    repaint();
}

// Resets the zoom and the view but keeps the sample start, loop points, looping flag and sample
// rate, which stay as they are until their setters are called. If the length is still 0 here, the
// view stays empty until changeListenerCallback sees one.
void QSWaveformComponent::setSource (juce::InputSource* source)
{
    verticalZoom = 1.0f;
    thumbnail.setSource (source);
    sourceSet = source != nullptr;
    viewStart = 0.0f;
    viewEnd = (float) thumbnail.getTotalLength();
    // The limits go first, because the scroll bar constrains the current range to them.
    scrollBar.setRangeLimits (0.0, thumbnail.getTotalLength());
    scrollBar.setCurrentRange (0.0, viewEnd);
    repaint();
}

void QSWaveformComponent::setSampleStart (int frame)
{
    if (frame != sampleStart)
    {
        sampleStart = frame;
        repaint();
    }
}

void QSWaveformComponent::setLoopStart (int frame)
{
    if (frame != loopStart)
    {
        loopStart = frame;

        // The loop points are drawn while looping is on, so a change made while it is off needs no
        // repaint; setLooping repaints when it is switched on.
        if (looping)
            repaint();
    }
}

void QSWaveformComponent::setLoopEnd (int frame)
{
    if (frame != loopEnd)
    {
        loopEnd = frame;

        if (looping)
            repaint();
    }
}

void QSWaveformComponent::setLooping (bool shouldLoop)
{
    if (shouldLoop != looping)
    {
        looping = shouldLoop;
        repaint();
    }
}

// The rate turns frames into seconds, so a new one moves the start marker and the loop on screen;
// 0 hides the wave altogether.
void QSWaveformComponent::setSampleRate (double rate)
{
    if (rate != sampleRate)
    {
        sampleRate = rate;
        repaint();
    }
}

void QSWaveformComponent::setBackgroundColour (juce::Colour colour)
{
    if (colour != backgroundColour)
    {
        backgroundColour = colour;
        repaint();
    }
}

void QSWaveformComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The thumbnail broadcasts repeatedly while it reads. The view is filled in only while it is
    // empty, so that a later broadcast does not undo the user's zoom or scroll position.
    if (source == &thumbnail)
    {
        // The length is known once the thumbnail has opened the file.
        if (viewEnd <= viewStart && thumbnail.getTotalLength() > 0.0)
        {
            viewEnd = (float) thumbnail.getTotalLength();
            scrollBar.setRangeLimits (0.0, thumbnail.getTotalLength());
            scrollBar.setCurrentRange (0.0, viewEnd);
        }

        repaint();
    }
}

// Draws one vertical bar per pixel column from the lowest to the highest value in the column's
// time, with the channels stacked in lanes of equal height. With a height of 200 and two channels,
// the first lane spans 0 to 100 with its middle at 50, and at zoom 1 a peak of 0.5 reaches y = 25.
void QSWaveformComponent::drawColumnsFromSummary (juce::Graphics& g, int startPixel) const
{
    const int w = getWaveArea().getWidth();
    const int h = getHeight();
    const int channels = thumbnail.getNumChannels();
    const double secondsPerColumn = (double) (viewEnd - viewStart) / juce::jmax (1, w);
    const double total = thumbnail.getTotalLength();
    const juce::Colour before (128, 128, 128), after (juce::Colours::white);

    for (int channel = 0; channel < channels; ++channel)
    {
        const float top = (float) (h * channel / channels);
        const float bottom = (float) (h * (channel + 1) / channels);
        const float middle = (top + bottom) * 0.5f;
        const float scale = verticalZoom * (bottom - top) * 0.5f;

        for (int column = 0; column < w; ++column)
        {
            const double from = viewStart + column * secondsPerColumn;

            if (from >= total)
                break;

            float lowest = 0.0f, highest = 0.0f;
            thumbnail.getApproximateMinMax (from, juce::jmin (total, from + secondsPerColumn), channel, lowest, highest);
            // Clamping to the lane keeps a magnified wave from running into the next channel; the
            // minimum bar height of 1 pixel below keeps silence visible as a line.
            const float y1 = juce::jlimit (top, bottom, middle - highest * scale);
            const float y2 = juce::jlimit (top, bottom, middle - lowest * scale);
            g.setColour (column < startPixel ? before : after);
            g.fillRect ((float) column, y1, 1.0f, juce::jmax (1.0f, y2 - y1));
        }
    }
}

// A view narrower than the strip gives an area of zero width, which is why the divisions by the
// width elsewhere use at least 1.
juce::Rectangle<int> QSWaveformComponent::getWaveArea() const
{
    return getLocalBounds().withTrimmedRight (juce::jmin (getWidth(), buttonStripWidth));
}

void QSWaveformComponent::paint (juce::Graphics& g)
{
    // The buttons have a strip of their own at the right, so that none covers the wave.
    const int w = getWaveArea().getWidth();
    const int h = getHeight();
    const float span = viewEnd - viewStart;

    if (!showsWaveform())
    {
        g.fillAll (backgroundColour);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 230));
        g.drawFittedText ("No File Loaded", getLocalBounds(), juce::Justification::centred, 1);
        return;
    }

    // Zoomed in, the marker and the loop can lie any distance outside the visible time: what is
    // drawn is limited to the view, so that painting costs what the view shows and no position
    // overflows a pixel coordinate.
    const auto x = [&] (double seconds) { return (seconds - viewStart) / span * w; };
    const auto pixelWithin = [&] (double position) { return juce::jlimit (-1.0, (double) w + 1.0, position); };
    const auto isVisible = [&] (double position) { return position >= 0.0 && position < (double) w; };
    // Positions in pixels, still unclamped: with 2 to 6 s visible over 400 pixels, a start at 3 s
    // gives 100.
    const double xs = x (sampleStart / sampleRate);
    const double xl1 = x (loopStart / sampleRate);
    const double xl2 = x (loopEnd / sampleRate);
    // ts is the time and startPixel the column of the same clamped start, so the two halves of the
    // wave meet there without a gap or overlap.
    const auto ts = juce::jlimit ((double) viewStart, (double) viewEnd, sampleStart / sampleRate);
    const int startPixel = (int) juce::jlimit (0.0, (double) w, xs);

    // What lies before the sample start gets an opaque background, the rest the colour's own
    // alpha. Both fills precede the clip below because they must cover the button strip too.
    g.setColour (backgroundColour.withAlpha (1.0f));
    g.fillRect (0, 0, startPixel, h);
    g.setColour (backgroundColour);
    g.fillRect (startPixel, 0, getWidth() - startPixel, h);
    g.reduceClipRegion (getWaveArea());

    if (looping)
    {
        g.setColour (juce::Colour (0, 255, 0).withAlpha (0.35f));
        g.fillRect ((int) pixelWithin (xl1), 0, (int) std::ceil (pixelWithin (xl2) - pixelWithin (xl1)), h);
    }

    // Compares frames per column with the threshold of 64: at 48000 Hz over 400 columns, 4 s gives
    // 480 and uses the summary, while 0.4 s gives 48 and is drawn by the thumbnail.
    if (span * sampleRate / juce::jmax (1, w) >= (double) framesPerColumnForSummary)
    {
        drawColumnsFromSummary (g, startPixel);
    }
    else
    {
        g.setColour (juce::Colour (128, 128, 128));
        thumbnail.drawChannels (g, { 0, 0, startPixel, h }, viewStart, ts, verticalZoom);
        g.setColour (juce::Colours::white);
        thumbnail.drawChannels (g, { startPixel, 0, w - startPixel, h }, ts, viewEnd, verticalZoom);
    }

    if (looping)
    {
        g.setColour (juce::Colour (144, 238, 144));

        // The lines come after the wave so that it does not cover them. One outside the view is
        // left out, as clamping it would show a loop point at the edge where there is none.
        for (const auto line : { xl1, xl2 })
            if (isVisible (line))
                g.fillRect ((float) line, 0.0f, 1.0f, (float) h);
    }

    if (isVisible (xs))
    {
        g.setColour (juce::Colours::white);
        g.fillRect ((float) xs, 0.0f, 1.0f, (float) h);
    }
}
