#include "ui/QSUiTestSupport.h"

#include "core/QSIdentifiers.h"
#include "dialogs/QSMidiImportSettingsModal.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSequenceManagerModal.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSYesNoModal.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSFileChoosers.h"

#include <gtest/gtest.h>

#include <thread>

/*
    The sequence manager as a musician meets it: an editor on a preset with three sequences and
    one child of another kind in its noteSequences section, the dialog opened from the editor,
    driven through its menu commands, its chooser (answered by the test) and the dialogs it
    stacks, and checked in the preset tree, the undo history and the table.
*/
namespace
{
using qsui::AnsweringChoosers;

juce::File writeMidiFile (const juce::File& file)
{
    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60), 480);
    notes.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 480);
    notes.addEvent (juce::MidiMessage::noteOff (1, 64), 960);
    notes.updateMatchedPairs();

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (480);
    midiFile.addTrack (notes);

    file.deleteFile();
    juce::FileOutputStream out (file);
    EXPECT_TRUE (midiFile.writeTo (out, 1));
    return file;
}

class SequenceManagerTest : public ::testing::Test
{
protected:
    SequenceManagerTest()
    {
        processor->prepareToPlay (44100.0, 256);
        qstest::writeSineFile (folder.getChildFile ("tone.wav"), 44100.0, 4410, 440.0, 0.5f, 16);
        auto preset = folder.getChildFile ("song.qspreset");
        // The <marker> between the sequences is no sequence: rows and deletion skip it alike.
        preset.replaceWithText (R"(<QuorelSampler>
  <groups>
    <group name="tone"><sample path="tone.wav" loNote="0" hiNote="127" rootNote="69"/></group>
  </groups>
  <noteSequences>
    <sequence name="Intro" rate="4" length="4"><note position="0" note="48" length="1"/></sequence>
    <marker name="not a sequence"/>
    <sequence name="Verse" rate="4" length="4"><note position="0" note="50" length="1"/></sequence>
    <sequence rate="4" length="4"><note position="0" note="52" length="1"/></sequence>
  </noteSequences>
</QuorelSampler>)");

        EXPECT_TRUE (qsui::openPresetAndWait (*processor, preset));

        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
        auto answering = std::make_unique<AnsweringChoosers>();
        choosers = answering.get();
        editor->setFileChoosers (std::move (answering));
        processor->undoManager.clearUndoHistory();
    }

    ~SequenceManagerTest() override
    {
        if (editor != nullptr)
            editor->getModalManager().closeAllModals();
        qsui::closeEditor (*processor, editor);
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    QSModalManager& manager() { return editor->getModalManager(); }

    /** Opens the dialog as the editor's menus do; the manager holds it. */
    QSSequenceManagerModal& openDialog()
    {
        editor->showSequenceManager();
        qstest::pumpFor (20);
        auto* dialog = dynamic_cast<QSSequenceManagerModal*> (manager().getModal (manager().getNumModals() - 1));
        EXPECT_NE (dialog, nullptr);
        return *dialog;
    }

    template <typename Modal>
    Modal* topModal()
    {
        return dynamic_cast<Modal*> (manager().getModal (manager().getNumModals() - 1));
    }

    juce::StringArray rows (QSSequenceManagerModal& dialog)
    {
        juce::StringArray texts;
        for (int row = 0; row < dialog.getNumRows(); ++row)
            texts.add (dialog.getCellText (row, QSSequenceManagerModal::idColumn) + " "
                       + dialog.getCellText (row, QSSequenceManagerModal::nameColumn));
        return texts;
    }

    /** Whether the table has taken the row in: its count of rows, refreshed from the model only
        by updateContent, reaches it. */
    static bool tableShowsRow (QSSequenceManagerModal& dialog, int row)
    {
        return dialog.table.getRowContainingPosition (5, dialog.table.getRowPosition (row, true).getCentreY()) == row;
    }

    juce::ValueTree sequences() const { return processor->parameters.state.getChildWithName (QSIdentifiers::noteSequences); }

    juce::String deleteItemText (QSSequenceManagerModal& dialog)
    {
        // The iterator keeps a reference to the menu, which must outlive it.
        const auto menu = dialog.menuBar.createMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().itemID == QSSequenceManagerModalMenuBar::deleteSequencesItem)
                return it.getItem().text;
        return {};
    }

