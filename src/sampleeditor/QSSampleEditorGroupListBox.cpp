/*
 * Shows the groups of the instrument's preset tree as table rows and edits that tree through the
 * undo manager. A row number is a position among the children of type group, and painting,
 * selection and deletion all count that way. Edits touch only the tree; its callbacks then refresh
 * the table, so undo and redo update the rows by the same route. Selection changes go out to the
 * listeners. When the instrument gets another groups tree, updateContent has to be called to
 * follow it.
 */
#include "sampleeditor/QSSampleEditorGroupListBox.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"
#include "model/QSInstrument.h"
#include "sampleeditor/QSSampleEditorListSupport.h"

namespace support = QSSampleEditorListSupport;

// Counts direct children of type group only. Any other child has no row and must not shift the
// numbering.
int getNumGroupChildren (const juce::ValueTree& groups)
{
    int count = 0;

    for (const auto& child : groups)
        if (child.hasType (QSIdentifiers::group))
            ++count;

    return count;
}

QSSampleEditorGroupListBox::QSSampleEditorGroupListBox (QSModalManager& modals, QSInstrument& model, juce::UndoManager* undo) :
    modalManager (modals), instrument (model), undoManager (undo)
{
    menuBar.addListener (this);
    addAndMakeVisible (menuBar);
    addAndMakeVisible (table);

    table.setModel (this);
    table.setMultipleSelectionEnabled (true);
    table.setColour (juce::ListBox::outlineColourId, juce::Colour (support::outlineColour));
    table.setOutlineThickness (1);

    auto& header = table.getHeader();
    // The column ids 1 and 2 are the ones paintCell tests.
    header.addColumn ("ID", 1, 40, 40, 50);
    header.addColumn ("Group", 2, 200, 50, 400);

    attachToGroups();
}

QSSampleEditorGroupListBox::~QSSampleEditorGroupListBox()
{
    // Set first, so that a refresh already posted by refreshFromAnyThread finds it and leaves the
    // table alone.
    isBeingDeleted = true;
    menuBar.removeListener (this);
    groupsTree.removeListener (this);
    // The table is a member and outlives this destructor body, so it must not keep a pointer to
    // its model.
    table.setModel (nullptr);
}

// Comparing two ValueTrees tests whether they refer to the same node, not whether their contents
// match, so another tree with equal groups is still attached. The listener is registered on the
// groupsTree member itself, which is why it is removed before the member is reassigned and added
// again afterwards.
void QSSampleEditorGroupListBox::attachToGroups()
{
    const auto current = instrument.getGroupsTree();

    if (current == groupsTree)
        return;

    groupsTree.removeListener (this);
    groupsTree = current;
    groupsTree.addListener (this);
}

void QSSampleEditorGroupListBox::updateContent()
{
    attachToGroups();
    table.updateContent();
    table.repaint();
}

void QSSampleEditorGroupListBox::resized()
{
    menuBar.setBounds (0, 0, getWidth(), menuBarHeight);
    table.setBounds (0, menuBarHeight, getWidth(), getHeight() - menuBarHeight);
}

int QSSampleEditorGroupListBox::getNumRows()
{
    return groupsTree.isValid() ? getNumGroupChildren (groupsTree) : 0;
}

void QSSampleEditorGroupListBox::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    support::paintRowBackground (g, getLookAndFeel(), row, selected);
}

void QSSampleEditorGroupListBox::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    const auto& lf = getLookAndFeel();
    g.setColour (selected ? juce::Colour (support::selectedTextColour) : lf.findColour (juce::ListBox::textColourId));
    g.setFont ((float) height * 0.7f);

    juce::String text;
    const auto group = getChildWithTypeAt (groupsTree, QSIdentifiers::group, row);

    // A row without a matching group, as can occur between a change to the tree and a posted
    // refresh, is painted without text.
    if (group.isValid())
    {
        // Rows count from 0, so the third group has ID 2 and shows as "Group 2" if it has no name
        // property.
        if (columnId == 1)
            text = juce::String (row);
        else if (columnId == 2)
            text =
                group.hasProperty (QSIdentifiers::name) ? group[QSIdentifiers::name].toString() : "Group " + juce::String (row);
    }

    g.drawText (text, 2, 0, width - 4, height, juce::Justification::centredLeft, true);
    g.setColour (lf.findColour (juce::ListBox::backgroundColourId));
    // A line one pixel wide in the background colour separates the columns, also on selected rows.
    g.fillRect (width - 1, 0, 1, height);
}

juce::Array<int> QSSampleEditorGroupListBox::getSelectedRowNumbers() const
{
    return support::toRowNumbers (table.getSelectedRows());
}

