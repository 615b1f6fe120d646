#include "library/QSLibraryTestSupport.h"

#include "core/QSFileUtilities.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && defined(__x86_64__)
    #include <csignal>
    #include <cstddef>
    #include <linux/audit.h>
    #include <linux/filter.h>
    #include <linux/seccomp.h>
    #include <sys/prctl.h>
    #include <sys/syscall.h>
    #include <ucontext.h>
    #define QS_CAN_TRAP_SYNCS 1
#endif

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    #define QS_SANITIZED 1
#elif defined(__has_feature)
    #if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
        #define QS_SANITIZED 1
    #endif
#endif

/*
    Library archives and folders opened as a musician opens them: the install question, the
    installed copy in the library folder, the preset chooser, playing, stepping through the
    library's presets, and archives that must not be unpacked.
*/
namespace
{
using qstest::LibraryTest;
using qstest::writeEntries;
using qstest::zipFolder;

/** A library tree "Strings" with two presets, and the clutter an archiver on macOS adds. */
juce::File makeStringsSource()
{
    const auto root = qstest::makeScratchFolder ("strings-source");
    const auto strings = root.getChildFile ("Strings");
    qstest::writeLibraryFolder (strings, { { "Bright", 440.0 }, { "Dark", 220.0 } });
    root.getChildFile ("__MACOSX").getChildFile ("Strings").getChildFile ("._Bright.qspreset").replaceWithText ("resource fork");
    root.getChildFile (".DS_Store").replaceWithText ("finder data");
    return root;
}

/** Every file below the folder with its content, to tell whether anything changed. */
juce::StringArray snapshot (const juce::File& folder)
{
    juce::StringArray lines;

    for (const auto& path : qstest::listTree (folder))
    {
        const auto file = folder.getChildFile (path);
        lines.add (path + "="
                   + (file.existsAsFile() ? juce::String (file.hashCode64()) + ":" + juce::String (file.getSize()) : "dir"));
    }

    return lines;
}

juce::StringArray allTemporaryFolders()
{
    juce::StringArray names;

    for (const auto& child : getTemporaryFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "temp_*"))
        names.add (child.getFileName());

    return names;
}

class LibraryArchiveTest : public LibraryTest
{
protected:
    LibraryArchiveTest() { zipFolder (makeStringsSource(), archive); }

    /** The temporary folders made since the test began: those that earlier tests of this process
        left behind are none of its business. */
    juce::StringArray temporaryFolders() const
    {
        auto names = allTemporaryFolders();

        for (const auto& name : foldersBefore)
            names.removeString (name);

        return names;
    }

    const juce::StringArray foldersBefore = allTemporaryFolders();

    /** Opens as a user does: the question is asked and answered. */
    void openAndAnswer (const juce::File& file, bool install)
    {
        const auto asked = dialogs.questions.size();
        EXPECT_TRUE (manager().openFileWithInstallPrompt (juce::URL (file), true, false, QSLoadOrigin::user).success);
        ASSERT_EQ (dialogs.questions.size(), asked + 1);
        EXPECT_EQ (dialogs.questions[asked], "Would you like to install this preset\ninto your instrument library?");
        dialogs.answer (install);
    }

    /** Picks a preset in the last chooser shown, as a click on it does. */
    void choose (const juce::String& presetName)
    {
        ASSERT_FALSE (dialogs.presetChoices.isEmpty());
        const auto presets = dialogs.presetChoices.getLast();

        for (const auto& url : presets)
            if (url.getLocalFile().getFileNameWithoutExtension() == presetName)
            {
                ASSERT_TRUE (
                    manager()
                        .loadPresetFromUrl (url, dialogs.presetChoiceLibraries.getLast(), presets, false, QSLoadOrigin::user)
                        .success);
                ASSERT_TRUE (waitForLoad());
                return;
            }

        FAIL() << "no preset " << presetName << " in the chooser";
    }

    juce::String currentPresetName() { return manager().getCurrentPresetUrl().getLocalFile().getFileNameWithoutExtension(); }

    juce::File archive = qstest::makeScratchFolder ("downloads").getChildFile ("Strings.qslibrary");
};

