/*
 * Lists the samples of the chosen groups in a table or on a map and keeps the editors beside them
 * on the same selection. setGroupRows fills `samples` from the tree; its index is both the table
 * row and the map's region number, so selection, painting and paste rely on that one order.
 * Adding, pasting, dropping and deleting change the tree, whose callbacks then rebuild the list or
 * refresh one sample. selectionChanged carries the shown view's selection to the other view, the
 * details and the edit bar. Tree callbacks from other threads are passed on to the message thread.
 */
#include "sampleeditor/QSSampleEditorSampleListBox.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "library/QSFileManager.h"
#include "model/QSGroup.h"
#include "model/QSInstrument.h"
#include "sampleeditor/QSNoteText.h"
#include "sampleeditor/QSSampleEditorListSupport.h"

namespace support = QSSampleEditorListSupport;

namespace
{
// Starts at 1 because JUCE does not allow 0 as a column id.
enum Columns
{
    pathColumn = 1,
    rootNoteColumn,
    loNoteColumn,
    hiNoteColumn,
    loVelColumn,
    hiVelColumn
};

juce::String attributeNoteText (const juce::ValueTree& sample, const juce::Identifier& attribute, int missing)
{
    if (!sample.hasProperty (attribute))
        return makeNoteText (missing);

    const auto& value = sample[attribute];
    return makeNoteText ((int) value, value.toString());
}

// Presence is tested first because an absent property converts to 0, which would turn an open
// upper limit of 127 into 0.
int readInt (const juce::ValueTree& sample, const juce::Identifier& attribute, int missing)
{
    return sample.hasProperty (attribute) ? (int) sample[attribute] : missing;
}

void logMissingGroup (int number)
{
    qsLogError ("Unable to find group with index " + juce::String (number) + ". This should never happen.");
}
} // namespace

QSSampleEditorSampleListBox::QSSampleEditorSampleListBox (QSModalManager& modals, juce::AudioFormatManager& formats,
                                                          QSInstrument& model, juce::UndoManager* undo,
                                                          juce::MidiKeyboardState& keyboardState) :
    details (formats, undo), mapperBox (undo, keyboardState), modalManager (modals), instrument (model), undoManager (undo)
{
    menuBar.addListener (this);
    addAndMakeVisible (menuBar);

    addChildComponent (table);
    table.setModel (this);
    table.setColour (juce::ListBox::outlineColourId, juce::Colour (support::outlineColour));
    table.setOutlineThickness (1);

    auto& header = table.getHeader();
    header.addColumn ("Path", pathColumn, 200, 50, 400);
    header.addColumn ("Root Note", rootNoteColumn, 80, 60, 100);
    header.addColumn ("Lo Note", loNoteColumn, 80, 60, 100);
    header.addColumn ("Hi Note", hiNoteColumn, 80, 60, 100);
    header.addColumn ("Lo Vel", loVelColumn, 50, 50, 100);
    header.addColumn ("Hi Vel", hiVelColumn, 50, 50, 100);
    // The indicator only: the rows stay in the tree's order.
    header.setSortColumnId (pathColumn, true);
    table.setMultipleSelectionEnabled (true);

    getStage().setDataSource (this);
    addAndMakeVisible (mapperBox);

    attachToGroups();

    addAndMakeVisible (resizerBar);
    addAndMakeVisible (details);

    // Negative sizes are shares of the height: the upper view prefers 60% and the details 40%, and
    // each can be dragged between 20% and 80%. The bar between them stays at 8 pixels.
    layout.setItemLayout (0, -0.2, -0.8, -0.6);
    layout.setItemLayout (1, 8, 8, 8);
    layout.setItemLayout (2, -0.2, -0.8, -0.4);
}

QSSampleEditorSampleListBox::~QSSampleEditorSampleListBox()
{
    // Set before anything is torn down, for callbacks queued from other threads, which check it
    // before they touch the list.
    isBeingDeleted = true;
    menuBar.removeListener (this);
    groupsTree.removeListener (this);
    getStage().setDataSource (nullptr);
    table.setModel (nullptr);
}

