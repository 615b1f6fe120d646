/*
 * Tests the search index, which keeps two generations of rows and a setting that names the current
 * one. A rebuild walks the library folder, fills the other generation and switches the setting
 * only at the end, so searches never see a half-filled index. Some tests walk real files, others
 * add rows directly to control names, kinds and generations. The last three run rebuilds on the
 * worker and pump the message thread while they wait.
 */
#include "QSDatabaseTestSupport.h"
#include "support/QSTestNames.h"

namespace
{
using qstest::RecordingListener;
using qstest::writeFile;

class QSDatabaseSearchIndexTest : public qstest::DatabaseTest
{
protected:
    juce::File libraryFolder = folder.getChildFile ("Sample Libraries");

    /** Paths of a search's results, relative to the library folder. */
    static juce::StringArray names (const juce::Array<QSDatabaseSearchIndexFile>& entries)
    {
        // Keeps the order of the search results, so comparing the list checks the sorting too. The
        // names are UTF-8 and need the explicit conversion.
        juce::StringArray result;

        for (const auto& e : entries)
            result.add (juce::String::fromUTF8 (e.name.c_str()));

        return result;
    }

    /** A small library folder: plain folders, a library with an info file, a bundle, an archive. */
    void makeLibraryFolder()
    {
        // The tree yields two plain folders (Keys, Electric), three libraries (Strings, Drums,
        // Choir) and five presets. Several tests count on these numbers.
        writeFile (libraryFolder.getChildFile ("Keys/Grand Piano.qspreset"));
        // The capital extension checks that presets are recognised whatever the case.
        writeFile (libraryFolder.getChildFile ("Keys/Electric/rhodes.QSPRESET"));
        writeFile (libraryFolder.getChildFile ("Keys/notes.txt"), "ignored");
        // The name in the info file differs from the folder's name, so a test can tell which of
        // the two was used.
        writeFile (libraryFolder.getChildFile ("Strings/QSLibraryInfo.xml"), "<QuorelSamplerLibraryInfo name=\"Lush Strings\"/>");
        writeFile (libraryFolder.getChildFile ("Strings/Violins.qspreset"));
        writeFile (libraryFolder.getChildFile ("Strings/Sections/Cellos.qspreset"));
        writeFile (libraryFolder.getChildFile ("Drums.qsbundle/Kit.qspreset"));
        writeFile (libraryFolder.getChildFile ("Choir.qslibrary"), "zip");
        writeFile (libraryFolder.getChildFile (".hidden/Secret.qspreset"));
    }

