// The library manager's library folder, temporary folders, library installation and archives,
// the library's preset list, and store products on disk.

#include "QSFileManager.h"

#include "core/QSDesktopServices.h"
#include "core/QSFileUtilities.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSTrash.h"
#include "library/QSLibraryArchive.h"
#include "library/QSLibraryInfo.h"
#include "library/QSVersion.h"
#include "model/QSInstrument.h"
#include "processor/QSAudioProcessor.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <climits>
    #include <cstdlib>
#endif

namespace
{

/** The text as a path resolved against the working folder; empty stays empty. */
juce::String makeAbsolute (const juce::String& path)
{
    // An empty path is kept apart because getChildFile() with an empty text gives the working
    // folder itself, and an unset setting would then look like a configured folder.
    return path.isEmpty() ? juce::String() : juce::File::getCurrentWorkingDirectory().getChildFile (path).getFullPathName();
}

bool isAtOrInside (const juce::File& path, const juce::File& folder)
{
    // isAChildOf() is false for the folder itself, hence the separate comparison. Both compare
    // paths as text and do not touch the disk, so links are not resolved here.
    return path == folder || path.isAChildOf (folder);
}

juce::URL getUrlOfFile (const juce::File& file)
{
    return juce::URL (file);
}

constexpr int presetKind = QSDatabaseSearchIndexFile::kindPreset;
} // namespace

//==============================================================================
juce::String QSFileManager::expandUserProfile (const juce::String& text)
{
    // Text without the placeholder comes back unchanged. If the system names no home folder, the
    // placeholder is replaced with nothing.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    return text.replace (userProfilePlaceholder, home == juce::File() ? juce::String() : home.getFullPathName());
}

// Starts from the default folder and lets a configured one replace it. An unset setting gives the
// status libraryFolderNotConfigured and the default folder, while a configured folder that is not
// on disk keeps its path and gives libraryFolderMissing.
void QSFileManager::loadSampleLibraryDirectorySetting()
{
    libraryFolderPath = defaultLibraryFolder;

    auto* settings = settingsStore.getUserSettings();
    const auto stored = settings != nullptr ? settings->getValue (libraryFolderSettingKey, {}) : juce::String();
    const auto configured = makeAbsolute (expandUserProfile (stored));

    if (configured.isEmpty())
        loadingState.libraryFolderStatus = libraryFolderNotConfigured;
    else
        libraryFolderPath = configured;

    const juce::File folder (libraryFolderPath);

    if (libraryFolderPath.isEmpty() || !folder.isDirectory())
    {
        // Only the default folder is created when it is absent. Another folder may be on a drive
        // that is not connected, and creating it would put an empty folder in its place, so it is
        // only reported through the status.
        if (libraryFolderPath != defaultLibraryFolder)
            loadingState.libraryFolderStatus = libraryFolderMissing;
        else if (!folder.createDirectory().wasOk())
            qsLogError ("Unable to create directory " + libraryFolderPath + ".");
    }

    // Worked out last, from the folder finally chosen. loadInitialPreset() looks for the starter
    // library at this path.
    defaultLibraryPath = juce::File (libraryFolderPath).getChildFile (starterLibraryName).getFullPathName();
}

void QSFileManager::setSampleLibraryDirectory (const juce::String& folder, const juce::String& url)
{
    // The URL names the folder the text stands for, the placeholder expanded.
    const auto resolved = makeAbsolute (expandUserProfile (folder));
    // A URL given by the caller wins. An empty folder leaves the URL empty as well, because a URL
    // made from an empty path would name nothing.
    const auto folderUrl = url.isNotEmpty() || resolved.isEmpty() ? url : juce::URL (juce::File (resolved)).toString (false);

    if (auto* settings = settingsStore.getUserSettings())
    {
        // The text is stored as it was given, with the placeholder still in it, and
        // loadSampleLibraryDirectorySetting() expands it on each load. Only the member
        // libraryFolderPath holds the resolved path.
        settings->setValue (libraryFolderSettingKey, folder);
        settings->setValue (libraryUrlSettingKey, folderUrl);
    }

    libraryFolderPath = resolved;
    settingsStore.saveIfNeeded();

    // Listeners get a local copy, so one that changes the library folder while it is being called
    // does not change the text the remaining listeners receive.
    const auto path = libraryFolderPath;
    listeners.call ([&path] (Listener& l) { l.sampleLibraryDirectoryChanged (path); });
    loadingState.libraryFolderStatus = libraryFolderUsable;
}

