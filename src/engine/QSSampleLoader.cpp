#include "QSSampleLoader.h"

#include <chrono>
#include <thread>

namespace
{
constexpr std::uint64_t pendingBit = 1u;

std::uint64_t pendingToken (std::uint32_t generation) noexcept
{
    return ((std::uint64_t) generation << 1) | pendingBit;
}

std::uint64_t doneToken (std::uint32_t generation) noexcept
{
    return (std::uint64_t) generation << 1;
}
} // namespace

QSSampleLoader::QSSampleLoader (std::shared_ptr<QSStreamingThreadPool> pool) : threadPool (std::move (pool)) { }

QSSampleLoader::~QSSampleLoader()
{
    if (threadPool != nullptr)
        threadPool->cancelJob (*this);
}

void QSSampleLoader::setReadBufferSize (int frames)
{
    frames = juce::jmax (0, frames);

    if (frames == requestedSize)
        return;

    requestedSize = frames;
    allocateBuffers();
}

void QSSampleLoader::setMinimumFrames (int frames)
{
    frames = juce::jmax (0, frames);

    if (frames == minimumFrames)
        return;

    minimumFrames = frames;

    if (requestedSize > 0 && bufferSize != juce::jmax (requestedSize, minimumFrames))
        allocateBuffers();
}

void QSSampleLoader::allocateBuffers()
{
    if (threadPool != nullptr)
        threadPool->cancelJob (*this);

    const juce::ScopedLock sl (loaderLock);
    bufferSize = requestedSize > 0 ? juce::jmax (requestedSize, minimumFrames) : 0;

    for (auto* buffer : { &bufferA, &bufferB })
    {
        buffer->setSize (2, bufferSize);
        buffer->clear();
    }

    detach();
    fillToken.store (doneToken (generation), std::memory_order_release);
    jobSound = nullptr;
    readPosition = 0;
    back.store (&bufferA, std::memory_order_relaxed);
}

void QSSampleLoader::clearReadState()
{
    detach();

    if (threadPool != nullptr)
        threadPool->cancelJob (*this);

    const juce::ScopedLock sl (loaderLock);
    jobSound = nullptr;
    readPosition = 0;
    fillToken.store (doneToken (generation), std::memory_order_release);
}

void QSSampleLoader::waitForFill()
{
    const auto before = fillsFinished.load (std::memory_order_acquire);

    while (isRunning() && fillsFinished.load (std::memory_order_acquire) == before)
        juce::Thread::sleep (1);
}

//==============================================================================
void QSSampleLoader::publishRequest (QSSamplerSound* sound, int position) noexcept
{
    // A sequence lock with the audio thread as the only writer: odd while the fields change.
    const auto sequence = requestSequence.load (std::memory_order_relaxed);
    requestSequence.store (sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    requestSound.store (sound, std::memory_order_relaxed);
    requestReadPosition.store (position, std::memory_order_relaxed);
    requestSequence.store (sequence + 2, std::memory_order_release);
}

bool QSSampleLoader::readRequest (Request& request) const noexcept
{
    // The audio thread writes a request in a few instructions, so this rarely goes round.
    for (int attempt = 0;; ++attempt)
    {
        const auto before = requestSequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0)
        {
            // The writer was preempted mid-request: let it run rather than yield to it turn
            // after turn, which on a busy machine is a system call each time.
            if (attempt > 64)
                std::this_thread::sleep_for (std::chrono::microseconds (20));
            continue;
        }

        request.sound = requestSound.load (std::memory_order_relaxed);
        request.readPosition = requestReadPosition.load (std::memory_order_relaxed);
        std::atomic_thread_fence (std::memory_order_acquire);

        if (requestSequence.load (std::memory_order_relaxed) == before)
        {
            // Two sequence steps per request: the generation is half the count.
            request.generation = before / 2;
            return true;
        }
    }
}

void QSSampleLoader::queueFill() noexcept
{
    // Live, the audio thread must not make the system call that wakes a pool thread. Offline it
    // may, but a fill is needed only once the front buffer is played: gathered with others, it
    // does not cost a worker's wake-up of its own, and a read that finds it not done wakes one.
    if (threadPool == nullptr)
        queueMissed = true;
    else if (waitForFills.load (std::memory_order_relaxed))
        queueMissed = !threadPool->addJobGathering (*this);
    else
        queueMissed = !threadPool->addJobWithoutWaking (*this);
}

