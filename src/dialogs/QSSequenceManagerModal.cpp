/*
 * Draws a two-column table straight from a value tree and turns menu choices into undoable edits
 * of that tree. No copy of the data is kept: row count, cell text and deletion walk sequencesTree
 * each time, so what a row number means is settled anew on each call. Import and delete first pass
 * through dialogs that answer later, and their callbacks test a weak reference before they touch a
 * member. The edits come back as tree notifications that lead to refreshTable, which is why
 * neither command updates the table's content itself.
 */
#include "dialogs/QSSequenceManagerModal.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "dialogs/QSMidiImportSettingsModal.h"
#include "dialogs/QSModalManager.h"
#include "engine/QSMidiFileImporter.h"
#include "processor/QSAudioProcessor.h"
#include "ui/QSFileChoosers.h"

QSSequenceManagerModal::QSSequenceManagerModal (QSAudioProcessor& processorToUse, QSModalManager& manager) :
    processor (processorToUse), dialogManager (manager), undoManager (processorToUse.undoManager)
{
    menuBar.addListener (this);
    // The bar's title is drawn in the labels' light colour; this dialog is white.
    menuBar.titleLabel.setColour (juce::Label::textColourId, juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 0.9f));
    addAndMakeVisible (menuBar);

    table.setModel (this);
    table.setColour (juce::ListBox::outlineColourId, juce::Colour (0xff808080));
    table.setOutlineThickness (1);
    // Clicks select one row at a time. setSelectedRows is not bound by this, so Select All can
    // still select several, and deletion has to work on a set of rows.
    table.setMultipleSelectionEnabled (false);
    table.getHeader().addColumn ("ID", idColumn, 40, 40, 50);
    table.getHeader().addColumn ("Sequence", nameColumn, 100, 50, 400);
    addAndMakeVisible (table);

    sequencesTree = processor.instrument.getNoteSequencesTree();
    // The listener is registered on this ValueTree object and not on the data it refers to, so the
    // handle has to be a member: a listener added to a temporary would vanish with it.
    sequencesTree.addListener (this);
}

QSSequenceManagerModal::~QSSequenceManagerModal()
{
    // The table is a member and outlives this body, so it must let go of its model before the
    // model's own parts are destroyed.
    table.setModel (nullptr);
    menuBar.removeListener (this);
    sequencesTree.removeListener (this);
    token->closing = true;

    if (auto* logger = QSLogger::getInstance())
        logger->log (QSLogger::levelDebug, "QSSequenceManagerModal got destroyed");

    isClosed = true;
}

std::shared_ptr<QSSequenceManagerModal> QSSequenceManagerModal::show (QSAudioProcessor& processor, QSModalManager& manager)
{
    auto modal = std::make_shared<QSSequenceManagerModal> (processor, manager);
    manager.showModal (modal, defaultWidth, defaultHeight, true);
    // The caller gets a share of the ownership: the object lives at least as long as that pointer
    // is held, even when the dialog has closed.
    return modal;
}

//==============================================================================
juce::ValueTree QSSequenceManagerModal::getSequenceForRow (int row) const
{
    if (row < 0)
        return {};

    int position = 0;

    // The type test comes first, so position advances on sequences alone. With the children
    // sequence A, another kind, sequence B, row 1 gives B.
    for (const auto& child : sequencesTree)
        if (child.hasType (QSIdentifiers::sequence) && position++ == row)
            return child;

    return {};
}

int QSSequenceManagerModal::getNumRows()
{
    int count = 0;

    // Has to count by the same test as getSequenceForRow, or the table would show blank rows or
    // miss the last ones.
    for (const auto& child : sequencesTree)
        if (child.hasType (QSIdentifiers::sequence))
            ++count;

    return count;
}