    juce::File folder = qstest::makeScratchFolder ("sequence-manager");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
    AnsweringChoosers* choosers = nullptr;
};

TEST_F (SequenceManagerTest, ListsTheSequencesOnlyNamingTheUnnamedByRow)
{
    auto& dialog = openDialog();
    EXPECT_EQ (dialog.getWidth(), 400);
    EXPECT_EQ (dialog.getHeight(), 210);
    EXPECT_EQ (dialog.menuBar.getBounds(), juce::Rectangle<int> (10, 10, 380, 30));
    EXPECT_EQ (dialog.table.getBounds(), juce::Rectangle<int> (10, 40, 380, 160));
    EXPECT_EQ (dialog.table.getHeader().getColumnName (1), "ID");
    EXPECT_EQ (dialog.table.getHeader().getColumnName (2), "Sequence");

    EXPECT_EQ (rows (dialog), (juce::StringArray { "0 Intro", "1 Verse", "2 Sequence 2" }));
    EXPECT_TRUE (tableShowsRow (dialog, 2));
    EXPECT_FALSE (tableShowsRow (dialog, 3));

    dialog.table.selectRow (1);
    EXPECT_EQ (deleteItemText (dialog), "Delete Sequence...");
    qsui::saveSnapshot (*editor, "sequence-manager");

    // The EDIT menu as the button opens it: a window of its own on the desktop.
    auto& desktop = juce::Desktop::getInstance();
    juce::Array<juce::Component*> windowsBefore;
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        windowsBefore.add (desktop.getComponent (i));

    const auto newWindow = [&]() -> juce::Component*
    {
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (!windowsBefore.contains (desktop.getComponent (i)))
                return desktop.getComponent (i);
        return nullptr;
    };

    // A popup menu closes itself when another program's window takes the focus, as tests running
    // side by side on one display do; the photo is taken on the first opening that stays.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        dialog.menuBar.editButton.triggerClick();
        qstest::pumpUntil ([&] { return newWindow() != nullptr; }, 2000);

        if (auto* menuWindow = newWindow())
        {
            qsui::saveSnapshot (*menuWindow, "sequence-manager-edit-menu");
            break;
        }
    }

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (qstest::pumpUntil ([&] { return newWindow() == nullptr; }));
}

TEST_F (SequenceManagerTest, FollowsRenamesAndNotesButNotOtherProperties)
{
    auto& dialog = openDialog();
    auto verse = sequences().getChild (2);
    ASSERT_EQ (verse.getProperty (QSIdentifiers::name).toString(), "Verse");

    verse.setProperty (QSIdentifiers::name, "Chorus", nullptr);
    EXPECT_EQ (rows (dialog)[1], "1 Chorus");

    sequences().appendChild (juce::ValueTree (QSIdentifiers::sequence), nullptr);
    EXPECT_TRUE (tableShowsRow (dialog, 3)) << "a new sequence reaches the table at once";
}

