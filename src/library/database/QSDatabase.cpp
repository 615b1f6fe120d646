// GCC 12 mistakes juce::ListenerList's iterator bookkeeping for a dangling pointer; it is not.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
    #pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include "QSDatabase.h"

#include "QSDatabaseRows.h"
#include "QSDatabaseSchema.h"
#include "QSSqliteTransaction.h"

#include "core/QSFileUtilities.h"

#include <sqlite3.h>

using namespace QSDatabaseRows;

namespace
{
// Used by the destructor for its first wait on the worker, after the shutdown flag is set and a
// running statement has been interrupted.
constexpr int firstWorkerStopTimeoutMs = 1000;

/** Moves a damaged catalog file (and its journal files) aside; true when the file itself moved. */
bool moveAside (const juce::File& file)
{
    // The last argument asks for a bare number instead of one in brackets: SampleLibrary.db
    // becomes SampleLibrary.corrupt.db, and if that is taken, SampleLibrary.corrupt2.db. Earlier
    // damaged copies are therefore not overwritten.
    const auto target = file.getParentDirectory().getNonexistentChildFile (file.getFileNameWithoutExtension() + ".corrupt",
                                                                           file.getFileExtension(), false);

    if (!file.moveFileTo (target))
    {
        qsLogError ("The damaged catalog file " + file.getFullPathName() + " could not be moved aside.");
        return false;
    }

    // SQLite finds journal files by the database's name plus a suffix. Left behind, they would sit
    // beside the new catalog as if they were its own; moved under the new name, they stay paired
    // with the damaged file. A companion that cannot be moved does not change the result.
    for (const auto* suffix : { "-wal", "-shm", "-journal" })
    {
        const juce::File companion (file.getFullPathName() + suffix);

        if (companion.existsAsFile())
            companion.moveFileTo (juce::File (target.getFullPathName() + suffix));
    }

    qsLogError ("The catalog file was damaged; it was moved to " + target.getFullPathName() + " and a new catalog was started.");
    return true;
}
} // namespace

QSDatabase::QSDatabase() : QSDatabase (getApplicationDataFolder().getChildFile (databaseFileName)) { }

// Posted notifications copy the shared pointer, not the catalog's address, so the flag they check
// outlives the catalog itself.
QSDatabase::QSDatabase (const juce::File& file) :
    worker (juce::String()), databaseFile (file), alive (std::make_shared<std::atomic<QSDatabase*>> (this))
{
    open();
}

QSDatabase::~QSDatabase()
{
    // Cleared first, so that notifications still in the message queue find null. They run on the
    // message thread, as this destructor does, so none can be halfway through its check here.
    alive->store (nullptr);

    // A rebuild looks at this flag between its steps, and busy waits give up on it, so the worker
    // is free well within the first wait. A statement running right now is cut short.
    shuttingDown.store (true);
    // Ends the pause between two attempts. The event stays signalled until a wait consumes it, so
    // a worker that only now reaches its wait does not pause either.
    reopenWake.signal();

    // Read before the worker is stopped, because the answer is needed twice: for the interrupt
    // here and for using up that interrupt before closing.
    const auto rebuildMayRun = worker.isThreadRunning();

    if (rebuildMayRun)
    {
        // The worker may be moving the catalog onto its file right now.
        const juce::ScopedLock swap (storageSwapLock);

        if (storage != nullptr)
            storage->interrupt();
    }

    worker.stopAndClear (firstWorkerStopTimeoutMs);

    {
        // Taking the lock and releasing it at once waits until a rebuild or index update that
        // still holds it has finished. It comes before the query lock to keep the order used
        // everywhere: search-index lock first, then query lock.
        const juce::ScopedLock sl (searchIndexLock);
    }

    const juce::ScopedLock sl (queryLock);

    // An interrupt stays pending until the next statement; left pending, it would also cut short
    // the checkpoint that closing the file makes.
    if (rebuildMayRun && storage != nullptr)
    {
        try
        {
            storage->execute ("SELECT 1");
        }
        catch (const QSSqliteError&)
        {
        }
    }

    // The connection is closed while the query lock is held, so no query can be in the middle of
    // using it.
    storage.reset();
}

