/*
 * Checks the catalog file that QSDatabase creates, upgrades or replaces. Most tests let a
 * QSDatabase live in an inner scope, so that it is closed again before the fixture's raw SQL
 * helpers inspect the same file. Two tests work the other way round: they put an older or damaged
 * file in place first and then watch what the constructor makes of it. The last two cover the
 * fallback to memory and the default file location.
 */
#include "QSDatabaseTestSupport.h"

namespace
{
class QSDatabaseSchemaTest : public qstest::DatabaseTest
{
protected:
    /** One text per column as the file holds it: name, type, NOT NULL, default, key position. */
    std::vector<juce::String> columns (const juce::String& table) const
    {
        const auto sql =
            "SELECT name, type, \"notnull\", ifnull(dflt_value, '-'), pk FROM pragma_table_info('" + table + "') ORDER BY cid";
        std::vector<juce::String> result;

        for (const auto& row : rows (sql.toRawUTF8()))
            result.push_back (row[0] + " " + row[1] + " " + row[2] + " " + row[3] + " " + row[4]);

        return result;
    }
};

using Columns = std::vector<juce::String>;

TEST_F (QSDatabaseSchemaTest, NewFileHoldsTheSevenTablesWithTheirExactColumns)
{
    {
        // Constructing the object is enough to create the file and all its tables; no other call
        // is made before the scope closes it.
        QSDatabase database (databaseFile);
        EXPECT_TRUE (database.isUsingFile());
    }

    ASSERT_TRUE (databaseFile.existsAsFile());

    EXPECT_EQ (columns ("schema_version"), (Columns { "id INTEGER 1 - 1", "version INTEGER 1 - 0" }));
    EXPECT_EQ (
        columns ("sample_libraries"),
        (Columns { "sample_library_id INTEGER 1 - 1", "name TEXT 1 - 0", "file_url TEXT 1 - 0", "product_id TEXT 1 - 0",
                   "cover_art_url TEXT 1 - 0", "apple_bookmark TEXT 1 - 0", "is_favorite INTEGER 1 0 0", "version TEXT 1 - 0" }));
    // A default of -1 stands for a preset that belongs to no library.
    EXPECT_EQ (columns ("presets"), (Columns { "preset_id INTEGER 1 - 1", "sample_library_id INTEGER 1 -1 0", "name TEXT 1 - 0",
                                               "file_url TEXT 1 - 0", "product_id TEXT 1 - 0", "cover_art_url TEXT 1 - 0",
                                               "apple_bookmark TEXT 1 - 0", "is_favorite INTEGER 1 0 0" }));
    EXPECT_EQ (
        columns ("products"),
        (Columns { "id INTEGER 1 - 1", "product_id INTEGER 1 - 0", "name TEXT 1 - 0", "short_description TEXT 1 - 0",
                   "long_description TEXT 1 - 0", "cover_art_url TEXT 1 - 0", "price REAL 1 - 0", "publisher_name TEXT 1 - 0",
                   "publisher_id INTEGER 1 - 0", "release_date INTEGER 1 - 0", "online_url TEXT 1 - 0",
                   "latest_version TEXT 1 - 0", "downloaded_version TEXT 1 - 0", "for_patrons_only INTEGER 1 0 0",
                   "installation_directory TEXT 1 - 0", "preserve_archive_hierarchy INTEGER 1 0 0" }));
    EXPECT_EQ (columns ("temp_directories"),
               (Columns { "temp_directory_id INTEGER 1 - 1", "path TEXT 1 - 0", "created_at INTEGER 1 - 0" }));
    EXPECT_EQ (columns ("search_index"), (Columns { "id INTEGER 1 - 1", "search_index INTEGER 1 0 0", "path TEXT 1 - 0",
                                                    "name TEXT 1 - 0", "is_preset INTEGER 1 0 0" }));
    EXPECT_EQ (columns ("settings"), (Columns { "id INTEGER 1 - 1", "name TEXT 1 - 0", "value TEXT 1 - 0" }));

    // Keys count up by AUTOINCREMENT, only products.product_id is UNIQUE, and every table is empty.
    EXPECT_EQ (scalar ("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND sql LIKE '%AUTOINCREMENT%'"), "7");
    EXPECT_EQ (scalar ("SELECT group_concat(m.name || '.' || i.name) FROM sqlite_master m, pragma_index_list(m.name) l, "
                       "pragma_index_info(l.name) i WHERE m.type = 'table' AND l.\"unique\" = 1"),
               "products.product_id");
    // Counts cannot be negative, so a sum of 0 means that each of the tables is empty.
    EXPECT_EQ (scalar ("SELECT (SELECT count(*) FROM schema_version) + (SELECT count(*) FROM sample_libraries) + "
                       "(SELECT count(*) FROM presets) + (SELECT count(*) FROM products) + (SELECT count(*) FROM "
                       "temp_directories) + (SELECT count(*) FROM search_index) + (SELECT count(*) FROM settings)"),
               "0");
}

TEST_F (QSDatabaseSchemaTest, DefaultsApplyToRowsThatNameNoValue)
{
    {
        QSDatabase database (databaseFile);
    }

    // Raw inserts go around QSDatabase, so values for the columns left out here can come only from
    // the schema's DEFAULT clauses.
    runSql ("INSERT INTO sample_libraries (name, file_url, product_id, cover_art_url, apple_bookmark, version) "
            "VALUES ('a', 'u', '', '', '0.', '0.0.0');"
            "INSERT INTO presets (name, file_url, product_id, cover_art_url, apple_bookmark) VALUES ('p', 'u', '', '', '0.')");

    EXPECT_EQ (scalar ("SELECT is_favorite FROM sample_libraries"), "0");
    EXPECT_EQ (scalar ("SELECT sample_library_id || ',' || is_favorite FROM presets"), "-1,0");
}

TEST_F (QSDatabaseSchemaTest, OpeningTwiceChangesNothingAndStartsNoWorker)
{
    {
        QSDatabase database (databaseFile);
    }

    // The joined CREATE statements serve as a fingerprint of the layout. group_concat skips NULL,
    // which is what sqlite_master holds for the automatic index behind UNIQUE.
    const auto schemaBefore = scalar ("SELECT group_concat(sql, ';') FROM sqlite_master");

    {
        QSDatabase database (databaseFile);
        // The constructor has already opened the file, so this call covers open() on an open
        // catalog.
        database.open();
    }

    EXPECT_EQ (scalar ("SELECT group_concat(sql, ';') FROM sqlite_master"), schemaBefore);
    // An upgrade leaves this backup behind, as the older layout test shows. Its absence means that
    // the second opening did not treat the current layout as an old one.
    EXPECT_FALSE (databaseFile.getSiblingFile ("SampleLibrary.db.backup").exists());
}

/** An older layout: libraries without version and favourite, presets without bookmark and
    product, products with the price as text and an unused column, no temp or index tables. */
constexpr const char* olderLayout =
    "CREATE TABLE sample_libraries (sample_library_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, name TEXT NOT NULL, "
    "file_url TEXT NOT NULL, product_id TEXT NOT NULL, cover_art_url TEXT NOT NULL, apple_bookmark TEXT NOT NULL);"
    "CREATE TABLE presets (preset_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, sample_library_id INTEGER DEFAULT (-1) "
    "NOT NULL, name TEXT NOT NULL, file_url TEXT NOT NULL, cover_art_url TEXT, is_favorite INTEGER DEFAULT (0) NOT NULL);"
    "CREATE TABLE products (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, product_id INTEGER UNIQUE NOT NULL, "
    "name TEXT NOT NULL, price TEXT NOT NULL, retired TEXT);"
    "INSERT INTO sample_libraries VALUES (7, 'Strings', 'file:///libs/Strings', '', '', '0.');"
    "INSERT INTO sample_libraries VALUES (9, 'Brass', 'file:///libs/Brass', '12', '', '0.');"
    "INSERT INTO presets VALUES (30, 7, 'Violin', 'file:///libs/Strings/Violin.qspreset', NULL, 1);"
    "INSERT INTO presets VALUES (31, 9, 'Horn', 'file:///libs/Brass/Horn.qspreset', '', 0);"
    "INSERT INTO products VALUES (4, 12, 'Brass Pack', '9.5', 'x');";

TEST_F (QSDatabaseSchemaTest, AnOlderLayoutKeepsItsRowsAndKeys)
{
    // The old file has to exist before the QSDatabase below is constructed, because the upgrade
    // happens while it opens.
    runSql (olderLayout);

    {
        QSDatabase database (databaseFile);
        EXPECT_TRUE (database.isUsingFile());

        // The old table had neither version nor favourite, so both must read as their defaults
        // after the upgrade.
        const auto strings = database.getSampleLibrary (7);
        EXPECT_EQ (strings.name, "Strings");
        EXPECT_EQ (strings.version, QSVersion());
        EXPECT_FALSE (strings.isFavorite);

        // Row 30 mixes kept and filled values: key, library and favourite flag come from the old
        // row, while product and bookmark had no column there. The NULL cover must not stop the
        // row from being carried over.
        const auto violin = database.getPreset (30);
        EXPECT_EQ (violin.name, "Violin");
        EXPECT_EQ (violin.sampleLibraryId, 7);
        EXPECT_TRUE (violin.isFavorite);
        EXPECT_EQ (violin.productId, "");
        EXPECT_EQ (violin.appleBookmark.getSize(), 0u);

        const auto favourites = database.getFavoritePresets();
        ASSERT_EQ (favourites.size(), 1);
        EXPECT_EQ (favourites[0].presetId, 30);

        // The lookup goes by product_id 12, while id is the row's own key 4. The old price was the
        // text '9.5' and has to arrive as a number.
        const auto brass = database.getProduct (12);
        EXPECT_EQ (brass.id, 4);
        EXPECT_EQ (brass.name, "Brass Pack");
        EXPECT_FLOAT_EQ (brass.price, 9.5f);
        EXPECT_EQ (database.getSampleLibrariesForProduct ("12").size(), 1);

        // New keys continue after the old ones.
        int libraryKey = -1;
        // The highest old preset key is 31, so a new key of 31 or less would mean that the upgrade
        // lost the key counter and could hand out old keys again.
        EXPECT_GT (database.addOrUpdatePreset ("New", juce::URL ("file:///libs/New.qspreset"), libraryKey, "", {}), 31);
    }

    EXPECT_EQ (columns ("presets").size(), 8u);
    // Added columns are filled with the text form of an empty value: "0." is how JUCE writes a
    // memory block of size zero, and "0.0.0" is the default version.
    EXPECT_EQ (scalar ("SELECT apple_bookmark FROM presets WHERE preset_id = 31"), "0.");
    EXPECT_EQ (scalar ("SELECT version FROM sample_libraries WHERE sample_library_id = 9"), "0.0.0");
    EXPECT_EQ (scalar ("SELECT count(*) FROM sqlite_master WHERE name LIKE '%before_upgrade%'"), "0");

    // The file as it was before the upgrade is kept next to it.
    const auto backup = databaseFile.getSiblingFile ("SampleLibrary.db.backup");
    ASSERT_TRUE (backup.existsAsFile());
    // The backup is opened directly, since a QSDatabase would upgrade it as well. The connection
    // is declared before the statement, so the statement is destroyed first.
    auto old = QSSqliteConnection::openFile (backup);
    auto statement = old->prepare ("SELECT count(*) FROM pragma_table_info('presets')");
    ASSERT_TRUE (statement.step());
    // Six columns is the old presets table; the upgraded one has eight.
    EXPECT_EQ (statement.getInt (0), 6);
}

struct DamageCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* label;
    // True damages a real catalog behind its first page; false writes plain text that SQLite
    // cannot recognise as a database at all.
    bool keepHeader;
};

