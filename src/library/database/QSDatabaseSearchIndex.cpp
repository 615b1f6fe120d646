// The catalog's search index: two generations of the entries below the sample-library folder.

#include "QSDatabase.h"

#include "QSDatabaseRows.h"
#include "QSSqliteTransaction.h"

#include "core/QSFileUtilities.h"
#include "library/QSLibraryInfo.h"

using namespace QSDatabaseRows;

namespace
{
// The extension is tested first, so the disk is asked only about names that fit. A folder named
// like a preset does not count as one.
bool isPresetFile (const juce::File& file)
{
    return file.getFileExtension().equalsIgnoreCase (".qspreset") && file.existsAsFile();
}

/** The folder's direct children, files and folders, ordered by full path without regard to case. */
juce::Array<juce::File> listChildren (const juce::File& folder)
{
    auto children = findFilesRecursively (folder, 0, juce::File::findFilesAndDirectories, "*");

    // Sorting makes the order of the walk, and so the order in which rows are added, independent
    // of how the file system lists the folder.
    std::sort (children.begin(), children.end(),
               [] (const juce::File& a, const juce::File& b)
               { return a.getFullPathName().compareIgnoreCase (b.getFullPathName()) < 0; });

    return children;
}
} // namespace

// Cuts at the last dot only: "Pad 1.5.qspreset" gives "Pad 1.5". A name whose only dot comes
// first, such as ".hidden", is kept whole, as is one without a dot. Folder names pass through the
// same rule, so "Drums v1.2" is indexed as "Drums v1".
juce::String QSDatabase::getSearchName (const juce::File& file)
{
    const auto name = file.getFileName();
    const auto dot = name.lastIndexOfChar ('.');
    return dot > 0 ? name.substring (0, dot) : name;
}

// The generation in use is stored as text in the settings table, so every instance that opens the
// file reads the same number. The row is created with generation 1 the first time it is needed.
int QSDatabase::getCurrentSearchIndex()
{
    return guarded (1,
                    [] (QSSqliteConnection& connection)
                    {
                        {
                            // The first look takes place without a transaction, so the usual case
                            // of an existing row needs no write. Names in settings are not unique;
                            // the lowest id decides which row counts.
                            auto statement = connection.prepare ("SELECT value FROM settings WHERE name = ? ORDER BY id LIMIT 1");
                            statement.bindAll (currentIndexSettingName);

                            if (statement.step())
                                return juce::String::fromUTF8 (statement.getUtf8 (0).c_str()).getIntValue();
                        }

                        QSSqliteTransaction transaction (connection);
                        auto statement = connection.prepare ("SELECT value FROM settings WHERE name = ? ORDER BY id LIMIT 1");
                        statement.bindAll (currentIndexSettingName);

                        // Another instance may have created the row since the first look.
                        if (statement.step())
                            return juce::String::fromUTF8 (statement.getUtf8 (0).c_str()).getIntValue();

                        // The value column is TEXT, hence the quoted '1'; the reads above turn it
                        // back into a number.
                        connection.run ("INSERT INTO settings (name, value) VALUES (?, '1')", currentIndexSettingName);
                        transaction.commit();
                        return 1;
                    });
}

// This is the switch between generations: search and the preset path queries look the number up on
// each call, so they move to the other set of rows as soon as this is committed.
bool QSDatabase::setCurrentSearchIndex (int generation)
{
    return guarded (false,
                    [generation] (QSSqliteConnection& connection)
                    {
                        QSSqliteTransaction transaction (connection);
                        const auto value = juce::String (generation);

                        // An UPDATE that touched no row means that the setting does not exist yet,
                        // so it is inserted. Both steps share a transaction to keep another
                        // instance from adding the row in between.
                        if (connection.run ("UPDATE settings SET value = ? WHERE name = ?", value, currentIndexSettingName) == 0)
                            connection.run ("INSERT INTO settings (name, value) VALUES (?, ?)", currentIndexSettingName, value);

                        transaction.commit();
                        return true;
                    });
}

// Rows of the other generation stay, so searches can go on while this one is emptied and refilled.
void QSDatabase::clearSearchIndex (int generation)
{
    guardedVoid ([generation] (QSSqliteConnection& connection)
                 { connection.run ("DELETE FROM search_index WHERE search_index = ?", generation); });
}

// Returns the new row's key, or -1 on failure. The is_preset column holds the kind of entry rather
// than a yes or no; the preset path queries look for 2 in it. Nothing in the table prevents
// duplicates: adding a path twice to a generation gives two rows, so callers clear or remove
// first.
int QSDatabase::addSearchIndexEntry (int generation, const juce::File& path, const juce::String& name, int kind)
{
    return guarded (-1,
                    [&] (QSSqliteConnection& connection)
                    {
                        return (int) connection.insert ("INSERT INTO search_index (search_index, path, name, is_preset) "
                                                        "VALUES (?, ?, ?, ?)",
                                                        generation, path.getFullPathName(), name, kind);
                    });
}