TEST_F (LibraryArchiveTest, InstalledArchivePlaysAndStepsThroughItsPresets)
{
    openAndAnswer (archive, true);

    // The library folder holds the library itself, not the archive's clutter around it.
    const auto installed = libraryFolder().getChildFile ("Strings");
    EXPECT_EQ (qstest::listTree (installed), juce::StringArray ({ "Bright.qspreset", "Dark.qspreset", "QSLibraryInfo.xml",
                                                                  "Samples", "Samples/Bright.wav", "Samples/Dark.wav" }));
    EXPECT_GE (processor->database.findSampleLibraryByUrl (juce::URL (installed)).sampleLibraryId, 0);
    EXPECT_TRUE (temporaryFolders().isEmpty());

    ASSERT_EQ (dialogs.presetChoices.size(), 1);
    juce::StringArray offered;

    for (const auto& url : dialogs.presetChoices[0])
    {
        EXPECT_TRUE (url.getLocalFile().isAChildOf (installed));
        offered.add (url.getLocalFile().getFileName());
    }

    offered.sort (false);
    EXPECT_EQ (offered, juce::StringArray ({ "Bright.qspreset", "Dark.qspreset" }));
    EXPECT_EQ (dialogs.presetChoiceLibraries[0], juce::URL (installed));

    choose ("Bright");
    EXPECT_NEAR (playedFrequency(), 440.0, 1.0);

    ASSERT_TRUE (manager().hasNextPreset());
    manager().loadNextPreset();
    ASSERT_TRUE (waitForLoad());
    EXPECT_EQ (currentPresetName(), "Dark");
    EXPECT_NEAR (playedFrequency(), 220.0, 1.0);

    ASSERT_TRUE (manager().hasPreviousPreset());
    manager().loadPreviousPreset();
    ASSERT_TRUE (waitForLoad());
    EXPECT_EQ (currentPresetName(), "Bright");
    EXPECT_NEAR (playedFrequency(), 440.0, 1.0);

    ASSERT_TRUE (manager().reloadCurrentPreset());
    ASSERT_TRUE (waitForLoad());
    EXPECT_EQ (currentPresetName(), "Bright");
    EXPECT_NEAR (playedFrequency(), 440.0, 1.0);

    // The same archive again goes beside the first copy, which stays as it was.
    const auto before = snapshot (installed);
    openAndAnswer (archive, true);
    const auto second = libraryFolder().getChildFile ("Strings(2)");
    EXPECT_TRUE (second.getChildFile ("Bright.qspreset").existsAsFile());
    EXPECT_GE (processor->database.findSampleLibraryByUrl (juce::URL (second)).sampleLibraryId, 0);
    EXPECT_EQ (snapshot (installed), before);
    EXPECT_TRUE (temporaryFolders().isEmpty());
}

TEST_F (LibraryArchiveTest, ArchiveNotInstalledPlaysFromARecordedTemporaryFolder)
{
    const auto librariesBefore = qstest::listTree (libraryFolder());
    openAndAnswer (archive, false);

    EXPECT_EQ (qstest::listTree (libraryFolder()), librariesBefore);
    ASSERT_EQ (temporaryFolders().size(), 1);
    const auto unpacked = getTemporaryFolder().getChildFile (temporaryFolders()[0]);
    EXPECT_TRUE (unpacked.getChildFile ("QSLibraryInfo.xml").existsAsFile());
    EXPECT_GE (processor->database.findTempDirectoryByPath (unpacked.getFullPathName()).tempDirectoryId, 0);

    choose ("Dark");
    EXPECT_TRUE (manager().getCurrentPresetUrl().getLocalFile().isAChildOf (unpacked));
    EXPECT_NEAR (playedFrequency(), 220.0, 1.0);

    // Kept while it was opened within two days; the first construction after that removes it.
    ageTemporaryFolderRow (unpacked, 47.0);
    dropProcessor();
    makeProcessor();
    EXPECT_TRUE (unpacked.getChildFile ("QSLibraryInfo.xml").existsAsFile());

    ageTemporaryFolderRow (unpacked, 49.0);
    dropProcessor();
    makeProcessor();
    EXPECT_FALSE (unpacked.exists());
    EXPECT_LT (processor->database.findTempDirectoryByPath (unpacked.getFullPathName()).tempDirectoryId, 0);
}

