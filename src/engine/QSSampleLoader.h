#pragma once

#include "engine/QSSamplerSound.h"
#include "engine/QSStreamingThreadPool.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>

/*
    The streaming side of one wave player: two stereo read buffers, a front one the audio thread
    reads from and a back one a "WavePlayers" thread fills with the next frames of the sound (its
    loops unrolled by the sound's looped read). A note starts on the sound's preload buffer, so it
    sounds at once while the first fill runs. The player reads a block's frames in place from the
    front while they all lie in it, and has them copied only where a block crosses into the next
    buffer (about once a buffer), so a block's read touches each frame the fill wrote once.

    Stream frames are the frame numbers of the sound as the player plays them, loops unrolled:
    startFrame + k lies in the preload for k < preloadLength and otherwise in a read buffer at
    offset (k - preloadLength) mod bufferSize. The player reads consecutive, non-overlapping
    ranges, so the loader never steps back.

    Hand-over without waiting. The audio thread never takes loaderLock (a fill holds it across its
    disk read). A start or a detach publishes the new sound and read position as a request with a
    new generation (a sequence lock the job retries on), and marks a fill pending for that
    generation. The job fills for the request's generation and clears the pending mark only when
    the generation is still the one it filled for (a compare-exchange); a fill that a newer start
    overtook is thrown away and done again for the new sound. So a fill for an old sound is never
    swapped in, and the audio thread only ever copies, swaps pointers and queues the job.

    The read buffers hold at least a whole block at the largest pitch ratio (setMinimumFrames), so
    one read never needs more than the front and one freshly filled buffer. A read that finds the
    next buffer not filled yet gives silence for the rest and counts an underrun.
*/
class QSSampleLoader : public QSStreamingThreadPool::Job
{
public:
    explicit QSSampleLoader (std::shared_ptr<QSStreamingThreadPool> pool);
    ~QSSampleLoader() override;

    /** The read size the sampler asks for (0 in memory mode). The buffers take at least the
        minimum frames when the size is above 0; both are cleared and the read state is idle.
        Waits for a running fill. [message, loader; not while audio runs] */
    void setReadBufferSize (int frames);

    /** The frames one read may ask for at most (the player's window); the buffers grow to it.
        [message; not while audio runs] */
    void setMinimumFrames (int frames);

    /** The frames each read buffer holds (0 without buffers). [any] */
    int getBufferSize() const noexcept { return bufferSize; }
    int getRequestedBufferSize() const noexcept { return requestedSize; }

    /** Attaches a sound at the start of a note: playback starts on its preload and the first fill
        is queued. Never waits. [audio] */
    void start (QSSamplerSound& sound);

    /** Queues again a fill that could not be queued (the pool's queue was busy, or a non-audio
        caller took it out). read does this too; a player calls it once per block. [audio] */
    void service() noexcept;

    /** Lets go of the sound: a running fill finishes on its own and is discarded. Never waits. [audio] */
    void detach() noexcept;

    /** Copies numFrames frames of both channels from stream frame streamFrame on into the
        destination at destinationStart. Frames not at hand yet are silence. [audio] */
    void read (juce::AudioBuffer<float>& destination, int destinationStart, int numFrames, juce::int64 streamFrame) noexcept;

    /** Points left and right at stream frame streamFrame in the buffer at the front, when the
        numFrames frames from there all lie in it, so the player reads them where the fill wrote
        them instead of copying them first. False when the range reaches past the front's end (or
        before its start): read serves that, swapping in the next buffer. The frames stay put
        until a read swaps the front. [audio] */
    bool getFramesInPlace (juce::int64 streamFrame, int numFrames, const float*& left, const float*& right) const noexcept;

    /** Detaches and takes a queued fill out, waiting for a running one. [message, loader; not while audio runs] */
    void clearReadState();

    /** Returns once the fill running now, if any, has finished; a queued one stays queued.
        Notes that keep starting may keep the job itself running (each start overtakes the fill
        under way, which is then done again), so this waits for one finished fill, not for the
        job to stop. [message, loader] */
    void waitForFill();

