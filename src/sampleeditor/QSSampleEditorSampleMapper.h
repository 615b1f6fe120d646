#pragma once

#include "sampleeditor/QSSampleEditorSampleMapperStage.h"
#include "ui/QSMidiKeyboardComponent.h"

/*
    The keyboard with the stage above it. The keyboard plays on the keyboard state it is given
    (the processor's on-screen one), so notes played here sound and show like those of the main
    view. Message thread only.
*/
class QSSampleEditorSampleMapper : public juce::Component, private juce::ChangeListener
{
public:
    static constexpr int keyboardHeight = 100;

    QSSampleEditorSampleMapper (juce::MidiKeyboardState& state, juce::MidiKeyboardComponent::Orientation orientation);
    ~QSSampleEditorSampleMapper() override;

    void resized() override;

    QSMidiKeyboardComponent keyboard;
    QSSampleEditorSampleMapperStage stage { keyboard };

private:
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorSampleMapper)
};