void QSFileManager::showSampleLibraryFolder()
{
    const juce::File folder (libraryFolderPath);

    if (fileBrowserLauncher == nullptr)
        return;

    // A file manager that does not answer is told in this processor's editor.
    const QSDesktopServices::ScopedRequestOwner requestedFor (&processor);

    // The flag is false for a folder that can be shown and true when none is set or it is not on
    // disk. The launcher is called in both cases.
    if (libraryFolderPath.isNotEmpty() && folder.isDirectory())
        fileBrowserLauncher (folder, false);
    else
        fileBrowserLauncher (folder, true);
}

void QSFileManager::loadInitialPreset()
{
    // State from the host goes before the starter library, even when it cannot load yet: during
    // the start-up period loadStateInformationAsNeeded() returns without loading, and the starter
    // library is not opened in its place. A block stays pending after its load, so calling this
    // again loads the block again.
    if (hasPendingHostState())
    {
        loadStateInformationAsNeeded();
        return;
    }

    // The starter library is only for an instrument that holds nothing. Groups are checked besides
    // the preset URL, since an instrument can have content without a URL, and that content would
    // be replaced.
    if (!currentPresetUrl.isEmpty() || defaultLibraryPath.isEmpty() || !instrument.getGroups().isEmpty())
        return;

    const juce::File starter (defaultLibraryPath);

    if (!starter.exists())
        return;

    const juce::URL url (starter);
    // The folder is its own library here, so the same URL serves for both, and it is opened where
    // it lies without being installed.
    openLibraryFolder (url, url, false, false, QSLoadOrigin::hostState);
}

juce::File QSFileManager::getSamplePath() const
{
    // The copy is made under the lock because setSamplePath() may be replacing the folder on
    // another thread, and a juce::File cannot be read while it is being assigned.
    const juce::ScopedLock lock (folderLock);
    return sampleFolder;
}

