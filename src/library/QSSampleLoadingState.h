#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <deque>
#include <utility>

/*
    How far the current preset load has got: a status code, counts, a progress fraction, the
    flags that verification uses, and a queue of (message, level) lines for the loading dialog.

    Status: 0 idle or rejected document, 1 installing a document, 5 the preset file could not be
    opened or parsed, 11 samples loading, 12 complete. Level 0 is a success line, 1 an error line.

    Scalars are atomic: each is written by one thread at a time (the message thread or the
    sample loading thread) and read by others without a lock. The message queue has its own lock,
    under which no other lock is taken.
*/
class QSSampleLoadingState
{
public:
    static constexpr int statusIdle = 0;
    static constexpr int statusInstalling = 1;
    static constexpr int statusFailed = 5;
    static constexpr int statusLoadingSamples = 11;
    static constexpr int statusComplete = 12;

    static constexpr int levelSuccess = 0;
    static constexpr int levelError = 1;

    struct Message
    {
        juce::String text;
        int level = levelSuccess;
    };

    QSSampleLoadingState() = default;

    /** Everything back to idle: flags false, counts 0, queue empty, origin 1. [message] */
    void reset();
    /** [any] */
    void clearMessages();
    /** [any] */
    void addMessage (const juce::String& text, int level);
    /** Takes every queued line, oldest first. [message] */
    std::deque<Message> drainMessages();
    /** A copy of the queued lines, oldest first. [any] */
    std::deque<Message> getMessages() const;

    /** One more sample loaded: counts, progress and a success line. [loader] */
    void sampleLoaded (const juce::String& samplePath);
    /** Status 12, progress 1, loading and verification flags cleared. [any] */
    void loadingComplete();
    /** As loadingComplete, but the loading flag stays set: the samples are in, and the audio
        stays silent until the message thread has finished the load. [any] */
    void samplesComplete();

    /** Set by a load once it has reached its catalog step; verification runs only while true. [message] */
    juce::Value presetLoaded { juce::var (false) };

    std::atomic<int> libraryFolderStatus { 0 };
    std::atomic<int> status { statusIdle };
    std::atomic<bool> verified { false };
    std::atomic<bool> verifiedWithEditor { false };
    std::atomic<bool> minimumVersionChecked { false };
    std::atomic<bool> libraryMissing { false };
    std::atomic<bool> cancel { false };
    std::atomic<int> totalSamples { 0 };
    std::atomic<int> loadedSamples { 0 };
    std::atomic<double> progress { 0.0 };
    std::atomic<int> loadOrigin { 1 };
    std::atomic<bool> loading { false };

    /** [any] */
    bool isLoading() const noexcept { return loading.load(); }
    /** [message] */
    bool isPresetLoaded() const { return (bool) presetLoaded.getValue(); }

private:
    mutable juce::CriticalSection queueLock;
    std::deque<Message> messages;

    JUCE_DECLARE_NON_COPYABLE (QSSampleLoadingState)
};
