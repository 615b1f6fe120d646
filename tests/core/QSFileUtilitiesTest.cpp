/*
 * Checks folder resolution, folder walks, library discovery and URL extensions against the real
 * file system. Expected paths are rebuilt here from JUCE's special locations and the effective
 * user id, then compared with what the functions return. The application-data, temporary and
 * thumbnail tests work on folders that other tests resolve too, so one that puts a file or link in
 * the way takes it away again before it ends. The walk and library tests build their own trees in
 * scratch folders and compare paths relative to the root.
 */
#include "core/QSFileUtilities.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::File roaming()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

juce::File systemTemp()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

// Built from the effective user id, the same id the ownership check compares with, so two users of
// one machine expect different folders. User 1000 gives "QuorelSampler-1000".
juce::File privateTempFolder()
{
    return systemTemp().getChildFile ("QuorelSampler-" + juce::String ((juce::int64) geteuid()));
}

// Keeps the order of the input, so a caller can check the listing order itself or sort first when
// order is not the point.
juce::StringArray relativeNames (const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getRelativePathFrom (root));
    return names;
}

// Missing parent folders are created as well, which lets the trees below be described by their
// files alone. A failed ASSERT leaves only this helper; the calling test carries on.
void touch (const juce::File& f)
{
    ASSERT_TRUE (f.create().wasOk()) << f.getFullPathName();
}
} // namespace

TEST (ApplicationDataFolder, IsCreatedUnderTheCompanyFolder)
{
    const auto folder = getApplicationDataFolder();
    EXPECT_EQ (folder, roaming().getChildFile ("Tenvorick/QuorelSampler"));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "test-file*").size(), 0) << "the write test cleans up";
    EXPECT_EQ (getDefaultSampleLibraryFolder(), folder.getChildFile ("Sample Libraries"));
}

TEST (ApplicationDataFolder, FallsBackWhenTheCompanyFolderCannotBeCreated)
{
    const auto blocker = roaming().getChildFile ("Tenvorick");
    // The folder has to go first: creating a file where something already exists reports success
    // and changes nothing, so the company folder would stay usable and no fallback would happen.
    blocker.deleteRecursively();
    touch (blocker); // a file where the folder should be

    EXPECT_EQ (getApplicationDataFolder(), getFallbackApplicationDataFolder());
    EXPECT_EQ (getFallbackApplicationDataFolder(), roaming().getChildFile ("QuorelSampler"));

    // With the file gone, later calls can create the company folder again.
    blocker.deleteFile();
}

TEST (TemporaryFolder, IsPrivateToTheUser)
{
    const auto folder = getTemporaryFolder();
    ASSERT_EQ (folder, privateTempFolder());

    struct stat info {};
    // lstat describes the entry itself, so a link to a directory would fail the S_ISDIR check
    // where stat would pass it.
    ASSERT_EQ (lstat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISDIR (info.st_mode));
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_EQ (info.st_uid, geteuid());
}

TEST (TemporaryFolder, WidePermissionsAreNarrowed)
{
    const auto folder = getTemporaryFolder();
    chmod (folder.getFullPathName().toRawUTF8(), 0777);
    ASSERT_EQ (getTemporaryFolder(), folder);

    struct stat info {};
    lstat (folder.getFullPathName().toRawUTF8(), &info);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST (TemporaryFolder, ALinkOrAFileInItsPlaceIsRefused)
{
    // symlink fails when its name is taken, and earlier calls may have created the folder.
    privateTempFolder().deleteRecursively();

    const auto elsewhere = qstest::makeScratchFolder ("elsewhere");
    ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), privateTempFolder().getFullPathName().toRawUTF8()), 0);

    // The link leads to an existing, writable folder, so following it would work; the refusal
    // comes from the link itself. The functions that build on the temporary folder pass the
    // refusal on as an empty File, which callers have to check for.
    EXPECT_EQ (getTemporaryFolder(), juce::File());
    EXPECT_EQ (createNewTemporaryFolder(), juce::File());
    EXPECT_EQ (getNewTemporaryFolderPath(), juce::File());
    EXPECT_EQ (getThumbnailFolder(), juce::File());
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << "nothing was created through the link";

    // unlink removes the link and leaves its target, freeing the name for the second obstacle, a
    // plain file.
    unlink (privateTempFolder().getFullPathName().toRawUTF8());
    touch (privateTempFolder());
    EXPECT_EQ (getTemporaryFolder(), juce::File()) << "never falls back to the shared system folder";
    privateTempFolder().deleteFile();

    EXPECT_EQ (getTemporaryFolder(), privateTempFolder()) << "usable again once the obstacle is gone";
}

