#include "QSFileManager.h"

#include "core/QSConstants.h"
#include "core/QSDesktopServices.h"
#include "core/QSFileUtilities.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "engine/QSMPESampler.h"
#include "engine/QSWaveCache.h"
#include "library/QSAssetPaths.h"
#include "library/QSLibraryInfo.h"
#include "library/QSVersion.h"
#include "library/database/QSDatabase.h"
#include "model/import/QSInstrumentImporter.h"
#include "processor/QSAudioProcessor.h"

#include <cmath>
#include <utility>

namespace
{
const juce::String unableToOpenMessage = "Unable to open the QuorelSampler preset file: ";
const juce::Identifier minVersionProperty ("minVersion");
const juce::String unableToParseMessage = "Unable to parse XML from QuorelSampler preset file: ";

/** The text after the last "/" of the URL, still escaped. */
juce::String getUrlFileNamePart (const juce::URL& url)
{
    return url.toString (false).fromLastOccurrenceOf ("/", false, false);
}

juce::String cutBeforeFirstDot (const juce::String& text)
{
    return text.upToFirstOccurrenceOf (".", false, false);
}

juce::String getXmlText (const juce::XmlElement& element)
{
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    return element.toString (format);
}

bool isExistingPresetFile (const juce::URL& url)
{
    if (url.isEmpty() || !url.isLocalFile())
        return false;

    const auto file = url.getLocalFile();
    return file.existsAsFile() && file.hasFileExtension (".qspreset");
}

/** Whether a group of the preset holds a sample or an oscillator. */
bool hasAnySound (const juce::ValueTree& preset)
{
    for (const auto& group : preset.getChildWithName (QSIdentifiers::groups))
        for (const auto& child : group)
            if (child.hasType (QSIdentifiers::sample) || child.hasType (QSIdentifiers::oscillator))
                return true;

    return false;
}

/** Reads an attribute as a number; a missing one gives the fallback, and so does one that is not
    finite ("nan", "inf", "1e999"): clamping lets NaN through, and a NaN setting silences every
    note, while casting one to an integer is undefined. */
double readNumber (const juce::XmlElement& element, const juce::Identifier& name, double fallback)
{
    if (!element.hasAttribute (name.toString()))
        return fallback;

    const auto number = element.getDoubleAttribute (name.toString());
    return std::isfinite (number) ? number : fallback;
}
} // namespace

//==============================================================================
QSFileManager::QSFileManager (QSAudioProcessor& owner) :
    presetFolder (juce::File::getCurrentWorkingDirectory()),
    processor (owner),
    instrument (owner.instrument),
    recentFiles (owner.settingsStore),
    settingsStore (owner.settingsStore),
    database (owner.database),
    sampler (&owner.sampler),
    // Through the desktop seam, never a shell: folder names come from downloaded archives.
    fileBrowserLauncher (
        [] (const juce::File& path, bool reveal)
        {
            if (reveal)
                QSDesktopServices::get().reveal (path);
            else
                QSDesktopServices::get().openFolder (path);
        })
{
    recentFiles.load();
    loadingState.reset();
    instrument.setLibraryServices (this);
    database.addListener (this);
    processor.parameters.state.addListener (this);
}

QSFileManager::~QSFileManager()
{
    *alive = false;
    cancelPendingUpdate();
    database.removeListener (this);
    processor.parameters.state.removeListener (this);
    instrument.setLibraryServices (nullptr);

    // Normally the processor has stopped the thread already. A zero time-out would make the
    // thread class kill a thread that is still waiting for tasks, so this waits as the processor does.
    cancelSampleLoading (destructorCancelTimeoutMs);
    stopTimer();
}

void QSFileManager::initialise()
{
    cleanUpTempDirectories();
    presetName = processor.getVersionString();
    defaultLibraryFolder = getApplicationDataFolder().getChildFile ("Sample Libraries").getFullPathName();
    loadSampleLibraryDirectorySetting();

    startTimer (startupTimerMs);
    loadingState.clearMessages();
}

void QSFileManager::startPublishing()
{
    // A host may save the moment the instance exists: the empty instrument is a valid state.
    publishSuspended = 0;
    publishHostStateNow();
}

//==============================================================================
QSOpenResult QSFileManager::openFile (juce::URL url, bool install, bool loadFlag, int loadOrigin)
{
    const auto extension = getUrlFileExtension (url);
    const bool isFolder = url.isLocalFile() && url.getLocalFile().isDirectory();
    QSOpenResult result;

    // The type is settled before anything is unloaded, so a file that cannot be opened leaves
    // the current instrument as it is. The loads below unload it themselves once the new
    // document has been read and accepted.
    if (isFolder || extension == ".qsbundle")
    {
        result = openLibraryFolder (url, url, install, loadFlag, loadOrigin);
    }
    else if (extension == ".qslibrary" || extension == ".zip")
    {
        result = openLibraryArchive (url, install, loadFlag, loadOrigin);
    }
    else if (extension == ".qspreset")
    {
        result = loadPresetFromUrl (url, url, {}, loadFlag, loadOrigin);
    }
    else if (extension == ".exs")
    {
        result = importExs (url);
    }
    else if (extension == ".sfz")
    {
        result = importSfz (url);
    }
    else
    {
        qsLog (300, "Unable to determine file type for file: " + getUrlFileNamePart (url));
        return {};
    }

    if (result.success)
        recordOpenedItem (result, url);

    return result;
}

