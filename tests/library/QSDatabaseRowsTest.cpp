/*
 * Checks what the catalog writes to its SQLite file and reads back for sample libraries, presets,
 * products and temporary folders. The fixture opens one catalog and attaches a recording listener;
 * a test calls the catalog and then compares the returned rows, the raw column values read by SQL,
 * and the recorded events. Calls made on the test's own thread have notified the listener by the
 * time they return. Changes made on another thread are announced only once the test pumps the
 * message loop.
 */
#include "QSDatabaseTestSupport.h"

#include "library/QSLibraryInfo.h"
#include "support/QSTestNames.h"

#include <thread>

namespace
{
using qstest::RecordingListener;
using qstest::writeFile;

class QSDatabaseRowsTest : public qstest::DatabaseTest
{
protected:
    void SetUp() override { database.addListener (&listener); }
    // The listener is declared after the database and so is destroyed before it. Removing it here
    // keeps the catalog from holding a pointer to a dead object.
    void TearDown() override { database.removeListener (&listener); }

    // Fills the remaining arguments with the values that mean "not given", such as -1 for the
    // price and the publisher. A new row made this way reads back with price 0, as ProductRules
    // checks.
    int addProduct (int storeId, const juce::String& name, const QSVersion& downloaded = {}, const juce::URL& cover = {})
    {
        return database.addOrUpdateProduct (storeId, name, cover, {}, downloaded, {}, {}, -1.0f, {}, -1, 0, {}, false, {}, false);
    }

    QSDatabase database { databaseFile };
    RecordingListener listener;
};

//==============================================================================
// Stored forms

TEST_F (QSDatabaseRowsTest, LibraryRowStoresUrlTextEmptyBookmarkAndZeroVersion)
{
    // The space in the folder name matters: the URL text may escape it, yet getLocalFile must lead
    // back to the same folder.
    const auto libraryFolder = folder.getChildFile ("My Library");
    const auto key = database.addOrUpdateSampleLibraryRecord ("Mine", juce::URL (libraryFolder), "", {}, {}, {});
    ASSERT_GE (key, 1);

    // juce's own base64 form is the byte count, a dot and then the data, so an empty block is
    // stored as "0." and not as empty text.
    EXPECT_EQ (scalar ("SELECT apple_bookmark FROM sample_libraries"), "0.");
    EXPECT_EQ (scalar ("SELECT version FROM sample_libraries"), "0.0.0");
    EXPECT_EQ (scalar ("SELECT file_url FROM sample_libraries"), juce::URL (libraryFolder).toString (true));
    EXPECT_TRUE (scalar ("SELECT file_url FROM sample_libraries").startsWith ("file://"));

    const auto row = database.getSampleLibrary (key);
    EXPECT_EQ (row.fileUrl.getLocalFile(), libraryFolder);
    EXPECT_EQ (row.appleBookmark.getSize(), 0u);
    EXPECT_EQ (row.version, QSVersion());
}

TEST_F (QSDatabaseRowsTest, BookmarkBytesAndVersionRoundTrip)
{
    // The zero byte would end a C string early, so the length is passed explicitly and all four
    // bytes have to survive the text encoding.
    const juce::MemoryBlock bookmark ("\x01\x02\x00\xff", 4);
    const auto key = database.addOrUpdateSampleLibraryRecord ("B", juce::URL ("file:///b"), "3", bookmark,
                                                              juce::URL ("https://example.com/c.png?size=2"), { 1, 4, 2 });
    const auto row = database.getSampleLibrary (key);
    EXPECT_EQ (row.appleBookmark, bookmark);
    EXPECT_EQ (row.version, QSVersion (1, 4, 2));
    EXPECT_EQ (row.coverArtUrl.toString (true), "https://example.com/c.png?size=2");
    EXPECT_EQ (scalar ("SELECT apple_bookmark FROM sample_libraries"), bookmark.toBase64Encoding());
}

TEST_F (QSDatabaseRowsTest, RecordDefaults)
{
    // The -1 defaults double as the "not found" answer: lookups that fail in the tests below
    // return such a record.
    EXPECT_EQ (QSDatabaseSampleLibrary().sampleLibraryId, -1);
    EXPECT_EQ (QSDatabasePreset().sampleLibraryId, -1);
    EXPECT_EQ (QSDatabaseProduct().productId, -1);
    EXPECT_EQ (QSDatabaseProduct().publisherId, -1);
    EXPECT_EQ (QSDatabaseProduct().latestVersion, QSVersion());
    EXPECT_EQ (QSDatabaseTempDirectory().createdAt, 0);
}

//==============================================================================
// Sample libraries

TEST_F (QSDatabaseRowsTest, AddingAKnownLibraryUrlKeepsOneRowAndRefreshesOnlyBookmarkAndProduct)
{
    const juce::URL url ("file:///libs/Strings");
    const auto key = database.addOrUpdateSampleLibraryRecord ("Strings", url, "", {}, {}, { 1, 0, 0 });
    EXPECT_EQ (listener.added, std::vector<int> { key });

    const juce::MemoryBlock bookmark ("abc", 3);
    // Every argument but the URL differs from the first call. The URL decides that this is the
    // same library, so the key stays the same and no second "added" event is sent. Name, version
    // and cover keep their first values.
    EXPECT_EQ (database.addOrUpdateSampleLibraryRecord ("Other", url, "77", bookmark, juce::URL ("file:///c.png"), { 2, 0, 0 }),
               key);
    EXPECT_EQ (listener.added.size(), 1u);
    EXPECT_EQ (scalar ("SELECT count(*) FROM sample_libraries"), "1");

    const auto row = database.getSampleLibrary (key);
    EXPECT_EQ (row.name, "Strings");
    EXPECT_EQ (row.productId, "77");
    EXPECT_EQ (row.appleBookmark, bookmark);
    EXPECT_EQ (row.version, QSVersion (1, 0, 0));
    EXPECT_TRUE (row.coverArtUrl.isEmpty());
}

TEST_F (QSDatabaseRowsTest, LibraryQueries)
{
    const auto a = database.addOrUpdateSampleLibraryRecord ("beta", juce::URL ("file:///libs/Beta"), "5", {}, {}, {});
    const auto b = database.addOrUpdateSampleLibraryRecord ("Alpha", juce::URL ("file:///libs/Alpha"), "5", {}, {}, {});
    const auto c = database.addOrUpdateSampleLibraryRecord ("gamma", juce::URL ("file:///other/Gamma"), "", {}, {}, {});

    const auto all = database.getAllSampleLibraries();
    ASSERT_EQ (all.size(), 3);
    // Alpha was added second but comes first, so the list is ordered by name and not by insertion.
    EXPECT_EQ (all[0].sampleLibraryId, b);
    EXPECT_EQ (all[1].sampleLibraryId, a);
    EXPECT_EQ (all[2].sampleLibraryId, c);

    EXPECT_EQ (database.getSampleLibrariesForProduct ("5").size(), 2);
    // An empty product id is matched like any other text: it finds the one library without a
    // product and doesn't mean "all".
    EXPECT_EQ (database.getSampleLibrariesForProduct ("").size(), 1);
    EXPECT_EQ (database.findSampleLibraryByUrl (juce::URL ("file:///libs/Alpha")).sampleLibraryId, b);
    // Looking up by URL respects case, unlike the name search tested below.
    EXPECT_EQ (database.findSampleLibraryByUrl (juce::URL ("file:///libs/alpha")).sampleLibraryId, -1);

    // A missing key gives back a default record and leaves a line in the log; nothing is thrown.
    EXPECT_EQ (database.getSampleLibrary (9999).sampleLibraryId, -1);
    EXPECT_TRUE (logText().contains ("SQLite error: Not found"));
}

// One search text and the number of the three libraries in the test that it should find.
struct NameSearchCase
{
    const char* text;
    int matches;

