#include "QSDatabaseTestSupport.h"

#include <chrono>

namespace
{
/** How the other program holds the file: a catalog already in use (write-ahead log, held in
    exclusive locking mode), or a file it is creating in an open exclusive transaction. */
struct LockCase
{
    const char* name;
    bool existingCatalog;
};

class QSDatabaseLockedFile : public qstest::DatabaseTest, public ::testing::WithParamInterface<LockCase>
{
protected:
    /** Another connection, as another instance would be, holding the file so that nobody else
        may even read it. */
    std::unique_ptr<QSSqliteConnection> lockFile() const
    {
        auto locker = QSSqliteConnection::openFile (databaseFile);

        if (GetParam().existingCatalog)
        {
            locker->execute ("PRAGMA locking_mode = EXCLUSIVE");
            locker->execute ("BEGIN EXCLUSIVE");
            locker->execute ("UPDATE settings SET value = value");
        }
        else
        {
            locker->execute ("BEGIN EXCLUSIVE");
            locker->execute ("CREATE TABLE other_program (x)");
        }

        return locker;
    }

    struct ReopenListener : public QSDatabase::Listener
    {
        void catalogReopened() override
        {
            ++reopened;
            onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        }

        int reopened = 0;
        bool onMessageThread = false;
    };
};

TEST_P (QSDatabaseLockedFile, StartsAtOnceAndKeepsWhatWasRecordedOnceTheFileIsFree)
{
    const juce::URL stringsUrl ("file:///libs/Strings"), violinUrl ("file:///libs/Strings/Violin.qspreset");

    if (GetParam().existingCatalog)
    {
        // Rows from an earlier session: a favourite library, and a preset the next one meets again.
        QSDatabase earlier (databaseFile);
        ASSERT_TRUE (earlier.isUsingFile());
        earlier.addOrUpdateSampleLibraryRecord ("Brass", juce::URL ("file:///libs/Brass"), "", {}, {}, {});
        const auto strings = earlier.addOrUpdateSampleLibraryRecord ("Strings", stringsUrl, "", {}, {}, {});
        earlier.toggleSampleLibraryFavorite (strings);
        earlier.addOrUpdatePreset ("Old violin", violinUrl, strings, "", {});
    }

    auto locker = lockFile();

    const auto started = std::chrono::steady_clock::now();
    auto database = std::make_unique<QSDatabase> (databaseFile);
    const auto startSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    // The old start-up waited twice for the busy time-out (20 s) and then gave the file up.
    EXPECT_LT (startSeconds, 5.0) << "construction waited for the locked file";
    EXPECT_FALSE (database->isUsingFile());
    EXPECT_TRUE (database->isWaitingForFile());

    ReopenListener listener;
    database->addListener (&listener);

    // Recorded meanwhile, in the stand-in.
    const auto library = database->addOrUpdateSampleLibraryRecord ("Strings", stringsUrl, "8", {}, {}, {});
    const auto preset = database->addOrUpdatePreset ("Violin", violinUrl, library, "8", {});
    const auto cello = database->addOrUpdatePreset ("Cello", juce::URL ("file:///libs/Strings/Cello.qspreset"), library, "", {});
    ASSERT_GE (preset, 0);
    ASSERT_GE (cello, 0);
    EXPECT_TRUE (database->togglePresetFavorite (cello).isFavorite);
    EXPECT_EQ (database->addOrUpdateProduct (8, "String Pack", {}, {}, {}, {}, {}, 4.0f, {}, -1, 0, {}, false, {}, false), 8);
    EXPECT_TRUE (database->addTempDirectory ("/tmp/unpacked"));

    locker.reset();

    ASSERT_TRUE (qstest::pumpUntil ([&] { return database->isUsingFile() && listener.reopened > 0; }, 30000))
        << "the catalog never moved onto its file";
    EXPECT_FALSE (database->isWaitingForFile());
    EXPECT_TRUE (listener.onMessageThread);

    // The file holds it all, each preset tied to its library's row in the file.
    EXPECT_EQ (rows ("SELECT p.name, p.is_favorite, l.name, l.product_id FROM presets AS p JOIN sample_libraries AS l "
                     "ON p.sample_library_id = l.sample_library_id ORDER BY p.name"),
               (std::vector<std::vector<juce::String>> { { "Cello", "1", "Strings", "8" }, { "Violin", "0", "Strings", "8" } }));
    EXPECT_EQ (scalar ("SELECT count(*) FROM sample_libraries WHERE file_url = 'file:///libs/Strings'"), "1");
    EXPECT_EQ (scalar ("SELECT is_favorite FROM sample_libraries WHERE file_url = 'file:///libs/Strings'"),
               GetParam().existingCatalog ? "1" : "0")
        << "a favourite mark from before stays";
    EXPECT_EQ (scalar ("SELECT name FROM products WHERE product_id = 8"), "String Pack");
    EXPECT_EQ (scalar ("SELECT count(*) FROM temp_directories WHERE path = '/tmp/unpacked'"), "1");

    // And the catalog goes on working on the file, under the file's keys.
    const auto row = database->findPresetByUrl (juce::URL ("file:///libs/Strings/Cello.qspreset"));
    EXPECT_TRUE (row.isFavorite);
    EXPECT_EQ (database->getSampleLibrary (row.sampleLibraryId).name, "Strings");
    EXPECT_FALSE (database->togglePresetFavorite (row.presetId).isFavorite);
    EXPECT_EQ (scalar ("SELECT is_favorite FROM presets WHERE name = 'Cello'"), "0");

    database->removeListener (&listener);
}

TEST_P (QSDatabaseLockedFile, GoesAtOnceWhileTheFileIsStillLocked)
{
    if (GetParam().existingCatalog)
        QSDatabase earlier (databaseFile);

    auto locker = lockFile();
    auto database = std::make_unique<QSDatabase> (databaseFile);
    ASSERT_TRUE (database->isWaitingForFile());
    database->addOrUpdateSampleLibraryRecord ("Strings", juce::URL ("file:///libs/Strings"), "", {}, {}, {});

    const auto started = std::chrono::steady_clock::now();
    database.reset();
    const auto closeSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    EXPECT_LT (closeSeconds, 5.0) << "closing waited for the locked file";
}

INSTANTIATE_TEST_SUITE_P (Locks, QSDatabaseLockedFile,
                          ::testing::Values (LockCase { "ExistingCatalog", true }, LockCase { "NewFile", false }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