// A result of true means that the statement ran, not that there was an entry to remove.
bool QSDatabase::removeSearchIndexEntry (int generation, const juce::File& path)
{
    return guarded (false,
                    [&] (QSSqliteConnection& connection)
                    {
                        connection.run ("DELETE FROM search_index WHERE search_index = ? AND path = ?", generation,
                                        path.getFullPathName());
                        return true;
                    });
}

void QSDatabase::updateSearchIndexEntry (const juce::File& oldPath, const juce::File& newPath, const juce::String& newName,
                                         int kind)
{
    // rebuildSearchIndex holds the same lock for its whole run. Without it, a rebuild could switch
    // generations between the lookup below and the writes, and the change would land in the set
    // that is no longer searched. The price is that this call waits for a running rebuild.
    const juce::ScopedLock sl (searchIndexLock);
    const auto generation = getCurrentSearchIndex();

    removeSearchIndexEntry (generation, oldPath);

    if (addSearchIndexEntry (generation, newPath, newName, kind) < 0)
    {
        qsLogError ("The database class was unable to add preset to the search index.");
        return;
    }

    // A folder's contents have new paths too, so they are walked and entered again below the new
    // location.
    if (kind == QSDatabaseSearchIndexFile::kindFolder)
        indexFolder (generation, newPath, searchIndexDepth, {});
}

// Drops the walk's result, so a walk cut short by shutdown goes unreported. rebuildSearchIndex
// calls walkFolder itself because it has to know.
void QSDatabase::indexFolder (int generation, const juce::File& folder, int depth, const juce::String& productId)
{
    walkFolder (generation, folder, depth, productId);
}

void QSDatabase::indexLibraryFolder (int generation, const juce::File& folder, int depth, int sampleLibraryId)
{
    walkLibraryFolder (generation, folder, depth, sampleLibraryId);
}

// Sorts each child into preset, sample library or plain folder, in that order, so a library folder
// is not taken for a plain one. Depth counts the levels still to be entered: with 1, "a" and "a/b"
// below the folder are indexed but "a/b/c" is not. Besides the index entries, the walk also
// registers the presets and libraries it finds. Returns false only when shutdown stopped it, and
// each level passes that up at once.
bool QSDatabase::walkFolder (int generation, const juce::File& folder, int depth, const juce::String& productId)
{
    for (const auto& child : listChildren (folder))
    {
        // A catalog that is going away stops here; the half-built generation never becomes current.
        if (isShuttingDown())
            return false;

        const auto name = getSearchName (child);

        if (isPresetFile (child))
        {
            // Fresh variables for each child, so nothing that the call stores in them reaches the
            // next preset. The key -1 stands for a preset outside any library.
            juce::String libraryName, presetProductId (productId);
            int libraryKey = -1;
            addPresetFile (child, name, libraryName, libraryKey, presetProductId);
            addSearchIndexEntry (generation, child, name, QSDatabaseSearchIndexFile::kindPreset);
        }
        else if (QSLibraryInfo::isSampleLibrary (child))
        {
            // The library is registered before its contents are walked, because the presets inside
            // need its key. The index entry uses libraryName as it stands after that call, not the
            // name taken from the file.
            juce::String libraryName (name), libraryProductId (productId);
            const auto libraryKey = addOrUpdateSampleLibrary (child, libraryName, libraryProductId, {});
            addSearchIndexEntry (generation, child, libraryName, QSDatabaseSearchIndexFile::kindSampleLibrary);

            if (child.isDirectory() && depth > 0 && !walkLibraryFolder (generation, child, depth - 1, libraryKey))
                return false;
        }
        else if (child.isDirectory())
        {
            addSearchIndexEntry (generation, child, name, QSDatabaseSearchIndexFile::kindFolder);

            if (depth > 0 && !walkFolder (generation, child, depth - 1, productId))
                return false;
        }
    }

    return true;
}