// Keeps the sample folder in two forms: the member holds it resolved against the working folder,
// and the tree's property holds the text as it was given.
void QSFileManager::setSamplePath (const juce::String& path)
{
    {
        const juce::ScopedLock lock (folderLock);
        sampleFolder = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    // Set after the lock is released: setProperty() calls the tree's listeners before it returns,
    // and other threads asking for the sample folder would have to wait for all of them.
    processor.parameters.state.setProperty (QSIdentifiers::_samplePath, path, &processor.undoManager);
}

void QSFileManager::cleanUpTempDirectories()
{
    qsLog (200, "Cleaning up the temp folder");

    const auto temporaryFolder = getTemporaryFolder();
    const auto now = juce::Time::currentTimeMillis();

    for (const auto& row : database.getAllTempDirectories())
    {
        const auto& path = row.path;
        // A relative path becomes an empty file, which the test below refuses, instead of being
        // resolved against whatever the working folder happens to be.
        const auto folder = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

        // The catalog is shared and written by others: a row is only a hint. What is deleted is
        // a "temp_" folder of this program's own temporary folder, never what a link leads to.
        const bool isOurs =
            folder != juce::File() && temporaryFolder != juce::File() && folder.getParentDirectory() == temporaryFolder
            && folder.getFileName().startsWith (temporaryFolderPrefix) && getFileKind (folder) != QSFileKind::symbolicLink;

        if (!isOurs)
        {
            qsLogWarning ("The temporary directory " + path
                          + " is not a temporary folder of this program. Removing record from database without deleting it.");
            database.deleteTempDirectory (row.tempDirectoryId);
            continue;
        }

        // Younger folders are left alone because an instrument may still be playing from them. A
        // row created exactly at the limit is kept until a later run.
        if (row.createdAt < now - temporaryFolderLifetimeMs)
        {
            qsLog (200, "About to delete the temporary directory: " + path);

            // The kind is asked for again just before deleting. If the deletion fails, the row
            // stays in the database, so the next clean-up tries again.
            if (getFileKind (folder) == QSFileKind::folder && !deleteFolderTree (folder))
                qsLogError ("Unable to delete the directory: " + path);
        }

        // Asked whatever the row's age: the folder may have been deleted just above, or earlier by
        // someone else. The row goes only once the folder is gone, since nothing else remembers
        // that it has to be deleted.
        if (!folder.isDirectory())
        {
            qsLog (200, "The temporary directory " + path + "no longer exists. Removing record from database.");
            database.deleteTempDirectory (row.tempDirectoryId);
        }
    }
}

//==============================================================================
bool QSFileManager::copyDirectory (const juce::File& source, const juce::File& target)
{
    return QSLibraryArchive::copyFolder (source, target);
}

// Unpacks a local or remote archive into a new temporary folder and returns the path of the
// content, or an empty text on any failure. Recording the folder with addTempDirectory() is left
// to the caller, which may delete it at once instead, as an installation does.
juce::String QSFileManager::unzipLibraryToTempDir (const juce::URL& archiveUrl)
{
    const auto urlText = archiveUrl.toString (true);
    std::unique_ptr<juce::ZipFile> archive;

    if (archiveUrl.isLocalFile())
    {
        const auto file = archiveUrl.getLocalFile();

        if (file.getFullPathName().isNotEmpty() && !file.existsAsFile())
        {
            qsLogError ("unzipLibraryToTempDir could not find file: " + urlText);
            return {};
        }

        // Opened only to see whether the file can be read, and closed again at the end of this
        // statement. A juce::ZipFile made from an unreadable file reports no error and merely has
        // no entries.
        if (juce::FileInputStream stream (file); stream.failedToOpen())
        {
            qsLogError ("Unable to open file: " + urlText);
            return {};
        }

        archive = std::make_unique<juce::ZipFile> (file);
    }
    else
    {
        // Any parameters stay in the address, so the archive is fetched with a plain GET request.
        // The calling thread waits while the connection is made.
        auto stream = archiveUrl.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress));

        if (stream == nullptr)
        {
            qsLogError ("Unable to open file: " + urlText);
            return {};
        }

        // The ZipFile takes ownership of the stream and deletes it, hence release() together with
        // true.
        archive = std::make_unique<juce::ZipFile> (stream.release(), true);
    }

    const auto folder = createNewTemporaryFolder();

    if (folder == juce::File())
        return {};

    if (juce::String reason; !QSLibraryArchive::unpack (*archive, folder, reason))
    {
        qsLogError ("unzipLibraryToTempDir: Could not decompress file.");
        qsLogError (reason + " (" + urlText + ")");

        // Nothing of a refused archive is kept: the folder is not recorded, so nothing else
        // would ever remove it.
        if (!deleteFolderTree (folder))
            qsLogError ("Unable to delete the directory: " + folder.getFullPathName());

        return {};
    }

    // The listing serves only the log line.
    const auto items = listFolder (folder, juce::File::findFilesAndDirectories);
    qsLog (200, "Found " + juce::String (items.size()) + " files within library file.");

    // cleanUpTempDirectories() deletes a recorded folder only if it lies directly in the temporary
    // folder and its name has the prefix, and a host state is unpacked again only for a folder
    // named "temp_". The path returned here has to keep meeting both conditions.
    return QSLibraryArchive::liftSingleTopFolder (folder).getFullPathName();
}

