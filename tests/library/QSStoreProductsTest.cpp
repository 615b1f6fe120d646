/*
 * Sets up products and libraries both on disk and in the database, lets the library manager open
 * or delete them, then compares the folders, the rows and the trash with what should be left.
 * addProduct writes only a product row, while addLibrary writes a folder together with its library
 * and preset rows, tied to the product by its id as text. A deletion is checked from both sides,
 * because a folder without its row or a row without its folder would be a half-done job. The trash
 * outlives a single test, so the libraries trashed here carry different folder names.
 */
#include "library/QSLibraryTestSupport.h"

#include "core/QSTrash.h"

#include <sys/stat.h>

/*
    Store products on disk as the store's detail dialog uses them: opening a product, telling
    whether it is in use, and deleting it with its libraries, presets and installation folder.
    HOME is the test process's own folder, so the trash is too.
*/
namespace
{
using qstest::LibraryTest;

class StoreProductsTest : public LibraryTest
{
protected:
    QSDatabase& database() { return processor->database; }

    // The installation directory is a path relative to the library folder, such as "Store/Strings
    // Pack". The function returns void because ASSERT_EQ needs that, and a failure leaves only
    // this helper, not the calling test.
    void addProduct (int storeId, const juce::String& installationDirectory)
    {
        ASSERT_EQ (database().addOrUpdateProduct (storeId, "Product " + juce::String (storeId), {}, {}, {}, {}, {}, -1.0f, {}, -1,
                                                  0, {}, false, installationDirectory, false),
                   storeId);
    }

    /** A library folder of the product, with one preset (in a sub-folder when asked) and its rows. */
    int addLibrary (int storeId, const juce::File& folder, double frequency = 330.0, bool presetInSubFolder = false)
    {
        // An empty child name gives the folder itself, so a folder Piano gets
        // Piano/Piano.qspreset, or Piano/Patches/Piano.qspreset when the sub-folder is asked for.
        const auto preset =
            folder.getChildFile (presetInSubFolder ? "Patches/" : "").getChildFile (folder.getFileName() + ".qspreset");
        qstest::writeLibrarySine (folder.getChildFile ("tone.wav"), frequency);
        // create() also makes the missing Patches folder, without which the text could not be
        // written.
        preset.create();
        // The sample stays at the top of the library and the preset names it relative to its own
        // folder, so a preset in Patches has to go up one level.
        preset.replaceWithText (qstest::onePitchPreset (preset.getParentDirectory() == folder ? "tone.wav" : "../tone.wav"));
        folder.getChildFile ("QSLibraryInfo.xml")
            .replaceWithText ("<QuorelSamplerLibraryInfo productId=\"" + juce::String (storeId) + "\"/>");

        // The library row comes first because the preset row below refers to it by the id returned
        // here.
        const auto id = database().addOrUpdateSampleLibraryRecord (folder.getFileName(), juce::URL (folder),
                                                                   juce::String (storeId), {}, {}, {});
        database().addOrUpdatePreset (folder.getFileName(), juce::URL (preset), id, juce::String (storeId), {});
        return id;
    }

    // Finds an item by the name it had before deletion, so it works only while the trash held
    // nothing of that name.
    juce::File trashedItem (const juce::String& name)
    {
        return QSTrash::getHomeTrashFolder().getChildFile ("files").getChildFile (name);
    }
    juce::File trashInfo (const juce::String& name)
    {
        return QSTrash::getHomeTrashFolder().getChildFile ("info").getChildFile (name + ".trashinfo");
    }

