// The catalog's sample-library and preset rows.

#include "QSDatabase.h"

#include "QSDatabaseRows.h"
#include "QSSqliteTransaction.h"

#include "library/QSLibraryInfo.h"

using namespace QSDatabaseRows;

namespace
{
/** A product id names a store product when it is a positive decimal number. */
bool isStoreProductId (const juce::String& productId)
{
    // getIntValue reads leading digits and gives 0 when there are none, so "abc", "0" and "-5" all
    // count as having no store product. Callers use this test before they convert the id to the
    // integer that getProduct takes.
    return productId.isNotEmpty() && productId.getIntValue() > 0;
}

// Runs on the connection it is given and does not go through guarded, so an SQL error passes
// straight up to the caller. An unknown key gives an empty array; the callers decide whether that
// is an error (readSampleLibraryByKey) or a quiet no-op (toggleSampleLibraryFavorite).
juce::Array<QSDatabaseSampleLibrary> getSampleLibrariesWithKey (QSSqliteConnection& connection, int sampleLibraryId)
{
    auto statement =
        connection.prepare ("SELECT " QS_SAMPLE_LIBRARY_COLUMNS " FROM sample_libraries WHERE sample_library_id = ?");
    statement.bindAll (sampleLibraryId);
    return readAll<QSDatabaseSampleLibrary> (statement, readSampleLibrary);
}

// The preset counterpart of getSampleLibrariesWithKey, with the same contract: errors propagate
// and an unknown key gives an empty array.
juce::Array<QSDatabasePreset> getPresetsWithKey (QSSqliteConnection& connection, int presetId)
{
    auto statement = connection.prepare ("SELECT " QS_PRESET_COLUMNS " FROM presets WHERE preset_id = ?");
    statement.bindAll (presetId);
    return readAll<QSDatabasePreset> (statement, readPreset);
}
} // namespace

//==============================================================================
// Sample libraries

int QSDatabase::addOrUpdateSampleLibrary (const juce::File& folder, juce::String& name, juce::String& productId,
                                          const QSVersion& givenVersion)
{
    // A working copy, because the version may be filled in from the product row and is then handed
    // to readLibraryInfo along with the other values.
    auto version = givenVersion;
    juce::URL coverArt;
    // Stays default-constructed when there is no store product; the id >= 0 tests below then skip
    // every product step.
    QSDatabaseProduct product;

    if (isStoreProductId (productId))
        product = getProduct (productId.getIntValue());

    // The caller's version has priority. The product's downloaded version is a fallback, used only
    // when the caller gave none and the product row really holds one.
    if (version == QSVersion() && product.id >= 0 && product.downloadedVersion != QSVersion())
        version = product.downloadedVersion;

    // The cover known for the product goes in before the info file is read, so it can be written
    // to the folder even if the caller supplied nothing.
    if (product.id >= 0 && urlToText (product.coverArtUrl).isNotEmpty())
        coverArt = product.coverArtUrl;

    // The info file is read and written outside the query lock; the queries below take it.
    QSLibraryInfo::readLibraryInfo (folder, name, productId, coverArt, version);
    // Written back after the read, so the folder's info file holds the same name, product id,
    // cover and version that go into the database below.
    QSLibraryInfo::writeLibraryInfo (folder, name, productId, coverArt, version);

    // Looked up a second time because readLibraryInfo can change productId: a library that arrived
    // with an empty id may have one now. Keeping the first result would miss that product or
    // update the wrong one.
    product = isStoreProductId (productId) ? getProduct (productId.getIntValue()) : QSDatabaseProduct();

    if (product.id >= 0)
    {
        // Collects both possible changes so that the product row is written at most once, and not
        // at all when the folder brought nothing new.
        auto changed = false;

        // An empty cover means "unknown" and must not erase the stored one. With a stored cover A,
        // an empty value leaves A in place, A again causes no write, and B replaces it.
        if (urlToText (coverArt).isNotEmpty() && urlToText (coverArt) != urlToText (product.coverArtUrl))
        {
            product.coverArtUrl = coverArt;
            changed = true;
        }

        // The same rule for the version: a default QSVersion is treated as "unknown" and never
        // overwrites a known one.
        if (version != QSVersion() && version != product.downloadedVersion)
        {
            product.downloadedVersion = version;
            changed = true;
        }

        if (changed)
            updateProductRow (product);
    }

    // The bookmark is passed empty, which leaves the bookmark of an already catalogued library as
    // it was.
    return addOrUpdateSampleLibraryRecord (name, juce::URL (folder), productId, {}, coverArt, version);
}