// Runs from the constructor, so a later call normally finds the catalog opened and returns.
void QSDatabase::open()
{
    const juce::ScopedLock sl (queryLock);

    if (opened)
        return;

    openStorage();
    // Set whatever openStorage achieved: even a catalog left without storage is not opened a
    // second time by this method. Only the worker's reopen attempts change the storage afterwards.
    opened = true;
}

// There are three outcomes: a ready connection, null with isBusy set when a step after opening met
// a lock, or an exception. Callers must tell them apart, since a locked file is worth another try
// while a corrupt one is moved aside.
std::unique_ptr<QSSqliteConnection> QSDatabase::openFileStorage (int busyTimeout, bool& isBusy)
{
    isBusy = false;
    auto connection = QSSqliteConnection::openFile (databaseFile);
    // Set before the first statement, because changing the journal mode may already have to wait
    // for a lock. The flag's address is passed so that a wait can notice shutdown while it lasts.
    connection->setBusyTimeout (busyTimeout, &shuttingDown);

    try
    {
        try
        {
            // Readers and the one writer of the instances sharing the file do not block each other.
            connection->execute ("PRAGMA journal_mode = WAL");
            // In WAL mode this syncs at checkpoints instead of at each commit. A power cut may
            // lose the latest commits but leaves the database consistent. It is skipped when the
            // journal mode could not be changed.
            connection->execute ("PRAGMA synchronous = NORMAL");
        }
        catch (const QSSqliteError& error)
        {
            // Both kinds go on to the outer handler, which turns busy into a null result and
            // passes corruption to the caller. Other errors end here and the file is used as it
            // is.
            if (error.isCorruption() || error.isBusy())
                throw;

            // Another instance keeps the file in its own journal mode, which works as well.
        }

        {
            // Finalised before the upgrade: a statement still open would make it fail as locked.
            auto check = connection->prepare ("PRAGMA quick_check");

            // The check gives the single row "ok" for a sound file and descriptions of the damage
            // otherwise, so the first row decides. Throwing SQLITE_CORRUPT sends this finding down
            // the same path as corruption that SQLite reports itself.
            if (check.step() && check.getText (0) != "ok")
                throw QSSqliteError (SQLITE_CORRUPT, "database disk image is malformed (" + check.getText (0) + ")");
        }

        // For SampleLibrary.db the path passed here is SampleLibrary.db.backup in the same folder.
        QSDatabaseSchema::bringUpToDate (*connection, databaseFile.getSiblingFile (databaseFile.getFileName() + ".backup"));
    }
    catch (const QSSqliteError& error)
    {
        if (!error.isBusy())
            throw;

        isBusy = true;
        return {};
    }

    // The short wait applied to opening only. From here on a query may wait the full 10000 ms for
    // another instance's write, instead of the 200 or 500 ms given by the caller.
    connection->setBusyTimeout (busyTimeoutMs, &shuttingDown);
    return connection;
}

