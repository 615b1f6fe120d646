#pragma once

#include "DBDatabaseSchemaVersion.h"
#include "QSDatabasePreset.h"
#include "QSDatabaseProduct.h"
#include "QSDatabaseSampleLibrary.h"
#include "QSDatabaseSearchIndexFile.h"
#include "QSDatabaseSetting.h"
#include "QSDatabaseTempDirectory.h"
#include "QSSqliteConnection.h"

#include "core/QSLogger.h"
#include "core/TaskRunner.h"
#include "library/QSVersion.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

/*
    The catalog: one SQLite file, "SampleLibrary.db" in the application-data folder, recording the
    sample libraries and presets the user has met, the online store's products, the temporary
    folders of unpacked archives, and a search index of the sample-library folder.

    Every query holds the query lock, a re-entrant lock, so operations may call each other. The
    search index comes in two generations told apart by a column; readers use the current one (the
    setting "current_index"), while a rebuild on the catalog's own worker thread fills the other and
    switches only when it is complete, so no reader sees a half-built index. Rebuilds and single
    index updates hold the search-index lock, which is always taken before the query lock.

    A storage error never escapes an operation: it is logged ("SQLite error: " + text) and the
    operation returns its empty result (an empty array, a record with key -1, false or -1). When the
    file cannot be opened the catalog works on an empty database in memory; a damaged file is moved
    aside and a new one started.

    Another instance may hold the file locked while this one starts. Construction then waits only
    briefly and works on the stand-in in memory, while the worker tries the file again every little
    while. Once the file can be written, what was recorded meanwhile is merged into it (rows matched
    by their file URL, store id, path or setting name; the stand-in's keys are renumbered), the
    catalog moves onto the file, and listeners hear catalogReopened. Deletions of rows the stand-in
    never saw do not reach the file.

    Listeners hear of added rows and changed favourites on the message thread, whichever thread
    made the change; deletions are announced at once on the calling thread.
*/
class QSDatabase
{
public:
    /** The catalog file's name in the application-data folder. */
    static constexpr const char* databaseFileName = "SampleLibrary.db";

    /** The name of the setting that holds the current search-index generation. */
    static constexpr const char* currentIndexSettingName = "current_index";

    /** How deep a rebuild walks below the library folder (entries reach one level further). */
    static constexpr int searchIndexDepth = 10;

    /** How long a query waits for a file that another instance is writing. */
    static constexpr int busyTimeoutMs = 10000;

    /** How long construction waits for a file that another instance holds locked. */
    static constexpr int openBusyTimeoutMs = 200;

    /** How often the worker tries a locked file again, and how long each try waits for it. */
    static constexpr int reopenIntervalMs = 500;