// The file URL identifies the library. A new URL inserts a row with all the values; for a known
// URL just the bookmark and the product id are updated, and name, cover and version stay as
// stored. Returns the key in both cases, or -1 if the database work fails.
int QSDatabase::addOrUpdateSampleLibraryRecord (const juce::String& name, const juce::URL& fileUrl, const juce::String& productId,
                                                const juce::MemoryBlock& bookmark, const juce::URL& coverArtUrl,
                                                const QSVersion& version)
{
    // Set from inside the lambda, so that the code after guarded can tell a fresh row from one
    // that was already there. The returned key alone cannot show this.
    int addedKey = -1;

    // The first argument of guarded is the result handed back when the work fails, here -1. The
    // methods called inside use guarded again on the same thread, so the query lock has to be
    // re-entrant, which a JUCE CriticalSection is.
    const auto key = guarded (-1,
                              [&] (QSSqliteConnection& connection)
                              {
                                  // Lookup and insert belong to one transaction, so the decision
                                  // "not there yet" still holds when the row is written.
                                  QSSqliteTransaction transaction (connection);
                                  const auto existing = findSampleLibraryByUrl (fileUrl);

                                  if (existing.sampleLibraryId < 0)
                                  {
                                      // The insert yields the new row's key, which is narrowed to
                                      // int because keys are ints throughout this class. A new
                                      // library starts as not favorite.
                                      const auto newKey = (int) connection.insert (
                                          "INSERT INTO sample_libraries (name, file_url, product_id, cover_art_url, "
                                          "apple_bookmark, is_favorite, version) VALUES (?, ?, ?, ?, ?, ?, ?)",
                                          name, urlToText (fileUrl), productId, urlToText (coverArtUrl),
                                          bookmarkToText (bookmark), false, version.toString());
                                      transaction.commit();
                                      // Assigned after the commit: if the commit throws, addedKey
                                      // stays -1 and no listener hears of a row that does not
                                      // exist.
                                      addedKey = newKey;
                                      return newKey;
                                  }

                                  // An empty bookmark or product id means "not supplied". Without
                                  // these checks a plain rescan of a folder, which passes an empty
                                  // bookmark, would wipe the stored one.
                                  if (bookmark.getSize() > 0)
                                      setSampleLibraryBookmark (existing.sampleLibraryId, bookmark);

                                  if (productId.isNotEmpty())
                                      setSampleLibraryProductId (existing.sampleLibraryId, productId);

                                  transaction.commit();
                                  return existing.sampleLibraryId;
                              });

    // Announced once the row is committed, so a listener that reads it finds it.
    if (addedKey >= 0)
        deliverRowAdded (addedKey);

    return key;
}

// Compares the complete URL text, so the same folder spelled differently counts as another
// library. If several rows share a URL, the one with the lowest key wins, which keeps repeated
// lookups stable. When nothing matches, the result is a default object, which
// addOrUpdateSampleLibraryRecord recognises by its negative key.
QSDatabaseSampleLibrary QSDatabase::findSampleLibraryByUrl (const juce::URL& url)
{
    return guarded (QSDatabaseSampleLibrary(),
                    [&url] (QSSqliteConnection& connection)
                    {
                        auto statement = connection.prepare ("SELECT " QS_SAMPLE_LIBRARY_COLUMNS " FROM sample_libraries "
                                                             "WHERE file_url = ? ORDER BY sample_library_id LIMIT 1");
                        statement.bindAll (urlToText (url));
                        return statement.step() ? readSampleLibrary (statement) : QSDatabaseSampleLibrary();
                    });
}

// Matches the text anywhere inside the file_url column; the name column is not consulted. SQLite's
// LIKE ignores case for ASCII letters by default. An empty text becomes the pattern "%%", which
// matches every row that has a URL.
juce::Array<QSDatabaseSampleLibrary> QSDatabase::findSampleLibrariesByName (const juce::String& text)
{
    return guarded (juce::Array<QSDatabaseSampleLibrary>(),
                    [&text] (QSSqliteConnection& connection)
                    {
                        // The text is a bound value; its "%" and "_" still act as LIKE wildcards.
                        auto statement = connection.prepare ("SELECT " QS_SAMPLE_LIBRARY_COLUMNS " FROM sample_libraries "
                                                             "WHERE file_url LIKE '%' || ? || '%'");
                        statement.bindAll (text);
                        return readAll<QSDatabaseSampleLibrary> (statement, readSampleLibrary);
                    });
}