TEST_F (LibraryArchiveTest, SinglePresetLibraryLoadsWithoutAChooserAndSeveralNeedAnEditor)
{
    const auto single = qstest::makeScratchFolder ("Solo");
    qstest::writeLibraryFolder (single, { { "Solo", 330.0 } });
    EXPECT_TRUE (manager().openFile (juce::URL (single), false, false, QSLoadOrigin::user).success);
    ASSERT_TRUE (waitForLoad());
    EXPECT_TRUE (dialogs.presetChoices.isEmpty());
    EXPECT_NEAR (playedFrequency(), 330.0, 1.0);

    // Without an editor nobody can choose: nothing is loaded, and that is reported.
    manager().setDialogs (nullptr);
    EXPECT_FALSE (manager().openFile (juce::URL (archive), true, false, QSLoadOrigin::user).success);
    EXPECT_TRUE (qstest::currentLogText().contains ("the editor is not open to choose one"));

    const auto empty = qstest::makeScratchFolder ("Empty Library");
    EXPECT_FALSE (manager().openFile (juce::URL (empty), false, false, QSLoadOrigin::user).success);
    EXPECT_TRUE (qstest::currentLogText().contains ("was found to be empty!"));
}

TEST_F (LibraryArchiveTest, BundleFromOutsideIsInstalledUnderTheFirstFreeName)
{
    const auto bundle = qstest::makeScratchFolder ("outside").getChildFile ("Keys.qsbundle");
    qstest::writeLibraryFolder (bundle, { { "Keys", 330.0 } });
    libraryFolder().getChildFile ("Keys.qsbundle").createDirectory();
    libraryFolder().getChildFile ("Keys (0).qsbundle").createDirectory();

    openAndAnswer (bundle, true);
    ASSERT_TRUE (waitForLoad());

    // Numbered before the extension, so the copy is still a bundle.
    const auto installed = libraryFolder().getChildFile ("Keys (1).qsbundle");
    EXPECT_TRUE (installed.getChildFile ("Keys.qspreset").existsAsFile());
    EXPECT_TRUE (manager().getCurrentPresetUrl().getLocalFile().isAChildOf (installed));
    EXPECT_EQ (manager().getCurrentLibraryUrl(), juce::URL (installed));
    EXPECT_NEAR (playedFrequency(), 330.0, 1.0);
}