    // The parent folder of the products' own folders, which has to survive when one of them is
    // deleted.
    juce::File store() { return libraryFolder().getChildFile ("Store"); }
};

// The library sits one level below the installation folder and its preset one level deeper still,
// so both have to be found from the product id.
TEST_F (StoreProductsTest, ProductWithOneLibraryOpensItAndCountsAsInUse)
{
    addProduct (101, "Store");
    const auto piano = store().getChildFile ("Piano");
    addLibrary (101, piano, 330.0, true);
    // Product 102 has no installation folder and its library lies inside that of 101, so the two
    // can be told apart only by the product id of the library.
    addProduct (102, {});
    addLibrary (102, store().getChildFile ("Organ"));

    EXPECT_FALSE (manager().isProductLoaded (QSStoreProduct ("101")));
    ASSERT_TRUE (manager().openProduct (QSStoreProduct ("101")).success);
    // openProduct returns before the samples are loaded, so the pitch can be measured only after
    // this wait.
    ASSERT_TRUE (waitForLoad());
    EXPECT_TRUE (dialogs.questions.isEmpty());
    // 330 Hz is the tone addLibrary wrote, which shows that the preset in Patches found its sample
    // one level up.
    EXPECT_NEAR (playedFrequency(), 330.0, 1.0);
    EXPECT_TRUE (manager().isProductLoaded (QSStoreProduct ("101")));
    EXPECT_FALSE (manager().isProductLoaded (QSStoreProduct ("102")));

    // Opened as a file of its own, the preset deep in the library still belongs to the product.
    const auto preset = piano.getChildFile ("Patches").getChildFile ("Piano.qspreset");
    ASSERT_TRUE (manager().openFile (juce::URL (preset), false, false, QSLoadOrigin::user).success);
    ASSERT_TRUE (waitForLoad());
    // Now the current library is the preset file and no longer the Piano folder, so comparing it
    // with the library's own URL would not find the product.
    ASSERT_EQ (manager().getCurrentLibraryUrl(), juce::URL (preset));
    EXPECT_TRUE (manager().isProductLoaded (QSStoreProduct ("101")));
}

// With three libraries the manager cannot pick one itself: it hands all of them to the dialogs,
// and fails when there are none to ask.
TEST_F (StoreProductsTest, ProductWithSeveralLibrariesAsksTheChooserAndNeedsAnEditor)
{
    addProduct (111, "Store");

    for (const auto* name : { "Winds", "Brass", "Reeds" })
        addLibrary (111, store().getChildFile (name));

    const auto result = manager().openProduct (QSStoreProduct ("111"));
    // Handing over the choice counts as success although no preset is loaded yet.
    EXPECT_TRUE (result.success);
    EXPECT_TRUE (manager().getCurrentPresetUrl().isEmpty());
    ASSERT_EQ (dialogs.libraryChoices.size(), 1);
    EXPECT_EQ (dialogs.libraryChoices[0].size(), 3);

    manager().setDialogs (nullptr);
    EXPECT_FALSE (manager().openProduct (QSStoreProduct ("111")).success);
    EXPECT_TRUE (qstest::currentLogText().contains ("Unfortunately, the editor is not open, so we can't."));
    // No product or library was added under 999, so there is nothing to open.
    EXPECT_FALSE (manager().openProduct (QSStoreProduct ("999")).success);
}

TEST_F (StoreProductsTest, DeletionTrashesTheLibrariesAndRemovesEveryRow)
{
    addProduct (201, "Store/Strings Pack");
    const auto pack = store().getChildFile ("Strings Pack");
    const auto violins = pack.getChildFile ("Violins");
    const auto cellos = pack.getChildFile ("Cellos");
    const auto violinsId = addLibrary (201, violins);
    const auto cellosId = addLibrary (201, cellos);
    // This file belongs to no library, so it disappears only if the installation folder itself is
    // removed after the libraries.
    pack.getChildFile ("ReadMe.txt").replaceWithText ("installed with the product");

    EXPECT_TRUE (manager().deleteProduct (QSStoreProduct ("201")));

    for (const auto& [folder, id] : { std::pair (violins, violinsId), std::pair (cellos, cellosId) })
    {
        const auto name = folder.getFileName();
        EXPECT_TRUE (trashedItem (name).getChildFile (name + ".qspreset").existsAsFile());
        // The path in the info file is percent-encoded but keeps its slashes: "Strings
        // Pack/Violins" becomes "Strings%20Pack/Violins". addEscapeChars encodes the slashes as
        // well, hence the replacement.
        const auto info = trashInfo (name).loadFileAsString();
        EXPECT_TRUE (info.startsWith ("[Trash Info]\nPath="
                                      + juce::URL::addEscapeChars (folder.getFullPathName(), false).replace ("%2F", "/")))
            << info;
        EXPECT_TRUE (info.contains ("\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%d")));
        // A lookup that finds no row gives a record with the id -1.
        EXPECT_EQ (database().getSampleLibrary (id).sampleLibraryId, -1);
        EXPECT_TRUE (database().getPresetsForSampleLibrary (id).isEmpty());
    }