// Tries the file, then a fresh file if the first was corrupt and could be moved aside, then a
// database in memory. If even that fails, storage stays null and each guarded operation returns
// its fallback. The caller holds the query lock.
void QSDatabase::openStorage()
{
    bool busy = false;

    try
    {
        storage = openFileStorage (openBusyTimeoutMs, busy);
    }
    catch (const QSSqliteError& error)
    {
        qsLogWarning ("SQLite error: " + error.getMessage());

        // The second attempt depends on the move having worked; otherwise it would meet the same
        // damaged file again. It is made once, and a failure there leads on to the database in
        // memory.
        if (error.isCorruption() && moveAside (databaseFile))
        {
            try
            {
                storage = openFileStorage (openBusyTimeoutMs, busy);
            }
            catch (const QSSqliteError& secondError)
            {
                qsLogWarning ("SQLite error: " + secondError.getMessage());
            }
        }
    }

    if (storage != nullptr)
        return;

    try
    {
        auto standIn = QSSqliteConnection::openInMemory();
        // Only the file attached while the stand-in's rows move into it can be busy.
        standIn->setBusyTimeout (mergeBusyTimeoutMs, &shuttingDown);
        QSDatabaseSchema::bringUpToDate (*standIn, {});
        // Assigned only after the tables exist, so storage does not refer to a half-prepared
        // database when the schema step throws.
        storage = std::move (standIn);
    }
    catch (const QSSqliteError& error)
    {
        qsLogWarning ("SQLite error: " + error.getMessage());
        return;
    }

    // openFileStorage resets the flag on entry, so it describes the latest attempt. Only a locked
    // file is tried again later; after any other failure the in-memory rows last as long as this
    // object.
    if (busy)
    {
        qsLogWarning ("The catalog file " + databaseFile.getFullPathName()
                      + " is locked by another program; the catalog works in memory until the file is free, then keeps "
                        "what it recorded meanwhile in it.");
        // Set before the task is queued. The query lock is still held here, so the worker cannot
        // clear the flag before it has been set.
        waitingForFile = true;
        scheduleReopen();
    }
    else
    {
        qsLogError ("The catalog file " + databaseFile.getFullPathName()
                    + " could not be opened; the catalog is empty and is not kept this time.");
    }
}

// Each attempt is a task of its own that queues the next one, instead of a loop that would occupy
// the worker until the file is free. While the file stays locked, a round is a pause of up to 500
// ms plus the time the attempt itself waits.
void QSDatabase::scheduleReopen()
{
    worker.addTask (
        [this]
        {
            reopenWake.wait (reopenIntervalMs);

            // The chain ends on shutdown or when tryReopen returns true, which covers both success
            // and giving up for good.
            if (!isShuttingDown() && !tryReopen())
                scheduleReopen();
        });
}