juce::String QSSequenceManagerModal::getCellText (int row, int columnId) const
{
    const auto sequence = getSequenceForRow (row);

    // A row can be painted after its sequence has gone, while a posted refresh is still waiting;
    // its cells are then blank.
    if (!sequence.isValid())
        return {};

    // The ID is the row number counted from 0, not a stored property. Once row 0 is deleted, the
    // former row 1 shows 0.
    if (columnId == idColumn)
        return juce::String (row);

    if (columnId == nameColumn)
    {
        const auto name = sequence.getProperty (QSIdentifiers::name).toString();
        // The fallback is for display only and is not written to the tree: an unnamed sequence in
        // row 2 reads "Sequence 2" and changes its number when it moves.
        return name.isNotEmpty() ? name : "Sequence " + juce::String (row);
    }

    return {};
}

void QSSequenceManagerModal::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    if (selected)
    {
        g.fillAll (juce::Colour (0xffadd8e6));
    }
    else if (row % 2 == 1)
    {
        // Odd rows are tinted 3 % of the way towards the text colour. Even unselected rows are
        // left unpainted, so the list's own background shows.
        const auto background = getLookAndFeel().findColour (juce::ListBox::backgroundColourId);
        g.fillAll (background.interpolatedWith (getLookAndFeel().findColour (juce::ListBox::textColourId), 0.03f));
    }
}

void QSSequenceManagerModal::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    g.setColour (selected ? juce::Colour (0xff00008b) : getLookAndFeel().findColour (juce::ListBox::textColourId));
    g.setFont ((float) height * 0.7f);
    g.drawText (getCellText (row, columnId), 2, 0, width - 4, height, juce::Justification::centredLeft, true);

    // The last pixel column is painted over in the background colour, which leaves a thin gap
    // between neighbouring columns.
    g.setColour (getLookAndFeel().findColour (juce::ListBox::backgroundColourId));
    g.fillRect (width - 1, 0, 1, height);
}

void QSSequenceManagerModal::backgroundClicked (const juce::MouseEvent&)
{
    table.deselectAllRows();
}

void QSSequenceManagerModal::selectedRowsChanged (int)
{
    // The menu bar reads this count when it builds its menu, so the wording and state of the
    // delete item follow the selection.
    menuBar.selectedCount = table.getNumSelectedRows();
}

// Works on the whole selection and ignores the row it is given, so the key and the menu command
// can share it.
void QSSequenceManagerModal::deleteKeyPressed (int)
{
    const auto selectedRows = table.getSelectedRows();
    // Holds the sequences themselves and not their row numbers: rows may shift while the question
    // is open, and they do shift as each removal is made.
    juce::Array<juce::ValueTree> doomed;
    int position = 0;

    for (const auto& child : sequencesTree)
        if (child.hasType (QSIdentifiers::sequence) && selectedRows.contains (position++))
            doomed.add (child);

    if (doomed.isEmpty())
        return;

    juce::WeakReference<QSSequenceManagerModal> self (this);
    dialogManager.showYesNo (deleteQuestion, "Yes", "No",
                             [self, doomed] (bool yes)
                             {
                                 if (self == nullptr || !yes)
                                     return;

                                 // One undo step brings all of them back.
                                 self->undoManager.beginNewTransaction();

                                 for (auto sequence : doomed)
                                 {
                                     // Looked up only now: a sequence that was removed while the
                                     // question was open has no parent and is skipped. indexOf
                                     // gives the index among all children, which can differ from
                                     // the row.
                                     auto parent = sequence.getParent();
                                     if (parent.isValid())
                                         parent.removeChild (parent.indexOf (sequence), &self->undoManager);
                                 }

                                 // The selection is kept as row numbers, which would now mark the
                                 // sequences that moved up into the freed rows.
                                 self->table.deselectAllRows();
                             });
}

