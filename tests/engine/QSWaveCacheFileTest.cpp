/*
 * Exercises QSWaveCacheFile from path lookup to destruction, using real audio files written into
 * scratch folders. A shared fixture supplies three search folders and the owner, which learns from
 * the file under test where a sample was found. The usual path is to write a sample, construct the
 * file with a relative path, open it, and then compare its properties and frames with the values
 * that were written. Classes derived from the fixture repeat this over tables of loops, folders
 * and unusable files. Later tests cover whole-file memory buffers, the claims that keep them
 * alive, reads during a load, and listener notification.
 */
#include "QSWaveCacheTestSupport.h"

#include "core/QSIdentifiers.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <future>

namespace
{
struct CountingListener : public QSWaveCacheFile::Listener
{
    void fileOpened (QSWaveCacheFile& file) override
    {
        // Besides counting, the callback samples isReady() while the file is still inside open(),
        // the only moment at which the order of the opened and ready states can be seen.
        ++calls;
        lastFile = &file;
        readyWhenCalled = file.isReady();
    }

    // Atomic because open() may run on a thread other than the one that checks the count.
    std::atomic<int> calls { 0 };
    QSWaveCacheFile* lastFile = nullptr;
    // Starts as true so that a test expecting false passes only if the callback really ran before
    // the file was ready.
    bool readyWhenCalled = true;
};

// GoogleTest builds a new fixture for each test, so recorded sample folders and change counts
// start afresh every time.
class QSWaveCacheFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = qstest::makeScratchFolder ("wavecachefile");
        presetFolder = root.getChildFile ("Presets");
        sampleFolder = root.getChildFile ("Library");
        currentPresetFolder = root.getChildFile ("Current");

        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folders.
        for (const auto& f : { presetFolder, sampleFolder, currentPresetFolder })
            ASSERT_TRUE (f.createDirectory().wasOk());

        // The third argument is the path of a preset file, not a folder. The preset itself is not
        // created here; the candidate tests rely on its parent folder being searched.
        owner.setFolders (presetFolder, sampleFolder, currentPresetFolder.getChildFile ("Piano.qspreset"));
    }

    /** The first frames of a two-channel buffer read from the file. */
    static juce::AudioBuffer<float> readFrames (QSWaveCacheFile& file, int numFrames, juce::int64 fileStart, int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, numFrames);
        // JUCE leaves the samples of a newly sized AudioBuffer uninitialised, so clearing keeps
        // stray values out of the comparison.
        buffer.clear();
        // The arguments after the buffer are the first destination frame, the number of frames and
        // the first file frame, in that order.
        file.read (buffer, 0, numFrames, fileStart);
        return buffer;
    }

    juce::File root, presetFolder, sampleFolder, currentPresetFolder;
    // As a fixture member the owner outlives each QSWaveCacheFile declared in a test body, which
    // holds for as long as the file may refer to it.
    qstest::TestWaveCacheOwner owner;
};
} // namespace

TEST_F (QSWaveCacheFileTest, OpensAWavFileWithItsFormatValuesAndLoop)
{
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("Piano/C4.wav"), 48000.0, 2, 6000, qstest::rampValue,
                                          qstest::makeWavLoopMetadata (1000, 5000)));

    CountingListener listener; // outlives the file, which tells its listeners when it goes
    QSWaveCacheFile file (owner, "Piano/C4.wav");
    file.addListener (&listener);

    EXPECT_FALSE (file.isOpened());
    // The full path can be asked for before open() and already points into the preset folder, the
    // first candidate.
    EXPECT_EQ (file.getFullPath(), presetFolder.getChildFile ("Piano/C4.wav"));
    ASSERT_TRUE (file.open());

    EXPECT_TRUE (file.isOpened());
    EXPECT_TRUE (file.isReady());
    EXPECT_TRUE (file.isMemoryMapped());
    EXPECT_EQ (file.getNumChannels(), 2);
    EXPECT_EQ (file.getSampleRate(), 48000.0);
    EXPECT_EQ (file.getLength(), 6000);
    EXPECT_EQ (file.getLoopStart(), 1000);
    EXPECT_EQ (file.getLoopEnd(), 5000);
    EXPECT_EQ (file.getFullPath(), presetFolder.getChildFile ("Piano/C4.wav"));
    EXPECT_EQ (file.getRelativePath(), "Piano/C4.wav");
    EXPECT_EQ (listener.calls.load(), 1);
    EXPECT_EQ (listener.lastFile, &file);
    EXPECT_FALSE (listener.readyWhenCalled); // opened comes first, ready last

    // A second open does nothing more.
    EXPECT_TRUE (file.open());
    EXPECT_EQ (listener.calls.load(), 1);

    // Starts well inside the file, so frame i of the buffer must be file frame 2950 + i. A read
    // that ignored the file position would fail at once.
    const auto frames = readFrames (file, 100, 2950);

    for (int i = 0; i < 100; ++i)
    {
        ASSERT_EQ (frames.getSample (0, i), qstest::rampValue (2950 + i, 0)) << i;
        ASSERT_EQ (frames.getSample (1, i), qstest::rampValue (2950 + i, 1)) << i;
    }
}