void QSFileManager::recordOpenedItem (const QSOpenResult& result, const juce::URL& givenUrl)
{
    const auto recordedUrl = (!result.libraryUrl.isEmpty() && !result.inTemporaryFolder) ? result.libraryUrl : givenUrl;

    if (!recordedUrl.isLocalFile())
        return;

    const auto file = recordedUrl.getLocalFile();
    juce::String productId;
    bool presetStepRan = false;

    const auto registerLibrary = [this] (const juce::File& folder)
    {
        juce::String name, product;
        currentLibraryId = database.addOrUpdateSampleLibrary (folder, name, product, QSVersion());
    };

    if (file.hasFileExtension (".qspreset"))
    {
        presetStepRan = true;
        const auto name = file.getFileNameWithoutExtension();
        const auto folder = file.getParentDirectory();

        if (currentLibraryId == -1 && QSLibraryInfo::isSampleLibrary (folder))
            registerLibrary (folder);

        if (libraryPresetList.isEmpty() && QSLibraryInfo::isSampleLibrary (folder))
            libraryPresetList = listPresetsBelow (folder);

        juce::String libraryName;
        database.addPresetFile (file, name, libraryName, currentLibraryId, productId);
        recentFiles.addFile (name, juce::URL (file), bookmark);
    }

    if (QSLibraryInfo::isSampleLibrary (file))
    {
        registerLibrary (file);
        recentFiles.addFile (file.getFileNameWithoutExtension(), recordedUrl, bookmark);
    }

    if (currentLibraryId >= 0)
        for (const auto& row : database.getPresetsForSampleLibrary (currentLibraryId))
            if (!libraryPresetList.contains (row.fileUrl))
                database.deletePreset (row.presetId);

    for (const auto& presetUrl : libraryPresetList)
    {
        const auto name = presetUrl.getLocalFile().getFileNameWithoutExtension();
        const auto id =
            database.addOrUpdatePreset (name, presetUrl, currentLibraryId, presetStepRan ? productId : juce::String(), bookmark);

        if (presetUrl == currentPresetUrl)
        {
            currentPresetId = id;
            favourite = database.getPreset (id).isFavorite;
            loadingState.presetLoaded = true;
        }
    }
}

QSOpenResult QSFileManager::openFileWithInstallPrompt (const juce::URL& url, bool ask, bool loadFlag, int loadOrigin)
{
    const auto extension = getUrlFileExtension (url);
    const bool insideLibraryFolder =
        url.isLocalFile() && libraryFolderPath.isNotEmpty() && url.getLocalFile().isAChildOf (juce::File (libraryFolderPath));

    const bool question =
        ask && (extension == ".qslibrary" || extension == ".zip" || (extension == ".qsbundle" && !insideLibraryFolder));

    if (!question)
        return openFile (url, false, loadFlag, loadOrigin);

    // Without an editor nobody can answer, so nothing is opened and the caller is told so.
    if (dialogs == nullptr)
        return {};

    std::weak_ptr<bool> guard = alive;
    dialogs->askYesNo ("Would you like to install this preset\ninto your instrument library?",
                       [this, guard, url, loadFlag, loadOrigin] (bool install)
                       {
                           if (const auto stillAlive = guard.lock(); stillAlive != nullptr && *stillAlive)
                               openFile (url, install, loadFlag, loadOrigin);
                       });

    QSOpenResult pending;
    pending.success = true;
    return pending;
}