//==============================================================================
void QSSequenceManagerModal::menuItemChosen (QSSequenceManagerModalMenuBar*, int itemId)
{
    // The 0 of a dismissed menu matches none of the branches, so nothing happens.
    if (itemId == QSSequenceManagerModalMenuBar::importMidiFileItem)
    {
        chooseMidiFile();
    }
    else if (itemId == QSSequenceManagerModalMenuBar::deleteSequencesItem)
    {
        deleteKeyPressed (table.getSelectedRow (0));
    }
    else if (itemId == QSSequenceManagerModalMenuBar::selectAllItem)
    {
        if (const auto rows = getNumRows(); rows > 0)
        {
            juce::SparseSet<int> all;
            // The range excludes its end: three sequences give rows 0 to 2.
            all.addRange ({ 0, rows });
            table.setSelectedRows (all, juce::sendNotification);
        }
    }
}

void QSSequenceManagerModal::chooseMidiFile()
{
    QSFileChoosers::Request request;
    request.title = chooserTitle;
    request.patterns = "*.mid";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    // The dialog may have closed by the time the chooser answers.
    juce::WeakReference<QSSequenceManagerModal> self (this);
    QSFileChoosers::findFor (*this, ownChoosers)
        .choose (request,
                 [self] (const juce::Array<juce::File>& results)
                 {
                     if (self == nullptr || results.isEmpty())
                         return;

                     const auto& file = results.getFirst();

                     // The pattern only filters what the chooser offers, so the extension is
                     // tested again. Case does not matter: "take.MID" passes, "take.midi" is
                     // dropped without a message.
                     if (file == juce::File() || juce::URL (file).toString (false).isEmpty() || !file.hasFileExtension ("mid"))
                         return;

                     // Copied because the settings dialog answers after the chooser's results, and
                     // the reference into them, are gone.
                     const auto path = file.getFullPathName();
                     auto settings = std::make_shared<QSMidiImportSettingsModal> (
                         [self, path] (bool confirmed, int quantize)
                         {
                             // Tested a second time, since this dialog may also close while the
                             // settings are open.
                             if (self != nullptr && confirmed)
                                 self->importMidiFile (path, quantize);
                         });
                     self->dialogManager.showModal (settings, QSMidiImportSettingsModal::defaultWidth,
                                                    QSMidiImportSettingsModal::defaultHeight, true);
                 });
}

void QSSequenceManagerModal::importMidiFile (const juce::String& path, int quantize)
{
    const auto result =
        QSMidiFileImporter::importIntoPreset (juce::File (path), quantize, processor.parameters.state, &undoManager);

    // Success needs no step here: a sequence added to the tree that is listened to reaches the
    // table through valueTreeChildAdded.
    if (!result.succeeded())
        dialogManager.showMessage (result.errorMessage);
}

//==============================================================================
void QSSequenceManagerModal::refreshTable()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        table.updateContent();
        // A rename leaves the number of rows as it was, so a repaint is asked for as well as the
        // content update.
        table.repaint();
        return;
    }

    // The token, not the dialog, is what the posted call may look at before anything else.
    juce::MessageManager::callAsync (
        [held = token, self = this]
        {
            // The destructor runs on the message thread too, so the flag cannot change between
            // this test and the calls below.
            if (held->closing)
                return;

            self->table.updateContent();
            self->table.repaint();
        });
}

void QSSequenceManagerModal::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The tree also reports changes deep inside a sequence. Of the properties, only the name is
    // shown, so the others cause no refresh.
    if (tree.hasType (QSIdentifiers::sequence) && property == QSIdentifiers::name)
        refreshTable();
}

void QSSequenceManagerModal::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    // Children added at a deeper level arrive here too. They cost one needless refresh but cannot
    // upset the rows, which are counted afresh.
    refreshTable();
}

void QSSequenceManagerModal::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    refreshTable();
}

//==============================================================================
void QSSequenceManagerModal::resized()
{
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (menuBar).withHeight (30.0f));
    column.items.add (juce::FlexItem (table).withFlex (1.0f));
    // A margin of 10 pixels on each side: at 400 by 210 the bar gets 380 by 30 and the table the
    // remaining 160 in height. The lower limit of 0 keeps a very small dialog from giving negative
    // sizes.
    column.performLayout (
        juce::Rectangle<int> (10, 10, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 20)).toFloat());
}

void QSSequenceManagerModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}