namespace
{
/** Moves the rows of the stand-in ("main") into the attached file ("disk"), matched by their
    natural keys, as one transaction of the stand-in's connection. The stand-in began empty, so a
    favourite mark it holds was set this time and one it lacks says nothing; a library's key is
    carried over by its file URL. Only constant SQL; the setting name is bound. */
void mergeStandInIntoFile (QSSqliteConnection& standIn)
{
    static constexpr const char* libraryKeyInFile =
        "(SELECT d.sample_library_id FROM disk.sample_libraries AS d JOIN main.sample_libraries AS ml "
        "ON d.file_url = ml.file_url WHERE ml.sample_library_id = m.sample_library_id ORDER BY d.sample_library_id LIMIT 1)";

    // A std::string lets the fragment be joined to the literals below with "+".
    const std::string libraryKey = libraryKeyInFile;

    const std::string statements[] = {
        "UPDATE disk.sample_libraries AS d SET name = m.name, product_id = COALESCE(NULLIF(m.product_id, ''), d.product_id), "
        "cover_art_url = COALESCE(NULLIF(m.cover_art_url, ''), d.cover_art_url), apple_bookmark = m.apple_bookmark, "
        "is_favorite = max(d.is_favorite, m.is_favorite), version = COALESCE(NULLIF(m.version, '0.0.0'), d.version) "
        "FROM main.sample_libraries AS m WHERE d.file_url = m.file_url",

        "INSERT INTO disk.sample_libraries (name, file_url, product_id, cover_art_url, apple_bookmark, is_favorite, version) "
        "SELECT name, file_url, product_id, cover_art_url, apple_bookmark, is_favorite, version FROM main.sample_libraries AS m "
        "WHERE NOT EXISTS (SELECT 1 FROM disk.sample_libraries AS d WHERE d.file_url = m.file_url) ORDER BY m.sample_library_id",

        "UPDATE disk.presets AS d SET name = m.name, sample_library_id = COALESCE(" + libraryKey
            + ", d.sample_library_id), product_id = COALESCE(NULLIF(m.product_id, ''), d.product_id), "
              "cover_art_url = COALESCE(NULLIF(m.cover_art_url, ''), d.cover_art_url), apple_bookmark = m.apple_bookmark, "
              "is_favorite = max(d.is_favorite, m.is_favorite) FROM main.presets AS m WHERE d.file_url = m.file_url",

        "INSERT INTO disk.presets (sample_library_id, name, file_url, product_id, cover_art_url, apple_bookmark, is_favorite) "
        "SELECT COALESCE("
            + libraryKey
            + ", -1), name, file_url, product_id, cover_art_url, apple_bookmark, is_favorite FROM main.presets AS m "
              "WHERE NOT EXISTS (SELECT 1 FROM disk.presets AS d WHERE d.file_url = m.file_url) ORDER BY m.preset_id",

        // A product row without a name is a placeholder for an id met in a preset: it never
        // replaces what the file knows of the product.
        "INSERT INTO disk.products (product_id, name, short_description, long_description, cover_art_url, price, publisher_name, "
        "publisher_id, release_date, online_url, latest_version, downloaded_version, for_patrons_only, installation_directory, "
        "preserve_archive_hierarchy) SELECT product_id, name, short_description, long_description, cover_art_url, price, "
        "publisher_name, publisher_id, release_date, online_url, latest_version, downloaded_version, for_patrons_only, "
        "installation_directory, preserve_archive_hierarchy FROM main.products WHERE true ORDER BY id "
        "ON CONFLICT (product_id) DO UPDATE SET name = excluded.name, short_description = excluded.short_description, "
        "long_description = excluded.long_description, cover_art_url = excluded.cover_art_url, price = excluded.price, "
        "publisher_name = excluded.publisher_name, publisher_id = excluded.publisher_id, release_date = excluded.release_date, "
        "online_url = excluded.online_url, latest_version = excluded.latest_version, "
        "downloaded_version = excluded.downloaded_version, for_patrons_only = excluded.for_patrons_only, "
        "installation_directory = excluded.installation_directory, "
        "preserve_archive_hierarchy = excluded.preserve_archive_hierarchy WHERE excluded.name <> ''",

        "UPDATE disk.temp_directories AS d SET created_at = max(d.created_at, m.created_at) FROM main.temp_directories AS m "
        "WHERE d.path = m.path",

        "INSERT INTO disk.temp_directories (path, created_at) SELECT path, created_at FROM main.temp_directories AS m "
        "WHERE NOT EXISTS (SELECT 1 FROM disk.temp_directories AS d WHERE d.path = m.path) ORDER BY m.temp_directory_id",

        // Index entries go into the file's current generation; the generation setting stays the file's.
        "INSERT INTO disk.search_index (search_index, path, name, is_preset) SELECT "
        "COALESCE((SELECT CAST(value AS INTEGER) FROM disk.settings WHERE name = ?1 ORDER BY id LIMIT 1), 1), path, name, "
        "is_preset FROM main.search_index AS m WHERE m.search_index = "
        "COALESCE((SELECT CAST(value AS INTEGER) FROM main.settings WHERE name = ?1 ORDER BY id LIMIT 1), 1) "
        "AND NOT EXISTS (SELECT 1 FROM disk.search_index AS d WHERE d.path = m.path AND d.search_index = "
        "COALESCE((SELECT CAST(value AS INTEGER) FROM disk.settings WHERE name = ?1 ORDER BY id LIMIT 1), 1)) ORDER BY m.id",

        "UPDATE disk.settings AS d SET value = m.value FROM main.settings AS m WHERE d.name = m.name AND m.name <> ?1",

        "INSERT INTO disk.settings (name, value) SELECT name, value FROM main.settings AS m WHERE m.name <> ?1 "
        "AND NOT EXISTS (SELECT 1 FROM disk.settings AS d WHERE d.name = m.name) ORDER BY m.id",
    };

    // Claims write access at once, so a file locked by another instance shows up before any row
    // has been copied. It stands outside the try block because a failed BEGIN leaves nothing to
    // roll back.
    standIn.execute ("BEGIN IMMEDIATE");

    try
    {
        for (const auto& sql : statements)
        {
            auto statement = standIn.prepare (sql.c_str());

            // Binding a parameter that a statement does not have is an error, so only those that
            // mention it get a value. One bind serves every repetition of ?1 within a statement.
            if (sql.find ("?1") != std::string::npos)
                statement.bindAll (QSDatabase::currentIndexSettingName);

            statement.run();
        }

        standIn.execute ("COMMIT");
    }
    catch (const QSSqliteError&)
    {
        // Also needed when COMMIT itself fails as busy, since the transaction is then still open.
        // SQLite may already have rolled back after some errors, which makes this ROLLBACK fail;
        // that failure is dropped.
        try
        {
            standIn.execute ("ROLLBACK");
        }
        catch (const QSSqliteError&)
        {
        }

        // Rethrows the merge's error, not the one from the rollback, so the caller can still see
        // whether the file was busy.
        throw;
    }
}
} // namespace

