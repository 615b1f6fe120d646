#pragma once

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

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

class QSAudioProcessor;
class QSInstrument;
class QSMPESampler;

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
                      private QSDatabase::Listener,
                      public QSLibraryServices,
                      public QSWaveCacheFile::Owner
{
public:
    static constexpr const char* loadingThreadName = "Sample Loading Thread";
    static constexpr int startupTimerMs = 500;
    static constexpr int loadedTimerMs = 100;
    static constexpr int unloadCancelTimeoutMs = 10000;
    static constexpr int destructorCancelTimeoutMs = 1000;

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

    /** The sampler that receives the sounds whose samples were loaded; null detaches it. [message] */
    void attachSampler (QSMPESampler* newSampler) noexcept { sampler = newSampler; }
    QSMPESampler* getSampler() const noexcept { return sampler; }

    /** The editor's dialogs while an editor is open; null when none is. [message] */
    void setDialogs (QSLibraryDialogs* newDialogs) noexcept { dialogs = newDialogs; }
    QSLibraryDialogs* getDialogs() const noexcept { return dialogs; }

    //==============================================================================
    /** Opens by type (exact extension): folders, ".qsbundle", ".qslibrary", ".zip", ".qspreset",
        ".exs", ".sfz". [message] */
    QSOpenResult openFile (const juce::URL& url, bool install, bool loadFlag, int loadOrigin);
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
    /** The final task of a load. [loader] */
    void initializeSynthBasedonPreset (double startTimeMs, int loadNumber);
    /** Stops the loading work, waiting at most timeoutMs for a running task; a task still running
        then stops at its next check (no thread is killed). [any] */
    void cancelSampleLoading (int timeoutMs);

    /** [message] */
    void verifyPreset (bool checkMinimumVersion);
    /** The start-up load: nothing to load until host state and the starter library exist. [message] */
    void loadInitialPreset();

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

    /** Paths stored by another system are used as they are until relocation exists. [any] */
    static juce::String relocateLibraryPath (const juce::String& path) { return path; }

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
    bool isInitialLoadDone() const noexcept { return initialLoadDone; }

    void clearMenuFileEntries() { menuFileEntries.clear(); }
    void addMenuFileEntry (const QSRecentFileEntry& entry) { menuFileEntries.add (entry); }
    const juce::Array<QSRecentFileEntry>& getMenuFileEntries() const noexcept { return menuFileEntries; }
    void toggleCurrentPresetFavorite();

    juce::Value presetName;
    juce::Value libraryHasPresets { juce::var (false) };
    juce::Value favourite { juce::var (false) };

private:
    /** Hands an importer's tree to loadImportedPreset, or reports why there is none. [message] */
    QSOpenResult loadImportResult (const QSImportResult& imported, const juce::URL& url);

    void timerCallback() override;
    /** The catalog's keys were renumbered: the current library and preset are looked up again. */
    void catalogReopened() override;
    void completeLoad (int loadNumber);
    void recordOpenedItem (const QSOpenResult& result, const juce::URL& givenUrl);
    void sendLoadingBegins();
    void sendLoadingFailed();
    juce::Array<juce::URL> listPresetsBelow (const juce::File& folder) const;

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
    QSLibraryDialogs* dialogs = nullptr;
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
    bool initialLoadDone = false;

    // Numbers the loads, so that a completion posted by an earlier load is recognised.
    std::atomic<int> loadNumber { 0 };
    // Guards the folders, which sample files read from other threads.
    mutable juce::CriticalSection folderLock;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE (QSFileManager)
};