//==============================================================================
QSOpenResult QSFileManager::loadPresetFromUrl (const juce::URL& presetUrl, const juce::URL& libraryUrl,
                                               const juce::Array<juce::URL>& presetList, bool loadFlag, int loadOrigin)
{
    qsLog (400, "Loading preset from URL:" + presetUrl.toString (true));
    qsLog (400, "The canonical URL for this preset is:" + libraryUrl.toString (true));

    QSOpenResult result;
    result.firstUrl = presetUrl;

    const auto name =
        cutBeforeFirstDot (juce::URL::removeEscapeChars (getUrlFileNamePart (presetUrl).replaceCharacter ('+', ' ')));
    const auto presetFile = presetUrl.isLocalFile() ? presetUrl.getLocalFile() : juce::File();
    const auto folder = presetFile.getParentDirectory();

    juce::String text;

    if (loadFlag)
    {
        if (const auto xml = processor.parameters.copyState().createXml())
            text = getXmlText (*xml);
    }
    else if (const auto stream =
                 presetUrl.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)))
    {
        text = stream->readEntireStreamAsString();
    }

    const auto fail = [&] (const juce::String& message)
    {
        loadingState.clearMessages();
        loadingState.addMessage (message, QSSampleLoadingState::levelError);
        loadingState.status = QSSampleLoadingState::statusFailed;
        loadingState.loading = false;
        sendLoadingFailed();
        return result;
    };

    if (text.isEmpty())
        return fail (unableToOpenMessage + presetFile.getFullPathName());

    // Read and checked before the current preset is unloaded: a document that cannot be used
    // leaves the instrument that plays now. The parser recurses once per level, so a document
    // nested deep enough to exhaust the stack is refused before it is parsed.
    if (isXmlNestedDeeperThan (text, QSConstants::maxDocumentNestingDepth))
        return fail (unableToParseMessage + presetUrl.toString (false));

    const auto element = juce::parseXML (text);

    if (element == nullptr || element->getTagName() != QSAudioProcessor::presetTreeType)
        return fail (unableToParseMessage + presetUrl.toString (false));

    qsLog (400, "Unloading the old preset");
    unloadPreset (true, true);
    sendLoadingBegins();

    result.success = loadStateFromXML (element.get(), presetUrl, libraryUrl, presetList, name, folder, loadOrigin);

    if (!result.success)
    {
        loadingState.status = QSSampleLoadingState::statusFailed;
        loadingState.loading = false;
        sendLoadingFailed();
        return result;
    }

    const auto temporaryFolder = getTemporaryFolder();

    if (temporaryFolder != juce::File() && presetFile.isAChildOf (temporaryFolder))
    {
        result.inTemporaryFolder = true;
        auto current = presetFile;

        for (int level = 0; level < 10 && current != juce::File(); ++level)
        {
            if (current.getParentDirectory() == temporaryFolder)
            {
                database.addTempDirectory (current.getFullPathName());
                break;
            }

            current = current.getParentDirectory();
        }
    }

    const auto productId = currentLibraryId >= 0 ? database.getSampleLibrary (currentLibraryId).productId : juce::String();
    currentPresetId =
        database.addOrUpdatePreset (presetFile.getFileNameWithoutExtension(), presetUrl, currentLibraryId, productId, bookmark);
    favourite = database.getPreset (currentPresetId).isFavorite;
    loadingState.presetLoaded = true;
    return result;
}