bool QSDatabase::tryReopen()
{
    bool busy = false;
    std::unique_ptr<QSSqliteConnection> file;

    try
    {
        file = openFileStorage (reopenIntervalMs, busy);
    }
    catch (const QSSqliteError& error)
    {
        // Not a lock any longer but a file that cannot be had: the stand-in stays for this time.
        qsLogWarning ("SQLite error: " + error.getMessage());
        const juce::ScopedLock sl (queryLock);
        waitingForFile = false;
        return true;
    }

    // Null without an exception means the file is still locked.
    if (file == nullptr)
        return false;

    {
        const juce::ScopedLock sl (queryLock);

        try
        {
            auto attach = storage->prepare ("ATTACH DATABASE ?1 AS disk");
            attach.bindAll (databaseFile.getFullPathName());
            attach.run();
        }
        catch (const QSSqliteError& error)
        {
            qsLogWarning ("SQLite error: " + error.getMessage());
            // The connection opened above is closed on return, and the next attempt starts again
            // from opening the file.
            return false;
        }

        // Recorded instead of returning at once, so that the detach below runs after a failed
        // merge too.
        bool merged = false;

        try
        {
            mergeStandInIntoFile (*storage);
            merged = true;
        }
        catch (const QSSqliteError& error)
        {
            // Busy again: the next try repeats the whole merge, which the rollback undid.
            if (!error.isBusy())
                qsLogWarning ("SQLite error: " + error.getMessage());
        }

        // The next attempt attaches under the same name, "disk", which SQLite refuses while that
        // name is in use.
        try
        {
            storage->execute ("DETACH DATABASE disk");
        }
        catch (const QSSqliteError&)
        {
        }

        if (!merged)
            return false;

        {
            // The destructor takes this lock without the query lock before it interrupts storage,
            // so it cannot reach the old connection while the assignment destroys it. The lock
            // covers just the replacement, not the longer merge.
            const juce::ScopedLock swap (storageSwapLock);
            storage = std::move (file);
        }

        waitingForFile = false;
    }

    qsLogInfo ("The catalog file " + databaseFile.getFullPathName()
               + " is free again; it now holds what was recorded meanwhile.");

    // Posted after the query lock is released, since this runs on the worker and listeners belong
    // to the message thread. The flag is captured by value and is null if the catalog has gone by
    // the time the call runs.
    juce::MessageManager::callAsync (
        [flag = alive]
        {
            if (auto* database = flag->load())
                database->callListeners ([] (Listener& l) { l.catalogReopened(); });
        });

    return true;
}

bool QSDatabase::isUsingFile() const
{
    const juce::ScopedLock sl (queryLock);
    return storage != nullptr && !storage->isInMemory();
}

