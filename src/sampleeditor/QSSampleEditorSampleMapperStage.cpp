/*
 * Shows each item of the data source as a child region, notes across and velocities up, and turns
 * drags on regions back into ranges. Layout runs from the source through the cached tables noteX
 * and velocityY to the bounds. Editing runs the other way: checkBounds() snaps the proposed
 * bounds, applyBoundsToComponent() marks them as the user's, and componentMovedOrResized() writes
 * the ranges to the source. The flags ignoreRegionMoves and applyingUserBounds keep the stage's
 * own layout from being taken for an edit. The selection is held as indices in the source's order.
 */
#include "sampleeditor/QSSampleEditorSampleMapperStage.h"

#include "core/QSLogger.h"
#include "ui/QSMidiKeyboardComponent.h"

#include <map>
#include <tuple>
#include <vector>

namespace
{
int nearest (float x)
{
    // Halves away from zero.
    return (int) std::round (x);
}

float readTable (const juce::Array<float>& table, int i)
{
    // An index below 0 reads the first entry, so a region with loVel 0, which asks for row -1,
    // still ends at the bottom of the stage. Past the end the result is 0, the top edge for a
    // velocity.
    if (i < 0)
        return table.isEmpty() ? 0.0f : table.getFirst();

    return i < table.size() ? table.getUnchecked (i) : 0.0f;
}
} // namespace

QSSampleEditorSampleMapperStage::QSSampleEditorSampleMapperStage (QSMidiKeyboardComponent& keys) : keyboard (keys)
{
    updateNoteColumns();
    updateVelocityRows();
}

QSSampleEditorSampleMapperStage::~QSSampleEditorSampleMapperStage()
{
    // The stage unregisters while it is still whole, so that no region calls back into it as they
    // are both torn down.
    for (auto* region : regions)
    {
        region->removeListener (this);
        region->removeComponentListener (this);
    }
}

void QSSampleEditorSampleMapperStage::setDataSource (DataSource* source)
{
    if (source == dataSource)
        return;

    // Setting the same source again does nothing; after a change within the source,
    // updateRegions() or refreshRegion() has to be called.
    dataSource = source;
    updateRegions();
}

// Matches the number of regions to the source by adding or removing at the end, so existing
// components are reused and region i stands for item i. Without a source the present regions stay
// as they are.
void QSSampleEditorSampleMapperStage::updateRegions()
{
    if (dataSource == nullptr)
        return;

    const int count = juce::jmax (0, dataSource->getNumRegions());

    while (regions.size() > count)
    {
        auto* last = regions.getLast();
        last->removeListener (this);
        last->removeComponentListener (this);
        removeChildComponent (last);
        regions.removeLast();
    }

    while (regions.size() < count)
    {
        auto* region = regions.add (new QSSampleEditorSampleMapperRegion (this));
        region->addComponentListener (this);
        region->addListener (this);
        addAndMakeVisible (region);
    }

    for (int i = 0; i < regions.size(); ++i)
    {
        auto* region = regions.getUnchecked (i);
        const bool isSelected = selection.contains (i);

        if (region->selected != isSelected)
        {
            region->selected = isSelected;
            region->repaint();
        }

        region->index = i;
    }

    // Called directly, since the items may have changed while the stage's size has not.
    resized();
}

// The primary index survives as long as it is still selected; otherwise the first of the new
// indices takes over, or -1 if there are none. With primary 5, a new selection of 5 and 7 keeps 5,
// and one of 7 and 9 makes it 7.
void QSSampleEditorSampleMapperStage::setSelection (const juce::Array<int>& indices, bool notify)
{
    selection = indices;

    if (!selection.contains (primarySelection))
        primarySelection = selection.isEmpty() ? -1 : selection.getFirst();

    updateRegions();

    if (notify && dataSource != nullptr)
        dataSource->regionSelectionChanged (primarySelection);
}

