/*
 * Keeps the sample files in an owning list that is searched and changed under one lock. Removal
 * first moves ownership out of the list, then either destroys the file after unlocking or, while a
 * DestructionHold lives, parks it in removedWhileHeld, which the last hold empties.
 */
#include "engine/QSWaveCache.h"

#include <algorithm>

QSWaveCache::QSWaveCache (QSWaveCacheFile::Owner& ownerToUse) : owner (ownerToUse) { }

QSWaveCache::~QSWaveCache()
{
    // While a hold lives this only parks the files, so removedWhileHeld has to be emptied after
    // it.
    clear();

    const juce::ScopedLock sl (lock);
    removedWhileHeld.clear();
}

QSWaveCache::DestructionHold::DestructionHold (QSWaveCache* cacheToHold) : cache (cacheToHold)
{
    if (cache != nullptr)
    {
        const juce::ScopedLock sl (cache->lock);
        ++cache->numHolds;
    }
}

// Uses the registry's lock and count, so a hold must end before its registry does.
QSWaveCache::DestructionHold::~DestructionHold()
{
    if (cache == nullptr)
        return;

    juce::OwnedArray<QSWaveCacheFile> released;

    {
        const juce::ScopedLock sl (cache->lock);

        if (--cache->numHolds == 0)
            released.swapWith (cache->removedWhileHeld);
    }

    // Destroyed here, outside the lock: a file's destructor tells its listeners.
    released.clear();
}

QSWaveCacheFile* QSWaveCache::findOrCreate (const juce::String& path)
{
    // Held from search to insertion, so that two threads asking for a new path cannot both create
    // it.
    const juce::ScopedLock sl (lock);

    for (auto* file : files)
        if (file->getRelativePath() == path)
            return file;

    return files.add (new QSWaveCacheFile (owner, path));
}

void QSWaveCache::removeFile (QSWaveCacheFile* file)
{
    juce::OwnedArray<QSWaveCacheFile> removed;

    {
        const juce::ScopedLock sl (lock);
        // Compares pointers only, so a file already parked or destroyed is not found and not
        // touched.
        const auto index = files.indexOf (file);

        if (index < 0)
            return;

        (numHolds > 0 ? removedWhileHeld : removed).add (files.removeAndReturn (index));
    }

    // Destroyed here, outside the lock.
}

void QSWaveCache::clear()
{
    // Declared outside the lock's scope, so that files left in it are destroyed after unlocking.
    juce::OwnedArray<QSWaveCacheFile> removed;

    {
        const juce::ScopedLock sl (lock);
        removed.swapWith (files);

        // Appended one by one, as removedWhileHeld may already contain files removed earlier.
        if (numHolds > 0)
            while (!removed.isEmpty())
                removedWhileHeld.add (removed.removeAndReturn (0));
    }
}

int QSWaveCache::getNumFilesAwaitingDestruction() const
{
    const juce::ScopedLock sl (lock);
    return removedWhileHeld.size();
}

juce::int64 QSWaveCache::getMemoryUsage() const
{
    const juce::ScopedLock sl (lock);
    // Summed in 64 bits: 300 million stereo frames take 2.4 billion bytes, more than an int holds.
    // Parked files are not counted.
    juce::int64 total = 0;

    // Only the channels actually held count: memory mode keeps two of a file with more.
    for (auto* file : files)
        if (file->isReady() && file->isInMemory())
            total += (juce::int64) file->getMemoryFrames() * std::min (file->getNumChannels(), 2) * (juce::int64) sizeof (float);

    return total;
}

void QSWaveCache::freeRetiredMemory()
{
    const juce::ScopedLock sl (lock);

    for (auto* file : files)
        file->freeRetiredMemory();
}

int QSWaveCache::getNumFiles() const
{
    const juce::ScopedLock sl (lock);
    return files.size();
}
