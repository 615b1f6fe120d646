#pragma once

#include "core/QSConstants.h"
#include "core/QSSettingsStore.h"
#include "core/TaskRunner.h"
#include "engine/QSWaveCacheFile.h"
#include "library/QSLibraryDialogs.h"
#include "library/QSOpenResult.h"
#include "library/QSRecentFiles.h"
#include "library/QSSampleLoadingState.h"
#include "library/database/QSDatabase.h"
#include "model/QSLibraryServices.h"
#include "model/import/QSInstrumentImporter.h"
#include "store/QSStoreProduct.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

class QSAudioProcessor;
class QSInstrument;
class QSMPESampler;
class QSSamplerSound;

/*
    The library manager: one per processor. It opens what the user or the host hands to the
    instrument, keeps what describes the loaded preset (its URLs, folders, name, catalog ids and
    its library's preset list), loads the samples on the "Sample Loading Thread", and keeps the
    recent files.

    Loading: a preset file is read, parsed and its root element checked before anything of the
    loaded preset is touched, so a file that cannot be used leaves the current instrument playing.
    An accepted document replaces the preset tree under the value-tree state's lock, the
    instrument is rebuilt from it, and one task per waiting sound loads its sample; a final task
    finishes the engine set-up and posts the completion to the message thread. Each load has a
    number, and a completion posted by an earlier load is ignored. While the loading flag of the
    loading state is set the processor renders silence.

    The loaded sounds go to the processor's sampler; attachSampler replaces it (null: sounds whose
    sample was loaded are only taken off the pending list).

    Threads: everything runs on the message thread except the loading tasks ([loader]) and the
    processor destructor's cancelSampleLoading.
*/
class QSFileManager : private juce::Timer,
                      private juce::AsyncUpdater,
                      private QSDatabase::Listener,
                      private juce::ValueTree::Listener,
                      public QSLibraryServices,
                      public QSWaveCacheFile::Owner
{
public:
    static constexpr const char* loadingThreadName = "Sample Loading Thread";
    static constexpr int startupTimerMs = 500;
    static constexpr int loadedTimerMs = 100;
    static constexpr int unloadCancelTimeoutMs = 10000;
    static constexpr int destructorCancelTimeoutMs = 1000;
    /** Within each window of this length, publishing the host state at once may take the message
        thread at most publishBudgetMs; a burst beyond it is published at the next turn of the
        message loop. */
    static constexpr double publishWindowMs = 100.0;
    static constexpr double publishBudgetMs = 10.0;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void fileDownloaded (const juce::String&) { }
        virtual void sampleLibraryDirectoryChanged (const juce::String&) { }
        virtual void sampleLibraryLoadingBegins (const juce::String&) { }
        virtual void instrumentChanged() { }
        virtual void sampleLibraryLoadingFailed() { }
    };

    /** [message] */
    explicit QSFileManager (QSAudioProcessor& processor);
    /** [message] */
    ~QSFileManager() override;

    /** Start-up steps run late in the processor's construction; starts the 500 ms timer. [message] */
    void initialise();
    /** The processor is whole: host-state blocks are published from now on, the first at once.
        Called last in its constructor, which a VST3 host may run on a thread of its own while
        the plug-in's message thread already runs. [any] */
    void startPublishing();

    /** The sampler that receives the sounds whose samples were loaded; null detaches it. [message] */
    void attachSampler (QSMPESampler* newSampler) noexcept { sampler = newSampler; }
    QSMPESampler* getSampler() const noexcept { return sampler; }

    /** The editor's dialogs while an editor is open; null when none is. An open minimum-version
        question goes with the editor that asked it: the check no longer waits for its answer. [message] */
    void setDialogs (QSLibraryDialogs* newDialogs) noexcept
    {
        if (newDialogs != dialogs)
            awaitingMinimumVersionAnswer = false;

        dialogs = newDialogs;
    }
    QSLibraryDialogs* getDialogs() const noexcept { return dialogs; }

    //==============================================================================
    /** Opens by type (exact extension): folders, ".qsbundle", ".qslibrary", ".zip", ".qspreset",
        ".exs", ".sfz". The URL is taken by value: callers hand in members such as the next
        preset's URL, which the load itself replaces. [message] */
    QSOpenResult openFile (juce::URL url, bool install, bool loadFlag, int loadOrigin);
    /** The entry point of user actions; asks whether to install archives and bundles from outside
        the library folder when ask is set. [message] */
    QSOpenResult openFileWithInstallPrompt (const juce::URL& url, bool ask, bool loadFlag, int loadOrigin);

    QSOpenResult loadPresetFromUrl (const juce::URL& presetUrl, const juce::URL& libraryUrl,
                                    const juce::Array<juce::URL>& presetList, bool loadFlag, int loadOrigin);
    /** Installs a document; false (status 0, nothing changed) when it is missing or its root is not
        "QuorelSampler". [message] */
    bool loadStateFromXML (const juce::XmlElement* element, const juce::URL& presetUrl, const juce::URL& libraryUrl,
                           const juce::Array<juce::URL>& presetList, const juce::String& presetName,
                           const juce::File& presetFolder, int loadOrigin);
    /** [message] */
    void unloadPreset (bool clearTree, bool resetState);
    /** Loads a converted instrument (SFZ, EXS). [message] */
    QSOpenResult loadImportedPreset (const juce::XmlElement& element, const juce::URL& sourceUrl, const juce::String& name,
                                     const juce::File& folder);
    QSOpenResult importSfz (const juce::URL& url);
    QSOpenResult importExs (const juce::URL& url);

    //==============================================================================
    /** Queues one loading task per waiting sound. [message] */
    void beginSampleLoad();
    /** One loading task: opens the sound's file and hands the sound to the sampler. The caller
        holds the registry's files from destruction. [loader] */
    void loadWaitingSound (const juce::ReferenceCountedObjectPtr<QSSamplerSound>& sound, const juce::String& path);
    /** The final task of a load. [loader] */
    void initializeSynthBasedonPreset (double startTimeMs, int loadNumber);
    /** Stops the loading work, waiting at most timeoutMs for a running task; a task still running
        then stops at its next check (no thread is killed). [any] */
    void cancelSampleLoading (int timeoutMs);

    /** Checks the loaded preset once: its minimum program version (when asked to), then its
        missing samples or library. While the editor asks the version question, the timer leaves
        the rest to the answer, which calls this again without the version check. [message] */
    void verifyPreset (bool checkMinimumVersion);
    /** The version question went away unanswered (a click beside it, another dialog in its
        place): the timer's next tick goes on with the check. [message] */
    void minimumVersionQuestionClosed() noexcept { awaitingMinimumVersionAnswer = false; }
    /** The start-up load: nothing to load until host state and the starter library exist. [message] */
    void loadInitialPreset();

    //==============================================================================
    // The library folder and the temporary folders

    static constexpr const char* libraryFolderSettingKey = "sampleLibraryDirectory";
    static constexpr const char* libraryUrlSettingKey = "sampleLibraryUrl";
    static constexpr const char* userProfilePlaceholder = "%USERPROFILE%";
    static constexpr const char* starterLibraryName = "Simple Keys.qsbundle";
    static constexpr int libraryFolderUsable = 0;
    static constexpr int libraryFolderMissing = 2;
    static constexpr int libraryFolderNotConfigured = 3;
    static constexpr juce::int64 temporaryFolderLifetimeMs = 48 * 60 * 60 * 1000;

    /** The text with every "%USERPROFILE%" replaced by the home folder (by nothing when there is
        none). [any] */
    static juce::String expandUserProfile (const juce::String& text);

    /** Reads "sampleLibraryDirectory" into the library folder and its status; creates the default
        folder when it is the one in use. [message] */
    void loadSampleLibraryDirectorySetting();
    /** Stores the folder as given (placeholder kept) with its URL, saves, uses it at once and
        tells the listeners. An empty URL gives the folder's file URL. [message] */
    void setSampleLibraryDirectory (const juce::String& folder, const juce::String& url);
    /** Opens the library folder in the system's file browser. [message] */
    void showSampleLibraryFolder();

    /** How a folder reaches the system's file browser: open it (reveal false) or show the path in
        its parent (reveal true). The default starts the desktop's handler; tests replace it. */
    using FileBrowserLauncher = std::function<void (const juce::File& path, bool reveal)>;
    void setFileBrowserLauncher (FileBrowserLauncher launcher) { fileBrowserLauncher = std::move (launcher); }

    /** Deletes the recorded temporary folders older than 48 hours and drops the rows of folders
        that are gone. Only a "temp_" folder directly inside the program's temporary folder is
        ever deleted; a row naming anything else is dropped without touching the path. [message] */
    void cleanUpTempDirectories();

    /** [message] */
    juce::File getSamplePath() const;
    /** Replaces the sample folder and writes "_samplePath" through the undo manager. [message] */
    void setSamplePath (const juce::String& path);

    juce::String getDefaultLibraryPath() const { return defaultLibraryPath; }

    //==============================================================================
    // Libraries: folders, bundles and archives

    /** Copies a library folder whole; false at the first error, and for links. See QSLibraryArchive. [message] */
    static bool copyDirectory (const juce::File& source, const juce::File& target);
    /** Unpacks the archive into a new temporary folder (the single top folder lifted out of it);
        empty, with the folder removed, when the archive cannot be used. [message] */
    juce::String unzipLibraryToTempDir (const juce::URL& archiveUrl);
    /** Installs the folder into the library folder when asked to, then lists its presets: one is
        loaded, several go to the preset chooser, none fails. [message] */
    QSOpenResult openLibraryFolder (const juce::URL& folderUrl, const juce::URL& libraryUrl, bool install, bool loadFlag,
                                    int loadOrigin);
    /** Unpacks the archive, installs it when asked to (else opens it from its recorded temporary
        folder) and opens the library. [message] */
    QSOpenResult openLibraryArchive (const juce::URL& archiveUrl, bool install, bool loadFlag, int loadOrigin);

    //==============================================================================
    // The library's preset list and navigation

    /** Lists the folder's presets (4 levels down, nested libraries left out) and indexes them. [message] */
    void scanLibraryPresets (const juce::File& folder);
    /** [message] */
    int indexOfCurrentPresetInList() const;
    /** [message] */
    void loadLibraryPreset (int index);
    /** The neighbours in the preset list, else in the catalog's search index. [message] */
    void updateNextPresetUrl();
    void updatePreviousPresetUrl();
    /** [message] */
    void loadNextPreset();
    void loadPreviousPreset();
    bool hasNextPreset() const { return !nextPresetUrl.isEmpty(); }
    bool hasPreviousPreset() const { return !previousPresetUrl.isEmpty(); }
    juce::URL getNextPresetUrl() const { return nextPresetUrl; }
    juce::URL getPreviousPresetUrl() const { return previousPresetUrl; }
    /** Opens the current preset (else the current library) again; false when neither is open. [message] */
    bool reloadCurrentPreset();

    //==============================================================================
    // Store products on disk

    /** One library opens, several go to the library chooser (which needs an editor). [message] */
    QSOpenResult openProduct (const QSStoreProduct& product);
    /** Whether the loaded preset or library lies in one of the product's libraries. [message] */
    bool isProductLoaded (const QSStoreProduct& product);
    /** Trashes the product's libraries and deletes their rows, its installation folder when no
        other product uses it, and its row; the result of deleting the row. [message] */
    bool deleteProduct (const QSStoreProduct& product);
    /** Trashes the library's folder and, when that worked, deletes its row. [message] */
    bool deleteSampleLibrary (const juce::File& folder, const QSDatabaseSampleLibrary& library);
    /** Trashes the folder and deletes the rows of the libraries inside it. [message] */
    bool trashSampleLibraryFolder (const juce::File& folder);

    //==============================================================================
    // QSLibraryServices
    void addLoadingMessage (const juce::String& message) override;
    juce::String resolveAssetPath (const juce::String& path) const override;

    // QSWaveCacheFile::Owner
    juce::File getPresetFolder() override;
    juce::File getSampleFolder() override;
    juce::File getCurrentPresetFile() override;
    void setSampleFolder (const juce::File& folder) override;
    juce::ValueTree getPresetTree() override;
    juce::UndoManager* getUndoManager() override;

    //==============================================================================
    // Saving

    /** One sub-folder of a bundle being written: the copies given out so far, by source file. */
    struct BundleFolder
    {
        juce::File folder;
        juce::String name;
        std::map<juce::String, juce::String> copiesBySource;
        juce::StringArray namesGiven;
    };

    /** The preset text of every save: the document without "_" attributes, CR LF line ends. [message] */
    juce::String createPresetText();
    /** Writes the preset text to the file through a temporary file beside it, so the file is
        either the old one or the whole new one. Saved into another folder than the preset's, its
        sample paths are rewritten to reach the samples from there (repointSamplePaths). The current URLs, folder, name and import marks
        follow only a save that worked; a failure is logged and gives false. [message] */
    bool savePresetAs (const juce::File& file);
    /** The same text under an SFZ save dialog's name (no SFZ conversion: a developer's tool). [message] */
    bool saveAsSfz (const juce::File& file);
    /** A self-contained bundle folder: the preset with copies of its samples, impulse responses
        and images in "Samples", "IR" and "Images". [message] */
    bool saveAsBundle (const juce::File& bundleFolder);
    /** Copies the assets an element and the elements below it name into the bundle's folders
        and rewrites their attributes to the copies. [message] */
    void collectBundleAssets (juce::XmlElement& element, BundleFolder& samples, BundleFolder& impulses, BundleFolder& images);
    /** For a save into another folder: every sample path that names an existing file is
        rewritten to reach it from the new folder, relative where the file lies below that folder,
        else absolute. Paths that name nothing are left as they are. [message] */
    void repointSamplePaths (juce::XmlElement& root, const juce::File& newFolder) const;
    /** The file an asset attribute names: absolute as written, else in the preset folder, else
        in an absolute sample folder; none when it is not an existing file. [message] */
    juce::File locateAssetFile (const juce::String& value) const;
    /** The copy's name relative to the bundle ("Samples/kick.wav"), or empty when nothing was
        copied. Two different sources of one name get "kick.wav" and "kick_1.wav"; a file already
        in the sub-folder is used where it is. [message] */
    static juce::String copyAssetIntoBundle (const juce::File& file, BundleFolder& target);
    /** Unloads the instrument and loads an empty one named "Untitled Preset". [message] */
    void newPreset();

    //==============================================================================
    // Host state

    /** The preset tree as XML. With hostState, the root carries the "_" attributes that say where
        the preset, its library and samples were and the tuning, velocity and MPE settings; without
        it, no element at any depth carries an attribute starting with "_" (preset files). Copies
        the live tree, so only the message thread may call it. [message] */
    std::unique_ptr<juce::XmlElement> createStateXml (bool hostState);
    /** The host-state document in the binary XML form: the block published last, which the
        message thread renews as each change lands, and which is the host's own block from the
        moment it hands one over until that block has loaded. Host moves the message thread has
        not yet written into the tree are written into the copy given out. Takes only a short
        lock, never one the message thread holds while it loads. [any] */
    void getStateInformation (juce::MemoryBlock& destination);
    /** Stores a valid block as the pending state (replacing one not yet loaded) and publishes it,
        the host parameters taking its values, then loads it on the message thread once the
        start-up period is over; a block that cannot be used is logged and the instrument stays
        as it is. [any] */
    void setStateInformation (const void* data, int sizeInBytes);
    /** Renews the published host state from the tree and the settings outside it; a burst of
        changes beyond the budget is published at the next turn of the message loop. Nothing is
        published over a host's block that has not loaded yet. [message] */
    void publishHostState();
    /** Loads the pending host state, its library relocated or unpacked again when needed. [message] */
    void loadStateInformationAsNeeded();
    /** Moves the state's sample folder to newFolder, and its preset file along when the same
        relative file exists there; sampleFolder becomes newFolder. [message] */
    static void relocatePendingState (juce::XmlElement& state, const juce::String& newFolder, juce::File& sampleFolder);
    /** A path inside another user's or system's library folder, rewritten into this library
        folder; any other path is returned as it is. [message] */
    juce::String relocateLibraryPath (const juce::String& path) const;
    /** Whether a host state is waiting to be loaded or has been loaded. [any] */
    bool hasPendingHostState() const;

    //==============================================================================
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    QSSampleLoadingState& getLoadingState() noexcept { return loadingState; }
    QSRecentFiles& getRecentFiles() noexcept { return recentFiles; }
    int getNumMissingSamples() const;

    juce::URL getCurrentPresetUrl() const { return currentPresetUrl; }
    juce::URL getCurrentLibraryUrl() const { return currentLibraryUrl; }
    const juce::Array<juce::URL>& getLibraryPresetList() const noexcept { return libraryPresetList; }
    int getCurrentLibraryId() const noexcept { return currentLibraryId; }
    int getCurrentPresetId() const noexcept { return currentPresetId; }
    juce::String getLibraryFolderPath() const { return libraryFolderPath; }
    juce::String getDefaultLibraryFolder() const { return defaultLibraryFolder; }
    bool isExsImport() const noexcept { return exsImport; }
    bool isSfzImport() const noexcept { return sfzImport; }
    bool isInitialLoadDone() const noexcept { return initialLoadDone.load(); }

    void clearMenuFileEntries() { menuFileEntries.clear(); }
    void addMenuFileEntry (const QSRecentFileEntry& entry) { menuFileEntries.add (entry); }
    const juce::Array<QSRecentFileEntry>& getMenuFileEntries() const noexcept { return menuFileEntries; }
    void toggleCurrentPresetFavorite();

    juce::Value presetName;
    juce::Value libraryHasPresets { juce::var (false) };
    juce::Value favourite { juce::var (false) };

