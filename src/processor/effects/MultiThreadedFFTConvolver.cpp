/*
 * Convolves a stream with a loaded response, mixing a part computed in the caller's thread with
 * one computed in the background. init must load a response before process yields anything but
 * silence. Each process call runs the head, adds finished tail output and, whenever a tail block
 * fills up, waits, swaps buffers and hands over the next job. The pending flag decides who owns
 * the tail stage, tailJobInput and tailOutputComputed: the background thread while it is true, the
 * caller while it is false.
 */
#include "MultiThreadedFFTConvolver.h"

#include <algorithm>

//==============================================================================
void MultiThreadedFFTConvolver::UniformStage::init (int newBlockSize, const float* impulseResponse, int length)
{
    // The transform order is the base-2 logarithm of the size, so only powers of two fit: a block
    // of 512 gives 1024 points, order 10 and 513 bins.
    jassert (juce::isPowerOfTwo (newBlockSize));

    blockSize = juce::jmax (1, newBlockSize);
    fftSize = 2 * blockSize;
    // The spectrum of a real signal is mirrored, so bins 0 to blockSize hold all of it, each as a
    // real and an imaginary float.
    numBins = blockSize + 1;
    // Rounds up so that a partial last partition counts: 1000 samples in blocks of 256 give 4
    // partitions, the last holding 232 samples.
    numPartitions = (impulseResponse != nullptr && length > 0) ? (length + blockSize - 1) / blockSize : 0;
    current = 0;
    inputPosition = 0;
    irSpectra.clear();
    inputSpectra.clear();

    if (numPartitions == 0)
    {
        fft.reset();
        inputBlock.clear();
        fftBuffer.clear();
        preMultiplied.clear();
        overlap.clear();
        return;
    }

    fft = std::make_unique<juce::dsp::FFT> (juce::roundToInt (std::log2 ((double) fftSize)));
    // JUCE's real-only transforms work in place and need room for twice as many floats as points.
    fftBuffer.assign ((size_t) (2 * fftSize), 0.0f);
    irSpectra.resize ((size_t) numPartitions);
    inputSpectra.assign ((size_t) numPartitions, std::vector<float> ((size_t) (2 * numBins), 0.0f));

    for (int k = 0; k < numPartitions; ++k)
    {
        // The previous transform left its spectrum here. The zeros behind the copied samples also
        // keep the circular convolution from wrapping around into the block.
        std::fill (fftBuffer.begin(), fftBuffer.end(), 0.0f);
        const int start = k * blockSize;
        const int count = juce::jmin (blockSize, length - start);
        std::copy (impulseResponse + start, impulseResponse + start + count, fftBuffer.begin());
        fft->performRealOnlyForwardTransform (fftBuffer.data(), true);
        irSpectra[(size_t) k].assign (fftBuffer.begin(), fftBuffer.begin() + 2 * numBins);
    }

    inputBlock.assign ((size_t) blockSize, 0.0f);
    preMultiplied.assign ((size_t) (2 * numBins), 0.0f);
    overlap.assign ((size_t) blockSize, 0.0f);
}

void MultiThreadedFFTConvolver::UniformStage::reset() noexcept
{
    // irSpectra stays, so the response remains loaded. fftBuffer needs no clearing because process
    // fills it before reading it.
    for (auto& spectrum : inputSpectra)
        std::fill (spectrum.begin(), spectrum.end(), 0.0f);

    std::fill (inputBlock.begin(), inputBlock.end(), 0.0f);
    std::fill (preMultiplied.begin(), preMultiplied.end(), 0.0f);
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    current = 0;
    inputPosition = 0;
}

void MultiThreadedFFTConvolver::UniformStage::multiplyAdd (float* accumulator, const float* a, const float* b, int bins) noexcept
{
    for (int i = 0; i < bins; ++i)
    {
        // Bins are interleaved real and imaginary pairs: (1 + 2i) times (3 + 4i) adds -5 to the
        // real part and 10 to the imaginary part.
        const float ar = a[2 * i], ai = a[2 * i + 1], br = b[2 * i], bi = b[2 * i + 1];
        accumulator[2 * i] += ar * br - ai * bi;
        accumulator[2 * i + 1] += ar * bi + ai * br;
    }
}

