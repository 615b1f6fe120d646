/*
 * Checks how a tuning manager turns whole note numbers into fractional ones, from a scale file, a
 * keyboard mapping file, an A4 frequency or an MTS-ESP master. Most tests give the manager a fake
 * library without a master, so that the local tuning shows, and write the files they load into a
 * scratch folder. Others switch the fake master on and off, or count its clients to follow
 * registration. Refused files must leave the former tuning whole, and one test reads notes on a
 * second thread while the tuning changes.
 */
#include "support/QSTestEnvironment.h"

#include "engine/QSMTSESPLibrary.h"
#include "engine/QSTuningManager.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace
{
/** A stand-in for the MTS-ESP library with one master whose retuning the test sets. */
class FakeMTSLibrary : public QSMTSLibrary
{
public:
    // These members are atomic because a reader thread reaches them through getTunedNote while the
    // test's own thread goes on changing the manager.
    std::atomic<bool> masterPresent { true };
    std::atomic<double> retuning { 0.5 };
    // Goes up when a client is constructed and down when it is destroyed, so it shows whether the
    // manager is registered.
    std::atomic<int> liveClients { 0 };
    std::atomic<int> lastNoteAsked { -1 };
    // Not atomic, so it should be set before a manager or second thread uses the library.
    bool loaded = true;

    bool isLoaded() const override { return loaded; }

    std::unique_ptr<QSMTSClient> createClient() override
    {
        // A library that is not loaded hands out no client, and the manager has to cope with the
        // null pointer.
        if (!loaded)
            return {};

        // The client refers back to this library and also touches it in its destructor, so the
        // library must outlive it.
        return std::make_unique<Client> (*this);
    }

private:
    struct Client : QSMTSClient
    {
        explicit Client (FakeMTSLibrary& l) : library (l) { ++library.liveClients; }
        ~Client() override { --library.liveClients; }

        bool hasMaster() const override { return library.masterPresent; }

        double getRetuningInSemitones (int note) const override
        {
            // Recorded so that a test can see which note number the manager really asked for.
            library.lastNoteAsked = note;
            return library.retuning;
        }

        FakeMTSLibrary& library;
    };
};

// With no master present, the manager falls back on its own scale, mapping and A4 frequency.
std::shared_ptr<FakeMTSLibrary> noMaster()
{
    auto library = std::make_shared<FakeMTSLibrary>();
    library->masterPresent = false;
    return library;
}

// Writes a file into a folder shared by all callers; a name used again replaces the former
// content. A failed write is reported, but the file is returned all the same.
juce::File writeFile (const juce::String& name, const juce::String& text)
{
    static const auto folder = qstest::makeScratchFolder ("tuning");
    auto file = folder.getChildFile (name);
    EXPECT_TRUE (file.replaceWithText (text));
    return file;
}

// Seven steps to the octave. Without a mapping file, neighbouring keys take neighbouring steps
// from note 60, so key 62 is 5/4 above it and key 67 is already the octave.
const char* justMajorScale = "Just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
// Puts the seven steps on the white keys and leaves the black ones unmapped. Key 69 is the
// reference at 440 Hz; it is step 5, ratio 5/3, so key 60 sounds at 440 * 3/5 = 264 Hz.
const char* whiteKeysMapping = "12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

// The fractional note number of a frequency, with 440 Hz as 69; 432 Hz gives about 68.6822.
double noteOf (double frequency)
{
    return 12.0 * std::log2 (frequency / 440.0) + 69.0;
}
} // namespace

// An untuned manager must return the note exactly, with no tolerance, even for notes beyond the
// -256..255 that the tuning table covers.
TEST (QSTuningManager, AfterResetNotesComeBackUnchanged)
{
    QSTuningManager manager (noMaster());
    EXPECT_FALSE (manager.isRetuned());
    EXPECT_EQ (manager.getA4Frequency(), 440.0f);

    for (int note = -300; note <= 300; ++note)
        ASSERT_EQ (manager.getTunedNote (note), (float) note);
}

