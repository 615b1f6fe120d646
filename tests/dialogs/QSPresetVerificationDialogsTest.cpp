/*
 * Drives an open editor through two questions a preset can raise, then checks the small functions
 * that choose their wording. The dialogs appear some time after the opening or restoring call, so
 * the fixtures poll the editor's modal overlay while pumping messages. The version tests turn on
 * the loading state's verified flag: it stays false while the question waits, and becomes true
 * once ignoring, downloading or clicking beside it lets the check continue. The missing-library
 * test saves a state in one processor, moves the bundle, and restores the state into a second
 * processor that the fixture takes down itself.
 */
#include "QSDialogTestSupport.h"

#include "core/QSIdentifiers.h"
#include "dialogs/QSFindMissingSampleLibraryModal.h"
#include "dialogs/QSMinVersionModal.h"
#include "dialogs/QSSampleLoadingModal.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSStoreSite.h"
#include "support/QSRecordingDesktop.h"
#include "ui/QSMainViewScreen.h"

/*
    What the library manager's check of a freshly loaded preset shows while an editor is open:
    the minimum-version dialog for a preset that asks for a newer program, and the missing-library
    dialog for a restored preset whose library has moved, answered through the editor's chooser.
*/
namespace
{
using qsdialogtest::EditorDialogTest;

class VersionDialogTest : public EditorDialogTest
{
protected:
    // The editor must be open before a test loads its preset, as the question is shown in that
    // editor's overlay.
    VersionDialogTest() { showEditor(); }

    // Returns nullptr when the wait runs out, so callers assert before using the result. The
    // pointer does not own the dialog; tests stop using it once the question is answered.
    QSMinVersionModal* waitForVersionDialog()
    {
        QSMinVersionModal* found = nullptr;
        qstest::pumpUntil (
            [&]
            {
                // Searches the whole stack and not just its top, because the load's own dialog can
                // be open at the same time.
                for (int i = 0; i < overlay().getNumModals(); ++i)
                    if (auto* dialog = dynamic_cast<QSMinVersionModal*> (overlay().getModal (i)))
                        found = dialog;

                return found != nullptr;
            },
            10000);
        return found;
    }
};

TEST_F (VersionDialogTest, ANewerMinimumVersionAsksAndIgnoreLetsTheMissingSampleCheckRunOnce)
{
    writeTone ("present.wav");
    // The version table further down places the running program at 1.15.5, since 1.15.5 is not
    // newer and 1.15.6 is; 1.16 is therefore enough to ask. The absent gone.wav gives the later
    // part of the check something to report.
    ASSERT_TRUE (open (writePreset ("Newer", { "present.wav", "gone.wav" }, "minVersion=\"1.16\"")));

    auto* version = waitForVersionDialog();
    ASSERT_NE (version, nullptr);
    EXPECT_EQ (version->getWidth(), 350);
    EXPECT_EQ (version->getHeight(), 160);
    EXPECT_EQ (version->line1Label.getText(), "This sample library was designed to work with");
    EXPECT_EQ (version->line2Label.getText(), "Quorel Sampler version 1.16 or later.");
    EXPECT_EQ (version->line3Label.getText(), "Do you want to download it?");
    EXPECT_TRUE (version->line1Label.getFont().isBold());
    EXPECT_FALSE (version->line2Label.getFont().isBold());

    // The question stays in front while it waits: the rest of the check waits with it.
    qstest::pumpFor (400);
    EXPECT_EQ (topDialog<QSMinVersionModal>(), version);
    // The flag is still false here, so a change seen after the answer can only come from the check
    // going on.
    EXPECT_FALSE (processor->fileManager.getLoadingState().verified.load());
    qsui::saveSnapshot (*editor, "minimum-version-dialog");

    // The missing samples wait for the answer: their dialog is the load's own, closed here so
    // that its return shows that the check ran.
    auto& loading = editor->getMainScreen().getSampleLoadingModal();
    // A finished load is needed first: the wait after the answer looks for isClosed turning false,
    // which proves a fresh showing only if the dialog was already done and closed.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !loading.isLoadingShown(); }, 10000));
    overlay().closeModal (&loading);
    ASSERT_TRUE (loading.isClosed);

    // triggerClick posts the click as a message, so its effect is seen only after pumping.
    version->ignoreButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !loading.isClosed; }));
    EXPECT_EQ (countDialogs<QSMinVersionModal>(), 0);
    EXPECT_TRUE (processor->fileManager.getLoadingState().verified.load());
    EXPECT_TRUE (qstest::pumpUntil ([&] { return loading.titleLabel.getText() == "ERRORS WERE ENCOUNTERED"; }));
    EXPECT_TRUE (loading.getLogText().contains ("gone.wav: ERROR"));

    // Not asked again for this preset.
    qstest::pumpFor (700);
    EXPECT_EQ (countDialogs<QSMinVersionModal>(), 0);
}