TEST (TemporaryFolder, NewFoldersAreFreshHexNamedAndPrivate)
{
    // This call only picks a name, while createNewTemporaryFolder also makes the folder.
    const auto path = getNewTemporaryFolderPath();
    EXPECT_FALSE (path.exists());
    EXPECT_EQ (path.getParentDirectory(), privateTempFolder());

    juce::Array<juce::File> created;

    for (int i = 0; i < 20; ++i)
    {
        const auto folder = createNewTemporaryFolder();
        ASSERT_TRUE (folder.isDirectory());
        EXPECT_FALSE (created.contains (folder));
        created.add (folder);

        const auto name = folder.getFileName();
        EXPECT_TRUE (name.startsWith ("temp_")) << name;
        // The prefix is cut off before the check, so "temp_1a2f" leaves "1a2f". One to eight hex
        // digits is the range of a 32-bit number written without leading zeros.
        const auto digits = name.fromFirstOccurrenceOf ("temp_", false, false);
        EXPECT_TRUE (digits.containsOnly ("0123456789abcdef") && digits.length() >= 1 && digits.length() <= 8) << name;

        struct stat info {};
        lstat (folder.getFullPathName().toRawUTF8(), &info);
        EXPECT_EQ (info.st_mode & 0777, 0700u);
    }
}

TEST (ThumbnailFolder, IsImagesInTheTemporaryFolder)
{
    const auto folder = getThumbnailFolder();
    EXPECT_EQ (folder, privateTempFolder().getChildFile ("Images"));
    EXPECT_TRUE (folder.isDirectory());

    // A file now holds the name, so the folder cannot be made and the result is empty, not a path
    // that is no directory.
    folder.deleteRecursively();
    touch (folder);
    EXPECT_EQ (getThumbnailFolder(), juce::File());
    folder.deleteFile();
}

TEST (FindFilesRecursively, DepthHiddenNamesAndPatternOrder)
{
    const auto root = qstest::makeScratchFolder ("search");
    touch (root.getChildFile ("a.wav"));
    touch (root.getChildFile ("b.aif"));
    touch (root.getChildFile (".hidden.wav"));
    touch (root.getChildFile ("sub/c.wav"));
    touch (root.getChildFile ("sub/deeper/d.wav"));
    touch (root.getChildFile (".git/e.wav"));

    // Directory order is up to the file system, so results are sorted wherever the order is not
    // what is being checked.
    auto sorted = [] (juce::StringArray names) { names.sort (false); return names; };

    // Depth counts the levels below the root: 0 stays in the root, 1 adds "sub", and 5 goes past
    // the deepest folder without harm. The dot file and the contents of ".git" appear at no depth.
    EXPECT_EQ (relativeNames (findFilesRecursively (root, 0, juce::File::findFiles, "*.wav"), root), juce::StringArray ("a.wav"));
    EXPECT_EQ (sorted (relativeNames (findFilesRecursively (root, 1, juce::File::findFiles, "*.wav"), root)),
               juce::StringArray ("a.wav", "sub/c.wav"));
    EXPECT_EQ (sorted (relativeNames (findFilesRecursively (root, 5, juce::File::findFiles, "*.wav"), root)),
               juce::StringArray ("a.wav", "sub/c.wav", "sub/deeper/d.wav"));

    // Patterns are listed in the order given, folders before their sub-folders.
    EXPECT_EQ (relativeNames (findFilesRecursively (root, 0, juce::File::findFiles, "*.aif;*.wav"), root),
               juce::StringArray ("b.aif", "a.wav"));

    // A file matching two patterns is listed twice; on Linux names match with their letter case.
    EXPECT_EQ (relativeNames (findFilesRecursively (root, 0, juce::File::findFiles, "*.wav|a.*"), root),
               juce::StringArray ("a.wav", "a.wav"));
    EXPECT_TRUE (findFilesRecursively (root, 0, juce::File::findFiles, "*.WAV").isEmpty());

    // A folder is listed by the level that contains it, so depth 1 reaches "sub/deeper" though its
    // contents would need depth 2.
    EXPECT_EQ (relativeNames (findFilesRecursively (root, 1, juce::File::findDirectories, "*"), root),
               juce::StringArray ("sub", "sub/deeper"));

    EXPECT_TRUE (findFilesRecursively (root.getChildFile ("missing"), 3, juce::File::findFiles, "*").isEmpty());
}