void MultiThreadedFFTConvolver::UniformStage::process (const float* input, float* output, int length) noexcept
{
    if (numPartitions == 0)
    {
        std::fill (output, output + length, 0.0f);
        return;
    }

    int done = 0;

    while (done < length)
    {
        // A chunk never crosses a block boundary: with a block of 256, position 200 and 100
        // samples to go, it takes 56 and then 44.
        const int chunk = juce::jmin (length - done, blockSize - inputPosition);
        std::copy (input + done, input + done + chunk, inputBlock.begin() + inputPosition);

        // The block as filled so far, zero-padded to the transform size.
        std::copy (inputBlock.begin(), inputBlock.end(), fftBuffer.begin());
        std::fill (fftBuffer.begin() + blockSize, fftBuffer.end(), 0.0f);
        fft->performRealOnlyForwardTransform (fftBuffer.data(), true);
        // While the block fills, each further chunk overwrites this slot with a more complete
        // spectrum.
        auto& spectrum = inputSpectra[(size_t) current];
        std::copy (fftBuffer.begin(), fftBuffer.begin() + 2 * numBins, spectrum.begin());

        // The older blocks' share changes only when a new block begins.
        if (inputPosition == 0)
        {
            std::fill (preMultiplied.begin(), preMultiplied.end(), 0.0f);

            // Starts at 1 because partition 0 belongs to the block still being filled and is added
            // separately below.
            for (int k = 1; k < numPartitions; ++k)
            {
                // Adding numPartitions avoids a negative remainder: with 4 partitions, current 1
                // and k 3, the slot is 2.
                const int slot = (current - k + numPartitions) % numPartitions;
                multiplyAdd (preMultiplied.data(), inputSpectra[(size_t) slot].data(), irSpectra[(size_t) k].data(), numBins);
            }
        }

        // Works on a copy, since later chunks of the same block need the older blocks' sum again.
        std::copy (preMultiplied.begin(), preMultiplied.end(), fftBuffer.begin());
        std::fill (fftBuffer.begin() + 2 * numBins, fftBuffer.end(), 0.0f);
        multiplyAdd (fftBuffer.data(), spectrum.data(), irSpectra[0].data(), numBins);
        fft->performRealOnlyInverseTransform (fftBuffer.data());

        for (int i = 0; i < chunk; ++i)
            output[done + i] = fftBuffer[(size_t) (inputPosition + i)] + overlap[(size_t) (inputPosition + i)];

        inputPosition += chunk;
        done += chunk;

        if (inputPosition == blockSize)
        {
            // Must follow the output loop, which still reads the old overlap. The second half
            // replaces it rather than adding to it, because the inverse transform already covers
            // all partitions.
            std::copy (fftBuffer.begin() + blockSize, fftBuffer.begin() + 2 * blockSize, overlap.begin());
            std::fill (inputBlock.begin(), inputBlock.end(), 0.0f);
            // The next block takes over the slot with the oldest spectrum, which no partition
            // needs any more.
            current = (current + 1) % numPartitions;
            inputPosition = 0;
        }
    }
}

//==============================================================================
MultiThreadedFFTConvolver::MultiThreadedFFTConvolver() : thread (*this)
{
    // Above normal, so that a busy machine still finishes a tail block within the next one and
    // the audio thread's wait at the end of a tail block finds the work done.
    thread.startThread (juce::Thread::Priority::high);
}

MultiThreadedFFTConvolver::~MultiThreadedFFTConvolver()
{
    // The flag is set before the wake-up, so the thread sees it as soon as it wakes. stopThread
    // does not signal wakeUp, and without that the thread could sleep on for up to 500 ms.
    thread.signalThreadShouldExit();
    thread.wakeUp.signal();
    thread.stopThread (1000);
}

int MultiThreadedFFTConvolver::headBlockSizeFor (int blockSize) noexcept
{
    // The platform's FFT takes its scratch memory from the heap above 16384 points; the head
    // runs on the audio thread, so its partitions stop at 8192 (longer blocks go in pieces).
    return juce::jmin (maxHeadBlockSize, juce::nextPowerOfTwo (juce::jmax (1, blockSize)));
}

int MultiThreadedFFTConvolver::tailBlockSizeFor (int headBlock, int length) noexcept
{
    if (length <= headBlock)
        return headBlock;

    // With a head of 512, a length of 3000 leaves 2488 and gives 4096; a length of 48000 would
    // give 65536 and is cut to 8192.
    return juce::jmin (8192, juce::jmax (headBlock, juce::nextPowerOfTwo (length - headBlock)));
}