// One loop layout: the metadata to write, and the first and last loop frame the opened file should
// report. Both expected values are 0 when there is no usable loop.
struct LoopCase
{
    enum Metadata
    {
        none,
        wavLoop,
        aiffLoop
    };

    // Doubles as the file name, so its extension tells the formats apart.
    const char* name;
    Metadata metadata;
    // For WAV, second is the loop's last frame itself; for AIFF it is the end marker, one frame
    // further on. playMode is passed on for AIFF only.
    int first, second, playMode;
    int expectedStart, expectedEnd;
};

class QSWaveCacheFileLoops : public QSWaveCacheFileTest, public ::testing::WithParamInterface<LoopCase>
{
};

TEST_P (QSWaveCacheFileLoops, ComeFromTheMetadataAsFirstAndLastFrame)
{
    const auto& c = GetParam();
    const auto metadata = c.metadata == LoopCase::wavLoop    ? qstest::makeWavLoopMetadata (c.first, c.second)
                          : c.metadata == LoopCase::aiffLoop ? qstest::makeAiffLoopMetadata (c.first, c.second, c.playMode)
                                                             : juce::StringPairArray();
    // The 8000 frames matter to the row that ends at marker 8000: the last valid frame is 7999,
    // which is the loop end it expects.
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile (c.name), 44100.0, 1, 8000, qstest::rampValue, metadata));

    QSWaveCacheFile file (owner, c.name);
    ASSERT_TRUE (file.open());
    EXPECT_EQ (file.getLoopStart(), c.expectedStart);
    EXPECT_EQ (file.getLoopEnd(), c.expectedEnd);
}

// An AIFF end marker of 5001 becomes last frame 5000. With both markers at 3000 the last frame
// would be 2999, before the start, so no loop is reported. Play mode 0 also gives no loop,
// although its markers are valid.
INSTANTIATE_TEST_SUITE_P (Formats, QSWaveCacheFileLoops,
                          ::testing::Values (LoopCase { "loop.wav", LoopCase::wavLoop, 1000, 5000, 0, 1000, 5000 },
                                             LoopCase { "noloop.wav", LoopCase::none, 0, 0, 0, 0, 0 },
                                             // AIFF markers sit between frames: the end marker follows the loop's last frame
                                             LoopCase { "loop.aif", LoopCase::aiffLoop, 1000, 5001, 1, 1000, 5000 },
                                             LoopCase { "loop.aiff", LoopCase::aiffLoop, 0, 8000, 2, 0, 7999 },
                                             LoopCase { "notlooping.aif", LoopCase::aiffLoop, 1000, 5001, 0, 0, 0 },
                                             LoopCase { "emptyloop.aif", LoopCase::aiffLoop, 3000, 3000, 1, 0, 0 },
                                             LoopCase { "noloop.aif", LoopCase::none, 0, 0, 0, 0, 0 },
                                             LoopCase { "plain.flac", LoopCase::none, 0, 0, 0, 0, 0 }),
                          [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST_F (QSWaveCacheFileTest, AiffAndFlacFramesReadBack)
{
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("a.aiff"), 44100.0, 2, 3000));
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("f.flac"), 44100.0, 2, 3000));

    // The two formats take different read routes, since AIFF is memory mapped and FLAC is not, yet
    // both must return the same frames.
    QSWaveCacheFile aiff (owner, "a.aiff");
    QSWaveCacheFile flac (owner, "f.flac");
    ASSERT_TRUE (aiff.open());
    ASSERT_TRUE (flac.open());
    EXPECT_TRUE (aiff.isMemoryMapped());
    EXPECT_FALSE (flac.isMemoryMapped());
    EXPECT_EQ (flac.getLength(), 3000);
    EXPECT_EQ (flac.getNumChannels(), 2);

    const auto fromAiff = readFrames (aiff, 500, 2000);
    const auto fromFlac = readFrames (flac, 500, 2000);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 500; ++i)
        {
            ASSERT_NEAR (fromAiff.getSample (c, i), qstest::rampValue (2000 + i, c), 1e-6) << i;
            // FLAC gets a wider tolerance than AIFF, about 0.00006, to leave room for rounding to
            // integer samples.
            ASSERT_NEAR (fromFlac.getSample (c, i), qstest::rampValue (2000 + i, c), 1.0 / 16384.0) << i;
        }
}

