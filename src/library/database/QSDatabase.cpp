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
constexpr int firstWorkerStopTimeoutMs = 1000;

/** Moves a damaged catalog file (and its journal files) aside; true when the file itself moved. */
bool moveAside (const juce::File& file)
{
    const auto target = file.getParentDirectory().getNonexistentChildFile (file.getFileNameWithoutExtension() + ".corrupt",
                                                                           file.getFileExtension(), false);

    if (!file.moveFileTo (target))
    {
        qsLogError ("The damaged catalog file " + file.getFullPathName() + " could not be moved aside.");
        return false;
    }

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

QSDatabase::QSDatabase (const juce::File& file) :
    worker (juce::String()), databaseFile (file), alive (std::make_shared<std::atomic<QSDatabase*>> (this))
{
    open();
}

QSDatabase::~QSDatabase()
{
    alive->store (nullptr);

    // A rebuild looks at this flag between its steps, and busy waits give up on it, so the worker
    // is free well within the first wait. A statement running right now is cut short.
    shuttingDown.store (true);

    const auto rebuildMayRun = worker.isThreadRunning();

    if (rebuildMayRun && storage != nullptr)
        storage->interrupt();

    worker.stopAndClear (firstWorkerStopTimeoutMs);

    {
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

    storage.reset();
}

void QSDatabase::open()
{
    const juce::ScopedLock sl (queryLock);

    if (opened)
        return;

    openStorage();
    opened = true;
}

void QSDatabase::openStorage()
{
    const auto backupFile = databaseFile.getSiblingFile (databaseFile.getFileName() + ".backup");

    const auto prepare = [this, &backupFile] (std::unique_ptr<QSSqliteConnection> connection)
    {
        connection->setBusyTimeout (busyTimeoutMs, &shuttingDown);

        if (!connection->isInMemory())
        {
            try
            {
                // Readers and the one writer of the instances sharing the file do not block each other.
                connection->execute ("PRAGMA journal_mode = WAL");
                connection->execute ("PRAGMA synchronous = NORMAL");
            }
            catch (const QSSqliteError& error)
            {
                if (error.isCorruption())
                    throw;

                // Another instance holds the file: it keeps its journal mode, which works as well.
            }

            auto check = connection->prepare ("PRAGMA quick_check");

            if (check.step() && check.getText (0) != "ok")
                throw QSSqliteError (SQLITE_CORRUPT, "database disk image is malformed (" + check.getText (0) + ")");
        }

        QSDatabaseSchema::bringUpToDate (*connection, backupFile);
        return connection;
    };

    try
    {
        storage = prepare (QSSqliteConnection::openFile (databaseFile));
        return;
    }
    catch (const QSSqliteError& error)
    {
        qsLogWarning ("SQLite error: " + error.getMessage());

        if (error.isCorruption() && moveAside (databaseFile))
        {
            try
            {
                storage = prepare (QSSqliteConnection::openFile (databaseFile));
                return;
            }
            catch (const QSSqliteError& secondError)
            {
                qsLogWarning ("SQLite error: " + secondError.getMessage());
            }
        }
    }

    try
    {
        storage = prepare (QSSqliteConnection::openInMemory());
        qsLogError ("The catalog file " + databaseFile.getFullPathName()
                    + " could not be opened; the catalog is empty and is not kept this time.");
    }
    catch (const QSSqliteError& error)
    {
        qsLogWarning ("SQLite error: " + error.getMessage());
    }
}

bool QSDatabase::isUsingFile() const
{
    const juce::ScopedLock sl (queryLock);
    return storage != nullptr && !storage->isInMemory();
}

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

void QSDatabase::callListeners (const std::function<void (Listener&)>& callback)
{
    listeners.call ([&callback] (Listener& l) { callback (l); });
}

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
    if (storeId < 0)
        return -1;

    return guarded (-1,
                    [&] (QSSqliteConnection& connection)
                    {
                        QSSqliteTransaction transaction (connection);
                        auto product = getProduct (storeId);
                        const auto isNew = product.id < 0;

                        const auto keepUnlessEmpty = [] (juce::String& field, const juce::String& value)
                        {
                            if (value.isNotEmpty())
                                field = value;
                        };

                        const auto keepUnlessEmptyUrl = [] (juce::URL& field, const juce::URL& value)
                        {
                            if (urlToText (value).isNotEmpty())
                                field = value;
                        };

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

                        if (price != -1.0f)
                            product.price = price;

                        if (publisherId != -1)
                            product.publisherId = publisherId;

                        if (releaseDate != 0)
                            product.releaseDate = releaseDate;

                        if (latestVersion != QSVersion())
                            product.latestVersion = latestVersion;

                        if (downloadedVersion != QSVersion())
                            product.downloadedVersion = downloadedVersion;

                        if (isNew)
                        {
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
                            updateProductRow (product);
                        }

                        transaction.commit();
                        return storeId;
                    });
}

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
                        auto statement =
                            connection.prepare ("SELECT " QS_PRODUCT_COLUMNS " FROM products ORDER BY name COLLATE NOCASE ASC");
                        return readAll<QSDatabaseProduct> (statement, readProduct);
                    });
}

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
                        QSSqliteTransaction transaction (connection);
                        const auto existing = findTempDirectoryByPath (path);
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
                        auto statement = connection.prepare ("SELECT " QS_TEMP_DIRECTORY_COLUMNS " FROM temp_directories "
                                                             "ORDER BY created_at ASC");
                        return readAll<QSDatabaseTempDirectory> (statement, readTempDirectory);
                    });
}

void QSDatabase::deleteTempDirectory (int tempDirectoryId)
{
    guardedVoid ([tempDirectoryId] (QSSqliteConnection& connection)
                 { connection.run ("DELETE FROM temp_directories WHERE temp_directory_id = ?", tempDirectoryId); });
}
