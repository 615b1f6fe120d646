#include "QSLockFile.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"

#include <juce_events/juce_events.h>

#include <deque>
#include <map>
#include <mutex>

namespace
{
struct QueuedWork
{
    QSLockFile* owner;
    std::function<bool()> work;
};

/** This process's holds of one lock file and the work waiting for them to end. */
struct ProcessHolds
{
    int holds = 0;
    std::deque<QueuedWork> waiting;
};

std::mutex registryMutex;

std::map<juce::String, ProcessHolds>& getRegistry()
{
    static std::map<juce::String, ProcessHolds> registry;
    return registry;
}

void grantNext (const juce::String& path);

void postGrant (const juce::String& path)
{
    juce::MessageManager::callAsync ([path] { grantNext (path); });
}

/** Hands a free lock to the oldest waiting work. Posted rather than run inside release, so that
    one client's work never runs inside another client's reply handler. */
void grantNext (const juce::String& path)
{
    QueuedWork next;

    {
        const std::scoped_lock lock (registryMutex);
        auto& entry = getRegistry()[path];

        if (entry.holds > 0 || entry.waiting.empty())
            return;

        next = std::move (entry.waiting.front());
        entry.waiting.pop_front();
    }

    // Queued work is removed when its owner is destroyed, so the owner is alive here.
    next.owner->acquire();

    if (!next.work())
        next.owner->release();
}
} // namespace

QSLockFile::QSLockFile (const juce::String& name) : file (getApplicationDataFolder().getChildFile (name)) { }

QSLockFile::~QSLockFile()
{
    {
        const std::scoped_lock lock (registryMutex);
        auto& waiting = getRegistry()[file.getFullPathName()].waiting;

        for (auto it = waiting.begin(); it != waiting.end();)
            it = it->owner == this ? waiting.erase (it) : std::next (it);
    }

    release();
}

bool QSLockFile::isHeldElsewhere (const juce::File& lockFile)
{
    if (lockFile.getFullPathName().isEmpty() || !lockFile.exists())
        return false;

    const auto modified = lockFile.getLastModificationTime().toMilliseconds();
    const auto ageSeconds = (double) (juce::Time::currentTimeMillis() - modified) * 0.001;

    // A time in the future (the clock was set back) counts as stale.
    return ageSeconds >= 0.0 && ageSeconds < (double) maxAgeSeconds;
}

void QSLockFile::acquireFile (const juce::File& lockFile)
{
    while (isHeldElsewhere (lockFile))
        juce::Time::waitForMillisecondCounter (juce::Time::getMillisecondCounter() + (juce::uint32) pollIntervalMs);

    if (lockFile.exists() && !lockFile.deleteFile())
    {
        qsLogError ("We were unable to delete lock file " + lockFile.getFullPathName());
        return;
    }

    // Without an application-data folder the work runs unprotected; nobody is told.
    lockFile.create();
}

void QSLockFile::acquire()
{
    if (held)
        return;

    bool joined = false;

    {
        const std::scoped_lock lock (registryMutex);
        auto& entry = getRegistry()[file.getFullPathName()];
        joined = entry.holds > 0;
        ++entry.holds;
    }

    held = true;

    if (!joined)
        acquireFile (file);
}

void QSLockFile::acquireWhenFree (std::function<bool()> work)
{
    {
        const std::scoped_lock lock (registryMutex);
        auto& entry = getRegistry()[file.getFullPathName()];

        if (held || entry.holds > 0 || !entry.waiting.empty())
        {
            entry.waiting.push_back ({ this, std::move (work) });
            return;
        }
    }

    acquire();

    if (!work())
        release();
}

void QSLockFile::release()
{
    if (!held)
        return;

    held = false;
    bool last = false;

    {
        const std::scoped_lock lock (registryMutex);
        auto& entry = getRegistry()[file.getFullPathName()];
        entry.holds = juce::jmax (0, entry.holds - 1);
        last = entry.holds == 0;

        if (last && !entry.waiting.empty())
            postGrant (file.getFullPathName());
    }

    if (last)
        file.deleteFile();
}
