/*
 * Checks how the processor's file manager finds the folder that holds sample libraries, what it
 * opens at start-up, and which recorded temporary folders it cleans away. Most tests follow one
 * cycle: prepare files on disk and values in the settings or the database, destroy the processor,
 * construct another and examine it. The cycle is needed because the folder setting is read, and
 * old temporary folders are removed, at construction. Settings and database rows outlive a
 * processor, so what one test stores can reach the next.
 */
#include "library/QSLibraryTestSupport.h"

#include "core/QSFileUtilities.h"
#include "core/QSIdentifiers.h"
#include "support/QSRecordingDesktop.h"

/*
    The library folder setting, the starter library and the temporary folders, each through a
    processor constructed as a host or the standalone program constructs one.
*/
namespace
{
using qstest::LibraryTest;

class LibraryFolderTest : public LibraryTest
{
protected:
    /** Stores the setting as the preferences would and constructs the processor anew, which reads it. */
    void restartWithSetting (const juce::String& stored)
    {
        // The value is saved before the old processor goes, so that the new one finds it when it
        // reads the settings. Afterwards a manager() reference or listener from before the call
        // belongs to the destroyed processor.
        processor->settingsStore.getUserSettings()->setValue (QSFileManager::libraryFolderSettingKey, stored);
        processor->settingsStore.saveIfNeeded();
        dropProcessor();
        makeProcessor();
    }

    juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
};

// Keeps the folders in the order they were told, so comparing the whole array also catches a
// repeated notification.
struct RecordingFolderListener : public QSFileManager::Listener
{
    void sampleLibraryDirectoryChanged (const juce::String& folder) override { folders.add (folder); }
    juce::StringArray folders;
};

TEST_F (LibraryFolderTest, NoSettingUsesAndCreatesTheDefaultFolder)
{
    const juce::File defaultFolder (manager().getDefaultLibraryFolder());
    // Removed first, so that the folder found below can only have been created by the new
    // processor.
    defaultFolder.deleteRecursively();
    restartWithSetting ({});

    EXPECT_EQ (state().libraryFolderStatus.load(), QSFileManager::libraryFolderNotConfigured);
    EXPECT_EQ (manager().getLibraryFolderPath(), defaultFolder.getFullPathName());
    EXPECT_TRUE (defaultFolder.isDirectory());
    EXPECT_EQ (manager().getDefaultLibraryPath(), defaultFolder.getChildFile ("Simple Keys.qsbundle").getFullPathName());
}

TEST_F (LibraryFolderTest, PlaceholderIsExpandedAndStaysInTheSetting)
{
    const auto libs = home.getChildFile ("Music").getChildFile ("Libs");
    // The folder has to exist before the restart, as a missing one would give the status
    // libraryFolderMissing. The text %USERPROFILE%/Music/Libs then resolves to Music/Libs below
    // the home folder, while the setting keeps the placeholder.
    libs.createDirectory();
    restartWithSetting ("%USERPROFILE%/Music/Libs");

    EXPECT_EQ (state().libraryFolderStatus.load(), QSFileManager::libraryFolderUsable);
    EXPECT_EQ (manager().getLibraryFolderPath(), libs.getFullPathName());
    EXPECT_EQ (manager().getDefaultLibraryPath(), libs.getChildFile ("Simple Keys.qsbundle").getFullPathName());
    EXPECT_EQ (processor->settingsStore.getUserSettings()->getValue (QSFileManager::libraryFolderSettingKey),
               "%USERPROFILE%/Music/Libs");
}

TEST_F (LibraryFolderTest, RemovedFolderIsReportedAndNotCreated)
{
    const auto removed = home.getChildFile ("Removed Libraries");
    // The status depends on what is on disk, so a folder left by an earlier run has to go.
    removed.deleteRecursively();
    restartWithSetting (removed.getFullPathName());

    EXPECT_EQ (state().libraryFolderStatus.load(), QSFileManager::libraryFolderMissing);
    // The configured path is still reported although nothing is there: the manager does not fall
    // back to the default folder.
    EXPECT_EQ (manager().getLibraryFolderPath(), removed.getFullPathName());
    EXPECT_FALSE (removed.exists());

    // The starter library would lie in the missing folder: there is nothing to open.
    manager().loadInitialPreset();
    EXPECT_TRUE (manager().getCurrentPresetUrl().isEmpty());
    EXPECT_FALSE (removed.exists());
}

TEST_F (LibraryFolderTest, ChangingTheFolderStoresItAsGivenAndTellsTheListeners)
{
    RecordingFolderListener folderListener;
    manager().addListener (&folderListener);
    restartWithSetting (home.getChildFile ("Removed Libraries").getFullPathName());
    // Registered again because the restart made a new manager, which knows nothing of listeners
    // added to the earlier one.
    manager().addListener (&folderListener);
    ASSERT_EQ (state().libraryFolderStatus.load(), QSFileManager::libraryFolderMissing);

    // A folder that does not exist yet is accepted: the user chose it.
    manager().setSampleLibraryDirectory ("%USERPROFILE%/New Libs", {});
    const auto expanded = home.getChildFile ("New Libs").getFullPathName();

    EXPECT_EQ (state().libraryFolderStatus.load(), QSFileManager::libraryFolderUsable);
    EXPECT_EQ (manager().getLibraryFolderPath(), expanded);
    // Exactly one entry: the change is told once and with the expanded path, not with the
    // placeholder text. Neither the restart nor the end of the first manager added another.
    EXPECT_EQ (folderListener.folders, juce::StringArray (expanded));
    manager().removeListener (&folderListener);

    // Saved at once: the next processor reads the placeholder form and expands it again.
    dropProcessor();
    makeProcessor();
    EXPECT_EQ (processor->settingsStore.getUserSettings()->getValue (QSFileManager::libraryFolderSettingKey),
               "%USERPROFILE%/New Libs");
    // The change is stored in two forms, the text as given and, under a key of its own, a file
    // URL.
    EXPECT_TRUE (
        processor->settingsStore.getUserSettings()->getValue (QSFileManager::libraryUrlSettingKey).startsWith ("file://"));
    EXPECT_EQ (manager().getLibraryFolderPath(), expanded);
}

TEST_F (LibraryFolderTest, ShowingTheFolderOpensAnExistingOneAndRevealsAMissingOne)
{
    // Constructed before the first request, so that it is in place to record what the manager asks
    // of the desktop.
    qstest::RecordingDesktop desktop;

    const auto existing = qstest::makeScratchFolder ("shown");
    manager().setSampleLibraryDirectory (existing.getFullPathName(), {});
    manager().showSampleLibraryFolder();

    const auto missing = existing.getChildFile ("missing");
    manager().setSampleLibraryDirectory (missing.getFullPathName(), {});
    manager().showSampleLibraryFolder();

    // Whole arrays are compared, so each folder must have been handled once and in one way: the
    // existing one opened, the missing one only revealed.
    EXPECT_EQ (desktop.openedFolders, juce::Array<juce::File> { existing });
    EXPECT_EQ (desktop.revealed, juce::Array<juce::File> { missing });
    EXPECT_TRUE (desktop.urls.isEmpty());
}

TEST_F (LibraryFolderTest, SamplePathGoesIntoTheTreeAsAnUndoableStep)
{
    const auto samples = qstest::makeScratchFolder ("samples");
    // A new transaction keeps the path change apart from earlier edits, so that the single undo
    // below takes back this step alone.
    processor->undoManager.beginNewTransaction();
    manager().setSamplePath (samples.getFullPathName());

    EXPECT_EQ (manager().getSamplePath(), samples);
    EXPECT_EQ (processor->parameters.state[QSIdentifiers::_samplePath].toString(), samples.getFullPathName());
    EXPECT_TRUE (processor->undoManager.undo());
    // Undo removes the property altogether instead of leaving an empty value, because the tree had
    // none before.
    EXPECT_FALSE (processor->parameters.state.hasProperty (QSIdentifiers::_samplePath));
}

TEST_F (LibraryFolderTest, StarterLibraryPlaysInAFreshProcessorAfterTheStartUpPeriod)
{
    // The default folder chosen, as the user chooses one: an earlier test of this process may
    // have left another in the shared settings.
    getDefaultSampleLibraryFolder().createDirectory();
    manager().setSampleLibraryDirectory (getDefaultSampleLibraryFolder().getFullPathName(), {});
    // The files are written while no processor exists, so the next one finds a complete library
    // whenever it looks.
    dropProcessor();
    const auto starter = getDefaultSampleLibraryFolder().getChildFile ("Simple Keys.qsbundle");
    starter.createDirectory();
    // The pitch identifies the sample: the played frequency must come out between 329 and 331 to
    // pass at the end.
    qstest::writeLibrarySine (starter.getChildFile ("keys.wav"), 330.0);
    starter.getChildFile ("Simple Keys.qspreset").replaceWithText (qstest::onePitchPreset ("keys.wav"));

    makeProcessor();
    EXPECT_TRUE (manager().getCurrentPresetUrl().isEmpty());

    // Nothing is opened while a host may still be restoring its state.
    ASSERT_TRUE (qstest::pumpUntil ([this] { return !manager().getCurrentPresetUrl().isEmpty(); }, 10000));
    EXPECT_TRUE (processor->isStartupPeriodOver());
    // A preset URL that is set does not yet mean that the samples are loaded, hence a second wait
    // before listening.
    ASSERT_TRUE (waitForLoad());

    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (starter.getChildFile ("Simple Keys.qspreset")));
    EXPECT_EQ (manager().getCurrentLibraryUrl(), juce::URL (starter));
    // The automatic opening counts as hostState, not as a choice by the user.
    EXPECT_EQ (state().loadOrigin.load(), QSLoadOrigin::hostState);
    EXPECT_NEAR (playedFrequency(), 330.0, 1.0);

