#include "ui/QSUiTestSupport.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSequenceManagerModal.h"
#include "dialogs/QSYesNoModal.h"
#include "engine/QSSignalMeasures.h"
#include "model/QSGroup.h"
#include "processor/QSAudioProcessor.h"
#include "sampleeditor/QSSampleEditor.h"
#include "support/QSProcessorRender.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

/*
    The preset editor as a musician meets it: a preset of generated sine samples opened through
    the library manager, the editor window made by the processor and switched to its third view,
    the lists driven through their menus, drops and questions, and the result checked in the
    preset tree and in notes rendered through the processor.
*/
namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;

using qsmeasure::rms;

// Two groups over keys 50 to 90; the keys below 50 hold nothing.
const char* twoGroupPreset = R"(<QuorelSampler>
  <groups>
    <group name="Low" attack="0" release="0.01">
      <sample path="low.wav" loNote="50" hiNote="60" rootNote="57"/>
      <sample path="mid.wav" loNote="61" hiNote="70" rootNote="69"/>
    </group>
    <group name="High" attack="0" release="0.01">
      <sample path="high.wav" loNote="71" hiNote="90" rootNote="81"/>
    </group>
  </groups>
</QuorelSampler>)";

class SampleEditorTest : public ::testing::Test
{
protected:
    SampleEditorTest()
    {
        // Rendered as fast as the machine goes, as a host's bounce is: streamed notes wait for
        // their disk reads. Rendered as a live host would, a busy machine's late read leaves a
        // silent block, which releaseAll takes for the end of a note whose release then sounds
        // on into the next render.
        processor->setNonRealtime (true);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    void TearDown() override
    {
        // A block that a late read left silent makes a render's numbers depend on the machine's load.
        EXPECT_EQ (processor->sampler.getNumStreamingUnderruns(), 0u);
    }

    ~SampleEditorTest() override
    {
        qsui::closeEditor (*processor, editor);
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    juce::File writeSine (const juce::String& name, double frequency)
    {
        const auto file = folder.getChildFile (name);
        qstest::writeSineFile (file, sampleRate, 44100, frequency, 0.5f, 16);
        return file;
    }

    /** A preset load ends complete; the editor's sample loads are waited for sound by sound. */
    bool waitForSamples()
    {
        auto& state = processor->fileManager.getLoadingState();
        return qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 10000);
    }

    bool open (const juce::String& presetText)
    {
        writeSine ("low.wav", 220.0);
        writeSine ("mid.wav", 440.0);
        writeSine ("high.wav", 880.0);
        const auto file = folder.getChildFile ("editing.qspreset");
        file.replaceWithText (presetText);

        if (!processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success)
            return false;

        return waitForSamples();
    }

    /** Waits for the editor's grouping timer to close the undo step of the edits before, so that
        the next edit is a step of its own. Waiting for the timer itself rather than for longer
        than its period keeps a loaded machine, whose timer can come late, from merging the steps. */
    bool waitForUndoStepToClose()
    {
        return qstest::pumpUntil ([this] { return processor->undoManager.getNumActionsInCurrentTransaction() == 0; }, 10000);
    }

    /** Waits until the sound of that sample node has its file loaded and has left the waiting
        list for the sampler. */
    bool waitForSound (const juce::ValueTree& node)
    {
        return qstest::pumpUntil (
            [&]
            {
                for (auto* group : processor->instrument.getGroups())
                    if (auto sound = group->findSoundForTree (node); sound != nullptr)
                        return sound->isFileLoaded() && !processor->instrument.getAllSounds().contains (sound.get());

                return false;
            },
            10000);
    }

    QSSampleEditor& showPresetEditor()
    {
        editor = qsui::showEditor (*processor);
        editor->showView (3, false);
        return editor->getPresetEditor();
    }

    /** Opens a preset of one sample at root key 60, with the attributes given, on a ramp file of
        20000 frames, and shows the sample in the details pane; null when that fails. A ramp tells
        the frames apart: frame f holds (f % 1000) / 1000. */
    QSSampleEditorSampleDetails* showRampSample (const juce::String& attributes)
    {
        if (!qstest::writeSampleFile (folder.getChildFile ("ramp.wav"), sampleRate, 1, 20000)
            || !open (R"(<QuorelSampler><groups><group name="Ramp" attack="0" release="0.01">)"
                      R"(<sample path="ramp.wav" rootNote="60" )"
                      + attributes + "/></group></groups></QuorelSampler>"))
            return nullptr;

        auto& screen = showPresetEditor();
        showGrid (screen);
        screen.sampleList.table.selectRow (0);
        auto& details = screen.sampleList.details;
        return details.getSamples().size() == 1 ? &details : nullptr;
    }

    /** The left channel of a held note, from the fourth block on; the note is released after. */
    std::vector<float> playNote (int note)
    {
        auto out = holdNote (note, 24);
        out.erase (out.begin(), out.begin() + 4 * blockSize);
        return out;
    }

    /** The left channel of a note held for the blocks from its first frame; released after. */
    std::vector<float> holdNote (int note, int numBlocks)
    {
        auto out = qstest::renderBlocks (*processor,
                                         { qstest::makeMidi ({ { juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0 } }) },
                                         numBlocks, blockSize);
        releaseAll();
        return out;
    }

    /** Releases the held notes and renders until their release has died away, so that the next
        note starts from silence. */
    void releaseAll()
    {
        qstest::renderBlocks (*processor, { qstest::makeMidi ({ { juce::MidiMessage::allNotesOff (1), 0 } }) }, 1, blockSize);

        for (int b = 0; b < 400 && rms (qstest::renderBlocks (*processor, {}, 1, blockSize), 0) > 1.0e-6f; ++b)
        {
        }
    }

    /** Answers the question on top of the overlay. */
    void answer (bool yes)
    {
        auto& overlay = editor->getModalManager();
        ASSERT_GT (overlay.getNumModals(), 0);
        auto* question = dynamic_cast<QSYesNoModal*> (overlay.getModal (overlay.getNumModals() - 1));
        ASSERT_NE (question, nullptr);
        (yes ? question->yesButton : question->noButton).triggerClick();

        // Only the question goes: the loading dialog may stay over the editor with the samples
        // that have no file yet.
        ASSERT_TRUE (qstest::pumpUntil (
            [&]
            {
                for (int i = 0; i < overlay.getNumModals(); ++i)
                    if (overlay.getModal (i) == question)
                        return false;

                return true;
            }));
    }

    juce::String topQuestion() const
    {
        auto& overlay = editor->getModalManager();
        auto* question = dynamic_cast<QSYesNoModal*> (overlay.getModal (overlay.getNumModals() - 1));
        return question != nullptr ? question->messageLabel.getText() : juce::String();
    }

    static void chooseGroupItem (QSSampleEditor& screen, int item)
    {
        screen.groupList.editMenuItemSelected (&screen.groupList.menuBar, QSSampleEditorMenuBar::kindGroups,
                                               item + QSSampleEditorMenuBar::groupItemOffset);
    }

    static void chooseSampleItem (QSSampleEditor& screen, int item)
    {
        screen.sampleList.editMenuItemSelected (&screen.sampleList.menuBar, QSSampleEditorMenuBar::kindSamples, item);
    }

    /** The paths of a group's samples in child order ("-" for one without), which the group's
        other children (its effects) leave out. */
    static juce::String samplePaths (const juce::ValueTree& group)
    {
        juce::StringArray paths;

        for (const auto& child : group)
            if (child.hasType (QSIdentifiers::sample))
                paths.add (child.getProperty (QSIdentifiers::path, "-").toString());

        return paths.joinIntoString (",");
    }

    static void showGrid (QSSampleEditor& screen) { screen.sampleList.setViewMode (QSSampleEditorMenuBar::viewModeGrid); }

    juce::ValueTree groups() const { return processor->instrument.getGroupsTree(); }

    juce::File folder = qstest::makeScratchFolder ("sample-editor");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
};

TEST_F (SampleEditorTest, ADroppedSampleSoundsWhereNoOtherDoesIsSilencedByDeletingAndBackAfterUndo)
{
    ASSERT_TRUE (open (twoGroupPreset));
    auto& screen = showPresetEditor();
    ASSERT_TRUE (screen.isShowing());

    // Both groups listed, the first selected, its two samples listed.
    EXPECT_EQ (screen.groupList.table.getNumRows(), 2);
    EXPECT_EQ (screen.groupList.getSelectedRowNumbers(), juce::Array<int> ({ 0 }));
    ASSERT_EQ (screen.sampleList.getSamples().size(), 2);
    EXPECT_EQ (screen.sampleList.getSamples()[1][QSIdentifiers::path].toString(), "mid.wav");
    showGrid (screen);
    qsui::saveSnapshot (*editor, "sample-editor-two-groups");

    // Nothing plays below key 50 yet.
    EXPECT_LT (rms (playNote (48), 0), 1.0e-4f);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (playNote (81), sampleRate), 880.0, 4.0);

