#include "sampleeditor/QSSampleEditorSampleMapperStage.h"

#include "ui/QSMidiKeyboardComponent.h"

namespace
{
float readTable (const juce::Array<float>& table, int i)
{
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
    for (auto* region : regions)
        region->removeListener (this);
}

void QSSampleEditorSampleMapperStage::setDataSource (DataSource* source)
{
    if (source == dataSource)
        return;

    dataSource = source;
    updateRegions();
}

void QSSampleEditorSampleMapperStage::updateRegions()
{
    if (dataSource == nullptr)
        return;

    const int count = juce::jmax (0, dataSource->getNumRegions());

    while (regions.size() > count)
    {
        auto* last = regions.getLast();
        last->removeListener (this);
        removeChildComponent (last);
        regions.removeLast();
    }

    while (regions.size() < count)
    {
        auto* region = regions.add (new QSSampleEditorSampleMapperRegion());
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

    resized();
}

void QSSampleEditorSampleMapperStage::setSelection (const juce::Array<int>& indices, bool notify)
{
    selection = indices;

    if (!selection.contains (primarySelection))
        primarySelection = selection.isEmpty() ? -1 : selection.getFirst();

    updateRegions();

    if (notify && dataSource != nullptr)
        dataSource->regionSelectionChanged (primarySelection);
}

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

    if (width == noteXWidth)
        return;

    const float v = getSemitoneWidth();
    noteX.clearQuick();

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

int QSSampleEditorSampleMapperStage::getNoteAtX (float x) const
{
    if (noteX.size() != numNoteBoundaries)
        return -1;

    for (int j = 0; j < noteX.size(); ++j)
        if (x < noteX.getUnchecked (j))
            return juce::jmax (0, j - 1);

    return 127;
}

int QSSampleEditorSampleMapperStage::getVelocityAtY (float y) const
{
    if (velocityY.size() != numVelocityLines)
        return -1;

    for (int j = 0; j < velocityY.size(); ++j)
        if (y > velocityY.getUnchecked (j))
            return juce::jmax (0, j - 1);

    return 127;
}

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
}

void QSSampleEditorSampleMapperStage::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    for (int n = firstNote; n < endNote; ++n)
    {
        g.setColour (juce::Colour (lineColour).withAlpha ((juce::uint8) (n % 12 == 0 ? 0xff : 0x80)));
        g.drawLine (getNoteX (n), 0.0f, getNoteX (n), h, 1.0f);
    }

    for (int j = 0; j <= 112; j += 16)
    {
        g.setColour (juce::Colour (lineColour).withAlpha ((juce::uint8) (j % 32 == 0 ? 0xff : 0x80)));
        g.drawLine (0.0f, getVelocityY (j), w, getVelocityY (j), 1.0f);
    }
}

void QSSampleEditorSampleMapperStage::resized()
{
    updateNoteColumns();
    updateVelocityRows();

    if (dataSource == nullptr)
        return;

    const juce::ScopedValueSetter<bool> ignoring (ignoreRegionMoves, true);
    const int count = dataSource->getNumRegions();

    for (int i = 0; i < count; ++i)
        layoutRegion (i);
}

void QSSampleEditorSampleMapperStage::mouseDown (const juce::MouseEvent& event)
{
    if (!event.mods.isShiftDown() && !selection.isEmpty())
        setSelection ({}, true);
}

void QSSampleEditorSampleMapperStage::modifierKeysChanged (const juce::ModifierKeys& modifiers)
{
    shiftHeld = modifiers.isShiftDown();
}

void QSSampleEditorSampleMapperStage::regionMouseDown (QSSampleEditorSampleMapperRegion* region)
{
    auto indices = shiftHeld ? selection : juce::Array<int>();
    indices.addIfNotAlreadyThere (region->index);
    setSelection (indices, true);
}