// An octave split into twelve equal columns, unlike the keys themselves: an octave 168 pixels wide
// gives 14 pixels a semitone.
float QSSampleEditorSampleMapperStage::getSemitoneWidth() const
{
    return (keyboard.getKeyStartPosition (12) - keyboard.getKeyStartPosition (0)) / 12.0f;
}

float QSSampleEditorSampleMapperStage::getNoteX (int i) const
{
    return readTable (noteX, i);
}

float QSSampleEditorSampleMapperStage::getVelocityY (int j) const
{
    return readTable (velocityY, j);
}

void QSSampleEditorSampleMapperStage::updateNoteColumns()
{
    const auto width = (float) getWidth();

    // The table is keyed on the stage's width alone and is rebuilt when that differs.
    if (width == noteXWidth)
        return;

    const float v = getSemitoneWidth();
    noteX.clearQuick();

    // Each octave starts at its C key, so the even columns line up with the keyboard again every
    // twelve notes. Note 61 lies one semitone width right of the start of key 60.
    for (int i = 0; i < numNoteBoundaries; ++i)
        noteX.add (keyboard.getKeyStartPosition (12 * (i / 12)) + (float) (i % 12) * v + (i % 12 == 0 ? 0.5f : 0.0f));

    noteXWidth = width;
}

void QSSampleEditorSampleMapperStage::updateVelocityRows()
{
    const auto height = (float) getHeight();

    if (height == velocityYHeight)
        return;

    velocityY.clearQuick();

    for (int j = 0; j < numVelocityLines; ++j)
        velocityY.add (height - (height / 127.0f) * (float) j);

    velocityYHeight = height;
}

// Finds the first boundary right of x and returns the note before it. Positions left of the table
// give 0, those right of it 127, and -1 means that the table is not filled.
int QSSampleEditorSampleMapperStage::getNoteAtX (float x) const
{
    if (noteX.size() != numNoteBoundaries)
        return -1;

    for (int j = 0; j < noteX.size(); ++j)
        if (x < noteX.getUnchecked (j))
            return juce::jmax (0, j - 1);

    return 127;
}

// The lines run upwards, so the search stops at the first one above y. A y exactly on a line
// belongs to that line's velocity: with 2-pixel rows on 254 pixels, 126 gives 64. An unfilled
// table gives -1.
int QSSampleEditorSampleMapperStage::getVelocityAtY (float y) const
{
    if (velocityY.size() != numVelocityLines)
        return -1;

    for (int j = 0; j < velocityY.size(); ++j)
        if (y > velocityY.getUnchecked (j))
            return juce::jmax (0, j - 1);

    return 127;
}

// Callers set ignoreRegionMoves first, because setBounds() reports back to
// componentMovedOrResized().
void QSSampleEditorSampleMapperStage::layoutRegion (int index)
{
    if (dataSource == nullptr || !juce::isPositiveAndBelow (index, regions.size()))
        return;

    const auto r = dataSource->getRegion (index);
    const int w = getWidth();
    const int h = getHeight();

    const int left = juce::jlimit (0, w, (int) getNoteX (r.loNote));
    const int right = juce::jlimit (0, w, (int) getNoteX (r.hiNote + 1));
    const int top = juce::jlimit (0, h, (int) getVelocityY (r.hiVel));
    // Velocity v fills the row between lines v - 1 and v, hence the - 1. On a stage 254 pixels
    // high, velocities 33 to 64 run from y 126 to 190.
    const int bottom = juce::jlimit (0, h, (int) getVelocityY (r.loVel - 1));

    auto* region = regions.getUnchecked (index);
    // One pixel wider than the columns, so that the right outline lies on the next boundary.
    region->setBounds (left, top, right - left + 1, bottom - top);

    if (r.name != region->name)
    {
        region->name = r.name;
        region->repaint();
    }
}

void QSSampleEditorSampleMapperStage::refreshRegion (int index)
{
    if (!juce::isPositiveAndBelow (index, regions.size()))
        return;

    const juce::ScopedValueSetter<bool> ignoring (ignoreRegionMoves, true);
    layoutRegion (index);
    regions.getUnchecked (index)->repaint();
    // The region may have joined or left a rectangle that others use, so all shares are worked out
    // again.
    updateShares();
}