    chooseGroupItem (screen, QSSampleEditorMenuBar::addItem);
    ASSERT_EQ (screen.groupList.table.getNumRows(), 3);
    EXPECT_EQ (processor->instrument.getGroups().size(), 3);
    screen.groupList.table.selectRow (2);
    EXPECT_TRUE (screen.sampleList.getSamples().isEmpty());

    const auto dropped = writeSine ("dropped.wav", 330.0);
    EXPECT_TRUE (screen.sampleList.isInterestedInFileDrag ({ dropped.getFullPathName() }));
    screen.sampleList.filesDropped ({ dropped.getFullPathName() }, 20, 20);
    ASSERT_EQ (screen.sampleList.getSamples().size(), 1);
    EXPECT_EQ (screen.sampleList.getSamples()[0][QSIdentifiers::path].toString(), dropped.getFullPathName());
    ASSERT_TRUE (waitForSound (screen.sampleList.getSamples()[0]));

    // Key 48 is the default root note of a sample without one: the file's own pitch.
    const auto sounding = playNote (48);
    EXPECT_GT (rms (sounding, 0), 0.05f);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (sounding, sampleRate), 330.0, 2.0);

    // The deletion is a step of its own.
    ASSERT_TRUE (waitForUndoStepToClose());
    screen.sampleList.table.selectRow (0);
    chooseSampleItem (screen, QSSampleEditorMenuBar::deleteItem);
    EXPECT_EQ (topQuestion(), "Are you sure you want to delete\n this sample?");
    answer (true);
    EXPECT_TRUE (screen.sampleList.getSamples().isEmpty());
    EXPECT_EQ (screen.sampleList.table.getNumSelectedRows(), 0);
    EXPECT_LT (rms (playNote (48), 0), 1.0e-4f);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (playNote (81), sampleRate), 880.0, 4.0);

    screen.undoButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return screen.sampleList.getSamples().size() == 1; }));
    ASSERT_TRUE (waitForSound (screen.sampleList.getSamples()[0]));
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (playNote (48), sampleRate), 330.0, 2.0);
}

TEST_F (SampleEditorTest, EditsWithinHalfASecondAreOneUndoStepAndUndoAlwaysLoadsTheSamples)
{
    ASSERT_TRUE (open (twoGroupPreset));
    auto& screen = showPresetEditor();
    auto& state = processor->fileManager.getLoadingState();

    // Undo with nothing to undo still loads the samples again.
    ASSERT_TRUE (waitForUndoStepToClose());
    processor->undoManager.clearUndoHistory();
    state.loadedSamples = 999;
    screen.undoButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return state.loadedSamples.load() != 999; }));
    ASSERT_TRUE (waitForSamples());

    chooseGroupItem (screen, QSSampleEditorMenuBar::addItem);
    chooseGroupItem (screen, QSSampleEditorMenuBar::addItem);
    EXPECT_EQ (screen.groupList.table.getNumRows(), 4);
    ASSERT_TRUE (waitForUndoStepToClose());
    screen.undoButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return screen.groupList.table.getNumRows() == 2; }));
    EXPECT_EQ (processor->instrument.getGroups().size(), 2);
    ASSERT_TRUE (waitForSamples());

    chooseGroupItem (screen, QSSampleEditorMenuBar::addItem);
    ASSERT_TRUE (waitForUndoStepToClose());
    chooseGroupItem (screen, QSSampleEditorMenuBar::addItem);
    ASSERT_TRUE (waitForUndoStepToClose());
    screen.undoButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return screen.groupList.table.getNumRows() == 3; }));
    screen.undoButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return screen.groupList.table.getNumRows() == 2; }));

    screen.redoButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return screen.groupList.table.getNumRows() == 3; }));
    EXPECT_EQ (getChildWithTypeAt (groups(), QSIdentifiers::group, 2)[QSIdentifiers::name].toString(), "Untitled");
    ASSERT_TRUE (waitForSamples());
}

TEST_F (SampleEditorTest, TheViewsSizeIsStoredOnlyWhileShownOnlyWhenChangedAndAfterAReset)
{
    ASSERT_TRUE (open (twoGroupPreset));
    auto& screen = showPresetEditor();
    auto* settings = processor->getUserSettings();
    ASSERT_NE (settings, nullptr);

    editor->setSize (900, 700);
    EXPECT_EQ (settings->getIntValue (QSSampleEditor::widthKey), 900);
    EXPECT_EQ (settings->getIntValue (QSSampleEditor::heightKey), 700);

    // The same size again writes nothing: a value changed elsewhere stays.
    settings->setValue (QSSampleEditor::widthKey, 5);
    screen.resized();
    EXPECT_EQ (settings->getIntValue (QSSampleEditor::widthKey), 5);

    // Hidden, the view writes nothing.
    screen.setVisible (false);
    screen.setSize (1000, 800);
    EXPECT_EQ (settings->getIntValue (QSSampleEditor::widthKey), 5);
    EXPECT_EQ (settings->getIntValue (QSSampleEditor::heightKey), 700);
    screen.setVisible (true);

    screen.fileMenuItemChosen (QSSampleEditor::resetWindowSizeItem);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1024, 668));
    EXPECT_EQ (screen.getBounds(), juce::Rectangle<int> (0, 0, 1024, 668));
    EXPECT_EQ (settings->getIntValue (QSSampleEditor::widthKey), 1024);
    EXPECT_EQ (settings->getIntValue (QSSampleEditor::heightKey), 668);

    // The group list keeps to 20 % to 40 % of the width, however far the bar is dragged.
    for (const int position : { 0, 100, 350, 900 })
    {
        screen.layout.setItemPosition (1, position);
        screen.resized();
        EXPECT_GE (screen.groupList.getWidth(), (int) (0.2 * 1024) - 1) << position;
        EXPECT_LE (screen.groupList.getWidth(), (int) (0.4 * 1024) + 1) << position;
    }
}

TEST_F (SampleEditorTest, TheFileMenuOffersItsItemsInOrderAndNewMakesAnEmptyPreset)
{
    ASSERT_TRUE (open (twoGroupPreset));
    auto& screen = showPresetEditor();

    juce::StringArray texts;
    juce::Array<int> ids;

    const auto menu = screen.createFileMenu();

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        texts.add (it.getItem().isSeparator ? "-" : it.getItem().text);
        ids.add (it.getItem().itemID);
    }

    EXPECT_EQ (texts.joinIntoString ("|"), "New|Load...|Save...|Show Preset XML...|-|Sequence Manager...|-|Reset Window Size");
    EXPECT_EQ (ids, juce::Array<int> ({ 1, 2, 3, 5, 0, 6, 0, 4 }));

    screen.fileMenuItemChosen (0);
    EXPECT_EQ (screen.groupList.table.getNumRows(), 2);

    // The sequence manager opens over the other dialogs.
    auto& overlay = editor->getModalManager();
    overlay.showMessage ("already open");
    screen.fileMenuItemChosen (QSSampleEditor::sequenceManagerItem);
    ASSERT_EQ (overlay.getNumModals(), 2);
    EXPECT_NE (dynamic_cast<QSSequenceManagerModal*> (overlay.getModal (1)), nullptr);
    EXPECT_EQ (overlay.getModal (1)->getWidth(), 400);
    EXPECT_EQ (overlay.getModal (1)->getHeight(), 210);
    overlay.closeAllModals();

    screen.fileMenuItemChosen (QSSampleEditor::newItem);
    EXPECT_EQ (processor->fileManager.presetName.toString(), "Untitled Preset");
    EXPECT_EQ (screen.groupList.table.getNumRows(), 0);
    EXPECT_TRUE (screen.groupList.getSelectedRowNumbers().isEmpty());
    EXPECT_TRUE (screen.sampleList.getSamples().isEmpty());

    // The new preset's groups are the ones the list edits.
    chooseGroupItem (screen, QSSampleEditorMenuBar::addItem);
    EXPECT_EQ (screen.groupList.table.getNumRows(), 1);
    EXPECT_EQ (processor->instrument.getGroups().size(), 1);
}