// Copies the source into the library folder and returns the installed folder, or an empty file on
// failure. The source is left as it is. nextName has to look at the disk on every call, because it
// is asked again after each rename that did not succeed.
juce::File QSFileManager::installIntoLibraryFolder (const juce::File& source, const juce::URL& sourceUrl,
                                                    const std::function<juce::File()>& nextName)
{
    const juce::File libraryFolder (libraryFolderPath);

    if (!libraryFolder.isDirectory() && !libraryFolder.createDirectory().wasOk())
    {
        qsLogError ("Unable to create directory " + sourceUrl.toString (true) + ".");
        return {};
    }

    auto target = nextName();

    // The copy goes into a hidden staging folder next to its final place and gets the library's
    // name only once it is whole: a failed copy never looks like an installed library, and the
    // rename never replaces a folder that appeared under that name meanwhile.
    const auto staging = libraryFolder.getNonexistentChildFile (".installing-" + source.getFileName(), {}, false);

    if (!staging.createDirectory().wasOk() || !copyDirectory (source, staging))
    {
        qsLogError ("Unable to copy directory " + sourceUrl.toString (true) + " to directory " + target.getFullPathName());

        if (staging.isDirectory())
            deleteFolderTree (staging);

        return {};
    }

    constexpr int maximumAttempts = 100;

    // A rename can fail because the name was taken after nextName() chose it, and the next call
    // then gives another one. It can also fail for a lasting reason such as missing permission,
    // where the same name would come back forever, so the loop ends after 100 attempts.
    for (int attempt = 0; attempt < maximumAttempts; ++attempt, target = nextName())
        if (renameWithoutReplacing (staging, target))
            return target;

    qsLogError ("Unable to copy directory " + sourceUrl.toString (true) + " to directory " + target.getFullPathName());
    // The staging folder is hidden and recorded nowhere, so a user would hardly find it if it were
    // left behind.
    deleteFolderTree (staging);
    return {};
}

// Installs the folder if asked, scans it for presets and acts on their number: one is loaded,
// several are offered in the editor's dialog, none is an error. loadFlag and loadOrigin reach only
// the direct load of a single preset.
QSOpenResult QSFileManager::openLibraryFolder (const juce::URL& folderUrl, const juce::URL& libraryUrl, bool install,
                                               bool loadFlag, int loadOrigin)
{
    QSOpenResult result;
    result.firstUrl = folderUrl;
    auto workingUrl = folderUrl;
    // The folder that is scanned and the library its presets are said to belong to can differ. For
    // an archive opened without installing, the first is the unpacked temporary folder and the
    // second the archive, which is still there after the temporary folder has gone.
    auto presetsLibraryUrl = libraryUrl;

    if (install && folderUrl.isLocalFile() && folderUrl.getLocalFile().getFullPathName().isNotEmpty())
    {
        const auto source = folderUrl.getLocalFile();
        const juce::File libraryFolder (libraryFolderPath);
        // Folders take the first free name of name, name (0), name (1), ... A bundle is numbered
        // before its extension, so that the copy is still a bundle.
        const bool isBundle = source.getFileExtension().equalsIgnoreCase (".qsbundle");
        // A second "Piano.qsbundle" becomes "Piano (0).qsbundle". For a plain folder a dot is just
        // part of the name, so a second "Strings v1.2" becomes "Strings v1.2 (0)".
        const auto name = isBundle ? source.getFileNameWithoutExtension() : source.getFileName();
        const auto extension = isBundle ? source.getFileExtension() : juce::String();

        const auto nextName = [libraryFolder, name, extension]
        {
            auto candidate = libraryFolder.getChildFile (name + extension);

            // exists() follows links and is false for one whose target is gone, yet such a link
            // still occupies the name.
            for (int n = 0; candidate.exists() || candidate.isSymbolicLink(); ++n)
                candidate = libraryFolder.getChildFile (name + " (" + juce::String (n) + ")" + extension);

            return candidate;
        };

        const auto installed = installIntoLibraryFolder (source, folderUrl, nextName);

        if (installed == juce::File())
            return result;

        result.libraryUrl = getUrlOfFile (installed);
        workingUrl = result.libraryUrl;
        // The presets belong to the installed copy from now on, not to the folder they came from.
        presetsLibraryUrl = result.libraryUrl;
    }

    if (!workingUrl.isLocalFile())
        return result;

    scanLibraryPresets (workingUrl.getLocalFile());

    if (libraryPresetList.size() == 1)
    {
        // The load is given a copy, so the URL and the list it works with stay intact if
        // libraryPresetList is changed while it runs.
        const auto list = libraryPresetList;
        result.success = loadPresetFromUrl (list.getFirst(), presetsLibraryUrl, list, loadFlag, loadOrigin).success;
        return result;
    }

    if (libraryPresetList.isEmpty())
    {
        qsLogError ("The library " + workingUrl.toString (true) + " was found to be empty!");
        return result;
    }

    if (dialogs == nullptr)
    {
        // Nobody can choose, so nothing is loaded: that is not a success.
        qsLogError ("The library " + workingUrl.toString (true)
                    + " holds several presets, but the editor is not open to choose one, so none was loaded.");
        return result;
    }

    dialogs->showChooseLibraryPreset (libraryPresetList, presetsLibraryUrl);
    // Success means here that the choice was put to the user. No preset has been loaded at this
    // point.
    result.success = true;
    return result;
}