bool QSFileManager::loadStateFromXML (const juce::XmlElement* element, const juce::URL& presetUrl, const juce::URL& libraryUrl,
                                      const juce::Array<juce::URL>& presetList, const juce::String& name,
                                      const juce::File& folder, int loadOrigin)
{
    const PublishBatch publishOnceLoaded (*this);
    cancelSampleLoading (unloadCancelTimeoutMs);
    ++loadNumber;
    const auto messagesOfThisLoad = std::exchange (messagesForNextLoad, {});

    loadingState.status = QSSampleLoadingState::statusInstalling;
    loadingState.loadOrigin = loadOrigin;
    loadingState.loading = true;

    if (element == nullptr || element->getTagName() != QSAudioProcessor::presetTreeType)
    {
        loadingState.addMessage (unableToParseMessage + presetUrl.toString (false), QSSampleLoadingState::levelError);
        loadingState.status = QSSampleLoadingState::statusIdle;
        loadingState.loading = false;
        return false;
    }

    presetName = name;
    {
        const juce::ScopedLock lock (folderLock);
        presetFolder = folder;
    }

    qsLog (100, getXmlText (*element));

    processor.parameters.replaceState (juce::ValueTree::fromXml (*element));
    processor.undoManager.clearUndoHistory();
    auto tree = processor.parameters.state;

    const auto samplePath = tree[QSIdentifiers::_samplePath].toString();
    {
        const juce::ScopedLock lock (folderLock);
        sampleFolder = (samplePath.isNotEmpty() && juce::File::isAbsolutePath (samplePath))
                           ? juce::File (relocateLibraryPath (samplePath))
                           : presetFolder;
    }

    const auto urlFromTree = [&tree] (const juce::Identifier& first, const juce::Identifier& second)
    {
        const auto text = tree.hasProperty (first) ? tree[first].toString() : tree[second].toString();
        return text.isEmpty() ? juce::URL() : juce::URL (text);
    };

    currentPresetUrl = !presetUrl.isEmpty() ? presetUrl : urlFromTree (QSIdentifiers::_libraryUrl, QSIdentifiers::libraryUrl);
    exsImport = !currentPresetUrl.isEmpty() && currentPresetUrl.getLocalFile().getFileExtension() == ".exs";
    sfzImport = !currentPresetUrl.isEmpty() && currentPresetUrl.getLocalFile().getFileExtension() == ".sfz";

    currentLibraryUrl = !libraryUrl.isEmpty()
                            ? libraryUrl
                            : urlFromTree (QSIdentifiers::_libraryCanonicalUrl, QSIdentifiers::libraryCanonicalUrl);

    if (currentLibraryUrl.isEmpty() && !currentPresetUrl.isEmpty())
        currentLibraryUrl = currentPresetUrl;

    const auto relocate = [this] (const juce::URL& url)
    {
        return (url.isEmpty() || !url.isLocalFile())
                   ? url
                   : juce::URL (juce::File (relocateLibraryPath (url.getLocalFile().getFullPathName())));
    };
    currentLibraryUrl = relocate (currentLibraryUrl);
    currentPresetUrl = relocate (currentPresetUrl);

    if (!presetList.isEmpty() || currentLibraryUrl.isEmpty())
    {
        libraryPresetList = presetList;
    }
    else
    {
        auto libraryFolder = currentLibraryUrl.getLocalFile();

        // A preset or archive file stands for its folder. A library that is gone stands for
        // nothing: its parent may be the home folder, a share or "/", and listing that five levels
        // deep would hold the message thread for minutes. The missing library is asked for instead.
        if (!libraryFolder.isDirectory())
            libraryFolder = libraryFolder.existsAsFile() ? libraryFolder.getParentDirectory() : juce::File();

        libraryPresetList = libraryFolder == juce::File() ? juce::Array<juce::URL>() : listPresetsBelow (libraryFolder);
    }

    libraryHasPresets = !libraryPresetList.isEmpty();

    // Tuning: the files named by the document, else the defaults. A file that cannot be used is
    // logged and the next candidate, then the default, is taken: a bad tuning file never stops
    // the preset from loading. A document may name any path (a device, a FIFO, a huge file); the
    // tuning manager refuses those unread, and the refusal is shown with the loading messages
    // (queued once the old preset's messages have been cleared below).
    auto& tuning = processor.tuningManager;
    juce::StringArray refusedTuningFiles;
    const auto loadTuningFile = [&] (const char* hostKey, const char* presetKey, const juce::String& errorPrefix, auto&& load)
    {
        const auto tryLoad = [&] (const juce::File& file)
        {
            if (file == juce::File() || !file.existsAsFile())
                return false;

            try
            {
                load (file);
                return true;
            }
            catch (const QSTuningManager::FileRefused& refused)
            {
                qsLog (300, errorPrefix + refused.getMessage());
                refusedTuningFiles.add (refused.getMessage());
                return false;
            }
            catch (const Tunings::TuningError& error)
            {
                qsLog (300, errorPrefix + error.getMessage());
                return false;
            }
        };

        const auto hostPath = element->getStringAttribute (hostKey);

        if (juce::File::isAbsolutePath (hostPath) && tryLoad (juce::File (hostPath)))
            return true;

        const auto relative = element->getStringAttribute (presetKey);
        return relative.isNotEmpty() && tryLoad (getSampleFolder().getChildFile (relative));
    };

    const bool mappingLoaded =
        loadTuningFile ("_tuningKbmFile", "tuningKbmFile",
                        "readKBMFile() error: ", [&tuning] (const juce::File& f) { tuning.loadKeyboardMappingFile (f); });
    if (!mappingLoaded)
        tuning.resetKeyboardMapping();

    if (!loadTuningFile ("_tuningSclFile", "tuningSclFile",
                         "readSCLUrl() error: ", [&tuning] (const juce::File& f) { tuning.loadScaleFile (f); }))
        tuning.resetScale();

    // A usable reference frequency replaces the mapping. Without one, a document that brought
    // its own mapping keeps it; any other plays at 440 Hz, not at whatever the preset before it
    // asked for.
    const auto a69 = readNumber (*element, "_tuningA69Frequency", 0.0);
    const bool validA69 = (a69 > 50.0 && a69 < 439.5) || (a69 > 440.5 && a69 < 1400.0);

    if (validA69 || !mappingLoaded)
    {
        try
        {
            tuning.setA4Frequency (validA69 ? (float) a69 : QSTuningManager::defaultA4Frequency);
        }
        catch (const Tunings::TuningError& error)
        {
            qsLog (300, "setA69Frequency() error: " + error.getMessage());
        }
    }

    processor.loadVelocitySettings();
    auto& velocity = processor.velocityPreprocessor;
    velocity.setOutHigh (
        juce::jlimit (0, 127, (int) readNumber (*element, "_velocityPreprocessorOutHigh", velocity.getOutHigh())));
    velocity.setOutLow (juce::jlimit (0, 127, (int) readNumber (*element, "_velocityPreprocessorOutLow", velocity.getOutLow())));
    velocity.setDrive (
        juce::jlimit (-1.0f, 1.0f, (float) readNumber (*element, "_velocityPreprocessorDrive", velocity.getDrive())));
    velocity.setCompression (
        juce::jlimit (-1.0f, 1.0f, (float) readNumber (*element, "_velocityPreprocessorCompression", velocity.getCompression())));
    velocity.setRandom (juce::jlimit (0, 64, (int) readNumber (*element, "_velocityPreprocessorRandom", velocity.getRandom())));

    processor.loadMpeCurveSettings();
    processor.setTimbreSensitivity (
        juce::jlimit (-100.0f, 100.0f, (float) readNumber (*element, "_mpeTimbreSensitivity", processor.getTimbreSensitivity())));
    processor.setTimbreMin (juce::jlimit (0.0f, 1.0f, (float) readNumber (*element, "_mpeTimbreMin", processor.getTimbreMin())));
    processor.setTimbreMax (juce::jlimit (0.0f, 1.0f, (float) readNumber (*element, "_mpeTimbreMax", processor.getTimbreMax())));
    processor.setPressureSensitivity (juce::jlimit (
        -100.0f, 100.0f, (float) readNumber (*element, "_mpePressureSensitivity", processor.getPressureSensitivity())));
    processor.setPressureMin (
        juce::jlimit (0.0f, 1.0f, (float) readNumber (*element, "_mpePressureMin", processor.getPressureMin())));
    processor.setPressureMax (
        juce::jlimit (0.0f, 1.0f, (float) readNumber (*element, "_mpePressureMax", processor.getPressureMax())));

    unloadPreset (false, false);

    for (const auto& message : messagesOfThisLoad)
        loadingState.addMessage (message, QSSampleLoadingState::levelError);

    for (const auto& message : refusedTuningFiles)
        loadingState.addMessage (message, QSSampleLoadingState::levelError);

    const auto startTimeMs = juce::Time::getMillisecondCounterHiRes();

    {
        const juce::ScopedLock replacing (getPreparationLock());
        instrument.loadFromValueTree (tree);
    }

    processor.updateHostParameters();
    {
        // The moves' bindings write into the modulators a preparation may be building from.
        const juce::ScopedLock writing (getPreparationLock());
        processor.applyMovesCarriedByState();
    }

    // What the rebuild added (missing sections, a group's effects) is part of the document as
    // loaded, not a step the user could undo: undoing it would take sections from under the
    // instrument.
    processor.undoManager.clearUndoHistory();
    listeners.call ([] (Listener& l) { l.instrumentChanged(); });

    beginSampleLoad();
    startTimer (loadedTimerMs);

    std::weak_ptr<bool> guard = alive;
    const int number = loadNumber.load();
    sampleLoadingThread.addTask ([this, startTimeMs, number] { initializeSynthBasedonPreset (startTimeMs, number); });

    if (currentLibraryUrl.isLocalFile())
        if (const auto row = database.findSampleLibraryByUrl (currentLibraryUrl); row.sampleLibraryId >= 0)
            currentLibraryId = row.sampleLibraryId;

    if (currentLibraryId == -1)
        currentLibraryId = tree.getProperty (QSIdentifiers::_sampleLibraryId, -1);

    if (currentPresetId == -1)
    {
        auto rowName = name;

        if (rowName.isEmpty())
            rowName = currentPresetUrl.getLocalFile().getFileNameWithoutExtension();
        if (rowName.isEmpty())
            rowName = currentLibraryUrl.getLocalFile().getFileNameWithoutExtension();

        const auto rowUrl = isExistingPresetFile (currentPresetUrl)    ? currentPresetUrl
                            : isExistingPresetFile (currentLibraryUrl) ? currentLibraryUrl
                                                                       : juce::URL();

        if (rowName.isNotEmpty() && !rowUrl.isEmpty())
            database.addOrUpdatePreset (rowName, rowUrl, currentLibraryId, {}, bookmark);
    }

    const auto row = database.findPresetByUrl (currentLibraryUrl);

    if (row.presetId < 0)
    {
        currentPresetId = -1;
        favourite = false;
    }
    else
    {
        if (row.sampleLibraryId >= 0)
            currentLibraryId = row.sampleLibraryId;

        currentPresetId = row.presetId;
        favourite = row.isFavorite;
    }

    updateNextPresetUrl();
    updatePreviousPresetUrl();

    loadingState.presetLoaded = true;
    return true;
}

