/*
 * Exercises the library manager's save calls on real files in a scratch folder, judging them by
 * what lands on disk, by the manager's current URLs and name, and by rendered audio. The
 * round-trip tests share one path: write sine samples and a preset, open it, render a fixed phrase
 * as reference, save, then unload or rebuild the processor and open the saved file to render the
 * phrase again. The reference has to be rendered before the instrument is unloaded, and its peak
 * is checked so that silence is never compared with silence. The failing-save test locks a folder
 * for the length of a scope and skips itself where that cannot be done.
 */
#include "library/QSLibraryTestSupport.h"

#include "core/QSFileUtilities.h"
#include "support/QSProcessorRender.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

/*
    Saving as a musician does it: the loaded instrument saved as a preset or a bundle, opened
    again and played; a save that cannot write leaves the old file and the instrument's place.
*/
namespace
{
/** A folder nothing can be created in, not even by root (immutable where the file system
    allows it, else read-only); undone when it goes. */
class LockedFolder
{
public:
    // The immutable flag comes first because permission bits do not hold root back. For the same
    // reason chmod is tried only for other users: as root it would succeed and isLocked would
    // report a lock that stops nothing.
    explicit LockedFolder (const juce::File& f) : folder (f)
    {
        if (setImmutable (true))
            immutable = true;
        else if (geteuid() != 0)
            readOnly = chmod (folder.getFullPathName().toRawUTF8(), 0555) == 0;
    }

    // Undoes only what the constructor managed to do. The read-only path sets 0755 whatever the
    // mode was before, so this suits folders a test made itself.
    ~LockedFolder()
    {
        if (immutable)
            setImmutable (false);
        if (readOnly)
            chmod (folder.getFullPathName().toRawUTF8(), 0755);
    }

    // False when neither way worked, for example as root on a file system without the flag; check
    // it before expecting a write to fail.
    bool isLocked() const { return immutable || readOnly; }

private:
    // Reads the inode flags, changes the one bit and writes them back, so the folder's other flags
    // survive. A failed open, read or write gives false, as happens without file system support or
    // without the privilege to set the flag.
    bool setImmutable (bool on)
    {
        const int fd = open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);

        if (fd < 0)
            return false;

        int flags = 0;
        bool done = ioctl (fd, FS_IOC_GETFLAGS, &flags) == 0;

        if (done)
        {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ioctl (fd, FS_IOC_SETFLAGS, &flags) == 0;
        }

        close (fd);
        return done;
    }

    juce::File folder;
    // At most one of these is true, since chmod is tried only after the flag has failed; they tell
    // the destructor what to undo.
    bool immutable = false, readOnly = false;
};

void expectNoUnderscoreAttribute (const juce::XmlElement& root)
{
    // A std::function rather than a plain auto lambda, because the lambda has to name itself to
    // descend into the children. The checks are non-fatal, so one run reports every offending
    // attribute with its tag.
    std::function<void (const juce::XmlElement&)> check = [&] (const juce::XmlElement& e)
    {
        for (int i = 0; i < e.getNumAttributes(); ++i)
            EXPECT_FALSE (e.getAttributeName (i).startsWithChar ('_')) << e.getTagName() << " " << e.getAttributeName (i);
        for (auto* child : e.getChildIterator())
            check (*child);
    };
    check (root);
}

/** A PNG's signature and a little more: enough for the bundle's image check. */
void writePng (const juce::File& file)
{
    const unsigned char bytes[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R' };
    // The bundle test passes "Art/bg.png" before "Art" exists.
    file.getParentDirectory().createDirectory();
    file.replaceWithData (bytes, sizeof (bytes));
}

class PresetSavingTest : public qstest::LibraryTest
{
protected:
    // A failed ASSERT in here returns from this helper alone, not from the test that called it.
    void open (const juce::File& file)
    {
        ASSERT_TRUE (manager().openFile (juce::URL (file), false, false, QSLoadOrigin::user).success);
        ASSERT_TRUE (waitForLoad());
        qstest::pumpFor (30);
    }

    // Renders 40 blocks of 256, 10240 samples. Note 60 sounds from sample 5 to 2565 and, with a
    // release of 0.01 s (441 samples), is over by 3006, before note 72 starts at 3072. That one is
    // released at 7680, leaving 2560 samples for its tail. The two keys also fall into different
    // zones of the bundle test's preset, so both of its samples are heard.
    std::vector<float> renderNotes()
    {
        std::vector<juce::MidiBuffer> midi (40);
        midi[0].addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5);
        midi[10].addEvent (juce::MidiMessage::noteOff (1, 60), 5);
        midi[12].addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 90), 0);
        midi[30].addEvent (juce::MidiMessage::noteOff (1, 72), 0);
        return qstest::renderBlocks (*processor, midi, 40, qstest::libraryTestBlockSize);
    }

    static float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        // Renders of different length start at 1, far above the tolerance the tests use, so they
        // cannot pass as equal just because their common part matches.
        float largest = a.size() == b.size() ? 0.0f : 1.0f;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            largest = std::max (largest, std::abs (a[i] - b[i]));
        return largest;
    }

    // Only a path: destroying it before the base class drops the processor removes nothing from
    // disk.
    juce::File folder = qstest::makeScratchFolder ("saving");
};