//==============================================================================
struct MenuCase
{
    int kind, selected, clipboard;
    const char* copy;
    const char* paste;
    const char* remove;
    bool copyOn, pasteOn, removeOn;
};

TEST (SampleEditorMenuBar, EditMenuWordsAndEnablesItsItemsByTheCounts)
{
    const MenuCase cases[] = {
        { 1, 0, 0, "Copy Samples", "Paste Samples", "Delete Samples...", false, false, false },
        { 1, 1, 0, "Copy Sample", "Paste Sample", "Delete Sample...", true, false, true },
        { 1, 2, 3, "Copy Samples", "Paste Samples", "Delete Samples...", true, true, true },
        { 0, 1, 0, "Copy Group", "Paste Group", "Delete Group...", true, false, true },
        { 0, 3, 0, "Copy Groups", "Paste Groups", "Delete Groups...", true, false, true },
    };

    for (const auto& c : cases)
    {
        QSSampleEditorMenuBar bar (c.kind);
        bar.selectionCount = c.selected;
        bar.clipboardCount = c.clipboard;
        const int offset = c.kind == 0 ? 100 : 0;

        juce::StringArray texts;
        std::map<int, bool> enabled;
        std::map<int, juce::String> shortcuts;

        const auto menu = bar.createEditMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            texts.add (item.isSeparator ? "-" : item.text);
            enabled[item.itemID] = item.isEnabled;
            shortcuts[item.itemID] = item.shortcutKeyDescription;
        }

        const juce::StringArray expected {
            c.kind == 0 ? "Add Group" : "Add Sample", c.copy, c.paste, c.remove, "-", "Select All"
        };
        EXPECT_EQ (texts, expected) << c.kind << " " << c.selected;
        EXPECT_TRUE (enabled[1 + offset]);
        EXPECT_EQ (enabled[3 + offset], c.copyOn) << c.copy;
        EXPECT_EQ (enabled[4 + offset], c.pasteOn) << c.paste;
        EXPECT_EQ (enabled[2 + offset], c.removeOn) << c.remove;
        EXPECT_TRUE (enabled[5 + offset]);
        EXPECT_EQ (shortcuts[3 + offset], juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0).getTextDescription());
        EXPECT_EQ (shortcuts[2 + offset], juce::KeyPress (juce::KeyPress::backspaceKey).getTextDescription());
        EXPECT_TRUE (shortcuts[1 + offset].isEmpty());
    }
}

struct RecordingBarListener : QSSampleEditorMenuBar::Listener
{
    void editMenuItemSelected (QSSampleEditorMenuBar*, int kind, int item) override { items.add (kind * 1000 + item); }
    void viewModeChanged (QSSampleEditorMenuBar*, int mode) override { modes.add (mode); }
    juce::Array<int> items, modes;
};

TEST (SampleEditorMenuBar, TogglesReportEveryClickAndTheTitleKeepsClearOfTheEditButton)
{
    QSSampleEditorMenuBar bar (QSSampleEditorMenuBar::kindSamples);
    RecordingBarListener listener;
    bar.addListener (&listener);
    EXPECT_EQ (bar.titleLabel.getText(), "SAMPLES");
    EXPECT_TRUE (bar.mapperToggle.getToggleState());
    EXPECT_TRUE (bar.gridToggle.isVisible());

    for (auto* toggle : { &bar.gridToggle, &bar.gridToggle, &bar.mapperToggle })
    {
        toggle->triggerClick();
        qstest::pumpUntil ([&] { return false; }, 50);
    }

    EXPECT_EQ (listener.modes, juce::Array<int> ({ 2, 2, 1 }));
    EXPECT_TRUE (bar.mapperToggle.getToggleState());
    EXPECT_FALSE (bar.gridToggle.getToggleState());

    for (const auto& [width, x] : std::vector<std::pair<int, int>> { { 300, 101 }, { 402, 101 }, { 600, 200 } })
    {
        bar.setSize (width, 33);
        EXPECT_EQ (bar.titleLabel.getX(), x) << width;
        EXPECT_EQ (bar.editButton.getBounds(), juce::Rectangle<int> (5, 5, 96, 23));
    }

    EXPECT_EQ (bar.mapperToggle.getBounds(), juce::Rectangle<int> (600 - 5 - 23, 5, 23, 23));
    EXPECT_EQ (bar.gridToggle.getBounds(), juce::Rectangle<int> (600 - 10 - 46, 5, 23, 23));

    QSSampleEditorMenuBar groupsBar (QSSampleEditorMenuBar::kindGroups);
    EXPECT_EQ (groupsBar.titleLabel.getText(), "GROUPS");
    EXPECT_FALSE (groupsBar.gridToggle.isVisible());
    bar.removeListener (&listener);
}

//==============================================================================
TEST_F (SampleEditorTest, DeletingGroupsAsksFirstNoKeepsThemAndYesTakesTheirSamplesWithThem)
{
    ASSERT_TRUE (open (twoGroupPreset));
    auto& screen = showPresetEditor();

    EXPECT_EQ (QSSampleEditorGroupListBox::deleteQuestion (1),
               "Are you sure you want to delete\n this group? Any samples under\nthis groups will be deleted as well.");
    EXPECT_EQ (QSSampleEditorGroupListBox::deleteQuestion (3),
               "Are you sure you want to delete\n these 3 groups? Any samples under\nthese groups will be deleted as well.");

    chooseGroupItem (screen, QSSampleEditorMenuBar::selectAllItem);
    EXPECT_EQ (screen.groupList.getSelectedRowNumbers(), juce::Array<int> ({ 0, 1 }));
    EXPECT_EQ (screen.groupList.menuBar.selectionCount, 2);
    EXPECT_EQ (screen.sampleList.getSamples().size(), 3);

    chooseGroupItem (screen, QSSampleEditorMenuBar::deleteItem);
    EXPECT_EQ (topQuestion(), QSSampleEditorGroupListBox::deleteQuestion (2));
    answer (false);
    EXPECT_EQ (screen.groupList.getSelectedRowNumbers(), juce::Array<int> ({ 0, 1 }));
    EXPECT_EQ (screen.groupList.table.getNumRows(), 2);

    // Copy and paste are not group commands.
    chooseGroupItem (screen, QSSampleEditorMenuBar::copyItem);
    chooseGroupItem (screen, QSSampleEditorMenuBar::pasteItem);
    EXPECT_EQ (screen.groupList.table.getNumRows(), 2);

    screen.groupList.table.selectRow (0);
    chooseGroupItem (screen, QSSampleEditorMenuBar::deleteItem);
    EXPECT_EQ (topQuestion(), QSSampleEditorGroupListBox::deleteQuestion (1));
    answer (true);
    EXPECT_EQ (screen.groupList.table.getNumRows(), 1);
    EXPECT_TRUE (screen.groupList.getSelectedRowNumbers().isEmpty());
    EXPECT_TRUE (screen.sampleList.getSamples().isEmpty());
    EXPECT_EQ (processor->instrument.getGroups().size(), 1);

    EXPECT_LT (rms (playNote (57), 0), 1.0e-4f);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (playNote (81), sampleRate), 880.0, 4.0);
}

TEST_F (SampleEditorTest, AChildOfAnotherTypeAmongTheGroupsIsNoRowAndChangesNoGroup)
{
    ASSERT_TRUE (open (juce::String (twoGroupPreset).replace ("<groups>", "<groups>\n    <note text=\"not a group\"/>")));
    auto& screen = showPresetEditor();

    EXPECT_EQ (screen.groupList.table.getNumRows(), 2);
    const auto image = qsui::paintComponent (screen.groupList);
    juce::ignoreUnused (image);

    // Row 1 is the second group in every respect: the samples shown and the group deleted.
    screen.groupList.table.selectRow (1);
    ASSERT_EQ (screen.sampleList.getSamples().size(), 1);
    EXPECT_EQ (screen.sampleList.getSamples()[0][QSIdentifiers::path].toString(), "high.wav");
    EXPECT_EQ (screen.groupList.getSelectedGroupTrees(), juce::Array<juce::ValueTree> ({ groups().getChild (2) }));

    chooseGroupItem (screen, QSSampleEditorMenuBar::deleteItem);
    answer (true);
    ASSERT_EQ (groups().getNumChildren(), 2);
    EXPECT_TRUE (groups().getChild (0).hasType ("note"));
    EXPECT_EQ (groups().getChild (1)[QSIdentifiers::name].toString(), "Low");
    EXPECT_EQ (processor->instrument.getGroups().size(), 1);

    EXPECT_LT (rms (playNote (81), 0), 1.0e-4f);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (playNote (57), sampleRate), 220.0, 2.0);
}

