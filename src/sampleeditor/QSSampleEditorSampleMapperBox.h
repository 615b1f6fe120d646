#pragma once

#include "sampleeditor/QSSampleEditorRegionEditBar.h"
#include "sampleeditor/QSSampleEditorSampleMapper.h"

/*
    What the sample list shows in its mapper view: the region edit bar on top and, below it, the
    mapper in a viewport that scrolls sideways. It also marks the root notes of the samples it is
    given on the keyboard. Message thread only.
*/
class QSSampleEditorSampleMapperBox : public juce::Component
{
public:
    static constexpr int editBarHeight = 30;
    static constexpr int defaultRootNote = 48;

    QSSampleEditorSampleMapperBox (juce::UndoManager* undoManager, juce::MidiKeyboardState& keyboardState);
    ~QSSampleEditorSampleMapperBox() override;

    void resized() override;

    void refreshRegion (int index);
    void updateRootNoteHighlights();

    QSSampleEditorSampleMapperStage& getStage() noexcept { return mapper.stage; }

    QSSampleEditorRegionEditBar editBar;
    juce::Viewport viewport;
    // After the viewport: it goes first, so the viewport never refers to a mapper that is gone.
    QSSampleEditorSampleMapper mapper;
    juce::Array<juce::ValueTree> currentSamples;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorSampleMapperBox)
};
