#pragma once

#include "engine/QSStreamingThreadPool.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>

class QSSamplerSound;

/*
    The streaming side of one wave player: two stereo read buffers of the sampler's read-buffer
    size, a front one the audio thread copies from and a back one a "WavePlayers" thread fills with
    the next frames of the sound (its loops unrolled by the sound's looped read). Every fill and
    every change of the read state holds loaderLock; the audio thread only ever tries it.
*/
class QSSampleLoader : public QSStreamingThreadPool::Job
{
public:
    explicit QSSampleLoader (std::shared_ptr<QSStreamingThreadPool> pool);
    ~QSSampleLoader() override;

    /** Two new cleared read buffers of that many frames and a cleared read state. Waits for a
        running fill first. [message, loader; not while audio runs] */
    void setBufferSize (int frames);
    int getBufferSize() const noexcept { return bufferSize; }

    /** No sound, no fill pending, counters 0; takes a queued fill out first. [message, loader] */
    void clearReadState();

    /** Fills the back buffer from the read position. [streaming pool] */
    void runJob() override;

    const juce::AudioBuffer<float>& getFrontBuffer() const noexcept { return *front; }
    const juce::AudioBuffer<float>& getBackBuffer() const noexcept { return *back; }
    bool isFillPending() const noexcept { return fillPending.load(); }
    QSSamplerSound* getSound() const noexcept { return sound; }
    int getReadPosition() const noexcept { return readPosition; }

    const std::shared_ptr<QSStreamingThreadPool>& getThreadPool() const noexcept { return threadPool; }

private:
    void clearReadStateLocked();

    juce::CriticalSection loaderLock;
    std::atomic<bool> fillPending { false };
    QSSamplerSound* sound = nullptr;
    int bufferSize = 0;
    int preloadLength = 0;
    int readPosition = 0;
    juce::AudioBuffer<float>* front = &bufferA;
    juce::AudioBuffer<float>* back = &bufferB;
    bool frontIsPreload = false;
    bool started = false;
    int startFrame = 0;
    std::shared_ptr<QSStreamingThreadPool> threadPool;
    juce::AudioBuffer<float> bufferA, bufferB;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleLoader)
};