// Throws when the key is unknown, and uses the connection without taking the query lock itself, so
// call it only from inside guarded. The setters below also use it purely as an existence check.
QSDatabaseSampleLibrary QSDatabase::readSampleLibraryByKey (int sampleLibraryId)
{
    const auto found = getSampleLibrariesWithKey (getConnection(), sampleLibraryId);

    if (found.isEmpty())
        throw QSSqliteError::notFound();

    return found.getFirst();
}

// The public form of readSampleLibraryByKey: guarded takes the lock and turns the "not found"
// exception into a default object.
QSDatabaseSampleLibrary QSDatabase::getSampleLibrary (int sampleLibraryId)
{
    return guarded (QSDatabaseSampleLibrary(),
                    [this, sampleLibraryId] (QSSqliteConnection&) { return readSampleLibraryByKey (sampleLibraryId); });
}

juce::Array<QSDatabaseSampleLibrary> QSDatabase::getAllSampleLibraries()
{
    return guarded (juce::Array<QSDatabaseSampleLibrary>(),
                    [] (QSSqliteConnection& connection)
                    {
                        // NOCASE folds ASCII letters, so "alto" sorts before "Brass". SQLite's
                        // default binary order would put every capital letter first.
                        auto statement = connection.prepare ("SELECT " QS_SAMPLE_LIBRARY_COLUMNS " FROM sample_libraries "
                                                             "ORDER BY name COLLATE NOCASE ASC");
                        return readAll<QSDatabaseSampleLibrary> (statement, readSampleLibrary);
                    });
}

// Several folders can belong to one product, hence an array. The query has no ORDER BY, so callers
// must not rely on the order of the rows.
juce::Array<QSDatabaseSampleLibrary> QSDatabase::getSampleLibrariesForProduct (const juce::String& productId)
{
    return guarded (juce::Array<QSDatabaseSampleLibrary>(),
                    [&productId] (QSSqliteConnection& connection)
                    {
                        auto statement = connection.prepare ("SELECT " QS_SAMPLE_LIBRARY_COLUMNS " FROM sample_libraries "
                                                             "WHERE product_id = ?");
                        statement.bindAll (productId);
                        return readAll<QSDatabaseSampleLibrary> (statement, readSampleLibrary);
                    });
}

juce::Array<QSDatabaseSampleLibrary> QSDatabase::getFavoriteSampleLibraries()
{
    return guarded (juce::Array<QSDatabaseSampleLibrary>(),
                    [] (QSSqliteConnection& connection)
                    {
                        // Relies on the flag being stored as the number 1, which is how a bound
                        // true from toggleSampleLibraryFavorite has to arrive in the column.
                        auto statement = connection.prepare ("SELECT " QS_SAMPLE_LIBRARY_COLUMNS " FROM sample_libraries "
                                                             "WHERE is_favorite = 1 ORDER BY name COLLATE NOCASE ASC");
                        return readAll<QSDatabaseSampleLibrary> (statement, readSampleLibrary);
                    });
}

// Flips the flag and returns the row as it is after the change. An unknown key gives a default
// object and sends no notification.
QSDatabaseSampleLibrary QSDatabase::toggleSampleLibraryFavorite (int sampleLibraryId)
{
    auto changed = false;

    auto result = guarded (QSDatabaseSampleLibrary(),
                           [&] (QSSqliteConnection& connection)
                           {
                               // The flag is read and written back inverted, so both steps share a
                               // transaction; a change slipping in between would otherwise be
                               // lost.
                               QSSqliteTransaction transaction (connection);
                               const auto found = getSampleLibrariesWithKey (connection, sampleLibraryId);

                               // Leaves without a commit, as nothing has been written, and with
                               // changed still false.
                               if (found.isEmpty())
                                   return QSDatabaseSampleLibrary();

                               auto library = found.getFirst();
                               library.isFavorite = !library.isFavorite;
                               connection.run ("UPDATE sample_libraries SET is_favorite = ? WHERE sample_library_id = ?",
                                               library.isFavorite, library.sampleLibraryId);
                               transaction.commit();
                               // Set after the commit, so a failed update or commit does not
                               // announce a change.
                               changed = true;
                               return library;
                           });

    // Sent after guarded has returned, so listeners that query the favorites see the committed
    // state.
    if (changed)
        sendFavoritesChanged();

    return result;
}