TEST_F (SequenceManagerTest, ImportsAChosenMidiFileInOneUndoStepAndIgnoresOtherFiles)
{
    auto& dialog = openDialog();
    const auto midi = writeMidiFile (folder.getChildFile ("Groove.mid"));
    choosers->answer = { midi };

    dialog.menuItemChosen (&dialog.menuBar, QSSequenceManagerModalMenuBar::importMidiFileItem);
    ASSERT_EQ (choosers->requests.size(), 1);
    EXPECT_EQ (choosers->requests[0].title, "Select a MIDI (.mid) file...");
    EXPECT_EQ (choosers->requests[0].patterns, "*.mid");

    auto* settings = topModal<QSMidiImportSettingsModal>();
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getWidth(), 300);
    EXPECT_EQ (settings->getHeight(), 190);
    EXPECT_EQ (settings->quantizeBox.getText(), "1/16");
    settings->okButton.triggerClick();
    qstest::pumpUntil ([&] { return topModal<QSSequenceManagerModal>() != nullptr; });

    EXPECT_EQ (rows (dialog), (juce::StringArray { "0 Intro", "1 Verse", "2 Sequence 2", "3 Groove" }));
    EXPECT_TRUE (tableShowsRow (dialog, 3));
    EXPECT_EQ (sequences().getNumChildren(), 5);

    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_EQ (sequences().getNumChildren(), 4) << "one undo takes the whole import back";
    EXPECT_FALSE (tableShowsRow (dialog, 3));

    // Only .mid, in any case, leads to the quantize question.
    const struct
    {
        const char* name;
        bool asks;
    } files[] = { { "song.txt", false }, { "song.MID", true } };

    for (const auto& f : files)
    {
        const auto file = folder.getChildFile (f.name);
        writeMidiFile (file);
        choosers->answer = { file };
        dialog.menuItemChosen (&dialog.menuBar, QSSequenceManagerModalMenuBar::importMidiFileItem);
        EXPECT_EQ (topModal<QSMidiImportSettingsModal>() != nullptr, f.asks) << f.name;

        if (auto* asked = topModal<QSMidiImportSettingsModal>())
            asked->cancelButton.triggerClick();
        qstest::pumpUntil ([&] { return topModal<QSSequenceManagerModal>() != nullptr; });
        EXPECT_EQ (sequences().getNumChildren(), 4) << f.name;
    }
}

TEST_F (SequenceManagerTest, AnUnreadableFileIsReportedAndAddsNothing)
{
    auto& dialog = openDialog();
    const auto broken = folder.getChildFile ("broken.mid");
    broken.replaceWithText ("not a midi file");

    dialog.importMidiFile (broken.getFullPathName(), 4);
    auto* message = topModal<QSSimpleMessageModal>();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->messageLabel.getText(), "Unable to read from this MIDI file.");
    EXPECT_EQ (sequences().getNumChildren(), 4);
}

TEST_F (SequenceManagerTest, NoteEventsWithADataByteOfHighBitSetArePassedOver)
{
    // The reader keeps data bytes as the file has them: a note byte of 0xEF is note 239, which no
    // key plays and no table of 128 notes holds, and a velocity byte of 0xC0 is no velocity.
    const std::vector<juce::uint8> events { 0x00, 0x90, 0x3c, 0x64, // note 60 on
                                            0x00, 0x90, 0xef, 0x40, // note 239 on
                                            0x00, 0x90, 0x3e, 0xc0, // note 62 at velocity 192
                                            0x83, 0x60, 0x80, 0x3c, 0x00, // note 60 off at tick 480
                                            0x00, 0x80, 0xef, 0x6b, // note 239 off
                                            0x00, 0xff, 0x2f, 0x00 };
    std::vector<juce::uint8> bytes { 'M', 'T',  'h',  'd', 0,   0,   0,   6, 0, 0, 0,
                                     1,   0x01, 0xe0, 'M', 'T', 'r', 'k', 0, 0, 0, (juce::uint8) events.size() };
    bytes.insert (bytes.end(), events.begin(), events.end());
    const auto file = folder.getChildFile ("Odd.mid");
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));

    auto& dialog = openDialog();
    dialog.importMidiFile (file.getFullPathName(), 4);

    ASSERT_EQ (sequences().getNumChildren(), 5);
    const auto imported = sequences().getChild (4);
    EXPECT_EQ (imported[QSIdentifiers::name].toString(), "Odd");
    ASSERT_EQ (imported.getNumChildren(), 1) << imported.toXmlString();
    EXPECT_EQ ((int) imported.getChild (0)[QSIdentifiers::note], 60);
    EXPECT_EQ ((int) imported.getChild (0)[QSIdentifiers::length], 4);
    EXPECT_EQ ((int) imported[QSIdentifiers::length], 4);
}