// JUCE ties a listener to the ValueTree object it was added to, not to the shared node, so it is
// registered on the member, which lives as long as the box. When the instrument has a new groups
// tree, listening has to move to it or the list would miss its changes.
void QSSampleEditorSampleListBox::attachToGroups()
{
    const auto current = instrument.getGroupsTree();

    if (current == groupsTree)
        return;

    groupsTree.removeListener (this);
    groupsTree = current;
    groupsTree.addListener (this);
}

juce::ValueTree QSSampleEditorSampleListBox::getGroup (int number) const
{
    return getChildWithTypeAt (groupsTree, QSIdentifiers::group, number);
}

//==============================================================================
void QSSampleEditorSampleListBox::resized()
{
    menuBar.setBounds (0, 0, getWidth(), menuBarHeight);

    juce::Component* items[] = { viewMode == QSSampleEditorMenuBar::viewModeGrid ? static_cast<juce::Component*> (&table)
                                                                                 : static_cast<juce::Component*> (&mapperBox),
                                 &resizerBar, &details };
    layout.layOutComponents (items, 3, 0, menuBarHeight, getWidth(), getHeight() - menuBarHeight, true, true);
}

void QSSampleEditorSampleListBox::setViewMode (int mode)
{
    if (mode == viewMode)
        return;

    viewMode = mode;
    table.setVisible (mode == QSSampleEditorMenuBar::viewModeGrid);
    mapperBox.setVisible (mode == QSSampleEditorMenuBar::viewModeMapper);
    // The view just shown was left out of layouts while hidden, so it needs its bounds now.
    resized();
}

void QSSampleEditorSampleListBox::viewModeChanged (QSSampleEditorMenuBar*, int mode)
{
    setViewMode (mode);
}

//==============================================================================
void QSSampleEditorSampleListBox::setGroupRows (juce::Array<int> rows)
{
    // A preset load replaces the section: follow it before reading groups from it.
    attachToGroups();

    // Indices mean nothing in another list, so the selection goes while the old list still stands.
    // The same rows again leave it as it is.
    if (rows != groupRows)
        clearSelection();

    groupRows = std::move (rows);
    rebuildSampleList();
    repaint();
}

// The order is that of groupRows and, within a group, that of its children. Children of other
// types are left out, so an index here is not a child index in the group.
void QSSampleEditorSampleListBox::rebuildSampleList()
{
    samples.clearQuick();

    for (const int number : groupRows)
    {
        const auto group = getGroup (number);

        if (!group.isValid())
        {
            logMissingGroup (number);
            continue;
        }

        for (auto child : group)
        {
            if (!child.hasType (QSIdentifiers::sample))
                continue;

            // A marker for the views, never saved: not an edit, so not through the undo manager.
            child.setProperty (QSIdentifiers::_groupIndex, number, nullptr);
            // Added after the marker is set: that change comes back at once through
            // valueTreePropertyChanged, and repaintSample finds no index for a node that is not
            // listed yet.
            samples.add (child);
        }
    }

    // Both views ask back for the number of samples, so they are told only when the list is
    // complete.
    table.updateContent();
    getStage().updateRegions();
}

int QSSampleEditorSampleListBox::getNumRows()
{
    return samples.size();
}

void QSSampleEditorSampleListBox::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    support::paintRowBackground (g, getLookAndFeel(), row, selected);
}

juce::String QSSampleEditorSampleListBox::getCellText (const juce::ValueTree& sample, int row, int columnId)
{
    // Absent limits are shown as the widest range, 0 to 127, as getRegion reads them. An absent
    // root note is shown as dashes, not as a default note.
    switch (columnId)
    {
        case pathColumn:
            return sample.hasProperty (QSIdentifiers::path) ? sample[QSIdentifiers::path].toString()
                                                            : "Sample " + juce::String (row);
        case rootNoteColumn:
            return sample.hasProperty (QSIdentifiers::rootNote) ? attributeNoteText (sample, QSIdentifiers::rootNote, 0) : "--";
        case loNoteColumn:
            return attributeNoteText (sample, QSIdentifiers::loNote, 0);
        case hiNoteColumn:
            return attributeNoteText (sample, QSIdentifiers::hiNote, 127);
        case loVelColumn:
            return sample.hasProperty (QSIdentifiers::loVel) ? sample[QSIdentifiers::loVel].toString() : "0";
        case hiVelColumn:
            return sample.hasProperty (QSIdentifiers::hiVel) ? sample[QSIdentifiers::hiVel].toString() : "127";
        default:
            return {};
    }
}

