#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

/*
    The program-wide log: one object per process, created on first use, writing time-stamped lines
    to a date-stamped file in the user's application-data folder.

    Log files go only after seven days, yet a host that scans plug-ins or reopens projects starts
    many loggers and gathers thousands of files in that week: the folder is walked for old files
    by the first logger of each day in the process only, so a start costs the same however many
    files lie there.

    Only lines logged on the message thread reach the file; lines from other threads are dropped,
    so the audio thread and the worker threads never wait for the disk here.

    Lifetime: every audio processor's destructor calls deleteInstance, and the next getInstance
    builds a new logger with a new file. A worker thread may still hold the pointer it got from
    getInstance when that happens, so a deleted logger only closes its file: the object itself is
    kept (retired) until the process ends, and a late call on it finds no file and does nothing.
*/
class QSLogger
{
public:
    static constexpr int levelDebug = 100;
    static constexpr int levelInfo = 200;
    static constexpr int levelWarning = 300;
    static constexpr int levelError = 400;
    static constexpr int defaultThreshold = 300;

    /** The logger, created on first use. Returns null when called by the thread that is
        constructing the logger at that moment; callers must cope with null. [any] */
    static QSLogger* getInstance();

    /** Closes the current log file and forgets the logger; the next getInstance starts anew. [any] */
    static void deleteInstance();

    /** Writes a line when level >= threshold and the caller is the message thread. [any] */
    void log (int level, const juce::String& message);

    void logDebug (const juce::String& message) { log (levelDebug, message); }
    void logInfo (const juce::String& message) { log (levelInfo, message); }
    void logWarning (const juce::String& message) { log (levelWarning, message); }
    void logError (const juce::String& message) { log (levelError, message); }

    /** [any] */
    void setThreshold (int level) noexcept { threshold.store (level); }
    int getThreshold() const noexcept { return threshold.load(); }

    /** The folder of the current log file. [any] */
    juce::File getLogFolder() const;

    /** The current log file. [any] */
    juce::File getLogFile() const;

    /** The whole current log file as text; empty when it cannot be read. [message] */
    juce::String getLogText() const;

    /** How many times this process has walked the log folder to remove old files. [any] */
    static int getNumCleanUps() noexcept;

    /** Makes the next logger clean the log folder even when one did so today. [any] */
    static void forgetLastCleanUp() noexcept;

    ~QSLogger();

private:
    QSLogger();

    void closeFile();
    void removeOldLogFiles();

    std::unique_ptr<juce::FileLogger> fileLogger;
    std::atomic<int> threshold { defaultThreshold };
    juce::CriticalSection lock;
    juce::File logFile;

    JUCE_DECLARE_NON_COPYABLE (QSLogger)
};

/** Logs through the current logger when one can be had. [any] */
void qsLog (int level, const juce::String& message);
inline void qsLogDebug (const juce::String& message) { qsLog (QSLogger::levelDebug, message); }
inline void qsLogInfo (const juce::String& message) { qsLog (QSLogger::levelInfo, message); }
inline void qsLogWarning (const juce::String& message) { qsLog (QSLogger::levelWarning, message); }
inline void qsLogError (const juce::String& message) { qsLog (QSLogger::levelError, message); }