//==============================================================================
TEST (SampleEditorSampleList, CellTextsShowStoredValuesWithNoteNamesAndDefaults)
{
    struct Case
    {
        const char* attributes;
        int row, column;
        const char* text;
    };

    const Case cases[] = {
        { R"(name="New Sample")", 0, 1, "Sample 0" },
        { R"(name="New Sample")", 3, 1, "Sample 3" },
        { R"(path="Samples/Piano C3.wav")", 0, 1, "Samples/Piano C3.wav" },
        { R"(name="New Sample")", 0, 2, "--" },
        { R"(rootNote="60")", 0, 2, "C3 (60)" },
        { R"(rootNote="61")", 0, 2, "C#3 (61)" },
        { R"(rootNote="200")", 0, 2, " (200)" },
        { R"(name="New Sample")", 0, 3, "C-2 (0)" },
        { R"(name="New Sample")", 0, 4, "G8 (127)" },
        { R"(loNote="36" hiNote="48")", 0, 3, "C1 (36)" },
        { R"(loNote="36" hiNote="48")", 0, 4, "C2 (48)" },
        { R"(name="New Sample")", 0, 5, "0" },
        { R"(name="New Sample")", 0, 6, "127" },
        { R"(loVel="10" hiVel="90")", 0, 5, "10" },
        { R"(loVel="10" hiVel="90")", 0, 6, "90" },
        { R"(loVel="10")", 0, 7, "" },
    };

    for (const auto& c : cases)
    {
        const auto xml = juce::parseXML (juce::String ("<sample ") + c.attributes + "/>");
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (QSSampleEditorSampleListBox::getCellText (juce::ValueTree::fromXml (*xml), c.row, c.column), c.text)
            << c.attributes << " column " << c.column;
    }
}

TEST_F (SampleEditorTest, RegionsGiveTheMapperOrderedRangesAndFileNamesAndAMoveIsOneResizeStep)
{
    ASSERT_TRUE (open (R"(<QuorelSampler>
  <groups>
    <group name="Ranges" attack="0" release="0.01">
      <sample path="Samples/Piano C3.wav" loNote="70" hiNote="60" loVel="90" hiVel="20"/>
      <sample name="New Sample"/>
      <sample path="Win\Folder\Strings A2.aif" loNote="40"/>
    </group>
  </groups>
</QuorelSampler>)"));
    auto& screen = showPresetEditor();
    auto& list = screen.sampleList;
    ASSERT_EQ (list.getNumRegions(), 3);

    struct Expected
    {
        const char* name;
        int loNote, hiNote, loVel, hiVel;
    };

    const Expected expected[] = { { "Piano C3", 70, 70, 90, 90 }, { "", 0, 127, 0, 127 }, { "Strings A2", 40, 127, 0, 127 } };

    for (int i = 0; i < 3; ++i)
    {
        const auto r = list.getRegion (i);
        EXPECT_EQ (r.name, expected[i].name) << i;
        EXPECT_EQ (r.loNote, expected[i].loNote) << i;
        EXPECT_EQ (r.hiNote, expected[i].hiNote) << i;
        EXPECT_EQ (r.loVel, expected[i].loVel) << i;
        EXPECT_EQ (r.hiVel, expected[i].hiVel) << i;
    }

    EXPECT_EQ (list.getRegion (3).name, "");
    EXPECT_EQ (list.getRegion (3).hiNote, 0);

    ASSERT_TRUE (waitForUndoStepToClose());
    QSSampleEditorSampleMapperStage::RegionInfo moved;
    moved.loNote = 72;
    moved.hiNote = 74;
    moved.loVel = 1;
    moved.hiVel = 100;
    list.setRegion (1, moved);
    list.setRegion (7, moved);

    const auto sample = list.getSamples()[1];
    EXPECT_EQ ((int) sample[QSIdentifiers::loNote], 72);
    EXPECT_EQ ((int) sample[QSIdentifiers::hiVel], 100);
    EXPECT_FALSE (sample.hasProperty (QSIdentifiers::path));
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Resize sample");

    processor->undoManager.undo();
    EXPECT_FALSE (sample.hasProperty (QSIdentifiers::loNote));
    EXPECT_FALSE (sample.hasProperty (QSIdentifiers::hiVel));

    // The mapper places the regions from the same ranges: the full-range one spans the stage.
    auto& stage = list.getStage();
    ASSERT_EQ (stage.getNumRegionComponents(), 3);
    const auto* full = stage.getRegionComponent (1);
    EXPECT_EQ (full->getY(), 0);
    EXPECT_EQ (full->getBottom(), stage.getHeight());
    EXPECT_EQ (stage.getRegionComponent (2)->name, "Strings A2");
}

TEST_F (SampleEditorTest, TheSelectionStaysInStepBetweenViewsAndOnlyOtherGroupRowsClearIt)
{
    ASSERT_TRUE (open (twoGroupPreset));
    auto& screen = showPresetEditor();
    auto& list = screen.sampleList;
    showGrid (screen);

    list.table.selectRow (1);
    EXPECT_EQ (list.getSelectedSampleTrees(), juce::Array<juce::ValueTree> ({ list.getSamples()[1] }));
    EXPECT_EQ (list.menuBar.selectionCount, 1);
    EXPECT_EQ (list.details.getSamples().size(), 1);
    EXPECT_EQ (list.mapperBox.editBar.getSamples().size(), 1);
    EXPECT_TRUE (list.mapperBox.mapper.keyboard.highlightedKeys[69]);
    EXPECT_NE (list.details.getSound(), nullptr);

    list.setViewMode (QSSampleEditorMenuBar::viewModeMapper);
    EXPECT_EQ (list.getStage().getSelection(), juce::Array<int> ({ 1 }));
    EXPECT_TRUE (list.getStage().getRegionComponent (1)->selected);
    EXPECT_FALSE (list.getStage().getRegionComponent (0)->selected);

    chooseSampleItem (screen, QSSampleEditorMenuBar::selectAllItem);
    list.setViewMode (QSSampleEditorMenuBar::viewModeGrid);
    EXPECT_EQ (list.table.getNumSelectedRows(), 2);
    EXPECT_EQ (list.details.getSamples().size(), 2);

    // The same groups again keep the selection; others clear it in both views.
    list.setGroupRows ({ 0 });
    EXPECT_EQ (list.table.getNumSelectedRows(), 2);
    screen.groupList.table.selectRow (1);
    EXPECT_EQ (list.table.getNumSelectedRows(), 0);
    EXPECT_TRUE (list.getStage().getSelection().isEmpty());
    EXPECT_TRUE (list.details.getSamples().isEmpty());
    EXPECT_FALSE (list.mapperBox.mapper.keyboard.highlightedKeys[69]);
    EXPECT_EQ (list.menuBar.selectionCount, 0);

    chooseSampleItem (screen, QSSampleEditorMenuBar::selectAllItem);
    EXPECT_EQ (list.table.getNumSelectedRows(), 1);
    qsui::saveSnapshot (*editor, "sample-editor-grid-selected");
}

TEST_F (SampleEditorTest, AddingAndDroppingGoToTheFirstChosenGroupPastingToTheLast)
{
    ASSERT_TRUE (open (twoGroupPreset));
    auto& screen = showPresetEditor();
    auto& list = screen.sampleList;
    auto& state = processor->fileManager.getLoadingState();
    showGrid (screen);

    const auto low = getChildWithTypeAt (groups(), QSIdentifiers::group, 0);
    const auto high = getChildWithTypeAt (groups(), QSIdentifiers::group, 1);

    // With one group and a sample selected, pasted samples go in before it, in clipboard order.
    list.table.selectRangeOfRows (0, 1);
    list.copySelection();
    EXPECT_EQ (list.menuBar.clipboardCount, 2);
    list.table.selectRow (1);
    list.pasteClipboard();
    EXPECT_EQ (samplePaths (low), "low.wav,low.wav,mid.wav,mid.wav");
    EXPECT_NE (list.getSamples()[1], list.getSamples()[0]);

    // Two groups: adding and dropping go to the first, pasting appends to the last.
    screen.groupList.table.selectRangeOfRows (0, 1);
    EXPECT_EQ (list.getGroupRows(), juce::Array<int> ({ 0, 1 }));
    ASSERT_EQ (list.getSamples().size(), 5);

    chooseSampleItem (screen, QSSampleEditorMenuBar::addItem);
    EXPECT_EQ (samplePaths (low), "low.wav,low.wav,mid.wav,mid.wav,-");
    EXPECT_EQ (list.getSamples()[4][QSIdentifiers::name].toString(), "New Sample");

    list.table.selectRow (0);
    list.pasteClipboard();
    EXPECT_EQ (samplePaths (high), "high.wav,low.wav,mid.wav");

    // Only wav and aiff files are taken, with their full paths; each starts a sample load.
    const auto a = writeSine ("a.WAV", 300.0);
    const auto b = folder.getChildFile ("b.txt");
    b.replaceWithText ("not a sample");
    const auto c = writeSine ("c.aiff", 300.0);
    EXPECT_FALSE (list.isInterestedInFileDrag ({ b.getFullPathName() }));
    EXPECT_TRUE (list.isInterestedInFileDrag ({ b.getFullPathName(), c.getFullPathName() }));

    // The paste and the add above started loads of their own, whose counts must not land on the
    // marker below.
    for (const auto& group : { low, high })
        for (const auto& child : group)
        {
            if (child.hasType (QSIdentifiers::sample) && child.hasProperty (QSIdentifiers::path))
            {
                ASSERT_TRUE (waitForSound (child));
            }
        }

    qstest::pumpFor (200);
    const auto before = samplePaths (low);
    state.loadedSamples = 999;
    list.filesDropped ({ b.getFullPathName() }, 0, 0);
    EXPECT_EQ (samplePaths (low), before);
    qstest::pumpFor (100);
    EXPECT_EQ (state.loadedSamples.load(), 999);

    list.filesDropped ({ a.getFullPathName(), b.getFullPathName(), c.getFullPathName() }, 0, 0);
    EXPECT_EQ (samplePaths (low), before + "," + a.getFullPathName() + "," + c.getFullPathName());
    EXPECT_TRUE (waitForSound (list.getSamples()[5]));
    EXPECT_TRUE (waitForSound (list.getSamples()[6]));

    // Deleting several asks with their count.
    list.table.deselectAllRows();
    list.table.selectRangeOfRows (5, 6);
    list.deleteKeyPressed (5);
    EXPECT_EQ (topQuestion(), "Are you sure you want to delete\n these 2 samples?");
    answer (false);
    const auto kept = samplePaths (low);
    EXPECT_EQ (list.getSamples().size(), 10);

    // Nothing chosen: nothing is added.
    screen.groupList.table.deselectAllRows();
    chooseSampleItem (screen, QSSampleEditorMenuBar::addItem);
    list.filesDropped ({ a.getFullPathName() }, 0, 0);
    list.pasteClipboard();
    EXPECT_EQ (samplePaths (low), kept);
    EXPECT_EQ (samplePaths (high), "high.wav,low.wav,mid.wav");
}

TEST_F (SampleEditorTest, APresetWithoutGroupsSelectsNothing)
{
    ASSERT_TRUE (open ("<QuorelSampler><groups/></QuorelSampler>"));
    auto& screen = showPresetEditor();
    EXPECT_EQ (screen.groupList.table.getNumRows(), 0);
    EXPECT_TRUE (screen.groupList.getSelectedRowNumbers().isEmpty());
    chooseGroupItem (screen, QSSampleEditorMenuBar::selectAllItem);
    EXPECT_TRUE (screen.groupList.getSelectedRowNumbers().isEmpty());
    EXPECT_TRUE (screen.sampleList.getSamples().isEmpty());
}

TEST_F (SampleEditorTest, TreeChangesFromAnotherThreadArePostedAndDoNothingOnceTheListIsGone)
{
    ASSERT_TRUE (open (twoGroupPreset));
    auto& screen = showPresetEditor();
    showGrid (screen);
    auto group = getChildWithTypeAt (groups(), QSIdentifiers::group, 0);
    auto sample = group.getChild (0);

    std::thread ([sample]() mutable { sample.setProperty (QSIdentifiers::loVel, 5, nullptr); }).join();
    qstest::pumpFor (50);
    EXPECT_EQ (QSSampleEditorSampleListBox::getCellText (screen.sampleList.getSamples()[0], 0, 5), "5");

    // Posted, then the editor goes before the posts are delivered.
    std::thread (
        [group, sample]() mutable
        {
            sample.setProperty (QSIdentifiers::loVel, 6, nullptr);
            group.setProperty (QSIdentifiers::name, "Renamed", nullptr);
        })
        .join();
    qsui::closeEditor (*processor, editor);
    qstest::pumpFor (50);
    EXPECT_EQ ((int) sample[QSIdentifiers::loVel], 6);
}
} // namespace