    EXPECT_TRUE (database().getSampleLibrariesForProduct ("201").isEmpty());
    EXPECT_EQ (database().getProduct (201).id, -1);
    EXPECT_FALSE (pack.exists());
    EXPECT_TRUE (store().isDirectory());
}

// Deleting 301 may take its own library but not the folder, since 302 is installed there too.
TEST_F (StoreProductsTest, SharedInstallationFolderStays)
{
    addProduct (301, "Store/Shared");
    addProduct (302, "Store/Shared");
    const auto shared = store().getChildFile ("Shared");
    addLibrary (301, shared.getChildFile ("First"));
    const auto secondId = addLibrary (302, shared.getChildFile ("Second"));

    EXPECT_TRUE (manager().deleteProduct (QSStoreProduct ("301")));

    EXPECT_TRUE (trashedItem ("First").isDirectory());
    EXPECT_TRUE (shared.getChildFile ("Second").getChildFile ("Second.qspreset").existsAsFile());
    EXPECT_GE (database().getSampleLibrary (secondId).sampleLibraryId, 0);
    EXPECT_EQ (database().getProduct (301).id, -1);
    EXPECT_GE (database().getProduct (302).id, 0);
}

// A directory that is not strictly inside the library folder must not be deleted, while the
// product row still goes.
TEST_F (StoreProductsTest, InstallationFoldersOutsideTheLibraryFolderAreRefused)
{
    const auto outside = qstest::makeScratchFolder ("outside");
    outside.getChildFile ("precious.txt").replaceWithText ("not the store's");
    const auto link = libraryFolder().getChildFile ("Linked");
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    // Used to leave the library folder and come back to it by name, which ends at the library
    // folder itself.
    const auto libraryName = libraryFolder().getFileName();

    // Covers absolute paths, the library folder itself, climbing out with "..", and a link that
    // lies inside by its path but leads outside. "Store/../.." goes down one level and up two,
    // ending at the parent of the library folder.
    const juce::StringArray hostile { "/",
                                      ".",
                                      "..",
                                      "../" + libraryName,
                                      "Store/../..",
                                      outside.getFullPathName(),
                                      "../../../../../../../../" + outside.getFullPathName().substring (1),
                                      "Linked",
                                      "Linked/" };
    // Incremented before use, so the nine directories get the ids 401 to 409.
    int storeId = 400;

    for (const auto& directory : hostile)
    {
        SCOPED_TRACE (directory.toStdString());
        addProduct (++storeId, directory);
        // Refusing the folder does not make the deletion fail.
        EXPECT_TRUE (manager().deleteProduct (QSStoreProduct (juce::String (storeId))));

        EXPECT_TRUE (outside.getChildFile ("precious.txt").existsAsFile());
        EXPECT_TRUE (link.isSymbolicLink());
        EXPECT_TRUE (libraryFolder().isDirectory());
        EXPECT_EQ (database().getProduct (storeId).id, -1);
        // The closing quote matters because the log also holds the earlier rounds: without it,
        // "Linked" would be found in the line for "Linked/".
        EXPECT_TRUE (qstest::currentLogText().contains ("Refusing to delete the installation directory \"" + directory + "\""));
    }
}