void QSSampleLoader::start (QSSamplerSound& sound)
{
    preload = sound.getPreload();
    started = true;
    startFrame = sound.getStart();

    // A preload made for another start frame does not fit: stream from the start frame then.
    if (preload != nullptr && preload->start != startFrame)
        preload = nullptr;

    if (preload != nullptr)
    {
        const auto& startBuffer = preload->getStartBuffer();
        front = &startBuffer;
        preloadLength = preload->useLooped ? startBuffer.getNumSamples() : preload->plainFrames;
        preloadLength = juce::jmin (preloadLength, startBuffer.getNumSamples());
    }
    else
    {
        front = nullptr;
        preloadLength = 0;
    }

    frontIsPreload = true;
    frontBegin = 0;

    const auto resume = preload != nullptr ? preload->streamResumePosition : startFrame;
    publishRequest (&sound, resume);
    generation = requestSequence.load (std::memory_order_relaxed) / 2;

    // Whatever the back buffer holds belongs to the previous note: fill it again for this one.
    fillToken.store (pendingToken (generation), std::memory_order_release);

    if (bufferSize > 0)
        queueFill();
}

void QSSampleLoader::service() noexcept
{
    // A pending fill that is neither queued nor running would wait for nothing.
    if (started && bufferSize > 0 && isFillPending() && (queueMissed || !isQueuedOrRunning()))
        queueFill();
}

void QSSampleLoader::detach() noexcept
{
    if (started || requestSound.load (std::memory_order_relaxed) != nullptr)
    {
        publishRequest (nullptr, 0);
        generation = requestSequence.load (std::memory_order_relaxed) / 2;
        // A fill still running for the old sound fails its compare-exchange and drops its work.
        fillToken.store (doneToken (generation), std::memory_order_release);
    }

    started = false;
    frontIsPreload = false;
    frontBegin = 0;
    front = nullptr;
    preloadLength = 0;
    queueMissed = false;
    preload = nullptr; // the sound keeps every published preload, so this never frees
}

void QSSampleLoader::read (juce::AudioBuffer<float>& destination, int destinationStart, int numFrames,
                           juce::int64 streamFrame) noexcept
{
    if (numFrames <= 0)
        return;

    const auto numChannels = juce::jmin (2, destination.getNumChannels());

    const auto clearRest = [&]
    {
        for (int channel = 0; channel < numChannels; ++channel)
            destination.clear (channel, destinationStart, numFrames);
    };

    if (!started)
    {
        clearRest();
        return;
    }

    service();

    auto k = streamFrame - startFrame;

    // At most two passes: the rest of the front, then the start of the freshly filled buffer.
    for (int pass = 0; pass < 3; ++pass)
    {
        juce::int64 offset = 0;
        const auto available = framesAtFront (k, offset);
        const auto n = (int) juce::jmin ((juce::int64) numFrames, available);

        if (n > 0 && front != nullptr)
            for (int channel = 0; channel < numChannels; ++channel)
                destination.copyFrom (channel, destinationStart, *front, juce::jmin (channel, front->getNumChannels() - 1),
                                      (int) offset, n);

        destinationStart += n;
        numFrames -= n;
        k += n;

        if (numFrames == 0 && available > n)
            return;

        // The front is used up: swap in the filled buffer unless its fill has not finished.
        if (bufferSize > 0 && isFillPending() && waitForFills.load (std::memory_order_relaxed))
            waitForPendingFill();

        if (bufferSize <= 0 || isFillPending())
        {
            if (numFrames > 0)
            {
                underruns.fetch_add (1, std::memory_order_relaxed);
                clearRest();
            }
            return;
        }

        auto* filled = back.load (std::memory_order_relaxed);
        auto* other = filled == &bufferA ? &bufferB : &bufferA;
        frontBegin = frontIsPreload ? (juce::int64) preloadLength : frontBegin + bufferSize;
        front = filled;
        frontIsPreload = false;
        back.store (other, std::memory_order_relaxed);
        fillToken.store (pendingToken (generation), std::memory_order_release);
        queueFill();

        if (numFrames == 0)
            return;
    }

    clearRest();
}