QSOpenResult QSFileManager::openLibraryArchive (const juce::URL& archiveUrl, bool install, bool loadFlag, int loadOrigin)
{
    // Cut at the last slash first and unescaped afterwards, so an escaped slash inside the name is
    // not taken for a separator. A URL ending in "/Soft%20Strings.v2.qslibrary" gives "Soft
    // Strings.v2.qslibrary", and the next line keeps "Soft Strings".
    const auto lastElement = juce::URL::removeEscapeChars (archiveUrl.toString (false).fromLastOccurrenceOf ("/", false, false));
    const auto libraryName = lastElement.upToFirstOccurrenceOf (".", false, false);

    QSOpenResult result;
    result.firstUrl = archiveUrl;
    // Stays the archive's URL unless the library is installed, so that presets played from the
    // temporary folder are still tied to the archive they can be unpacked from again.
    auto libraryUrl = archiveUrl;

    const auto unpackedPath = unzipLibraryToTempDir (archiveUrl);

    if (unpackedPath.isEmpty())
        return result;

    const juce::File unpacked (unpackedPath);
    juce::File folderToOpen;

    if (install)
    {
        const juce::File libraryFolder (libraryFolderPath);
        // JUCE numbers taken names in brackets beginning with 2, unlike the (0) that
        // openLibraryFolder() begins with.
        const auto nextName = [libraryFolder, libraryName]
        { return libraryFolder.getNonexistentChildFile (libraryName, {}, true); };

        const auto installed = installIntoLibraryFolder (unpacked, archiveUrl, nextName);

        // Installed or not, the unpacked copy is done with: a failed install leaves nothing
        // behind, rather than a library that plays from a folder deleted in two days.
        if (!deleteFolderTree (unpacked))
            qsLogError ("Unable to delete the directory: " + unpackedPath);

        if (installed == juce::File())
            return result;

        result.libraryUrl = getUrlOfFile (installed);
        // Once installed, the library is the folder on disk, and its presets no longer depend on
        // the archive.
        libraryUrl = result.libraryUrl;

        auto name = libraryName;
        juce::String productId;
        database.addOrUpdateSampleLibrary (installed, name, productId, QSVersion());
        folderToOpen = installed;
    }
    else
    {
        folderToOpen = unpacked;
        result.inTemporaryFolder = true;
        // cleanUpTempDirectories() goes by the database's rows and does not search the disk, so an
        // unrecorded folder would stay for good.
        database.addTempDirectory (unpackedPath);
    }

    // Passed on with install as false: an installed library is already in its place and would
    // otherwise be copied a second time. Only the success is taken over, so firstUrl remains the
    // archive's URL.
    result.success = openLibraryFolder (getUrlOfFile (folderToOpen), libraryUrl, false, loadFlag, loadOrigin).success;
    return result;
}

//==============================================================================
void QSFileManager::scanLibraryPresets (const juce::File& folder)
{
    // Emptied first, so a folder without presets leaves an empty list and not that of the library
    // opened before.
    libraryPresetList.clear();

    for (const auto& item : findLibraryItems (folder, 4))
    {
        // The extension is compared without regard to case, so "Soft.QSPRESET" counts as well.
        if (!item.getFileExtension().equalsIgnoreCase (".qspreset"))
            continue;

        libraryPresetList.add (getUrlOfFile (item));
        // Opening a library thereby also enters its presets in the search index, each under its
        // file name without the extension.
        database.updateSearchIndexEntry (item, item, item.getFileNameWithoutExtension(), presetKind);
    }
}