    // The processor goes first, so that the library is not deleted while it is in use. The folder
    // is shared with other tests, so the starter library must not stay behind.
    dropProcessor();
    starter.deleteRecursively();
}

//==============================================================================
/** Temporary-folder rows as the catalog may hold them, and what the next construction does. */
class TemporaryFolderCleanupTest : public LibraryTest
{
protected:
    // Adds the row and then sets its age, which needs the row to exist. A failed assertion leaves
    // only this helper, not the calling test.
    void record (const juce::File& folder, double hoursOld)
    {
        ASSERT_TRUE (processor->database.addTempDirectory (folder.getFullPathName()));
        ageTemporaryFolderRow (folder, hoursOld);
    }

    bool isRecorded (const juce::File& folder)
    {
        // A path without a row comes back with a negative id.
        return processor->database.findTempDirectoryByPath (folder.getFullPathName()).tempDirectoryId >= 0;
    }

    static juce::File makeTemporaryFolderWithFile()
    {
        const auto folder = createNewTemporaryFolder();
        // Creating the file also creates its parent folder, so removing the temporary folder has
        // to work on nested content.
        folder.getChildFile ("Library").getChildFile ("preset.qspreset").create();
        return folder;
    }
};

// The limit lies at 48 hours: the folder of 47 hours stays with its row, and the one of 49 hours
// goes with its row. The third row is only one hour old but is dropped as well, because its folder
// no longer exists.
TEST_F (TemporaryFolderCleanupTest, FoldersOlderThanTwoDaysGoAtTheNextConstruction)
{
    const auto young = makeTemporaryFolderWithFile();
    const auto old = makeTemporaryFolderWithFile();
    auto gone = createNewTemporaryFolder();
    record (young, 47.0);
    record (old, 49.0);
    record (gone, 1.0);
    gone.deleteRecursively();

    dropProcessor();
    makeProcessor();

    EXPECT_TRUE (young.getChildFile ("Library").getChildFile ("preset.qspreset").existsAsFile());
    EXPECT_TRUE (isRecorded (young));
    EXPECT_FALSE (old.exists());
    EXPECT_FALSE (isRecorded (old));
    EXPECT_FALSE (isRecorded (gone));
}

TEST_F (TemporaryFolderCleanupTest, RowsNamingAnythingElseAreDroppedAndTheirPathsLeftAlone)
{
    // What a shared catalog could hold: the user's own folders, a folder of the temporary folder
    // without the prefix, a "temp_" folder deeper down, and a "temp_" link leading out.
    const auto userFolder = qstest::makeScratchFolder ("My Library");
    userFolder.getChildFile ("keep.wav").create();
    const auto unprefixed = getTemporaryFolder().getChildFile ("Images");
    unprefixed.getChildFile ("keep.png").create();
    const auto nested = createNewTemporaryFolder().getChildFile ("temp_nested");
    nested.getChildFile ("keep.wav").create();
    const auto link = getTemporaryFolder().getChildFile ("temp_link");
    // The second argument replaces a link left by an earlier run, which would otherwise make the
    // creation fail.
    ASSERT_TRUE (userFolder.createSymbolicLink (link, true));

    const juce::Array<juce::File> hostile { userFolder, unprefixed, nested, link, juce::File ("/") };

    for (const auto& folder : hostile)
        record (folder, 1000.0);

    dropProcessor();
    makeProcessor();

    // This file could be lost in two ways, through its own row or by a deletion that follows the
    // link, so it covers both.
    EXPECT_TRUE (userFolder.getChildFile ("keep.wav").existsAsFile());
    EXPECT_TRUE (unprefixed.getChildFile ("keep.png").existsAsFile());
    EXPECT_TRUE (nested.getChildFile ("keep.wav").existsAsFile());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (qstest::currentLogText().contains ("is not a temporary folder of this program"));

    // The rows go even though the paths stay, so the same entries are not examined again at each
    // construction.
    for (const auto& folder : hostile)
        EXPECT_FALSE (isRecorded (folder)) << folder.getFullPathName();
}
} // namespace