TEST_F (VersionDialogTest, OnlyAPresetNeedingANewerProgramShowsTheDialog)
{
    writeTone ("present.wav");

    for (const auto& [minimum, asks] :
         { std::pair<const char*, bool> { "1.15.5", false }, { "1.15.5.9", false }, { "1.x", false }, { "1.15.10", true } })
    {
        ASSERT_TRUE (open (writePreset ("Needs", { "present.wav" }, juce::String ("minVersion=\"") + minimum + "\"")));
        // A question holds the rest of the check until it is answered.
        if (asks)
        {
            EXPECT_NE (waitForVersionDialog(), nullptr) << minimum;
        }
        else
        {
            // The count below means something only after the check has finished; before that, no
            // dialog could just mean that it had not come so far.
            ASSERT_TRUE (waitUntilLoadedAndVerified()) << minimum;
            EXPECT_EQ (countDialogs<QSMinVersionModal>(), 0) << minimum;
        }

        // Each round must start with an empty overlay, or a question left from one preset would be
        // counted for the next.
        overlay().closeAllModals();
    }
}

TEST_F (VersionDialogTest, DownloadOpensTheProductPageThenTheCheckGoesOn)
{
    // In place before the click, so that the opened address lands in its list.
    qstest::RecordingDesktop desktop;
    writeTone ("present.wav");
    ASSERT_TRUE (open (writePreset ("Two", { "present.wav" }, "minVersion=\"2\"")));

    auto* version = waitForVersionDialog();
    ASSERT_NE (version, nullptr);
    version->downloadButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return countDialogs<QSMinVersionModal>() == 0; }));

    // Built from the same settings the program uses, so the expectation follows the configured
    // site instead of repeating an address.
    const auto site = QSStoreSite::getAddress (processor->getUserSettings());
    EXPECT_EQ (desktop.urls, juce::StringArray (site + "/product/quorel-sampler-plugin/"));
    // Read without another wait: when the dialog has gone, the download answer must already have
    // resumed the check. After a background click, in the next test, the flag is waited for
    // instead.
    EXPECT_TRUE (processor->fileManager.getLoadingState().verified.load());
}

TEST_F (VersionDialogTest, AClickBesideTheQuestionCountsAsIgnore)
{
    writeTone ("present.wav");
    ASSERT_TRUE (open (writePreset ("Beside", { "present.wav", "gone.wav" }, "minVersion=\"3\"")));
    ASSERT_NE (waitForVersionDialog(), nullptr);
    auto& loading = editor->getMainScreen().getSampleLoadingModal();
    // The loading dialog refuses a click beside it while a load runs, so the overlay would not be
    // empty after the click if this wait were left out.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !loading.isLoadingShown(); }, 10000));

    // The click closes every dialog; the check goes on after it, and the missing samples show.
    clickBeside();
    EXPECT_EQ (overlay().getNumModals(), 0);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->fileManager.getLoadingState().verified.load(); }));
    EXPECT_EQ (topDialog<QSSampleLoadingModal>(), &loading);
    EXPECT_EQ (countDialogs<QSMinVersionModal>(), 0);
}

TEST (MinimumVersionCheck, ComparesTheFirstThreeDottedNumbersWithTheRunningVersion)
{
    QSAudioProcessor processor;
    // Numbers are compared one by one: 1.2.9 is older because 2 is less than 15, although "2"
    // sorts after "15" as text. A lone 2 needs no further numbers to be newer, 1.16beta still
    // counts as 1.16, and the leading letter in v2.0.0 keeps it from counting as 2.
    const std::pair<const char*, bool> cases[] = {
        { "", false },         { "1.15.5", false }, { "1.15", false },    { "1.2.9", false }, { "1.x", false },
        { "1.15.5.9", false }, { "v2.0.0", false }, { "1..9", false },    { "1.15.6", true }, { "1.16", true },
        { "2", true },         { "1.15.10", true }, { "1.16beta", true },
    };

    for (const auto& [minimum, newer] : cases)
    {
        // A new dialog for each case, because the check also fills the second line: text left by
        // an earlier newer version would hide a wrong result in a later case.
        QSMinVersionModal dialog (processor);
        EXPECT_EQ (dialog.checkMinimumVersion (minimum), newer) << minimum;
        EXPECT_EQ (dialog.line2Label.getText().isNotEmpty(), newer) << minimum;
    }
}

