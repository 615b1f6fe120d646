/*
 * Converts rows of the catalog's queries into record structs, and URLs and bookmarks into the text
 * their columns hold and back. The read functions fetch values by position, so each fits only a
 * statement whose SELECT list is the matching macro, in that order. A caller binds its statement
 * and passes it with a reader to readAll, which steps through the result and collects the records.
 * Whoever adds or moves a column has to change the macro, the indexes in its reader and the table
 * declaration together.
 */
#pragma once

#include "QSDatabasePreset.h"
#include "QSDatabaseProduct.h"
#include "QSDatabaseSampleLibrary.h"
#include "QSDatabaseSearchIndexFile.h"
#include "QSDatabaseTempDirectory.h"
#include "QSSqliteStatement.h"

/*
    How the catalog's records are stored: the column lists the queries select (in the tables'
    column order) and the text forms of values that are neither numbers nor plain text.
*/
namespace QSDatabaseRows
{
// These are macros rather than constants so that they can be pasted between string literals, as in
// "SELECT " QS_SEARCH_INDEX_COLUMNS " FROM search_index". Positions count from 0, so version is
// column 7 here.
#define QS_SAMPLE_LIBRARY_COLUMNS                                                                                                \
    "sample_library_id, name, file_url, product_id, cover_art_url, apple_bookmark, is_favorite, version"
#define QS_PRESET_COLUMNS "preset_id, sample_library_id, name, file_url, product_id, cover_art_url, apple_bookmark, is_favorite"
#define QS_PRODUCT_COLUMNS                                                                                                       \
    "id, product_id, name, short_description, long_description, cover_art_url, price, publisher_name, publisher_id, "            \
    "release_date, online_url, latest_version, downloaded_version, for_patrons_only, installation_directory, "                   \
    "preserve_archive_hierarchy"
#define QS_TEMP_DIRECTORY_COLUMNS "temp_directory_id, path, created_at"
#define QS_SEARCH_INDEX_COLUMNS "id, search_index, path, name, is_preset"

/** A URL is stored as its own text, parameters included. */
inline juce::String urlToText (const juce::URL& url)
{
    return url.toString (true);
}

// Empty text, the fill value of the URL columns, gives a default-constructed URL instead of going
// through the parser.
inline juce::URL urlFromText (const juce::String& text)
{
    return text.isEmpty() ? juce::URL() : juce::URL (text);
}

/** A bookmark is stored as the block's base-64 text: "0." for an empty block. */
inline juce::String bookmarkToText (const juce::MemoryBlock& block)
{
    return block.toBase64Encoding();
}

// The text has to start with the block's size and a dot. Anything else, such as an empty string,
// is refused and gives an empty block.
inline juce::MemoryBlock bookmarkFromText (const juce::String& text)
{
    juce::MemoryBlock block;

    if (!block.fromBase64Encoding (text))
        block.reset();

    return block;
}

// The statement must already stand on a row, that is, its last step() returned true. The same
// holds for the other readers.
inline QSDatabaseSampleLibrary readSampleLibrary (const QSSqliteStatement& row)
{
    QSDatabaseSampleLibrary library;
    library.sampleLibraryId = row.getInt (0);
    library.name = row.getText (1);
    library.fileUrl = urlFromText (row.getText (2));
    library.productId = row.getText (3);
    library.coverArtUrl = urlFromText (row.getText (4));
    library.appleBookmark = bookmarkFromText (row.getText (5));
    library.isFavorite = row.getBool (6);
    library.version = QSVersion::fromString (row.getText (7));
    return library;
}

inline QSDatabasePreset readPreset (const QSSqliteStatement& row)
{
    QSDatabasePreset preset;
    preset.presetId = row.getInt (0);
    preset.sampleLibraryId = row.getInt (1);
    preset.name = row.getText (2);
    preset.fileUrl = urlFromText (row.getText (3));
    preset.productId = row.getText (4);
    preset.coverArtUrl = urlFromText (row.getText (5));
    preset.appleBookmark = bookmarkFromText (row.getText (6));
    preset.isFavorite = row.getBool (7);
    return preset;
}

// The column order is not the member order: both descriptions come before the cover address, and
// the versions follow the online address. Check an index against QS_PRODUCT_COLUMNS, not against
// the struct.
inline QSDatabaseProduct readProduct (const QSSqliteStatement& row)
{
    QSDatabaseProduct product;
    product.id = row.getInt (0);
    product.productId = row.getInt (1);
    product.name = row.getText (2);
    product.shortDescription = row.getText (3);
    product.longDescription = row.getText (4);
    product.coverArtUrl = urlFromText (row.getText (5));
    product.price = (float) row.getDouble (6);
    product.publisherName = row.getText (7);
    product.publisherId = row.getInt (8);
    product.releaseDate = row.getInt64 (9);
    product.onlineUrl = urlFromText (row.getText (10));
    product.latestVersion = QSVersion::fromString (row.getText (11));
    product.downloadedVersion = QSVersion::fromString (row.getText (12));
    product.forPatronsOnly = row.getBool (13);
    product.installationDirectory = row.getText (14);
    product.preserveArchiveHierarchy = row.getBool (15);
    return product;
}

inline QSDatabaseTempDirectory readTempDirectory (const QSSqliteStatement& row)
{
    QSDatabaseTempDirectory folder;
    folder.tempDirectoryId = row.getInt (0);
    folder.path = row.getText (1);
    folder.createdAt = row.getInt64 (2);
    return folder;
}

inline QSDatabaseSearchIndexFile readSearchIndexFile (const QSSqliteStatement& row)
{
    // The values are passed by position. Path and name are both text, so swapping them would still
    // compile.
    return { row.getInt (0), row.getInt (1), row.getUtf8 (2), row.getUtf8 (3), row.getInt (4) };
}

// Pass a statement that is bound but not yet stepped: the loop steps before it reads, so a row
// already reached would be lost. No rows give an empty array.
template <typename Record, typename Reader>
juce::Array<Record> readAll (QSSqliteStatement& statement, Reader reader)
{
    juce::Array<Record> records;

    while (statement.step())
        records.add (reader (statement));

    return records;
}
} // namespace QSDatabaseRows
