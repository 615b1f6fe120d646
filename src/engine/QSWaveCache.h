#pragma once

#include "engine/QSWaveCacheFile.h"

/*
    The registry of the loaded preset's sample files: every path text maps to exactly one
    QSWaveCacheFile, which it owns. Sounds find their file here and keep a plain pointer to it; the
    groups remove a file once no sound uses it, and the library manager clears the registry when
    it unloads a preset. All operations take the registry lock, so sounds made on the message
    thread and on the sample-loading thread share files safely. Rendering never calls it.

    A file is never destroyed under a task of the sample-loading thread: the task keeps a
    DestructionHold while it runs, and a file removed meanwhile (its sample deleted while it was
    being opened or preloaded) leaves the registry at once but is destroyed only when the last
    hold ends.
*/
class QSWaveCache
{
public:
    /** While one lives, removeFile and clear take files out of the registry at once but leave
        destroying them to the end of the last hold. A null registry holds nothing. [message, loader] */
    class DestructionHold
    {
    public:
        explicit DestructionHold (QSWaveCache* cache);
        ~DestructionHold();

    private:
        QSWaveCache* const cache;
        JUCE_DECLARE_NON_COPYABLE (DestructionHold)
    };

    explicit QSWaveCache (QSWaveCacheFile::Owner& owner);
    /** Destroys every file, held or not. */
    ~QSWaveCache();

    /** The file registered under exactly this path text (case-sensitive), created when there is
        none yet. Never null. [message, loader] */
    QSWaveCacheFile* findOrCreate (const juce::String& path);

    /** Removes and destroys the file (at the end of the last hold, when one lives); a file that
        is not registered is left alone. No sound may still use it. [message, loader] */
    void removeFile (QSWaveCacheFile* file);

    /** Removes and destroys every file, as removeFile. [message, loader] */
    void clear();

    /** Files removed while a hold lives, not destroyed yet. [any] */
    int getNumFilesAwaitingDestruction() const;

    /** Bytes held by whole-file buffers: frames held x channels held x 4, over the open files in
        memory. [any but audio] */
    juce::int64 getMemoryUsage() const;

    /** Frees the released whole-file buffers that no player holds any more. [message, loader] */
    void freeRetiredMemory();

    int getNumFiles() const;

private:
    QSWaveCacheFile::Owner& owner;
    juce::OwnedArray<QSWaveCacheFile> files;
    juce::OwnedArray<QSWaveCacheFile> removedWhileHeld;
    int numHolds = 0;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWaveCache)
};