namespace
{
TEST_F (SampleEditorTest, ARegionDraggedOnTheMapperAndAFieldTypedIntoMoveWhereTheSampleSounds)
{
    ASSERT_TRUE (open (R"(<QuorelSampler>
  <groups>
    <group name="One" attack="0" release="0.01">
      <sample path="low.wav" loNote="48" hiNote="60" rootNote="48"/>
    </group>
  </groups>
</QuorelSampler>)"));
    auto& screen = showPresetEditor();
    auto& list = screen.sampleList;
    ASSERT_EQ (list.getViewMode(), QSSampleEditorMenuBar::viewModeMapper);
    auto& stage = list.getStage();
    ASSERT_EQ (stage.getNumRegionComponents(), 1);
    const auto sample = list.getSamples()[0];
    const auto pitchOf = [] (int note) { return 220.0 * std::pow (2.0, (note - 48) / 12.0); };

    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (playNote (49), sampleRate), pitchOf (49), 2.0);
    EXPECT_LT (rms (playNote (61), 0), 1.0e-4f);

    // Two columns to the right in one mouse move: one "Resize sample" step.
    ASSERT_TRUE (waitForUndoStepToClose());
    auto& region = *stage.getRegionComponent (0);
    const juce::Point<float> at (20.0f, (float) region.getHeight() / 2.0f);
    region.mouseDown (qsui::dragEvent (region, at, at));
    list.getStage().modifierKeysChanged ({});
    region.mouseDrag (qsui::dragEvent (region, at, at + juce::Point<float> (2.0f * stage.getSemitoneWidth(), 0.0f)));
    region.mouseUp (qsui::dragEvent (region, at, at + juce::Point<float> (2.0f * stage.getSemitoneWidth(), 0.0f)));
    EXPECT_EQ ((int) sample[QSIdentifiers::loNote], 50);
    EXPECT_EQ ((int) sample[QSIdentifiers::hiNote], 62);
    EXPECT_EQ ((int) sample[QSIdentifiers::loVel], 1);
    EXPECT_EQ ((int) sample[QSIdentifiers::hiVel], 127);
    EXPECT_EQ (processor->undoManager.getUndoDescription(), "Resize sample");
    EXPECT_EQ (list.getStage().getSelection(), juce::Array<int> ({ 0 }));
    EXPECT_EQ (list.mapperBox.editBar.getSamples(), juce::Array<juce::ValueTree> ({ sample }));
    qsui::saveSnapshot (*editor, "sample-editor-mapper");

    EXPECT_LT (rms (playNote (49), 0), 1.0e-4f);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (playNote (61), sampleRate), pitchOf (61), 3.0);

    // Typed into the Hi Note field: C4 is key 72.
    ASSERT_TRUE (waitForUndoStepToClose());
    auto& hiSlider = list.mapperBox.editBar.hiNoteField.getSlider();
    hiSlider.setValue (hiSlider.getValueFromText ("C4"), juce::sendNotificationSync);
    EXPECT_EQ ((int) sample[QSIdentifiers::hiNote], 72);
    EXPECT_GT (rms (playNote (71), 0), 0.05f);
    EXPECT_LT (rms (playNote (73), 0), 1.0e-4f);

    // Back to the start, step by step.
    for (int i = 0; i < 10 && (int) sample[QSIdentifiers::loNote] != 48; ++i)
    {
        screen.undoButton.triggerClick();
        qstest::pumpFor (50);
    }

