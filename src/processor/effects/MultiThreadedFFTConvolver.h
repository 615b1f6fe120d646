#pragma once

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <vector>

/*
    A zero-latency convolution of one channel with a long impulse response, split in two stages
    so that the audio thread only computes small FFTs.

    Each stage is a uniformly partitioned convolver (UniformStage): its part of the response is
    cut into partitions of the stage's block size B, each transformed once at init into a
    spectrum of 2B points. The spectra of the last input blocks are kept in a frequency-domain
    delay line; the output of a block is the inverse transform of the sum of input spectrum k
    times partition spectrum k, whose second half overlaps-and-adds onto the next block. A block
    that is still filling is transformed as it stands (zero-padded), so the stage gives output
    for every sample at once, without latency; the sum over the older blocks is made once per
    block.

    The head stage (block = headBlockSize) runs on the audio thread and covers the first two tail
    blocks of the response. The tail stage (block = tailBlockSize) covers the rest and runs on the
    convolver's own "MultiThreadedFFTConvolverThread". Input is collected for one tail block;
    at the end of it the audio thread waits for the previous tail computation (started one whole
    tail block earlier, so it is normally long done), swaps the two tail output buffers and
    starts the next computation on the block just collected. The tail output read during a tail
    block was thus computed from the input two tail blocks back, which is exactly why the tail
    stage starts two tail blocks into the response: the result is the full convolution with no
    added latency, and the audio thread never reads a tail buffer being written.
*/
class MultiThreadedFFTConvolver
{
public:
    /** One uniformly partitioned convolution stage (see above). Not thread-safe by itself. */
    class UniformStage
    {
    public:
        /** Partitions the response for blocks of blockSize (a power of two). A length of 0 gives
            a stage that outputs silence. Allocates: [not while audio runs] */
        void init (int blockSize, const float* impulseResponse, int length);

        /** Replaces output[0 .. length-1] with the convolution of the input. [audio] or [tail thread] */
        void process (const float* input, float* output, int length) noexcept;

        /** Clears the delay line and the overlap. [not while processing] */
        void reset() noexcept;

        bool isActive() const noexcept { return numPartitions > 0; }
        int getBlockSize() const noexcept { return blockSize; }

    private:
        static void multiplyAdd (float* accumulator, const float* a, const float* b, int numBins) noexcept;

        int blockSize = 0, fftSize = 0, numBins = 0, numPartitions = 0, current = 0, inputPosition = 0;
        std::unique_ptr<juce::dsp::FFT> fft;
        std::vector<std::vector<float>> irSpectra, inputSpectra;
        std::vector<float> inputBlock, fftBuffer, preMultiplied, overlap;
    };

    /** Creates the convolver empty (it outputs silence) and starts its tail thread. [message] */
    MultiThreadedFFTConvolver();

    /** Stops the tail thread (waits at most 1000 ms), then frees the stages. [not while audio runs] */
    ~MultiThreadedFFTConvolver();

    /** Partitions the response: the head stage with headBlockSize, the tail with tailBlockSize
        (both powers of two, tail >= head). Allocates: [not while audio runs] */
    void init (int headBlockSize, int tailBlockSize, const float* impulseResponse, int length);

    /** Replaces output[0 .. length-1] with the convolution of input (the two may not overlap).
        Allocates nothing; at the end of a tail block it may wait for the tail thread's work on
        the block before. [audio] */
    void process (const float* input, float* output, int length) noexcept;

    /** Hands the collected tail block to the tail thread. [audio] */
    void startBackgroundProcessing() noexcept;

    /** Returns once the tail thread has finished the work it was handed. [audio] */
    void waitForBackgroundProcessing() noexcept;

    int getHeadBlockSize() const noexcept { return headBlockSize; }
    int getTailBlockSize() const noexcept { return tailBlockSize; }
    int getLength() const noexcept { return irLength; }

    /** The smallest power of two >= blockSize, at most maxHeadBlockSize. [any] */
    static int headBlockSizeFor (int blockSize) noexcept;

    /** min(8192, max(head, the smallest power of two >= length - head)); head when length <= head. [any] */
    static int tailBlockSizeFor (int headBlock, int length) noexcept;

    static constexpr const char* threadName = "MultiThreadedFFTConvolverThread";
    static constexpr int maxHeadBlockSize = 8192;

private:
    class BackgroundThread : public juce::Thread
    {
    public:
        explicit BackgroundThread (MultiThreadedFFTConvolver& ownerToUse) :
            juce::Thread (MultiThreadedFFTConvolver::threadName), owner (ownerToUse)
        {
        }
        void run() override;

        juce::WaitableEvent wakeUp, finished;

    private:
        MultiThreadedFFTConvolver& owner;
    };

    void doBackgroundProcessing() noexcept;

    int headBlockSize = 0, tailBlockSize = 0, irLength = 0, tailPosition = 0;
    UniformStage head, tail;
    std::vector<float> tailInput, tailJobInput, tailOutputA, tailOutputB;
    float* tailOutputInUse = nullptr; // read by the audio thread
    float* tailOutputComputed = nullptr; // written by the tail thread
    std::atomic<bool> pending { false };
    BackgroundThread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultiThreadedFFTConvolver)
};
