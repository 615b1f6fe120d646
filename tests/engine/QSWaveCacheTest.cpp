/*
 * Checks that the wave cache keeps one file object per path text, destroys objects on removal or
 * clear, and adds up the bytes of the files held in memory. Each test gets a new scratch folder,
 * an owner pointing at it and an empty cache. Tests that need audio first write a sample file,
 * then go through openInMemory, which opens the file before loading it. The memory tests compare
 * the total with frames times channels times four bytes.
 */
#include "engine/QSWaveCache.h"

#include "QSWaveCacheTestSupport.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <future>
#include <type_traits>

namespace
{
class QSWaveCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = qstest::makeScratchFolder ("wavecache");
        owner.setFolders (folder, {}, {});
    }

    // Gives null when opening or loading fails, so callers assert on the pointer before using it.
    // The file stays owned by the cache and must not be deleted here.
    QSWaveCacheFile* openInMemory (const juce::String& path)
    {
        auto* file = cache.findOrCreate (path);

        if (!file->open() || !file->loadIntoMemory())
            return nullptr;

        return file;
    }

    juce::File folder;
    qstest::TestWaveCacheOwner owner;
    // Declared after the owner because it is built from it; members are destroyed in reverse
    // order, so the cache goes while its owner still exists.
    QSWaveCache cache { owner };
};
} // namespace

TEST_F (QSWaveCacheTest, OnePathTextGivesOneSharedFileAndCaseMatters)
{
    auto* first = cache.findOrCreate ("Piano/C4.wav");
    EXPECT_NE (first, nullptr);
    EXPECT_EQ (cache.findOrCreate ("Piano/C4.wav"), first);
    EXPECT_NE (cache.findOrCreate ("piano/C4.wav"), first);
    EXPECT_NE (cache.findOrCreate ("Piano\\C4.wav"), first); // the key is the text as written
    EXPECT_EQ (cache.getNumFiles(), 3);
    EXPECT_EQ (first->getRelativePath(), "Piano/C4.wav");
}

TEST_F (QSWaveCacheTest, ConcurrentRequestsForOnePathShareOneFile)
{
    // Either thread may be the one that creates the entry. The get call below also waits for the
    // other thread, so the count is read after both requests are done.
    auto other = std::async (std::launch::async, [this] { return cache.findOrCreate ("shared.wav"); });
    auto* mine = cache.findOrCreate ("shared.wav");
    EXPECT_EQ (other.get(), mine);
    EXPECT_EQ (cache.getNumFiles(), 1);
}

TEST_F (QSWaveCacheTest, RemovedFileIsReplacedByAFreshOne)
{
    ASSERT_TRUE (qstest::writeSampleFile (folder.getChildFile ("a.wav"), 44100.0, 1, 100));
    auto* file = cache.findOrCreate ("a.wav");
    ASSERT_TRUE (file->open());
    cache.findOrCreate ("b.wav");

    cache.removeFile (file);
    EXPECT_EQ (cache.getNumFiles(), 1);

    auto* again = cache.findOrCreate ("a.wav");
    // The open state is compared rather than the pointer, since a new object may get the address
    // of the destroyed one.
    EXPECT_FALSE (again->isOpened()); // nothing of the old object survives
    EXPECT_EQ (cache.getNumFiles(), 2);

    // A file the registry does not hold is left alone.
    QSWaveCacheFile stranger (owner, "a.wav");
    cache.removeFile (&stranger);
    cache.removeFile (nullptr);
    EXPECT_EQ (cache.getNumFiles(), 2);
    EXPECT_EQ (cache.findOrCreate ("a.wav"), again);
}

TEST_F (QSWaveCacheTest, ClearDestroysEveryFileAndDoesNothingWhenEmpty)
{
    cache.clear();
    EXPECT_EQ (cache.getNumFiles(), 0);

    cache.findOrCreate ("x.wav");
    cache.findOrCreate ("y.wav");
    cache.clear();
    EXPECT_EQ (cache.getNumFiles(), 0);
    EXPECT_EQ (cache.getMemoryUsage(), 0);
}

TEST_F (QSWaveCacheTest, PathThatNamesNoFileStillGivesAnUnopenedFile)
{
    auto* file = cache.findOrCreate ("nowhere/missing.wav");
    ASSERT_NE (file, nullptr);
    EXPECT_FALSE (file->open());
    EXPECT_FALSE (file->isReady());

    // It does not count towards the memory in use, even when asked into memory.
    file->loadIntoMemory();
    EXPECT_EQ (cache.getMemoryUsage(), 0);
}

TEST_F (QSWaveCacheTest, TenSecondStereoFileAt48kAddsItsFrames)
{
    // The totals in these tests would fit 32 bits, so only this check notices a narrower return
    // type.
    static_assert (std::is_same_v<decltype (cache.getMemoryUsage()), juce::int64>);

    ASSERT_TRUE (qstest::writeSampleFile (folder.getChildFile ("ten.wav"), 48000.0, 2, 480000));
    auto* file = openInMemory ("ten.wav");
    ASSERT_NE (file, nullptr);

    const auto buffer = file->getMemoryBuffer();
    EXPECT_EQ (buffer->frames, 480000);
    EXPECT_EQ (buffer->audio.getNumChannels(), 2);
    // The buffer has four samples more than the file has frames. They are not counted: 480000
    // frames * 2 channels * 4 bytes = 3840000.
    EXPECT_EQ (buffer->audio.getNumSamples(), 480004);
    EXPECT_EQ (cache.getMemoryUsage(), 3840000);
}

TEST_F (QSWaveCacheTest, FourChannelFileIsHeldForItsFirstHundredSecondsOfTwoChannels)
{
    // 200 s at 1000 Hz of four channels.
    ASSERT_TRUE (qstest::writeSampleFile (folder.getChildFile ("quad.wav"), 1000.0, 4, 200000));
    auto* file = openInMemory ("quad.wav");
    ASSERT_NE (file, nullptr);

    const auto buffer = file->getMemoryBuffer();
    EXPECT_EQ (buffer->frames, 100000);
    EXPECT_EQ (buffer->audio.getNumChannels(), 2);
    // A frame away from zero on the second channel would show both a shifted start and swapped
    // channels.
    EXPECT_EQ (buffer->audio.getSample (1, 1234), qstest::rampValue (1234, 1));
    EXPECT_EQ (file->getNumChannels(), 4);

    // The memory in use counts the two channels actually held.
    EXPECT_EQ (cache.getMemoryUsage(), 100000 * 2 * 4);
}

TEST_F (QSWaveCacheTest, SwitchingEveryFileToStreamingBringsTheUsageToZero)
{
    ASSERT_TRUE (qstest::writeSampleFile (folder.getChildFile ("one.wav"), 8000.0, 1, 8000));
    ASSERT_TRUE (qstest::writeSampleFile (folder.getChildFile ("two.wav"), 8000.0, 2, 4000));
    auto* one = openInMemory ("one.wav");
    auto* two = openInMemory ("two.wav");
    ASSERT_NE (one, nullptr);
    ASSERT_NE (two, nullptr);
    EXPECT_EQ (cache.getMemoryUsage(), 8000 * 1 * 4 + 4000 * 2 * 4);

    one->releaseMemory();
    EXPECT_EQ (cache.getMemoryUsage(), 4000 * 2 * 4);
    two->releaseMemory();
    // The total is already zero before the retired memory is freed, so a released buffer stops
    // counting at once.
    EXPECT_EQ (cache.getMemoryUsage(), 0);
    cache.freeRetiredMemory();
}
