#include "QSLibraryArchive.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"

namespace
{
constexpr int copyBlockSize = 64 * 1024;

bool copyFolderInside (const juce::File& source, const juce::File& target)
{
    if (!target.isDirectory() && !target.createDirectory().wasOk())
    {
        qsLogError ("Unable to create the folder " + target.getFullPathName());
        return false;
    }

    // Listed without following links: a link is reported by its kind below, not entered.
    for (const auto& child : listFolder (source, juce::File::findFilesAndDirectories))
    {
        const auto destination = target.getChildFile (child.getFileName());

        switch (getFileKind (child))
        {
            case QSFileKind::folder:
                if (!copyFolderInside (child, destination))
                    return false;
                break;

            case QSFileKind::regularFile:
                if (!child.copyFileTo (destination))
                {
                    qsLogError ("Unable to copy the file " + child.getFullPathName() + " to " + destination.getFullPathName());
                    return false;
                }
                break;

            case QSFileKind::symbolicLink:
                qsLogError ("Not copying the symbolic link " + child.getFullPathName()
                            + ": a library is copied without links, which could lead out of it.");
                return false;

            case QSFileKind::missing:
            case QSFileKind::other:
                qsLogError ("Unable to copy " + child.getFullPathName() + ": it is not a file or a folder.");
                return false;
        }
    }

    return true;
}

bool isEntryFolder (const juce::String& path)
{
    return path.endsWithChar ('/');
}

/** Writes one entry's bytes; false when it gives more or fewer than it declared. */
bool writeEntry (juce::ZipFile& archive, int index, const juce::File& target, juce::int64 declaredSize, juce::String& reason)
{
    const auto& name = archive.getEntry (index)->filename;

    if (getFileKind (target) == QSFileKind::folder || (target.exists() && !target.deleteFile()))
    {
        reason = "Unable to replace " + target.getFullPathName() + " with the entry " + name;
        return false;
    }

    const std::unique_ptr<juce::InputStream> input (archive.createStreamForEntry (index));

    if (input == nullptr)
    {
        reason = "Unable to read the entry " + name;
        return false;
    }

    // Unbuffered, since the blocks below are large already: every write reaches the file as it is
    // made and reports its failure, so the entry needs no flush at its end. A flush would also
    // sync the file to the disk, which costs about a millisecond a file; unpacking an archive of
    // 100,000 small files took minutes that way. The unpacked copy is a working copy that the
    // archive can make again, so it is left to the system's own write-back like any other file.
    juce::FileOutputStream output (target, 0);

    if (output.failedToOpen())
    {
        reason = "Unable to write " + target.getFullPathName();
        return false;
    }

    juce::HeapBlock<char> block (copyBlockSize);
    juce::int64 written = 0;

    for (;;)
    {
        const auto count = input->read (block.get(), copyBlockSize);

        if (count <= 0)
            break;

        written += count;

        if (written > declaredSize)
        {
            reason = "The entry " + name + " holds more than the " + juce::String (declaredSize) + " bytes it declares";
            return false;
        }

        if (!output.write (block.get(), (size_t) count))
        {
            reason = "Unable to write " + target.getFullPathName();
            return false;
        }
    }

    if (written != declaredSize)
    {
        reason = "The entry " + name + " holds " + juce::String (written) + " of the " + juce::String (declaredSize)
                 + " bytes it declares";
        return false;
    }

    if (output.getStatus().failed())
    {
        reason = "Unable to write " + target.getFullPathName() + ": " + output.getStatus().getErrorMessage();
        return false;
    }

    return true;
}
} // namespace

bool QSLibraryArchive::copyFolder (const juce::File& source, const juce::File& target)
{
    if (getFileKind (source) != QSFileKind::folder)
    {
        qsLogError ("Unable to copy " + source.getFullPathName() + ": it is not a folder.");
        return false;
    }

    // A copy into its own inside would meet its own copy on the way and never end.
    if (target == source || target.isAChildOf (source))
    {
        qsLogError ("Unable to copy " + source.getFullPathName() + " into " + target.getFullPathName()
                    + ", which lies inside it.");
        return false;
    }

    return copyFolderInside (source, target);
}