// Changes the name column alone. The info file in the library's folder, which
// addOrUpdateSampleLibrary writes, is not touched here.
bool QSDatabase::renameSampleLibrary (int sampleLibraryId, const juce::String& name)
{
    return guarded (false,
                    [&] (QSSqliteConnection& connection)
                    {
                        QSSqliteTransaction transaction (connection);
                        // The result is dropped on purpose: the call is there to throw for an
                        // unknown key. An UPDATE that matches no row is not an error in SQL, so
                        // without this line the method would return true for a library that does
                        // not exist.
                        readSampleLibraryByKey (sampleLibraryId);
                        connection.run ("UPDATE sample_libraries SET name = ? WHERE sample_library_id = ?", name,
                                        sampleLibraryId);
                        transaction.commit();
                        return true;
                    });
}

// Stores the id exactly as given, so an empty string clears the link to the product. The "empty
// means keep" rule lives in addOrUpdateSampleLibraryRecord, which does not call this method for an
// empty id.
bool QSDatabase::setSampleLibraryProductId (int sampleLibraryId, const juce::String& productId)
{
    return guarded (false,
                    [&] (QSSqliteConnection& connection)
                    {
                        QSSqliteTransaction transaction (connection);
                        readSampleLibraryByKey (sampleLibraryId);
                        connection.run ("UPDATE sample_libraries SET product_id = ? WHERE sample_library_id = ?", productId,
                                        sampleLibraryId);
                        transaction.commit();
                        return true;
                    });
}

// Like the product id setter, it writes whatever it gets, including an empty bookmark. The block
// is converted to text because the column holds text.
bool QSDatabase::setSampleLibraryBookmark (int sampleLibraryId, const juce::MemoryBlock& bookmark)
{
    return guarded (false,
                    [&] (QSSqliteConnection& connection)
                    {
                        QSSqliteTransaction transaction (connection);
                        readSampleLibraryByKey (sampleLibraryId);
                        connection.run ("UPDATE sample_libraries SET apple_bookmark = ? WHERE sample_library_id = ?",
                                        bookmarkToText (bookmark), sampleLibraryId);
                        transaction.commit();
                        return true;
                    });
}

// Moves a library to a new URL and, where needed, its cover with it. Both updates are in one
// transaction, so the row cannot end up with the new folder and the old cover path.
bool QSDatabase::setSampleLibraryFileUrl (int sampleLibraryId, const juce::URL& url)
{
    return guarded (false,
                    [&] (QSSqliteConnection& connection)
                    {
                        QSSqliteTransaction transaction (connection);
                        // Read before the update because the old folder is needed below to work
                        // out where the cover sat. It also fails the call for an unknown key.
                        const auto library = readSampleLibraryByKey (sampleLibraryId);
                        connection.run ("UPDATE sample_libraries SET file_url = ? WHERE sample_library_id = ?", urlToText (url),
                                        sampleLibraryId);

                        // A cover inside the library's folder moves with the folder.
                        if (library.fileUrl.isLocalFile() && library.coverArtUrl.isLocalFile() && url.isLocalFile())
                        {
                            // Reached only when all three URLs are local files, since folder
                            // arithmetic makes no sense for a web address. A cover on a web server
                            // keeps its URL.
                            const auto oldFolder = library.fileUrl.getLocalFile();
                            const auto cover = library.coverArtUrl.getLocalFile();

                            // The part of the path below the old folder is reattached to the new
                            // one. Moving /A/Piano to /B/Piano turns the cover
                            // /A/Piano/art/front.png into art/front.png and then
                            // /B/Piano/art/front.png. A cover outside the old folder did not move
                            // and is left alone.
                            if (cover.isAChildOf (oldFolder))
                                connection.run ("UPDATE sample_libraries SET cover_art_url = ? WHERE sample_library_id = ?",
                                                urlToText (juce::URL (
                                                    url.getLocalFile().getChildFile (cover.getRelativePathFrom (oldFolder)))),
                                                sampleLibraryId);
                        }

                        transaction.commit();
                        return true;
                    });
}

