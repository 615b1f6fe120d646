/*
 * Unpacks a downloaded archive, puts its libraries into the sample library folder, registers them
 * and clears out older versions. installDownloadedArchive picks one of two ways: searching folders
 * and nested archives for libraries that become bundles, or copying the archive's own folder
 * structure. Both extract into a temporary folder first and report through installedCount and
 * written, which keep their values when a failure interrupts the work. Failures travel as
 * DownloadHandlingError up to installDownloadedArchive, which turns them into a message for the
 * listeners. An update runs cleanUpAfterUpdate only after an install without failure, and it
 * spares the folders in written.
 */
#include "QSOnlineManager.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "library/QSLibraryArchive.h"
#include "library/QSLibraryInfo.h"
#include "processor/QSAudioProcessor.h"

namespace
{
constexpr const char* unzipFailedText = "Unable to unzip downloaded file to ";
constexpr const char* cannotCreateFolderText = "Unable to create installation directory: ";
constexpr const char* emptyArchiveText = "Zip file was empty: ";
constexpr const char* extractionFolderName = "tmpDir";
// 256 GiB, or 274877906944 bytes. The cast comes first because the product does not fit into an
// int.
constexpr juce::int64 maximumUnpackedBytes = (juce::int64) 256 * 1024 * 1024 * 1024;

// Judges by the extension alone, ignoring case; callers check separately that it is a regular
// file.
bool isArchive (const juce::File& file)
{
    return file.hasFileExtension (".zip;.qslibrary");
}

/** A folder with the library info file, or with a preset directly inside it. */
bool holdsLibrary (const juce::File& folder)
{
    if (getFileKind (folder) != QSFileKind::folder)
        return false;

    if (getFileKind (folder.getChildFile (libraryInfoFileName)) == QSFileKind::regularFile)
        return true;

    // Presets in deeper folders do not count, so the search in installLibrariesFromFolder goes on
    // down to the folder that holds them.
    for (const auto& file : listFolder (folder, juce::File::findFiles, "*.qspreset"))
        if (getFileKind (file) == QSFileKind::regularFile)
            return true;

    return false;
}

juce::int64 getFolderSize (const juce::File& folder)
{
    juce::int64 total = 0;
    // A list of folders still to visit takes the place of recursion, so deep nesting cannot
    // exhaust the call stack.
    juce::Array<juce::File> folders { folder };

    // Links are counted by what they point to and not entered, as the library's files are.
    while (!folders.isEmpty())
    {
        const auto next = folders.removeAndReturn (folders.size() - 1);

        for (const auto& file : listFolder (next, juce::File::findFiles))
            total += file.getSize();

        for (const auto& inside : listFolder (next, juce::File::findDirectories))
            if (getFileKind (inside) == QSFileKind::folder)
                folders.add (inside);
    }

    return total;
}

/** A zip archive with no entries at all is 22 bytes: its end record alone. */
bool isEmptyZipArchive (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // The size is compared first, so a large archive is never loaded into memory for this test.
    return file.getSize() == 22 && file.loadFileAsData (bytes) && bytes.getSize() == 22 && bytes[0] == 'P' && bytes[1] == 'K'
           && bytes[2] == 5 && bytes[3] == 6;
}

/** Whether one of the folders this download wrote lies at, in or around the path. */
bool touchesWrittenFolder (const juce::File& path, const juce::Array<juce::File>& written)
{
    for (const auto& folder : written)
        if (path == folder || path.isAChildOf (folder) || folder.isAChildOf (path))
            return true;

    return false;
}
} // namespace

