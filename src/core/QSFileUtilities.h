#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/*
    Where the program keeps its files, and searches of folders for files.

    The program's temporary folder holds downloads, unpacked archives and thumbnails. On systems
    where the system temporary folder is shared between users (POSIX /tmp), it is a folder of the
    user's own ("QuorelSampler-<uid>"), created with mode 0700 and checked before each use: it must
    be a real folder, not a link, owned by the user. When no such folder can be had, the functions
    below return an empty juce::File and log an error; they never fall back to a shared folder.
*/

/** Roaming application data + "Tenvorick/QuorelSampler", created if needed and checked for writing;
    the fallback folder when it cannot be created or written. Touches the disk on every call. [any] */
juce::File getApplicationDataFolder();

/** Roaming application data + "QuorelSampler" (not created); also the folder of the log files. [any] */
juce::File getFallbackApplicationDataFolder();

/** Application-data folder + "Sample Libraries" (not created). [any] */
juce::File getDefaultSampleLibraryFolder();

/** The program's private temporary folder, created if needed; empty on failure (logged). [any] */
juce::File getTemporaryFolder();

/** A "temp_<hex>" path in the temporary folder that does not exist yet (nothing is created);
    empty when there is no temporary folder. [any] */
juce::File getNewTemporaryFolderPath();

/** A new "temp_<hex>" folder, created atomically with mode 0700; empty on failure (logged). [any] */
juce::File createNewTemporaryFolder();

/** Temporary folder + "Images", created if needed; empty on failure (logged at level 400). [any] */
juce::File getThumbnailFolder();

/** Whether the file is a regular file: not a folder, FIFO, device or socket. Anything else is
    refused before a reader opens it: the open of a FIFO waits for a writer that may never come,
    and a device may never end. The probe opens without blocking and checks what it opened, so a
    path swapped for a FIFO after the first look is refused too. [any] */
bool isRegularFile (const juce::File& file);

/** The folder's own children, as juce::File::findChildFiles lists them (juce::File::findFiles,
    findDirectories or both, plus ignoreHiddenFiles; a wildcard matched in any letter case; a link
    counts as what it points to and is listed, not entered), read with the system's own listing.
    File names on Linux are bytes: a name that is not UTF-8 (old archives, folders copied from
    other systems) is skipped with a log line before any text is made of it, as JUCE's own
    listing reads past the end of such a name. [any] */
juce::Array<juce::File> listFolder (const juce::File& folder, int whatToLookFor, const juce::String& wildcard = "*");

/** True when the folder holds nothing at all, names that are not UTF-8 and hidden ones included. [any] */
bool isEmptyFolder (const juce::File& folder);

/** Deletes the file, or the folder and everything below it, whatever bytes the names below hold;
    a link is removed, never followed. True when nothing of it is left. [any] */
bool deleteFolderTree (const juce::File& path);

/** What readRegularFile found. */
enum class QSBoundedRead
{
    read,
    notRegular, // missing, a folder, FIFO, device or socket
    tooLarge,
    unreadable
};

/** Reads the whole of a regular file of at most maximumBytes bytes into `data`. The file is
    opened without blocking and checked for what was opened, as isRegularFile does, and no more
    than maximumBytes + 1 bytes are ever read, so a file that grows while it is read is refused
    too. `data` is left empty unless the result is `read`. [any] */
QSBoundedRead readRegularFile (const juce::File& file, juce::int64 maximumBytes, juce::MemoryBlock& data);

/** Writes a file through a temporary file beside it, which is then moved over it: a write that
    fails half-way leaves the old file whole (or no file, where there was none). `write` puts the
    contents into the stream and returns false when it could not; false when any step failed.
    The target must not be a folder. [any] */
bool replaceFileByWriting (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write);

/** Files and/or folders (juce::File::findFiles, findDirectories or both) in the folder matching
    any of the wildcards (separated by ",", ";" or "|"), then the same search in each sub-folder
    down to the given depth (0: the folder's own children only). Names starting with "." are
    skipped, and so is everything inside such folders. A child matching two patterns is listed
    twice. Name matching follows the platform (case-sensitive on Linux). [any] */
juce::Array<juce::File> findFilesRecursively (const juce::File& folder, int depth, int whatToLookFor,
                                              const juce::String& wildcards);

/** Presets, archives and library folders; a library folder (".qsbundle", or holding
    "QSLibraryInfo.xml") stands for everything inside it. [any] */
juce::Array<juce::File> findLibraryItems (const juce::File& folder, int depth);

/** The extension of the URL's path with its dot (".qspreset"), decoded, trailing "/" removed. [any] */
juce::String getUrlFileExtension (const juce::URL& url);

/** True when the folder is a library folder: named "*.qsbundle" (any case) or holding the library
    info file. [any] */
bool isLibraryFolder (const juce::File& folder);

/** What a path is, read without following a link at its end. */
enum class QSFileKind
{
    missing,
    folder,
    regularFile,
    symbolicLink,
    other // device, pipe, socket
};

/** [any] */
QSFileKind getFileKind (const juce::File& path);

/** The path with every link resolved, for telling where a file or folder really lies; empty
    when the path does not exist. [any] */
juce::File getRealPath (const juce::File& path);

/** Renames a file or folder, failing (false) when the target name exists: a folder is never
    put over another, not even an empty one. Both must lie on one file system. [any] */
bool renameWithoutReplacing (const juce::File& source, const juce::File& target);

inline constexpr const char* libraryInfoFileName = "QSLibraryInfo.xml";
inline constexpr const char* temporaryFolderPrefix = "temp_";
inline constexpr const char* thumbnailFolderName = "Images";