    // googletest finds this friend through argument-dependent lookup and prints the text in place
    // of the struct's raw bytes.
    friend void PrintTo (const NameSearchCase& c, std::ostream* os) { *os << c.text; }
};

class QSDatabaseLibraryNameSearch : public QSDatabaseRowsTest, public ::testing::WithParamInterface<NameSearchCase>
{
};

TEST_P (QSDatabaseLibraryNameSearch, MatchesTheUrlTextAsLikeDoes)
{
    // The names are bare digits, so a match can only come from the URL text.
    database.addOrUpdateSampleLibraryRecord ("1", juce::URL ("file:///libs/Strings"), "", {}, {}, {});
    database.addOrUpdateSampleLibraryRecord ("2", juce::URL ("file:///libs/Strange"), "", {}, {}, {});
    database.addOrUpdateSampleLibraryRecord ("3", juce::URL ("file:///libs/O'Brien"), "", {}, {}, {});

    EXPECT_EQ (database.findSampleLibrariesByName (GetParam().text).size(), GetParam().matches);
}

// The text acts as a LIKE pattern that may match anywhere in the URL, without regard to ASCII
// case. "Str_ng" fits both Strings and Strange, since the underscore stands for one character.
// "S%e" fits Strange and O'Brien, because the s of "libs" is followed later by an e in both. The
// two texts with a quote must be taken as plain values and not as SQL.
INSTANTIATE_TEST_SUITE_P (Texts, QSDatabaseLibraryNameSearch,
                          ::testing::Values (NameSearchCase { "Strings", 1 }, NameSearchCase { "strings", 1 },
                                             NameSearchCase { "Str_ng", 2 }, NameSearchCase { "S%e", 2 },
                                             NameSearchCase { "O'Brien", 1 }, NameSearchCase { "'; DROP TABLE presets; --", 0 },
                                             NameSearchCase { "libs", 3 }, NameSearchCase { "Brass", 0 }),
                          qstest::PrintedCaseName());

TEST_F (QSDatabaseRowsTest, KeyedSettersChangeOneFieldAndFailForAMissingRow)
{
    const auto key = database.addOrUpdateSampleLibraryRecord ("Old", juce::URL ("file:///a"), "", {}, {}, {});

    EXPECT_TRUE (database.renameSampleLibrary (key, "New"));
    EXPECT_TRUE (database.setSampleLibraryProductId (key, "9"));
    EXPECT_TRUE (database.setSampleLibraryBookmark (key, juce::MemoryBlock ("x", 1)));
    EXPECT_TRUE (database.setSampleLibraryFileUrl (key, juce::URL ("file:///b")));

    const auto row = database.getSampleLibrary (key);
    EXPECT_EQ (row.name, "New");
    EXPECT_EQ (row.productId, "9");
    EXPECT_EQ (row.appleBookmark, juce::MemoryBlock ("x", 1));
    EXPECT_EQ (row.fileUrl.toString (true), "file:///b");

    // No row has this key, so the update touches nothing and reports false. Deleting is different:
    // it returns true for a missing row too.
    EXPECT_FALSE (database.renameSampleLibrary (key + 100, "x"));
    EXPECT_FALSE (database.setSampleLibraryProductId (key + 100, "x"));
    EXPECT_FALSE (database.setSampleLibraryBookmark (key + 100, {}));
    EXPECT_FALSE (database.setSampleLibraryFileUrl (key + 100, juce::URL ("file:///c")));
    // The one event comes from adding the library at the top; none of the four setters notifies
    // the listener.
    EXPECT_EQ (listener.added.size(), 1u);
    EXPECT_EQ (listener.favoriteChanges, 0);
}

TEST_F (QSDatabaseRowsTest, FavouritesToggleAndNotify)
{
    const auto key = database.addOrUpdateSampleLibraryRecord ("L", juce::URL ("file:///l"), "", {}, {}, {});
    const auto preset = database.addOrUpdatePreset ("P", juce::URL ("file:///l/P.qspreset"), key, "", {});

    EXPECT_TRUE (database.toggleSampleLibraryFavorite (key).isFavorite);
    EXPECT_TRUE (database.togglePresetFavorite (preset).isFavorite);
    // Libraries and presets share one counter, so one toggle of each makes two.
    EXPECT_EQ (listener.favoriteChanges, 2);
    EXPECT_EQ (database.getFavoriteSampleLibraries().size(), 1);
    EXPECT_EQ (database.getFavoritePresets().size(), 1);

    EXPECT_FALSE (database.toggleSampleLibraryFavorite (key).isFavorite);
    EXPECT_EQ (database.getFavoriteSampleLibraries().size(), 0);

    EXPECT_EQ (database.toggleSampleLibraryFavorite (9999).sampleLibraryId, -1);
    EXPECT_EQ (database.togglePresetFavorite (9999).presetId, -1);
    // Only the toggle back to false has been added. Toggling an unknown key returns a default
    // record and notifies nobody.
    EXPECT_EQ (listener.favoriteChanges, 3);
}

TEST_F (QSDatabaseRowsTest, SyncRewritesLibrariesAtAndBelowTheFolderOnly)
{
    const auto root = folder.getChildFile ("Libs");
    const auto foo = root.getChildFile ("Foo");
    // The new name contains a space, as does the inner library below, so the rewrite also has to
    // cope with names that URL text escapes.
    const auto moved = root.getChildFile ("Bar 2");

    const auto self = database.addOrUpdateSampleLibraryRecord ("Foo", juce::URL (foo), "", {}, {}, {});
    const auto inner = database.addOrUpdateSampleLibraryRecord ("In", juce::URL (foo.getChildFile ("In 1")), "", {}, {}, {});
    // "Foo2" begins with the text of "Foo", so a plain prefix match would move it as well. The
    // match has to end at a folder boundary.
    const auto sibling = database.addOrUpdateSampleLibraryRecord ("Foo2", juce::URL (root.getChildFile ("Foo2")), "", {}, {}, {});
    const auto preset = database.addOrUpdatePreset ("P", juce::URL (foo.getChildFile ("P.qspreset")), self, "", {});

    database.syncSampleLibraries (foo, moved);

    EXPECT_EQ (database.getSampleLibrary (self).fileUrl.getLocalFile(), moved);
    // Only the part up to the moved folder is replaced: Foo/In 1 becomes Bar 2/In 1.
    EXPECT_EQ (database.getSampleLibrary (inner).fileUrl.getLocalFile(), moved.getChildFile ("In 1"));
    EXPECT_EQ (database.getSampleLibrary (sibling).fileUrl.getLocalFile(), root.getChildFile ("Foo2"));
    // Presets aren't part of this call; the row keeps the old path even though its library has
    // moved.
    EXPECT_EQ (database.getPreset (preset).fileUrl.getLocalFile(), foo.getChildFile ("P.qspreset"));
}

TEST_F (QSDatabaseRowsTest, RemovingMissingLibrariesDeletesAtAndBelowAndNotifiesEach)
{
    const auto root = folder.getChildFile ("Libs");
    // The underscore is a LIKE wildcard for one character, so an unescaped pattern for Foo_x would
    // also match FooAx and delete the lookalike below.
    const auto foo = root.getChildFile ("Foo_x");
    const auto self = database.addOrUpdateSampleLibraryRecord ("Foo", juce::URL (foo), "", {}, {}, {});
    const auto inner = database.addOrUpdateSampleLibraryRecord ("In", juce::URL (foo.getChildFile ("In")), "", {}, {}, {});
    const auto lookalike = database.addOrUpdateSampleLibraryRecord ("L", juce::URL (root.getChildFile ("FooAx")), "", {}, {}, {});
    database.addOrUpdatePreset ("P", juce::URL (foo.getChildFile ("P.qspreset")), self, "", {});

    database.removeMissingSampleLibraries (foo);

    // One event for each deleted row, with the folder's own library before the one inside it.
    EXPECT_EQ (listener.deletedLibraries, (std::vector<int> { self, inner }));
    EXPECT_EQ (database.getAllSampleLibraries().size(), 1);
    EXPECT_EQ (database.getAllSampleLibraries()[0].sampleLibraryId, lookalike);
    // The preset row outlives its library, so code that reads presets can meet a library key that
    // no longer has a row.
    EXPECT_EQ (scalar ("SELECT count(*) FROM presets"), "1");
}

TEST_F (QSDatabaseRowsTest, DeletingRowsNotifiesOnlyForRowsThatWent)
{
    const auto library = database.addOrUpdateSampleLibraryRecord ("L", juce::URL ("file:///l"), "", {}, {}, {});
    const auto preset = database.addOrUpdatePreset ("P", juce::URL ("file:///l/P.qspreset"), library, "", {});

    EXPECT_TRUE (database.deleteSampleLibrary (library));
    // The second delete finds nothing but still returns true. The result therefore doesn't tell
    // whether a row went; only the listener shows that.
    EXPECT_TRUE (database.deleteSampleLibrary (library));
    database.deletePreset (preset);
    database.deletePreset (preset);

    EXPECT_EQ (listener.deletedLibraries, std::vector<int> { library });
    EXPECT_EQ (listener.deletedPresets, std::vector<int> { preset });
    EXPECT_EQ (database.getPreset (preset).presetId, -1);
}

//==============================================================================
// Registering libraries and presets

TEST_F (QSDatabaseRowsTest, RegisteringALibraryTakesTheInfoFileAndTheProductsDownloadedVersion)
{
    const auto library = folder.getChildFile ("Keys");
    writeFile (library.getChildFile ("QSLibraryInfo.xml"), "<QuorelSamplerLibraryInfo name=\"Grand Keys\" productId=\"21\"/>");
    // The product row has to exist before the library is registered, since its downloaded version
    // is what later ends up in the info file.
    addProduct (21, "Keys Product", { 2, 1, 0 }, juce::URL ("https://example.com/keys.png"));

    // Both strings work in two directions. The name passed in gives way to the one in the info
    // file, and the empty product id is filled from there.
    juce::String name ("Keys"), productId;
    const auto key = database.addOrUpdateSampleLibrary (library, name, productId);
    ASSERT_GE (key, 0);
    EXPECT_EQ (name, "Grand Keys");
    EXPECT_EQ (productId, "21");

    const auto row = database.getSampleLibrary (key);
    EXPECT_EQ (row.name, "Grand Keys");
    EXPECT_EQ (row.productId, "21");
    EXPECT_EQ (row.fileUrl.getLocalFile(), library);

    // The product's version was unknown to the first look (no product id yet), so the info file
    // named the product and kept version 0.0.0; a second registration with the id takes it.
    juce::String name2, productId2 ("21");
    EXPECT_EQ (database.addOrUpdateSampleLibrary (library, name2, productId2), key);
    EXPECT_EQ (database.getSampleLibrary (key).version, QSVersion()); // an existing row keeps its version

    const auto xml = juce::XmlDocument::parse (library.getChildFile ("QSLibraryInfo.xml"));
    ASSERT_NE (xml, nullptr);
    // The two stores now differ: the info file has taken the product's 2.1.0, while the library
    // row still says 0.0.0.
    EXPECT_EQ (xml->getStringAttribute ("version"), "2.1.0");
    EXPECT_EQ (xml->getStringAttribute ("name"), "Grand Keys");
}

TEST_F (QSDatabaseRowsTest, RegisteringAKnownProductsLibraryWritesItsVersionAndKeepsTheProductInStep)
{
    const auto library = folder.getChildFile ("Pads");
    // The folder starts without an info file. Registering it with a known product id writes one,
    // which is parsed back below.
    library.createDirectory();
    addProduct (8, "Pads", { 1, 5, 0 });

    juce::String name ("Pads"), productId ("8");
    const auto key = database.addOrUpdateSampleLibrary (library, name, productId);
    EXPECT_EQ (database.getSampleLibrary (key).version, QSVersion (1, 5, 0));

    const auto xml = juce::XmlDocument::parse (library.getChildFile ("QSLibraryInfo.xml"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("version"), "1.5.0");
    EXPECT_EQ (xml->getStringAttribute ("productId"), "8");

    // A newer version in the info file moves the product's downloaded version.
    writeFile (library.getChildFile ("QSLibraryInfo.xml"),
               "<QuorelSamplerLibraryInfo name=\"Pads\" productId=\"8\" version=\"1.6\" coverArt=\"c.png\"/>");
    // Left empty so that the info file alone supplies the name and the product id.
    juce::String again, againId;
    database.addOrUpdateSampleLibrary (library, again, againId);
    // The short form "1.6" is read as 1.6.0, which is above the product's 1.5.0 and replaces it.
    // The relative cover name is resolved against the library folder.
    EXPECT_EQ (database.getProduct (8).downloadedVersion, QSVersion (1, 6, 0));
    EXPECT_EQ (database.getProduct (8).coverArtUrl.getLocalFile(), library.getChildFile ("c.png"));
}

TEST_F (QSDatabaseRowsTest, ALibraryNamingAProductWithoutRowIsLinkedByTextOnly)
{
    const auto library = folder.getChildFile ("Choir");
    writeFile (library.getChildFile ("QSLibraryInfo.xml"), "<QuorelSamplerLibraryInfo name=\"Choir\" productId=\"33\"/>");

    juce::String name, productId;
    const auto key = database.addOrUpdateSampleLibrary (library, name, productId);
    EXPECT_EQ (database.getSampleLibrary (key).productId, "33");
    // No product row is made up for id 33; the library simply carries the number as text.
    // addPresetFile behaves differently, as PresetNamingAnUnknownProductGetsAPlaceholderProduct
    // shows.
    EXPECT_EQ (database.getProduct (33).id, -1);
    EXPECT_EQ (database.getAllProducts().size(), 0);
}

TEST_F (QSDatabaseRowsTest, PresetFileInALibraryRegistersTheLibraryFirst)
{
    const auto library = folder.getChildFile ("Drums.qsbundle");
    const auto presetFile = writeFile (library.getChildFile ("Kit.qspreset"));
    writeFile (library.getChildFile ("QSLibraryInfo.xml"), "<QuorelSamplerLibraryInfo name=\"Drums\"/>");

    juce::String libraryName, productId;
    // Filled in by addPresetFile with the key of the library row it finds or adds on the way.
    int libraryKey = -1;
    const auto key = database.addPresetFile (presetFile, "Kit", libraryName, libraryKey, productId);
    ASSERT_GE (key, 0);
    EXPECT_GE (libraryKey, 0);
    EXPECT_EQ (libraryName, "Drums");

    const auto preset = database.getPreset (key);
    EXPECT_EQ (preset.sampleLibraryId, libraryKey);
    EXPECT_EQ (preset.name, "Kit");
    EXPECT_EQ (preset.fileUrl.getLocalFile(), presetFile);
    EXPECT_EQ (database.getPresetsForSampleLibrary (libraryKey).size(), 1);
    // The order matters: the preset row stores the library's key, so the library has to be added,
    // and announced, first.
    EXPECT_EQ (listener.added, (std::vector<int> { libraryKey, key }));
}

TEST_F (QSDatabaseRowsTest, PresetNamingAnUnknownProductGetsAPlaceholderProduct)
{
    const auto parent = folder.getChildFile ("Loose");
    // The base name fits but the extension doesn't, so this file supplies no name and the product
    // is called after the libraryName passed in.
    writeFile (parent.getChildFile ("QSLibraryInfo.txt"), "not the info file");
    const auto presetFile = writeFile (parent.getChildFile ("Lead.qspreset"));

    juce::String libraryName ("Loose Pack"), productId ("44");
    int libraryKey = 3;
    database.addPresetFile (presetFile, "Lead", libraryName, libraryKey, productId);

    const auto product = database.getProduct (44);
    // A row that wasn't found has id -1, so a value from 0 up proves that the placeholder was
    // really stored.
    EXPECT_GE (product.id, 0);
    EXPECT_EQ (product.name, "Loose Pack");
    EXPECT_FLOAT_EQ (product.price, 0.0f);
    EXPECT_EQ (product.publisherId, -1);
    EXPECT_EQ (database.findPresetByUrl (juce::URL (presetFile)).productId, "44");
}

// The URL identifies a preset, so reopening it never adds a row. The library key moves from -1 to
// 12 when one becomes known, and a later call with -1 must not wipe it out. The name stays as
// first stored, even when "Renamed" is passed.
TEST_F (QSDatabaseRowsTest, OpeningAPresetTwiceKeepsOneRowAndALaterLibraryKey)
{
    const juce::URL url ("file:///p/Lead.qspreset");
    const auto first = database.addOrUpdatePreset ("Lead", url, -1, "", {});
    EXPECT_EQ (database.addOrUpdatePreset ("Renamed", url, -1, "", {}), first);
    EXPECT_EQ (listener.added, std::vector<int> { first });

    EXPECT_EQ (database.addOrUpdatePreset ("Lead", url, 12, "5", {}), first);
    EXPECT_EQ (database.getPreset (first).sampleLibraryId, 12);
    EXPECT_EQ (database.getPreset (first).productId, "5");

    EXPECT_EQ (database.addOrUpdatePreset ("Lead", url, -1, "", {}), first);
    EXPECT_EQ (database.getPreset (first).sampleLibraryId, 12);
    EXPECT_EQ (database.getPreset (first).name, "Lead");
    EXPECT_EQ (scalar ("SELECT count(*) FROM presets"), "1");
}

TEST_F (QSDatabaseRowsTest, AnEmptyPresetUrlIsRefused)
{
    // An empty URL can't identify a preset, so the call returns -1, stores nothing and logs the
    // mistake.
    EXPECT_EQ (database.addOrUpdatePreset ("x", {}, -1, "", {}), -1);
    EXPECT_EQ (scalar ("SELECT count(*) FROM presets"), "0");
    EXPECT_TRUE (logText().contains ("Tried to call QSDatabase::addOrUpdatePreset with an empty `fileUrl`. Tsk tsk."));
}

//==============================================================================
// Products

TEST_F (QSDatabaseRowsTest, ProductUpdateKeepsValuesThatAreNotGiven)
{
    ASSERT_EQ (database.addOrUpdateProduct (10, "Full", juce::URL ("https://e.com/c.png"), { 2, 0, 0 }, { 1, 0, 0 }, "short",
                                            "long", 19.5f, "Pub", 4, 1700000000, juce::URL ("https://e.com/p"), false, "Full",
                                            false),
               10);
    // Empty texts and URLs, zero versions, a date of 0 and -1 for price and publisher all mean
    // "leave as it is". The two flags have no such value, so they are written as given and go from
    // false to true here.
    EXPECT_EQ (database.addOrUpdateProduct (10, "", {}, {}, {}, "", "", -1.0f, "", -1, 0, {}, true, "", true), 10);

    const auto product = database.getProduct (10);
    EXPECT_EQ (product.name, "Full");
    EXPECT_EQ (product.coverArtUrl.toString (true), "https://e.com/c.png");
    EXPECT_EQ (product.latestVersion, QSVersion (2, 0, 0));
    EXPECT_EQ (product.downloadedVersion, QSVersion (1, 0, 0));
    EXPECT_EQ (product.shortDescription, "short");
    EXPECT_EQ (product.longDescription, "long");
    EXPECT_FLOAT_EQ (product.price, 19.5f);
    EXPECT_EQ (product.publisherName, "Pub");
    EXPECT_EQ (product.publisherId, 4);
    EXPECT_EQ (product.releaseDate, 1700000000);
    EXPECT_EQ (product.onlineUrl.toString (true), "https://e.com/p");
    EXPECT_EQ (product.installationDirectory, "Full");
    EXPECT_TRUE (product.forPatronsOnly);
    EXPECT_TRUE (product.preserveArchiveHierarchy);
    EXPECT_EQ (scalar ("SELECT count(*) FROM products"), "1");
}

TEST_F (QSDatabaseRowsTest, ProductRules)
{
    // Negative store ids are refused before anything is stored; -1 is already the mark for "no
    // product".
    EXPECT_EQ (addProduct (-3, "Negative"), -1);
    EXPECT_EQ (scalar ("SELECT count(*) FROM products"), "0");

    // The return value is the store's id that was passed in, not the key of the new row.
    EXPECT_EQ (addProduct (2, "zeta"), 2);
    EXPECT_EQ (addProduct (1, "Alpha"), 1);
    EXPECT_FLOAT_EQ (database.getProduct (2).price, 0.0f);
    EXPECT_EQ (database.getProduct (2).latestVersion, QSVersion());
    EXPECT_EQ (scalar ("SELECT latest_version FROM products WHERE product_id = 2"), "0.0.0");

    const auto all = database.getAllProducts();
    ASSERT_EQ (all.size(), 2);
    EXPECT_EQ (all[0].name, "Alpha");

    EXPECT_EQ (database.getProduct (77).id, -1);
    EXPECT_EQ (database.getProduct (77).productId, -1);

    // Deleting a product that doesn't exist counts as success, as it does for libraries.
    EXPECT_TRUE (database.deleteProduct (77));
    EXPECT_TRUE (database.deleteProduct (2));
    EXPECT_EQ (database.getAllProducts().size(), 1);
}

TEST_F (QSDatabaseRowsTest, TheStoreIdIsUniqueInTheFile)
{
    addProduct (5, "Once");
    // Goes past the catalog with raw SQL, so the error comes from the table's own constraint and
    // not from a check in addOrUpdateProduct.
    EXPECT_THROW (runSql ("INSERT INTO products (product_id, name, short_description, long_description, cover_art_url, price, "
                          "publisher_name, publisher_id, release_date, online_url, latest_version, downloaded_version, "
                          "installation_directory) VALUES (5, 'Twice', '', '', '', 0, '', -1, 0, '', '0.0.0', '0.0.0', '')"),
                  QSSqliteError);
    EXPECT_EQ (scalar ("SELECT count(*) FROM products"), "1");
}

//==============================================================================
// Temporary folders

TEST_F (QSDatabaseRowsTest, TemporaryFolderRows)
{
    EXPECT_TRUE (database.addTempDirectory ("/tmp/b"));
    EXPECT_TRUE (database.addTempDirectory ("/tmp/a"));
    const auto firstTime = database.findTempDirectoryByPath ("/tmp/b").createdAt;
    EXPECT_GT (firstTime, 0);

    // Creation times are in milliseconds. Without this wait the second add could fall into the
    // same millisecond, and the strict comparison below would fail by chance.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return juce::Time::currentTimeMillis() > firstTime + 2; }, 1000));
    EXPECT_TRUE (database.addTempDirectory ("/tmp/b"));

    const auto all = database.getAllTempDirectories();
    // Adding /tmp/b again renewed its time instead of making a third row. The list is ordered by
    // path, so /tmp/a comes first although it was added later.
    ASSERT_EQ (all.size(), 2);
    EXPECT_EQ (all[0].path, "/tmp/a");
    EXPECT_EQ (all[1].path, "/tmp/b");
    EXPECT_GT (all[1].createdAt, firstTime);

    // Paths are compared with case, so /tmp/B is another folder than /tmp/b.
    EXPECT_EQ (database.findTempDirectoryByPath ("/tmp/B").tempDirectoryId, -1);
    EXPECT_EQ (database.findTempDirectoryByPath ("/tmp/missing").path, "");

    database.deleteTempDirectory (all[0].tempDirectoryId);
    EXPECT_EQ (database.getAllTempDirectories().size(), 1);
}

//==============================================================================
// Notifications and threads

TEST_F (QSDatabaseRowsTest, RowsAddedOnAnotherThreadAreAnnouncedOnTheMessageThread)
{
    int key = -1;
    std::thread writer ([&] { key = database.addOrUpdatePreset ("T", juce::URL ("file:///t.qspreset"), -1, "", {}); });
    // After the join the row is written and key can be read without a race, but the announcement
    // is still waiting for the message loop.
    writer.join();

    ASSERT_GE (key, 0);
    // Nothing has pumped the loop since the write, so an event here would mean that the listener
    // was called on the writer's thread.
    EXPECT_TRUE (listener.added.empty());
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !listener.added.empty(); }));
    EXPECT_EQ (listener.added, std::vector<int> { key });
    EXPECT_TRUE (listener.allOnMessageThread);

    std::thread toggler ([&] { database.togglePresetFavorite (key); });
    toggler.join();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return listener.favoriteChanges == 1; }));
    EXPECT_TRUE (listener.allOnMessageThread);
}