    // Open for the whole test, so the raw SQL helpers read the file alongside it and see what it
    // has committed. As a member of the derived class it is closed before the base fixture is
    // destroyed.
    QSDatabase database { databaseFile };
};

TEST_F (QSDatabaseSearchIndexTest, FirstReadCreatesTheSettingAndTheFirstRebuildFillsGenerationTwo)
{
    // The setting does not exist until somebody asks for the current generation; the read below
    // creates it with the value 1.
    EXPECT_EQ (scalar ("SELECT count(*) FROM settings"), "0");
    EXPECT_EQ (database.getCurrentSearchIndex(), 1);
    EXPECT_EQ (scalar ("SELECT name || '=' || value FROM settings"), "current_index=1");

    makeLibraryFolder();
    database.rebuildSearchIndex (libraryFolder);

    EXPECT_EQ (database.getCurrentSearchIndex(), 2);
    EXPECT_EQ (scalar ("SELECT count(*) FROM settings"), "1");
    EXPECT_EQ (scalar ("SELECT count(*) FROM search_index WHERE search_index <> 2"), "0");

    // Generations alternate: the first rebuild went from 1 to 2, this one goes from 2 back to 1.
    // The folder has not changed, so both end up with the same number of rows.
    database.rebuildSearchIndex (libraryFolder);
    EXPECT_EQ (database.getCurrentSearchIndex(), 1);

    // The generation before stays until the next rebuild clears it.
    EXPECT_EQ (scalar ("SELECT count(*) FROM search_index WHERE search_index = 1"),
               scalar ("SELECT count(*) FROM search_index WHERE search_index = 2"));
}

TEST_F (QSDatabaseSearchIndexTest, AnOddSettingValueMakesTheNextRebuildTargetGenerationOne)
{
    // Creates the settings row; without it the UPDATE below would match nothing.
    database.getCurrentSearchIndex();
    runSql ("UPDATE settings SET value = '7' WHERE name = 'current_index'");
    EXPECT_EQ (database.getCurrentSearchIndex(), 7);

    writeFile (libraryFolder.getChildFile ("A.qspreset"));
    database.rebuildSearchIndex (libraryFolder);
    // Only a current value of 1 leads to generation 2. Anything else, here 7, leads to 1, so a
    // strange value is put right by the next rebuild.
    EXPECT_EQ (database.getCurrentSearchIndex(), 1);
    EXPECT_EQ (database.search ("A", 2, libraryFolder.getFullPathName()).size(), 1);
}

TEST_F (QSDatabaseSearchIndexTest, TheWalkRecordsKindsNamesLibrariesAndPresets)
{
    makeLibraryFolder();
    database.rebuildSearchIndex (libraryFolder);
    const auto root = libraryFolder.getFullPathName();

    // The second argument is the kind: 0 for folders, 1 for libraries, 2 for presets. An empty
    // text matches every name.
    EXPECT_EQ (names (database.search ("", 0, root)), juce::StringArray ("Electric", "Keys"));
    EXPECT_EQ (names (database.search ("", 1, root)), juce::StringArray ("Choir", "Drums", "Lush Strings"));
    // "rhodes" comes before "Violins" because sorting ignores case; in byte order the small r
    // would come last.
    EXPECT_EQ (names (database.search ("", 2, root)), juce::StringArray ("Cellos", "Grand Piano", "Kit", "rhodes", "Violins"));

    // Folders inside a library get no entry; hidden folders are not walked.
    EXPECT_EQ (scalar ("SELECT count(*) FROM search_index WHERE path LIKE '%Sections'"), "0");
    EXPECT_EQ (scalar ("SELECT count(*) FROM search_index WHERE path LIKE '%Secret%'"), "0");

    // Every library and preset found is in the catalog, presets tied to their library.
    EXPECT_EQ (database.getAllSampleLibraries().size(), 3);
    const auto strings = database.findSampleLibraryByUrl (juce::URL (libraryFolder.getChildFile ("Strings")));
    EXPECT_EQ (strings.name, "Lush Strings");
    // Cellos lies in a subfolder of Strings and still belongs to the library, which makes two
    // presets with Violins.
    EXPECT_EQ (database.getPresetsForSampleLibrary (strings.sampleLibraryId).size(), 2);
    // Keys is a plain folder, so its presets belong to no library.
    EXPECT_EQ (database.findPresetByUrl (juce::URL (libraryFolder.getChildFile ("Keys/Grand Piano.qspreset"))).sampleLibraryId,
               -1);
    EXPECT_EQ (scalar ("SELECT count(*) FROM presets"), "5");

    // The bundle had no info file: registering it wrote one with its name.
    EXPECT_TRUE (libraryFolder.getChildFile ("Drums.qsbundle/QSLibraryInfo.xml").existsAsFile());
}

TEST_F (QSDatabaseSearchIndexTest, EntriesReachElevenLevelsBelowTheLibraryFolder)
{
    auto level = libraryFolder;

    // Builds one chain, L1/L2/.../L12, with a preset in each folder. P3, for example, is at
    // L1/L2/L3/P3.qspreset, four levels down.
    for (int i = 1; i <= 12; ++i)
    {
        level = level.getChildFile ("L" + juce::String (i));
        writeFile (level.getChildFile ("P" + juce::String (i) + ".qspreset"));
    }

    database.rebuildSearchIndex (libraryFolder);
    const auto found = names (database.search ("", 2, libraryFolder.getFullPathName()));

    // Level k holds folder L<k> and, one level deeper, preset P<k>: P10 is 11 levels down.
    EXPECT_TRUE (found.contains ("P10"));
    EXPECT_FALSE (found.contains ("P11"));
    // Folders obey the same limit: L11 is itself 11 levels down and gets an entry, L12 does not.
    EXPECT_TRUE (names (database.search ("L11", 0, libraryFolder.getFullPathName())).contains ("L11"));
    EXPECT_FALSE (names (database.search ("L12", 0, libraryFolder.getFullPathName())).contains ("L12"));
}

TEST_F (QSDatabaseSearchIndexTest, SearchIgnoresCaseStaysBelowTheFolderAndOrdersByName)
{
    const auto g = database.getCurrentSearchIndex();
    const auto a = libraryFolder.getChildFile ("A");
    const auto b = libraryFolder.getChildFile ("B");
    // These rows need no files on disk, because adding and searching work on the table alone.
    database.addSearchIndexEntry (g, a.getChildFile ("pad Warm.qspreset"), "pad Warm", 2);
    database.addSearchIndexEntry (g, a.getChildFile ("Big PAD.qspreset"), "Big PAD", 2);
    database.addSearchIndexEntry (g, a.getChildFile ("Lead.qspreset"), "Lead", 2);
    database.addSearchIndexEntry (g, b.getChildFile ("Padded.qspreset"), "Padded", 2);
    database.addSearchIndexEntry (g, a.getChildFile ("Pads"), "Pads", 0);
    // Goes into the generation that is not current, so no search below may return it.
    database.addSearchIndexEntry (g == 1 ? 2 : 1, a.getChildFile ("Old Pad.qspreset"), "Old Pad", 2);

    // Of the five names containing "pad", Padded is in another folder, Pads is not a preset and
    // Old Pad is in the other generation. That leaves two.
    EXPECT_EQ (names (database.search ("PaD", 2, a.getFullPathName())), juce::StringArray ("Big PAD", "pad Warm"));
    EXPECT_EQ (names (database.search ("pad", 2, libraryFolder.getFullPathName())),
               juce::StringArray ("Big PAD", "pad Warm", "Padded"));
    // The search text is used as a LIKE pattern: an underscore stands for any one character, so
    // "p_d" finds Pads, and a percent sign below matches all three presets in A.
    EXPECT_EQ (names (database.search ("p_d", 0, a.getFullPathName())), juce::StringArray ("Pads"));
    EXPECT_EQ (names (database.search ("%", 2, a.getFullPathName())).size(), 3);
    // Quotes in the text or the folder are plain characters to match. Nothing is found, and the
    // six rows added above are still there.
    EXPECT_TRUE (database.search ("it's", 2, "'; DELETE FROM search_index; --").isEmpty());
    EXPECT_EQ (scalar ("SELECT count(*) FROM search_index"), "6");
}

TEST_F (QSDatabaseSearchIndexTest, NextAndPreviousFollowByteOrderWithEmptyEnds)
{
    const auto g = database.getCurrentSearchIndex();
    const auto p = [this] (const char* name) { return libraryFolder.getChildFile (name); };
    database.addSearchIndexEntry (g, p ("b/Two.qspreset"), "Two", 2);
    database.addSearchIndexEntry (g, p ("a/One.qspreset"), "One", 2);
    database.addSearchIndexEntry (g, p ("B/Upper.qspreset"), "Upper", 2);
    database.addSearchIndexEntry (g, p ("a"), "a", 0);
    // Would sort directly after a/One, so it would be returned as its next preset if the
    // generation were ignored.
    database.addSearchIndexEntry (g == 1 ? 2 : 1, p ("a/Other.qspreset"), "Other", 2);

    // Byte order puts "B" before "a" and "b".
    EXPECT_EQ (database.getNextPresetPath (p ("B/Upper.qspreset")), p ("a/One.qspreset"));
    EXPECT_EQ (database.getNextPresetPath (p ("a/One.qspreset")), p ("b/Two.qspreset"));
    // The starting path need not be a preset. The folder entry "a" is skipped, and the first
    // preset path after it is a/One.
    EXPECT_EQ (database.getNextPresetPath (p ("a")), p ("a/One.qspreset"));
    // There is no wrapping round: past either end the result is an empty File.
    EXPECT_EQ (database.getNextPresetPath (p ("b/Two.qspreset")), juce::File());
    EXPECT_EQ (database.getPreviousPresetPath (p ("b/Two.qspreset")), p ("a/One.qspreset"));
    EXPECT_EQ (database.getPreviousPresetPath (p ("B/Upper.qspreset")), juce::File());
}

TEST_F (QSDatabaseSearchIndexTest, UpdatingAnEntryReplacesItAndWalksANewFolder)
{
    const auto g = database.getCurrentSearchIndex();
    const auto oldPath = libraryFolder.getChildFile ("Old");
    const auto newPath = libraryFolder.getChildFile ("New");
    database.addSearchIndexEntry (g, oldPath, "Old", 0);
    // Exists only on disk and is never added by hand, so it can be found below only if the update
    // walks the new folder.
    writeFile (newPath.getChildFile ("Inside.qspreset"));

    database.updateSearchIndexEntry (oldPath, newPath, "New", 0);

    const auto root = libraryFolder.getFullPathName();
    EXPECT_EQ (names (database.search ("", 0, root)), juce::StringArray ("New"));
    EXPECT_EQ (names (database.search ("", 2, root)), juce::StringArray ("Inside"));

    EXPECT_TRUE (database.removeSearchIndexEntry (g, newPath));
    EXPECT_TRUE (database.search ("", 0, root).isEmpty());

    // Clearing takes away whatever rows are left in this generation, so the table ends up empty.
    database.clearSearchIndex (g);
    EXPECT_EQ (scalar ("SELECT count(*) FROM search_index"), "0");
}

struct SearchNameCase
{
    const char* fileName;
    const char* searchName;