//==============================================================================
float tuningOf (QSAudioProcessor& processor)
{
    // Reads the parameter tree and not the instrument. If the groups child were absent, the
    // invalid tree would give an empty value that converts to 0, so the comparisons with 7 would
    // fail instead of crashing.
    return (float) processor.parameters.state.getChildWithName (QSIdentifiers::groups).getProperty (QSIdentifiers::globalTuning);
}

// Works with two processors: the inherited one produces the saved state, and the one held here
// receives it with an editor of its own.
class MissingLibraryDialogTest : public EditorDialogTest
{
protected:
    // Undoes what the test built, in dependent order: the editor goes before the processor it
    // shows, and the preset is unloaded before the processor is destroyed. The null test covers a
    // run that stopped before the second processor was made.
    void TearDown() override
    {
        if (restored != nullptr)
        {
            qsui::closeEditor (*restored, restoredEditor);
            restored->releaseResources();
            restored->fileManager.unloadPreset (true, true);
            restored.reset();
        }
    }

    // Needs restoredEditor to be set, so it is used only after the second editor is shown.
    QSModalManager& restoredOverlay() { return restoredEditor->getModalManager(); }

    int countMissingLibraryDialogs()
    {
        int count = 0;

        for (int i = 0; i < restoredOverlay().getNumModals(); ++i)
            count += dynamic_cast<QSFindMissingSampleLibraryModal*> (restoredOverlay().getModal (i)) != nullptr ? 1 : 0;

        return count;
    }

    // Accepts the dialog only at the top of the stack, whereas the count above looks at every
    // level. Gives nullptr when the time runs out.
    QSFindMissingSampleLibraryModal* waitForMissingLibraryDialog()
    {
        QSFindMissingSampleLibraryModal* found = nullptr;
        qstest::pumpUntil (
            [&]
            {
                const auto count = restoredOverlay().getNumModals();
                // Assigned afresh on each poll, so a pointer from an earlier poll is not kept. The
                // count test avoids asking for index -1 in an empty stack.
                found =
                    count > 0 ? dynamic_cast<QSFindMissingSampleLibraryModal*> (restoredOverlay().getModal (count - 1)) : nullptr;
                return found != nullptr;
            },
            10000);
        return found;
    }

    std::unique_ptr<QSAudioProcessor> restored;
    QSAudioProcessorEditor* restoredEditor = nullptr;
};