    EXPECT_EQ ((int) sample[QSIdentifiers::loNote], 48);
    EXPECT_EQ ((int) sample[QSIdentifiers::hiNote], 60);
    const auto full = playNote (49);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (full, sampleRate), pitchOf (49), 2.0);

    // Volume -6 dB in the details pane about halves the note's level.
    auto& details = list.details;
    ASSERT_EQ (details.getSamples(), juce::Array<juce::ValueTree> ({ sample }));
    EXPECT_EQ (details.sampleButton.getValue(), "low.wav");
    details.volumeField.getSlider().setValue (-6.0, juce::sendNotificationSync);
    EXPECT_NEAR (rms (playNote (49), 0) / rms (full, 0), juce::Decibels::decibelsToGain (-6.0f), 0.03);
    qsui::saveSnapshot (*editor, "sample-editor-details");
}
} // namespace

namespace
{
TEST_F (SampleEditorTest, ADragAcrossSixNotesIsOneUndoStepAndOneUndoTakesItBack)
{
    ASSERT_TRUE (open (R"(<QuorelSampler>
  <groups>
    <group name="One" attack="0" release="0.01">
      <sample path="low.wav" loNote="48" hiNote="60" rootNote="48"/>
    </group>
  </groups>
</QuorelSampler>)"));
    auto& screen = showPresetEditor();
    auto& stage = screen.sampleList.getStage();
    ASSERT_EQ (stage.getNumRegionComponents(), 1);
    const auto sample = screen.sampleList.getSamples()[0];
    auto& undo = processor->undoManager;
    ASSERT_TRUE (waitForUndoStepToClose());
    const auto stepsBefore = undo.getUndoDescriptions().size();

    // One press, a move of one note at a time across six notes, one release. The pointer's
    // place is told relative to the region where it is now, as the mouse tells it.
    auto& region = *stage.getRegionComponent (0);
    const juce::Point<float> at (20.0f, (float) region.getHeight() / 2.0f);
    const auto note = stage.getSemitoneWidth();
    const auto startX = (float) region.getX();
    const auto pointerAt = [&] (int step)
    { return at + juce::Point<float> (startX + (float) step * note - (float) region.getX(), 0.0f); };
    region.mouseDown (qsui::dragEvent (region, at, at));

    for (int step = 1; step <= 6; ++step)
    {
        region.mouseDrag (qsui::dragEvent (region, at, pointerAt (step)));
        ASSERT_EQ ((int) sample[QSIdentifiers::loNote], 48 + step);
    }

    region.mouseUp (qsui::dragEvent (region, at, pointerAt (6)));
    ASSERT_TRUE (waitForUndoStepToClose());
    EXPECT_EQ (undo.getUndoDescriptions().size(), stepsBefore + 1);
    EXPECT_EQ (undo.getUndoDescription(), "Resize sample");

    screen.undoButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return (int) sample[QSIdentifiers::loNote] == 48; }, 5000));
    EXPECT_EQ ((int) sample[QSIdentifiers::hiNote], 60);
    EXPECT_EQ (undo.getUndoDescriptions().size(), stepsBefore);
}

TEST_F (SampleEditorTest, SampleStartSetInTheDetailsPaneIsWhereTheNoteBegins)
{
    auto* pane = showRampSample (R"(loopEnabled="false")");
    ASSERT_NE (pane, nullptr);
    auto& details = *pane;
    auto& screen = editor->getPresetEditor();
    EXPECT_EQ (details.sampleEndField.getValue(), 19999.0);

    const auto render = [&]
    {
        auto out = qstest::renderBlocks (
            *processor, { qstest::makeMidi ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } }) }, 8, blockSize);
        playNote (0);
        return out;
    };

    const auto fromZero = render();
    details.sampleStartField.getSlider().setValue (1500.0, juce::sendNotificationSync);
    EXPECT_EQ ((int) screen.sampleList.getSamples()[0][QSIdentifiers::start], 1500);
    const auto fromStart = render();

    // Output frame k of the moved note is file frame 1500 + k: the same values as frame 1500 + k
    // of the note from the start.
    ASSERT_GT (std::abs (fromZero[1600]), 0.01f);
    for (const size_t k : { 100u, 300u, 450u })
        EXPECT_NEAR (fromStart[k], fromZero[1500 + k], 0.02f * std::abs (fromZero[1500 + k]) + 1.0e-3f) << k;

    EXPECT_GT (std::abs (fromStart[100] - fromZero[100]), 0.05f);
}
} // namespace

namespace
{
/** How far a note played at the ramp's root departs from the ramp file read through a loop of
    first..last (none when last is below first): the largest difference over the output, with
    the note's gain taken from frame 500 (ramp value 0.5). The first frames, which the voice
    fades in against a click, are left out. */
float loopDeparture (const std::vector<float>& out, int first, int last)
{
    constexpr int from = 100;
    const auto gain = out[500] / qstest::rampValue (500, 0);
    float worst = 0.0f;

    for (int k = from; k < (int) out.size(); ++k)
    {
        const int frame = last < first || k <= last ? k : first + (k - first) % (last - first + 1);
        worst = juce::jmax (worst, std::abs (out[(size_t) k] - gain * qstest::rampValue (frame, 0)));
    }

    return worst;
}

TEST_F (SampleEditorTest, LoopPointsTypedIntoTheDetailsPaneAreTheLoopTheHeldNotePlays)
{
    // On the ramp a loop of 2000..2999 repeats 0..0.999 every 1000 frames, and one of 4250..4749
    // repeats 0.25..0.749 every 500.
    auto* pane = showRampSample (R"(loopStart="2000" loopEnd="2999" loopEnabled="true")");
    ASSERT_NE (pane, nullptr);
    auto& details = *pane;
    auto& screen = editor->getPresetEditor();
    const auto sample = details.getSamples()[0];
    EXPECT_EQ (details.loopModeButton.getValue(), "Looping");
    EXPECT_EQ (details.loopLengthField.getValue(), 1000.0);

    // Held for ten thousand frames: through several rounds of either loop.
    const auto hold = [&] { return holdNote (60, 40); };

    const auto before = hold();
    ASSERT_GT (std::abs (before[500]), 0.05f);
    EXPECT_LT (loopDeparture (before, 2000, 2999), 0.01f);

    ASSERT_TRUE (waitForUndoStepToClose());
    details.loopStartField.getSlider().setValue (4250.0, juce::sendNotificationSync);
    details.loopEndField.getSlider().setValue (4749.0, juce::sendNotificationSync);
    EXPECT_EQ ((int) sample[QSIdentifiers::loopStart], 4250);
    EXPECT_EQ ((int) sample[QSIdentifiers::loopEnd], 4749);
    EXPECT_EQ (details.loopLengthField.getValue(), 500.0);
    EXPECT_EQ (details.waveform.getLoopStart(), 4250);
    EXPECT_EQ (details.waveform.getLoopEnd(), 4749);
    qsui::saveSnapshot (details, "sample-details-loop");

    // The next note plays straight on past the old loop and repeats the new one.
    const auto after = hold();
    EXPECT_LT (loopDeparture (after, 4250, 4749), 0.01f);
    EXPECT_GT (loopDeparture (after, 2000, 2999), 0.1f);

    // Loop Length typed moves the loop's end: 4250..4499 repeats 0.25..0.499.
    details.loopLengthField.getSlider().setValue (250.0, juce::sendNotificationSync);
    EXPECT_EQ ((int) sample[QSIdentifiers::loopEnd], 4499);
    EXPECT_LT (loopDeparture (hold(), 4250, 4499), 0.01f);

    // Undone, the note plays the preset's loop again.
    for (int i = 0; i < 10 && (int) sample[QSIdentifiers::loopStart] != 2000; ++i)
    {
        screen.undoButton.triggerClick();
        qstest::pumpFor (50);
    }

    ASSERT_EQ ((int) sample[QSIdentifiers::loopEnd], 2999);
    ASSERT_TRUE (waitForSound (sample));
    EXPECT_LT (loopDeparture (hold(), 2000, 2999), 0.01f);
}
} // namespace