TEST_F (QSWaveCacheFileTest, MonoFileFillsBothChannelsAndFramesOutsideTheFileAreSilent)
{
    // The ramp starts at 0.25, so no frame inside the file is zero and silence can only mean a
    // frame outside it.
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("mono.wav"), 44100.0, 1, 1000,
                                          [] (int frame, int) { return 0.25f + (float) frame / 4000.0f; }));

    QSWaveCacheFile file (owner, "mono.wav");
    ASSERT_TRUE (file.open());

    // 10 frames before the file, 1000 frames of file, 10 frames after it.
    juce::AudioBuffer<float> buffer (2, 1030);
    buffer.clear();
    // Buffer index 5 receives file frame -10, so the file's 1000 frames land at indices 15 to
    // 1014. Indices 0 to 4 and 1025 to 1029 lie outside the request and keep the zeros from
    // clear().
    file.read (buffer, 5, 1020, -10);

    for (int i = 0; i < 1030; ++i)
    {
        // Destination offset 5 plus the 10 frames before the file give the shift of 15.
        const auto frame = i - 15;
        const auto expected = frame >= 0 && frame < 1000 ? 0.25f + (float) frame / 4000.0f : 0.0f;
        ASSERT_FLOAT_EQ (buffer.getSample (0, i), expected) << i;
        ASSERT_FLOAT_EQ (buffer.getSample (1, i), expected) << i;
    }

    // A request larger than the destination is cut to it.
    juce::AudioBuffer<float> small (2, 8);
    // Starting at index 4 leaves room for 4 of the 1000 frames, so index 7 holds file frame 3. The
    // first four samples were never set and are not examined.
    file.read (small, 4, 1000, 0);
    EXPECT_FLOAT_EQ (small.getSample (0, 7), 0.25f + 3.0f / 4000.0f);
}

struct CandidateCase
{
    const char* name;
    int folderIndex; // 0 preset folder, 1 sample folder, 2 folder of the current preset
};

class QSWaveCacheFileCandidates : public QSWaveCacheFileTest, public ::testing::WithParamInterface<CandidateCase>
{
};

TEST_P (QSWaveCacheFileCandidates, FindTheSampleAndRecordTheFolderThatWorked)
{
    const auto& c = GetParam();
    // The order must match the folderIndex values in CandidateCase.
    const juce::File folders[] = { presetFolder, sampleFolder, currentPresetFolder };
    const auto folder = folders[c.folderIndex];
    // The sample exists in this one folder only, so open() has to go past the candidates that lack
    // it.
    ASSERT_TRUE (qstest::writeSampleFile (folder.getChildFile ("Strings/Violin A.wav"), 44100.0, 1, 100));

    QSWaveCacheFile file (owner, "Strings/Violin A.wav");
    ASSERT_TRUE (file.open());

    EXPECT_EQ (file.getFullPath(), folder.getChildFile ("Strings/Violin A.wav"));
    EXPECT_EQ (owner.getSampleFolder(), folder);
    // Folders that were tried without success must not be recorded on the way, so exactly one
    // change is counted.
    EXPECT_EQ (owner.getNumSampleFolderChanges(), 1);

    // Opened on the message thread: the preset tree records the folder at once, as bookkeeping
    // outside the undo history (an undo must not forget where the samples were found).
    EXPECT_EQ (owner.presetTree[QSIdentifiers::_samplePath].toString(), folder.getFullPathName());
    EXPECT_FALSE (owner.undoManager.canUndo());
}

