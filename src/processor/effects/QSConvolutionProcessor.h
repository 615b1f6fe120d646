#pragma once

#include "MultiThreadedFFTConvolver.h"
#include "QSModulatableProcessorBase.h"
#include "QSTailIdleDetector.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>
#include <mutex>

/*
    Convolves each of two channels with an impulse response read from the audio file the
    setting's irFile names, and mixes the result with the dry signal:
    out = (1 - mix) x in + 0.25 x mix x wet.

    The file is read, resampled to the processing rate and partitioned off the audio thread: when
    the setting names another file (updateFromSettings) and when prepare brings another rate or
    block size. The new pair of convolvers is built completely before it is handed over; the
    audio thread then only finds the pointers swapped under a lock that is held for nothing
    else. The audio thread only try-locks it and passes its audio through dry in the rare block
    that meets a swap; the old pair is destroyed by the thread that built the new one.

    A missing file is logged and leaves convolvers built earlier in use; an effect that never had
    a readable file passes its audio through untouched.
*/
class QSConvolutionProcessor : public QSModulatableProcessorBase
{
public:
    QSConvolutionProcessor();
    ~QSConvolutionProcessor() override;

    const juce::String getName() const override { return "Convolution"; }
    bool canProcessMono() const override { return false; }

    /** Copies enabled and mix and loads the setting's impulse response. [message] */
    void updateFromSettings() override;

    /** Reads the file at path unless it is the one in use, and rebuilds the convolvers when
        prepared. Logs a missing or unreadable file. Reads and allocates: [message] */
    void loadImpulseResponse (const juce::String& path);

    /** Rebuilds the convolvers for another rate or block size. [not while audio runs] */
    void prepareToPlay (double sampleRate, int blockSize) override;

    /** [audio] */
    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override;

    /** The response at the processing rate and the rate it was made for. [not while audio runs] */
    const juce::AudioBuffer<float>& getImpulseResponse() const noexcept { return irBuffer; }
    int getImpulseResponseRate() const noexcept { return irBufferRate; }
    /** The path in use; empty when none. [message] */
    const juce::String& getImpulseResponsePath() const noexcept { return irPath; }
    /** How many times a file has been read. [message] */
    int getNumFileReads() const noexcept { return numFileReads; }
    /** The left convolver; null before the first build. [not while audio runs] */
    const MultiThreadedFFTConvolver* getLeftConvolver() const noexcept { return leftConvolver.get(); }
    /** [any] */
    bool isReady() const noexcept { return ready.load(); }

    /** The response resampled from fileRate to rate with a four-point Lagrange interpolation,
        ceil(length / ratio) samples long, scaled by ratio = fileRate / rate. [any] */
    static juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& source, int fileRate, int rate);

    std::atomic<float> mix { 0.5f };

private:
    void rebuildConvolvers (int rate, int blockSize, bool force);

    juce::AudioFormatManager formatManager;
    std::mutex buildLock; // the file and response buffers, among the threads that load and prepare
    juce::AudioBuffer<float> irFileBuffer;
    int irFileSampleRate = 0;
    juce::AudioBuffer<float> irBuffer;
    int irBufferRate = 0;
    juce::String irPath;
    juce::String reportedMissingPath;
    int numFileReads = 0;

    juce::CriticalSection convolverLock; // only held to swap the convolvers, or by the audio thread
    std::unique_ptr<MultiThreadedFFTConvolver> leftConvolver, rightConvolver;
    std::atomic<bool> ready { false };

    juce::AudioBuffer<float> wetBuffer;
    int preparedRate = 0;
    int preparedBlockSizeForConvolvers = 0;
    double sampleRate = 44100.0;
    QSTailIdleDetector tailIdle;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSConvolutionProcessor)
};