void QSFileManager::unloadPreset (bool clearTree, bool resetState)
{
    cancelSampleLoading (unloadCancelTimeoutMs);

    if (resetState)
        loadingState.reset();

    // The engine is emptied below: blocks render silence meanwhile.
    const bool wasLoading = loadingState.loading.exchange (true);

    currentLibraryId = -1;
    currentPresetId = -1;

    {
        const juce::ScopedLock replacing (getPreparationLock());

        if (clearTree)
        {
            auto tree = processor.parameters.state;
            tree.removeAllChildren (nullptr);
            tree.removeAllProperties (nullptr);
        }

        if (sampler != nullptr)
            sampler->clearInstrumentState();

        instrument.unloadPreset();

        // The groups have let go of their sounds: free the retired ones before their files go.
        if (sampler != nullptr)
            sampler->releaseRetiredSounds();
    }

    if (auto* cache = instrument.getSoundEnvironment().waveCache)
        cache->clear();

    if (dialogs != nullptr)
        dialogs->refreshAfterPresetLoad();

    loadingState.clearMessages();
    loadingState.loading = wasLoading;
}

QSOpenResult QSFileManager::loadImportedPreset (const juce::XmlElement& element, const juce::URL& sourceUrl,
                                                const juce::String& name, const juce::File& folder)
{
    QSOpenResult result;
    result.firstUrl = sourceUrl;

    // Checked before unloading, so a conversion that gave no usable document keeps the
    // current instrument.
    if (element.getTagName() == QSAudioProcessor::presetTreeType)
    {
        unloadPreset (true, true);
        sendLoadingBegins();
    }

    result.success = loadStateFromXML (&element, sourceUrl, sourceUrl, {}, cutBeforeFirstDot (name), folder, QSLoadOrigin::user);

    if (!result.success)
        sendLoadingFailed();

    return result;
}

