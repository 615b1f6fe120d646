#include "QSConvolutionProcessor.h"
#include "engine/QSCheckedWavAudioFormat.h"

#include "core/QSFileUtilities.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float wetScale = 0.25f;

/** The most samples (frames x channels) of a response that are read: a header may claim far more
    frames than its file holds, and reading them would allocate gigabytes for a small file. */
constexpr juce::int64 maximumResponseSamples = (juce::int64) 32 * 1024 * 1024;
} // namespace

QSConvolutionProcessor::QSConvolutionProcessor()
{
    QSCheckedWavAudioFormat::registerFormats (formatManager);
    tailIdle.prepare (sampleRate);
}

QSConvolutionProcessor::~QSConvolutionProcessor()
{
    // No setting report may reach the processor while its convolvers go.
    if (effectSetting != nullptr)
        effectSetting->removeListener (this);

    const juce::ScopedLock sl (convolverLock);
    ready = false;
    leftConvolver.reset();
    rightConvolver.reset();
}

void QSConvolutionProcessor::updateFromSettings()
{
    if (effectSetting == nullptr)
        return;

    enabled = effectSetting->enabled.load();
    const float settingMix = effectSetting->mix.load();
    mix = std::isfinite (settingMix) ? juce::jlimit (0.0f, 1.0f, settingMix) : 0.5f;

    // The setting resolves a file that is not there to an empty path, which loads nothing; the
    // name the preset gave is reported here, once, so that the user learns which file is missing.
    const juce::String& resolved = effectSetting->getIrFile();
    const juce::String named = effectSetting->getNode()[QSIdentifiers::irFile].toString();

    if (resolved.isEmpty() && named.isNotEmpty() && named != reportedMissingPath)
        qsLogWarning ("Convolution file doesn't exist: " + named);

    reportedMissingPath = resolved.isEmpty() ? named : juce::String();
    loadImpulseResponse (resolved);
}

void QSConvolutionProcessor::loadImpulseResponse (const juce::String& path)
{
    const std::lock_guard<std::mutex> guard (buildLock);

    if (path == irPath)
        return;

    const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    // Checked again here: the path was resolved earlier and may name something else by now.
    if (file == juce::File() || !isRegularFile (file))
    {
        qsLogWarning ("Convolution file doesn't exist: " + path);
        irPath = {};
        irFileBuffer.setSize (0, 0);
        return;
    }

    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (file));

    if (reader == nullptr || reader->numChannels <= 0 || reader->lengthInSamples > std::numeric_limits<int>::max()
        || reader->lengthInSamples * (juce::int64) reader->numChannels > maximumResponseSamples)
    {
        qsLogWarning ("Unable to create a reader for Convolution file: " + path);
        return;
    }

    ++numFileReads;
    irFileBuffer.setSize (0, 0);
    irFileBuffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    irFileBuffer.clear();
    reader->read (&irFileBuffer, 0, (int) reader->lengthInSamples, 0, true, true);
    irFileSampleRate = (int) reader->sampleRate;
    reader.reset();

    if (preparedRate > 0 && preparedBlockSizeForConvolvers > 0)
        rebuildConvolvers (preparedRate, preparedBlockSizeForConvolvers, true);

    irPath = path;
}

void QSConvolutionProcessor::prepareToPlay (double newSampleRate, int blockSize)
{
    if (newSampleRate <= 0.0 || blockSize <= 0)
        return;

    const std::lock_guard<std::mutex> guard (buildLock);

    // The wet buffer follows the largest piece the base class hands out.
    const int largestPiece = juce::jmax (blockSize, preparedBlockSize);

    if (wetBuffer.getNumSamples() < largestPiece)
        wetBuffer.setSize (2, largestPiece);

    if ((int) newSampleRate == preparedRate && blockSize == preparedBlockSizeForConvolvers)
        return;

    tailIdle.prepare (newSampleRate);
    sampleRate = newSampleRate;
    rebuildConvolvers ((int) newSampleRate, blockSize, false);
    preparedRate = (int) newSampleRate;
    preparedBlockSizeForConvolvers = blockSize;
}