void QSSampleEditorSampleListBox::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    // The table can ask for a row past the end of the list, for instance to paint the empty space
    // below it.
    if (!juce::isPositiveAndBelow (row, samples.size()))
        return;

    const auto& lf = getLookAndFeel();
    g.setColour (selected ? juce::Colour (support::selectedTextColour) : lf.findColour (juce::ListBox::textColourId));
    g.setFont ((float) height * 0.7f);
    g.drawText (getCellText (samples.getReference (row), row, columnId), 5, 0, width - 10, height,
                juce::Justification::centredLeft, true);

    g.setColour (lf.findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

//==============================================================================
juce::Array<int> QSSampleEditorSampleListBox::getSelectedIndices() const
{
    if (viewMode == QSSampleEditorMenuBar::viewModeGrid)
        return support::toRowNumbers (table.getSelectedRows());

    return mapperBox.mapper.stage.getSelection();
}

// On the map this is the first entry of its selection, not the lowest: a selection held as 5, 2
// gives 5, while the table gives its lowest row, 2. -1 means none.
int QSSampleEditorSampleListBox::getFirstSelectedIndex() const
{
    if (viewMode == QSSampleEditorMenuBar::viewModeGrid)
        return table.getSelectedRow (0);

    const auto& selection = mapperBox.mapper.stage.getSelection();
    return selection.isEmpty() ? -1 : selection.getFirst();
}

juce::Array<juce::ValueTree> QSSampleEditorSampleListBox::getSelectedSampleTrees() const
{
    // The rows are the listed samples; in list order, whatever order the mapper selected them in.
    auto indices = getSelectedIndices();
    indices.sort();
    juce::Array<juce::ValueTree> nodes;

    for (const int index : indices)
        if (juce::isPositiveAndBelow (index, samples.size()))
            nodes.addIfNotAlreadyThere (samples.getReference (index));

    return nodes;
}

void QSSampleEditorSampleListBox::selectedRowsChanged (int)
{
    // While the map is shown, changes to the table are copies made by selectionChanged or
    // clearSelection, not the user's choice.
    if (viewMode == QSSampleEditorMenuBar::viewModeGrid)
        selectionChanged();
}

void QSSampleEditorSampleListBox::regionSelectionChanged (int)
{
    if (viewMode == QSSampleEditorMenuBar::viewModeMapper)
        selectionChanged();
}

// Clears both views, but only the shown one leads to selectionChanged. In the grid that call has
// already emptied the map quietly by the time of the test below, so the map is not cleared twice.
void QSSampleEditorSampleListBox::clearSelection()
{
    table.deselectAllRows();

    if (!getStage().getSelection().isEmpty())
        getStage().setSelection ({}, true);
}

void QSSampleEditorSampleListBox::backgroundClicked (const juce::MouseEvent&)
{
    clearSelection();
}

void QSSampleEditorSampleListBox::selectionChanged()
{
    const auto selection = getSelectedIndices();

    // The view not shown takes the selection quietly, so that switching views keeps it.
    if (viewMode == QSSampleEditorMenuBar::viewModeGrid)
    {
        getStage().setSelection (selection, false);
    }
    else
    {
        // Neighbouring rows join into one range: 2, 3 and 7 become 2 to 3 and 7. An index the
        // table does not have is skipped.
        juce::SparseSet<int> rows;

        for (const int index : selection)
            if (juce::isPositiveAndBelow (index, table.getNumRows()))
                rows.addRange ({ index, index + 1 });

        table.setSelectedRows (rows, juce::dontSendNotification);
    }

    // In selection order, unlike getSelectedSampleTrees, so the first entry of the map's selection
    // is the one the details show.
    juce::Array<juce::ValueTree> nodes;

    for (const int index : selection)
        if (juce::isPositiveAndBelow (index, samples.size()))
            nodes.add (samples.getReference (index));

    if (nodes.isEmpty())
    {
        details.clear();
        mapperBox.editBar.clear();
        mapperBox.currentSamples.clear();
        mapperBox.updateRootNoteHighlights();
    }
    else
    {
        QSSamplerSound::Ptr sound;

        // Only the first node's sound is looked up. It stays null when no group has one, and the
        // details then show no waveform.
        for (auto* group : instrument.getGroups())
        {
            sound = group->findSoundForTree (nodes.getFirst());

            if (sound != nullptr)
                break;
        }

        details.setSamples (nodes, sound);
        mapperBox.currentSamples = nodes;
        mapperBox.editBar.setSamples (nodes);
        mapperBox.updateRootNoteHighlights();
    }

    menuBar.selectionCount = nodes.size();
}

//==============================================================================
void QSSampleEditorSampleListBox::editMenuItemSelected (QSSampleEditorMenuBar*, int, int itemId)
{
    switch (itemId)
    {
        case QSSampleEditorMenuBar::addItem:
        {
            if (groupRows.isEmpty())
                return;

            // New samples go to the first chosen group; a paste goes to the last.
            auto group = getGroup (groupRows.getFirst());

            if (!group.isValid())
                return;

            // Named before it joins the tree, so that the addition is one undoable change.
            juce::ValueTree sample (QSIdentifiers::sample);
            sample.setProperty (QSIdentifiers::name, "New Sample", nullptr);
            group.appendChild (sample, undoManager);
            break;
        }

        case QSSampleEditorMenuBar::deleteItem:
            deleteKeyPressed (getFirstSelectedIndex());
            break;

        case QSSampleEditorMenuBar::copyItem:
            copySelection();
            break;

        case QSSampleEditorMenuBar::pasteItem:
            pasteClipboard();
            break;

        case QSSampleEditorMenuBar::selectAllItem:
            if (viewMode == QSSampleEditorMenuBar::viewModeMapper)
            {
                juce::Array<int> all;

                for (int i = 0; i < getStage().getNumRegionComponents(); ++i)
                    all.add (i);

                getStage().setSelection (all, true);
            }
            else if (table.getNumRows() > 0)
            {
                // Both ends are inclusive, hence the - 1. The last argument stops the table from
                // scrolling to the end.
                table.selectRangeOfRows (0, table.getNumRows() - 1, true);
            }
            break;

        default:
            break;
    }
}

bool QSSampleEditorSampleListBox::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::deleteKey) || key.isKeyCode (juce::KeyPress::backspaceKey))
    {
        deleteKeyPressed (getFirstSelectedIndex());
        return true;
    }

    // commandModifier is Cmd on macOS and Ctrl elsewhere.
    if (key == juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0))
    {
        copySelection();
        return true;
    }

    if (key == juce::KeyPress ('v', juce::ModifierKeys::commandModifier, 0))
    {
        pasteClipboard();
        return true;
    }

    return false;
}