QSOpenResult QSFileManager::importSfz (const juce::URL& url)
{
    return loadImportResult (QSInstrumentImporter::importSfz (url.getLocalFile()), url);
}

QSOpenResult QSFileManager::importExs (const juce::URL& url)
{
    return loadImportResult (QSInstrumentImporter::importExs (url.getLocalFile()), url);
}

QSOpenResult QSFileManager::loadImportResult (const QSImportResult& imported, const juce::URL& url)
{
    if (!imported.succeeded || !imported.preset.isValid())
    {
        // As for a preset file that cannot be used: the message, a failed status, and the
        // instrument that plays now stays.
        QSOpenResult result;
        result.firstUrl = url;
        loadingState.clearMessages();
        loadingState.addMessage (imported.errorMessage.isNotEmpty() ? imported.errorMessage
                                                                    : unableToParseMessage + url.toString (false),
                                 QSSampleLoadingState::levelError);
        loadingState.status = QSSampleLoadingState::statusFailed;
        loadingState.loading = false;
        sendLoadingFailed();
        return result;
    }

    // An instrument that gives nothing to play (an empty or broken file the importer could still
    // read) fails the same way, rather than replace the instrument that plays now with nothing.
    if (!hasAnySound (imported.preset))
    {
        auto refused = imported;
        refused.succeeded = false;
        refused.errorMessage = (getUrlFileExtension (url) == ".exs" ? QSInstrumentImporter::notValidExsMessage
                                                                    : QSInstrumentImporter::notValidSfzMessage)
                               + imported.fileName;
        return loadImportResult (refused, url);
    }

    const auto xml = imported.preset.createXml();
    messagesForNextLoad = imported.loadingMessages;
    return loadImportedPreset (*xml, url, imported.fileName, imported.folder);
}

juce::Array<juce::URL> QSFileManager::listPresetsBelow (const juce::File& folder) const
{
    juce::StringArray paths;

    for (const auto& item : findLibraryItems (folder, 5))
        paths.add (item.getFullPathName());

    paths.sort (false);
    juce::Array<juce::URL> urls;

    for (const auto& path : paths)
        urls.add (juce::URL (juce::File (path)));

    return urls;
}

//==============================================================================
void QSFileManager::beginSampleLoad()
{
    qsLog (200, "Beginning sample load process.");

    // The loading tasks queued below take their sounds off the waiting list as they finish, which
    // may be before this loop ends: the loop walks a copy (taken under the list's lock).
    const juce::ReferenceCountedArray<QSSamplerSound> sounds (instrument.getAllSounds());

    const int count = sounds.size();

    loadingState.status = QSSampleLoadingState::statusLoadingSamples;
    loadingState.cancel = false;
    loadingState.loadedSamples = 0;
    loadingState.progress = 0.0;
    loadingState.totalSamples = count;
    loadingState.minimumVersionChecked = false;
    awaitingMinimumVersionAnswer = false;

    // The queue keeps what the instrument reported while it was built, for the loading dialog.

    for (auto* waitingSound : sounds)
    {
        QSSamplerSound::Ptr sound (waitingSound);
        // Read here: the task runs while this thread writes the sounds' trees.
        const auto path = sound->getPath();

        sampleLoadingThread.addTask (
            [this, sound, path]() mutable
            {
                {
                    // A sample removed while this runs leaves its file to the end of the hold, so
                    // the open and the preloads below never use a destroyed file.
                    const QSWaveCache::DestructionHold hold (instrument.getSoundEnvironment().waveCache);
                    loadWaitingSound (sound, path);
                }

                // After the hold: a file it kept tells the sound when it goes. A sound removed
                // meanwhile may be held by this task alone: it goes on the message thread, since
                // its destructor stops listening to the preset tree that thread changes.
                if (sound != nullptr && sound->getReferenceCount() == 1)
                    juce::MessageManager::callAsync ([leaving = std::move (sound)] { juce::ignoreUnused (leaving); });

                sound = nullptr;
            });
    }

    // A preset load ends in completeLoad, once its effects and global modulators are rebuilt
    // while the audio is still silent, even when it has no samples to wait for (oscillators
    // only): completed here, its first blocks played before the effects were in. Only sounds
    // added outside a load complete here.
    if (count == 0 && !loadingState.isLoading())
        loadingState.loadingComplete();
}