juce::Array<juce::ValueTree> QSSampleEditorGroupListBox::getSelectedGroupTrees() const
{
    juce::Array<juce::ValueTree> trees;
    const auto rows = getSelectedRowNumbers();
    int position = 0;

    for (const auto& child : groupsTree)
    {
        if (!child.hasType (QSIdentifiers::group))
            continue;

        // Position advances for groups only. With the children group A, another type, group B,
        // selected row 1 yields group B.
        if (rows.contains (position))
            trees.add (child);

        ++position;
    }

    return trees;
}

void QSSampleEditorGroupListBox::selectedRowsChanged (int lastSelectedRow)
{
    // The table reports -1 when no row is selected any more.
    if (lastSelectedRow == -1)
        listeners.call ([] (Listener& l) { l.groupSelectionCleared(); });
    else
        listeners.call ([lastSelectedRow] (Listener& l) { l.groupSelectionChanged (lastSelectedRow); });

    menuBar.selectionCount = table.getNumSelectedRows();
}

void QSSampleEditorGroupListBox::backgroundClicked (const juce::MouseEvent&)
{
    table.deselectAllRows();
}

juce::String QSSampleEditorGroupListBox::deleteQuestion (int numGroups)
{
    juce::String question ("Are you sure you want to delete\n ");

    if (numGroups == 1)
        return question + "this group? Any samples under\nthis groups will be deleted as well.";

    return question + "these " + juce::String (numGroups) + " groups? Any samples under\nthese groups will be deleted as well.";
}

// The row argument is ignored, as the whole selection is meant. The trees are captured instead of
// row numbers, so the groups deleted are those selected when the question was asked, even if rows
// have moved since.
void QSSampleEditorGroupListBox::deleteKeyPressed (int)
{
    const auto trees = getSelectedGroupTrees();

    if (trees.isEmpty())
        return;

    support::askBeforeDeleting (modalManager, deleteQuestion (trees.size()),
                                [list = self, trees]
                                {
                                    if (list != nullptr)
                                        list->deleteConfirmed (trees);
                                });
}

void QSSampleEditorGroupListBox::deleteConfirmed (const juce::Array<juce::ValueTree>& trees)
{
    support::removeFromParents (trees, undoManager);
    // The remaining groups move up, and a row number still selected would now stand for a
    // different group. Clearing the selection also tells the listeners.
    table.deselectAllRows();
}

void QSSampleEditorGroupListBox::editMenuItemSelected (QSSampleEditorMenuBar*, int, int itemId)
{
    // The group menu's item ids are shifted by groupItemOffset; without the subtraction no case
    // would match as intended.
    switch (itemId - QSSampleEditorMenuBar::groupItemOffset)
    {
        case QSSampleEditorMenuBar::addItem:
        {
            if (!groupsTree.isValid())
                return;

            // Named before it joins the tree, so that the addition is one undoable change.
            juce::ValueTree group (QSIdentifiers::group);
            group.setProperty (QSIdentifiers::name, "Untitled", nullptr);
            groupsTree.appendChild (group, undoManager);
            break;
        }

        case QSSampleEditorMenuBar::deleteItem:
            deleteKeyPressed (table.getSelectedRow (0));
            break;

        case QSSampleEditorMenuBar::selectAllItem:
            // Without rows the range would run from 0 to -1. The final true keeps the table from
            // scrolling to the selected range.
            if (table.getNumRows() > 0)
                table.selectRangeOfRows (0, table.getNumRows() - 1, true);
            break;

        default:
            break;
    }
}

void QSSampleEditorGroupListBox::viewModeChanged (QSSampleEditorMenuBar*, int) { }

void QSSampleEditorGroupListBox::refreshTable()
{
    table.updateContent();
    table.repaint();
}

// Tree callbacks arrive on whichever thread changed the tree, but the table may only be touched on
// the message thread. There the refresh happens at once, so the rows are current when the edit
// returns; from another thread it is posted.
void QSSampleEditorGroupListBox::refreshFromAnyThread()
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        refreshTable();
        return;
    }

    juce::MessageManager::callAsync (
        [list = self]
        {
            if (list != nullptr && !list->isBeingDeleted.load())
                list->refreshTable();
        });
}

// Called for additions anywhere below the groups node, so a sample added to a group refreshes the
// table too.
void QSSampleEditorGroupListBox::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    refreshFromAnyThread();
}

void QSSampleEditorGroupListBox::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    refreshFromAnyThread();
}

void QSSampleEditorGroupListBox::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    // The name is the only property the table displays, so changes to others cause no refresh.
    if (node.hasType (QSIdentifiers::group) && property == QSIdentifiers::name)
        refreshFromAnyThread();
}
