#pragma once

#include "engine/QSWaveCacheFile.h"

/*
    The registry of the loaded preset's sample files: every path text maps to exactly one
    QSWaveCacheFile, which it owns. Sounds find their file here and keep a plain pointer to it; the
    groups remove a file once no sound uses it, and the library manager clears the registry when
    it unloads a preset. All operations take the registry lock, so sounds made on the message
    thread and on the sample-loading thread share files safely. Rendering never calls it.
*/
class QSWaveCache
{
public:
    explicit QSWaveCache (QSWaveCacheFile::Owner& owner);
    ~QSWaveCache();

    /** The file registered under exactly this path text (case-sensitive), created when there is
        none yet. Never null. [message, loader] */
    QSWaveCacheFile* findOrCreate (const juce::String& path);

    /** Removes and destroys the file; a file that is not registered is left alone. No sound may
        still use it. [message, loader] */
    void removeFile (QSWaveCacheFile* file);

    /** Destroys every file. [message, loader] */
    void clear();

    /** Bytes held by whole-file buffers: frames held x channels held x 4, over the open files in
        memory. [any but audio] */
    juce::int64 getMemoryUsage() const;

    /** Frees the released whole-file buffers that no player holds any more. [message, loader] */
    void freeRetiredMemory();

    int getNumFiles() const;

private:
    QSWaveCacheFile::Owner& owner;
    juce::OwnedArray<QSWaveCacheFile> files;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWaveCache)
};
