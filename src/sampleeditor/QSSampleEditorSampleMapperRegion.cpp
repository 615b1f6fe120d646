/*
 * Draws one region, reports presses and releases on it or its border to the listeners, and moves
 * it with the mouse. Its bounds are the full rectangle of its ranges, while painting and hit
 * testing use the part that setShare() assigns. Dragging goes through the constrainer, which snaps
 * the bounds and applies them.
 */
#include "sampleeditor/QSSampleEditorSampleMapperRegion.h"

QSSampleEditorSampleMapperRegion::QSSampleEditorSampleMapperRegion (juce::ComponentBoundsConstrainer* stageConstrainer) :
    border (this, stageConstrainer), constrainer (stageConstrainer)
{
    border.addListener (this);
    addAndMakeVisible (border);
}

QSSampleEditorSampleMapperRegion::~QSSampleEditorSampleMapperRegion()
{
    border.removeListener (this);
}

void QSSampleEditorSampleMapperRegion::resized()
{
    border.setBounds (getLocalBounds());
}

void QSSampleEditorSampleMapperRegion::setShare (int slot, int count)
{
    // The count is at least 1 and the slot lies below it, so getShareBounds() never divides by
    // zero or leaves the rectangle.
    count = juce::jmax (1, count);
    slot = juce::jlimit (0, count - 1, slot);

    if (slot == shareSlot && count == shareCount)
        return;

    shareSlot = slot;
    shareCount = count;
    repaint();
}

juce::Rectangle<int> QSSampleEditorSampleMapperRegion::getShareBounds() const
{
    const auto whole = getLocalBounds();

    if (shareCount <= 1)
        return whole;

    if (whole.getWidth() >= whole.getHeight())
    {
        // Both edges come from the same formula, so neighbouring parts meet without gaps despite
        // the rounding: a width of 100 in three parts gives 0 to 33, 33 to 66 and 66 to 100.
        const int left = whole.getWidth() * shareSlot / shareCount;
        const int right = whole.getWidth() * (shareSlot + 1) / shareCount;
        return { left, 0, right - left, whole.getHeight() };
    }

    const int top = whole.getHeight() * shareSlot / shareCount;
    const int bottom = whole.getHeight() * (shareSlot + 1) / shareCount;
    return { 0, top, whole.getWidth(), bottom - top };
}

bool QSSampleEditorSampleMapperRegion::hitTest (int x, int y)
{
    // A press outside this part falls through to the region that shares the rectangle. The border
    // is a child, so this test limits it too.
    return getShareBounds().contains (x, y);
}

void QSSampleEditorSampleMapperRegion::paint (juce::Graphics& g)
{
    const auto area = getShareBounds();
    const int w = area.getWidth();
    const int h = area.getHeight();

    g.setColour (juce::Colour (fillColour).withAlpha (selected ? selectedAlpha : unselectedAlpha));
    g.fillRect (area);
    g.setColour (juce::Colour (outlineColour));
    g.drawRect (area.toFloat(), 1.0f);

    g.setColour (juce::Colours::white);
    const juce::Font font (12.0f);
    g.setFont (font);

    if ((int) std::ceil (font.getStringWidthFloat (name)) < w)
    {
        g.drawFittedText (name, area.getX() + 3, area.getY() + 3, juce::jmax (0, w - 6), juce::jmax (0, h - 6),
                          juce::Justification::topLeft, 1);
    }
    else if (w > 12)
    {
        // Too narrow for the name on one line: it stacks, a few letters a line.
        juce::GlyphArrangement glyphs;
        glyphs.addJustifiedText (font, name, (float) area.getX() + 5.0f, (float) area.getY() + 12.0f, 6.0f,
                                 juce::Justification::centred, 0.0f);
        glyphs.draw (g);
    }
}

void QSSampleEditorSampleMapperRegion::mouseDown (const juce::MouseEvent& event)
{
    // The listeners come first, so that the stage has selected the region and begun the edit
    // before any drag moves it.
    listeners.call ([this] (Listener& l) { l.regionMouseDown (this); });
    dragger.startDraggingComponent (this, event);
}

void QSSampleEditorSampleMapperRegion::mouseDrag (const juce::MouseEvent& event)
{
    dragger.dragComponent (this, event, constrainer);
}

void QSSampleEditorSampleMapperRegion::borderMouseDown (QSSampleRegionResizableBorderComponent*)
{
    // The border is a child with its own mouse events, so its presses are passed on here and a
    // resize begins an edit just as a move does.
    listeners.call ([this] (Listener& l) { l.regionMouseDown (this); });
}

void QSSampleEditorSampleMapperRegion::mouseUp (const juce::MouseEvent&)
{
    listeners.call ([this] (Listener& l) { l.regionMouseUp (this); });
}

void QSSampleEditorSampleMapperRegion::borderMouseUp (QSSampleRegionResizableBorderComponent*)
{
    listeners.call ([this] (Listener& l) { l.regionMouseUp (this); });
}
