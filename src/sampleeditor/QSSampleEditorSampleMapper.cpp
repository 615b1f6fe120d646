/*
 * Stacks the stage on a keyboard strip of fixed height and keeps the stage's first drawn note
 * equal to the keyboard's lowest visible key, following the keyboard's change messages.
 */
#include "sampleeditor/QSSampleEditorSampleMapper.h"

QSSampleEditorSampleMapper::QSSampleEditorSampleMapper (juce::MidiKeyboardState& state,
                                                        juce::MidiKeyboardComponent::Orientation orientation) :
    keyboard (state, orientation)
{
    addAndMakeVisible (stage);
    keyboard.addChangeListener (this);
    addAndMakeVisible (keyboard);
}

QSSampleEditorSampleMapper::~QSSampleEditorSampleMapper()
{
    keyboard.removeChangeListener (this);
}

void QSSampleEditorSampleMapper::resized()
{
    stage.setBounds (0, 0, getWidth(), getHeight() - keyboardHeight);
    keyboard.setBounds (0, getHeight() - keyboardHeight, getWidth(), keyboardHeight);
}

void QSSampleEditorSampleMapper::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &keyboard)
        return;

    const int lowest = (int) keyboard.getLowestVisibleKey();

    if (lowest != stage.firstNote)
    {
        stage.firstNote = lowest;
        stage.repaint();
        // Called directly because the bounds have not changed: it places the regions again, while
        // the note columns, cached by width, stay as they are.
        stage.resized();
    }
}