/** Makes a file or folder under a name given as bytes, which no juce::String could hold. */
void makeRawName (const juce::File& parent, const std::string& name, bool folder)
{
    const auto path = parent.getFullPathName().toStdString() + "/" + name;

    if (folder)
    {
        ASSERT_EQ (::mkdir (path.c_str(), 0755), 0);
        return;
    }

    const int descriptor = ::open (path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE (descriptor, 0);
    ASSERT_EQ (::write (descriptor, "RIFF", 4), 4);
    ::close (descriptor);
}

TEST_F (LibraryArchiveTest, FolderHoldingNamesThatAreNoUtf8InstallsWithoutThemAndPlays)
{
    // Names as old archivers and other systems leave them: Latin-1, and lead bytes with nothing
    // after them. JUCE's own listing turns the second into an empty name, the folder itself.
    const auto bundle = qstest::makeScratchFolder ("outside-bytes").getChildFile ("Keys.qsbundle");
    qstest::writeLibraryFolder (bundle, { { "Keys", 330.0 } });
    makeRawName (bundle, "Caf\xe9.qspreset", false);
    makeRawName (bundle.getChildFile ("Samples"), std::string (16, '\xf0') + ".wav", false);
    makeRawName (bundle, "\xc9t\xe9", true);
    makeRawName (bundle.getChildFile ("Samples"), "\xf0", true);
    const auto before = qstest::currentLogText().length();

    openAndAnswer (bundle, true);
    ASSERT_TRUE (waitForLoad());

    // Named by what the library folder holds already, so found by where the preset came from.
    const auto installed = manager().getCurrentLibraryUrl().getLocalFile();
    ASSERT_TRUE (installed.isAChildOf (libraryFolder())) << installed.getFullPathName();
    EXPECT_TRUE (installed.getFileName().startsWith ("Keys")) << installed.getFullPathName();
    EXPECT_EQ (qstest::listTree (installed),
               juce::StringArray ({ "Keys.qspreset", "QSLibraryInfo.xml", "Samples", "Samples/Keys.wav" }));
    EXPECT_EQ (manager().getCurrentPresetUrl().getLocalFile(), installed.getChildFile ("Keys.qspreset"));
    EXPECT_NEAR (playedFrequency(), 330.0, 1.0);
    EXPECT_TRUE (qstest::currentLogText().substring (before).contains ("whose name is not UTF-8 text"));
}

TEST_F (LibraryArchiveTest, PlainFolderAndArchiveNamesFollowTheirOwnRules)
{
    const auto strings = qstest::makeScratchFolder ("outside").getChildFile ("Strings");
    qstest::writeLibraryFolder (strings, { { "Solo", 330.0 } });
    libraryFolder().getChildFile ("Strings").createDirectory();
    libraryFolder().getChildFile ("Strings (0)").createDirectory();

    EXPECT_TRUE (manager().openFile (juce::URL (strings), true, false, QSLoadOrigin::user).success);
    ASSERT_TRUE (waitForLoad());
    EXPECT_TRUE (libraryFolder().getChildFile ("Strings (1)").getChildFile ("Solo.qspreset").existsAsFile());

    // An archive is named up to its first dot and numbered as new files are.
    const auto versioned = archive.getSiblingFile ("Strings.version2.qslibrary");
    ASSERT_TRUE (archive.copyFileTo (versioned));
    EXPECT_TRUE (manager().openFile (juce::URL (versioned), true, false, QSLoadOrigin::user).success);
    EXPECT_TRUE (libraryFolder().getChildFile ("Strings(2)").getChildFile ("Bright.qspreset").existsAsFile());
}

TEST_F (LibraryArchiveTest, TwoTopFoldersListThePresetsOfPlainFoldersButNotOfLibraries)
{
    const auto plain = qstest::makeScratchFolder ("two-plain");
    for (const auto* name : { "Left", "Right" })
    {
        qstest::writeLibrarySine (plain.getChildFile (name).getChildFile ("tone.wav"), 330.0);
        plain.getChildFile (name)
            .getChildFile (juce::String (name) + ".qspreset")
            .replaceWithText (qstest::onePitchPreset ("tone.wav"));
    }
    zipFolder (plain, archive);
    EXPECT_TRUE (manager().openFile (juce::URL (archive), false, false, QSLoadOrigin::user).success);
    ASSERT_EQ (dialogs.presetChoices.size(), 1);
    EXPECT_EQ (dialogs.presetChoices[0].size(), 2);

    const auto libraries = qstest::makeScratchFolder ("two-libraries");
    qstest::writeLibraryFolder (libraries.getChildFile ("Left"), { { "Left", 330.0 } });
    qstest::writeLibraryFolder (libraries.getChildFile ("Right"), { { "Right", 330.0 } });
    zipFolder (libraries, archive);
    EXPECT_FALSE (manager().openFile (juce::URL (archive), false, false, QSLoadOrigin::user).success);
    EXPECT_TRUE (qstest::currentLogText().contains ("was found to be empty!"));
    EXPECT_EQ (dialogs.presetChoices.size(), 1);
}

TEST_F (LibraryArchiveTest, FolderWithALinkIsNotInstalled)
{
    const auto bundle = qstest::makeScratchFolder ("linked").getChildFile ("Linked.qsbundle");
    qstest::writeLibraryFolder (bundle, { { "Linked", 330.0 } });
    const auto secret = qstest::makeScratchFolder ("secret");
    secret.getChildFile ("private.txt").replaceWithText ("not for the library");
    ASSERT_TRUE (secret.createSymbolicLink (bundle.getChildFile ("Samples").getChildFile ("elsewhere"), true));

    const auto before = qstest::listTree (libraryFolder());
    openAndAnswer (bundle, true);

    EXPECT_EQ (qstest::listTree (libraryFolder()), before);
    EXPECT_TRUE (manager().getCurrentPresetUrl().isEmpty());
    EXPECT_TRUE (qstest::currentLogText().contains ("Unable to copy directory "));
}

TEST_F (LibraryArchiveTest, LibraryFolderThatCannotBeWrittenFailsTheInstallLeavingNothing)
{
    // A file where the folder should be; and, where permissions bind, a folder without write access.
    juce::Array<juce::File> unwritable;
    const auto file = qstest::makeScratchFolder ("blocked").getChildFile ("Libraries");
    file.replaceWithText ("a file, not a folder");
    unwritable.add (file);

    if (geteuid() != 0)
    {
        const auto readOnly = qstest::makeScratchFolder ("read-only");
        ASSERT_TRUE (readOnly.setReadOnly (true));
        unwritable.add (readOnly);
    }

    for (const auto& folder : unwritable)
    {
        SCOPED_TRACE (folder.getFullPathName());
        manager().setSampleLibraryDirectory (folder.getFullPathName(), {});
        const auto before = snapshot (folder.getParentDirectory());
        const auto libraries = processor->database.getAllSampleLibraries().size();

        EXPECT_FALSE (manager().openFile (juce::URL (archive), true, false, QSLoadOrigin::user).success);

        EXPECT_EQ (snapshot (folder.getParentDirectory()), before);
        EXPECT_EQ (processor->database.getAllSampleLibraries().size(), libraries);
        EXPECT_TRUE (temporaryFolders().isEmpty());
        EXPECT_TRUE (dialogs.presetChoices.isEmpty());
        folder.setReadOnly (false);
    }
}

TEST_F (LibraryArchiveTest, SingleTopFolderIsLiftedOnlyWhenNothingElseLiesBesideIt)
{
    const auto lifted = juce::File (manager().unzipLibraryToTempDir (juce::URL (archive)));
    EXPECT_TRUE (lifted.getChildFile ("QSLibraryInfo.xml").existsAsFile());
    EXPECT_EQ (temporaryFolders(), juce::StringArray (lifted.getFileName()));
    lifted.deleteRecursively();

    const auto source = makeStringsSource();
    source.getChildFile ("ReadMe.txt").replaceWithText ("read me");
    zipFolder (source, archive);
    const auto kept = juce::File (manager().unzipLibraryToTempDir (juce::URL (archive)));
    EXPECT_TRUE (kept.getChildFile ("Strings").getChildFile ("QSLibraryInfo.xml").existsAsFile());
    EXPECT_TRUE (kept.getChildFile ("ReadMe.txt").existsAsFile());
}

//==============================================================================
/** Archives that must be refused. Each is opened for installation beside a "Strings" that is installed already. */
struct BadArchive
{
    const char* name;
    /** What the log says about it. */
    const char* reason;
    std::function<void (const juce::File& archive, const juce::File& outside)> make;
};

/** Rewrites the uncompressed size of every central-directory entry. */
void declareSize (const juce::File& archive, juce::uint32 size)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (archive.loadFileAsData (data));
    auto* bytes = static_cast<juce::uint8*> (data.getData());

    for (size_t i = 0; i + 46 <= data.getSize(); ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2)
            for (int b = 0; b < 4; ++b)
                bytes[i + 24 + (size_t) b] = (juce::uint8) (size >> (8 * b));

    ASSERT_TRUE (archive.replaceWithData (data.getData(), data.getSize()));
}