TEST_F (MissingLibraryDialogTest, ARestoredPresetWhoseBundleMovedIsFoundAgainKeepingItsSettings)
{
    // A bundle played by one processor, its state saved by the host.
    const auto bundle = folder.getChildFile ("My Tones.qsbundle");
    qstest::writeSineFile (bundle.getChildFile ("tone.wav"), 44100.0, 4410, 440.0, 0.5f, 16);
    bundle.getChildFile ("Tones.qspreset").replaceWithText (qsdialogtest::presetWithSamples ({ "tone.wav" }));
    ASSERT_TRUE (processor->fileManager.openFile (juce::URL (bundle), false, false, QSLoadOrigin::user).success);
    ASSERT_TRUE (waitUntilLoadedAndVerified());
    // The preset file says 0, so a 7 found later can only have come through the saved state.
    processor->instrument.setGlobalTuning (7.0f, true);

    juce::MemoryBlock state;
    processor->getStateInformation (state);

    // The bundle moves; the host restores the state into a new processor whose editor is open.
    const auto moved = qstest::makeScratchFolder ("moved").getChildFile ("My Tones.qsbundle");
    // Moved and not copied: with the bundle still at its old place there would be nothing to look
    // for.
    ASSERT_TRUE (bundle.moveFileTo (moved));

    restored = std::make_unique<QSAudioProcessor>();
    restored->prepareToPlay (44100.0, 256);
    // The editor is shown before the state is restored, so that the question has an overlay to
    // appear in.
    restoredEditor = qsui::showEditor (*restored);
    ASSERT_NE (restoredEditor, nullptr);
    auto choosers = std::make_unique<qsui::AnsweringChoosers>();
    // Ownership passes to the editor in the next step; this plain pointer keeps the recorded
    // requests and the answer within reach.
    auto* answering = choosers.get();
    restoredEditor->setFileChoosers (std::move (choosers));
    restored->setStateInformation (state.getData(), (int) state.getSize());

    auto* missing = waitForMissingLibraryDialog();
    ASSERT_NE (missing, nullptr);
    EXPECT_EQ (missing->getWidth(), 320);
    EXPECT_EQ (missing->getHeight(), 250);
    EXPECT_EQ (missing->messageLabel.getText(), "Unable to find this sample library:\nMy Tones.qsbundle\n\nDo you want to try "
                                                "to find it? If you do, we will do our best to preserve your instrument "
                                                "settings.");
    qsui::saveSnapshot (*restoredEditor, "missing-library-dialog");

    // Aborting leaves the restored preset as it is, its sample missing.
    const auto restoredUrl = restored->fileManager.getCurrentPresetUrl();
    missing->abortButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return countMissingLibraryDialogs() == 0; }));
    EXPECT_EQ (restored->fileManager.getCurrentPresetUrl(), restoredUrl);
    EXPECT_EQ (restored->fileManager.getNumMissingSamples(), 1);
    EXPECT_NEAR (tuningOf (*restored), 7.0f, 1.0e-4f);

    // Asked again by the library manager, the user locates the moved bundle folder.
    restoredEditor->showFindMissingLibrary (restored->fileManager.getCurrentLibraryUrl());
    missing = waitForMissingLibraryDialog();
    ASSERT_NE (missing, nullptr);
    // Set before the click, because the chooser replies by itself with whatever answer it holds
    // when asked.
    answering->answer = { moved };
    missing->locateButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return answering->requests.size() == 1; }));

    const auto request = answering->requests.getFirst();
    EXPECT_EQ (request.title, "Locate the file \"My Tones\"");
    // The chooser starts in the folder that held the bundle before the move, since the bundle's
    // own path is gone.
    EXPECT_EQ (request.initialFileOrFolder, folder);
    EXPECT_EQ (request.patterns, "*.qspreset;*.qslibrary;*.qsbundle;*.zip");
    EXPECT_NE (request.flags & juce::FileBrowserComponent::canSelectFiles, 0);
    // A bundle is a folder while the other patterns name files, so both kinds must be selectable.
    EXPECT_NE (request.flags & juce::FileBrowserComponent::canSelectDirectories, 0);
    EXPECT_FALSE (request.useNativeDialog);

    auto& loadingState = restored->fileManager.getLoadingState();
    // All three conditions are needed: a missing count of 0 alone could be seen while a load or
    // its check is still under way.
    ASSERT_TRUE (qstest::pumpUntil (
        [&] {
            return restored->fileManager.getNumMissingSamples() == 0 && !loadingState.isLoading() && loadingState.verified.load();
        },
        10000));
    EXPECT_EQ (countMissingLibraryDialogs(), 0);
    EXPECT_EQ (restored->fileManager.getCurrentLibraryUrl(), juce::URL (moved));
    EXPECT_EQ (restored->fileManager.getSamplePath(), moved);
    // The instrument settings the user had stay: the file says 0 semitones.
    EXPECT_NEAR (tuningOf (*restored), 7.0f, 1.0e-4f);
}

TEST (MissingLibraryTexts, NameAndChooserTitleFollowTheMissingPath)
{
    using Modal = QSFindMissingSampleLibraryModal;
    // The escaped space is decoded and the extension stays, unlike in the chooser title, which
    // drops it.
    EXPECT_EQ (Modal::getDisplayedName (juce::URL ("file:///lib/My%20Tones.qsbundle")), "My Tones.qsbundle");
    EXPECT_EQ (Modal::getDisplayedName (juce::URL ("file:///lib/Strings/")), "Strings");

    // Only the last extension is cut, so Kit.v2.qslibrary becomes Kit.v2. A name that merely
    // begins with a dot is kept whole, and an empty path falls back to the general wording.
    const std::pair<juce::File, const char*> titles[] = {
        { juce::File ("/lib/MyLib.qsbundle"), "Locate the file \"MyLib\"" },
        { juce::File ("/lib/Strings"), "Locate the file \"Strings\"" },
        { juce::File ("/lib/Kit.v2.qslibrary"), "Locate the file \"Kit.v2\"" },
        { juce::File ("/lib/.hidden"), "Locate the file \".hidden\"" },
        { juce::File(), "Locate the sample library" },
    };

    for (const auto& [path, title] : titles)
        EXPECT_EQ (Modal::getChooserTitle (path), title) << path.getFullPathName();
}
} // namespace