juce::String QSSampleEditorSampleListBox::deleteQuestion (int numSamples)
{
    return juce::String ("Are you sure you want to delete\n ")
           + (numSamples == 1 ? juce::String ("this sample") : "these " + juce::String (numSamples) + " samples") + "?";
}

// The nodes are collected before the question is asked, so the answer applies to what was selected
// then, whatever is selected when it comes.
void QSSampleEditorSampleListBox::deleteKeyPressed (int)
{
    const auto nodes = getSelectedSampleTrees();

    if (nodes.isEmpty())
        return;

    support::askBeforeDeleting (modalManager, deleteQuestion (nodes.size()),
                                [list = self, nodes]
                                {
                                    if (list != nullptr)
                                        list->deleteConfirmed (nodes);
                                });
}

void QSSampleEditorSampleListBox::deleteConfirmed (const juce::Array<juce::ValueTree>& nodes)
{
    support::removeFromParents (nodes, undoManager);
    // The removal has already rebuilt the list, so the old indices would now select the samples
    // that moved up.
    clearSelection();
}

// Copies handles to the nodes, not their contents. An edit made between copy and paste is pasted
// too, and a sample deleted meanwhile can still be pasted, since its handle keeps it alive.
void QSSampleEditorSampleListBox::copySelection()
{
    clipboard = getSelectedSampleTrees();
    menuBar.clipboardCount = clipboard.size();
}