INSTANTIATE_TEST_SUITE_P (Folders, QSWaveCacheFileCandidates,
                          ::testing::Values (CandidateCase { "preset", 0 }, CandidateCase { "samples", 1 },
                                             CandidateCase { "currentPreset", 2 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (QSWaveCacheFileTest, PresetFolderIsTriedBeforeTheSampleFolder)
{
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("x.wav"), 44100.0, 1, 100));
    // The different lengths reveal which of the two files was opened: 100 frames for the preset
    // folder, 200 for the sample folder.
    ASSERT_TRUE (qstest::writeSampleFile (sampleFolder.getChildFile ("x.wav"), 22050.0, 1, 200));

    QSWaveCacheFile file (owner, "x.wav");
    ASSERT_TRUE (file.open());
    EXPECT_EQ (file.getLength(), 100);
    EXPECT_EQ (owner.getSampleFolder(), presetFolder);
}

TEST_F (QSWaveCacheFileTest, BackslashPathsResolveLikeSlashPaths)
{
    ASSERT_TRUE (qstest::writeSampleFile (sampleFolder.getChildFile ("Kit/Snares/Snare 1.wav"), 44100.0, 2, 321));

    // The last spelling mixes both separators, so a path cannot be treated as wholly one style or
    // the other.
    for (const auto* path : { "Kit\\Snares\\Snare 1.wav", "Kit/Snares/Snare 1.wav", "Kit\\Snares/Snare 1.wav" })
    {
        QSWaveCacheFile file (owner, path);
        ASSERT_TRUE (file.open()) << path;
        EXPECT_EQ (file.getLength(), 321) << path;
        EXPECT_EQ (file.getFullPath(), sampleFolder.getChildFile ("Kit/Snares/Snare 1.wav")) << path;
        EXPECT_EQ (file.getRelativePath(), juce::String (path)); // the registry key stays as written
    }
}

TEST_F (QSWaveCacheFileTest, OpenOnAnotherThreadHandsTheTreeChangeToTheMessageThread)
{
    ASSERT_TRUE (qstest::writeSampleFile (sampleFolder.getChildFile ("late.wav"), 44100.0, 1, 100));
    QSWaveCacheFile file (owner, "late.wav");

    // launch::async forces a separate thread, where the default policy could run the lambda here
    // inside get(). Waiting in get() also keeps this thread from handling messages, so the posted
    // tree change is still pending when it is checked below.
    ASSERT_TRUE (std::async (std::launch::async, [&] { return file.open(); }).get());
    EXPECT_TRUE (file.isReady());
    EXPECT_EQ (owner.getSampleFolder(), sampleFolder);

    // The tree is changed only on the message thread, once it runs.
    EXPECT_FALSE (owner.presetTree.hasProperty (QSIdentifiers::_samplePath));
    ASSERT_TRUE (qstest::pumpUntil ([&] { return owner.presetTree.hasProperty (QSIdentifiers::_samplePath); }));
    EXPECT_EQ (owner.presetTree[QSIdentifiers::_samplePath].toString(), sampleFolder.getFullPathName());
}

TEST_F (QSWaveCacheFileTest, AChangePostedForAnOwnerThatIsGoneIsDropped)
{
    // Held by pointer so that the owner can be destroyed in the middle of the test, while the
    // posted change is still waiting.
    auto shortLived = std::make_unique<qstest::TestWaveCacheOwner>();
    shortLived->setFolders (presetFolder, {}, {});
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("gone.wav"), 44100.0, 1, 100));

    {
        // The inner scope ends the file before its owner goes, because the file was constructed
        // with a reference to that owner.
        QSWaveCacheFile file (*shortLived, "gone.wav");
        ASSERT_TRUE (std::async (std::launch::async, [&] { return file.open(); }).get());
    }

    // Must come before the pump: the change is delivered only when messages run, and by then the
    // owner has to be gone.
    shortLived.reset();
    qstest::pumpFor (50); // the posted change must find its owner gone and do nothing
}

struct BadFileCase
{
    const char* name;
    // Creates the unusable file at the given path. An empty function means that nothing is
    // created, which is how the missing file is made.
    std::function<void (const juce::File&)> make;
};

