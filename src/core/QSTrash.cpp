/*
 * Moves an item to the trash by a rename, after checks that refuse cases in which the rename could
 * not work. On Linux and BSD the order is fixed: create the folders, compare file systems, reserve
 * a name by creating its record, then rename the item to that name. If the rename fails the record
 * is deleted again, so a failed move leaves no entry behind. Other platforms hand the whole job to
 * JUCE.
 */
#include "QSTrash.h"

#include "QSFileUtilities.h"
#include "QSLogger.h"

#if JUCE_LINUX || JUCE_BSD
    #include <cerrno>
    #include <fcntl.h>
    #include <sys/stat.h>
    #include <unistd.h>
    // Where this is not defined, the preprocessor counts it as 0, and the helpers below and their
    // branch in moveToTrash drop out.
    #define QS_FREEDESKTOP_TRASH 1
#endif

#if QS_FREEDESKTOP_TRASH
namespace
{
bool makeFolder (const juce::File& folder)
{
    if (folder.isDirectory())
        return true;

    // Creates parents first, going up until a folder exists: with only ~/.local present, "share"
    // is made, then "Trash", then "files".
    if (!folder.getParentDirectory().isDirectory() && !makeFolder (folder.getParentDirectory()))
        return false;

    // EEXIST counts as success because another process may create the folder after the check
    // above. Mode 0700 keeps it private to the user.
    return mkdir (folder.getFullPathName().toRawUTF8(), 0700) == 0 || errno == EEXIST;
}

bool getDevice (const juce::File& path, dev_t& device)
{
    struct stat info = {};

    // lstat looks at a link itself, so a link is judged by the file system it lies on, not by that
    // of its target.
    if (lstat (path.getFullPathName().toRawUTF8(), &info) != 0)
        return false;

    device = info.st_dev;
    return true;
}

/** The path as the trash info file writes it: each element percent-encoded, "/" kept. */
juce::String encodePath (const juce::String& path)
{
    juce::StringArray elements;
    elements.addTokens (path, "/", {});

    // "/home/a b" splits into "", "home" and "a b", and joins again as "/home/a%20b"; the empty
    // first element keeps the leading slash.
    for (auto& element : elements)
        element = juce::URL::addEscapeChars (element, false, true);

    return elements.joinIntoString ("/");
}

/** Creates the info file exclusively; the name it got (without ".trashinfo"), empty on failure. */
juce::String reserveInfoFile (const juce::File& infoFolder, const juce::File& filesFolder, const juce::String& name,
                              const juce::String& content)
{
    constexpr int maximumAttempts = 10000;

    for (int attempt = 1; attempt <= maximumAttempts; ++attempt)
    {
        // The first try is the plain name, then come suffixes from 2 up: "a.txt", "a.txt.2",
        // "a.txt.3".
        const auto candidate = attempt == 1 ? name : name + "." + juce::String (attempt);
        const auto infoFile = infoFolder.getChildFile (candidate + ".trashinfo");

        // exists() follows links, so a broken link would look like a free name without the second
        // test.
        if (filesFolder.getChildFile (candidate).exists() || filesFolder.getChildFile (candidate).isSymbolicLink())
            continue;

        // O_EXCL makes the check and the creation one step, so of two processes trying the same
        // name one gets EEXIST and moves on to the next candidate.
        const int fd = open (infoFile.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);

        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;

            return {};
        }

        const auto* bytes = content.toRawUTF8();
        const auto size = content.getNumBytesAsUTF8();
        const bool written = write (fd, bytes, size) == (ssize_t) size;

        // close comes first in the condition so that it also runs after a short write. Either
        // failure removes the incomplete record.
        if (close (fd) != 0 || !written)
        {
            infoFile.deleteFile();
            return {};
        }

        return candidate;
    }

    return {};
}
} // namespace
#endif

juce::File QSTrash::getHomeTrashFolder()
{
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});

    // A relative XDG_DATA_HOME is ignored, just like an empty one.
    if (dataHome.isNotEmpty() && juce::File::isAbsolutePath (dataHome))
        return juce::File (dataHome).getChildFile ("Trash");

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
}

bool QSTrash::moveToTrash (const juce::File& item)
{
    if (item == juce::File() || (!item.exists() && !item.isSymbolicLink()))
        return true;

#if QS_FREEDESKTOP_TRASH
    const auto trash = getHomeTrashFolder();
    const auto filesFolder = trash.getChildFile ("files");
    const auto infoFolder = trash.getChildFile ("info");

    // Catches the trash itself and the folders above it, such as the home folder, which cannot be
    // renamed into their own subfolder.
    if (item == trash || trash.isAChildOf (item))
    {
        qsLogError ("Refusing to move " + item.getFullPathName() + " to the trash: the trash lies inside it.");
        return false;
    }

    if (!makeFolder (filesFolder) || !makeFolder (infoFolder))
    {
        qsLogError ("Unable to create the trash folder " + trash.getFullPathName());
        return false;
    }

    dev_t itemDevice {}, trashDevice {};

    // A rename cannot cross file systems. A failed lookup is refused in the same way, and nothing
    // has been reserved yet.
    if (!getDevice (item, itemDevice) || !getDevice (filesFolder, trashDevice) || itemDevice != trashDevice)
    {
        qsLogError ("Not moving " + item.getFullPathName() + " to the trash: it lies on another file system.");
        return false;
    }

    const auto content = "[Trash Info]\nPath=" + encodePath (item.getFullPathName())
                         + "\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") + "\n";
    const auto name = reserveInfoFile (infoFolder, filesFolder, item.getFileName(), content);

    if (name.isEmpty())
    {
        qsLogError ("Unable to write a trash record for " + item.getFullPathName());
        return false;
    }

    if (!renameWithoutReplacing (item, filesFolder.getChildFile (name)))
    {
        infoFolder.getChildFile (name + ".trashinfo").deleteFile();
        qsLogError ("Unable to move " + item.getFullPathName() + " to the trash.");
        return false;
    }

    return true;
#else
    return item.moveToTrash();
#endif
}