    /** The fill. [streaming pool] */
    void runJob() override;

    bool isStarted() const noexcept { return started; }
    bool isFillPending() const noexcept { return (fillToken.load (std::memory_order_acquire) & 1u) != 0; }
    bool isFrontPreload() const noexcept { return frontIsPreload; }
    int getPreloadLength() const noexcept { return preloadLength; }
    int getStartFrame() const noexcept { return startFrame; }

    /** Offline rendering (the host renders faster or slower than real time): a read that finds
        the next buffer still being filled waits for it, at most waitLimitMs, instead of giving
        silence, so a bounce sounds as the live performance would with a fast enough disk.
        [any] */
    void setWaitForFills (bool shouldWait) noexcept { waitForFills.store (shouldWait, std::memory_order_relaxed); }
    bool getWaitForFills() const noexcept { return waitForFills.load (std::memory_order_relaxed); }
    static constexpr int waitLimitMs = 2000;

    /** Reads that came up short because the next buffer was not filled yet. [any] */
    std::uint32_t getNumUnderruns() const noexcept { return underruns.load (std::memory_order_relaxed); }

    /** The two read buffers, A and B, whichever is the front now. [not while audio runs] */
    const juce::AudioBuffer<float>& getFrontBuffer() const noexcept { return bufferA; }
    const juce::AudioBuffer<float>& getBackBuffer() const noexcept { return bufferB; }

    const std::shared_ptr<QSStreamingThreadPool>& getThreadPool() const noexcept { return threadPool; }

private:
    struct Request
    {
        QSSamplerSound* sound = nullptr;
        int readPosition = 0;
        std::uint32_t generation = 0;
    };

    void publishRequest (QSSamplerSound* sound, int readPosition) noexcept;
    bool readRequest (Request& request) const noexcept;
    void queueFill() noexcept;
    void fillPendingBuffers();
    /** Offline only: waits until the pending fill is done; false when it took too long. */
    bool waitForPendingFill() noexcept;
    void allocateBuffers();
    /** The frames at the front from frame k (counted from the start frame) on; offset is set to
        k's place in it. */
    juce::int64 framesAtFront (juce::int64 k, juce::int64& offset) const noexcept;
    void fill (QSSamplerSound& sound, juce::AudioBuffer<float>& destination);

    // Held by every fill and by the non-audio changes of the buffers; never by the audio thread.
    juce::CriticalSection loaderLock;

    // Bit 0: a fill is pending; the rest: the generation it is for.
    std::atomic<std::uint64_t> fillToken { 0 };

    // The request: written by the audio thread only, read by the job through the sequence count.
    std::atomic<std::uint32_t> requestSequence { 0 };
    std::atomic<QSSamplerSound*> requestSound { nullptr };
    std::atomic<int> requestReadPosition { 0 };
    std::uint32_t generation = 0; // audio thread

    // The job's own state.
    QSSamplerSound* jobSound = nullptr;
    int readPosition = 0;
    std::uint32_t jobGeneration = 0;

    int requestedSize = 0;
    int minimumFrames = 0;
    int bufferSize = 0;

    // The audio thread's state.
    QSSamplerSound::Preload::Ptr preload;
    const juce::AudioBuffer<float>* front = nullptr;
    std::atomic<juce::AudioBuffer<float>*> back { &bufferA };
    juce::int64 frontBegin = 0; // the stream frame (from the start frame) of the front's first frame
    bool frontIsPreload = false;
    bool started = false;
    bool queueMissed = false;
    int preloadLength = 0;
    int startFrame = 0;

    std::atomic<std::uint32_t> underruns { 0 };
    std::atomic<bool> waitForFills { false };
    std::atomic<std::uint32_t> fillsFinished { 0 };
    juce::WaitableEvent fillFinished;
    std::shared_ptr<QSStreamingThreadPool> threadPool;
    juce::AudioBuffer<float> bufferA, bufferB;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleLoader)
};
