#include "support/QSTestEnvironment.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "store/QSLockFile.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
juce::File freshLockFile (const juce::String& name)
{
    auto file = getApplicationDataFolder().getChildFile (name);
    file.deleteRecursively();
    return file;
}

void makeLockFileAged (const juce::File& file, double ageSeconds)
{
    ASSERT_TRUE (file.create().wasOk());
    file.setLastModificationTime (juce::Time (juce::Time::currentTimeMillis() - (juce::int64) (ageSeconds * 1000.0)));
}

double millisecondsToAcquire (QSLockFile& lock)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    lock.acquire();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

struct LockAgeCase
{
    const char* name;
    double ageSeconds; // negative: no file
    double minimumWaitMs;
    double maximumWaitMs;
};

class QSLockFileAgeTest : public ::testing::TestWithParam<LockAgeCase>
{
};

// A file nobody releases is taken over at the first 500 ms step at which it is 10 s old. File
// times may keep whole seconds only, so a file made 7 s old is 7 to 8 s old.
TEST_P (QSLockFileAgeTest, WaitsForAFreshFileOfAnotherProcessAndTakesOverAStaleOne)
{
    const auto& c = GetParam();
    const auto file = freshLockFile (juce::String ("age-") + c.name + ".lock");

    if (c.ageSeconds >= 0.0 || c.ageSeconds < -1000.0)
        makeLockFileAged (file, c.ageSeconds);

    const auto before = file.getLastModificationTime();
    QSLockFile lock (file.getFileName());
    const auto waited = millisecondsToAcquire (lock);

    EXPECT_GE (waited, c.minimumWaitMs);
    EXPECT_LE (waited, c.maximumWaitMs);
    EXPECT_TRUE (file.existsAsFile());

    if (c.ageSeconds >= 0.0 || c.ageSeconds < -1000.0)
    {
        EXPECT_NE (file.getLastModificationTime(), before) << "the stale file is re-created";
    }

    lock.release();
    EXPECT_FALSE (file.exists());
}

INSTANTIATE_TEST_SUITE_P (Ages, QSLockFileAgeTest,
                          ::testing::Values (LockAgeCase { "none", -1.0, 0.0, 400.0 },
                                             LockAgeCase { "twelveSeconds", 12.0, 0.0, 400.0 },
                                             LockAgeCase { "future", -3600.0 * 24, 0.0, 400.0 },
                                             LockAgeCase { "sevenSeconds", 7.0, 1900.0, 3600.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (QSLockFileTest, AFileItsHolderDeletesIsTakenAtTheNextStep)
{
    const auto file = freshLockFile ("released.lock");
    makeLockFileAged (file, 3.0);

    std::thread holder (
        [file]
        {
            juce::Thread::sleep (700);
            file.deleteFile();
        });

    QSLockFile lock (file.getFileName());
    const auto waited = millisecondsToAcquire (lock);
    holder.join();

    EXPECT_GE (waited, 600.0);
    EXPECT_LE (waited, 2000.0);
    EXPECT_TRUE (file.existsAsFile());
    lock.release();
}

TEST (QSLockFileTest, AStaleLockThatCannotBeDeletedIsLoggedAndNotCreated)
{
    // A folder with something in it stands for a file that cannot be deleted, even by root.
    const auto file = freshLockFile ("stuck.lock");
    ASSERT_TRUE (file.getChildFile ("inside").create().wasOk());
    file.setLastModificationTime (juce::Time (juce::Time::currentTimeMillis() - 60000));

    QSLockFile lock (file.getFileName());
    EXPECT_LE (millisecondsToAcquire (lock), 400.0);

    EXPECT_TRUE (QSLogger::getInstance()->getLogText().contains ("We were unable to delete lock file " + file.getFullPathName()));
    EXPECT_TRUE (file.isDirectory());
    lock.release();
    file.deleteRecursively();
}

// Two plug-in instances in one host: the second one's work waits for the first one's hold
// without blocking the thread, and runs once that hold ends.
TEST (QSLockFileTest, ASecondClientOfTheProcessQueuesItsWorkUntilTheFirstReleases)
{
    const auto file = freshLockFile ("in-process.lock");
    QSLockFile first (file.getFileName());
    QSLockFile second (file.getFileName());
    int secondRuns = 0;

    first.acquireWhenFree ([] { return true; });
    ASSERT_TRUE (first.isHeld());

    const auto start = juce::Time::getMillisecondCounterHiRes();
    second.acquireWhenFree (
        [&]
        {
            ++secondRuns;
            return true;
        });
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 100.0);
    qstest::pumpFor (50);
    EXPECT_EQ (secondRuns, 0);
    EXPECT_FALSE (second.isHeld());

    first.release();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return secondRuns == 1; }, 2000));
    EXPECT_TRUE (second.isHeld());
    EXPECT_TRUE (file.existsAsFile());

    // A client destroyed while waiting leaves no work behind, and its hold ends with it.
    {
        QSLockFile third (file.getFileName());
        third.acquireWhenFree ([] { return true; });
    }
    second.release();
    qstest::pumpFor (50);
    EXPECT_FALSE (file.exists());

    // The synchronous form joins this process's hold at once, without waiting for the file.
    first.acquire();
    QSLockFile joiner (file.getFileName());
    EXPECT_LE (millisecondsToAcquire (joiner), 100.0);
    joiner.release();
    EXPECT_TRUE (file.existsAsFile()) << "the process still holds it";
    first.release();
    EXPECT_FALSE (file.exists());
}