// The libraries are found by the id as text, but a product row has a numeric id, so "abc" can
// match libraries and no product.
TEST_F (StoreProductsTest, ProductIdWithoutDigitsRemovesTheLibrariesButNoProductRow)
{
    const auto folder = store().getChildFile ("Unnumbered");
    // addLibrary takes only a number, so the library is filed under 0 first and then moved to
    // "abc".
    const auto id = addLibrary (0, folder);
    database().setSampleLibraryProductId (id, "abc");

    // False reports that no product row was removed, even though the library is in the trash by
    // then.
    EXPECT_FALSE (manager().deleteProduct (QSStoreProduct ("abc")));
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (trashedItem ("Unnumbered").isDirectory());
    EXPECT_EQ (database().getSampleLibrary (id).sampleLibraryId, -1);
}

TEST_F (StoreProductsTest, RowsNamingTheLibraryFolderOrHomeAreNotTrashedAndForeignCoverArtStays)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto cover = qstest::makeScratchFolder ("pictures").getChildFile ("holiday.png");
    cover.replaceWithText ("the user's own picture");
    // What earlier tests of this process trashed is not this test's.
    const auto trashedFiles = QSTrash::getHomeTrashFolder().getChildFile ("files");
    const auto trashedBefore = qstest::listTree (trashedFiles);

    // Trashing one of these would take every library, or the trash itself, along with it.
    for (const auto& folder : { libraryFolder(), home, home.getParentDirectory() })
    {
        SCOPED_TRACE (folder.getFullPathName());
        const auto id =
            database().addOrUpdateSampleLibraryRecord ("Hostile", juce::URL (folder), "601", {}, juce::URL (cover), {});
        ASSERT_GE (id, 0);

        EXPECT_FALSE (manager().deleteSampleLibrary (folder, database().getSampleLibrary (id)));
        EXPECT_TRUE (folder.isDirectory());
        EXPECT_GE (database().getSampleLibrary (id).sampleLibraryId, 0);
        // The refusal has to hold for the bare folder too, without a library row.
        EXPECT_FALSE (manager().trashSampleLibraryFolder (folder));
        EXPECT_TRUE (folder.isDirectory());
    }

    EXPECT_TRUE (cover.existsAsFile());
    EXPECT_EQ (qstest::listTree (trashedFiles), trashedBefore) << "nothing was trashed";
}

TEST_F (StoreProductsTest, LibraryRemovedByHandLosesItsRowAndOneOnAnotherFileSystemKeepsIt)
{
    const auto gone = store().getChildFile ("Gone");
    const auto goneId = addLibrary (501, gone);
    gone.deleteRecursively();
    // Nothing is left to trash, so removing the row alone counts as success.
    EXPECT_TRUE (manager().deleteSampleLibrary (gone, database().getSampleLibrary (goneId)));
    EXPECT_EQ (database().getSampleLibrary (goneId).sampleLibraryId, -1);

    // Two paths are on the same file system when their st_dev is equal, and a plain rename into
    // the trash works only then.
    struct stat home = {};
    struct stat shm = {};
    const auto shmFolder = juce::File ("/dev/shm").getNonexistentChildFile ("qs-library", {}, false);

    // The folder is created last, so a skip for equal devices leaves nothing behind in /dev/shm.
    if (stat (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName().toRawUTF8(), &home) != 0
        || stat ("/dev/shm", &shm) != 0 || home.st_dev == shm.st_dev || !shmFolder.createDirectory().wasOk())
        GTEST_SKIP() << "no second file system to try";

    const auto elsewhereId = addLibrary (501, shmFolder);
    EXPECT_FALSE (manager().deleteSampleLibrary (shmFolder, database().getSampleLibrary (elsewhereId)));
    EXPECT_TRUE (shmFolder.getChildFile (shmFolder.getFileName() + ".qspreset").existsAsFile());
    EXPECT_GE (database().getSampleLibrary (elsewhereId).sampleLibraryId, 0);
    // A refused deletion must not leave an info file that describes an item the trash does not
    // hold.
    EXPECT_FALSE (trashInfo (shmFolder.getFileName()).exists());
    // This folder lies outside the test's home, so the test removes it itself.
    shmFolder.deleteRecursively();
}
} // namespace