class QSWaveCacheFileBadInput : public QSWaveCacheFileTest, public ::testing::WithParamInterface<BadFileCase>
{
};

TEST_P (QSWaveCacheFileBadInput, StaysUnopenedAndReadsSilence)
{
    const auto& c = GetParam();
    const auto target = presetFolder.getChildFile (c.name);

    if (c.make)
        c.make (target);

    CountingListener listener;
    QSWaveCacheFile file (owner, c.name);
    file.addListener (&listener);

    EXPECT_FALSE (file.open());
    EXPECT_FALSE (file.isOpened());
    EXPECT_FALSE (file.isReady());
    EXPECT_EQ (listener.calls.load(), 0);
    // A failed open must leave no trace: no listener call, no recorded folder and no property in
    // the preset tree.
    EXPECT_EQ (owner.getNumSampleFolderChanges(), 0);
    EXPECT_FALSE (owner.presetTree.hasProperty (QSIdentifiers::_samplePath));

    // Without a reader the whole destination is cleared.
    juce::AudioBuffer<float> buffer (2, 64);
    // Filling with 1.0 makes the clearing visible. The read asks only for frames 10 to 29, yet all
    // 64 must end up silent.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, 64);
    file.read (buffer, 10, 20, 0);
    EXPECT_EQ (buffer.getMagnitude (0, 64), 0.0f);

    // Memory mode on such a file gives a silent buffer and does not fail.
    EXPECT_TRUE (file.loadIntoMemory());
    // loadIntoMemory() reports success here, so callers have to look at the frame count to tell an
    // empty buffer from a loaded one.
    EXPECT_EQ (file.getMemoryFrames(), 0);
    file.releaseMemory();
    EXPECT_FALSE (file.isInMemory());
}

// The rows range from no file at all to files that look right from outside: noframes.wav is
// written with no audio frames, and wave.mp3 holds valid WAV data under another extension.
INSTANTIATE_TEST_SUITE_P (
    Files, QSWaveCacheFileBadInput,
    ::testing::Values (BadFileCase { "missing.wav", {} },
                       BadFileCase { "folder.wav", [] (const juce::File& f) { f.createDirectory(); } },
                       BadFileCase { "empty.wav", [] (const juce::File& f) { f.create(); } },
                       BadFileCase { "garbage.aif",
                                     [] (const juce::File& f) { f.replaceWithText ("this is not an audio file at all"); } },
                       BadFileCase { "garbage.flac", [] (const juce::File& f) { f.replaceWithText ("fLaC but not really"); } },
                       BadFileCase { "noframes.wav", [] (const juce::File& f) { qstest::writeSampleFile (f, 44100.0, 2, 0); } },
                       BadFileCase { "wave.mp3",
                                     [] (const juce::File& f)
                                     {
                                         // The data is first written under a .wav name and then
                                         // copied unchanged, so only the extension differs from a
                                         // file that would open.
                                         const auto wav = f.getSiblingFile ("real.wav");
                                         qstest::writeSampleFile (wav, 44100.0, 1, 100);
                                         wav.copyFileTo (f);
                                     } },
                       BadFileCase { "", {} }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST_F (QSWaveCacheFileTest, MemoryModeHoldsTheFirstHundredSecondsAndStreamingKeepsTheRealLength)
{
    // 150 s at 1000 Hz keeps the test file small.
    constexpr int frames = 150000;
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("long.wav"), 1000.0, 2, frames));

    QSWaveCacheFile file (owner, "long.wav");
    ASSERT_TRUE (file.open());
    ASSERT_TRUE (file.loadIntoMemory());

    EXPECT_TRUE (file.isInMemory());
    // 100 seconds at 1000 Hz are 100000 frames, while getLength() goes on reporting all 150000.
    EXPECT_EQ (file.getMemoryFrames(), 100000);
    EXPECT_EQ (file.getLength(), frames);

    const auto buffer = file.getMemoryBuffer();
    ASSERT_NE (buffer, nullptr);
    EXPECT_EQ (buffer->frames, 100000);
    EXPECT_EQ (buffer->audio.getNumChannels(), 2);
    // Four guard frames follow the 100000 held ones, so code can look a few frames past the end
    // without leaving the buffer.
    EXPECT_EQ (buffer->audio.getNumSamples(), 100004);

    // The guard frames hold the frames that follow in the file.
    for (int i = 99990; i < 100004; ++i)
    {
        // The range starts 10 frames before the limit, so it checks the join between held frames
        // and guard frames as well as the guard frames themselves.
        ASSERT_EQ (buffer->audio.getSample (0, i), qstest::rampValue (i, 0)) << i;
        ASSERT_EQ (buffer->audio.getSample (1, i), qstest::rampValue (i, 1)) << i;
    }

    // Back to streaming: the whole file is playable again, to its last frame.
    file.releaseMemory();
    EXPECT_FALSE (file.isInMemory());
    EXPECT_EQ (file.getLength(), frames);
    // Frames 149990 to 149999 lie beyond what memory mode held, so they can only come from the
    // file.
    const auto tail = readFrames (file, 10, frames - 10);

    for (int i = 0; i < 10; ++i)
        ASSERT_EQ (tail.getSample (1, i), qstest::rampValue (frames - 10 + i, 1));
}

