/*
 * Writes time-stamped lines to a log file through one process-wide object that sits behind an
 * atomic pointer. getInstance reads that pointer without a lock and builds the object under the
 * creation lock when there is none; deleteInstance takes the pointer out under the same lock,
 * closes the file and moves the object to the retired list. Each object also has a lock of its
 * own, so its file cannot close in the middle of a line. An object built on another day than the
 * last clean-up also deletes old files.
 */
#include "QSLogger.h"

#include "QSConstants.h"
#include "QSFileUtilities.h"
#include "QSRandom.h"

#include <juce_events/juce_events.h>

#include <vector>

namespace
{
constexpr double maximumLogAgeDays = 7.0;
constexpr int cleanUpDepth = 2;

/** Guards creation, deletion and the list of retired loggers. */
juce::CriticalSection& getCreationLock()
{
    static juce::CriticalSection lock;
    return lock;
}

std::atomic<QSLogger*> currentLogger { nullptr };

// The local date (yyyymmdd) of the last walk of the log folder, 0 before the first; written only
// under the creation lock, by a logger's constructor.
std::atomic<int> lastCleanUpDay { 0 };
std::atomic<int> numCleanUps { 0 };

int localDay (const juce::Time& time)
{
    // getMonth counts from 0, hence the added 1: 31 December ends in 1231. No date gives 0.
    return time.getYear() * 10000 + (time.getMonth() + 1) * 100 + time.getDayOfMonth();
}
std::atomic<juce::Thread::ThreadID> constructingThread { nullptr };

/** Loggers whose file is closed but whose object a late caller on another thread may still hold. */
std::vector<std::unique_ptr<QSLogger>>& getRetiredLoggers()
{
    static std::vector<std::unique_ptr<QSLogger>> retired;
    return retired;
}
} // namespace

QSLogger* QSLogger::getInstance()
{
    if (auto* logger = currentLogger.load (std::memory_order_acquire))
        return logger;

    // A log call made by the constructor itself (it cleans up old files) gets no logger.
    if (constructingThread.load() == juce::Thread::getCurrentThreadId())
        return nullptr;

    // This lock is re-entrant, so it would not keep the constructing thread from building a second
    // logger; the thread test has to come first.
    const juce::ScopedLock sl (getCreationLock());

    // Another thread may have built the logger while this one waited for the lock.
    if (auto* logger = currentLogger.load (std::memory_order_acquire))
        return logger;

    constructingThread.store (juce::Thread::getCurrentThreadId());
    auto* logger = new QSLogger();
    constructingThread.store (nullptr);

    // Published after the constructor has finished. The release pairs with the acquire loads
    // above, so a thread that sees the pointer also sees the finished object.
    currentLogger.store (logger, std::memory_order_release);
    return logger;
}

void QSLogger::deleteInstance()
{
    const juce::ScopedLock sl (getCreationLock());

    if (auto* logger = currentLogger.exchange (nullptr, std::memory_order_acq_rel))
    {
        logger->closeFile();
        getRetiredLoggers().emplace_back (logger);
    }
}

QSLogger::QSLogger()
{
    // Gives 1 to 99998, padded below to five digits: 42 becomes 00042.
    const auto number = getThreadRandom().nextInt (99998) + 1;
    const auto welcome = juce::String ("Quorel Sampler ") + QSConstants::programVersion;

    fileLogger.reset (juce::FileLogger::createDateStampedLogger (QSConstants::productFolderName,
                                                                 "QSLog_" + juce::String (number).paddedLeft ('0', 5) + "_",
                                                                 ".log",
                                                                 welcome));
    logFile = fileLogger->getLogFile();

    // logFile must be set by now, because the clean-up searches its folder.
    if (const auto today = localDay (juce::Time::getCurrentTime()); lastCleanUpDay.exchange (today) != today)
        removeOldLogFiles();
}

QSLogger::~QSLogger()
{
    closeFile();
}

void QSLogger::closeFile()
{
    // Waits for a line being written. A second call, as from the destructor of a retired logger,
    // finds nothing left to close.
    const juce::ScopedLock sl (lock);
    fileLogger.reset();
}

int QSLogger::getNumCleanUps() noexcept
{
    return numCleanUps.load();
}

void QSLogger::forgetLastCleanUp() noexcept
{
    lastCleanUpDay.store (0);
}

void QSLogger::removeOldLogFiles()
{
    ++numCleanUps;
    const auto now = juce::Time::currentTimeMillis();

    // Only our own log files: the folder may also hold a user's sample libraries.
    const auto files = findFilesRecursively (logFile.getParentDirectory(), cleanUpDepth,
                                             juce::File::findFiles, "QSLog_*.log");

    log (levelDebug, "Found " + juce::String (files.size()) + " log files.");

    for (const auto& file : files)
    {
        const auto modified = file.getLastModificationTime().toMilliseconds();
        // Milliseconds to days: 691200000 ms is 8 days and the file goes, 604800000 ms is exactly
        // 7 and it stays.
        const auto ageDays = (double) (now - modified) * 0.001 / 86400.0;

        if (ageDays > maximumLogAgeDays)
        {
            log (levelDebug, "Deleting file " + file.getFullPathName());
            file.deleteFile();
        }
    }
}

void QSLogger::log (int level, const juce::String& message)
{
    if (level < threshold.load())
        return;

    // Tested before the lock is taken, so a dropped line never waits for another thread.
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return;

    const juce::ScopedLock sl (lock);

    if (fileLogger == nullptr)
        return;

    const auto now = juce::Time::getCurrentTime();
    fileLogger->logMessage (now.formatted ("%Y-%m-%d %H:%M:%S") + "."
                            + juce::String (now.getMilliseconds()).paddedLeft ('0', 3) + ": " + message);
}

juce::File QSLogger::getLogFolder() const
{
    return logFile.getParentDirectory();
}

juce::File QSLogger::getLogFile() const
{
    return logFile;
}

juce::String QSLogger::getLogText() const
{
    return logFile.loadFileAsString();
}

void qsLog (int level, const juce::String& message)
{
    if (auto* logger = QSLogger::getInstance())
        logger->log (level, message);
}
