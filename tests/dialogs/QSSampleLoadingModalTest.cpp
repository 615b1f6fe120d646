/*
 * Checks the loading dialog from its first progress value to its final log, first in an open
 * editor with files on disk, then alone with a state the test sets by hand. Progress and messages
 * are written to a loading state, which the dialog copies while messages are pumped, so the tests
 * wait for conditions instead of reading results at once. A load without errors closes the dialog;
 * one with errors leaves it open with its list until a click beside it. The import tests reuse the
 * editor fixture to compare how the log ends for each format.
 */
#include "QSDialogTestSupport.h"

#include "dialogs/QSSampleLoadingModal.h"
#include "model/import/ImportTestSupport.h"
#include "ui/QSMainViewScreen.h"

/*
    The loading progress as a musician meets it: presets, an EXS and an SFZ opened through the
    library manager while the editor is open; the dialog follows the loading thread and shows
    the result the load reported.
*/
namespace
{
using qsdialogtest::EditorDialogTest;

class SampleLoadingDialogTest : public EditorDialogTest
{
protected:
    SampleLoadingDialogTest() { showEditor(); }

    // The main screen keeps this one dialog and shows it again for each load, so the reference
    // stays valid after the dialog closes, and isClosed can be read then.
    QSSampleLoadingModal& loadingDialog() { return editor->getMainScreen().getSampleLoadingModal(); }

    // Waits for the dialog to leave its loading view and then for the file manager to finish its
    // check. If the first wait fails, the second is not tried and the result is false.
    bool waitForResult()
    {
        return qstest::pumpUntil ([&] { return !loadingDialog().isLoadingShown(); }, 10000) && waitUntilLoadedAndVerified();
    }

    // Polls instead of comparing once, so a title that changes shortly after the dialog's other
    // state still passes.
    bool waitForTitle (const juce::String& title)
    {
        return qstest::pumpUntil ([&] { return loadingDialog().titleLabel.getText() == title; });
    }