TEST (FolderWalks, NamesThatAreNoUtf8AreSkippedWhenListedAndRemovedWithTheirFolder)
{
    const auto root = qstest::makeScratchFolder ("raw-names");
    const auto tree = root.getChildFile ("tree");
    const auto outside = root.getChildFile ("outside");
    touch (tree.getChildFile ("a.wav"));
    touch (outside.getChildFile ("kept.wav"));
    // The link sits in the tree and points to "outside", which must survive the deletion below.
    ASSERT_TRUE (outside.createSymbolicLink (tree.getChildFile ("link"), true));

    // A folder named by one lead byte, which JUCE's listing reads as an empty name, the folder
    // itself; and a Latin-1 file inside it.
    const auto raw = tree.getFullPathName().toStdString() + "/\xf0";
    // Made with the system call because a juce::String holds Unicode text and could not carry this
    // byte unchanged.
    ASSERT_EQ (::mkdir (raw.c_str(), 0755), 0);
    const auto only = tree.getChildFile ("only");
    ASSERT_TRUE (only.createDirectory());

    for (const auto& path : { raw + "/caf\xe9.wav", only.getFullPathName().toStdString() + "/caf\xe9.wav" })
    {
        const int file = ::open (path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE (file, 0);
        ::close (file);
    }

    auto names = relativeNames (listFolder (tree, juce::File::findFilesAndDirectories), tree);
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ("a.wav", "link", "only"));
    // The search goes through the link and finds "link/kept.wav", whereas deletion stops at the
    // link.
    EXPECT_EQ (relativeNames (findFilesRecursively (tree, 3, juce::File::findFiles, "*.wav"), tree),
               juce::StringArray ("a.wav", "link/kept.wav"));
    EXPECT_TRUE (listFolder (only, juce::File::findFilesAndDirectories).isEmpty());
    EXPECT_FALSE (isEmptyFolder (only)) << "a folder holding such a name is not empty, and is not deleted as one";

    // A directory can only be removed once it is empty, so success here means the entries the
    // listing skips were deleted too.
    EXPECT_TRUE (deleteFolderTree (tree));
    EXPECT_EQ (getFileKind (tree), QSFileKind::missing);
    EXPECT_TRUE (outside.getChildFile ("kept.wav").existsAsFile()) << "a link is removed, not followed";
    EXPECT_TRUE (deleteFolderTree (tree)) << "nothing to delete is no failure";
}

TEST (FindLibraryItems, ALibraryFolderStandsForItsContents)
{
    const auto root = qstest::makeScratchFolder ("libraries");
    touch (root.getChildFile ("Loose.qspreset"));
    touch (root.getChildFile ("Strings.qsbundle/Violin.qspreset"));
    touch (root.getChildFile ("Archive.qslibrary"));
    touch (root.getChildFile ("Piano/QSLibraryInfo.xml"));
    touch (root.getChildFile ("Piano/Presets/Grand.qspreset"));
    touch (root.getChildFile ("Plain/Other.qspreset"));

    // "Piano" holds QSLibraryInfo.xml and is returned as one item, without its preset; the
    // ".qsbundle" folder likewise hides "Violin.qspreset". "Plain" has no such mark, so depth 1
    // looks inside and returns the preset itself.
    auto items = relativeNames (findLibraryItems (root, 1), root);
    items.sort (false);

    EXPECT_EQ (items, juce::StringArray ("Archive.qslibrary", "Loose.qspreset", "Piano", "Plain/Other.qspreset", "Strings.qsbundle"));
}

TEST (GetUrlFileExtension, KeepsTheDotAndDropsTrailingSlashes)
{
    EXPECT_EQ (getUrlFileExtension (juce::URL ("https://example.com/dl/Grand%20Piano.qspreset")), ".qspreset");
    EXPECT_EQ (getUrlFileExtension (juce::URL ("https://example.com/dl/Strings.qsbundle/")), ".qsbundle");
    // The text after the dot is kept even across a slash, so a dotted folder name yields
    // ".old/kick" and not an empty extension.
    EXPECT_EQ (getUrlFileExtension (juce::URL ("https://example.com/dl/Drums.old/kick")), ".old/kick");
    // The query is left out and the letter case stays, so a caller comparing extensions has to
    // allow for ".ZIP".
    EXPECT_EQ (getUrlFileExtension (juce::URL ("https://example.com/dl/Archive.ZIP?token=abc")), ".ZIP");
    EXPECT_EQ (getUrlFileExtension (juce::URL (juce::File ("/samples/Kit.qslibrary"))), ".qslibrary");
}