    /** How long moving the stand-in's rows into the file waits for it; queries wait meanwhile. */
    static constexpr int mergeBusyTimeoutMs = 100;

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A row was added to "sample_libraries" or to "presets"; the argument is its key. */
        virtual void rowAdded (int rowId) { juce::ignoreUnused (rowId); }
        virtual void sampleLibraryDeleted (int sampleLibraryId) { juce::ignoreUnused (sampleLibraryId); }
        virtual void presetDeleted (int presetId) { juce::ignoreUnused (presetId); }
        /** The catalog was emptied. */
        virtual void databaseCleared() { }
        /** A library's or a preset's favourite mark changed. */
        virtual void favoritesChanged() { }
        /** The catalog moved from its stand-in in memory onto its file: keys read before this no
            longer name the same rows, so look them up again (by URL). */
        virtual void catalogReopened() { }
    };

    /** Opens the catalog file in the application-data folder. Never throws. [message] */
    QSDatabase();

    /** Opens the given catalog file (used by tests and tools). Never throws. [message] */
    explicit QSDatabase (const juce::File& databaseFile);

    /** Ends a running rebuild (waiting 1000 ms, then 5000 ms, for the worker), drops queued ones and
        closes the file. [message] */
    ~QSDatabase();

    /** Opens the file and brings its tables in step; only the first call does anything. [message] */
    void open();

    /** The file this catalog was opened on. [any] */
    juce::File getDatabaseFile() const { return databaseFile; }

    /** False when the catalog works on a database in memory: its file could not be opened, or
        another instance holds it locked for now. [any] */
    bool isUsingFile() const;

    /** True while the file is locked and the worker keeps trying it. [any] */
    bool isWaitingForFile() const;

    /** [message] */
    void addListener (Listener* listener);
    /** [message] */
    void removeListener (Listener* listener);

    /** Calls favoritesChanged on every listener, on the message thread. [any] */
    void sendFavoritesChanged();

    //==============================================================================
    // Sample libraries

    /** Registers a library folder: reads its library info file into name and product id, writes
        the info file back, keeps the product row's cover art and downloaded version in step, and
        records the row. Returns the row's key, or -1. [any] */
    int addOrUpdateSampleLibrary (const juce::File& folder, juce::String& name, juce::String& productId,
                                  const QSVersion& version = {});

    /** Inserts a row for an unknown URL (sending rowAdded) or refreshes a known one's bookmark and
        product id. Returns the key, or -1. [any] */
    int addOrUpdateSampleLibraryRecord (const juce::String& name, const juce::URL& fileUrl, const juce::String& productId,
                                        const juce::MemoryBlock& bookmark, const juce::URL& coverArtUrl,
                                        const QSVersion& version);

    /** [any] */
    QSDatabaseSampleLibrary findSampleLibraryByUrl (const juce::URL& url);
    /** Rows whose file URL contains the text ("%" and "_" act as wildcards). [any] */
    juce::Array<QSDatabaseSampleLibrary> findSampleLibrariesByName (const juce::String& text);
    /** [any] */
    QSDatabaseSampleLibrary getSampleLibrary (int sampleLibraryId);
    /** Ordered by name without regard to case. [any] */
    juce::Array<QSDatabaseSampleLibrary> getAllSampleLibraries();
    /** [any] */
    juce::Array<QSDatabaseSampleLibrary> getSampleLibrariesForProduct (const juce::String& productId);
    /** Ordered by name without regard to case. [any] */
    juce::Array<QSDatabaseSampleLibrary> getFavoriteSampleLibraries();
    /** Flips the favourite mark and sends favoritesChanged; the default record for an unknown key. [any] */
    QSDatabaseSampleLibrary toggleSampleLibraryFavorite (int sampleLibraryId);
    /** [any] */
    bool renameSampleLibrary (int sampleLibraryId, const juce::String& name);
    /** [any] */
    bool setSampleLibraryProductId (int sampleLibraryId, const juce::String& productId);
    /** [any] */
    bool setSampleLibraryBookmark (int sampleLibraryId, const juce::MemoryBlock& bookmark);
    /** Moves the row to the URL; a cover inside the old folder moves along with it. [any] */
    bool setSampleLibraryFileUrl (int sampleLibraryId, const juce::URL& url);
    /** Rewrites the URLs of the libraries at or below a moved folder. [message] */
    void syncSampleLibraries (const juce::File& oldFolder, const juce::File& newFolder);
    /** Deletes every library row at or below the folder. [message] */
    void removeMissingSampleLibraries (const juce::File& folder);
    /** Sends sampleLibraryDeleted when a row went. [message] */
    bool deleteSampleLibrary (int sampleLibraryId);

    //==============================================================================
    // Presets

    /** Registers a preset file with its library (found or registered from the parent folder) and
        its product (a placeholder row is made for an unknown product id). Returns the key, or -1. [any] */
    int addPresetFile (const juce::File& presetFile, const juce::String& presetName, juce::String& libraryName,
                       int& sampleLibraryId, juce::String& productId);

    /** Inserts a row for an unknown URL (sending rowAdded) or refreshes a known one. [any] */
    int addOrUpdatePreset (const juce::String& name, const juce::URL& fileUrl, int sampleLibraryId, const juce::String& productId,
                           const juce::MemoryBlock& bookmark);

    /** [any] */
    QSDatabasePreset findPresetByUrl (const juce::URL& url);
    /** [any] */
    QSDatabasePreset getPreset (int presetId);
    /** [any] */
    juce::Array<QSDatabasePreset> getPresetsForSampleLibrary (int sampleLibraryId);
    /** Ordered by name without regard to case. [any] */
    juce::Array<QSDatabasePreset> getFavoritePresets();
    /** [any] */
    QSDatabasePreset togglePresetFavorite (int presetId);
    /** Sends presetDeleted when a row went. [message] */
    void deletePreset (int presetId);

    //==============================================================================
    // Store products

    /** Creates or updates the row of a store id; empty texts and URLs, price -1, publisher id -1,
        release time 0 and versions 0.0.0 leave the stored values. Returns the store id, or -1. [any] */
    int addOrUpdateProduct (int storeId, const juce::String& name, const juce::URL& coverArtUrl, const QSVersion& latestVersion,
                            const QSVersion& downloadedVersion, const juce::String& shortDescription,
                            const juce::String& longDescription, float price, const juce::String& publisherName, int publisherId,
                            juce::int64 releaseDate, const juce::URL& onlineUrl, bool forPatronsOnly,
                            const juce::String& installationDirectory, bool preserveArchiveHierarchy);

    /** [any] */
    QSDatabaseProduct getProduct (int storeId);
    /** Ordered by name without regard to case. [any] */
    juce::Array<QSDatabaseProduct> getAllProducts();
    /** [any] */
    bool deleteProduct (int storeId);

    //==============================================================================
    // Temporary folders

    /** Records the folder, or refreshes its time when it is recorded already. [any] */
    bool addTempDirectory (const juce::String& path);
    /** [any] */
    QSDatabaseTempDirectory findTempDirectoryByPath (const juce::String& path);
    /** Oldest first. [any] */
    juce::Array<QSDatabaseTempDirectory> getAllTempDirectories();
    /** [any] */
    void deleteTempDirectory (int tempDirectoryId);

    //==============================================================================
    // Search index

    /** The current generation; creates the setting with 1 when it is missing. [any] */
    int getCurrentSearchIndex();
    /** [any] */
    bool setCurrentSearchIndex (int generation);
    /** [any] */
    void clearSearchIndex (int generation);
    /** Returns the new entry's key, or -1. [any] */
    int addSearchIndexEntry (int generation, const juce::File& path, const juce::String& name, int kind);
    /** [any] */
    bool removeSearchIndexEntry (int generation, const juce::File& path);
    /** Replaces one entry of the current generation; a folder's inside is walked anew. [any] */
    void updateSearchIndexEntry (const juce::File& oldPath, const juce::File& newPath, const juce::String& newName, int kind);
    /** Walks a folder into the index and the catalog. [any] */
    void indexFolder (int generation, const juce::File& folder, int depth, const juce::String& productId);
    /** Walks the inside of a sample library into the index and the catalog. [any] */
    void indexLibraryFolder (int generation, const juce::File& folder, int depth, int sampleLibraryId);
    /** Adds a folder to the current generation (without the search-index lock). [any] */
    void addFolderToSearchIndex (const juce::File& folder, const juce::String& productId);
    /** Queues a rebuild of the index over the folder on the catalog's worker. [any] */
    void rebuildSearchIndexAsync (const juce::File& libraryFolder);
    /** Builds the other generation from the folder and makes it current; a catalog that is being
        destroyed stops part-way and keeps the current generation. [any; normally the worker] */
    void rebuildSearchIndex (const juce::File& libraryFolder);
    /** Entries of the current generation of the kind whose name contains the text and whose path
        starts with the folder path ("%" and "_" act as wildcards, ASCII case is ignored), ordered by
        name without regard to case. [any] */
    juce::Array<QSDatabaseSearchIndexFile> search (const juce::String& text, int kind, const juce::String& folderPath);
    /** The preset entry that follows the path in byte order; an empty file when none. [any] */
    juce::File getNextPresetPath (const juce::File& path);
    /** The preset entry that precedes the path in byte order; an empty file when none. [any] */
    juce::File getPreviousPresetPath (const juce::File& path);

    /** The name an entry gets: the file name without its extension (a name whose only "." is its
        first character stays whole). [any] */
    static juce::String getSearchName (const juce::File& file);