    // Returned as a juce::String so that the tests can append line breaks to it.
    static juce::String introduction() { return QSSampleLoadingModal::introText; }
};

TEST_F (SampleLoadingDialogTest, TwentySamplesShowTheLoadersProgressAndTheDialogClosesItselfWhenAllAreIn)
{
    juce::StringArray samples;

    for (int i = 0; i < 20; ++i)
    {
        samples.add ("tone" + juce::String (i) + ".wav");
        // Each file gets its own pitch, from 220 for the first to 220 + 20 * 19 = 600 for the
        // last.
        writeTone (samples[i], 220.0 + 20.0 * i);
    }

    ASSERT_TRUE (open (writePreset ("Twenty", samples)));

    auto& loading = loadingDialog();
    // Checked without a wait: the dialog must be on top by the time the open call has returned.
    ASSERT_EQ (topDialog<QSSampleLoadingModal>(), &loading);
    EXPECT_EQ (loading.getWidth(), 400);
    EXPECT_EQ (loading.getHeight(), 290);
    EXPECT_TRUE (loading.isLoadingShown());
    EXPECT_EQ (loading.titleLabel.getText(), "LOADING");
    qsui::saveSnapshot (*editor, "sample-loading-dialog-loading");

    clickBeside();
    EXPECT_EQ (topDialog<QSSampleLoadingModal>(), &loading) << "a click beside the dialog must not close it while loading";

    // The shown progress is the loader's, copied on the message thread; it never goes back.
    auto& state = processor->fileManager.getLoadingState();
    std::vector<double> shown;
    ASSERT_TRUE (qstest::pumpUntil (
        [&]
        {
            // Recorded before the closed test, so the value shown at the moment of closing is part
            // of the list as well.
            shown.push_back (loading.getShownProgress());
            return loading.isClosed;
        },
        10000));
    // Equal neighbours pass, since several polls can see the same value; only a step backwards
    // fails.
    EXPECT_TRUE (std::is_sorted (shown.begin(), shown.end()));
    EXPECT_DOUBLE_EQ (loading.getShownProgress(), 1.0);
    EXPECT_DOUBLE_EQ (state.progress.load(), 1.0);

    EXPECT_FALSE (loading.wereErrorsEncountered());
    EXPECT_TRUE (waitForTitle ("LOADING COMPLETE"));
    EXPECT_TRUE (loading.getLogText().startsWith (introduction() + "\n"));
    int okLines = 0;

    // Counting the lines catches both a lost and a repeated report: twenty samples must give
    // exactly twenty.
    for (const auto& line : juce::StringArray::fromLines (loading.getLogText()))
        okLines += line.endsWith (": OK") ? 1 : 0;

    EXPECT_EQ (okLines, 20);
    EXPECT_EQ (overlay().getNumModals(), 0);
    // The overlay must hide itself with its last dialog, not merely be empty.
    EXPECT_FALSE (overlay().isVisible());
}

TEST_F (SampleLoadingDialogTest, AMissingSampleEndsWithErrorsNamesTheFileAndTheNextLoadShowsLoadingAgain)
{
    writeTone ("present.wav");
    ASSERT_TRUE (open (writePreset ("OneGone", { "present.wav", "gone.wav" })));
    auto& loading = loadingDialog();

    clickBeside();
    ASSERT_EQ (topDialog<QSSampleLoadingModal>(), &loading) << "a click beside the dialog must not close it while loading";

    ASSERT_TRUE (waitForResult());
    EXPECT_TRUE (waitForTitle ("ERRORS WERE ENCOUNTERED"));
    // An error is what keeps the dialog open here; the same load without one would have closed it.
    EXPECT_FALSE (loading.isClosed);
    EXPECT_TRUE (loading.wereErrorsEncountered());
    EXPECT_TRUE (loading.canBeDismissedByBackgroundClick());

    // The introduction, an empty line, then what the load reported, and the blank result lines.
    const auto log = loading.getLogText();
    EXPECT_TRUE (log.startsWith (introduction() + "\n")) << log;
    EXPECT_TRUE (log.contains ("gone.wav: ERROR")) << log;
    EXPECT_TRUE (log.contains ("present.wav: OK")) << log;
    // The two closing lines each hold a single space, so the text ends with a break, a space, a
    // break and a space.
    EXPECT_TRUE (log.endsWith ("\n \n ")) << log;
    EXPECT_FALSE (log.contains ("NOTE:")) << log;
    EXPECT_EQ (loading.logView.getText(), log);
    EXPECT_DOUBLE_EQ (loading.getShownProgress(), 1.0);
    qstest::pumpFor (100); // the progress bar's own repaint timer
    qsui::saveSnapshot (*editor, "sample-loading-dialog-errors");

    // The library manager shows the dialog again for the missing samples: the list stays.
    processor->fileManager.getDialogs()->showSampleLoading();
    // A fixed time, because the expectation is that nothing changes and there is no event to wait
    // for.
    qstest::pumpFor (600);
    EXPECT_FALSE (loading.isClosed);
    EXPECT_EQ (loading.titleLabel.getText(), "ERRORS WERE ENCOUNTERED");
    EXPECT_EQ (loading.getLogText(), log);
    EXPECT_EQ (countDialogs<QSSampleLoadingModal>(), 1);

    // The same click was refused during the load; with the result shown it closes the dialog.
    clickBeside();
    EXPECT_TRUE (loading.isClosed);
    EXPECT_EQ (overlay().getNumModals(), 0);

    // The next load shows "LOADING", not the last result.
    writeTone ("fine.wav");
    ASSERT_TRUE (open (writePreset ("Fine", { "fine.wav" })));
    EXPECT_EQ (topDialog<QSSampleLoadingModal>(), &loading);
    EXPECT_EQ (loading.titleLabel.getText(), "LOADING");
    // The log is back to the bare introduction, without even a line break, so nothing of the
    // failed load is carried over.
    EXPECT_EQ (loading.getLogText(), introduction());
    ASSERT_TRUE (qstest::pumpUntil ([&] { return loading.isClosed; }, 10000));
    EXPECT_TRUE (waitForTitle ("LOADING COMPLETE"));
}

// juce::ProgressBar repaints on a timer of its own (33 times a second) whenever it is visible
// itself, even inside a hidden dialog: the main screen keeps the dialog for its whole life, so an
// idle editor must not keep the bar visible while the dialog is closed or not yet shown.
TEST_F (SampleLoadingDialogTest, TheProgressBarIsVisibleOnlyWhileTheDialogIs)
{
    auto& loading = loadingDialog();
    // The editor has just opened and no preset was loaded, so this covers the bar before its first
    // use; the end of the test covers it after a load.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !loading.isVisible(); }, 10000));
    EXPECT_FALSE (loading.progressBar.isVisible()) << "the bar of a dialog not shown yet ticks";

    writeTone ("tone.wav");
    ASSERT_TRUE (open (writePreset ("One", { "tone.wav" })));
    EXPECT_EQ (topDialog<QSSampleLoadingModal>(), &loading);
    // isShowing also requires visible parents, while isVisible reads the component's own flag. The
    // checks on the hidden dialog therefore use isVisible: a bar left visible inside a hidden
    // parent would pass an isShowing test and still repaint.
    EXPECT_TRUE (loading.progressBar.isShowing());

    ASSERT_TRUE (qstest::pumpUntil ([&] { return loading.isClosed; }, 10000));
    EXPECT_FALSE (loading.isVisible());
    EXPECT_FALSE (loading.progressBar.isVisible()) << "the bar of a closed dialog ticks";
}

// One row of the import test: how to write the file that is opened, and how its log must end.
struct ImportCase
{
    // Becomes the last part of the generated test's name, so it must be unique and made of
    // characters that GoogleTest accepts there.
    const char* name;
    const char* fileName;
    std::function<void (const juce::File& folder, const juce::File& file)> write;
    // The note expected in the log; when empty, the test requires that no note appears at all.
    juce::String note;
};

// The second base supplies GetParam, which lets the editor fixture serve TEST_P without a change.
class ImportNoteTest : public SampleLoadingDialogTest, public ::testing::WithParamInterface<ImportCase>
{
};

TEST_P (ImportNoteTest, AnImportWithAMissingSampleEndsWithItsNote)
{
    writeTone ("present.wav");
    const auto file = folder.getChildFile (GetParam().fileName);
    // Written into the folder that also holds present.wav, so plain file names in the import lead
    // to it; gone.wav is not created.
    GetParam().write (folder, file);

    ASSERT_TRUE (processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success);
    ASSERT_TRUE (waitForResult());

    const auto log = loadingDialog().getLogText();
    EXPECT_TRUE (log.contains ("gone.wav")) << log;
    EXPECT_TRUE (waitForTitle ("ERRORS WERE ENCOUNTERED"));

    // Without a note the log ends in two blank lines. With one, the note stands between them: a
    // line with a space, the note, then another line with a space.
    if (GetParam().note.isEmpty())
        EXPECT_TRUE (log.endsWith ("\n \n ") && !log.contains ("NOTE:")) << log;
    else
        EXPECT_TRUE (log.endsWith ("\n \n" + GetParam().note + "\n ")) << log;
}

INSTANTIATE_TEST_SUITE_P (
    Imports, ImportNoteTest,
    ::testing::Values (ImportCase { "Exs", "Kit.exs",
                                    [] (const juce::File&, const juce::File& file)
                                    {
                                        using namespace importtest;
                                        // Two zones and two samples, of which only present.wav has
                                        // a file, so the load has one success and one error.
                                        writeBytes (file, joinChunks ({ makeHeaderChunk (false, 20),
                                                                        makeZoneChunk (makeZone (-1, 0, 60, 60), false),
                                                                        makeZoneChunk (makeZone (-1, 1, 61, 61), false),
                                                                        makeSampleChunk (makeSample ("present.wav"), false),
                                                                        makeSampleChunk (makeSample ("gone.wav"), false) }));
                                    },
                                    QSSampleLoadingModal::importNote (true) },
                       ImportCase { "Sfz", "Kit.sfz",
                                    [] (const juce::File&, const juce::File& file) {
                                        file.replaceWithText (
                                            "<region> sample=present.wav key=60\n<region> sample=gone.wav key=61\n");
                                    },
                                    QSSampleLoadingModal::importNote (false) },
                       ImportCase { "Preset",
                                    "Kit.qspreset",
                                    [] (const juce::File&, const juce::File& file) {
                                        // The counterpart to the two imports: the same missing
                                        // sample in the program's own format, where the errors are
                                        // listed but no note follows.
                                        file.replaceWithText (qsdialogtest::presetWithSamples ({ "present.wav", "gone.wav" }));
                                    },
                                    {} }),
    [] (const ::testing::TestParamInfo<ImportCase>& caseInfo) { return std::string (caseInfo.param.name); });

// Runs the dialog without an editor or a loading thread. The test plays the loader by writing to
// the state, so each step of the dialog can be looked at separately.
TEST (SampleLoadingDialogStates, FollowsTheStateShowsTheResultOnceAndSkipsEmptyLines)
{
    QSAudioProcessor processor;
    // Declared before the manager and the dialog, so it is destroyed after them; the dialog goes
    // on reading it for as long as it is shown.
    QSSampleLoadingState state;
    QSModalManager manager;
    manager.setBounds (0, 0, 812, 375);
    auto dialog = std::make_shared<QSSampleLoadingModal> (processor, state);
    manager.showModal (dialog, 400, 290, true);

    // Set before the dialog is told of the load, because it takes a false value as the end of one.
    state.loading = true;
    state.progress = 0.25;
    dialog->sampleLibraryLoadingBegins ({});
    EXPECT_FALSE (dialog->canBeDismissedByBackgroundClick());
    // 0.25 and 0.5 have exact binary forms, so comparing with == holds when the value is copied
    // unchanged.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return dialog->getShownProgress() == 0.25; }));
    state.progress = 0.5;
    EXPECT_TRUE (qstest::pumpUntil ([&] { return dialog->getShownProgress() == 0.5; }));

    // The messages go in before loading turns false, since that change makes the dialog build its
    // result from what is there.
    state.addMessage ("a.wav: OK", QSSampleLoadingState::levelSuccess);
    state.addMessage ({}, QSSampleLoadingState::levelSuccess);
    state.addMessage ("b.wav: ERROR", QSSampleLoadingState::levelError);
    state.loading = false;
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !dialog->isLoadingShown(); }));

    // Three messages were added but only two lines are expected: the empty one must not leave a
    // gap between a.wav and b.wav.
    const auto expected = juce::String (QSSampleLoadingModal::introText) + "\na.wav: OK\nb.wav: ERROR\n \n ";
    EXPECT_EQ (dialog->getLogText(), expected);
    EXPECT_TRUE (dialog->wereErrorsEncountered());
    EXPECT_FALSE (dialog->isClosed);
    EXPECT_TRUE (dialog->canBeDismissedByBackgroundClick());

    // The library manager's failure call after the timer's: one result.
    dialog->sampleLibraryLoadingFailed();
    EXPECT_EQ (dialog->getLogText(), expected);

    // A load without errors closes the dialog; the title of the last one is gone while it runs.
    state.loading = true;
    dialog->sampleLibraryLoadingBegins ({});
    EXPECT_EQ (dialog->titleLabel.getText(), "LOADING");
    // The error of the first load must not count against the second, or the dialog would stay open
    // below.
    EXPECT_FALSE (dialog->wereErrorsEncountered());
    state.addMessage ("c.wav: OK", QSSampleLoadingState::levelSuccess);
    state.loading = false;
    ASSERT_TRUE (qstest::pumpUntil ([&] { return dialog->isClosed; }));
    // The test itself clears nothing between the loads, so the absence of a.wav and b.wav shows
    // that starting a load discards the old lines.
    EXPECT_EQ (dialog->getLogText(), juce::String (QSSampleLoadingModal::introText) + "\nc.wav: OK\n \n ");
    EXPECT_EQ (manager.getNumModals(), 0);
}
} // namespace