bool QSDatabase::isWaitingForFile() const
{
    const juce::ScopedLock sl (queryLock);
    return waitingForFile;
}

// The caller must hold the query lock for as long as it uses the reference, because the worker may
// replace storage under that lock. The exception for missing storage is what guarded turns into an
// operation's fallback.
QSSqliteConnection& QSDatabase::getConnection() const
{
    if (storage == nullptr)
        throw QSSqliteError (QSSqliteError::notOpenCode, "The catalog database is not open");

    return *storage;
}

void QSDatabase::addListener (Listener* listener)
{
    listeners.add (listener);
}

void QSDatabase::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

// Must run on the message thread, as adding and removing listeners does; the list has no lock of
// its own here.
void QSDatabase::callListeners (const std::function<void (Listener&)>& callback)
{
    listeners.call ([&callback] (Listener& l) { callback (l); });
}

// On the message thread listeners have heard of the row before this returns. From another thread
// the call is posted with a copy of the key, so the row may have changed or gone by the time they
// look it up.
void QSDatabase::deliverRowAdded (int rowId)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        callListeners ([rowId] (Listener& l) { l.rowAdded (rowId); });
        return;
    }

    juce::MessageManager::callAsync (
        [flag = alive, rowId]
        {
            if (auto* database = flag->load())
                database->callListeners ([rowId] (Listener& l) { l.rowAdded (rowId); });
        });
}

// Delivers the same way as deliverRowAdded: at once on the message thread, posted from elsewhere.
// The call names no row, so listeners have to read the favourites again.
void QSDatabase::sendFavoritesChanged()
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        callListeners ([] (Listener& l) { l.favoritesChanged(); });
        return;
    }

    juce::MessageManager::callAsync (
        [flag = alive]
        {
            if (auto* database = flag->load())
                database->callListeners ([] (Listener& l) { l.favoritesChanged(); });
        });
}

//==============================================================================
// Store products