TEST_F (PresetSavingTest, SavedPresetReopensAndPlaysTheSameWithoutHostAttributes)
{
    qstest::writeLibrarySine (folder.getChildFile ("Samples/a.wav"), 440.0);
    const auto original = folder.getChildFile ("Original.qspreset");
    original.replaceWithText (qstest::onePitchPreset ("Samples/a.wav"));
    open (original);
    // Host-state attributes a load or the sample folder leave in the tree.
    manager().setSamplePath (folder.getFullPathName());
    // Planted by hand so that the attribute check further down has at least one known name to
    // catch, whatever the load itself left.
    processor->instrument.getGroupsTree().getChild (0).setProperty ("_scratch", 1, nullptr);
    const auto before = renderNotes();
    ASSERT_GT (qsmeasure::peak (before), 0.05f);

    const auto saved = folder.getChildFile ("Saved.qspreset");
    ASSERT_TRUE (manager().savePresetAs (saved));
    // Saving moves the manager to the new file: preset and library URL both point at it, and the
    // name is the file's without its extension.
    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (saved));
    EXPECT_EQ (manager().getCurrentLibraryUrl(), juce::URL (saved));
    EXPECT_EQ (manager().presetName.toString(), "Saved");

    const auto text = saved.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    expectNoUnderscoreAttribute (*xml);

    // Without this the second render could come from the instrument still in memory instead of the
    // saved file.
    manager().unloadPreset (true, true);
    open (saved);
    // The tolerance of 1.0e-6 is 120 dB below full scale.
    EXPECT_LT (largestDifference (before, renderNotes()), 1.0e-6f);
}