TEST (QSTuningManager, A4FrequencyRetunesWithinItsRange)
{
    QSTuningManager manager (noMaster());
    const auto scaleFile = writeFile ("just.scl", justMajorScale);
    manager.loadScaleFile (scaleFile);
    // Going back to the standard scale keeps the manager in its retuned state; only reset() is
    // shown to clear it.
    manager.resetScale();
    ASSERT_TRUE (manager.isRetuned());
    manager.loadScaleFile (scaleFile);

    manager.setA4Frequency (432.0f);
    EXPECT_EQ (manager.getA4Frequency(), 432.0f);
    // Changing A4 must not drop the loaded scale.
    EXPECT_EQ (manager.getScaleFile(), scaleFile);

    // Note 69 sounds at 432 Hz whatever the scale; the just scale still starts on note 60.
    EXPECT_NEAR (manager.getTunedNote (69), noteOf (432.0), 0.002);
    // Two keys are two steps of the scale, the ratio 5/4 or about 3.86 semitones, where equal
    // temperament would give 2.
    EXPECT_NEAR (manager.getTunedNote (62) - manager.getTunedNote (60), 12.0 * std::log2 (1.25), 0.002);

    manager.resetScale();
    EXPECT_NEAR (manager.getTunedNote (69), 68.6822, 0.002);
    EXPECT_NEAR (manager.getTunedNote (57), 56.6822, 0.005);

    // Two values out of range and a NaN are ignored, so 432 Hz stays in force for both the getter
    // and the notes.
    manager.setA4Frequency (1200.0f);
    manager.setA4Frequency (49.0f);
    manager.setA4Frequency (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (manager.getA4Frequency(), 432.0f);
    EXPECT_NEAR (manager.getTunedNote (69), 68.6822, 0.002);

    // 440 does not clear the retuned state; the table then gives the note within its accuracy.
    manager.setA4Frequency (440.0f);
    EXPECT_TRUE (manager.isRetuned());
    EXPECT_NEAR (manager.getTunedNote (69), 69.0, 0.002);
    EXPECT_NEAR (manager.getTunedNote (100), 100.0, 0.001);
    // Note 0 is about 8.18 Hz, where a small error in frequency spans many more cents than higher
    // up, hence the wide tolerance.
    EXPECT_NEAR (manager.getTunedNote (0), 0.0, 0.08);

    // A full reset also forgets the scale file and makes notes exact again, so the last check
    // compares for equality.
    manager.reset();
    EXPECT_FALSE (manager.isRetuned());
    EXPECT_EQ (manager.getScaleFile(), juce::File());
    EXPECT_EQ (manager.getTunedNote (69), 69.0f);
}

TEST (QSTuningManager, ScaleAndMappingFilesSetTheTunedNotes)
{
    QSTuningManager manager (noMaster());
    manager.loadScaleFile (writeFile ("just.scl", justMajorScale));
    EXPECT_TRUE (manager.isRetuned());
    EXPECT_NEAR (manager.getTunedNote (60), 60.0, 0.001);
    EXPECT_NEAR (manager.getTunedNote (62), 60.0 + 12.0 * std::log2 (1.25), 0.001);
    // Seven keys above 60 is the scale's 2/1, one octave up, so key 67 sounds as 72.
    EXPECT_NEAR (manager.getTunedNote (67), 72.0, 0.001);

    const auto mappingFile = writeFile ("white.kbm", whiteKeysMapping);
    manager.loadKeyboardMappingFile (mappingFile);
    EXPECT_EQ (manager.getKeyboardMappingFile(), mappingFile);
    EXPECT_NEAR (manager.getTunedNote (69), 69.0, 0.001);
    // The mapping fixes key 69 at 440 Hz, and the others follow by ratio: key 60 at 264 Hz, key 64
    // at 264 * 5/4 = 330 Hz and key 72 at 528 Hz.
    EXPECT_NEAR (manager.getTunedNote (60), noteOf (440.0 * 3.0 / 5.0), 0.001);
    EXPECT_NEAR (manager.getTunedNote (64), noteOf (440.0 * 3.0 / 4.0), 0.001);
    EXPECT_NEAR (manager.getTunedNote (72), noteOf (440.0 * 6.0 / 5.0), 0.001);

    // Dropping the mapping returns to one step per key from note 60, while the scale stays loaded.
    manager.resetKeyboardMapping();
    EXPECT_EQ (manager.getKeyboardMappingFile(), juce::File());
    EXPECT_NEAR (manager.getTunedNote (62), 60.0 + 12.0 * std::log2 (1.25), 0.001);
    EXPECT_TRUE (manager.isRetuned());
}

// Setting A4 and loading a mapping both decide the reference pitch, and the later of the two wins.
TEST (QSTuningManager, MappingLoadedAfterA4ReplacesTheGeneratedMapping)
{
    QSTuningManager manager (noMaster());
    manager.setA4Frequency (432.0f);
    manager.loadKeyboardMappingFile (writeFile ("a440.kbm", "0\n0\n127\n60\n69\n440.0\n0\n"));
    // The getter still reports 432 although the loaded mapping now puts key 69 at 440 Hz.
    EXPECT_EQ (manager.getA4Frequency(), 432.0f);
    EXPECT_NEAR (manager.getTunedNote (69), 69.0, 0.002);

    // Setting the same frequency again is not skipped: it must replace the loaded mapping, so its
    // file is forgotten.
    manager.setA4Frequency (432.0f);
    EXPECT_EQ (manager.getKeyboardMappingFile(), juce::File());
    EXPECT_NEAR (manager.getTunedNote (69), 68.6822, 0.002);
}

TEST (QSTuningManager, TableEndsClampTheNote)
{
    QSTuningManager manager (noMaster());
    // Needed to get the tables used at all, since an untuned manager returns notes as they are.
    manager.setA4Frequency (432.0f);

    // Notes beyond -256..255 read the table's ends; frequencies beyond 8..13000 Hz read the ends
    // of the frequency-to-note table.
    EXPECT_NEAR (manager.getTunedNote (300), noteOf (13000.0), 0.01);
    EXPECT_EQ (manager.getTunedNote (300), manager.getTunedNote (255));
    EXPECT_NEAR (manager.getTunedNote (-300), noteOf (8.0), 0.01);
    EXPECT_EQ (manager.getTunedNote (-300), manager.getTunedNote (-256));
}

namespace
{
// A file that must be refused. The extension in its name decides which loader it is given to.
struct BadFile
{
    const char* name;
    const char* text;

    // GoogleTest finds this by argument lookup and prints the file name for a case.
    friend void PrintTo (const BadFile& c, std::ostream* os) { *os << c.name; }
};

class MalformedFileKeepsTheTuning : public ::testing::TestWithParam<BadFile>
{
};
} // namespace

// A load that fails must change nothing: the files, scale, mapping and each of the 128 notes are
// compared with their state before it.
TEST_P (MalformedFileKeepsTheTuning, EverythingStaysAsItWas)
{
    QSTuningManager manager (noMaster());
    const auto goodScale = writeFile ("good.scl", justMajorScale);
    const auto goodMapping = writeFile ("good.kbm", whiteKeysMapping);
    manager.loadScaleFile (goodScale);
    manager.loadKeyboardMappingFile (goodMapping);

    std::vector<float> before;

    for (int note = 0; note < 128; ++note)
        before.push_back (manager.getTunedNote (note));

    const auto bad = writeFile (GetParam().name, GetParam().text);
    const bool isScale = bad.hasFileExtension ("scl");

    // Caught by hand instead of with EXPECT_THROW so that the error's message can be checked too.
    try
    {
        if (isScale)
            manager.loadScaleFile (bad);
        else
            manager.loadKeyboardMappingFile (bad);

        // Reached only if the loader did not throw; FAIL then returns from the test.
        FAIL() << "no error";
    }
    catch (const Tunings::TuningError& error)
    {
        EXPECT_TRUE (error.getMessage().isNotEmpty());
    }

    EXPECT_EQ (manager.getScaleFile(), goodScale);
    EXPECT_EQ (manager.getKeyboardMappingFile(), goodMapping);
    EXPECT_EQ (manager.getScale().getCount(), 7);
    EXPECT_EQ (manager.getKeyboardMapping().count, 12);

    for (int note = 0; note < 128; ++note)
        ASSERT_EQ (manager.getTunedNote (note), before[(size_t) note]) << note;

    // A later rebuild still uses the kept scale.
    manager.setA4Frequency (440.0f);
    EXPECT_NEAR (manager.getTunedNote (69), 69.0, 0.002);
    // Key 61 is one step above 60, ratio 9/8. The white key mapping leaves 61 unmapped, so this
    // also shows that setting A4 has replaced that mapping.
    EXPECT_NEAR (manager.getTunedNote (61) - manager.getTunedNote (60), 12.0 * std::log2 (9.0 / 8.0), 0.002);
}

// The files are empty, end before the count they announce, or hold words in place of pitches. In
// unmapped.kbm the reference key 61 falls on the entry marked x, so no step exists to tie 440 Hz
// to.
INSTANTIATE_TEST_SUITE_P (Files, MalformedFileKeepsTheTuning,
                          ::testing::Values (BadFile { "empty.scl", "" }, BadFile { "short.scl", "d\n5\n100.0\n" },
                                             BadFile { "words.scl", "d\n2\nthird\nfifth\n" }, BadFile { "empty.kbm", "" },
                                             BadFile { "short.kbm", "12\n0\n127\n" },
                                             BadFile { "unmapped.kbm", "2\n0\n127\n60\n61\n440.0\n2\n0\nx\n" }),
                          qstest::PrintedCaseName());

TEST (QSTuningManager, MissingFilesRaiseTuningErrors)
{
    QSTuningManager manager (noMaster());
    const auto missing = qstest::makeScratchFolder ("missing").getChildFile ("none.scl");
    EXPECT_THROW (manager.loadScaleFile (missing), Tunings::TuningError);
    EXPECT_THROW (manager.loadKeyboardMappingFile (missing.withFileExtension ("kbm")), Tunings::TuningError);
    // A failed first load must not leave the manager marked as retuned.
    EXPECT_FALSE (manager.isRetuned());
    EXPECT_EQ (manager.getTunedNote (64), 64.0f);
}

TEST (QSTuningManager, FilesThatCouldBlockOrNeverEndAreRefusedUnread)
{
    // What a file chooser or a drop may hand over as much as a document: a FIFO named like a
    // scale, a device, a file past the size bound. None is opened for a blocking read.
    QSTuningManager manager (noMaster());
    const auto goodScale = writeFile ("kept.scl", justMajorScale);
    manager.loadScaleFile (goodScale);

    const auto fifo = qstest::makeScratchFolder ("fifo").getChildFile ("pipe.scl");
    // Opening a FIFO for a blocking read waits for a writer, and none exists here, so a loader
    // that tried would hang the test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // The lines starting with an exclamation mark are comments, so the mapping behind them is well
    // formed and only its size gives a reason to refuse it.
    const auto large = writeFile ("large.kbm", juce::String::repeatedString ("!\n", (int) QSTuningManager::maximumFileBytes / 2)
                                                   + whiteKeysMapping);

    EXPECT_THROW (manager.loadScaleFile (fifo), QSTuningManager::FileRefused);
    // A device whose reads never reach an end, so a loader reading until the end of the file would
    // not return.
    EXPECT_THROW (manager.loadKeyboardMappingFile (juce::File ("/dev/zero")), QSTuningManager::FileRefused);
    EXPECT_THROW (manager.loadKeyboardMappingFile (large), QSTuningManager::FileRefused);
    EXPECT_EQ (manager.getScaleFile(), goodScale);
    EXPECT_EQ (manager.getScale().getCount(), 7);
    EXPECT_EQ (manager.getKeyboardMappingFile(), juce::File());
}

TEST (QSTuningManager, MTSMasterOverridesTheLocalTuning)
{
    auto library = std::make_shared<FakeMTSLibrary>();
    QSTuningManager manager (library);
    EXPECT_EQ (library->liveClients, 1);
    EXPECT_TRUE (manager.isMTSClientEnabled());

    manager.loadScaleFile (writeFile ("just.scl", justMajorScale));
    // The master's offset is added to the plain note, 60 + 0.5, and the loaded scale plays no
    // part.
    EXPECT_FLOAT_EQ (manager.getTunedNote (60), 60.5f);
    EXPECT_FLOAT_EQ (manager.getTunedNote (62), 62.5f);

    // The master is asked modulo 128.
    manager.getTunedNote (130);
    // 130 wraps to 2. A negative note has to wrap upwards, so -1 becomes 127, where the C++
    // remainder alone would give -1.
    EXPECT_EQ (library->lastNoteAsked, 2);
    manager.getTunedNote (-1);
    EXPECT_EQ (library->lastNoteAsked, 127);

    // Losing the master brings the local scale back on the next read, without loading it again.
    library->masterPresent = false;
    EXPECT_NEAR (manager.getTunedNote (62), 60.0 + 12.0 * std::log2 (1.25), 0.001);
    library->masterPresent = true;

    // Switching the client off destroys it, so the local tuning applies even though a master is
    // present.
    manager.setMTSClientEnabled (false);
    EXPECT_EQ (library->liveClients, 0);
    EXPECT_NEAR (manager.getTunedNote (62), 60.0 + 12.0 * std::log2 (1.25), 0.001);

    // Repeated calls with the same value change nothing: after two enables there is still a single
    // client.
    manager.setMTSClientEnabled (false);
    manager.setMTSClientEnabled (true);
    manager.setMTSClientEnabled (true);
    EXPECT_EQ (library->liveClients, 1);
    EXPECT_FLOAT_EQ (manager.getTunedNote (60), 60.5f);
}

// The test keeps its own reference to the library, so the count can still be read once the manager
// is gone.
TEST (QSTuningManager, DestructionDeregistersTheClient)
{
    auto library = std::make_shared<FakeMTSLibrary>();
    {
        QSTuningManager manager (library);
        EXPECT_EQ (library->liveClients, 1);
    }
    EXPECT_EQ (library->liveClients, 0);
}

// Covers both a library that failed to load and no library at all. Switching the client on must
// then do nothing harmful, and notes stay unchanged.
TEST (QSTuningManager, WorksWithoutTheMTSLibrary)
{
    auto library = std::make_shared<FakeMTSLibrary>();
    library->loaded = false;
    QSTuningManager manager (library);
    EXPECT_EQ (manager.getTunedNote (60), 60.0f);

    QSTuningManager withoutAny (nullptr);
    withoutAny.setMTSClientEnabled (false);
    withoutAny.setMTSClientEnabled (true);
    EXPECT_EQ (withoutAny.getTunedNote (60), 60.0f);
}

TEST (QSTuningManager, ReaderSeesOnlyCompleteTuningsWhileTheyChange)
{
    auto library = std::make_shared<FakeMTSLibrary>();
    library->masterPresent = true;
    // 0.25 is exact in binary, so the reader can compare the master's answer, 69.25, for equality.
    library->retuning = 0.25;
    QSTuningManager manager (library);
    manager.setA4Frequency (432.0f);

    std::atomic<bool> stop { false };
    // The reader only counts, and the results are judged after it has been joined.
    std::atomic<int> reads { 0 }, unexpected { 0 };

    std::thread reader (
        [&]
        {
            while (!stop.load())
            {
                const auto n = manager.getTunedNote (69);

                // 432 Hz, 440 Hz through the table, or the master's +0.25.
                if (std::abs (n - 68.6822f) > 0.002f && std::abs (n - 69.0f) > 0.002f && n != 69.25f)
                    ++unexpected;

                ++reads;
            }
        });

    for (int i = 0; i < 2000; ++i)
    {
        // Alternates between 440 and 432 Hz. Every tenth round also switches the client, off at 0,
        // 20, 40 and on at 10, 30, 50, so clients come and go under the reader.
        manager.setA4Frequency (i % 2 == 0 ? 440.0f : 432.0f);

        if (i % 10 == 0)
            manager.setMTSClientEnabled (i % 20 != 0);
    }

    // The loop above may finish before the reader has run much, so this waits, within a limit, for
    // enough reads to make the check meaningful.
    qstest::pumpUntil ([&] { return reads.load() > 1000; }, 5000);
    stop = true;
    reader.join();

    EXPECT_EQ (unexpected, 0);
    EXPECT_GT (reads, 1000);
}

// A location under the working or home directory would make the library that gets loaded depend on
// where the program starts or who runs it.
TEST (QSMTSESPLibrary, LooksOnlyAtFixedSystemLocations)
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (const auto& file : QSMTSESPLibrary::getSearchLocations())
    {
        EXPECT_TRUE (juce::File::isAbsolutePath (file.getFullPathName())) << file.getFullPathName();
        EXPECT_FALSE (file.isAChildOf (cwd)) << file.getFullPathName();
        EXPECT_FALSE (file.isAChildOf (juce::File::getSpecialLocation (juce::File::userHomeDirectory)));
    }
}

TEST (QSMTSESPLibrary, FileThatIsNoLibraryGivesNoClient)
{
    const auto folder = qstest::makeScratchFolder ("mts");
    const auto notALibrary = folder.getChildFile ("libMTS.so");
    ASSERT_TRUE (notALibrary.replaceWithText ("not a shared library"));

    // Neither candidate can be loaded, one being absent and the other plain text, so no file is
    // reported as loaded and no client is created.
    auto library = std::make_shared<QSMTSESPLibrary> (juce::Array<juce::File> { folder.getChildFile ("absent.so"), notALibrary });
    EXPECT_FALSE (library->isLoaded());
    EXPECT_EQ (library->createClient(), nullptr);
    EXPECT_EQ (library->getLoadedFile(), juce::File());

    // The manager must accept such a library and leave notes untouched.
    QSTuningManager manager (library);
    EXPECT_EQ (manager.getTunedNote (61), 61.0f);
}