int QSDatabase::addOrUpdateProduct (int storeId, const juce::String& name, const juce::URL& coverArtUrl,
                                    const QSVersion& latestVersion, const QSVersion& downloadedVersion,
                                    const juce::String& shortDescription, const juce::String& longDescription, float price,
                                    const juce::String& publisherName, int publisherId, juce::int64 releaseDate,
                                    const juce::URL& onlineUrl, bool forPatronsOnly, const juce::String& installationDirectory,
                                    bool preserveArchiveHierarchy)
{
    // Negative keys mark a record that was not found, so such a store id is refused before the
    // database is touched.
    if (storeId < 0)
        return -1;

    return guarded (-1,
                    [&] (QSSqliteConnection& connection)
                    {
                        // Keeps the lookup and the write that depends on it in one transaction.
                        // getProduct and updateProductRow take part because they use the same
                        // connection and the query lock can be re-entered.
                        QSSqliteTransaction transaction (connection);
                        auto product = getProduct (storeId);
                        // An unknown store id gives a default record with a negative key. Its
                        // default values are then what an insert stores for everything the caller
                        // left out.
                        const auto isNew = product.id < 0;

                        // Overwrites the field only when the new text is not empty. A stored text
                        // can therefore be replaced through this method but not cleared.
                        const auto keepUnlessEmpty = [] (juce::String& field, const juce::String& value)
                        {
                            if (value.isNotEmpty())
                                field = value;
                        };

                        // Emptiness is judged by the text form, which is also what goes into the
                        // column.
                        const auto keepUnlessEmptyUrl = [] (juce::URL& field, const juce::URL& value)
                        {
                            if (urlToText (value).isNotEmpty())
                                field = value;
                        };

                        // The two flags have no value that means "not given", so they replace the
                        // stored ones on each call. A caller that updates only a name must still
                        // pass the right flags.
                        product.productId = storeId;
                        product.forPatronsOnly = forPatronsOnly;
                        product.preserveArchiveHierarchy = preserveArchiveHierarchy;
                        keepUnlessEmpty (product.name, name);
                        keepUnlessEmpty (product.shortDescription, shortDescription);
                        keepUnlessEmpty (product.longDescription, longDescription);
                        keepUnlessEmpty (product.publisherName, publisherName);
                        keepUnlessEmpty (product.installationDirectory, installationDirectory);
                        keepUnlessEmptyUrl (product.coverArtUrl, coverArtUrl);
                        keepUnlessEmptyUrl (product.onlineUrl, onlineUrl);

                        // Comparing exactly is fine because -1 has an exact float form. A price of
                        // 0 is a real value and is stored.
                        if (price != -1.0f)
                            product.price = price;

                        if (publisherId != -1)
                            product.publisherId = publisherId;

                        // Here 0 is the "not given" value, unlike the price and publisher id,
                        // where 0 is stored.
                        if (releaseDate != 0)
                            product.releaseDate = releaseDate;

                        // A version text such as "0.0" parses to 0.0.0 and so counts as not given:
                        // a stored 1.2.0 stays.
                        if (latestVersion != QSVersion())
                            product.latestVersion = latestVersion;

                        if (downloadedVersion != QSVersion())
                            product.downloadedVersion = downloadedVersion;

                        if (isNew)
                        {
                            // Values are matched to the placeholders by position, so the column
                            // list, the question marks and the arguments must change together.
                            connection.run ("INSERT INTO products (product_id, name, short_description, long_description, "
                                            "cover_art_url, price, publisher_name, publisher_id, release_date, online_url, "
                                            "latest_version, downloaded_version, for_patrons_only, installation_directory, "
                                            "preserve_archive_hierarchy) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                            product.productId, product.name, product.shortDescription, product.longDescription,
                                            urlToText (product.coverArtUrl), product.price, product.publisherName,
                                            product.publisherId, product.releaseDate, urlToText (product.onlineUrl),
                                            product.latestVersion.toString(), product.downloadedVersion.toString(),
                                            product.forPatronsOnly, product.installationDirectory,
                                            product.preserveArchiveHierarchy);
                        }
                        else
                        {
                            // Rewrites the row from the merged record, addressing it by the row
                            // key that the lookup returned.
                            updateProductRow (product);
                        }

                        transaction.commit();
                        // Callers get the store id back, not the key of the row.
                        return storeId;
                    });
}

// Writes all the listed columns, so the record must be complete: start from getProduct, change
// fields, then pass it here. The row is found by id, which also allows product_id to be rewritten.
// An id that matches no row changes nothing.
void QSDatabase::updateProductRow (const QSDatabaseProduct& product)
{
    guardedVoid (
        [&product] (QSSqliteConnection& connection)
        {
            connection.run ("UPDATE products SET product_id = ?, name = ?, short_description = ?, long_description = ?, "
                            "cover_art_url = ?, price = ?, publisher_name = ?, publisher_id = ?, release_date = ?, "
                            "online_url = ?, latest_version = ?, downloaded_version = ?, for_patrons_only = ?, "
                            "installation_directory = ?, preserve_archive_hierarchy = ? WHERE id = ?",
                            product.productId, product.name, product.shortDescription, product.longDescription,
                            urlToText (product.coverArtUrl), product.price, product.publisherName, product.publisherId,
                            product.releaseDate, urlToText (product.onlineUrl), product.latestVersion.toString(),
                            product.downloadedVersion.toString(), product.forPatronsOnly, product.installationDirectory,
                            product.preserveArchiveHierarchy, product.id);
        });
}

QSDatabaseProduct QSDatabase::getProduct (int storeId)
{
    return guarded (QSDatabaseProduct(),
                    [storeId] (QSSqliteConnection& connection)
                    {
                        // The column macro must be a string literal, as it is joined to its
                        // neighbours at compile time. A change to its columns needs a matching
                        // change in readProduct. If several rows share the store id, the oldest
                        // key is used.
                        auto statement = connection.prepare ("SELECT " QS_PRODUCT_COLUMNS " FROM products WHERE product_id = ? "
                                                             "ORDER BY id LIMIT 1");
                        statement.bindAll (storeId);
                        return statement.step() ? readProduct (statement) : QSDatabaseProduct();
                    });
}