/** Replaces every occurrence of the marker in the archive's bytes (local headers and central
    directory alike) with bytes of the same length, for names no text can be made of. */
void replaceBytes (const juce::File& archive, const std::string& marker, const std::string& replacement)
{
    ASSERT_EQ (marker.size(), replacement.size());
    juce::MemoryBlock data;
    ASSERT_TRUE (archive.loadFileAsData (data));
    auto* bytes = static_cast<char*> (data.getData());
    int replaced = 0;

    for (size_t i = 0; i + marker.size() <= data.getSize(); ++i)
        if (std::memcmp (bytes + i, marker.data(), marker.size()) == 0)
        {
            std::memcpy (bytes + i, replacement.data(), replacement.size());
            ++replaced;
        }

    ASSERT_EQ (replaced, 2) << "the name stands once in its local header and once in the directory";
    ASSERT_TRUE (archive.replaceWithData (data.getData(), data.getSize()));
}

const std::vector<std::pair<juce::String, juce::String>> stringsEntries {
    { "Strings/QSLibraryInfo.xml", "<QuorelSamplerLibraryInfo name=\"Evil\"/>" }, { "Strings/Evil.qspreset", "<QuorelSampler/>" }
};

const BadArchive badArchives[] = {
    { "EscapingEntry", "an entry outside its own folder",
      [] (const juce::File& archive, const juce::File&)
      {
          auto entries = stringsEntries;
          entries.emplace_back ("Strings/../../escaped.txt", "out");
          writeEntries (archive, entries);
      } },
    { "BackslashEscape", "an entry outside its own folder",
      [] (const juce::File& archive, const juce::File&)
      {
          auto entries = stringsEntries;
          entries.emplace_back ("..\\escaped.txt", "out");
          writeEntries (archive, entries);
      } },
    { "AbsoluteEntry", "an entry outside its own folder",
      [] (const juce::File& archive, const juce::File& outside)
      {
          auto entries = stringsEntries;
          entries.emplace_back (outside.getChildFile ("absolute.txt").getFullPathName(), "out");
          writeEntries (archive, entries);
      } },
    // Lead bytes without their followers: not UTF-8, as names copied from old systems often are.
    { "NameIsNoUtf8", "whose name is not UTF-8 text (entry 3 of 3)",
      [] (const juce::File& archive, const juce::File&)
      {
          auto entries = stringsEntries;
          entries.emplace_back ("Strings/NNNNNNNNNNNNNNNN.wav", "RIFF");
          writeEntries (archive, entries, 0);
          replaceBytes (archive, "NNNNNNNNNNNNNNNN", std::string (16, '\xf0'));
      } },
    { "SymbolicLinkEntry", "holds a symbolic link",
      [] (const juce::File& archive, const juce::File& outside)
      {
          const auto source = qstest::makeScratchFolder ("link-source");
          source.getChildFile ("Strings").getChildFile ("QSLibraryInfo.xml").create();
          ASSERT_TRUE (outside.createSymbolicLink (source.getChildFile ("Strings").getChildFile ("Samples"), true));
          juce::ZipFile::Builder builder;
          builder.addFile (source.getChildFile ("Strings").getChildFile ("QSLibraryInfo.xml"), 9, "Strings/QSLibraryInfo.xml");
          builder.addFile (source.getChildFile ("Strings").getChildFile ("Samples"), 0, "Strings/Samples");
          juce::FileOutputStream out (archive);
          ASSERT_TRUE (builder.writeToStream (out, nullptr));
      } },
    { "EntryLargerThanDeclared", "holds more than the 100 bytes it declares",
      [] (const juce::File& archive, const juce::File&)
      {
          writeEntries (archive, { { "Strings/QSLibraryInfo.xml", juce::String::repeatedString ("x", 5000) } }, 0);
          declareSize (archive, 100);
      } },
    { "DeclaresMoreThanTheDiskHolds", "bytes free on the disk",
      [] (const juce::File& archive, const juce::File&)
      {
          const auto free = archive.getBytesFreeOnVolume();
          const int count = (int) (free / 0xffffffffLL) + 2;
          std::vector<std::pair<juce::String, juce::String>> entries;

          for (int i = 0; i < count; ++i)
              entries.emplace_back ("Strings/huge" + juce::String (i) + ".wav", "tiny");

          writeEntries (archive, entries, 0);
          declareSize (archive, 0xffffffffu);
      } },
    { "Truncated", "holds no entries",
      [] (const juce::File& archive, const juce::File&)
      {
          zipFolder (makeStringsSource(), archive);
          juce::MemoryBlock data;
          archive.loadFileAsData (data);
          archive.replaceWithData (data.getData(), data.getSize() / 2);
      } },
    { "NotAZipArchive", "holds no entries",
      [] (const juce::File& archive, const juce::File&)
      {
          juce::MemoryBlock noise (4096);
          juce::Random (7).fillBitsRandomly (noise.getData(), noise.getSize());
          archive.replaceWithData (noise.getData(), noise.getSize());
      } },
};