// Finds the library stored at the folder itself and those in any depth beneath it. Used by
// syncSampleLibraries and removeMissingSampleLibraries, so widening the match would move or delete
// unrelated rows.
juce::Array<QSDatabaseSampleLibrary> QSDatabase::getSampleLibrariesAtOrBelow (const juce::File& folder)
{
    return guarded (juce::Array<QSDatabaseSampleLibrary>(),
                    [&folder] (QSSqliteConnection& connection)
                    {
                        // Compared as text, not with LIKE: "%" escapes and "_" in URLs are ordinary characters.
                        const auto prefix = urlToText (juce::URL (folder));
                        // ?2 appears twice but is one parameter, so two values are bound for three
                        // placeholders.
                        auto statement = connection.prepare ("SELECT " QS_SAMPLE_LIBRARY_COLUMNS " FROM sample_libraries "
                                                             "WHERE file_url = ?1 OR substr(file_url, 1, length(?2)) = ?2 "
                                                             "ORDER BY sample_library_id");
                        // The added slash ends the match at a folder boundary. For /Libs the
                        // prefix is /Libs/, which accepts /Libs/Piano but not /Libs2/Piano; the
                        // folder itself has no trailing slash and is caught by the comparison with
                        // ?1.
                        statement.bindAll (prefix, prefix + "/");
                        return readAll<QSDatabaseSampleLibrary> (statement, readSampleLibrary);
                    });
}

// Rewrites the stored URLs after a folder was moved or renamed; no files are touched. Each library
// is updated in its own transaction, so if one update fails, the others still take effect.
void QSDatabase::syncSampleLibraries (const juce::File& oldFolder, const juce::File& newFolder)
{
    // Held over the listing and all the updates, so no other thread can change the rows in
    // between. The calls inside take the same lock again, which works because it is re-entrant.
    const juce::ScopedLock sl (queryLock);
    const auto oldPrefix = urlToText (juce::URL (oldFolder));
    const auto newPrefix = urlToText (juce::URL (newFolder));

    for (const auto& library : getSampleLibrariesAtOrBelow (oldFolder))
    {
        const auto oldText = urlToText (library.fileUrl);
        // Swaps the leading part of the URL text and keeps the rest. Moving /Old to /New cuts 4
        // characters from /Old/Piano, leaving /Piano, which gives /New/Piano. For the folder
        // itself nothing remains and the result is /New. The cut is valid because
        // getSampleLibrariesAtOrBelow returns only URLs that start with the old prefix.
        const auto newText = newPrefix + oldText.substring (oldPrefix.length());

        // Goes through the setter and not a bulk UPDATE, so that covers inside the moved folders
        // follow too. Equal texts, as when both folders are the same, cause no write.
        if (newText != oldText)
            setSampleLibraryFileUrl (library.sampleLibraryId, juce::URL (newText));
    }
}

// Deletes the row of every library at or below the folder. It does not look at the disk, so the
// caller must already know that the folder is gone.
void QSDatabase::removeMissingSampleLibraries (const juce::File& folder)
{
    const juce::ScopedLock sl (queryLock);

    // The loop runs over an array fetched beforehand, so deleting rows does not disturb it. Each
    // deletion notifies the listeners separately.
    for (const auto& library : getSampleLibrariesAtOrBelow (folder))
        deleteSampleLibrary (library.sampleLibraryId);
}

// Returns true even when no row had the key: the library is absent afterwards, which is what was
// asked for. False means that the database work failed.
bool QSDatabase::deleteSampleLibrary (int sampleLibraryId)
{
    return guarded (false,
                    [this, sampleLibraryId] (QSSqliteConnection& connection)
                    {
                        // run gives the number of rows affected, so listeners hear of a deletion
                        // only if there was one. The key is captured by value, so the callback
                        // does not depend on this call's variables.
                        if (connection.run ("DELETE FROM sample_libraries WHERE sample_library_id = ?", sampleLibraryId) > 0)
                            callListeners ([sampleLibraryId] (Listener& l) { l.sampleLibraryDeleted (sampleLibraryId); });

                        return true;
                    });
}

//==============================================================================
// Presets

