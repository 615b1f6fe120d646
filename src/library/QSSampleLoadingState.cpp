/*
 * Tracks one preset load in atomic counters and flags, with its message lines in a locked queue.
 * Each loaded sample raises the count, updates the progress and queues a line. The lines wait
 * there until they are drained or cleared.
 */
#include "QSSampleLoadingState.h"

#include "core/QSLogger.h"

void QSSampleLoadingState::reset()
{
    presetLoaded = false;
    libraryFolderStatus = 0;
    status = statusIdle;
    totalSamples = 0;
    loadedSamples = 0;
    verified = false;
    verifiedWithEditor = false;
    minimumVersionChecked = false;
    libraryMissing = false;
    cancel = false;
    loading = false;
    clearMessages();
    progress = 0.0;
    loadOrigin = 1;
}

void QSSampleLoadingState::clearMessages()
{
    const juce::ScopedLock lock (queueLock);
    messages.clear();
}

void QSSampleLoadingState::addMessage (const juce::String& text, int level)
{
    const juce::ScopedLock lock (queueLock);
    messages.push_back ({ text, level });
}

std::deque<QSSampleLoadingState::Message> QSSampleLoadingState::drainMessages()
{
    std::deque<Message> taken;
    const juce::ScopedLock lock (queueLock);
    // Swapping with an empty queue keeps the lock short and hands out each line once.
    taken.swap (messages);
    return taken;
}

std::deque<QSSampleLoadingState::Message> QSSampleLoadingState::getMessages() const
{
    const juce::ScopedLock lock (queueLock);
    return messages;
}

void QSSampleLoadingState::sampleLoaded (const juce::String& samplePath)
{
    qsLog (200, "Sample loaded: " + samplePath);
    const auto loaded = ++loadedSamples;
    const auto total = totalSamples.load();
    // With 3 of 12 samples loaded this gives 0.25; a total of 0 gives 1 instead of a division by
    // zero.
    progress = total > 0 ? (double) loaded / (double) total : 1.0;
    addMessage (samplePath + ": OK", levelSuccess);
}

void QSSampleLoadingState::loadingComplete()
{
    samplesComplete();
    // Cleared last, so a thread that sees this store also finds the status complete.
    loading = false;
}

void QSSampleLoadingState::samplesComplete()
{
    status = statusComplete;
    progress = 1.0;
    verified = false;
    verifiedWithEditor = false;
    qsLog (200, "Initial sampling loading complete.");
}