int QSFileManager::indexOfCurrentPresetInList() const
{
    // The library URL is compared too, for the case that a preset file was itself opened as the
    // library. The first match wins.
    for (int i = 0; i < libraryPresetList.size(); ++i)
        if (libraryPresetList.getReference (i) == currentPresetUrl || libraryPresetList.getReference (i) == currentLibraryUrl)
            return i;

    return -1;
}

void QSFileManager::loadLibraryPreset (int index)
{
    // Zero is a valid index, and with an empty list every index is refused.
    if (!juce::isPositiveAndBelow (index, libraryPresetList.size()))
    {
        qsLogError ("We've received a request to load a library preset with index " + juce::String (index)
                    + " this is out of range. This should never happen.");
        return;
    }

    const auto list = libraryPresetList;
    loadPresetFromUrl (list.getReference (index), currentLibraryUrl, list, false, QSLoadOrigin::user);
}

// Asks three sources in turn: the library's list, then the database from the current preset, then
// the database from the current library. Each is asked only if the one before gave no file that
// exists, so a listed preset deleted meanwhile is passed over.
void QSFileManager::updateNextPresetUrl()
{
    nextPresetUrl = {};
    const int index = indexOfCurrentPresetInList();
    juce::File candidate;

    // At index 2 of three presets, 3 < 3 is false: the list does not wrap round to its beginning,
    // and the database is asked instead.
    if (index != -1 && index + 1 < libraryPresetList.size())
        candidate = libraryPresetList.getReference (index + 1).getLocalFile();

    if (!candidate.existsAsFile() && currentPresetUrl.isLocalFile())
        candidate = database.getNextPresetPath (currentPresetUrl.getLocalFile());

    if (!candidate.existsAsFile() && currentLibraryUrl.isLocalFile())
        candidate = database.getNextPresetPath (currentLibraryUrl.getLocalFile());

    if (candidate.existsAsFile())
        nextPresetUrl = getUrlOfFile (candidate);
}

void QSFileManager::updatePreviousPresetUrl()
{
    previousPresetUrl = {};
    const int index = indexOfCurrentPresetInList();
    juce::File candidate;

    // Excludes both -1, for a preset that is not in the list, and 0, which has nothing before it.
    if (index > 0)
        candidate = libraryPresetList.getReference (index - 1).getLocalFile();

    if (!candidate.existsAsFile() && currentPresetUrl.isLocalFile())
        candidate = database.getPreviousPresetPath (currentPresetUrl.getLocalFile());

    // From outside the index the way back leads into the current library, to its first preset.
    if (!candidate.existsAsFile() && currentLibraryUrl.isLocalFile())
        candidate = database.getNextPresetPath (currentLibraryUrl.getLocalFile());

    if (candidate.existsAsFile())
        previousPresetUrl = getUrlOfFile (candidate);
}

void QSFileManager::loadNextPreset()
{
    // An empty URL means that no neighbour has been found yet, so the search is made now. One
    // already found is used without searching again.
    if (nextPresetUrl.isEmpty())
        updateNextPresetUrl();

    if (!nextPresetUrl.isEmpty())
        openFileWithInstallPrompt (nextPresetUrl, false, false, QSLoadOrigin::user);
}

void QSFileManager::loadPreviousPreset()
{
    if (previousPresetUrl.isEmpty())
        updatePreviousPresetUrl();

    if (!previousPresetUrl.isEmpty())
        openFileWithInstallPrompt (previousPresetUrl, false, false, QSLoadOrigin::user);
}

bool QSFileManager::reloadCurrentPreset()
{
    // A copy, so the load can replace the current URLs without changing the one it was given.
    const auto url = !currentPresetUrl.isEmpty() ? currentPresetUrl : currentLibraryUrl;

    if (url.isEmpty())
        return false;

    return openFileWithInstallPrompt (url, false, false, QSLoadOrigin::user).success;
}