// Groups the regions by equal pixel bounds and hands out slots in list order. A region alone in
// its rectangle gets slot 0 of 1, which also resets an earlier share.
void QSSampleEditorSampleMapperStage::updateShares()
{
    std::map<std::tuple<int, int, int, int>, std::vector<QSSampleEditorSampleMapperRegion*>> byRectangle;

    for (auto* region : regions)
    {
        const auto b = region->getBounds();
        byRectangle[{ b.getX(), b.getY(), b.getWidth(), b.getHeight() }].push_back (region);
    }

    for (auto& [rectangle, sharing] : byRectangle)
        for (size_t i = 0; i < sharing.size(); ++i)
            sharing[i]->setShare ((int) i, (int) sharing.size());
}

void QSSampleEditorSampleMapperStage::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    for (int n = firstNote; n < endNote; ++n)
    {
        // The C lines are opaque, the others half transparent. The cast selects the withAlpha()
        // that takes 0 to 255 rather than the one taking a float from 0 to 1.
        g.setColour (juce::Colour (lineColour).withAlpha ((juce::uint8) (n % 12 == 0 ? 0xff : 0x80)));
        g.drawLine (getNoteX (n), 0.0f, getNoteX (n), h, 1.0f);
    }

    for (int j = 0; j <= 112; j += 16)
    {
        g.setColour (juce::Colour (lineColour).withAlpha ((juce::uint8) (j % 32 == 0 ? 0xff : 0x80)));
        g.drawLine (0.0f, getVelocityY (j), w, getVelocityY (j), 1.0f);
    }

    // Painted by the stage itself, so the regions, being children, lie over the lasso.
    if (lasso.getWidth() > 0.0f && lasso.getHeight() > 0.0f)
    {
        g.setColour (juce::Colour (lassoColour));
        g.drawRect (lasso, 1.0f);
        g.setColour (juce::Colour (lassoColour).withAlpha ((juce::uint8) 0x80));
        g.fillRect (lasso);
    }
}

void QSSampleEditorSampleMapperStage::resized()
{
    // Both tables must be up to date before layoutRegion() reads them.
    updateNoteColumns();
    updateVelocityRows();

    if (dataSource == nullptr)
        return;

    const juce::ScopedValueSetter<bool> ignoring (ignoreRegionMoves, true);
    const int count = dataSource->getNumRegions();

    for (int i = 0; i < count; ++i)
        layoutRegion (i);

    updateShares();
}

// Reached by presses beside the regions, which take their own. Shift keeps the selection so that a
// lasso can add to it.
void QSSampleEditorSampleMapperStage::mouseDown (const juce::MouseEvent& event)
{
    if (!event.mods.isShiftDown() && !selection.isEmpty())
        setSelection ({}, true);
}

void QSSampleEditorSampleMapperStage::mouseDrag (const juce::MouseEvent& event)
{
    // The rectangle is built from two opposite corners, so dragging up or left works as well.
    setLasso (juce::Rectangle<float> (event.mouseDownPosition, event.position));
}

void QSSampleEditorSampleMapperStage::mouseUp (const juce::MouseEvent&)
{
    setLasso ({});
}

// Selects while the lasso is being drawn. An empty lasso, as set on release, takes the rectangle
// off the screen but leaves the selection alone.
void QSSampleEditorSampleMapperStage::setLasso (juce::Rectangle<float> newLasso)
{
    if (newLasso == lasso)
        return;

    lasso = newLasso;

    if (lasso.getWidth() > 0.0f && lasso.getHeight() > 0.0f)
    {
        // With shift the indices start from the current selection, which each step replaces, so a
        // region once touched stays selected even if the lasso shrinks away from it. Without shift
        // the selection follows the lasso.
        auto indices = shiftHeld ? selection : juce::Array<int>();

        for (auto* region : regions)
        {
            const auto b = region->getBounds().toFloat();

            if (b.getRight() > lasso.getX() && b.getBottom() > lasso.getY() && b.getX() < lasso.getRight()
                && b.getY() < lasso.getBottom() && b.getWidth() > 0.0f && b.getHeight() > 0.0f)
                indices.addIfNotAlreadyThere (region->index);
        }

        setSelection (indices, true);
    }

    repaint();
}

