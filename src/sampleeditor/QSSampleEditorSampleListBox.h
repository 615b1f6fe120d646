#pragma once

#include "sampleeditor/QSSampleEditorMenuBar.h"
#include "sampleeditor/QSSampleEditorSampleDetails.h"
#include "sampleeditor/QSSampleEditorSampleMapperBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class QSFileManager;
class QSInstrument;
class QSModalManager;

/*
    The right pane of the sample editor: the `sample` children of the groups chosen in the group
    list, as a table (grid view) or on the key and velocity map (mapper view), with the details of
    the selected samples below and a "SAMPLES" menu bar above. It adds samples (menu, file drop,
    paste), deletes them after a question, copies them, keeps the selection of both views in step
    and serves the mapper as its data source.

    Group number n is the n-th `group` child of the `groups` section; the list's rows are the
    `sample` children of the chosen groups, in group order. Every edit goes into the preset tree
    through the processor's undo manager, and the instrument and engine follow the tree.

    Message thread; tree callbacks from elsewhere only post their update, which does nothing once
    the list is gone.
*/
class QSSampleEditorSampleListBox : public juce::Component,
                                    public juce::TableListBoxModel,
                                    private juce::ValueTree::Listener,
                                    private QSSampleEditorMenuBar::Listener,
                                    public juce::FileDragAndDropTarget,
                                    public QSSampleEditorSampleMapperStage::DataSource
{
public:
    static constexpr int menuBarHeight = 33;
    static constexpr const char* resizeTransactionName = "Resize sample";

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void sampleSelectionCleared() = 0;
        virtual void sampleSelectionChanged() = 0;
    };

    QSSampleEditorSampleListBox (QSModalManager& modalManager, juce::AudioFormatManager& formatManager, QSInstrument& instrument,
                                 juce::UndoManager* undoManager, juce::MidiKeyboardState& keyboardState);
    ~QSSampleEditorSampleListBox() override;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** The group numbers chosen in the group list, ascending. Other numbers than before clear the
        sample selection; the same ones keep it. */
    void setGroupRows (juce::Array<int> rows);
    const juce::Array<int>& getGroupRows() const noexcept { return groupRows; }
    const juce::Array<juce::ValueTree>& getSamples() const noexcept { return samples; }
    int getViewMode() const noexcept { return viewMode; }
    void setViewMode (int mode);

    juce::Array<int> getSelectedIndices() const;
    juce::Array<juce::ValueTree> getSelectedSampleTrees() const;
    void copySelection();
    void pasteClipboard();
    const juce::Array<juce::ValueTree>& getClipboard() const noexcept { return clipboard; }

    /** The question asked before deleting that many samples. */
    static juce::String deleteQuestion (int numSamples);
    /** The text of a cell of the grid view. */
    static juce::String getCellText (const juce::ValueTree& sample, int row, int columnId);

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastSelectedRow) override;
    void backgroundClicked (const juce::MouseEvent& event) override;
    void deleteKeyPressed (int lastSelectedRow) override;

    // QSSampleEditorMenuBar::Listener
    void editMenuItemSelected (QSSampleEditorMenuBar* menuBar, int kind, int itemId) override;
    void viewModeChanged (QSSampleEditorMenuBar* menuBar, int mode) override;

    // juce::FileDragAndDropTarget
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // QSSampleEditorSampleMapperStage::DataSource
    int getNumRegions() override;
    QSSampleEditorSampleMapperStage::RegionInfo getRegion (int index) override;
    void setRegion (int index, const QSSampleEditorSampleMapperStage::RegionInfo& region) override;
    void regionEditBegins() override;
    void regionEditEnds() override;
    void regionSelectionChanged (int primaryIndex) override;

    /** True from the press on a mapper region to its release: the editor's undo grouping then
        leaves the step open, so that a whole drag undoes at once. */
    bool isEditingRegion() const noexcept { return editingRegion; }

    QSSampleEditorSampleMapperStage& getStage() noexcept { return mapperBox.getStage(); }

    QSSampleEditorSampleDetails details;
    juce::TableListBox table;
    QSSampleEditorSampleMapperBox mapperBox;
    QSSampleEditorMenuBar menuBar { QSSampleEditorMenuBar::kindSamples };

private:
    void attachToGroups();
    juce::ValueTree getGroup (int number) const;
    int getFirstSelectedIndex() const;
    void rebuildSampleList();
    void selectionChanged();
    void clearSelection();
    void deleteConfirmed (const juce::Array<juce::ValueTree>& nodes);
    void sampleChanged (juce::ValueTree node, const juce::Identifier& property);
    void repaintSample (const juce::ValueTree& node);

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;

    juce::ListenerList<Listener> listeners;
    bool editingRegion = false;
    juce::Array<int> groupRows;
    juce::Array<juce::ValueTree> samples;
    QSModalManager& modalManager;
    QSInstrument& instrument;
    juce::ValueTree groupsTree;
    juce::UndoManager* undoManager;
    juce::Array<juce::ValueTree> clipboard;
    int viewMode = QSSampleEditorMenuBar::viewModeMapper;
    juce::StretchableLayoutManager layout;
    juce::StretchableLayoutResizerBar resizerBar { &layout, 1, false };
    std::atomic<bool> isBeingDeleted { false };
    // Made here, on the message thread: another thread only copies it into what it posts.
    juce::Component::SafePointer<QSSampleEditorSampleListBox> self { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorSampleListBox)
};