TEST_F (QSWaveCacheFileTest, ShortFileIsHeldWholeWithSilentGuardFrames)
{
    // A constant 0.5 up to the last frame makes the zeros in the guard frames stand out.
    ASSERT_TRUE (
        qstest::writeSampleFile (presetFolder.getChildFile ("short.wav"), 44100.0, 1, 2000, [] (int, int) { return 0.5f; }));

    QSWaveCacheFile file (owner, "short.wav");
    ASSERT_TRUE (file.open());
    ASSERT_TRUE (file.loadIntoMemory());

    const auto buffer = file.getMemoryBuffer();
    ASSERT_NE (buffer, nullptr);
    EXPECT_EQ (buffer->frames, 2000);
    EXPECT_EQ (buffer->audio.getNumChannels(), 1);
    EXPECT_EQ (buffer->audio.getSample (0, 1999), 0.5f);

    // Nothing follows frame 1999 in the file, so the guard frames must be zero rather than
    // leftover memory.
    for (int i = 2000; i < 2004; ++i)
        EXPECT_EQ (buffer->audio.getSample (0, i), 0.0f);

    // Loading again changes nothing.
    ASSERT_TRUE (file.loadIntoMemory());
    // The same buffer must come back, not an equal copy, so players that already hold it share it
    // with later ones.
    EXPECT_EQ (file.getMemoryBuffer(), buffer);
}

TEST_F (QSWaveCacheFileTest, WholeFileStaysWhileAnyUserClaimsIt)
{
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("shared.wav"), 44100.0, 2, 4000));
    CountingListener memorySound, streamingSound;
    QSWaveCacheFile file (owner, "shared.wav");
    ASSERT_TRUE (file.open());

    file.addListener (&memorySound);
    file.addListener (&streamingSound);

    // The listener's address identifies the claim, so the same pointer has to be given to
    // releaseMemory() or removeListener() to withdraw it.
    ASSERT_TRUE (file.loadIntoMemory (&memorySound));
    // This listener never claimed the buffer, so its release must not take away the other's claim.
    file.releaseMemory (&streamingSound); // a streaming sound sharing the file is set up
    EXPECT_TRUE (file.isInMemory());

    file.releaseMemory (&memorySound);
    EXPECT_FALSE (file.isInMemory());
    EXPECT_EQ (file.getMemoryBuffer(), nullptr);

    // A sound that goes away withdraws its claim with its listener registration.
    ASSERT_TRUE (file.loadIntoMemory (&memorySound));
    // Removing a listener without a claim leaves the buffer in place; it goes with the removal of
    // the claimant below.
    file.removeListener (&streamingSound);
    EXPECT_TRUE (file.isInMemory());
    file.removeListener (&memorySound);
    EXPECT_FALSE (file.isInMemory());
}