private:
    /** Why a sample could not be loaded, for its loading error: the file's name and the folders
        it was looked for in when it is missing; empty when it is there but could not be read. [any] */
    juce::String describeMissingSample (const juce::String& path);

    /** Hands an importer's tree to loadImportedPreset, or reports why there is none. [message] */
    QSOpenResult loadImportResult (const QSImportResult& imported, const juce::URL& url);

    /** What the importer had to say about the instrument loadStateFromXML installs next (a file
        read only in part): that load shows it among its loading messages, once it has cleared
        the old preset's. [message] */
    juce::StringArray messagesForNextLoad;

    /** What describes the loaded preset moves to what a save wrote. [message] */
    void moveToSavedPreset (const juce::File& folder, const juce::File& saved);
    void timerCallback() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { hostStateChanged(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { hostStateChanged(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { hostStateChanged(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { hostStateChanged(); }
    void valueTreeRedirected (juce::ValueTree&) override { hostStateChanged(); }
    /** The tree changed: published at once within the budget, else soon. [message] */
    void hostStateChanged();
    void handleAsyncUpdate() override;
    /** Builds and publishes the host state now, unless a host's block waits to load. [message] */
    void publishHostStateNow();
    /** The "_" attributes of the host-state document, in their order. [message] */
    void writeHostStateAttributes (juce::XmlElement& root);
    /** Loads the pending state when it is still the one numbered stateSerial. [message] */
    void loadPendingStateIfStill (juce::uint32 stateSerial);

    /** Holds publishing back while a load replaces the tree, publishing once at its end. */
    struct PublishBatch
    {
        explicit PublishBatch (QSFileManager& m) : manager (m) { ++manager.publishSuspended; }
        ~PublishBatch()
        {
            if (--manager.publishSuspended == 0 && manager.hostStatePublishDue)
                manager.publishHostStateNow();
        }
        QSFileManager& manager;
    };
    /** The catalog's keys were renumbered: the current library and preset are looked up again. */
    void catalogReopened() override;
    void completeLoad (int loadNumber);
    /** Held while the instrument's sections and groups are replaced: a host may prepare the
        sampler on a thread of its own meanwhile, and its preparation builds from them. */
    juce::CriticalSection& getPreparationLock() noexcept;
    void recordOpenedItem (const QSOpenResult& result, const juce::URL& givenUrl);
    void sendLoadingBegins();
    void sendLoadingFailed();
    juce::Array<juce::URL> listPresetsBelow (const juce::File& folder) const;
    /** Copies source into a staging folder inside the library folder and renames that to the
        name chosen by nextName once the copy is complete; the installed folder, or none. */
    juce::File installIntoLibraryFolder (const juce::File& source, const juce::URL& sourceUrl,
                                         const std::function<juce::File()>& nextName);
    /** Refuses (logged) folders whose removal would take the library folder or the home folder with them. */
    bool mayRemoveLibraryFolder (const juce::File& folder) const;
    juce::File getInstallationFolderToDelete (const juce::String& installationDirectory) const;

    juce::File sampleFolder;
    juce::File presetFolder;
    juce::String defaultLibraryPath;
    QSSampleLoadingState loadingState;
    juce::ListenerList<Listener> listeners;
    QSAudioProcessor& processor;
    QSInstrument& instrument;
    QSRecentFiles recentFiles;
    QSSettingsStore& settingsStore;
    QSDatabase& database;
    QSMPESampler* sampler = nullptr;
    // Stands in for the sampler's preparation lock while no sampler is attached.
    juce::CriticalSection detachedPreparationLock;
    QSLibraryDialogs* dialogs = nullptr;
    bool awaitingMinimumVersionAnswer = false;
    juce::URL currentPresetUrl;
    juce::URL currentLibraryUrl;
    juce::MemoryBlock bookmark;
    bool exsImport = false;
    bool sfzImport = false;
    TaskRunner sampleLoadingThread { loadingThreadName };
    juce::String libraryFolderPath;
    juce::String defaultLibraryFolder;
    int currentLibraryId = -1;
    int currentPresetId = -1;
    juce::Array<juce::URL> libraryPresetList;
    juce::Array<QSRecentFileEntry> menuFileEntries;
    // Set by a host state on the host's thread too.
    std::atomic<bool> initialLoadDone { false };
    juce::URL nextPresetUrl;
    juce::URL previousPresetUrl;
    FileBrowserLauncher fileBrowserLauncher;

    // The host state received last, kept after it was loaded (a reload of the project reads it
    // again), and its number. The lock is only ever held for a copy or a swap, never for a load.
    mutable juce::CriticalSection hostStateLock;
    std::unique_ptr<juce::XmlElement> pendingHostState;
    juce::uint32 pendingHostStateSerial = 0;
    // The host's moves so far when the pending state was handed over (or loaded).
    // (The processor's MoveSerials, which this header cannot name.)
    std::array<juce::uint32, 2 + QSConstants::numGenericHostParameters> pendingHostMoveSerials {};
    std::atomic<juce::uint32> lastHostStateSerial { 0 };

    // What getStateInformation gives out, replaced whole under a short lock. heldHostStateSerial
    // names the host's block that stands in for the instrument until it loads (0: none).
    struct PublishedHostState;
    mutable juce::CriticalSection publishedHostStateLock;
    std::shared_ptr<const PublishedHostState> publishedHostState;
    juce::uint32 heldHostStateSerial = 0;

    // Message thread only (and the constructing thread, until publishing starts). Publishing is
    // held back until the processor is whole, so that no deferred publish reaches the message
    // thread while the constructor still sets up what a block holds.
    int publishSuspended = 1;
    bool hostStatePublishDue = false;
    double publishWindowStartMs = 0.0;
    double publishSpentMs = 0.0;
    std::unique_ptr<juce::XmlElement> publishedAttributes;

    // Numbers the loads, so that a completion posted by an earlier load is recognised.
    std::atomic<int> loadNumber { 0 };
    // Guards the folders, which sample files read from other threads.
    mutable juce::CriticalSection folderLock;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (QSFileManager)
};