void QSSampleEditorSampleListBox::pasteClipboard()
{
    if (groupRows.isEmpty())
        return;

    const int number = groupRows.getLast();
    auto target = getGroup (number);

    if (!target.isValid())
    {
        logMissingGroup (number);
        return;
    }

    const int anchor = getFirstSelectedIndex();
    // The selected index serves as a place only with one group in the list; with several it could
    // belong to a group other than the target.
    const bool insertAtAnchor = groupRows.size() == 1 && anchor != -1;
    // The clipboard holds live nodes; a paste may take one out of the target's list order.
    const auto entries = clipboard;

    // Each addChild rebuilds `samples` before it returns, so the position moves on with i. With A,
    // B, C listed and B selected, X goes in before B at 1; B is then at 2, where Y goes in before
    // it, giving A, X, Y, B, C.
    for (int i = 0; i < entries.size(); ++i)
    {
        juce::ValueTree node (QSIdentifiers::sample);
        // A node can have only one parent, so each paste fills a new one. That needs no undo
        // manager, as the node is not in the tree yet; adding it is the undoable step.
        node.copyPropertiesAndChildrenFrom (entries.getReference (i), nullptr);

        int childIndex = -1;

        if (insertAtAnchor)
        {
            // The position counts listed samples; the target may hold other children too, so
            // the node goes in before the sample that holds that position.
            const int position = juce::jmin (anchor + i, samples.size() - 1);

            if (juce::isPositiveAndBelow (position, samples.size()))
                childIndex = target.indexOf (samples.getReference (position));
        }

        target.addChild (node, childIndex, undoManager);
    }
}

//==============================================================================
bool QSSampleEditorSampleListBox::isInterestedInFileDrag (const juce::StringArray& files)
{
    return support::containsAudioFile (files);
}

void QSSampleEditorSampleListBox::filesDropped (const juce::StringArray& files, int, int)
{
    if (groupRows.isEmpty())
        return;

    auto target = getGroup (groupRows.getFirst());

    if (!target.isValid())
        return;

    for (const auto& path : files)
    {
        const juce::File file (path);

        if (!file.hasFileExtension (support::audioFileExtensions))
            continue;

        juce::ValueTree sample (QSIdentifiers::sample);
        // Set before the node joins the tree, so that whoever hears of the new child finds its
        // path there, and undo sees a single change.
        sample.setProperty (QSIdentifiers::path, file.getFullPathName(), nullptr);
        // The group queues the new sound's load itself, as for every sample added to it.
        target.appendChild (sample, undoManager);
    }
}

//==============================================================================
int QSSampleEditorSampleListBox::getNumRegions()
{
    return samples.size();
}

QSSampleEditorSampleMapperStage::RegionInfo QSSampleEditorSampleListBox::getRegion (int index)
{
    QSSampleEditorSampleMapperStage::RegionInfo info;

    if (!juce::isPositiveAndBelow (index, samples.size()))
        return info;

    const auto& sample = samples.getReference (index);

    if (sample.hasProperty (QSIdentifiers::path))
    {
        // Presets written elsewhere may separate folders with "\".
        const auto path = sample[QSIdentifiers::path].toString().replaceCharacter ('\\', '/');
        // getChildFile resolves a relative path and takes an absolute one as it is, so both end as
        // a bare name: "Kit/Kick.wav" becomes "Kick".
        info.name = juce::File::getCurrentWorkingDirectory().getChildFile (path).getFileNameWithoutExtension();
    }

    info.loNote = readInt (sample, QSIdentifiers::loNote, 0);
    // An upper limit below the lower one is raised for display: 60 to 50 is shown as 60 to 60.
    // Nothing is written back.
    info.hiNote = juce::jmax (info.loNote, readInt (sample, QSIdentifiers::hiNote, 127));
    info.loVel = readInt (sample, QSIdentifiers::loVel, 0);
    info.hiVel = juce::jmax (info.loVel, readInt (sample, QSIdentifiers::hiVel, 127));
    return info;
}