// Inside a library only presets get index entries. Subfolders are entered but not listed, and a
// library nested in another is treated as an ordinary folder, so its presets are filed under the
// outer library's key. At depth 0 only the presets directly in the folder are found.
bool QSDatabase::walkLibraryFolder (int generation, const juce::File& folder, int depth, int sampleLibraryId)
{
    for (const auto& child : listChildren (folder))
    {
        if (isShuttingDown())
            return false;

        if (isPresetFile (child))
        {
            const auto name = getSearchName (child);
            juce::String libraryName, productId;
            addPresetFile (child, name, libraryName, sampleLibraryId, productId);
            addSearchIndexEntry (generation, child, name, QSDatabaseSearchIndexFile::kindPreset);
        }
        else if (child.isDirectory() && depth > 0)
        {
            if (!walkLibraryFolder (generation, child, depth - 1, sampleLibraryId))
                return false;
        }
    }

    return true;
}

// Writes into the generation that is being searched, so entries show up while the walk is still
// going on. The product id is handed to presets outside a library and to the libraries found.
void QSDatabase::addFolderToSearchIndex (const juce::File& folder, const juce::String& productId)
{
    indexFolder (getCurrentSearchIndex(), folder, searchIndexDepth, productId);
}

// The task holds a copy of the folder but a plain pointer to this object, so the object must
// outlive its queued tasks. The shutdown checks in the walks keep that wait short.
void QSDatabase::rebuildSearchIndexAsync (const juce::File& libraryFolder)
{
    worker.addTask ([this, libraryFolder] { rebuildSearchIndex (libraryFolder); });
}

void QSDatabase::rebuildSearchIndex (const juce::File& libraryFolder)
{
    const juce::ScopedLock sl (searchIndexLock);
    // Work goes to the generation not in use: 1 leads to 2, and every other value to 1.
    const auto target = getCurrentSearchIndex() == 1 ? 2 : 1;

    // The target still holds the rows of an earlier or interrupted rebuild, which would otherwise
    // appear next to the new ones.
    clearSearchIndex (target);

    // Until this switch, searches keep using the previous generation in full. After an interrupted
    // walk the number stays as it was, and the partial rows wait for the next rebuild to clear
    // them.
    if (walkFolder (target, libraryFolder, searchIndexDepth, {}))
        setCurrentSearchIndex (target);
}

// Finds entries of one kind whose name contains the text and whose path begins with folderPath; an
// empty text or path matches everything. The path is a plain text prefix, so "/Lib" also covers
// "/Lib2/x" unless the caller ends it with a separator. LIKE and NOCASE ignore case for ASCII
// letters only.
juce::Array<QSDatabaseSearchIndexFile> QSDatabase::search (const juce::String& text, int kind, const juce::String& folderPath)
{
    return guarded (juce::Array<QSDatabaseSearchIndexFile>(),
                    [&] (QSSqliteConnection& connection)
                    {
                        const auto generation = getCurrentSearchIndex();

                        // Bound values; a quote in them is just a character, "%" and "_" are LIKE wildcards.
                        auto statement = connection.prepare ("SELECT " QS_SEARCH_INDEX_COLUMNS " FROM search_index "
                                                             "WHERE name LIKE '%' || ? || '%' AND path LIKE ? || '%' "
                                                             "AND search_index = ? AND is_preset = ? "
                                                             "ORDER BY name COLLATE NOCASE ASC");
                        statement.bindAll (text, folderPath, generation, kind);
                        return readAll<QSDatabaseSearchIndexFile> (statement, readSearchIndexFile);
                    });
}

// Takes the smallest indexed preset path greater than the given one, which need not be in the
// index itself. After the last preset the result is an empty File; there is no wrap to the start.
// Paths compare byte by byte, so "/Lib/Zoo" comes before "/Lib/bass", unlike in the order of
// listChildren.
juce::File QSDatabase::getNextPresetPath (const juce::File& path)
{
    return guarded (juce::File(),
                    [&] (QSSqliteConnection& connection)
                    {
                        const auto generation = getCurrentSearchIndex();
                        auto statement = connection.prepare ("SELECT path FROM search_index WHERE path > ? AND search_index = ? "
                                                             "AND is_preset = 2 ORDER BY path ASC LIMIT 1");
                        statement.bindAll (path.getFullPathName(), generation);
                        return statement.step() ? juce::File (statement.getText (0)) : juce::File();
                    });
}

juce::File QSDatabase::getPreviousPresetPath (const juce::File& path)
{
    return guarded (juce::File(),
                    [&] (QSSqliteConnection& connection)
                    {
                        const auto generation = getCurrentSearchIndex();
                        // Descending order makes LIMIT 1 pick the nearest smaller path; ascending
                        // order would return the first preset of the whole index each time.
                        auto statement = connection.prepare ("SELECT path FROM search_index WHERE path < ? AND search_index = ? "
                                                             "AND is_preset = 2 ORDER BY path DESC LIMIT 1");
                        statement.bindAll (path.getFullPathName(), generation);
                        return statement.step() ? juce::File (statement.getText (0)) : juce::File();
                    });
}
