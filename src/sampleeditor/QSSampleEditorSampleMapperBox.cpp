/*
 * Places the edit bar above a viewport that scrolls the mapper sideways, and turns the root notes
 * of the current samples into highlighted keys.
 */
#include "sampleeditor/QSSampleEditorSampleMapperBox.h"

#include "core/QSIdentifiers.h"

QSSampleEditorSampleMapperBox::QSSampleEditorSampleMapperBox (juce::UndoManager* undoManager,
                                                              juce::MidiKeyboardState& keyboardState) :
    editBar (undoManager), mapper (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    addAndMakeVisible (editBar);
    viewport.setScrollBarsShown (false, true);
    // The false leaves ownership here: the mapper is a member, so the viewport must not delete it.
    viewport.setViewedComponent (&mapper, false);
    addAndMakeVisible (viewport);
}

QSSampleEditorSampleMapperBox::~QSSampleEditorSampleMapperBox()
{
    viewport.setViewedComponent (nullptr, false);
}

void QSSampleEditorSampleMapperBox::resized()
{
    editBar.setBounds (0, 0, getWidth(), editBarHeight);
    viewport.setBounds (0, editBarHeight, getWidth(), getHeight() - editBarHeight);
    // Keeping the mapper's own x and y preserves the scroll position, and the height leaves room
    // for the horizontal scroll bar.
    mapper.setBounds (mapper.getX(), mapper.getY(), (int) mapper.keyboard.getTotalKeyboardWidth(),
                      viewport.getHeight() - viewport.getScrollBarThickness());
}

void QSSampleEditorSampleMapperBox::refreshRegion (int index)
{
    mapper.stage.refreshRegion (index);
}

void QSSampleEditorSampleMapperBox::updateRootNoteHighlights()
{
    std::array<bool, 128> flags {};

    for (const auto& sample : currentSamples)
    {
        // A sample without the property counts as note 48; a value outside 0 to 127 marks no key.
        const int root = sample.getProperty (QSIdentifiers::rootNote, defaultRootNote);

        if (juce::isPositiveAndBelow (root, 128))
            flags[(size_t) root] = true;
    }

    if (flags != mapper.keyboard.highlightedKeys)
    {
        mapper.keyboard.highlightedKeys = flags;
        mapper.keyboard.repaint();
    }
}