private:
    /** Runs body (connection) under the query lock; a storage error is logged and gives fallback. */
    template <typename Result, typename Body>
    Result guarded (Result fallback, Body&& body);

    template <typename Body>
    void guardedVoid (Body&& body);

    QSSqliteConnection& getConnection() const;
    void openStorage();
    /** Opens the file and brings it in step, waiting up to busyTimeout for it; a busy file is
        reported through isBusy, not logged. Throws QSSqliteError for any other failure. */
    std::unique_ptr<QSSqliteConnection> openFileStorage (int busyTimeout, bool& isBusy);
    void scheduleReopen();
    /** One try at the locked file; true once the catalog works on it. [worker] */
    bool tryReopen();
    void deliverRowAdded (int rowId);
    void callListeners (const std::function<void (Listener&)>& callback);
    bool isShuttingDown() const noexcept { return shuttingDown.load(); }

    QSDatabaseSampleLibrary readSampleLibraryByKey (int sampleLibraryId);
    QSDatabasePreset readPresetByKey (int presetId);
    void updateProductRow (const QSDatabaseProduct& product);
    juce::Array<QSDatabaseSampleLibrary> getSampleLibrariesAtOrBelow (const juce::File& folder);
    bool walkFolder (int generation, const juce::File& folder, int depth, const juce::String& productId);
    bool walkLibraryFolder (int generation, const juce::File& folder, int depth, int sampleLibraryId);

    TaskRunner worker;
    juce::ListenerList<Listener> listeners;
    juce::File databaseFile;
    std::unique_ptr<QSSqliteConnection> storage;
    juce::CriticalSection queryLock;
    /** Held while the worker replaces storage, so that the destructor may interrupt it without
        waiting for the query lock. */
    juce::CriticalSection storageSwapLock;
    bool opened = false;
    /** Set while the file is locked and the catalog works on a stand-in (under the query lock). */
    bool waitingForFile = false;
    /** Wakes a reopen try that waits between attempts, when the catalog goes. */
    juce::WaitableEvent reopenWake;
    juce::CriticalSection searchIndexLock;

    /** Set by the destructor: a running rebuild stops at its next step and busy waits give up. */
    std::atomic<bool> shuttingDown { false };

    /** Shared with posted notifications, which find it cleared once the catalog is gone. */
    std::shared_ptr<std::atomic<QSDatabase*>> alive;

    JUCE_DECLARE_NON_COPYABLE (QSDatabase)
};

template <typename Result, typename Body>
Result QSDatabase::guarded (Result fallback, Body&& body)
{
    const juce::ScopedLock sl (queryLock);

    try
    {
        return body (getConnection());
    }
    catch (const QSSqliteError& error)
    {
        qsLogWarning ("SQLite error: " + error.getMessage());
    }
    catch (...)
    {
        qsLogWarning ("Unknown SQLite unknown error");
    }

    return fallback;
}

template <typename Body>
void QSDatabase::guardedVoid (Body&& body)
{
    guarded (false,
             [&body] (QSSqliteConnection& connection)
             {
                 body (connection);
                 return true;
             });
}