class BadArchiveTest : public LibraryArchiveTest, public ::testing::WithParamInterface<BadArchive>
{
};

TEST_P (BadArchiveTest, IsRefusedWithoutWritingAnythingOrTouchingTheInstalledLibrary)
{
    // A library folder of its own: an earlier test of this process may have installed, changed
    // or removed a "Strings" in the shared one, and the install would then land beside it.
    manager().setSampleLibraryDirectory (qstest::makeScratchFolder ("bad-archive-library").getFullPathName(), {});
    openAndAnswer (archive, true);
    const auto installed = libraryFolder().getChildFile ("Strings");
    ASSERT_TRUE (installed.getChildFile ("QSLibraryInfo.xml").existsAsFile());
    const auto installedBefore = snapshot (installed);
    const auto librariesBefore = qstest::listTree (libraryFolder());
    const auto rowsBefore = processor->database.getAllSampleLibraries().size();
    const auto temporaryRoot = getTemporaryFolder();
    const auto temporaryBefore = qstest::listTree (temporaryRoot);

    const auto outside = qstest::makeScratchFolder ("outside");
    const auto bad = qstest::makeScratchFolder ("bad").getChildFile ("Strings.qslibrary");
    GetParam().make (bad, outside);

    EXPECT_FALSE (manager().openFile (juce::URL (bad), true, false, QSLoadOrigin::user).success);

    EXPECT_TRUE (qstest::currentLogText().contains ("unzipLibraryToTempDir: Could not decompress file."));
    EXPECT_TRUE (qstest::currentLogText().contains (GetParam().reason));
    EXPECT_EQ (snapshot (installed), installedBefore);
    EXPECT_EQ (qstest::listTree (libraryFolder()), librariesBefore);
    EXPECT_EQ (processor->database.getAllSampleLibraries().size(), rowsBefore);
    EXPECT_EQ (qstest::listTree (temporaryRoot), temporaryBefore);
    EXPECT_TRUE (qstest::listTree (outside).isEmpty());
    EXPECT_FALSE (temporaryRoot.getParentDirectory().getChildFile ("escaped.txt").exists());
    EXPECT_FALSE (temporaryRoot.getChildFile ("escaped.txt").exists());
    EXPECT_FALSE (bad.getParentDirectory().getChildFile ("escaped.txt").exists());
}

