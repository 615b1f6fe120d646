#include "engine/QSWaveCache.h"

#include <algorithm>

QSWaveCache::QSWaveCache (QSWaveCacheFile::Owner& ownerToUse) : owner (ownerToUse) { }

QSWaveCache::~QSWaveCache()
{
    clear();
}

QSWaveCacheFile* QSWaveCache::findOrCreate (const juce::String& path)
{
    const juce::ScopedLock sl (lock);

    for (auto* file : files)
        if (file->getRelativePath() == path)
            return file;

    return files.add (new QSWaveCacheFile (owner, path));
}

void QSWaveCache::removeFile (QSWaveCacheFile* file)
{
    const juce::ScopedLock sl (lock);

    if (files.contains (file))
        files.removeObject (file);
}

void QSWaveCache::clear()
{
    const juce::ScopedLock sl (lock);
    files.clear();
}

juce::int64 QSWaveCache::getMemoryUsage() const
{
    const juce::ScopedLock sl (lock);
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