juce::String QSLibraryArchive::getSafeEntryPath (const juce::String& entryName)
{
    if (!isValidUtf8 (entryName.toRawUTF8()))
        return {};

    // Archives made on Windows may separate with backslashes; both count as separators here.
    const auto path = entryName.replaceCharacter ('\\', '/');

    if (path.isEmpty() || path.startsWithChar ('/'))
        return {};

    // A drive ("C:") is as absolute as a leading separator.
    if (path.length() >= 2 && path[1] == ':')
        return {};

    juce::StringArray elements;
    elements.addTokens (path, "/", {});

    for (const auto& element : elements)
        if (element == "..")
            return {};

    return path;
}

bool QSLibraryArchive::unpack (juce::ZipFile& archive, const juce::File& folder, juce::String& reason)
{
    const int count = archive.getNumEntries();

    if (count == 0)
    {
        reason = "The archive holds no entries: it is no zip archive, or a damaged one.";
        return false;
    }

    // Everything is checked before anything is written.
    juce::int64 declaredTotal = 0;

    for (int i = 0; i < count; ++i)
    {
        const auto* entry = archive.getEntry (i);

        // First, and without the name in the message: a name that is no UTF-8 is read past its
        // end by every text operation, and written to disk it breaks every listing of its folder.
        if (!isValidUtf8 (entry->filename.toRawUTF8()))
        {
            reason = "The archive holds an entry whose name is not UTF-8 text (entry " + juce::String (i + 1) + " of "
                     + juce::String (count) + ")";
            return false;
        }

        if (entry->isSymbolicLink)
        {
            reason = "The archive holds a symbolic link: " + entry->filename;
            return false;
        }

        if (getSafeEntryPath (entry->filename).isEmpty())
        {
            reason = "The archive holds an entry outside its own folder: " + entry->filename;
            return false;
        }

        if (entry->uncompressedSize < 0)
        {
            reason = "The archive's entry " + entry->filename + " declares a negative size";
            return false;
        }

        declaredTotal += entry->uncompressedSize;
    }

    if (const auto freeBytes = folder.getBytesFreeOnVolume(); declaredTotal > freeBytes)
    {
        reason = "The archive needs " + juce::String (declaredTotal) + " bytes, more than the " + juce::String (freeBytes)
                 + " bytes free on the disk";
        return false;
    }

    for (int i = 0; i < count; ++i)
    {
        const auto* entry = archive.getEntry (i);
        const auto path = getSafeEntryPath (entry->filename);
        const auto target = folder.getChildFile (path);

        // Checked again on the path as the file class resolves it.
        if (!target.isAChildOf (folder))
        {
            reason = "The archive holds an entry outside its own folder: " + entry->filename;
            return false;
        }

        if (isEntryFolder (path))
        {
            if (!target.isDirectory() && !target.createDirectory().wasOk())
            {
                reason = "Unable to create the folder " + target.getFullPathName();
                return false;
            }

            continue;
        }

        if (!target.getParentDirectory().isDirectory() && !target.getParentDirectory().createDirectory().wasOk())
        {
            reason = "Unable to create the folder " + target.getParentDirectory().getFullPathName();
            return false;
        }

        if (!writeEntry (archive, i, target, entry->uncompressedSize, reason))
            return false;
    }

    return true;
}

juce::File QSLibraryArchive::liftSingleTopFolder (const juce::File& folder)
{
    juce::File single;

    for (const auto& item : listFolder (folder, juce::File::findFilesAndDirectories))
    {
        const bool isFolder = getFileKind (item) == QSFileKind::folder;

        if (isFolder && item.getFileName() == "__MACOSX")
            continue;

        if (!isFolder && item.getFileName() == ".DS_Store")
            continue;

        if (!isFolder || single != juce::File())
            return folder;

        single = item;
    }

    if (single == juce::File())
        return folder;

    const auto lifted = getNewTemporaryFolderPath();

    // A rename keeps the unpacked files where they are written once; when it fails, the library
    // is opened from the first folder, one level further down, rather than lost.
    if (lifted == juce::File() || !renameWithoutReplacing (single, lifted))
    {
        qsLogError ("Unable to move " + single.getFullPathName() + " to " + lifted.getFullPathName());
        return folder;
    }

    if (!deleteFolderTree (folder))
        qsLogError ("Unable to delete the directory: " + folder.getFullPathName());

    return lifted;
}