int QSDatabase::addPresetFile (const juce::File& presetFile, const juce::String& presetName, juce::String& libraryName,
                               int& sampleLibraryId, juce::String& productId)
{
    // These are filled only when the parent folder is not a sample library; in the other case
    // addOrUpdateSampleLibrary handles cover and version itself and both stay empty here.
    juce::URL coverArt;
    QSVersion version;

    // The folder is examined only if the caller lacks the product id or the library key.
    // libraryName, sampleLibraryId and productId are references, so whatever is found goes back to
    // the caller, who can pass it in again for the next preset of the same folder and skip this
    // step.
    if (productId.isEmpty() || sampleLibraryId == -1)
    {
        const auto parent = presetFile.getParentDirectory();

        // Only the direct parent is tested. If it is a library, it is catalogued first, because
        // the preset row needs its key. Otherwise the info file is merely read, and
        // sampleLibraryId keeps the value it came with.
        if (QSLibraryInfo::isSampleLibrary (parent))
            sampleLibraryId = addOrUpdateSampleLibrary (parent, libraryName, productId, {});
        else
            QSLibraryInfo::readLibraryInfo (parent, libraryName, productId, coverArt, version);
    }

    // Adds a product row only where none exists, so a known product is never overwritten with the
    // sparse data available here. This must follow the folder lookup, which may have supplied
    // productId and libraryName.
    if (isStoreProductId (productId) && getProduct (productId.getIntValue()).id < 0)
        addOrUpdateProduct (productId.getIntValue(), libraryName, coverArt, {}, version, {}, {}, -1.0f, {}, -1, 0, {}, false, {},
                            false);

    // The empty bookmark keeps the one already stored for a known preset. A sampleLibraryId of -1
    // likewise keeps the existing link.
    return addOrUpdatePreset (presetName, juce::URL (presetFile), sampleLibraryId, productId, {});
}

// Identified by file URL, like the libraries. The name is stored only with a new row; for a known
// URL the library key, product id and bookmark are merged in. Returns the preset's key, or -1 for
// an empty URL or failed database work.
int QSDatabase::addOrUpdatePreset (const juce::String& name, const juce::URL& fileUrl, int sampleLibraryId,
                                   const juce::String& productId, const juce::MemoryBlock& bookmark)
{
    // The URL is the lookup key, so presets without one would all be taken for the same row. They
    // are turned away before any query runs.
    if (urlToText (fileUrl).isEmpty())
    {
        qsLogWarning ("Tried to call QSDatabase::addOrUpdatePreset with an empty `fileUrl`. Tsk tsk.");
        return -1;
    }

    int addedKey = -1;

    const auto key = guarded (-1,
                              [&] (QSSqliteConnection& connection)
                              {
                                  QSSqliteTransaction transaction (connection);
                                  // Not const, since the row that was read is amended below and
                                  // then written back.
                                  auto existing = findPresetByUrl (fileUrl);

                                  if (existing.presetId < 0)
                                  {
                                      const auto newKey = (int) connection.insert (
                                          "INSERT INTO presets (sample_library_id, name, file_url, product_id, cover_art_url, "
                                          "apple_bookmark, is_favorite) VALUES (?, ?, ?, ?, '', ?, 0)",
                                          sampleLibraryId, name, urlToText (fileUrl), productId, bookmarkToText (bookmark));
                                      transaction.commit();
                                      // As with libraries, set only once the commit has succeeded,
                                      // so that updates and failed inserts are not announced as
                                      // additions.
                                      addedKey = newKey;
                                      return newKey;
                                  }

                                  // Each of the next three checks overrides a stored value only if
                                  // the caller really gave one. A preset in library 7 stays there
                                  // when called with -1 and moves to library 9 when called with 9.
                                  if (bookmark.getSize() > 0)
                                      existing.appleBookmark = bookmark;

                                  if (productId.isNotEmpty() && productId != existing.productId)
                                      existing.productId = productId;

                                  if (sampleLibraryId >= 0)
                                      existing.sampleLibraryId = sampleLibraryId;

                                  // Caught here because an error leaving the lambda would make
                                  // guarded return -1, and the caller would take an existing
                                  // preset for one that could not be stored.
                                  try
                                  {
                                      // Writes all three columns in one go; those without a new
                                      // value get back what was read from the row.
                                      connection.run ("UPDATE presets SET sample_library_id = ?, product_id = ?, "
                                                      "apple_bookmark = ? WHERE preset_id = ?",
                                                      existing.sampleLibraryId, existing.productId,
                                                      bookmarkToText (existing.appleBookmark), existing.presetId);
                                  }
                                  catch (const QSSqliteError& error)
                                  {
                                      // The row is there all the same; its key is still the answer.
                                      qsLogWarning ("SQLite error: " + error.getMessage());
                                  }

                                  transaction.commit();
                                  return existing.presetId;
                              });

    // Sent for inserted rows only, after the commit. Updating a known preset is silent.
    if (addedKey >= 0)
        deliverRowAdded (addedKey);

    return key;
}