INSTANTIATE_TEST_SUITE_P (Archives, BadArchiveTest, ::testing::ValuesIn (badArchives),
                          [] (const ::testing::TestParamInfo<BadArchive>& paramInfo)
                          { return std::string (paramInfo.param.name); });
} // namespace

// The sanitized builds skip the test that uses these (below), so they leave them out.
#if QS_CAN_TRAP_SYNCS && !QS_SANITIZED
namespace
{
std::atomic<int> trappedSyncs { 0 };

// A sync whose last (unused) argument is this passes the filter: the handler makes the call it
// trapped with it, so every file is still synced as asked while it is counted.
constexpr unsigned syncPassMark = 0x51535943u;

void countTrappedSync (int, siginfo_t* info, void* context)
{
    auto& registers = static_cast<ucontext_t*> (context)->uc_mcontext.gregs;
    trappedSyncs.fetch_add (1, std::memory_order_relaxed);
    registers[REG_RAX] = syscall (info->si_syscall, registers[REG_RDI], 0L, 0L, 0L, 0L, (long) syncPassMark);
}

/** Counts the fsync and fdatasync calls this thread, and the threads it starts, make from now on. */
bool trapSyncsOnThisThread()
{
    struct sigaction action = {};
    action.sa_sigaction = countTrappedSync;
    action.sa_flags = SA_SIGINFO;
    sigaction (SIGSYS, &action, nullptr);

    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_fsync, 1, 0),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, SYS_fdatasync, 0, 3),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (unsigned) offsetof (seccomp_data, args[5])),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, syncPassMark, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { (unsigned short) (sizeof (filter) / sizeof (filter[0])), filter };

    return prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl (PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}
} // namespace
#endif

TEST_F (LibraryArchiveTest, AnArchiveOfManyFilesIsUnpackedWithoutSyncingEachToTheDisk)
{
    // A sync per file cost about a millisecond each: an archive of 100,000 small files took
    // minutes to open. The unpacked copy can always be made again from the archive.
#if !QS_CAN_TRAP_SYNCS
    GTEST_SKIP() << "traps system calls with seccomp, which needs Linux on x86-64";
#elif QS_SANITIZED
    GTEST_SKIP() << "the sanitizers deliver signals in their own time";
#else
    constexpr int numNotes = 400;
    const auto source = makeStringsSource();

    const auto notesSource = source.getChildFile ("Strings").getChildFile ("Notes");
    ASSERT_TRUE (notesSource.createDirectory().wasOk());

    for (int i = 0; i < numNotes; ++i)
        notesSource.getChildFile ("note" + juce::String (i) + ".txt").replaceWithText ("x");

    zipFolder (source, archive, 0);

    // The library manager works on this (the message) thread; its catalog syncs its own writes.
    ASSERT_TRUE (trapSyncsOnThisThread()) << "this system does not let a process install a seccomp filter";
    openAndAnswer (archive, false);
    const auto syncs = trappedSyncs.load();

    ASSERT_EQ (temporaryFolders().size(), 1);
    const auto notes = getTemporaryFolder().getChildFile (temporaryFolders()[0]).getChildFile ("Notes");
    EXPECT_EQ (notes.getNumberOfChildFiles (juce::File::findFiles), numNotes);
    EXPECT_EQ (notes.getChildFile ("note7.txt").loadFileAsString(), "x");
    EXPECT_LT (syncs, numNotes / 4);
#endif
}