void QSFileManager::loadWaitingSound (const QSSamplerSound::Ptr& sound, const juce::String& path)
{
    if (loadingState.cancel.load())
        return;

    // A load begun while this sound waited queued it again; the earlier task has
    // loaded it (or its sample was removed since), so there is nothing left to do.
    if (!instrument.getAllSounds().contains (sound.get()))
        return;

    sound->reloadPath (path);

    // A stop that did not wait for this open to end: the load is over, touch nothing.
    if (TaskRunner::currentTaskShouldStop())
        return;

    bool loaded = sound->isFileLoaded();

    if (loaded && sampler != nullptr)
    {
        try
        {
            sampler->addSound (sound);
        }
        catch (const LoadingError& error)
        {
            // Left out of the instrument; the sounds that fit still play.
            const auto message = error.fileName + ": " + error.message;
            qsLogError (message);
            loadingState.addMessage (message, QSSampleLoadingState::levelError);
            loaded = false;
        }
    }

    if (loaded)
    {
        instrument.getAllSounds().removeObject (sound.get());
        loadingState.sampleLoaded (path);
    }
    else
    {
        loadingState.addMessage (path + ": ERROR" + describeMissingSample (path), QSSampleLoadingState::levelError);
    }
}

juce::String QSFileManager::describeMissingSample (const juce::String& path)
{
    const auto slashed = path.replaceCharacter ('\\', '/');

    if (juce::File::isAbsolutePath (slashed))
        return juce::File (slashed).exists() ? juce::String() : " (" + slashed + " does not exist)";

    // The folders a sample file is looked for in, as it opens.
    const auto presetFile = getCurrentPresetFile();
    juce::StringArray searched;

    for (const auto& folder : { getPresetFolder(), getSampleFolder(),
                                presetFile == juce::File() ? juce::File() : presetFile.getParentDirectory() })
    {
        if (folder == juce::File())
            continue;

        // A file that is there but could not be read is no missing one.
        if (folder.getChildFile (slashed).exists())
            return {};

        searched.addIfNotAlreadyThere (folder.getFullPathName());
    }

    if (searched.isEmpty())
        return " (no folder to look for it in)";

    return " (" + slashed.fromLastOccurrenceOf ("/", false, false) + " not found in " + searched.joinIntoString (" or ") + ")";
}

void QSFileManager::initializeSynthBasedonPreset (double startTimeMs, int number)
{
    if (processor.getIsBeingDestroyed())
        return;

    if (sampler != nullptr)
    {
        {
            // The preloads are made from the files: a sample removed meanwhile keeps its file.
            const QSWaveCache::DestructionHold hold (instrument.getSoundEnvironment().waveCache);
            sampler->initBuffersIfNeeded();
        }

        // Continuous sounds start from here on, once their files are open.
        sampler->presetLoadingCompleted();
    }

    processor.loadMidiSettings();

    // The sounds take their files' loop points and lengths on the message thread, from updates
    // posted as each file opened. The audio stays silent until completeLoad, which that thread
    // reaches after those updates, so no note starts with the file's details still missing.
    loadingState.samplesComplete();
    qsLog (400, "initializeSynthBasedonPreset(): Samples loading took "
                    + juce::String ((juce::Time::getMillisecondCounterHiRes() - startTimeMs) / 1000.0) + " seconds");

    processor.sequenceManager.resetAll();

    std::weak_ptr<bool> guard = alive;
    juce::MessageManager::callAsync (
        [this, guard, number]
        {
            if (const auto stillAlive = guard.lock(); stillAlive != nullptr && *stillAlive)
                completeLoad (number);
        });
}

void QSFileManager::completeLoad (int number)
{
    // A completion posted by a load that a newer one has replaced.
    if (number != loadNumber.load())
        return;

    if (loadingState.cancel.load())
    {
        loadingState.loading = false;
        stopTimer();
        return;
    }

    // The instrument's, the buses' and the groups' effects and the global modulators of the new
    // preset. The audio is still silent here, so nothing renders through them while they change.
    if (sampler != nullptr)
    {
        sampler->rebuildEffectsAndModulators();
        sampler->rebuildVoiceModulators();
    }

    loadingState.loadingComplete();
}

juce::CriticalSection& QSFileManager::getPreparationLock() noexcept
{
    return sampler != nullptr ? sampler->getPreparationLock() : detachedPreparationLock;
}

void QSFileManager::cancelSampleLoading (int timeoutMs)
{
    loadingState.cancel = true;
    sampleLoadingThread.stopAndClear (timeoutMs);
    loadingState.cancel = false;
}

int QSFileManager::getNumMissingSamples() const
{
    // The loading tasks take sounds off the list as they finish; its size is read under the
    // list's lock, which they hold only for each removal.
    auto& waiting = instrument.getAllSounds();
    const juce::ScopedLock lock (waiting.getLock());
    return waiting.size();
}

//==============================================================================
void QSFileManager::timerCallback()
{
    // Changes of the tree are published as they land; the settings outside it (tuning, velocity
    // and MPE curves, which the screens and menus change in many places) by this tick.
    if (publishedAttributes != nullptr)
    {
        juce::XmlElement attributes (QSAudioProcessor::presetTreeType);
        writeHostStateAttributes (attributes);

        if (!attributes.isEquivalentTo (publishedAttributes.get(), false))
            publishHostState();
    }

    // An open version question holds the rest of the check: shown now, the missing samples'
    // dialog would cover the question, and its answer would show it a second time.
    const bool waitingForAnswer = awaitingMinimumVersionAnswer && dialogs != nullptr;

    if (loadingState.isPresetLoaded() && !loadingState.verified.load() && !loadingState.isLoading() && !waitingForAnswer)
    {
        qsLog (100, "timerCallback(): about to verify preset");
        verifyPreset (true);
    }

    if (initialLoadDone || !processor.isStartupPeriodOver())
        return;

    qsLog (100, "timerCallback(): We are out of embargo.");
    qsLog (100, "timerCallback(): About to load the initial preset.");
    initialLoadDone = true;
    loadInitialPreset();
}

