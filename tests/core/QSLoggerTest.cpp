/*
 * Exercises a process-wide logger by deleting it, letting the next access create a new one, and
 * reading the log text back. The instance and the log folder on disk are the state the tests
 * share, which is why the fixture deletes the logger before and after each test. Lines count only
 * when they come from the message thread, here the thread running the tests, and reach the
 * threshold. Old log files are removed when a logger starts, so that test must prepare its files
 * first.
 */
#include "core/QSLogger.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace
{
juce::File getLogFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("QuorelSampler");
}

/** Each test starts with no logger, so each gets a file of its own. */
class QSLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override { QSLogger::deleteInstance(); }
    void TearDown() override { QSLogger::deleteInstance(); }

    // Creates the logger if there is none, so a call after deleteInstance() returns a different
    // object. Don't hold the reference across a delete.
    static QSLogger& logger()
    {
        auto* instance = QSLogger::getInstance();
        EXPECT_NE (instance, nullptr);
        return *instance;
    }

    // Matches by substring, so messages within one test must not contain one another.
    static juce::StringArray linesContaining (const juce::String& text)
    {
        juce::StringArray lines, result;
        lines.addLines (logger().getLogText());

        for (const auto& line : lines)
            if (line.contains (text))
                result.add (line);

        return result;
    }
};

// create() also makes missing parent folders, which the nested paths need. The age is computed as
// a double and cast to 64 bits: 30 days are 2,592,000,000 ms, too many for a 32-bit int.
juce::File makeOldFile (const juce::File& file, double ageDays)
{
    file.create();
    const auto modified = juce::Time::currentTimeMillis() - (juce::int64) (ageDays * 86400.0 * 1000.0);
    file.setLastModificationTime (juce::Time (modified));
    return file;
}
} // namespace

TEST_F (QSLoggerTest, ThresholdDecidesWhatIsWritten)
{
    EXPECT_EQ (logger().getThreshold(), 300);

    // Level 250 lies between the two thresholds used here: dropped at 300, written at 200.
    logger().log (250, "below threshold");
    EXPECT_TRUE (linesContaining ("below threshold").isEmpty());

    logger().setThreshold (200);
    logger().log (250, "above threshold");
    const auto lines = linesContaining ("above threshold");
    ASSERT_EQ (lines.size(), 1);

    const std::regex format (R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}: above threshold$)");
    EXPECT_TRUE (std::regex_match (lines[0].trimEnd().toStdString(), format)) << lines[0];
}

TEST_F (QSLoggerTest, FileNameCarriesAFiveDigitNumberAndTheStartTime)
{
    const auto name = logger().getLogFile().getFileName().toStdString();
    std::smatch match;
    // The number is padded with zeros to five digits, and the name may carry more text between the
    // start time and the extension.
    ASSERT_TRUE (std::regex_match (name, match, std::regex (R"(^QSLog_(\d{5})_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}.*\.log$)"))) << name;

    const auto number = std::stoi (match[1].str());
    EXPECT_GE (number, 1);
    EXPECT_LE (number, 99998);

    EXPECT_EQ (logger().getLogFolder(), getLogFolder());
    EXPECT_TRUE (logger().getLogText().contains ("Quorel Sampler 1.15.5"));
}

TEST_F (QSLoggerTest, LinesFromOtherThreadsAreDropped)
{
    // A threshold this low rules out the level as the reason the worker's line is missing.
    logger().setThreshold (100);
    std::thread worker ([] { qsLogError ("from a worker"); });
    worker.join();

    qsLogError ("from the message thread");

    EXPECT_TRUE (linesContaining ("from a worker").isEmpty());
    EXPECT_EQ (linesContaining ("from the message thread").size(), 1);
}

TEST_F (QSLoggerTest, DeletingStartsANewFileAtTheDefaultThreshold)
{
    logger().setThreshold (200);
    // A copy, because the logger it comes from is deleted next.
    const auto firstFile = logger().getLogFile();

    QSLogger::deleteInstance();

    EXPECT_EQ (logger().getThreshold(), 300);
    EXPECT_NE (logger().getLogFile(), firstFile);
    qsLog (250, "after the restart");
    EXPECT_TRUE (linesContaining ("after the restart").isEmpty());
}

TEST_F (QSLoggerTest, StartUpRemovesOnlyOurOwnLogsOlderThanSevenDaysTwoLevelsDown)
{
    const auto folder = getLogFolder();
    const auto oldTop = makeOldFile (folder.getChildFile ("QSLog_00001_old.log"), 8);
    const auto oldDepth2 = makeOldFile (folder.getChildFile ("a/b/QSLog_00002_old.log"), 8);
    // Three folders down, one deeper than the clean-up goes, so it survives although it is as old
    // as the two above.
    const auto oldDepth3 = makeOldFile (folder.getChildFile ("a/b/c/QSLog_00003_old.log"), 8);
    // Six days and 23 hours old. The spare hour keeps a slow test run from pushing it over the
    // limit.
    const auto justUnderSevenDays = makeOldFile (folder.getChildFile ("QSLog_00004_recent.log"), 7.0 - 1.0 / 24.0);
    // Old enough and only two folders down, so nothing but its name can save it.
    const auto someoneElsesLog = makeOldFile (folder.getChildFile ("Sample Libraries/Drums/render.log"), 30);

    QSLogger::deleteInstance();
    QSLogger::forgetLastCleanUp(); // an earlier logger of this process may have cleaned today
    auto* fresh = QSLogger::getInstance();
    ASSERT_NE (fresh, nullptr);

    EXPECT_FALSE (oldTop.exists());
    EXPECT_FALSE (oldDepth2.exists());
    EXPECT_TRUE (oldDepth3.exists());
    EXPECT_TRUE (justUnderSevenDays.exists());
    EXPECT_TRUE (someoneElsesLog.exists()) << "only the program's own log files may be deleted";
    EXPECT_TRUE (fresh->getLogFile().existsAsFile());
}

TEST_F (QSLoggerTest, DeletingWhileAnotherThreadLogsIsSafe)
{
    std::atomic<bool> stop { false };
    // Fetches the instance again on every round and accepts null, since the other thread keeps
    // deleting it.
    std::thread worker ([&] {
        while (! stop)
            if (auto* l = QSLogger::getInstance())
                l->logError ("worker line");
    });

    for (int i = 0; i < 30; ++i)
    {
        QSLogger::deleteInstance();
        qsLogError ("message thread line");
    }

    stop = true;
    // The worker uses stop by reference, so it must end before this function returns.
    worker.join();

    EXPECT_TRUE (linesContaining ("worker line").isEmpty());
}