TEST_F (QSWaveCacheFileTest, ReleasedBufferOutlivesThePlayerThatStillReadsIt)
{
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("held.wav"), 44100.0, 1, 3000));
    QSWaveCacheFile file (owner, "held.wav");
    ASSERT_TRUE (file.open());
    ASSERT_TRUE (file.loadIntoMemory());

    auto playing = file.getMemoryBuffer(); // what a player takes at its start
    ASSERT_NE (playing, nullptr);
    file.releaseMemory();
    // Cleaning up while a player still holds the buffer must skip it, which the reference count
    // below confirms.
    file.freeRetiredMemory();

    // The file keeps it aside, so dropping the player's reference cannot free it on the audio thread.
    EXPECT_EQ (playing->getReferenceCount(), 2);
    EXPECT_EQ (playing->audio.getSample (0, 2999), qstest::rampValue (2999, 0));

    // Leaves the file with the last reference, so the next freeRetiredMemory() call, made on this
    // thread, is the one that can free the audio.
    playing = nullptr;
    file.freeRetiredMemory();
}

TEST_F (QSWaveCacheFileTest, StreamingReadsGoOnWhileTheFileLoadsIntoMemory)
{
    constexpr int frames = 400000;
    // 400000 frames at 4000 Hz are exactly 100 seconds, so the whole file fits in memory mode and
    // its last frame can be checked in the buffer.
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("busy.wav"), 4000.0, 2, frames));
    QSWaveCacheFile file (owner, "busy.wav");
    ASSERT_TRUE (file.open());

    // A fixed amount of streaming reads runs alongside the load; all of them must see the right frames.
    auto streaming = std::async (std::launch::async,
                                 [&]
                                 {
                                     juce::AudioBuffer<float> buffer (2, 512);
                                     int wrongFrames = 0;

                                     for (int r = 0; r < 400; ++r)
                                     {
                                         // Steps of 997 frames spread the reads over the file. The
                                         // largest position is 399 * 997 = 397803, which leaves
                                         // room for 512 frames before the end.
                                         const auto position = (r * 997) % (frames - 512);
                                         file.read (buffer, 0, 512, position);

                                         for (int i = 0; i < 512; ++i)
                                             if (buffer.getSample (1, i) != qstest::rampValue (position + i, 1))
                                                 ++wrongFrames;
                                     }

                                     // Mismatches are counted and returned because a fatal ASSERT
                                     // cannot be used in a lambda that returns a value.
                                     return wrongFrames;
                                 });

    // If this assertion ends the test early, the future is destroyed before the file, and a future
    // from std::async waits for its task, so the reads never touch a destroyed file.
    ASSERT_TRUE (file.loadIntoMemory());
    EXPECT_EQ (streaming.get(), 0);
    EXPECT_EQ (file.getMemoryBuffer()->audio.getSample (0, frames - 1), qstest::rampValue (frames - 1, 0));
}

TEST_F (QSWaveCacheFileTest, AListenerAddedTwiceIsToldOnce)
{
    ASSERT_TRUE (qstest::writeSampleFile (presetFolder.getChildFile ("twice.wav"), 44100.0, 1, 100));
    CountingListener listener, removed;
    QSWaveCacheFile file (owner, "twice.wav");
    file.addListener (&listener);
    file.addListener (&listener);
    file.addListener (&removed);
    // Removal before open() must be complete: this listener expects no call, while the other is
    // still told.
    file.removeListener (&removed);

    ASSERT_TRUE (file.open());
    EXPECT_EQ (listener.calls.load(), 1);
    EXPECT_EQ (removed.calls.load(), 0);
    EXPECT_FALSE (file.isClosed());
}

TEST_F (QSWaveCacheFileTest, ListenersAreToldWhenTheFileIsDestroyed)
{
    // A sound can outlive the cache's files; it learns that its file is gone rather than reaching
    // freed memory afterwards.
    struct ClosingListener : public CountingListener
    {
        // Keeps only the address, for comparison; the file is being destroyed and must not be used
        // through this pointer later.
        void fileDestroyed (QSWaveCacheFile& file) override { closed = &file; }
        QSWaveCacheFile* closed = nullptr;
    };

    ClosingListener listener, removed;
    // The file is never opened and its sample does not exist, so the notice of destruction cannot
    // depend on a successful open().
    auto file = std::make_unique<QSWaveCacheFile> (owner, "Missing.wav");
    // Taken now because reset() empties the unique_ptr. Afterwards the address is only compared,
    // never dereferenced.
    auto* const address = file.get();
    file->addListener (&listener);
    file->addListener (&removed);
    file->removeListener (&removed);
    file.reset();

    EXPECT_EQ (listener.closed, address);
    EXPECT_EQ (removed.closed, nullptr);
}
