/*
 * Locates the program's data and temporary folders and wraps the file operations that need more
 * checks than a plain JUCE call. Temporary paths start at getTemporaryFolder, which returns an
 * empty File when it has no usable folder, so the functions built on it test for that before they
 * create anything. The library search runs from listFolder through findFilesRecursively to
 * findLibraryItems, which replaces the contents of a library folder with the folder itself.
 * Failures come back as an empty File, false or a QSBoundedRead value. The only state kept here is
 * a per-thread flag that deleteFolderTree resets for each walk.
 */
#include "QSFileUtilities.h"

#include "QSConstants.h"
#include "QSLogger.h"
#include "QSParsing.h"
#include "QSRandom.h"

#if !JUCE_WINDOWS
 #include <cerrno>
 #include <climits>
 #include <cstdlib>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <cstdio>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <sys/types.h>
 #include <unistd.h>
 // Also selects the lstat branch of getFileKind, not just the temporary folder code.
 #define QS_POSIX_TEMPORARY_FOLDERS 1
#endif

#if !JUCE_WINDOWS
    #include <cstring>
    #include <dirent.h>
    #include <fnmatch.h>
    #include <ftw.h>
    #include <memory>
    #include <string>
#endif

namespace
{
juce::File getRoamingFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

#if QS_POSIX_TEMPORARY_FOLDERS
/** True when the path is a real folder (not a link) owned by us that nobody else may enter;
    a folder of ours with wider permissions is narrowed to 0700. */
bool isPrivateFolder (const juce::File& folder)
{
    struct stat info {};

    // lstat looks at the name itself, so a link to a folder fails the S_ISDIR test below instead
    // of passing as its target.
    if (lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    if (! S_ISDIR (info.st_mode) || info.st_uid != geteuid())
        return false;

    // The mask 077 covers the group's and others' bits: 0755 leaves 055 and is narrowed, while
    // 0700 leaves 0 and needs no chmod.
    if ((info.st_mode & 077) != 0 && chmod (folder.getFullPathName().toRawUTF8(), 0700) != 0)
        return false;

    return true;
}

/** Creates the folder with mode 0700. Fails when the name exists already: that is what makes the
    creation atomic, nobody can have placed a link there for us to follow. */
bool createPrivateFolder (const juce::File& folder)
{
    return mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0;
}
#endif

juce::String getTemporaryFolderName()
{
#if QS_POSIX_TEMPORARY_FOLDERS
    // The user ID keeps users who share one temp directory apart: user 1000 gets a name ending in
    // "-1000". Without it the second user would meet a folder owned by the first, which
    // isPrivateFolder rejects.
    return juce::String (QSConstants::productFolderName) + "-" + juce::String ((juce::int64) geteuid());
#else
    return QSConstants::productFolderName;
#endif
}

juce::File makeTemporaryFolderCandidate (const juce::File& temporaryFolder)
{
    // Going through uint32 keeps a negative number from being sign-extended: -1 gives "ffffffff",
    // not sixteen digits.
    const auto digits = juce::String::toHexString ((juce::int64) (juce::uint32) getThreadRandom().nextInt());
    return temporaryFolder.getChildFile (temporaryFolderPrefix + digits);
}
} // namespace

// Prefers company/product below the user's data directory and falls back to the product folder
// alone when that cannot be created or written. Each call touches the disk, because the write test
// is repeated.
juce::File getApplicationDataFolder()
{
    auto folder = getRoamingFolder().getChildFile (QSConstants::companyFolderName).getChildFile (QSConstants::productFolderName);

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        folder = getFallbackApplicationDataFolder();

    // An existing folder may still refuse writes, so a real file is created to find out. The
    // unused name keeps the test from touching a file that is already there.
    const auto testFile = folder.getNonexistentChildFile ("test-file", ".tmp", true);

    if (! testFile.create().wasOk())
        return getFallbackApplicationDataFolder();

    testFile.deleteFile();
    return folder;
}

// Only builds the path; the folder is neither created nor tested here.
juce::File getFallbackApplicationDataFolder()
{
    return getRoamingFolder().getChildFile (QSConstants::productFolderName);
}

juce::File getDefaultSampleLibraryFolder()
{
    return getApplicationDataFolder().getChildFile ("Sample Libraries");
}

// Follows links, and on POSIX also requires that the file can be opened for reading.
bool isRegularFile (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.existsAsFile();
#else
    const auto path = file.getFullPathName().toRawUTF8();
    struct stat info
    {
    };

    if (::stat (path, &info) != 0 || !S_ISREG (info.st_mode))
        return false;

    // The path may have changed since stat, so the opened descriptor is checked again below.
    // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO by now.
    const int probe = ::open (path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (probe < 0)
        return false;

    const bool regular = ::fstat (probe, &info) == 0 && S_ISREG (info.st_mode);
    ::close (probe);
    return regular;
#endif
}

// Reads at most maximumBytes; a file of exactly that size is accepted. The data is left empty for
// every result other than read, so a caller never sees part of a file.
QSBoundedRead readRegularFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& data)
{
    data.reset();

#if JUCE_WINDOWS
    if (!isRegularFile (file))
        return QSBoundedRead::notRegular;

    if (file.getSize() > maximumBytes)
        return QSBoundedRead::tooLarge;

    juce::FileInputStream in (file);

    if (!in.openedOk())
        return QSBoundedRead::unreadable;

    // Asking for one byte beyond the limit lets the size check at the end notice a file that grew
    // after getSize.
    in.readIntoMemoryBlock (data, (ssize_t) maximumBytes + 1);
#else
    // The descriptor opened is the one checked and read: a path swapped for a FIFO or a device
    // after a first look is refused too.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (descriptor < 0)
        return isRegularFile (file) ? QSBoundedRead::unreadable : QSBoundedRead::notRegular;

    struct stat info
    {
    };

    if (::fstat (descriptor, &info) != 0 || !S_ISREG (info.st_mode))
    {
        ::close (descriptor);
        return QSBoundedRead::notRegular;
    }

    if ((juce::int64) info.st_size > maximumBytes)
    {
        ::close (descriptor);
        return QSBoundedRead::tooLarge;
    }

    // One byte more than the size tells a file that has grown since from one that has not.
    data.setSize ((size_t) info.st_size + 1);
    size_t filled = 0;

    for (;;)
    {
        // A full buffer means the file outgrew the size fstat gave. With a limit of 100 and a size
        // of 10, the buffer starts at 11 bytes, then grows to 23, 47, 95 and at last 101; filling
        // all 101 proves the file too large and ends the loop.
        if (filled == data.getSize())
        {
            if ((juce::int64) filled > maximumBytes)
                break;

            data.setSize (juce::jmin ((size_t) maximumBytes + 1, filled * 2 + 1));
        }

        const auto got = ::read (descriptor, static_cast<char*> (data.getData()) + filled, data.getSize() - filled);

        // A signal interrupted the read before any byte arrived, so the same read is tried again.
        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
        {
            ::close (descriptor);
            data.reset();
            return QSBoundedRead::unreadable;
        }

        if (got == 0)
            break;

        filled += (size_t) got;
    }

    ::close (descriptor);
    // Cuts off the unused tail, so that the block's size is the number of bytes read.
    data.setSize (filled);
#endif

    if ((juce::int64) data.getSize() > maximumBytes)
    {
        data.reset();
        return QSBoundedRead::tooLarge;
    }

    return QSBoundedRead::read;
}

// Writes to a hidden temporary file and puts it in the target's place only after everything
// succeeded, so a failed write leaves the old target as it was. The callback is not run when the
// temporary file cannot be opened.
bool replaceFileByWriting (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    bool written = false;
    {
        juce::FileOutputStream out (temporary.getFile());

        if (out.openedOk())
        {
            written = write (out);
            // Flushing first brings buffered bytes to the file, so that getStatus also reports an
            // error from the last of them. The enclosing scope then closes the stream before the
            // file is moved over the target.
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    return written && temporary.overwriteTargetFileWithTemporary();
}

juce::File getTemporaryFolder()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (getTemporaryFolderName());

#if QS_POSIX_TEMPORARY_FOLDERS
    // The result of the creation is ignored on purpose: another process of this user may have made
    // the folder first, and isPrivateFolder judges whatever stands there now. exists follows
    // links, so a broken link has to be asked for separately.
    if (! folder.exists() && ! folder.isSymbolicLink())
        createPrivateFolder (folder);

    if (! isPrivateFolder (folder))
    {
        qsLogError ("The temporary folder " + folder.getFullPathName()
                    + " is not a private folder of this user; temporary files are unavailable.");
        return {};
    }
#else
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
    {
        qsLogError ("Unable to create the temporary folder " + folder.getFullPathName());
        return {};
    }
#endif

    return folder;
}

// Returns a name that was free when checked but creates nothing, so the name can be taken before
// the caller uses it. createNewTemporaryFolder claims the name by creating it.
juce::File getNewTemporaryFolderPath()
{
    const auto temporaryFolder = getTemporaryFolder();

    if (temporaryFolder == juce::File())
        return {};

    for (;;)
    {
        const auto candidate = makeTemporaryFolderCandidate (temporaryFolder);

        if (! candidate.exists() && ! candidate.isSymbolicLink())
            return candidate;
    }
}

juce::File createNewTemporaryFolder()
{
    const auto temporaryFolder = getTemporaryFolder();

    if (temporaryFolder == juce::File())
        return {};

    // Only a failure for another reason than a name taken in the meantime ends the attempts.
    constexpr int maximumAttempts = 100;

    for (int attempt = 0; attempt < maximumAttempts; ++attempt)
    {
        const auto candidate = makeTemporaryFolderCandidate (temporaryFolder);

#if QS_POSIX_TEMPORARY_FOLDERS
        if (createPrivateFolder (candidate))
            return candidate;

        // errno still belongs to the mkdir in createPrivateFolder, so no other call may come
        // between. EEXIST means the name was taken and another is drawn; any other error would
        // only repeat.
        if (errno != EEXIST)
            break;
#else
        if (candidate.exists())
            continue;

        if (candidate.createDirectory().wasOk())
            return candidate;

        break;
#endif
    }

    qsLogError ("Unable to create a temporary folder in " + temporaryFolder.getFullPathName());
    return {};
}

juce::File getThumbnailFolder()
{
    const auto temporaryFolder = getTemporaryFolder();
    const auto folder = temporaryFolder.getChildFile (thumbnailFolderName);

    if (temporaryFolder == juce::File() || (! folder.isDirectory() && ! folder.createDirectory().wasOk()))
    {
        qsLogError ("Unable to create a thumbnail directory at " + folder.getFullPathName());
        return {};
    }

    return folder;
}

#if JUCE_WINDOWS
// Names on Windows are UTF-16 text already.
juce::Array<juce::File> listFolder (const juce::File& folder, int whatToLookFor, const juce::String& wildcard)
{
    return folder.findChildFiles (whatToLookFor, false, wildcard.isEmpty() ? juce::String ("*") : wildcard,
                                  juce::File::FollowSymlinks::no);
}

bool isEmptyFolder (const juce::File& folder)
{
    // The folder test comes first because a missing path also has no children.
    return folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0;
}

bool deleteFolderTree (const juce::File& path)
{
    return path.deleteRecursively (false);
}
#else
// Lists one level in the order readdir gives, which is not sorted. A folder that cannot be opened
// gives an empty list, just like an empty one.
juce::Array<juce::File> listFolder (const juce::File& folder, int whatToLookFor, const juce::String& wildcard)
{
    juce::Array<juce::File> results;
    const auto path = folder.getFullPathName();
    std::unique_ptr<DIR, int (*) (DIR*)> directory (::opendir (path.toRawUTF8()), &::closedir);

    if (directory == nullptr)
        return results;

    const bool wantFiles = (whatToLookFor & juce::File::findFiles) != 0;
    const bool wantFolders = (whatToLookFor & juce::File::findDirectories) != 0;
    const bool skipHidden = (whatToLookFor & juce::File::ignoreHiddenFiles) != 0;
    const auto pattern = wildcard.isEmpty() ? juce::String ("*") : wildcard;
    // The root folder already ends in a slash, so none is added there.
    const std::string prefix = path.endsWithChar ('/') ? path.toStdString() : path.toStdString() + "/";

    while (const auto* entry = ::readdir (directory.get()))
    {
        const char* name = entry->d_name;

        if (std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0 || (skipHidden && name[0] == '.'))
            continue;

        if (!isValidUtf8 (name))
        {
            qsLogError ("Skipping a file in " + path + " whose name is not UTF-8 text");
            continue;
        }

        // Without FNM_PERIOD a "*" also matches names that start with a dot, so hidden entries are
        // listed unless ignoreHiddenFiles was asked for.
        if (::fnmatch (pattern.toRawUTF8(), name, FNM_CASEFOLD) != 0)
            continue;

        // What a link points to decides, as in JUCE's own listing; a broken link is a file.
        struct stat info
        {
        };
        const auto full = prefix + name;
        const bool isFolder = ::stat (full.c_str(), &info) == 0 && S_ISDIR (info.st_mode);

        if (isFolder ? wantFolders : wantFiles)
            results.add (juce::File (juce::String::fromUTF8 (full.c_str(), (int) full.size())));
    }

    return results;
}

bool isEmptyFolder (const juce::File& folder)
{
    std::unique_ptr<DIR, int (*) (DIR*)> directory (::opendir (folder.getFullPathName().toRawUTF8()), &::closedir);

    // A folder that cannot be opened is not known to be empty, so the answer is false.
    if (directory == nullptr)
        return false;

    while (const auto* entry = ::readdir (directory.get()))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            return false;

    return true;
}

namespace
{
// nftw's callback takes no context: the outcome of the walk on this thread is kept here.
thread_local bool everythingRemoved = true;

int removeWalkedPath (const char* path, const struct stat*, int, struct FTW*)
{
    // A path that is already gone counts as removed.
    if (::remove (path) != 0 && errno != ENOENT)
        everythingRemoved = false;

    // Any other value would stop nftw, leaving the remaining entries in place after one failure.
    return 0;
}
} // namespace

bool deleteFolderTree (const juce::File& path)
{
    // nftw reports an error for a path that is not there, while here the wanted state is already
    // reached.
    if (getFileKind (path) == QSFileKind::missing)
        return true;

    // Depth first, without following links, on the names' own bytes.
    everythingRemoved = true;

    // FTW_DEPTH visits the contents before their folder, since remove only takes an empty one.
    // FTW_PHYS makes a link go without its target. The 32 limits how many folders nftw holds open
    // at once.
    if (::nftw (path.getFullPathName().toRawUTF8(), removeWalkedPath, 32, FTW_DEPTH | FTW_PHYS) != 0)
        return false;

    return everythingRemoved && getFileKind (path) == QSFileKind::missing;
}
#endif

// Depth 0 searches the folder alone, 1 adds its direct subfolders, and so on. Names starting with
// a dot are neither returned nor entered. A name that matches two patterns is added twice, so the
// patterns should not overlap.
juce::Array<juce::File> findFilesRecursively (const juce::File& folder, int depth, int whatToLookFor,
                                              const juce::String& wildcards)
{
    juce::Array<juce::File> results;

    if (! folder.isDirectory())
        return results;

    juce::StringArray patterns;
    patterns.addTokens (wildcards, ",;|", "\"");

    // JUCE's directory listing on Linux folds letter case; names on Linux do not, so the match is
    // repeated here with the platform's own rule.
    const bool ignoreCase = ! juce::File::areFileNamesCaseSensitive();

    // On Linux "Kit.QSPRESET" passes listFolder for "*.qspreset", because fnmatch folds case
    // there, and is then dropped by matchesWildcard.
    for (const auto& pattern : patterns)
        for (const auto& child : listFolder (folder, whatToLookFor, pattern))
            if (const auto name = child.getFileName(); ! name.startsWithChar ('.') && name.matchesWildcard (pattern, ignoreCase))
                results.add (child);

    // On POSIX listFolder reports a link to a folder as a folder, so the falling depth is also
    // what ends a cycle of links.
    if (depth > 0)
        for (const auto& subFolder : listFolder (folder, juce::File::findDirectories))
            if (! subFolder.getFileName().startsWithChar ('.'))
                results.addArray (findFilesRecursively (subFolder, depth - 1, whatToLookFor, wildcards));

    return results;
}

bool isLibraryFolder (const juce::File& folder)
{
    // A name ending in ".qsbundle" is enough by itself, even for a plain file, so callers pass
    // folders only.
    return folder.getFileName().endsWithIgnoreCase (".qsbundle") || folder.getChildFile (libraryInfoFileName).existsAsFile();
}

juce::Array<juce::File> findLibraryItems (const juce::File& folder, int depth)
{
    auto items = findFilesRecursively (folder, depth, juce::File::findFiles, "*.qspreset;*.qslibrary;*.qsbundle;*.zip");
    const auto folders = findFilesRecursively (folder, depth, juce::File::findDirectories, "*");

    for (const auto& candidate : folders)
    {
        if (! isLibraryFolder (candidate))
            continue;

        // Files at any level below the library folder give way to it: with A.qspreset inside
        // Kit.qsbundle, the preset is dropped and Kit.qsbundle is listed.
        items.removeIf ([&candidate] (const juce::File& item) { return item.isAChildOf (candidate); });
        items.add (candidate);
    }

    return items;
}

// Takes the text from the last dot, without the query, and drops trailing slashes: a path ending
// in "pack.zip/" gives ".zip". The dot is included in the result.
juce::String getUrlFileExtension (const juce::URL& url)
{
    auto text = juce::URL::removeEscapeChars (url.toString (false));
    const auto lastDot = text.lastIndexOfChar ('.');

    if (lastDot > 0)
        text = text.substring (lastDot);

    while (text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);

    return text;
}

QSFileKind getFileKind (const juce::File& path)
{
#if QS_POSIX_TEMPORARY_FOLDERS
    struct stat info {};

    // Any failure of lstat counts as missing, also when a parent folder may not be searched.
    if (lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return QSFileKind::missing;

    if (S_ISLNK (info.st_mode))
        return QSFileKind::symbolicLink;
    if (S_ISDIR (info.st_mode))
        return QSFileKind::folder;
    if (S_ISREG (info.st_mode))
        return QSFileKind::regularFile;

    return QSFileKind::other;
#else
    if (path.isSymbolicLink())
        return QSFileKind::symbolicLink;
    if (path.isDirectory())
        return QSFileKind::folder;
    if (path.existsAsFile())
        return QSFileKind::regularFile;

    return QSFileKind::missing;
#endif
}

// False leaves the source where it was. On Linux a move to another file system also fails, since
// only EINVAL and ENOSYS lead to the second attempt.
bool renameWithoutReplacing (const juce::File& source, const juce::File& target)
{
#if JUCE_LINUX
    // renameat2 refuses an existing target in the same step as the rename; a check before a
    // plain rename would leave a moment in which another process could create the name.
    if (renameat2 (AT_FDCWD, source.getFullPathName().toRawUTF8(), AT_FDCWD, target.getFullPathName().toRawUTF8(),
                   RENAME_NOREPLACE)
        == 0)
        return true;

    // File systems without the flag: the check and the rename as two steps.
    if (errno != EINVAL && errno != ENOSYS)
        return false;

    // exists follows links and misses a broken one, which the plain rename would replace.
    if (target.exists() || target.isSymbolicLink())
        return false;

    return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
#else
    if (target.exists() || target.isSymbolicLink())
        return false;

    return source.moveFileTo (target);
#endif
}

// On POSIX the path must exist, as realpath resolves every link on the way; otherwise an empty
// File comes back. Other platforms return the path unchanged, whether it exists or not.
juce::File getRealPath (const juce::File& path)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    char resolved[PATH_MAX];

    if (realpath (path.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved));

    return {};
#else
    return path;
#endif
}
