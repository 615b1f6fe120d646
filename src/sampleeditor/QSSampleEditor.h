#pragma once

#include "sampleeditor/QSSampleEditorGroupListBox.h"
#include "sampleeditor/QSSampleEditorSampleListBox.h"
#include "ui/QSLabel.h"
#include "ui/QSOutlineButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSAudioProcessorEditor;
class QSModalManager;

/*
    The preset editor, the editor window's third view: the groups of the loaded preset on the
    left, the samples of the selected groups on the right, a draggable bar between them, and a
    strip on top with a back button, the "FILE..." menu, undo, redo and the title.

    Every change goes into the preset tree through the processor's undo manager, and the
    instrument and engine follow the tree. A timer closes the undo transaction every 500 ms, so
    what is changed within one such period (in this view or any other) is one undo step; it runs
    while the view is hidden too. After an undo or redo the sample files are loaded again, so that
    restored samples sound.

    The size the user gives the view is stored ("sampleEditorWidth", "sampleEditorHeight") while
    it is shown, and the editor window opens the view at that size. Message thread only.
*/
class QSSampleEditor : public juce::Component,
                       private juce::Button::Listener,
                       private QSSampleEditorGroupListBox::Listener,
                       private QSSampleEditorSampleListBox::Listener,
                       private juce::Timer
{
public:
    static constexpr const char* widthKey = "sampleEditorWidth";
    static constexpr const char* heightKey = "sampleEditorHeight";
    static constexpr int defaultWidth = 1024;
    static constexpr int defaultHeight = 768;
    static constexpr int resetWidth = 1024;
    static constexpr int resetHeight = 668;
    static constexpr int topStripHeight = 46;
    static constexpr int undoGroupingMs = 500;
    static constexpr int sequenceManagerWidth = 400;
    static constexpr int sequenceManagerHeight = 210;

    enum FileMenuItems
    {
        newItem = 1,
        loadItem = 2,
        saveItem = 3,
        resetWindowSizeItem = 4,
        showPresetXmlItem = 5,
        sequenceManagerItem = 6
    };

    QSSampleEditor (QSAudioProcessor& processor, QSAudioProcessorEditor& editor, QSModalManager& modalManager);
    ~QSSampleEditor() override;

    /** Brings the view up to date with the preset: the group list re-reads the groups and selects
        the first one, if any. */
    void refresh();
    int getNumRefreshes() const noexcept { return numRefreshes; }

    juce::PopupMenu createFileMenu() const;
    /** What a choice in the "FILE..." menu does; 0 (dismissed) does nothing. */
    void fileMenuItemChosen (int itemId);

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::ImageButton backButton;
    QSOutlineButton fileButton { "FILE..." };
    juce::ImageButton undoButton;
    juce::ImageButton redoButton;
    QSLabel titleLabel;
    QSSampleEditorGroupListBox groupList;
    QSSampleEditorSampleListBox sampleList;
    juce::StretchableLayoutManager layout;
    juce::StretchableLayoutResizerBar resizerBar { &layout, 1, true };

private:
    void buttonClicked (juce::Button* button) override;
    void timerCallback() override;

    void groupSelectionCleared() override;
    void groupSelectionChanged (int lastSelectedRow) override;
    void sampleSelectionCleared() override { }
    void sampleSelectionChanged() override { }

    QSAudioProcessor& processor;
    QSAudioProcessorEditor& editor;
    int lastSavedWidth = 0;
    int lastSavedHeight = 0;
    int numRefreshes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditor)
};