TEST_F (QSDatabaseRowsTest, ANotificationPostedForADestroyedCatalogIsDropped)
{
    // Declared outside the inner scope so that it outlives the catalog. A stray call would then be
    // recorded here instead of reaching a dead listener.
    RecordingListener late;

    {
        QSDatabase other (folder.getChildFile ("other.db"));
        other.addListener (&late);
        std::thread writer ([&] { other.addOrUpdatePreset ("T", juce::URL ("file:///t.qspreset"), -1, "", {}); });
        // The scope ends right after the join, without pumping, so the catalog is destroyed while
        // its notification is still queued.
        writer.join();
    }

    // Gives the queued message time to run. It has to notice that its catalog is gone and do
    // nothing.
    qstest::pumpFor (50);
    EXPECT_TRUE (late.added.empty());
}

TEST_F (QSDatabaseRowsTest, ConcurrentWritersOfTwoCatalogsOnOneFileLoseNothing)
{
    // A second catalog on the same file, so the two writers meet in SQLite's file locking and not
    // just in a lock inside one object.
    QSDatabase second (databaseFile);
    constexpr int rowsPerWriter = 150;
    std::atomic<int> failures { 0 };

    // Runs on both threads at once, hence the atomic counter. Failures are counted here and
    // checked after the joins. rowsPerWriter needs no capture because it is a compile-time
    // constant.
    const auto write = [&failures] (QSDatabase& db, int writer)
    {
        for (int i = 0; i < rowsPerWriter; ++i)
        {
            // Own rows, and rows that both writers add: those must end up once.
            const juce::URL own ("file:///w" + juce::String (writer) + "/" + juce::String (i) + ".qspreset");
            const juce::URL shared ("file:///shared/" + juce::String (i) + ".qspreset");

            // Both threads may look for a shared URL at the same moment and find no row. Looking
            // and inserting have to act as one step, or one of them would fail or add a duplicate.
            if (db.addOrUpdatePreset ("p", own, -1, "", {}) < 0 || db.addOrUpdatePreset ("s", shared, -1, "", {}) < 0)
                ++failures;

            // Both writers use the ids 1000 to 1149, so whoever comes second must turn its insert
            // into an update.
            if (db.addOrUpdateProduct (1000 + i, "P", {}, {}, {}, {}, {}, -1.0f, {}, -1, 0, {}, false, {}, false) < 0)
                ++failures;

            if (!db.addTempDirectory ("/tmp/shared-" + juce::String (i)))
                ++failures;
        }
    };

    std::thread a ([&] { write (database, 1); });
    std::thread b ([&] { write (second, 2); });
    a.join();
    b.join();

    EXPECT_EQ (failures.load(), 0);
    // 150 own rows for each of the two writers and 150 shared ones make 450. The distinct count
    // below must be the same, which rules out a URL stored twice.
    EXPECT_EQ (scalar ("SELECT count(*) FROM presets"), juce::String (3 * rowsPerWriter));
    EXPECT_EQ (scalar ("SELECT count(DISTINCT file_url) FROM presets"), juce::String (3 * rowsPerWriter));
    EXPECT_EQ (scalar ("SELECT count(*) FROM products"), juce::String (rowsPerWriter));
    EXPECT_EQ (scalar ("SELECT count(*) FROM temp_directories"), juce::String (rowsPerWriter));
    // Lets the notifications posted by the writer threads arrive while the fixture's listener is
    // still attached.
    qstest::pumpFor (10);
}
TEST_F (QSDatabaseRowsTest, AWriteWaitsForAnotherInstanceThatHoldsTheFile)
{
    // locked tells the test that the other connection holds the file; release only serves as a
    // timed wait.
    juce::WaitableEvent locked, release;
    std::atomic<bool> committed { false };

    // Another instance takes the write lock and keeps it for a while.
    std::thread otherInstance (
        [&]
        {
            auto connection = QSSqliteConnection::openFile (databaseFile);
            // IMMEDIATE takes the write lock at once. A plain BEGIN would wait until the first
            // write to take it.
            connection->execute ("BEGIN IMMEDIATE");
            connection->execute ("INSERT INTO temp_directories (path, created_at) VALUES ('/tmp/other', 1)");
            locked.signal();
            // Nobody signals this event, so the lock is held for the full 300 ms.
            release.wait (300);
            connection->execute ("COMMIT");
            committed = true;
        });

    // The catalog may write only after the lock is really taken; otherwise it could finish first
    // and the test would prove nothing.
    ASSERT_TRUE (locked.wait (5000));
    EXPECT_TRUE (database.addTempDirectory ("/tmp/mine"));
    EXPECT_TRUE (committed.load());
    otherInstance.join();

    EXPECT_EQ (scalar ("SELECT count(*) FROM temp_directories"), "2");
    // The wait has to stay silent: a busy file is no error as long as the lock is released in
    // time.
    EXPECT_FALSE (logText().contains ("database is locked"));
}
} // namespace