juce::int64 QSSampleLoader::framesAtFront (juce::int64 k, juce::int64& offset) const noexcept
{
    // Counted from the front's own first frame, not from the stream's buffer grid: a front still
    // in place when a read starts at its end (the player read up to there in place, or the next
    // fill was late) has nothing left to give, where the grid would wrap onto its stale start.
    const auto length = frontIsPreload ? (juce::int64) preloadLength : (juce::int64) bufferSize;
    offset = k - frontBegin;

    if (k < 0 || offset < 0 || offset >= length)
        return 0;

    return length - offset;
}

bool QSSampleLoader::getFramesInPlace (juce::int64 streamFrame, int numFrames, const float*& left,
                                       const float*& right) const noexcept
{
    if (!started || front == nullptr || numFrames <= 0 || front->getNumChannels() < 1)
        return false;

    juce::int64 offset = 0;

    if (framesAtFront (streamFrame - startFrame, offset) < numFrames)
        return false;

    left = front->getReadPointer (0, (int) offset);
    right = front->getReadPointer (juce::jmin (1, front->getNumChannels() - 1), (int) offset);
    return true;
}

//==============================================================================
bool QSSampleLoader::waitForPendingFill() noexcept
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) waitLimitMs;

    while (isFillPending())
    {
        service();

        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return false;

        // A queued or running fill signals the event when it ends, so sleep until then rather
        // than waking to look; a fill the pool could not take is asked for again soon.
        if (queueMissed)
        {
            fillFinished.wait (1);
        }
        else
        {
            threadPool->wakeForQueuedJobs();
            fillFinished.wait ((int) (deadline - now));
        }
    }

    return true;
}

void QSSampleLoader::runJob()
{
    fillPendingBuffers();
    fillFinished.signal();
}

void QSSampleLoader::fillPendingBuffers()
{
    const juce::ScopedLock sl (loaderLock);

    for (;;)
    {
        const auto token = fillToken.load (std::memory_order_acquire);

        if ((token & pendingBit) == 0)
            return;

        const auto tokenGeneration = (std::uint32_t) (token >> 1);
        Request request;

        readRequest (request);

        // A start newer than the request seen: the request of that start will arrive next round.
        if (request.generation != tokenGeneration)
            continue;

        if (request.generation != jobGeneration)
        {
            jobGeneration = request.generation;
            jobSound = request.sound;
            readPosition = request.readPosition;
        }

        if (jobSound == nullptr || bufferSize <= 0)
        {
            auto expected = token;
            fillToken.compare_exchange_strong (expected, doneToken (tokenGeneration), std::memory_order_acq_rel);
            return;
        }

        auto* destination = back.load (std::memory_order_relaxed);
        fill (*jobSound, *destination);
        fillsFinished.fetch_add (1, std::memory_order_release);

        auto expected = token;

        if (fillToken.compare_exchange_strong (expected, doneToken (tokenGeneration), std::memory_order_acq_rel))
            return;

        // Overtaken by a new start or a detach while filling: that work belongs to no one now.
    }
}

void QSSampleLoader::fill (QSSamplerSound& sound, juce::AudioBuffer<float>& destination)
{
    const auto p = readPosition;

    if (sound.isLoopEnabled())
    {
        readPosition = sound.readLooped (destination, bufferSize, p);
        return;
    }

    const auto end = sound.getEnd();
    const auto fileOpen = sound.isFileLoaded();

    if (fileOpen && (juce::int64) p + bufferSize < end)
    {
        readPosition = sound.readLooped (destination, bufferSize, p);
        return;
    }

    // The stream ends in this buffer: what lies after the end stays silent.
    destination.clear();
    const auto remaining = (juce::int64) end - p + 1;

    if (fileOpen && remaining > 0)
        readPosition = sound.readLooped (destination, (int) juce::jmin ((juce::int64) bufferSize, remaining), p);
}
