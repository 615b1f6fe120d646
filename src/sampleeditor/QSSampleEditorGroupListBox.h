#pragma once

#include "sampleeditor/QSSampleEditorMenuBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class QSInstrument;
class QSModalManager;

/*
    The left pane of the sample editor: a table of the preset's groups under a "GROUPS" menu bar.
    The user selects groups (the screen hands them on to the sample list), adds one, deletes the
    selected ones after a question, or selects all. Every edit goes into the preset tree through
    the processor's undo manager; the instrument follows the tree by itself.

    Rows are the `group` children of the `groups` section only, in their order: the rows drawn,
    the groups deleted and the groups the sample list shows all count the same children, so a
    child of another type there never makes a click act on a different group.

    Message thread, except the tree callbacks, which may come from elsewhere and then only post a
    refresh that does nothing once the list is gone.
*/
class QSSampleEditorGroupListBox : public juce::Component,
                                   public juce::TableListBoxModel,
                                   private juce::ValueTree::Listener,
                                   private QSSampleEditorMenuBar::Listener
{
public:
    static constexpr int menuBarHeight = 33;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void groupSelectionCleared() = 0;
        virtual void groupSelectionChanged (int lastSelectedRow) = 0;
    };

    QSSampleEditorGroupListBox (QSModalManager& modalManager, QSInstrument& instrument, juce::UndoManager* undoManager);
    ~QSSampleEditorGroupListBox() override;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Follows the instrument's current `groups` section (a preset load replaces it) and re-reads
        the rows. */
    void updateContent();

    juce::Array<int> getSelectedRowNumbers() const;
    juce::Array<juce::ValueTree> getSelectedGroupTrees() const;
    juce::ValueTree getGroupsTree() const { return groupsTree; }

    void resized() override;

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastSelectedRow) override;
    void backgroundClicked (const juce::MouseEvent& event) override;
    void deleteKeyPressed (int lastSelectedRow) override;

    // QSSampleEditorMenuBar::Listener
    void editMenuItemSelected (QSSampleEditorMenuBar* menuBar, int kind, int itemId) override;
    void viewModeChanged (QSSampleEditorMenuBar* menuBar, int viewMode) override;

    /** The question asked before deleting that many groups. */
    static juce::String deleteQuestion (int numGroups);

    juce::TableListBox table;
    QSSampleEditorMenuBar menuBar { QSSampleEditorMenuBar::kindGroups };

private:
    void attachToGroups();
    void deleteConfirmed (const juce::Array<juce::ValueTree>& trees);
    void refreshTable();
    void refreshFromAnyThread();

    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;

    juce::ListenerList<Listener> listeners;
    QSModalManager& modalManager;
    QSInstrument& instrument;
    juce::ValueTree groupsTree;
    juce::UndoManager* undoManager;
    std::atomic<bool> isBeingDeleted { false };
    // Made here, on the message thread: another thread only copies it into what it posts.
    juce::Component::SafePointer<QSSampleEditorGroupListBox> self { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorGroupListBox)
};

/** The `group` children of a `groups` section, in order: the rows of the group list and the group
    numbers of the sample list. */
int getNumGroupChildren (const juce::ValueTree& groups);