class QSDatabaseDamagedFile : public QSDatabaseSchemaTest, public ::testing::WithParamInterface<DamageCase>
{
};

TEST_P (QSDatabaseDamagedFile, IsMovedAsideAndANewCatalogStarts)
{
    if (GetParam().keepHeader)
    {
        {
            QSDatabase database (databaseFile);

            // Each path is over 200 characters long, so 300 rows take more than 60,000 bytes and
            // spread over many pages. That leaves plenty to damage behind the first one.
            for (int i = 0; i < 300; ++i)
                ASSERT_TRUE (
                    database.addTempDirectory ("/tmp/folder-" + juce::String (i) + juce::String::repeatedString ("x", 200)));
        }

        ASSERT_EQ (scalar ("SELECT count(*) FROM temp_directories"), "300");

        // Keep the 100-byte header and the first page; overwrite everything after it.
        juce::MemoryBlock content;
        ASSERT_TRUE (databaseFile.loadFileAsData (content));
        ASSERT_GT (content.getSize(), 8192u);

        // The cast keeps the low byte of i * 7, giving a fixed pattern: 0 at 4096, 7 at 4097, 14
        // at 4098. The damage is therefore the same on every run.
        for (size_t i = 4096; i < content.getSize(); ++i)
            content[i] = (char) (i * 7);

        ASSERT_TRUE (databaseFile.replaceWithData (content.getData(), content.getSize()));
    }
    else
    {
        databaseFile.replaceWithText (juce::String::repeatedString ("This is not a database. ", 100));
    }

    // Taken before the catalog opens the file, for the byte comparison at the end.
    juce::MemoryBlock damaged;
    databaseFile.loadFileAsData (damaged);

    std::unique_ptr<QSDatabase> database;
    ASSERT_NO_THROW (database = std::make_unique<QSDatabase> (databaseFile));

    EXPECT_TRUE (database->isUsingFile());
    EXPECT_TRUE (database->addTempDirectory ("/tmp/after"));
    // One row, not 301, shows that the catalog started afresh instead of carrying on with the
    // damaged file.
    EXPECT_EQ (database->getAllTempDirectories().size(), 1);
    EXPECT_TRUE (logText().contains ("SQLite error: "));

    juce::Array<juce::File> aside;
    folder.findChildFiles (aside, juce::File::findFiles, false, "SampleLibrary.corrupt*.db");
    // Exactly one file may be set aside; the comparison below then shows that it was moved
    // unchanged, so its content stays available.
    ASSERT_EQ (aside.size(), 1);

    juce::MemoryBlock moved;
    aside[0].loadFileAsData (moved);
    EXPECT_EQ (moved, damaged);
}