//==============================================================================
QSOpenResult QSFileManager::openProduct (const QSStoreProduct& product)
{
    const auto libraries = database.getSampleLibrariesForProduct (product.id);

    // One library is opened directly, several are offered for choice, and none returns the result
    // untouched.
    if (libraries.size() == 1)
        return openFileWithInstallPrompt (libraries.getFirst().fileUrl, false, false, QSLoadOrigin::user);

    QSOpenResult result;

    if (libraries.isEmpty())
        return result;

    if (dialogs == nullptr)
    {
        qsLogError ("We tried to load a sample library that has more than one sample library, but because there were multiple "
                    "sample libraries within that product, we need to show the choose product library dialog. Unfortunately, "
                    "the editor is not open, so we can't.");
        return result;
    }

    dialogs->showChooseProductLibrary (libraries);
    result.success = true;
    return result;
}

bool QSFileManager::isProductLoaded (const QSStoreProduct& product)
{
    if (currentPresetUrl.isEmpty())
        return false;

    // A URL that is not a local file gives an empty file, which the folder test below leaves out.
    const auto presetFile = currentPresetUrl.isLocalFile() ? currentPresetUrl.getLocalFile() : juce::File();
    const auto libraryFile = currentLibraryUrl.isLocalFile() ? currentLibraryUrl.getLocalFile() : juce::File();

    for (const auto& library : database.getSampleLibrariesForProduct (product.id))
    {
        // An entry without a URL would otherwise equal an empty currentLibraryUrl, and the product
        // would count as loaded.
        if (library.fileUrl.isEmpty())
            continue;

        // Equal URLs are enough and need no local file. The folder test further down finds presets
        // that lie somewhere inside the product's library.
        if (library.fileUrl == currentPresetUrl || library.fileUrl == currentLibraryUrl)
            return true;

        if (!library.fileUrl.isLocalFile())
            continue;

        const auto folder = library.fileUrl.getLocalFile();

        if ((presetFile != juce::File() && presetFile.isAChildOf (folder))
            || (libraryFile != juce::File() && libraryFile.isAChildOf (folder)))
            return true;
    }

    return false;
}

juce::File QSFileManager::getInstallationFolderToDelete (const juce::String& installationDirectory) const
{
    const juce::File libraryFolder (libraryFolderPath);
    // With a single kind of separator, ".." is found as an element whichever system the text was
    // written for. "Pack\..\Other" is refused, while "Vol..2" is an ordinary name.
    const auto text = installationDirectory.replaceCharacter ('\\', '/');

    juce::StringArray elements;
    elements.addTokens (text, "/", {});

    const auto candidate = juce::File::isAbsolutePath (text) ? juce::File (text) : libraryFolder.getChildFile (text);

    // The name comes from the store's data: it may only ever name a folder inside the library
    // folder, as it is and with its links resolved.
    const bool isInside = libraryFolderPath.isNotEmpty() && !elements.contains ("..") && candidate.isAChildOf (libraryFolder)
                          && getFileKind (candidate) != QSFileKind::symbolicLink;
    const auto realLibraryFolder = getRealPath (libraryFolder);
    const auto realCandidate = getRealPath (candidate);
    // An empty real path passes this test, so the one on the plain path decides. deleteProduct()
    // then deletes only what getFileKind() reports as a folder.
    const bool reallyInside = realCandidate == juce::File() || realCandidate.isAChildOf (realLibraryFolder);

    if (!isInside || !reallyInside)
    {
        qsLogError ("Refusing to delete the installation directory \"" + installationDirectory
                    + "\": it does not name a folder inside the library folder " + libraryFolderPath);
        return {};
    }

    return candidate;
}