// The rows a height covers, less one, which is hiVel - loVel: 64 pixels at 2 a row are 32 rows and
// give 31, as for velocities 33 to 64.
float QSSampleEditorSampleMapperStage::getVelocitySpan (int height) const
{
    return (float) height / ((float) getHeight() / 127.0f) - 1.0f;
}

void QSSampleEditorSampleMapperStage::applyBoundsToComponent (juce::Component& component, juce::Rectangle<int> bounds)
{
    // The move callback runs inside the base call, so the flag has to be set around it and is
    // restored on return.
    const juce::ScopedValueSetter<bool> applying (applyingUserBounds, true);
    juce::ComponentBoundsConstrainer::applyBoundsToComponent (component, bounds);
}

void QSSampleEditorSampleMapperStage::componentMovedOrResized (juce::Component& component, bool, bool)
{
    // A hidden region hears of its placement only once it shows, long after the placing: only
    // the moves the constrainer applies for a drag or a resize are edits.
    if (ignoreRegionMoves || !applyingUserBounds)
        return;

    auto* region = dynamic_cast<QSSampleEditorSampleMapperRegion*> (&component);

    if (region == nullptr)
    {
        qsLogError ("QSSampleEditorSampleMapperStage received a componentMovedOrResized() callback about a component that "
                    "isn't a `QSSampleEditorSampleMapperRegion`. This should never happen.");
        return;
    }

    if (!regions.contains (region))
    {
        qsLogError ("QSSampleEditorSampleMapperStage received a componentMovedOrResized() callback about a region that isn't "
                    "in its array. This should never happen.");
        return;
    }

    if (dataSource == nullptr)
        return;

    // Starting from the source's own record hands back unchanged what the bounds do not tell, such
    // as the name.
    auto r = dataSource->getRegion (region->index);
    const auto b = region->getBounds();
    const float v = getSemitoneWidth();

    // Probing half a semitone inside each edge absorbs the rounding and the extra pixel of width.
    // With 14-pixel semitones and key 0 at x 0, notes 60 and 61 give x 840 and width 29; the
    // probes at 847 and 862 return 60 and 61.
    const int lo = getNoteAtX ((float) b.getX() + v / 2.0f);
    const int hi = getNoteAtX ((float) (b.getX() + b.getWidth()) - v / 2.0f);
    const int top = juce::jlimit (1, 127, getVelocityAtY ((float) b.getY()));
    const int bottom = juce::jlimit (1, 127, top - nearest (getVelocitySpan (b.getHeight())));

    // Each end pushes the other along, so loNote never exceeds hiNote. The high end is applied
    // last: if a very narrow region probes as 61 and 60, both become 60.
    if (lo != -1)
    {
        r.loNote = lo;
        r.hiNote = juce::jmax (r.hiNote, lo);
    }

    if (hi != -1)
    {
        r.hiNote = hi;
        r.loNote = juce::jmin (hi, r.loNote);
    }

    r.hiVel = top;
    r.loVel = juce::jmin (top, bottom);
    dataSource->setRegion (region->index, r);
}