void QSFileManager::verifyPreset (bool checkMinimumVersion)
{
    if (!loadingState.isPresetLoaded())
        return;

    auto name = juce::URL::removeEscapeChars (getUrlFileNamePart (currentLibraryUrl));

    if (name.isEmpty())
        name = juce::URL::removeEscapeChars (getUrlFileNamePart (currentPresetUrl));

    qsLog (100, "verifyPreset() begins for `" + cutBeforeFirstDot (name) + "` loaded from `" + currentPresetUrl.toString (true));
    awaitingMinimumVersionAnswer = false;

    if (checkMinimumVersion && dialogs != nullptr && !loadingState.minimumVersionChecked.load())
    {
        const auto minimumVersion = processor.parameters.state[minVersionProperty].toString();

        if (minimumVersion.isNotEmpty() && dialogs->showMinimumVersionIfNeeded (minimumVersion))
        {
            loadingState.verifiedWithEditor = true;
            loadingState.minimumVersionChecked = true;
            awaitingMinimumVersionAnswer = true;
            return;
        }
    }

    const auto missing = getNumMissingSamples();

    if (missing == 0)
    {
        loadingState.verified = true;
        loadingState.verifiedWithEditor = true;
        return;
    }

    qsLog (100, "There were initially " + juce::String (missing) + " missing samples.");
    loadingState.verified = true;

    if (dialogs == nullptr)
    {
        qsLog (300, "ERROR: There is currently no active editor. We are not going to be able to show any error boxes. Aborting "
                    "verifyPreset().");
        return;
    }

    loadingState.verifiedWithEditor = true;
    qsLog (200, "At the end of verifyPreset(), there were still " + juce::String (missing) + " samples missing.");

    if (loadingState.loadOrigin.load() == QSLoadOrigin::hostState && loadingState.libraryMissing.load())
        dialogs->showFindMissingLibrary (currentLibraryUrl);
    else
        dialogs->showSampleLoading();
}

void QSFileManager::catalogReopened()
{
    if (currentLibraryUrl.isLocalFile())
        if (const auto row = database.findSampleLibraryByUrl (currentLibraryUrl); row.sampleLibraryId >= 0)
            currentLibraryId = row.sampleLibraryId;

    // Found as loading finds it: the preset's row is the one of the file that was opened.
    const auto row = database.findPresetByUrl (currentLibraryUrl);
    currentPresetId = row.presetId;

    if (row.presetId >= 0)
    {
        if (row.sampleLibraryId >= 0)
            currentLibraryId = row.sampleLibraryId;

        favourite = row.isFavorite;
    }
}

void QSFileManager::toggleCurrentPresetFavorite()
{
    if (currentPresetId <= 0)
        return;

    if (database.getPreset (currentPresetId).presetId < 0)
        return;

    favourite = database.togglePresetFavorite (currentPresetId).isFavorite;
    loadingState.presetLoaded = true;
}

//==============================================================================
void QSFileManager::sendLoadingBegins()
{
    const auto name = getUrlFileNamePart (currentPresetUrl);
    listeners.call ([&name] (Listener& l) { l.sampleLibraryLoadingBegins (name); });
}

void QSFileManager::sendLoadingFailed()
{
    listeners.call ([] (Listener& l) { l.sampleLibraryLoadingFailed(); });
}

void QSFileManager::addLoadingMessage (const juce::String& message)
{
    loadingState.addMessage (message, QSSampleLoadingState::levelError);
}

juce::String QSFileManager::resolveAssetPath (const juce::String& path) const
{
    const juce::ScopedLock lock (folderLock);
    return QSAssetPaths::resolveAssetPath (path, presetFolder, sampleFolder);
}

juce::File QSFileManager::getPresetFolder()
{
    const juce::ScopedLock lock (folderLock);
    return presetFolder;
}

juce::File QSFileManager::getSampleFolder()
{
    const juce::ScopedLock lock (folderLock);
    return sampleFolder;
}

juce::File QSFileManager::getCurrentPresetFile()
{
    const juce::ScopedLock lock (folderLock);
    return currentPresetUrl.isLocalFile() ? currentPresetUrl.getLocalFile() : juce::File();
}

void QSFileManager::setSampleFolder (const juce::File& folder)
{
    const juce::ScopedLock lock (folderLock);
    sampleFolder = folder;
}

juce::ValueTree QSFileManager::getPresetTree()
{
    return processor.parameters.state;
}

juce::UndoManager* QSFileManager::getUndoManager()
{
    return &processor.undoManager;
}