// Works from the inside out: the presets' rows, each library with its folder, the product's
// installation folder, and finally the product's own row, which has to be read before it goes
// because it names that folder.
bool QSFileManager::deleteProduct (const QSStoreProduct& product)
{
    for (const auto& library : database.getSampleLibrariesForProduct (product.id))
    {
        for (const auto& preset : database.getPresetsForSampleLibrary (library.sampleLibraryId))
            database.deletePreset (preset.presetId);

        deleteSampleLibrary (library.fileUrl.getLocalFile(), library);
    }

    // Only the leading digits count: "42-pro" gives 42, while "pro42" gives 0 and ends here, as it
    // names no row in the product table.
    const int number = product.id.initialSectionContainingOnly ("0123456789").getIntValue();

    if (number < 1)
        return false;

    const auto row = database.getProduct (number);

    if (row.id >= 0 && row.installationDirectory.isNotEmpty())
    {
        if (const auto folder = getInstallationFolderToDelete (row.installationDirectory); folder != juce::File())
        {
            // Several products can be installed in one folder. It is kept as soon as a library of
            // another product is the folder or lies in it, or one of that product's presets lies
            // in it.
            bool shared = false;

            for (const auto& other : database.getAllProducts())
            {
                // The product's own entries must not count, or its folder would look shared with
                // itself.
                if (other.productId == number)
                    continue;

                for (const auto& library : database.getSampleLibrariesForProduct (juce::String (other.productId)))
                {
                    const auto libraryFolder = library.fileUrl.getLocalFile();
                    shared = shared || isAtOrInside (libraryFolder, folder);

                    for (const auto& preset : database.getPresetsForSampleLibrary (library.sampleLibraryId))
                        shared = shared || preset.fileUrl.getLocalFile().isAChildOf (folder);
                }
            }

            if (!shared && getFileKind (folder) == QSFileKind::folder && !deleteFolderTree (folder))
                qsLogError ("Unable to delete the directory: " + folder.getFullPathName());
        }
    }

    return database.deleteProduct (number);
}

// Asks whether the library or home folder lies in the folder to be removed, not the reverse. With
// the library folder "/home/u/Libraries", both "/home/u" and "/home" are refused, while
// "/home/u/Libraries/Strings" may go.
bool QSFileManager::mayRemoveLibraryFolder (const juce::File& folder) const
{
    const juce::File libraryFolder (libraryFolderPath);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    if (folder == juce::File() || isAtOrInside (libraryFolder, folder) || isAtOrInside (home, folder))
    {
        qsLogError ("Refusing to remove " + folder.getFullPathName() + ": the library folder or the home folder lies in it.");
        return false;
    }

    return true;
}

bool QSFileManager::deleteSampleLibrary (const juce::File& folder, const QSDatabaseSampleLibrary& library)
{
    const auto& cover = library.coverArtUrl;

    // Cover art the program keeps among its temporary files goes with the library; one inside
    // the library goes to the trash with it, and a file anywhere else is not the library's to delete.
    if (!cover.isEmpty() && cover.isLocalFile())
        if (const auto file = cover.getLocalFile(); getFileKind (file) == QSFileKind::regularFile)
            if (const auto temporaryFolder = getTemporaryFolder();
                temporaryFolder != juce::File() && file.isAChildOf (temporaryFolder))
                file.deleteFile();

    // A row from the database names its own folder, which goes before the one passed in. The
    // argument counts only for a library without a valid id or URL.
    const auto toRemove = (library.sampleLibraryId > 0 && !library.fileUrl.isEmpty()) ? library.fileUrl.getLocalFile() : folder;

    // The row is deleted only after the folder has gone to the trash, so a library that could not
    // be moved stays listed. A folder that no longer exists is no failure, and its row is simply
    // removed.
    if (toRemove.exists() && (!mayRemoveLibraryFolder (toRemove) || !QSTrash::moveToTrash (toRemove)))
        return false;

    return database.deleteSampleLibrary (library.sampleLibraryId);
}

bool QSFileManager::trashSampleLibraryFolder (const juce::File& folder)
{
    if (folder.exists() && (!mayRemoveLibraryFolder (folder) || !QSTrash::moveToTrash (folder)))
        return false;

    // Called after the move, when the folder is no longer on disk. No row is passed in here, so
    // the database has to find the entries by the folder.
    database.removeMissingSampleLibraries (folder);
    return true;
}