juce::AudioBuffer<float> QSConvolutionProcessor::resample (const juce::AudioBuffer<float>& source, int fileRate, int rate)
{
    const float ratio = (float) fileRate / (float) rate;
    const int inLength = source.getNumSamples();
    const int outLength = (int) std::ceil ((double) inLength / (double) ratio);
    juce::AudioBuffer<float> result (source.getNumChannels(), juce::jmax (0, outLength));

    // Four-point Lagrange interpolation at input position n x ratio. Output n lines up with
    // input n x ratio exactly: the platform's streaming interpolator would put the whole
    // response two input samples late and drop its last two.
    for (int channel = 0; channel < source.getNumChannels(); ++channel)
    {
        const float* in = source.getReadPointer (channel);
        float* out = result.getWritePointer (channel);
        const auto at = [in, inLength] (int i) { return i >= 0 && i < inLength ? (double) in[i] : 0.0; };

        for (int n = 0; n < outLength; ++n)
        {
            const double position = (double) n * (double) ratio;
            const int i = (int) std::floor (position);
            const double t = position - (double) i;
            const double value = -t * (t - 1.0) * (t - 2.0) / 6.0 * at (i - 1) + (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0 * at (i)
                                 - (t + 1.0) * t * (t - 2.0) / 2.0 * at (i + 1) + (t + 1.0) * t * (t - 1.0) / 6.0 * at (i + 2);
            out[n] = (float) (value * (double) ratio);
        }
    }

    return result;
}

void QSConvolutionProcessor::rebuildConvolvers (int rate, int blockSize, bool force)
{
    // Called with buildLock held.
    if (irFileBuffer.getNumSamples() == 0 || irFileBuffer.getNumChannels() == 0)
    {
        irBuffer.setSize (0, 0);
        return;
    }

    if (rate != irBufferRate || force)
    {
        if (rate == irFileSampleRate)
            irBuffer.makeCopyOf (irFileBuffer);
        else
            irBuffer = resample (irFileBuffer, irFileSampleRate, rate);

        irBufferRate = rate;
    }

    const int length = irBuffer.getNumSamples();
    const int head = MultiThreadedFFTConvolver::headBlockSizeFor (blockSize);
    const int tail = MultiThreadedFFTConvolver::tailBlockSizeFor (head, length);

    auto left = std::make_unique<MultiThreadedFFTConvolver>();
    auto right = std::make_unique<MultiThreadedFFTConvolver>();
    left->init (head, tail, irBuffer.getReadPointer (0), length);
    right->init (head, tail, irBuffer.getReadPointer (irBuffer.getNumChannels() >= 2 ? 1 : 0), length);

    {
        const juce::ScopedLock sl (convolverLock);
        std::swap (leftConvolver, left);
        std::swap (rightConvolver, right);
        ready = true;
    }

    // left and right now hold the previous pair, which goes here, off the audio thread.
}

void QSConvolutionProcessor::processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    if (!enabled.load (std::memory_order_relaxed) || !ready.load (std::memory_order_acquire))
        return;

    const float mixInUse = mix.load (std::memory_order_relaxed);

    if (skipWhenInactive.load (std::memory_order_relaxed) && mixInUse < 0.00001f)
        return;

    juce::ScopedNoDenormals noDenormals;

    if (tailIdle.beginSubBlock (buffer, startSample, numSamples))
        return;

    const juce::ScopedTryLock sl (convolverLock);

    if (sl.isLocked() && leftConvolver != nullptr && rightConvolver != nullptr && wetBuffer.getNumSamples() > 0)
    {
        const int channels = juce::jmin (2, buffer.getNumChannels());
        const float dryGain = 1.0f - mixInUse;
        const float wetGain = wetScale * mixInUse;

        for (int done = 0; done < numSamples;)
        {
            const int piece = juce::jmin (numSamples - done, wetBuffer.getNumSamples());

            for (int channel = 0; channel < channels; ++channel)
            {
                float* samples = buffer.getWritePointer (channel, startSample + done);
                float* wet = wetBuffer.getWritePointer (channel);
                (channel == 0 ? leftConvolver : rightConvolver)->process (samples, wet, piece);

                for (int i = 0; i < piece; ++i)
                    samples[i] = dryGain * samples[i] + wetGain * wet[i];
            }

            done += piece;
        }
    }

    tailIdle.endSubBlock (buffer, startSample, numSamples);
}