// The library folder itself is not inside, so a caller that deletes what passes this test cannot
// delete the whole collection.
bool QSOnlineManager::isInsideLibraryFolder (const juce::File& path) const
{
    const auto libraryFolder = getSampleLibraryFolder();

    if (libraryFolder == juce::File() || !path.isAChildOf (libraryFolder))
        return false;

    // As written, and again with its links resolved: a link inside the library folder may lead
    // anywhere. The path itself may not exist yet, so its nearest existing folder is resolved.
    auto existing = path;

    // Ends at the latest at the file system's root, which is its own parent.
    while (!existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    // Both sides are resolved, because the library folder may itself be reached through a link and
    // would then not match a resolved path.
    const auto realLibraryFolder = getRealPath (libraryFolder);
    const auto realExisting = getRealPath (existing);

    // Equality is allowed here: for a new /L/Piano the nearest existing folder is /L itself.
    return realLibraryFolder != juce::File() && realExisting != juce::File()
           && (realExisting == realLibraryFolder || realExisting.isAChildOf (realLibraryFolder));
}

// Returns the folder that receives a product's libraries, creating it when needed, or throws. An
// empty name means the library folder itself, and an existing folder is reused.
juce::File QSOnlineManager::getInstallationRoot (const juce::String& installationDirectory) const
{
    const auto libraryFolder = getSampleLibraryFolder();

    if (libraryFolder == juce::File())
        throw DownloadHandlingError (cannotCreateFolderText + juce::String ("(no sample library folder)"));

    if (installationDirectory.isEmpty())
        return libraryFolder;

    // The name comes from the catalog: it may only ever be one plain folder name inside the
    // library folder, never a path that climbs out or starts anywhere else.
    const bool plainName = installationDirectory == installationDirectory.trim() && installationDirectory != "."
                           && installationDirectory != ".." && !installationDirectory.containsAnyOf ("/\\")
                           && juce::File::createLegalFileName (installationDirectory) == installationDirectory;
    // getChildFile would follow an absolute path or climb through "..", so a refused name is not
    // given to it. Pianos passes, while ../Pianos and Pianos with a leading space do not.
    const auto root = libraryFolder.getChildFile (plainName ? installationDirectory : juce::String());

    if (!plainName || getFileKind (root) == QSFileKind::symbolicLink || !isInsideLibraryFolder (root))
    {
        qsLogError ("Refusing the installation directory " + installationDirectory.quoted()
                    + ": it is not one plain folder name inside the library folder.");
        throw DownloadHandlingError (cannotCreateFolderText + libraryFolder.getFullPathName() + "/" + installationDirectory);
    }

    if (!root.isDirectory() && !root.createDirectory().wasOk())
        throw DownloadHandlingError (cannotCreateFolderText + root.getFullPathName());

    return root;
}

// The caller owns the returned folder and has to delete it. When unpacking fails it is deleted
// here before the exception leaves.
juce::File QSOnlineManager::extractArchive (const juce::File& archive)
{
    // Lies beside the archive, so a nested archive unpacks within the outer one's temporary folder
    // and disappears with it. The unused name keeps several archives in one folder apart.
    const auto folder = archive.getParentDirectory().getNonexistentChildFile (extractionFolderName, {}, true);

    if (!folder.createDirectory().wasOk())
        throw DownloadHandlingError (unzipFailedText + folder.getFullPathName());

    // A valid archive without a single entry installs nothing; it is no damaged archive.
    if (isEmptyZipArchive (archive))
        return folder;

    juce::String reason;
    juce::ZipFile zip (archive);
    juce::int64 declared = 0;

    // Sums the sizes the entries declare, before anything is written to disk. A negative size
    // counts as 0, so it cannot offset the others and slip the total under the limit.
    for (int i = 0; i < zip.getNumEntries(); ++i)
        declared += juce::jmax ((juce::int64) 0, zip.getEntry (i)->uncompressedSize);

    if (zip.getNumEntries() > maximumArchiveEntries)
        reason = "it holds " + juce::String (zip.getNumEntries()) + " entries, more than " + juce::String (maximumArchiveEntries);
    else if (declared > maximumUnpackedBytes)
        reason = "it unpacks to " + juce::String (declared) + " bytes, more than " + juce::String (maximumUnpackedBytes);
    else
        QSLibraryArchive::unpack (zip, folder, reason);

    // An empty reason means success; either limit or the unpacking itself may have filled it.
    if (reason.isNotEmpty())
    {
        qsLogError ("Unable to unpack " + archive.getFullPathName() + ": " + reason);
        deleteFolderTree (folder);
        throw DownloadHandlingError (unzipFailedText + folder.getFullPathName());
    }

    return folder;
}

// Takes the archive through installation, cleanup and the final news. Runs without
// pendingDownloadsLock, on a record that was already taken out of the list.
void QSOnlineManager::installDownloadedArchive (PendingDownload& download, const juce::File& archive)
{
    auto product = download.product != nullptr ? download.product : getProductById (download.productId);

    // A product the catalog does not know is still installed, under its id and with default
    // settings.
    if (product == nullptr)
        product = std::make_shared<QSStoreProduct> (download.productId);

    int installedCount = 0;
    bool failed = false;
    // Filled by the install methods and read by cleanUpAfterUpdate, which must not delete a folder
    // that has just been written.
    juce::Array<juce::File> written;

    try
    {
        if (product->preserveArchiveHierarchy)
            installArchivePreservingHierarchy (archive, product->title, download.productId, installedCount,
                                               product->installationDirectory, written);
        else
            installArchive (archive, product->title, download.productId, product->latestVersion, installedCount, archiveDepth,
                            product->installationDirectory, written);
    }
    catch (const DownloadHandlingError& error)
    {
        qsLogError (error.getMessage());
        sendDownloadFinished (false, download.productId, error.getMessage());
        // When extraction throws, the archive has not been deleted yet.
        archive.deleteFile();
        failed = true;

        // With nothing installed there is nothing to refresh. Otherwise the libraries that arrived
        // before the failure stay, and the product's list is brought up to date below.
        if (installedCount == 0)
            return;
    }

    // Nothing failed, yet no library was found: the zip had no entries, held only other files, or
    // had a name that is not an archive's.
    if (!failed && installedCount == 0)
    {
        sendDownloadFinished (false, download.productId, emptyArchiveText + download.libraryFile.getFullPathName());
        return;
    }

    // Old versions go only when the whole new one arrived: after a failure some of them may
    // have no replacement.
    if (download.isUpdate && !failed)
    {
        cleanUpAfterUpdate (*product, written);
        refreshProductFromDatabase (download.productId.getIntValue());
    }

    // Read after the cleanup, so that rows it deleted do not appear. This replaces the entries
    // added one by one during installation.
    if (auto* database = getDatabase())
        product->sampleLibraries = database->getSampleLibrariesForProduct (download.productId);

    sendDownloadFinished (true, download.productId, {});
}

// Works in turn with installLibrariesFromFolder, which calls back for archives found inside. Both
// lower depth by one: starting at 3, an archive in the top folder is opened at 1, and one inside
// that arrives at -1 and is left alone.
void QSOnlineManager::installArchive (const juce::File& archive, const juce::String& title, const juce::String& productId,
                                      const QSVersion& version, int& installedCount, int depth,
                                      const juce::String& installationDirectory, juce::Array<juce::File>& written)
{
    // Returns quietly, because the folder search passes every entry that is not a folder,
    // including readme files and links.
    if (depth <= 0 || !isArchive (archive) || getFileKind (archive) != QSFileKind::regularFile)
        return;

    const auto folder = extractArchive (archive);
    // Deleted before the copying starts, so that the disk need not hold the archive, its contents
    // and the installed copy at once.
    archive.deleteFile();

    try
    {
        installLibrariesFromFolder (folder, title, productId, version, installedCount, depth - 1, installationDirectory, written);
    }
    catch (const DownloadHandlingError&)
    {
        deleteFolderTree (folder);
        // Passed on, so that a failure in a nested archive ends the whole installation and each
        // level removes its own temporary folder.
        throw;
    }

    // What is left of it (anything that was no library) is of no further use.
    deleteFolderTree (folder);
}

// Looks for libraries from the folder downwards. A folder that holds one is installed as a whole
// and not searched further, so archives inside a library stay packed.
void QSOnlineManager::installLibrariesFromFolder (const juce::File& folder, const juce::String& title,
                                                  const juce::String& productId, const QSVersion& version, int& installedCount,
                                                  int depth, const juce::String& installationDirectory,
                                                  juce::Array<juce::File>& written)
{
    if (!holdsLibrary (folder))
    {
        if (getFileKind (folder) != QSFileKind::folder)
            return;

        // The listing is complete before the loop begins, so temporary folders that installArchive
        // creates here meanwhile are not visited.
        for (const auto& entry : listFolder (folder, juce::File::findFilesAndDirectories))
        {
            if (getFileKind (entry) == QSFileKind::folder)
                installLibrariesFromFolder (entry, title, productId, version, installedCount, depth - 1, installationDirectory,
                                            written);
            else
                installArchive (entry, title, productId, version, installedCount, depth - 1, installationDirectory, written);
        }

        return;
    }

    auto baseName = folder.getFileNameWithoutExtension();

    if (installedCount > 0)
        baseName << "_" << (installedCount + 2);

    baseName = juce::File::createLegalFileName (baseName);

    if (baseName.isEmpty() || baseName == "." || baseName == "..")
        baseName = "Library";

    const auto root = getInstallationRoot (installationDirectory);
    // An existing bundle is not overwritten: next to Piano.qsbundle the new one becomes
    // Piano(2).qsbundle. After an update cleanUpAfterUpdate removes the number again, once the old
    // bundle is gone.
    const auto bundle = root.getNonexistentChildFile (baseName, ".qsbundle", true);
    const juce::String moveFailedText =
        "Unable to move directory from " + folder.getFullPathName() + " to " + bundle.getFullPathName();

    if (!isInsideLibraryFolder (bundle))
        throw DownloadHandlingError (moveFailedText);

    // Copied, then deleted: the disk needs room for the whole copy.
    if (const auto size = getFolderSize (folder); size > root.getBytesFreeOnVolume())
    {
        qsLogError ("The library needs " + juce::String (size) + " bytes, more than are free on the disk of "
                    + root.getFullPathName());
        throw DownloadHandlingError (moveFailedText);
    }

    if (!QSLibraryArchive::copyFolder (folder, bundle))
    {
        // Half a library is no library: what was copied goes again.
        deleteFolderTree (bundle);
        throw DownloadHandlingError (moveFailedText);
    }

    // Noted only once the copy is complete; a failed one has already been deleted.
    written.add (bundle);

    // Done for each library at once, so an archive with several frees the space of one before the
    // next is copied.
    if (!bundle.getFullPathName().equalsIgnoreCase (folder.getFullPathName()))
        deleteFolderTree (folder);

    auto* database = getDatabase();

    // Without a database the files are still in place, so the library counts as installed, though
    // nothing registers it.
    if (database == nullptr)
    {
        ++installedCount;
        return;
    }

    // The library belongs to the product it was bought as, in the version the store offers,
    // whatever its own info file claimed.
    juce::String name = title.isNotEmpty() ? title : baseName;
    // The claimed id and version are read and then dropped. Name and cover art are carried from
    // the read to the write.
    juce::String claimedProductId;
    juce::URL coverArt;
    QSVersion claimedVersion;
    QSLibraryInfo::readLibraryInfo (bundle, name, claimedProductId, coverArt, claimedVersion);
    QSLibraryInfo::writeLibraryInfo (bundle, name, productId, coverArt, version);

    auto registeredName = name;
    auto registeredProductId = productId;
    const auto rowId = database->addOrUpdateSampleLibrary (bundle, registeredName, registeredProductId, version);

    // A negative row id means there is no row to show in the product's list.
    if (auto product = getProductById (productId); product != nullptr && rowId >= 0)
        product->sampleLibraries.add (database->getSampleLibrary (rowId));

    ++installedCount;
}

// Installs the archive as one unit: its top entries are copied under their own names, nested
// archives are not opened, and installedCount rises by one in total.
void QSOnlineManager::installArchivePreservingHierarchy (const juce::File& archive, const juce::String& title,
                                                         const juce::String& productId, int& installedCount,
                                                         const juce::String& installationDirectory,
                                                         juce::Array<juce::File>& written)
{
    if (!isArchive (archive) || getFileKind (archive) != QSFileKind::regularFile)
        return;

    const auto extraction = extractArchive (archive);
    archive.deleteFile();

    const auto libraryFolder = getSampleLibraryFolder();
    auto folderName = juce::File::createLegalFileName (title);

    if (folderName.isEmpty() || folderName == "." || folderName == "..")
        folderName = "Product " + productId;

    // Used only when no installation directory is given. The product then gets a folder of its
    // own, for example Strings(2) if Strings exists.
    auto destination = libraryFolder.getNonexistentChildFile (folderName, {}, true);
    auto source = extraction;

    try
    {
        if (installationDirectory.isNotEmpty())
        {
            destination = getInstallationRoot (installationDirectory);

            const auto subFolders = [] (const juce::File& f) { return listFolder (f, juce::File::findDirectories); };

            // Steps past a wrapping folder. For the directory Strings and an archive holding just
            // Pack/Strings, the contents of the inner Strings are copied, which avoids
            // Strings/Pack/Strings. In other layouts the copy starts at the archive's top level.
            const auto top = subFolders (extraction).size() == 1 ? subFolders (extraction).getFirst() : extraction;

            if (const auto inside = subFolders (top);
                inside.size() == 1 && inside.getFirst().getFileName().equalsIgnoreCase (installationDirectory))
                source = inside.getFirst();
        }
        else if (!isInsideLibraryFolder (destination) || !destination.createDirectory().wasOk())
        {
            throw DownloadHandlingError (cannotCreateFolderText + destination.getFullPathName());
        }

        juce::Array<juce::File> created;

        for (const auto& entry : listFolder (source, juce::File::findFilesAndDirectories))
        {
            const auto target = destination.getChildFile (entry.getFileName());
            // Must be asked before copying, since afterwards the target exists either way and the
            // undo could not tell old from new.
            const bool existed = target.exists();
            const bool isFolder = getFileKind (entry) == QSFileKind::folder;
            // The target is checked first, because a link already lying in the destination could
            // lead the copy out of the library folder.
            const bool copied = isInsideLibraryFolder (target) && getFileKind (target) != QSFileKind::symbolicLink
                                && (isFolder ? QSLibraryArchive::copyFolder (entry, target) : entry.copyFileTo (target));

            // Recorded even when the copy failed, so that a half-copied folder is removed too.
            if (!existed)
                created.add (target);

            if (!copied)
            {
                // What this copy brought is taken away again; what was there before stays.
                for (const auto& item : created)
                    deleteFolderTree (item);

                throw DownloadHandlingError ("Unable to copy " + entry.getFullPathName() + " to " + target.getFullPathName());
            }

            written.add (target);
        }
    }
    catch (const DownloadHandlingError&)
    {
        deleteFolderTree (extraction);
        throw;
    }

    deleteFolderTree (extraction);
    // Adding the whole destination makes cleanUpAfterUpdate spare older versions anywhere in or
    // around it.
    written.add (destination);

    // The finished folder is handed to the index in one call, where the other way registers each
    // bundle separately.
    if (auto* database = getDatabase())
        database->indexFolder (database->getCurrentSearchIndex(), destination, 10, productId);

    ++installedCount;
}

// Works in two passes: the first deletes older versions and their rows, the second gives bundles
// with a numbered name the plain name that has become free.
void QSOnlineManager::cleanUpAfterUpdate (const QSStoreProduct& product, const juce::Array<juce::File>& written)
{
    auto* database = getDatabase();

    if (database == nullptr || processor == nullptr)
        return;

    // Its samples stream from those folders while it plays: the old version stays until the
    // next update finds it unused.
    if (processor->fileManager.isProductLoaded (product))
    {
        qsLogInfo ("Keeping the older versions of " + product.title.quoted() + ": the product is loaded now.");
        return;
    }

    // Collects the rows whose folders are gone. When a deletion fails the row stays, so a later
    // update can find the folder and try again.
    juce::Array<int> removed;

    for (const auto& row : database->getSampleLibrariesForProduct (product.id))
    {
        // With 2.0 as the latest version a row at 1.5 is a candidate, while rows at 2.0 or above
        // are kept.
        if (!(row.version < product.latestVersion) || !row.fileUrl.isLocalFile())
            continue;

        const auto folder = row.fileUrl.getLocalFile();

        if (folder.getFullPathName().isEmpty() || touchesWrittenFolder (folder, written))
            continue;

        // The user may have removed the folder by hand; then only the row is left to delete.
        if (!folder.exists())
        {
            removed.add (row.sampleLibraryId);
            continue;
        }

        if (!isInsideLibraryFolder (folder))
        {
            qsLogError ("Not deleting the older version at " + folder.getFullPathName()
                        + ": it lies outside the library folder.");
            continue;
        }

        if (deleteFolderTree (folder))
            removed.add (row.sampleLibraryId);
    }

    for (const auto id : removed)
        database->deleteSampleLibrary (id);

    // Queried again, so that the rows just deleted are not visited.
    for (const auto& row : database->getSampleLibrariesForProduct (product.id))
    {
        if (!row.fileUrl.isLocalFile())
            continue;

        const auto folder = row.fileUrl.getLocalFile();
        const auto name = folder.getFileName();
        // Finds a number in brackets with text on both sides: Piano(2).qsbundle yields (2) and
        // becomes Piano.qsbundle. A name that ends with the bracket, such as Strings(2), does not
        // match and is kept.
        const auto groups = getRegexMatchGroups (R"(.+(\([0-9]+\)).+)", name);

        if (groups.size() < 2 || groups[1].isEmpty())
            continue;

        const auto target = folder.getParentDirectory().getChildFile (name.replace (groups[1], {}));

        // An existing target means the plain name is still in use, for instance by an old version
        // that could not be deleted.
        if (target.exists() || !isInsideLibraryFolder (folder) || !isInsideLibraryFolder (target))
            continue;

        // The row changes only after the move succeeded; otherwise it would point to a folder that
        // does not exist.
        if (folder.moveFileTo (target))
            database->setSampleLibraryFileUrl (row.sampleLibraryId, juce::URL (target));
    }
}