namespace
{
TEST_F (SampleEditorTest, LoopPointsTypedWhileTheSampleIsOneShotWaitForLoopModeAndThenAreTheLoop)
{
    auto* pane = showRampSample (R"(loopEnabled="false")");
    ASSERT_NE (pane, nullptr);
    auto& details = *pane;
    const auto sample = details.getSamples()[0];
    EXPECT_EQ (details.loopModeButton.getValue(), "One-Shot");

    ASSERT_TRUE (waitForUndoStepToClose());
    details.loopStartField.getSlider().setValue (4250.0, juce::sendNotificationSync);
    details.loopEndField.getSlider().setValue (4749.0, juce::sendNotificationSync);
    EXPECT_EQ ((int) sample[QSIdentifiers::loopStart], 4250);
    EXPECT_EQ ((int) sample[QSIdentifiers::loopEnd], 4749);
    EXPECT_FALSE ((bool) sample[QSIdentifiers::loopEnabled]);
    EXPECT_EQ (details.loopModeButton.getValue(), "One-Shot");
    EXPECT_FALSE (details.waveform.isLooping());

    // Still one-shot: the ramp plays straight through the points.
    EXPECT_LT (loopDeparture (holdNote (60, 40), 1, 0), 0.01f);

    details.loopModeButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return (bool) sample[QSIdentifiers::loopEnabled]; }));
    EXPECT_EQ (details.loopModeButton.getValue(), "Looping");
    EXPECT_TRUE (details.waveform.isLooping());
    EXPECT_EQ (details.waveform.getLoopStart(), 4250);
    EXPECT_EQ (details.waveform.getLoopEnd(), 4749);
    EXPECT_LT (loopDeparture (holdNote (60, 40), 4250, 4749), 0.01f);
}
} // namespace

namespace
{
TEST_F (SampleEditorTest, LoopModeShowsWhatASampleWithoutALoopSwitchPlaysBeforeAndAfterALoopIsTyped)
{
    // Neither the sample nor its file names a loop: the note plays the file once and ends.
    auto* pane = showRampSample (R"()");
    ASSERT_NE (pane, nullptr);
    auto& details = *pane;
    const auto sample = details.getSamples()[0];

    const auto once = holdNote (60, 100);
    EXPECT_LT (loopDeparture (std::vector<float> (once.begin(), once.begin() + 19900), 1, 0), 0.01f);
    EXPECT_LT (rms (std::vector<float> (once.begin() + 20500, once.end()), 0), 1.0e-4f);
    EXPECT_EQ (details.loopModeButton.getValue(), "One-Shot");
    EXPECT_FALSE (details.waveform.isLooping());

    // A loop end is what makes such a sample loop, in the pane and in what it plays.
    ASSERT_TRUE (waitForUndoStepToClose());
    details.loopStartField.getSlider().setValue (4250.0, juce::sendNotificationSync);
    details.loopEndField.getSlider().setValue (4749.0, juce::sendNotificationSync);
    EXPECT_FALSE (sample.hasProperty (QSIdentifiers::loopEnabled));
    EXPECT_EQ (details.loopModeButton.getValue(), "Looping");
    EXPECT_TRUE (details.waveform.isLooping());
    EXPECT_LT (loopDeparture (holdNote (60, 40), 4250, 4749), 0.01f);

    // One click switches it off.
    details.loopModeButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return sample.hasProperty (QSIdentifiers::loopEnabled); }));
    EXPECT_FALSE ((bool) sample[QSIdentifiers::loopEnabled]);
    EXPECT_EQ (details.loopModeButton.getValue(), "One-Shot");
    EXPECT_LT (loopDeparture (holdNote (60, 40), 1, 0), 0.01f);
}
} // namespace

namespace
{
TEST_F (SampleEditorTest, LoopModeSwitchedOnForASampleWithoutALoopLoopsItsWholePlayRange)
{
    auto* pane = showRampSample (R"(end="9999")");
    ASSERT_NE (pane, nullptr);
    auto& details = *pane;
    EXPECT_EQ (details.loopModeButton.getValue(), "One-Shot");

    ASSERT_TRUE (waitForUndoStepToClose());
    details.loopModeButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return details.loopModeButton.getValue() == "Looping"; }));
    EXPECT_EQ (details.loopStartField.getValue(), 0.0);
    EXPECT_EQ (details.loopEndField.getValue(), 9999.0);
    EXPECT_EQ (details.loopLengthField.getValue(), 10000.0);
    EXPECT_EQ (details.waveform.getLoopEnd(), 9999);

    // Held through two and a half rounds of frames 0..9999, as the preset loaded looping plays.
    const auto switchedOn = holdNote (60, 100);
    EXPECT_LT (loopDeparture (switchedOn, 0, 9999), 0.01f);
}
} // namespace