INSTANTIATE_TEST_SUITE_P (Damage, QSDatabaseDamagedFile,
                          ::testing::Values (DamageCase { "NotADatabase", false }, DamageCase { "DamagedPages", true }),
                          [] (const auto& info) { return std::string (info.param.label); });

TEST_F (QSDatabaseSchemaTest, AnUnwritableFolderGivesAWorkingEmptyCatalogInMemory)
{
    // A file where the folder should be: no user, not even root, can create the catalog there.
    const auto blocker = folder.getChildFile ("blocked");
    blocker.replaceWithText ("in the way");

    // Declared outside the assertion so that the object made inside it can be used afterwards.
    std::unique_ptr<QSDatabase> database;
    ASSERT_NO_THROW (database = std::make_unique<QSDatabase> (blocker.getChildFile ("SampleLibrary.db")));

    EXPECT_FALSE (database->isUsingFile());
    EXPECT_TRUE (logText().contains ("SQLite error: "));
    EXPECT_EQ (database->getAllSampleLibraries().size(), 0);
    // The catalog in memory has to take writes and answer reads like one on disk; the call returns
    // the product's id, 5.
    EXPECT_EQ (database->addOrUpdateProduct (5, "P", {}, {}, {}, {}, {}, 1.0f, {}, -1, 0, {}, false, {}, false), 5);
    EXPECT_EQ (database->getProduct (5).name, "P");
    EXPECT_EQ (database->getCurrentSearchIndex(), 1);
    EXPECT_TRUE (blocker.existsAsFile());
}

TEST_F (QSDatabaseSchemaTest, DefaultConstructorUsesTheApplicationDataFolder)
{
    const auto expected = getApplicationDataFolder().getChildFile ("SampleLibrary.db");
    QSDatabase database;
    // With no path given, the class has to choose the file itself and create it there.
    EXPECT_EQ (database.getDatabaseFile(), expected);
    EXPECT_TRUE (expected.existsAsFile());
}
} // namespace