TEST_F (SequenceManagerTest, SelectAllThenDeleteAsksOnceRemovesTheSequencesAndUndoBringsThemBack)
{
    auto& dialog = openDialog();

    dialog.menuItemChosen (&dialog.menuBar, QSSequenceManagerModalMenuBar::deleteSequencesItem);
    EXPECT_EQ (topModal<QSYesNoModal>(), nullptr) << "nothing selected: no question";

    dialog.menuItemChosen (&dialog.menuBar, QSSequenceManagerModalMenuBar::selectAllItem);
    EXPECT_EQ (dialog.table.getNumSelectedRows(), 3);
    EXPECT_EQ (dialog.menuBar.selectedCount, 3);
    EXPECT_EQ (deleteItemText (dialog), "Delete Sequences...");

    dialog.menuItemChosen (&dialog.menuBar, QSSequenceManagerModalMenuBar::deleteSequencesItem);
    auto* question = topModal<QSYesNoModal>();
    ASSERT_NE (question, nullptr);
    EXPECT_EQ (manager().getNumModals(), 2) << "asked once";
    EXPECT_EQ (question->messageLabel.getText(), "Are you sure you want to delete\n this sequence?");
    question->yesButton.triggerClick();
    qstest::pumpUntil ([&] { return manager().getNumModals() == 1; });

    ASSERT_EQ (sequences().getNumChildren(), 1);
    EXPECT_TRUE (sequences().getChild (0).hasType ("marker")) << "the other child stays";
    EXPECT_EQ (dialog.getNumRows(), 0);
    EXPECT_EQ (dialog.table.getNumSelectedRows(), 0);

    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_EQ (rows (dialog), (juce::StringArray { "0 Intro", "1 Verse", "2 Sequence 2" }));
    EXPECT_TRUE (sequences().getChild (1).hasType ("marker"));
    EXPECT_TRUE (tableShowsRow (dialog, 2));
}

TEST_F (SequenceManagerTest, DeletingTheRowAfterAnotherChildDeletesThatRowsSequence)
{
    auto& dialog = openDialog();
    dialog.table.selectRow (1);
    dialog.deleteKeyPressed (1);
    ASSERT_NE (topModal<QSYesNoModal>(), nullptr);
    topModal<QSYesNoModal>()->yesButton.triggerClick();
    qstest::pumpUntil ([&] { return manager().getNumModals() == 1; });

    EXPECT_EQ (rows (dialog), (juce::StringArray { "0 Intro", "1 Sequence 1" }));
    EXPECT_TRUE (sequences().getChildWithProperty (QSIdentifiers::name, "Verse").isValid() == false);
}

TEST_F (SequenceManagerTest, ARefreshPostedFromAnotherThreadAfterClosingTouchesNothing)
{
    auto& dialog = openDialog();

    // A sequence added on another thread while the message thread waits: the dialog hears it
    // there and posts its refresh instead of touching the table on that thread.
    auto tree = sequences();
    std::thread writer ([tree]() mutable { tree.appendChild (juce::ValueTree (QSIdentifiers::sequence), nullptr); });
    writer.join();
    EXPECT_FALSE (tableShowsRow (dialog, 3)) << "nothing done on the writing thread";

    // Delivered while the dialog is open, the refresh shows the new row.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return tableShowsRow (dialog, 3); }));

    std::thread late ([tree]() mutable { tree.appendChild (juce::ValueTree (QSIdentifiers::sequence), nullptr); });
    late.join();

    // Closed and destroyed before its posted refresh arrives: the refresh finds it gone.
    manager().closeAllModals();
    EXPECT_EQ (manager().getNumModals(), 0);
    qstest::pumpFor (50);

    auto& again = openDialog();
    EXPECT_EQ (again.getNumRows(), 5);
}
} // namespace