namespace
{
/** The text a numeric field shows: its slider's text box. */
juce::String shownText (QSNumericInput& field)
{
    for (auto* child : field.getSlider().getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            return box->getText();

    return "<no text box>";
}

TEST_F (SampleEditorTest, WithNothingSelectedEveryFieldIsEmptyAndASelectionFillsThem)
{
    ASSERT_TRUE (open (twoGroupPreset));
    auto& screen = showPresetEditor();
    auto& list = screen.sampleList;
    auto& bar = list.mapperBox.editBar;
    auto& details = list.details;
    std::vector<std::pair<juce::String, QSNumericInput*>> fields = { { "bar root", &bar.rootNoteField },
                                                                     { "bar low note", &bar.lowNoteField },
                                                                     { "bar hi note", &bar.hiNoteField },
                                                                     { "bar low vel", &bar.lowVelField },
                                                                     { "bar hi vel", &bar.hiVelField },
                                                                     { "root", &details.rootNoteField },
                                                                     { "tuning", &details.tuningField },
                                                                     { "seq", &details.seqPositionField },
                                                                     { "start", &details.sampleStartField },
                                                                     { "end", &details.sampleEndField },
                                                                     { "length", &details.lengthField },
                                                                     { "volume", &details.volumeField },
                                                                     { "pan", &details.panField },
                                                                     { "loop start", &details.loopStartField },
                                                                     { "loop end", &details.loopEndField },
                                                                     { "loop length", &details.loopLengthField },
                                                                     { "crossfade", &details.crossfadeField } };

    const auto expectAllEmpty = [&] (const char* when)
    {
        for (auto& [name, field] : fields)
            EXPECT_EQ (shownText (*field), "") << name << " " << when;

        for (auto* button : { &details.sampleButton, &details.pitchTrackingButton, &details.loopModeButton })
            EXPECT_EQ (button->getValue(), "") << when;
    };

    ASSERT_TRUE (list.getStage().getSelection().isEmpty());
    expectAllEmpty ("before any selection");
    qsui::saveSnapshot (*editor, "sample-editor-nothing-selected");

    // The first sample, low.wav over keys 50..60 at root 57, one second long.
    list.getStage().setSelection ({ 0 }, true);
    ASSERT_EQ (bar.getSamples().size(), 1);
    EXPECT_EQ (shownText (bar.rootNoteField), "A2 (57)");
    EXPECT_EQ (shownText (bar.lowNoteField), "D2 (50)");
    EXPECT_EQ (shownText (bar.hiNoteField), "C3 (60)");
    EXPECT_EQ (shownText (bar.lowVelField), "1");
    EXPECT_EQ (shownText (bar.hiVelField), "127");
    EXPECT_EQ (shownText (details.rootNoteField), "A2 (57)");
    EXPECT_EQ (shownText (details.sampleEndField), "44099");
    EXPECT_EQ (shownText (details.lengthField), "44100");
    EXPECT_EQ (details.sampleButton.getValue(), "low.wav");

    for (auto& [name, field] : fields)
        EXPECT_NE (shownText (*field), "") << name;

    // A typed value with nothing selected writes nothing and shows nothing.
    list.getStage().setSelection ({}, true);
    expectAllEmpty ("after the selection is cleared");
    bar.hiNoteField.getSlider().setValue (40.0, juce::sendNotificationSync);
    EXPECT_EQ (shownText (bar.hiNoteField), "");
    EXPECT_EQ ((int) list.getSamples()[0][QSIdentifiers::hiNote], 60);
}

/** The rows of one column of a snapshot that the white wave touches, partly covered rows
    included (the green and grey behind it hold little red): the first and the last, or -1. */
juce::Range<int> waveExtent (const juce::Image& image, int x)
{
    int first = -1, last = -1;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto c = image.getPixelAt (x, y);

        if (c.getRed() > 120 && c.getBlue() > 120)
        {
            first = first < 0 ? y : first;
            last = y;
        }
    }

    return { first, last };
}

TEST_F (SampleEditorTest, ALoopedSineIsAnEvenBandWholeAndShowsItsShapeZoomedIn)
{
    // 220 Hz over two seconds: a pixel column of the whole view holds about half a period.
    constexpr double frequency = 220.0;
    constexpr float amplitude = 0.5f;
    qstest::writeSineFile (folder.getChildFile ("sine.wav"), sampleRate, 88200, frequency, amplitude, 16);
    ASSERT_TRUE (open (R"(<QuorelSampler><groups><group name="Sine">)"
                       R"(<sample path="sine.wav" rootNote="60" loopStart="22050" loopEnd="66149" loopEnabled="true"/>)"
                       R"(</group></groups></QuorelSampler>)"));
    auto& screen = showPresetEditor();
    showGrid (screen);
    screen.sampleList.table.selectRow (0);
    auto& waveform = screen.sampleList.details.waveform;
    ASSERT_TRUE (qstest::pumpUntil ([&] { return waveform.showsWaveform() && waveform.isThumbnailComplete(); }, 10000));

    const auto waveArea = waveform.getWaveArea();
    const int w = waveArea.getWidth();
    const int h = waveArea.getHeight();
    const float middle = (float) h / 2.0f;
    const float pixelsPerUnit = (float) h / 2.0f;
    const auto whole = qsui::saveSnapshot (waveform, "waveform-sine-whole");

    // The zoom buttons stand beside the wave, not on it.
    for (auto* button : { &waveform.verticalZoomInButton, &waveform.verticalZoomOutButton, &waveform.horizontalZoomInButton,
                          &waveform.horizontalZoomOutButton })
    {
        EXPECT_TRUE (button->isVisible());
        EXPECT_FALSE (button->getBounds().intersects (waveArea)) << button->getBounds().toString();
        EXPECT_TRUE (waveform.getLocalBounds().contains (button->getBounds()));
    }

    // The whole file: every column reaches both peaks, so the band's edges are two straight
    // lines. The loop's edge lines and the start marker are left out.
    const auto loopLine = [&] (int frame) { return (int) (frame / sampleRate / waveform.getViewRange().getEnd() * w); };
    juce::Range<int> tops, bottoms;
    bool firstColumn = true;

    for (int x = 2; x < w - 2; ++x)
    {
        if (std::abs (x - loopLine (22050)) <= 1 || std::abs (x - loopLine (66149)) <= 1)
            continue;

        const auto extent = waveExtent (whole, x);
        ASSERT_GE (extent.getStart(), 0) << "column " << x;
        tops = firstColumn ? juce::Range<int> (extent.getStart(), extent.getStart()) : tops.getUnionWith (extent.getStart());
        bottoms = firstColumn ? juce::Range<int> (extent.getEnd(), extent.getEnd()) : bottoms.getUnionWith (extent.getEnd());
        firstColumn = false;
    }

    EXPECT_LE (tops.getLength(), 1) << tops.getStart() << ".." << tops.getEnd();
    EXPECT_LE (bottoms.getLength(), 1) << bottoms.getStart() << ".." << bottoms.getEnd();
    EXPECT_NEAR (tops.getStart(), middle - amplitude * pixelsPerUnit, 2.0f);
    EXPECT_NEAR (bottoms.getEnd(), middle + amplitude * pixelsPerUnit, 2.0f);

    // Zoomed in to a quarter second, a period spans about fifteen columns: each column shows the
    // frames it covers.
    for (int i = 0; i < 3; ++i)
        waveform.horizontalZoomInButton.triggerClick();

    ASSERT_TRUE (qstest::pumpUntil ([&] { return waveform.getViewRange().getLength() < 0.26f; }, 10000));
    const auto near = qsui::saveSnapshot (waveform, "waveform-sine-zoomed");
    const auto view = waveform.getViewRange();
    const double framesPerColumn = view.getLength() * sampleRate / w;

    for (int x = 2; x < w - 2; ++x)
    {
        const auto first = juce::roundToInt (view.getStart() * sampleRate + x * framesPerColumn);
        const auto last = juce::jmax (first, juce::roundToInt (view.getStart() * sampleRate + (x + 1) * framesPerColumn) - 1);
        double lowest = 1.0, highest = -1.0;

        for (int f = first; f <= last; ++f)
        {
            const auto v = amplitude * std::sin (juce::MathConstants<double>::twoPi * frequency * f / sampleRate);
            lowest = std::min (lowest, v);
            highest = std::max (highest, v);
        }

        const auto extent = waveExtent (near, x);
        EXPECT_NEAR (extent.getStart(), middle - highest * pixelsPerUnit, 2.5) << "column " << x;
        EXPECT_NEAR (extent.getEnd(), middle - lowest * pixelsPerUnit, 2.5) << "column " << x;
    }
}
} // namespace

namespace
{
TEST_F (SampleEditorTest, RoundRobinsOnTheSameKeysLieSideBySideAndEachTakesItsOwnClicks)
{
    // Three takes of one note range played in turn, and one sample on keys of its own.
    ASSERT_TRUE (open (R"(<QuorelSampler>
  <groups>
    <group name="Takes" attack="0" release="0.01">
      <sample path="low.wav" loNote="60" hiNote="64" seqPosition="1"/>
      <sample path="mid.wav" loNote="60" hiNote="64" seqPosition="2"/>
      <sample path="high.wav" loNote="60" hiNote="64" seqPosition="3"/>
      <sample path="low.wav" loNote="70" hiNote="72" loVel="1" hiVel="64"/>
    </group>
  </groups>
</QuorelSampler>)"));
    auto& screen = showPresetEditor();
    auto& list = screen.sampleList;
    ASSERT_EQ (list.getViewMode(), QSSampleEditorMenuBar::viewModeMapper);
    auto& stage = list.getStage();
    ASSERT_EQ (stage.getNumRegionComponents(), 4);

    const auto shownArea = [&] (int i)
    {
        auto* region = stage.getRegionComponent (i);
        return region->getShareBounds() + region->getPosition();
    };

    // The takes' ranges give one rectangle; each take has a part of it, and the parts cover it.
    const auto whole = stage.getRegionComponent (0)->getBounds();
    juce::Rectangle<int> covered;

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (stage.getRegionComponent (i)->getBounds(), whole);
        EXPECT_FALSE (shownArea (i).isEmpty());
        EXPECT_TRUE (whole.contains (shownArea (i)));
        covered = covered.getUnion (shownArea (i));

        for (int j = 0; j < i; ++j)
            EXPECT_FALSE (shownArea (i).intersects (shownArea (j))) << i << " over " << j;
    }

    EXPECT_EQ (covered, whole);
    EXPECT_EQ (shownArea (3), stage.getRegionComponent (3)->getBounds());

    // A press in the middle of a take's part reaches that take and selects its sample.
    for (int i = 0; i < 3; ++i)
    {
        auto* hit = stage.getComponentAt (shownArea (i).getCentre());
        auto* region = dynamic_cast<QSSampleEditorSampleMapperRegion*> (hit);
        region = region != nullptr ? region : hit->findParentComponentOfClass<QSSampleEditorSampleMapperRegion>();
        ASSERT_NE (region, nullptr);
        EXPECT_EQ (region->index, i);

        const auto centre = (shownArea (i).getCentre() - region->getPosition()).toFloat();
        region->mouseDown (qsui::dragEvent (*region, centre, centre));
        region->mouseUp (qsui::dragEvent (*region, centre, centre));
        EXPECT_EQ (stage.getSelection(), juce::Array<int> ({ i }));
        EXPECT_EQ ((int) list.details.getSamples()[0][QSIdentifiers::seqPosition], i + 1);
    }

    qsui::saveSnapshot (*editor, "sample-editor-round-robins");

    // Moved onto other keys, a take leaves the rectangle to the other two.
    auto first = list.getSamples()[0];
    first.setProperty (QSIdentifiers::loNote, 40, nullptr);
    first.setProperty (QSIdentifiers::hiNote, 44, nullptr);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return stage.getRegionComponent (0)->getBounds() != whole; }, 10000));
    EXPECT_EQ (shownArea (0), stage.getRegionComponent (0)->getBounds());
    EXPECT_FALSE (shownArea (1).intersects (shownArea (2)));
    EXPECT_EQ (shownArea (1).getUnion (shownArea (2)), whole);
}
} // namespace