void QSSampleEditorSampleListBox::setRegion (int index, const QSSampleEditorSampleMapperStage::RegionInfo& region)
{
    if (!juce::isPositiveAndBelow (index, samples.size()))
        return;

    // Within a drag every step joins the step its press began.
    if (undoManager != nullptr && !editingRegion)
        undoManager->beginNewTransaction (resizeTransactionName);

    // A handle to the same node, so the writes reach the tree. Each one notifies at once: moving
    // 40 to 50 up to 60 to 70 passes through 60 to 50, which getRegion gives as 60 to 60.
    auto sample = samples[index];
    sample.setProperty (QSIdentifiers::loNote, region.loNote, undoManager);
    sample.setProperty (QSIdentifiers::hiNote, region.hiNote, undoManager);
    sample.setProperty (QSIdentifiers::loVel, region.loVel, undoManager);
    sample.setProperty (QSIdentifiers::hiVel, region.hiVel, undoManager);
}

// Opens the one undo step for the whole drag and, through the flag, keeps setRegion from opening
// another at each move.
void QSSampleEditorSampleListBox::regionEditBegins()
{
    editingRegion = true;

    if (undoManager != nullptr)
        undoManager->beginNewTransaction (resizeTransactionName);
}

void QSSampleEditorSampleListBox::regionEditEnds()
{
    editingRegion = false;
}

//==============================================================================
void QSSampleEditorSampleListBox::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    // On the message thread the rebuild has to finish before this returns, as pasteClipboard looks
    // up its next position in the new list.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        rebuildSampleList();
        return;
    }

    // Nothing about the child is captured: the rebuild reads the tree as it stands when it runs,
    // so several queued calls end in the same list. The null test covers a box deleted in the
    // meantime.
    juce::MessageManager::callAsync (
        [list = self]
        {
            if (list != nullptr && !list->isBeingDeleted.load())
                list->rebuildSampleList();
        });
}

void QSSampleEditorSampleListBox::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    // A removal needs the same full rebuild, since the indices after it move down.
    valueTreeChildAdded (parent, child);
}

void QSSampleEditorSampleListBox::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    if (!node.hasType (QSIdentifiers::sample))
        return;

    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        sampleChanged (node, property);
        return;
    }

    // The node and the name are captured by value, because the references passed in may be gone
    // when the call runs. A ValueTree copy still refers to the same node.
    juce::MessageManager::callAsync (
        [list = self, node, property]
        {
            if (list != nullptr && !list->isBeingDeleted.load())
                list->sampleChanged (node, property);
        });
}

void QSSampleEditorSampleListBox::sampleChanged (juce::ValueTree node, const juce::Identifier& property)
{
    details.valueTreePropertyChanged (node, property);
    mapperBox.editBar.valueTreePropertyChanged (node, property);

    if (property == QSIdentifiers::rootNote)
        mapperBox.updateRootNoteHighlights();

    repaintSample (node);
}

void QSSampleEditorSampleListBox::repaintSample (const juce::ValueTree& node)
{
    // -1 for a node that is not in the chosen groups, which both tests below turn away.
    const int i = samples.indexOf (node);

    if (viewMode == QSSampleEditorMenuBar::viewModeGrid && juce::isPositiveAndBelow (i, getNumRows()))
        table.repaintRow (i);

    // Tested against the number of components, not of samples, because during a rebuild the list
    // changes before the stage does.
    if (viewMode == QSSampleEditorMenuBar::viewModeMapper && juce::isPositiveAndBelow (i, getStage().getNumRegionComponents()))
        mapperBox.refreshRegion (i);
}