juce::Array<QSDatabaseProduct> QSDatabase::getAllProducts()
{
    return guarded (juce::Array<QSDatabaseProduct>(),
                    [] (QSSqliteConnection& connection)
                    {
                        // NOCASE folds only ASCII letters, so names that start with accented
                        // letters sort after those starting with plain ones.
                        auto statement =
                            connection.prepare ("SELECT " QS_PRODUCT_COLUMNS " FROM products ORDER BY name COLLATE NOCASE ASC");
                        return readAll<QSDatabaseProduct> (statement, readProduct);
                    });
}

// True means that the statement ran, even if no row had this store id; false means a storage
// error. No listener is told.
bool QSDatabase::deleteProduct (int storeId)
{
    return guarded (false,
                    [storeId] (QSSqliteConnection& connection)
                    {
                        connection.run ("DELETE FROM products WHERE product_id = ?", storeId);
                        return true;
                    });
}

//==============================================================================
// Temporary folders

bool QSDatabase::addTempDirectory (const juce::String& path)
{
    return guarded (false,
                    [this, &path] (QSSqliteConnection& connection)
                    {
                        // Looking up the path and then inserting or updating happen in one
                        // transaction, so the choice between them rests on the state being written
                        // to.
                        QSSqliteTransaction transaction (connection);
                        const auto existing = findTempDirectoryByPath (path);
                        // Milliseconds since 1970. Recording a known path again moves it to the
                        // end of getAllTempDirectories, because the refreshed time is now the
                        // newest.
                        const auto now = juce::Time::currentTimeMillis();

                        if (existing.tempDirectoryId < 0)
                            connection.run ("INSERT INTO temp_directories (path, created_at) VALUES (?, ?)", path, now);
                        else
                            connection.run ("UPDATE temp_directories SET created_at = ? WHERE temp_directory_id = ?", now,
                                            existing.tempDirectoryId);

                        transaction.commit();
                        return true;
                    });
}

// The path is compared as given, without being normalised here. Callers must pass the same
// spelling that they gave to addTempDirectory, or the folder counts as unknown.
QSDatabaseTempDirectory QSDatabase::findTempDirectoryByPath (const juce::String& path)
{
    return guarded (QSDatabaseTempDirectory(),
                    [&path] (QSSqliteConnection& connection)
                    {
                        auto statement = connection.prepare ("SELECT " QS_TEMP_DIRECTORY_COLUMNS " FROM temp_directories "
                                                             "WHERE path = ? ORDER BY temp_directory_id LIMIT 1");
                        statement.bindAll (path);
                        return statement.step() ? readTempDirectory (statement) : QSDatabaseTempDirectory();
                    });
}

juce::Array<QSDatabaseTempDirectory> QSDatabase::getAllTempDirectories()
{
    return guarded (juce::Array<QSDatabaseTempDirectory>(),
                    [] (QSSqliteConnection& connection)
                    {
                        // Rows with the same time come in no fixed order.
                        auto statement = connection.prepare ("SELECT " QS_TEMP_DIRECTORY_COLUMNS " FROM temp_directories "
                                                             "ORDER BY created_at ASC");
                        return readAll<QSDatabaseTempDirectory> (statement, readTempDirectory);
                    });
}

// Removes only the record; the folder on disk is left to the caller. An unknown key has no effect,
// and a storage error is logged but not reported back.
void QSDatabase::deleteTempDirectory (int tempDirectoryId)
{
    guardedVoid ([tempDirectoryId] (QSSqliteConnection& connection)
                 { connection.run ("DELETE FROM temp_directories WHERE temp_directory_id = ?", tempDirectoryId); });
}