// Works like findSampleLibraryByUrl: exact URL text, lowest key among duplicates, and a default
// object with a negative key when nothing matches.
QSDatabasePreset QSDatabase::findPresetByUrl (const juce::URL& url)
{
    return guarded (QSDatabasePreset(),
                    [&url] (QSSqliteConnection& connection)
                    {
                        auto statement = connection.prepare ("SELECT " QS_PRESET_COLUMNS " FROM presets WHERE file_url = ? "
                                                             "ORDER BY preset_id LIMIT 1");
                        statement.bindAll (urlToText (url));
                        return statement.step() ? readPreset (statement) : QSDatabasePreset();
                    });
}

// Throws for an unknown key and takes no lock, so it too must run inside guarded.
QSDatabasePreset QSDatabase::readPresetByKey (int presetId)
{
    const auto found = getPresetsWithKey (getConnection(), presetId);

    if (found.isEmpty())
        throw QSSqliteError::notFound();

    return found.getFirst();
}

QSDatabasePreset QSDatabase::getPreset (int presetId)
{
    return guarded (QSDatabasePreset(), [this, presetId] (QSSqliteConnection&) { return readPresetByKey (presetId); });
}

// An unknown library and a library without presets both give an empty array. The order of the rows
// is not defined.
juce::Array<QSDatabasePreset> QSDatabase::getPresetsForSampleLibrary (int sampleLibraryId)
{
    return guarded (juce::Array<QSDatabasePreset>(),
                    [sampleLibraryId] (QSSqliteConnection& connection)
                    {
                        auto statement =
                            connection.prepare ("SELECT " QS_PRESET_COLUMNS " FROM presets WHERE sample_library_id = ?");
                        statement.bindAll (sampleLibraryId);
                        return readAll<QSDatabasePreset> (statement, readPreset);
                    });
}

// Sorted by name without regard to ASCII case, the same order as the favorite libraries.
juce::Array<QSDatabasePreset> QSDatabase::getFavoritePresets()
{
    return guarded (juce::Array<QSDatabasePreset>(),
                    [] (QSSqliteConnection& connection)
                    {
                        auto statement = connection.prepare ("SELECT " QS_PRESET_COLUMNS " FROM presets WHERE is_favorite = 1 "
                                                             "ORDER BY name COLLATE NOCASE ASC");
                        return readAll<QSDatabasePreset> (statement, readPreset);
                    });
}

// Follows the same steps as toggleSampleLibraryFavorite: read and write in one transaction, notify
// after guarded, and return a default object for an unknown key.
QSDatabasePreset QSDatabase::togglePresetFavorite (int presetId)
{
    auto changed = false;

    auto result = guarded (QSDatabasePreset(),
                           [&] (QSSqliteConnection& connection)
                           {
                               QSSqliteTransaction transaction (connection);
                               const auto found = getPresetsWithKey (connection, presetId);

                               if (found.isEmpty())
                                   return QSDatabasePreset();

                               auto preset = found.getFirst();
                               connection.run ("UPDATE presets SET is_favorite = ? WHERE preset_id = ?", !preset.isFavorite,
                                               preset.presetId);
                               // Brings the copy into line with the row just written, so the
                               // caller gets the new state. It has to come after the UPDATE, which
                               // derives the new value by inverting this same field.
                               preset.isFavorite = !preset.isFavorite;
                               transaction.commit();
                               // Stays false if anything above throws or the preset is unknown, so
                               // listeners are not told of a change that did not happen.
                               changed = true;
                               return preset;
                           });

    if (changed)
        sendFavoritesChanged();

    return result;
}

// Gives the caller no result. An unknown key is ignored without a sign, and success can be
// observed only through the presetDeleted callback.
void QSDatabase::deletePreset (int presetId)
{
    guardedVoid (
        [this, presetId] (QSSqliteConnection& connection)
        {
            // The row count keeps a repeated deletion of the same key from notifying the listeners
            // twice.
            if (connection.run ("DELETE FROM presets WHERE preset_id = ?", presetId) > 0)
                callListeners ([presetId] (Listener& l) { l.presetDeleted (presetId); });
        });
}