struct SaveElsewhereCase
{
    const char* name;
    const char* savedAs; // below the scratch folder; the preset lies in "Lib", its sample in "Lib/Samples"
    const char* expectedPath; // "<abs>": the sample's absolute path
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the struct;
// without it a failing case would be printed as raw bytes.
void PrintTo (const SaveElsewhereCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test next to the one the fixture already has.
class SavePresetElsewhereTest : public PresetSavingTest, public ::testing::WithParamInterface<SaveElsewhereCase>
{
};

TEST_P (SavePresetElsewhereTest, SavedPresetStillReachesItsSamples)
{
    const auto& c = GetParam();
    const auto sample = folder.getChildFile ("Lib/Samples/a.wav");
    qstest::writeLibrarySine (sample, 440.0);
    const auto original = folder.getChildFile ("Lib/Original.qspreset");
    original.replaceWithText (qstest::onePitchPreset ("Samples/a.wav"));
    open (original);
    const auto before = renderNotes();
    ASSERT_GT (qsmeasure::peak (before), 0.05f);

    const auto saved = folder.getChildFile (c.savedAs);
    // "Elsewhere" and "Lib/Presets" do not exist until here.
    saved.getParentDirectory().createDirectory();
    ASSERT_TRUE (manager().savePresetAs (saved));

    const auto xml = juce::parseXML (saved);
    ASSERT_NE (xml, nullptr);
    const auto* element = xml->getChildByName ("groups")->getChildByName ("group")->getChildByName ("sample");
    ASSERT_NE (element, nullptr);
    EXPECT_EQ (element->getStringAttribute ("path"),
               juce::String (c.expectedPath) == "<abs>" ? sample.getFullPathName() : juce::String (c.expectedPath));

    // Opened again by a fresh instance, as after a restart.
    dropProcessor();
    makeProcessor();
    open (saved);
    EXPECT_EQ (manager().getNumMissingSamples(), 0);
    // Completing is not enough: one message of another level, even with no sample counted as
    // missing, fails the case.
    for (const auto& message : state().getMessages())
        EXPECT_EQ (message.level, QSSampleLoadingState::levelSuccess) << message.text;
    EXPECT_LT (largestDifference (before, renderNotes()), 1.0e-6f);
}

// A sample at or below the saved preset's folder gets a relative path, any other its absolute one.
// Saved in the scratch folder itself, the preset reaches down to "Lib/Samples/a.wav"; saved in
// "Lib/Presets" it would have to climb out through "..", so the full path is expected.
INSTANTIATE_TEST_SUITE_P (Folders, SavePresetElsewhereTest,
                          ::testing::Values (SaveElsewhereCase { "SameFolder", "Lib/Saved.qspreset", "Samples/a.wav" },
                                             SaveElsewhereCase { "FolderAbove", "Saved.qspreset", "Lib/Samples/a.wav" },
                                             SaveElsewhereCase { "SamplesFolder", "Lib/Samples/Saved.qspreset", "a.wav" },
                                             SaveElsewhereCase { "FolderBeside", "Elsewhere/Saved.qspreset", "<abs>" },
                                             SaveElsewhereCase { "FolderBelow", "Lib/Presets/Saved.qspreset", "<abs>" }),
                          [] (const ::testing::TestParamInfo<SaveElsewhereCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST_F (PresetSavingTest, SaveThatCannotWriteLeavesTheOldFileAndTheUrls)
{
    qstest::writeLibrarySine (folder.getChildFile ("Samples/a.wav"), 440.0);
    const auto original = folder.getChildFile ("Original.qspreset");
    original.replaceWithText (qstest::onePitchPreset ("Samples/a.wav"));
    open (original);

    const auto lockedFolder = folder.getChildFile ("Locked");
    lockedFolder.createDirectory();
    const auto target = lockedFolder.getChildFile ("Old.qspreset");
    // Written before the lock, as no file can be created in the folder afterwards.
    target.replaceWithText ("old preset bytes");

    {
        LockedFolder lock (lockedFolder);

        // GTEST_SKIP returns from the test, and the lock's destructor still runs on the way out.
        if (!lock.isLocked())
            GTEST_SKIP() << "no folder can be locked here";

        EXPECT_FALSE (manager().savePresetAs (target));
        // The save above aims at an existing file, this one at a new name, so both replacing and
        // creating are refused.
        EXPECT_FALSE (manager().saveAsSfz (lockedFolder.getChildFile ("New.sfz")));
    }

    // Locking a folder protects its entries, not the contents of a file already in it, so the old
    // bytes are checked on their own. The listing then shows that no temporary or partial file
    // stayed behind.
    EXPECT_EQ (target.loadFileAsString(), "old preset bytes");
    EXPECT_EQ (qstest::listTree (lockedFolder), juce::StringArray ("Old.qspreset"));
    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (original));
    EXPECT_EQ (manager().presetName.toString(), "Original");

    // A folder where the file should be is no file name at all.
    EXPECT_FALSE (manager().savePresetAs (folder.getChildFile ("Samples")));
    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (original));
}

TEST_F (PresetSavingTest, BundleCarriesCopiesOfWhatThePresetPlaysAndShows)
{
    const auto sources = folder.getChildFile ("Sources");
    // Same file name, different tones: note 60 plays the first at 440 Hz and note 72 the second at
    // 660 Hz, each on its root key. Mixing up the copies would change the render.
    qstest::writeLibrarySine (sources.getChildFile ("Drums/kick.wav"), 440.0);
    qstest::writeLibrarySine (sources.getChildFile ("Other/kick.wav"), 660.0);
    writePng (sources.getChildFile ("Art/bg.png"));
    const auto secret = sources.getChildFile ("Keys/secret.txt");
    secret.getParentDirectory().createDirectory();
    secret.replaceWithText ("not for sharing");

    const auto presetFolder = sources.getChildFile ("Drums");
    const auto presetFile = presetFolder.getChildFile ("Kit.qspreset");
    // The key ranges do not overlap, and the text file sits on key 0 alone, which the rendered
    // phrase never plays.
    presetFile.replaceWithText ("<QuorelSampler><ui><tab backgroundImage=\""
                                + sources.getChildFile ("Art/bg.png").getFullPathName()
                                + "\"/></ui><groups><group attack=\"0\" release=\"0.01\">"
                                  "<sample path=\"kick.wav\" loNote=\"0\" hiNote=\"63\" rootNote=\"60\"/>"
                                  "<sample path=\"kick.wav\" loNote=\"64\" hiNote=\"65\" rootNote=\"60\"/>"
                                  "<sample path=\""
                                + sources.getChildFile ("Other/kick.wav").getFullPathName()
                                + "\" loNote=\"66\" hiNote=\"127\" rootNote=\"72\"/></group>"
                                  "<group><sample path=\""
                                + secret.getFullPathName() + "\" loNote=\"0\" hiNote=\"0\"/></group></groups></QuorelSampler>");
    open (presetFile);
    const auto before = renderNotes();
    ASSERT_GT (qsmeasure::peak (before), 0.05f);

    const auto bundle = folder.getChildFile ("Drums.qsbundle");
    ASSERT_TRUE (manager().saveAsBundle (bundle));
    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (bundle));
    EXPECT_EQ (manager().presetName.toString(), "Drums");

    const auto bundled = bundle.getChildFile ("Drums.qspreset");
    // The listing is sorted with case, so "IR" comes before "Images". "IR" is there although this
    // preset puts nothing in it, and the text file appears nowhere.
    EXPECT_EQ (qstest::listTree (bundle), juce::StringArray ({ "Drums.qspreset", "IR", "Images", "Images/bg.png", "Samples",
                                                               "Samples/kick.wav", "Samples/kick_1.wav" }));
    // Both kicks have the same length and format, so the size shows a complete copy; which tone it
    // holds is settled by the render below.
    EXPECT_EQ (bundle.getChildFile ("Samples/kick_1.wav").getSize(), sources.getChildFile ("Other/kick.wav").getSize());

    const auto xml = juce::parseXML (bundled);
    ASSERT_NE (xml, nullptr);
    expectNoUnderscoreAttribute (*xml);
    const auto* tab = xml->getChildByName ("ui")->getChildByName ("tab");
    EXPECT_EQ (tab->getStringAttribute ("backgroundImage"), "Images/bg.png");
    juce::StringArray paths;
    for (auto* group : xml->getChildByName ("groups")->getChildWithTagNameIterator ("group"))
        for (auto* sample : group->getChildWithTagNameIterator ("sample"))
            paths.add (sample->getStringAttribute ("path"));

    // One sample used twice is one copy; another file of the same name is another copy; a file
    // that is no audio is not copied and keeps its attribute.
    juce::StringArray expected { "Samples/kick.wav", "Samples/kick.wav", "Samples/kick_1.wav" };
    expected.add (secret.getFullPathName());
    EXPECT_EQ (paths, expected);

    // The bundle plays without the folders it came from.
    manager().unloadPreset (true, true);
    // The text file goes too, while the bundled preset still names its old path; the load has to
    // complete all the same.
    ASSERT_TRUE (sources.deleteRecursively());
    open (bundled);
    EXPECT_LT (largestDifference (before, renderNotes()), 1.0e-6f);

    // Saving the opened bundle over itself copies nothing.
    ASSERT_TRUE (manager().saveAsBundle (bundle));
    // A second round of copying would show here as further numbered names.
    EXPECT_EQ (qstest::listTree (bundle.getChildFile ("Samples")), juce::StringArray ({ "kick.wav", "kick_1.wav" }));
    EXPECT_EQ (qstest::listTree (bundle.getChildFile ("Images")), juce::StringArray ("bg.png"));
}

TEST_F (PresetSavingTest, NewPresetWithoutAUsableFolderLivesInTheLibraryFolder)
{
    // A library folder that is there, whatever an earlier test of this process left in the settings.
    getDefaultSampleLibraryFolder().createDirectory();
    manager().setSampleLibraryDirectory (getDefaultSampleLibraryFolder().getFullPathName(), {});
    qstest::writeLibrarySine (folder.getChildFile ("Gone/a.wav"), 440.0);
    const auto original = folder.getChildFile ("Gone/Old.qspreset");
    original.replaceWithText (qstest::onePitchPreset ("a.wav"));
    open (original);
    // The instrument stays loaded while its folder vanishes, so the new preset cannot be placed
    // beside the old one.
    ASSERT_TRUE (folder.getChildFile ("Gone").deleteRecursively());

    // A name unlike the old file's, to show where the new file name comes from: it starts with the
    // name held before newPreset, while the preset itself is then called "Untitled Preset".
    manager().presetName = "Sketch";
    manager().newPreset();
    ASSERT_TRUE (qstest::pumpUntil ([this] { return !state().isLoading(); }));

    EXPECT_EQ (manager().presetName.toString(), "Untitled Preset");
    EXPECT_EQ (manager().getPresetFolder(), libraryFolder());
    const auto file = manager().getCurrentPresetUrl().getLocalFile();
    EXPECT_EQ (file.getParentDirectory(), libraryFolder());
    // Only the start is compared, leaving room for a suffix: the file saved at the end of this
    // test is not deleted, so "Sketch" may already be taken in a later run.
    EXPECT_TRUE (file.getFileName().startsWith ("Sketch")) << file.getFullPathName();
    // Silence shows that nothing of the old instrument still plays.
    EXPECT_LT (qsmeasure::peak (renderNotes()), 1.0e-6f);

    // Its first save lands where the new preset said.
    EXPECT_TRUE (manager().savePresetAs (file));
    EXPECT_TRUE (file.existsAsFile());
}
} // namespace