// Snaps the proposed bounds to columns and rows before they are applied. Each stretched edge is
// handled by itself, and no stretched edge at all means a move, which sets the position and leaves
// the size.
void QSSampleEditorSampleMapperStage::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                                   const juce::Rectangle<int>&, bool isStretchingTop, bool isStretchingLeft,
                                                   bool isStretchingBottom, bool isStretchingRight)
{
    const bool moving = !isStretchingTop && !isStretchingLeft && !isStretchingBottom && !isStretchingRight;
    const float v = getSemitoneWidth();

    // The half-semitone offset makes the left edge go to the nearer boundary: with boundaries at
    // 840 and 854, an edge at 845 snaps to 840 and one at 850 to 854.
    const int lo = getNoteAtX ((float) bounds.getX() + v / 2.0f);
    const int hi = getNoteAtX ((float) (bounds.getX() + bounds.getWidth()) - v / 2.0f);
    const int top = juce::jlimit (1, 127, getVelocityAtY ((float) bounds.getY()));
    const float span = getVelocitySpan (bounds.getHeight());
    const int bottom = juce::jlimit (1, 127, top - nearest (span));

    if (isStretchingLeft)
    {
        const int newX = (lo == -1 || hi < lo) ? previous.getX() : (int) getNoteX (lo);
        // The width is set first because getRight() depends on x; setting x first would shift the
        // right edge that is meant to stay.
        bounds.setWidth (juce::jmax (0, bounds.getRight() - newX));
        bounds.setX (newX);
    }

    if (isStretchingRight)
    {
        // The added 1 matches the extra pixel of layoutRegion(). Moving x left when the new edge
        // lies before it keeps the width from going negative.
        const int newRight = (hi == -1 || hi < lo) ? previous.getRight() : (int) ((float) (int) getNoteX (hi) + v + 1.0f);
        bounds.setX (juce::jmin (newRight, bounds.getX()));
        bounds.setWidth (newRight - bounds.getX());
    }

    if (moving)
    {
        // The number of columns limits the first note, so that a move keeps the whole range on the
        // stage: a region two notes wide stops at 126, covering 126 and 127.
        const int columns = nearest ((float) previous.getWidth() / v);
        bounds.setX (lo == -1 ? previous.getX() : (int) getNoteX (juce::jmin (lo, 128 - columns)));
    }

    if (isStretchingTop)
    {
        // A span below 1 means less than two rows, under 4 pixels when a row is 2, and then the
        // top edge stays where it was.
        const int newY = span < 1.0f ? previous.getY() : (int) getVelocityY (top);
        bounds.setHeight (juce::jmax (0, bounds.getBottom() - newY));
        bounds.setY (newY);
    }

    if (isStretchingBottom)
    {
        const int newBottom = span < 1.0f ? previous.getBottom() : (int) getVelocityY (bottom);
        bounds.setY (juce::jmin (newBottom, bounds.getY()));
        bounds.setHeight (newBottom - bounds.getY());
    }

    if (moving)
    {
        // Begins as the number of rows covered, the lowest top velocity that keeps the bottom at 1
        // or more. A region of 32 rows dragged below the stage stops at velocities 1 to 32; a
        // higher top is taken as it is.
        int steps = nearest (getVelocitySpan (previous.getHeight())) + 1;

        if (top >= steps)
            steps = juce::jmin (top, 127);

        bounds.setY ((int) getVelocityY (steps));
    }
}

// Remembered because regionMouseDown() and setLasso() receive no event that they could ask for the
// modifiers.
void QSSampleEditorSampleMapperStage::modifierKeysChanged (const juce::ModifierKeys& modifiers)
{
    shiftHeld = modifiers.isShiftDown();
}

// A plain press makes the region the sole selection; with shift it joins the others, and pressing
// a selected one does not remove it. The earlier primary then stays: shift-pressing 5 with 2
// selected keeps 2. The selection is reported before the edit begins.
void QSSampleEditorSampleMapperStage::regionMouseDown (QSSampleEditorSampleMapperRegion* region)
{
    auto indices = shiftHeld ? selection : juce::Array<int>();
    indices.addIfNotAlreadyThere (region->index);
    setSelection (indices, true);

    if (dataSource != nullptr)
        dataSource->regionEditBegins();
}

void QSSampleEditorSampleMapperStage::regionMouseUp (QSSampleEditorSampleMapperRegion*)
{
    // Also follows a click that moved nothing, so each reported press is closed by its release.
    if (dataSource != nullptr)
        dataSource->regionEditEnds();
}