    // GoogleTest finds this function through the argument's type and uses it to show a case by its
    // file name instead of its raw bytes.
    friend void PrintTo (const SearchNameCase& c, std::ostream* os) { *os << c.fileName; }
};

// getSearchName is static, so these cases need neither a catalog nor a folder on disk.
class QSDatabaseSearchName : public ::testing::TestWithParam<SearchNameCase>
{
};

TEST_P (QSDatabaseSearchName, IsTheNameWithoutItsExtension)
{
    const auto file = juce::File ("/libs").getChildFile (GetParam().fileName);
    EXPECT_EQ (QSDatabase::getSearchName (file), juce::String (GetParam().searchName));
}

// Only the last extension goes, so "My.Preset.v2.qspreset" keeps its inner dots. In ".hidden" the
// dot starts the name and nothing is removed.
INSTANTIATE_TEST_SUITE_P (Names, QSDatabaseSearchName,
                          ::testing::Values (SearchNameCase { "Piano.qspreset", "Piano" },
                                             SearchNameCase { "My.Preset.v2.qspreset", "My.Preset.v2" },
                                             SearchNameCase { "Folder", "Folder" }, SearchNameCase { ".hidden", ".hidden" },
                                             SearchNameCase { "Drums.qsbundle", "Drums" }),
                          qstest::PrintedCaseName());

TEST_F (QSDatabaseSearchIndexTest, RebuildOnTheWorkerAnnouncesRowsOnTheMessageThread)
{
    RecordingListener listener;
    database.addListener (&listener);
    makeLibraryFolder();

    database.rebuildSearchIndexAsync (libraryFolder);
    // Both conditions are needed, since the switch and the announcements reach the test
    // separately. Eight is three libraries plus five presets; the two plain folders are indexed
    // but not announced.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return database.getCurrentSearchIndex() == 2 && listener.added.size() == 8; }));
    EXPECT_TRUE (listener.allOnMessageThread);

    // The listener is a local and is destroyed before the database member, which would otherwise
    // keep a pointer to it.
    database.removeListener (&listener);
}

TEST_F (QSDatabaseSearchIndexTest, SearchesSeeTheOldGenerationUntilTheRebuildSwitches)
{
    for (int i = 0; i < 40; ++i)
        writeFile (libraryFolder.getChildFile ("Old/p" + juce::String (i) + ".qspreset"));

    database.rebuildSearchIndex (libraryFolder);
    ASSERT_EQ (database.search ("p", 2, libraryFolder.getFullPathName()).size(), 40);

    // i / 40 gives 0 to 9, so the 400 new files fall into ten folders of 40. With the old ones the
    // next generation holds 440 presets.
    for (int i = 0; i < 400; ++i)
        writeFile (libraryFolder.getChildFile ("New" + juce::String (i / 40) + "/q" + juce::String (i) + ".qspreset"));

    const auto before = database.getCurrentSearchIndex();
    database.rebuildSearchIndexAsync (libraryFolder);

    // Collects each different result count seen while the worker runs.
    std::set<int> seen;

    ASSERT_TRUE (qstest::pumpUntil (
        [&]
        {
            // Searches on every turn, before checking for the switch. A count between the two
            // totals, say 120, would mean that rows of the unfinished generation were visible.
            seen.insert (database.search ("", 2, libraryFolder.getFullPathName()).size());
            return database.getCurrentSearchIndex() != before;
        },
        60000));

    // The switch may come right after the last search in the loop, so one more is made when it is
    // certain to have happened.
    seen.insert (database.search ("", 2, libraryFolder.getFullPathName()).size());

    for (const auto count : seen)
        EXPECT_TRUE (count == 40 || count == 440) << count;

    EXPECT_EQ (database.search ("", 2, libraryFolder.getFullPathName()).size(), 440);
}

TEST_F (QSDatabaseSearchIndexTest, DestroyingTheCatalogDuringARebuildEndsItWithinTheFirstWait)
{
    for (int i = 0; i < 3000; ++i)
        writeFile (libraryFolder.getChildFile ("F" + juce::String (i / 30) + "/p" + juce::String (i) + ".qspreset"));

    // A catalog of its own, because the fixture's member cannot be destroyed in the middle of a
    // test.
    auto other = std::make_unique<QSDatabase> (folder.getChildFile ("busy.db"));
    RecordingListener listener;
    other->addListener (&listener);
    // Stores generation 1 in the new file, which is the value expected again after reopening.
    EXPECT_EQ (other->getCurrentSearchIndex(), 1);

    other->rebuildSearchIndexAsync (libraryFolder);
    // A second request, so that destruction has to put an end to more than the rebuild in
    // progress.
    other->rebuildSearchIndexAsync (libraryFolder);
    // Waits for the first announcement, which proves that the walk is under way. Destroying the
    // catalog earlier might meet a worker that had not begun.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !listener.added.empty(); }));

    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The destructor has to stop the worker in the middle of 3000 files; the time it takes is what
    // is measured.
    other.reset();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_LT (elapsed, 1000.0);

    // Neither rebuild completed: the unfinished generation never became current.
    QSDatabase reopened (folder.getChildFile ("busy.db"));
    // Read from the file by a new object, so this is the stored state and not something left in
    // memory.
    EXPECT_EQ (reopened.getCurrentSearchIndex(), 1);
    EXPECT_LT (reopened.search ("", 2, libraryFolder.getFullPathName()).size(), 3000);
    // Lets messages that are still queued arrive while the listener is in scope.
    qstest::pumpFor (20);
}
} // namespace