void MultiThreadedFFTConvolver::init (int newHeadBlockSize, int newTailBlockSize, const float* impulseResponse, int length)
{
    // A job may still be using the tail stage and its buffers, which are rebuilt below.
    waitForBackgroundProcessing();

    headBlockSize = juce::jmax (1, newHeadBlockSize);
    tailBlockSize = juce::jmax (headBlockSize, newTailBlockSize);
    irLength = impulseResponse != nullptr ? juce::jmax (0, length) : 0;
    tailPosition = 0;

    // The tail's output for a block is read two tail blocks after that block's input began.
    const int headLength = juce::jmin (irLength, 2 * tailBlockSize);
    head.init (headBlockSize, impulseResponse, headLength);

    // With 48000 samples and a tail block of 8192, the head takes 16384 and the tail 31616, which
    // makes 4 tail partitions.
    const int tailLength = irLength - headLength;
    tail.init (tailBlockSize, tailLength > 0 ? impulseResponse + headLength : nullptr, tailLength);

    const size_t tailBufferSize = tail.isActive() ? (size_t) tailBlockSize : 0;
    tailInput.assign (tailBufferSize, 0.0f);
    tailJobInput.assign (tailBufferSize, 0.0f);
    tailOutputA.assign (tailBufferSize, 0.0f);
    tailOutputB.assign (tailBufferSize, 0.0f);
    // Both buffers start silent. A is read during the first tail block and B during the second;
    // the result for the first block of input goes into A and is heard from the third block on.
    tailOutputInUse = tailOutputA.data();
    tailOutputComputed = tailOutputB.data();
}

void MultiThreadedFFTConvolver::process (const float* input, float* output, int length) noexcept
{
    // The head overwrites output, so it runs before the tail is added. Input is read again below,
    // which is why the two buffers must not overlap.
    head.process (input, output, length);

    if (!tail.isActive())
        return;

    int done = 0;

    while (done < length)
    {
        const int chunk = juce::jmin (length - done, tailBlockSize - tailPosition);
        std::copy (input + done, input + done + chunk, tailInput.begin() + tailPosition);

        for (int i = 0; i < chunk; ++i)
            output[done + i] += tailOutputInUse[tailPosition + i];

        tailPosition += chunk;
        done += chunk;

        if (tailPosition == tailBlockSize)
        {
            // The order matters: the wait gives the buffers back to this thread, and both swaps
            // must be done before the next job starts reading them. Swapping the vectors exchanges
            // their storage without allocating.
            waitForBackgroundProcessing();
            std::swap (tailOutputInUse, tailOutputComputed);
            tailInput.swap (tailJobInput);
            startBackgroundProcessing();
            tailPosition = 0;
        }
    }
}

void MultiThreadedFFTConvolver::startBackgroundProcessing() noexcept
{
    // The release store publishes the swapped buffers to the thread. If the signal comes just
    // before the thread starts to wait, the event stays set and that wait returns at once.
    pending.store (true, std::memory_order_release);
    thread.wakeUp.signal();
}

// Loops on pending because finished may still be signalled from an earlier block that nobody
// waited for; such a leftover ends one wait but not the loop.
void MultiThreadedFFTConvolver::waitForBackgroundProcessing() noexcept
{
    // The work was handed over one tail block ago; the wait covers all of it. A thread that
    // has stopped can finish nothing, so it is not waited for.
    while (pending.load (std::memory_order_acquire) && thread.isThreadRunning())
        thread.finished.wait (100);
}

void MultiThreadedFFTConvolver::doBackgroundProcessing() noexcept
{
    // A job is one whole tail block, so the stage ends at input position 0 and makes one forward
    // transform per job.
    tail.process (tailJobInput.data(), tailOutputComputed, tailBlockSize);
}

void MultiThreadedFFTConvolver::BackgroundThread::run()
{
    while (!threadShouldExit())
    {
        if (owner.pending.load (std::memory_order_acquire))
        {
            owner.doBackgroundProcessing();
            // Cleared only after the output is complete, and before the signal, so a woken waiter
            // finds the flag false and the results visible.
            owner.pending.store (false, std::memory_order_release);
            finished.signal();
        }

        // The timeout makes the loop look at the exit flag and pending again even without a
        // signal.
        wakeUp.wait (500);
    }
}
