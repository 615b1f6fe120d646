/*
 * Compares the FFT convolver, and the convolution effect built on it, with a plain time-domain
 * convolution. Signals come from fixed seeds; the fixture writes responses as WAV files into a
 * scratch folder, builds a setting that finds them through FolderServices, and lets the factory
 * create the processor. A processor needs its setting and a prepare before render() pushes audio
 * through it block by block, and relativeError() then judges the result. Fully wet output is a
 * quarter of the raw convolution, hence the factor 0.25 throughout. Other tests cover lost files,
 * allocation and responses swapped while an audio thread runs.
 */
#include "processor/effects/QSConvolutionProcessor.h"
#include "QSAllocationCounter.h"
#include "QSEffectGuardSupport.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "library/QSAssetPaths.h"
#include "model/QSEffectSetting.h"
#include "model/QSLibraryServices.h"
#include "processor/effects/MultiThreadedFFTConvolver.h"
#include "processor/effects/QSEffectChain.h"
#include "processor/effects/QSEffectProcessorFactory.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
using Signal = std::vector<float>;

// Sample i is scaled by exp(-i / decaySamples), so at i = decaySamples the envelope has fallen to
// about 0.37. The same seed gives the same noise, so a response can be recreated exactly.
Signal makeDecayingNoise (int length, unsigned seed, double decaySamples)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    Signal signal ((size_t) length);

    for (int i = 0; i < length; ++i)
        signal[(size_t) i] = uniform (random) * (float) std::exp (-(double) i / decaySamples);

    return signal;
}

/** A sparse input: a burst of noise at the start, then single impulses, so that a direct
    convolution with a long response stays cheap. */
Signal makeSparseInput (int length, unsigned seed)
{
    Signal input ((size_t) length, 0.0f);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    // The limit keeps inputs shorter than the burst within bounds.
    for (int i = 0; i < juce::jmin (300, length); ++i)
        input[(size_t) i] = uniform (random);

    // Impulses land at 1000, 8919, 16838 and so on. The step is odd, so their offsets within
    // power-of-two blocks keep changing.
    for (int position = 1000; position < length; position += 7919)
        input[(size_t) position] = uniform (random);

    return input;
}

// The reference result: each input sample adds a scaled copy of the response at its own position.
// With input {1, 0, 2}, response {1, 0.5} and length 3 the output is {1, 0.5, 2}; the last echo
// falls past the end and is dropped.
Signal convolveDirectly (const Signal& input, const Signal& response, int outputLength)
{
    // Sums in double, so that the reference's own rounding stays well below the tolerances used in
    // the tests.
    std::vector<double> output ((size_t) outputLength, 0.0);

    for (size_t i = 0; i < input.size(); ++i)
    {
        // Skipping zeros is what makes the sparse inputs cheap: the cost grows with the number of
        // non-zero samples, not with the input's length.
        if (input[i] == 0.0f)
            continue;

        for (size_t k = 0; k < response.size() && i + k < (size_t) outputLength; ++k)
            output[i + k] += (double) input[i] * response[k];
    }

    return Signal (output.begin(), output.end());
}

/** The largest difference relative to the reference's peak. */
double relativeError (const Signal& actual, const Signal& expected)
{
    double peak = 0.0, error = 0.0;

    // Runs over the reference's length, so the actual signal must be at least as long.
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = juce::jmax (peak, (double) std::abs (expected[i]));
        error = juce::jmax (error, (double) std::abs (actual[i] - expected[i]));
    }

    // The tiny floor avoids dividing by zero for a silent reference: two silent signals give 0,
    // and a difference from silence gives a huge error.
    return error / juce::jmax (1.0e-30, peak);
}

/** Runs the input through the convolver in calls of varying length up to maxCall. */
Signal runConvolver (MultiThreadedFFTConvolver& convolver, const Signal& input, int maxCall, unsigned seed)
{
    Signal output (input.size(), 0.0f);
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> callLength (1, maxCall);

    // Call lengths are at least 1, so the loop advances each time, and the last call is cut to
    // what remains. Varying lengths make the calls drift against the convolver's internal blocks.
    for (size_t done = 0; done < input.size();)
    {
        const size_t n = juce::jmin ((size_t) callLength (random), input.size() - done);
        convolver.process (input.data() + done, output.data() + done, (int) n);
        done += n;
    }

    return output;
}

// The first channel sets the length, so the others must be just as long. A failed ASSERT returns
// from this helper, not from the calling test.
void writeWav (const juce::File& file, const std::vector<Signal>& channels, double rate)
{
    // An output stream opened on an existing file continues at its end, so an old file has to go
    // first.
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
    ASSERT_NE (stream, nullptr);
    // 32 bits are written as floating point, so samples beyond full scale survive, as the doubled
    // response in the swapping test needs.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned) channels.size(), 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream once it has been created. Releasing it only after the check
    // avoids a double delete, while a failed creation still leaves the stream to its unique_ptr.
    stream.release();

    juce::AudioBuffer<float> buffer ((int) channels.size(), (int) channels[0].size());

    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom ((int) c, 0, channels[c].data(), (int) channels[c].size());

    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

/** Resolves asset paths inside one folder, as the library manager does for a preset. */
class FolderServices : public QSLibraryServices
{
public:
    explicit FolderServices (juce::File folderToUse) : folder (std::move (folderToUse)) { }
    void addLoadingMessage (const juce::String&) override { }
    juce::String resolveAssetPath (const juce::String& path) const override
    {
        return QSAssetPaths::resolveAssetPath (path, folder, {});
    }

    juce::File folder;
};

class QSConvolutionProcessorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = qstest::makeScratchFolder ("convolution");
        // Settings receive a plain pointer to this object, so the fixture keeps it alive for the
        // duration of the test.
        services = std::make_unique<FolderServices> (folder);
    }

    // Builds the node a preset's effect element would give. The mix goes in as it is, including
    // out-of-range values and NaN.
    std::shared_ptr<QSEffectSetting> makeSetting (const juce::String& irFile, float mix)
    {
        juce::ValueTree node (QSIdentifiers::effect);
        node.setProperty (QSIdentifiers::type, "convolution", nullptr);
        node.setProperty (QSIdentifiers::irFile, irFile, nullptr);
        node.setProperty (QSIdentifiers::mix, mix, nullptr);
        return std::make_shared<QSEffectSetting> (services.get(), node);
    }

    std::unique_ptr<QSConvolutionProcessor> makeProcessor (const juce::String& irFile, float mix, double rate, int blockSize)
    {
        auto setting = makeSetting (irFile, mix);
        auto created = QSEffectProcessorFactory::create (setting->type.load(), setting, nullptr);
        // The cast works on the plain pointer while the factory's result keeps ownership. On a
        // failed cast, null is returned and the created object is still deleted.
        std::unique_ptr<QSConvolutionProcessor> processor (dynamic_cast<QSConvolutionProcessor*> (created.get()));

        if (processor != nullptr)
        {
            created.release();
            processor->prepareProcessor (rate, blockSize, 2);
        }

        return processor;
    }

    /** Runs two channels through the processor in blocks; gives the output channels. */
    static std::vector<Signal> render (QSModulatableProcessorBase& processor, const std::vector<Signal>& input, int blockSize)
    {
        const int channels = (int) input.size();
        const int length = (int) input[0].size();
        std::vector<Signal> output ((size_t) channels, Signal ((size_t) length));
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < length; start += blockSize)
        {
            // The last block may be shorter: 3000 samples in blocks of 256 make 11 full blocks and
            // one of 184.
            const int n = juce::jmin (blockSize, length - start);
            // The final flag keeps the existing memory when the buffer shrinks for the last block.
            buffer.setSize (channels, n, false, false, true);

            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

            processor.processWithModulation (buffer, midi, nullptr, QSBindingLevel::instrument, -1, 0, nullptr, 0);

            for (int c = 0; c < channels; ++c)
                std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].data() + start);
        }

        return output;
    }

    // Takes the signal by value, so the caller's copy stays unscaled.
    static Signal scaled (Signal signal, float factor)
    {
        for (auto& x : signal)
            x *= factor;

        return signal;
    }

    juce::File folder;
    std::unique_ptr<FolderServices> services;
};
} // namespace

TEST (MultiThreadedFFTConvolverTest, BlockSizesFollowTheBlockAndTheResponseLength)
{
    // The head size is the block rounded up to a power of two and capped at 8192, so 480 gives 512
    // and 20000 gives 8192.
    EXPECT_EQ (MultiThreadedFFTConvolver::headBlockSizeFor (480), 512);
    EXPECT_EQ (MultiThreadedFFTConvolver::headBlockSizeFor (512), 512);
    EXPECT_EQ (MultiThreadedFFTConvolver::headBlockSizeFor (1), 1);
    EXPECT_EQ (MultiThreadedFFTConvolver::headBlockSizeFor (20000), 8192);
    EXPECT_EQ (MultiThreadedFFTConvolver::tailBlockSizeFor (512, 100000), 8192);
    // The tail does not drop below the head: 300 and 600 both stay at 512, even though 600 would
    // round up to 1024. With a head of 64 a response of 3000 gets 4096, and 100000 stops at 8192.
    EXPECT_EQ (MultiThreadedFFTConvolver::tailBlockSizeFor (512, 600), 512);
    EXPECT_EQ (MultiThreadedFFTConvolver::tailBlockSizeFor (512, 300), 512);
    EXPECT_EQ (MultiThreadedFFTConvolver::tailBlockSizeFor (64, 3000), 4096);
}

TEST (MultiThreadedFFTConvolverTest, MatchesADirectConvolution)
{
    struct Case
    {
        int irLength, blockSize, maxCall;
    };

    // Short responses (head stage only), and responses longer than two tail blocks, so that the
    // tail thread's share is checked too; calls of every length up to the block size.
    const Case cases[] = { { 1, 64, 64 },        { 37, 64, 64 },       { 600, 480, 480 },
                           { 5000, 128, 128 },   { 3000, 64, 17 },     { 20000, 256, 256 },
                           { 100000, 512, 512 }, { 144000, 480, 480 }, { 40000, 20000, 20000 } };

    for (const auto& c : cases)
    {
        // The decay is about a quarter of the length, so the envelope still stands near 2 % at the
        // end of a long response and errors in its last part remain measurable.
        const Signal response = makeDecayingNoise (c.irLength, (unsigned) c.irLength, c.irLength / 4.0 + 1.0);
        // Running 30000 samples past the response's length makes sure its far end reaches the
        // output.
        const Signal input = makeSparseInput (c.irLength + 30000, 5);
        const Signal expected = convolveDirectly (input, response, (int) input.size());

        MultiThreadedFFTConvolver convolver;
        // The head need not equal the block: 480 becomes 512, and 20000 is capped at 8192, so that
        // case also makes calls longer than the head.
        const int head = MultiThreadedFFTConvolver::headBlockSizeFor (c.blockSize);
        convolver.init (head, MultiThreadedFFTConvolver::tailBlockSizeFor (head, c.irLength), response.data(), c.irLength);
        const Signal actual = runConvolver (convolver, input, c.maxCall, 9);

        EXPECT_LT (relativeError (actual, expected), 1.0e-4) << "length " << c.irLength << ", block " << c.blockSize;
    }
}

TEST (MultiThreadedFFTConvolverTest, AnEmptyResponseGivesSilence)
{
    MultiThreadedFFTConvolver convolver;
    // A null pointer is a valid response as long as the length is 0.
    convolver.init (64, 64, nullptr, 0);
    const Signal input = makeSparseInput (1000, 2);
    const Signal output = runConvolver (convolver, input, 64, 1);

    for (float y : output)
        ASSERT_EQ (y, 0.0f);
}

// The files have the processor's rate, so no resampling takes part. A mono response must serve
// both channels, while a stereo file gives each channel its own.
TEST_F (QSConvolutionProcessorTest, ConvolvesMonoAndStereoResponsesAgainstDirectConvolution)
{
    const Signal left = makeDecayingNoise (700, 1, 150.0), right = makeDecayingNoise (700, 2, 150.0);
    writeWav (folder.getChildFile ("mono.wav"), { left }, 48000.0);
    writeWav (folder.getChildFile ("stereo.wav"), { left, right }, 48000.0);
    // The two channels get different inputs, so crossed channels would show up as an error.
    const std::vector<Signal> input { makeSparseInput (6000, 3), makeSparseInput (6000, 4) };

    for (const auto* name : { "mono.wav", "stereo.wav" })
    {
        auto processor = makeProcessor (name, 1.0f, 48000.0, 480);
        ASSERT_NE (processor, nullptr);
        ASSERT_TRUE (processor->isReady()) << name;

        const auto output = render (*processor, input, 480);
        const Signal& rightResponse = juce::String (name) == "stereo.wav" ? right : left;

        // Mix 1: a quarter of the convolved signal, no dry signal.
        EXPECT_LT (relativeError (output[0], scaled (convolveDirectly (input[0], left, 6000), 0.25f)), 1.0e-4) << name;
        EXPECT_LT (relativeError (output[1], scaled (convolveDirectly (input[1], rightResponse, 6000), 0.25f)), 1.0e-4) << name;
    }
}

TEST_F (QSConvolutionProcessorTest, MixesDryAndWet)
{
    const Signal response = makeDecayingNoise (300, 7, 60.0);
    writeWav (folder.getChildFile ("ir.wav"), { response }, 44100.0);
    const std::vector<Signal> input { makeSparseInput (3000, 5), makeSparseInput (3000, 6) };

    auto processor = makeProcessor ("ir.wav", 0.4f, 44100.0, 256);
    ASSERT_NE (processor, nullptr);
    const auto output = render (*processor, input, 256);
    const Signal wet = convolveDirectly (input[0], response, 3000);
    Signal expected (3000);

    // The dry part is weighted by 1 - mix and the wet part by 0.25 x mix, so a mix of 0.4 gives
    // 0.6 dry and 0.1 wet.
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = 0.6f * input[0][i] + 0.25f * 0.4f * wet[i];

    EXPECT_LT (relativeError (output[0], expected), 1.0e-4);

    // Mix 0 with the skip flag leaves the audio untouched.
    processor->mix = 0.0f;
    processor->skipWhenInactive = true;
    const auto untouched = render (*processor, input, 256);
    // Exact equality is possible here because skipped audio is not computed at all, not even
    // multiplied by 1.
    EXPECT_EQ (untouched[0], input[0]);
    EXPECT_EQ (untouched[1], input[1]);
}

TEST_F (QSConvolutionProcessorTest, AResponseAt44100IsResampledFor48000)
{
    // A smooth response (well below both Nyquist frequencies), so that its samples at 48 kHz are
    // known exactly; the interpolation error stays far below the tolerance of 0.5 % of the peak.
    const auto smoothResponse = [] (double seconds)
    {
        // The decay leaves about 0.1 % of the starting envelope at the end of the 1000 samples, so
        // cutting the response there adds hardly any error.
        return (float) (std::exp (-seconds * 300.0)
                        * (std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * seconds)
                           + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1250.0 * seconds + 0.3)));
    };

    const int fileLength = 1000;
    Signal fileResponse ((size_t) fileLength);

    for (int i = 0; i < fileLength; ++i)
        fileResponse[(size_t) i] = smoothResponse (i / 44100.0);

    writeWav (folder.getChildFile ("ir44.wav"), { fileResponse }, 44100.0);
    auto processor = makeProcessor ("ir44.wav", 1.0f, 48000.0, 512);
    ASSERT_NE (processor, nullptr);

    const float ratio = 44100.0f / 48000.0f;
    // The ratio is 0.91875, and 1000 / 0.91875 is 1088.4, so the resampled response has 1089
    // samples.
    const int expectedLength = (int) std::ceil (fileLength / (double) ratio);
    ASSERT_EQ (processor->getImpulseResponse().getNumSamples(), expectedLength);
    EXPECT_EQ (processor->getImpulseResponseRate(), 48000);

    Signal resampled ((size_t) expectedLength);

    // Scaling by the ratio makes up for the larger number of samples, so the overall gain stays
    // the same. Positions at or past the last file sample have no right neighbour to interpolate
    // with and become 0: here that is n = 1088, which maps to 999.6.
    for (int n = 0; n < expectedLength; ++n)
        resampled[(size_t) n] = n * ratio < fileLength - 1 ? smoothResponse (n / 48000.0) * ratio : 0.0f;

    const Signal stored (processor->getImpulseResponse().getReadPointer (0),
                         processor->getImpulseResponse().getReadPointer (0) + expectedLength);
    // Checks the stored response by itself first, so a resampling error can be told apart from one
    // in the convolution below.
    EXPECT_LT (relativeError (stored, resampled), 5.0e-3);

    const std::vector<Signal> input { makeSparseInput (5000, 8), makeSparseInput (5000, 9) };
    const auto output = render (*processor, input, 512);
    EXPECT_LT (relativeError (output[0], scaled (convolveDirectly (input[0], resampled, 5000), 0.25f)), 5.0e-3);
}

TEST_F (QSConvolutionProcessorTest, ALongResponseMatchesThroughTheTailStage)
{
    // Three seconds at 48 kHz: tail blocks of 8192 on the convolvers' threads.
    const Signal response = makeDecayingNoise (144000, 21, 40000.0);
    writeWav (folder.getChildFile ("hall.wav"), { response }, 48000.0);
    auto processor = makeProcessor ("hall.wav", 1.0f, 48000.0, 480);
    ASSERT_NE (processor, nullptr);
    // Makes sure the large tail blocks are really in use; otherwise the comparison below would say
    // nothing about the tail stage.
    ASSERT_EQ (processor->getLeftConvolver()->getTailBlockSize(), 8192);

    // The input is longer than the 144000-sample response, so the output includes its very last
    // samples.
    const std::vector<Signal> input { makeSparseInput (170000, 10), makeSparseInput (170000, 11) };
    const auto output = render (*processor, input, 480);
    EXPECT_LT (relativeError (output[0], scaled (convolveDirectly (input[0], response, 170000), 0.25f)), 1.0e-4);
    EXPECT_LT (relativeError (output[1], scaled (convolveDirectly (input[1], response, 170000), 0.25f)), 1.0e-4);
}

TEST_F (QSConvolutionProcessorTest, AMissingFileIsLoggedAndPassesAudioThrough)
{
    auto* logger = QSLogger::getInstance();
    ASSERT_NE (logger, nullptr);

    // The setting resolves a missing file to an empty path; a folder's path is no file either.
    auto processor = makeProcessor ("missing.wav", 1.0f, 44100.0, 256);
    ASSERT_NE (processor, nullptr);
    EXPECT_FALSE (processor->isReady());
    // The message carries the name as written in the setting, since the resolved path is empty and
    // would tell the user nothing.
    EXPECT_TRUE (logger->getLogText().contains ("Convolution file doesn't exist: missing.wav"));

    const std::vector<Signal> input { makeSparseInput (2000, 12), makeSparseInput (2000, 13) };
    const auto output = render (*processor, input, 256);
    // Although the mix is 1, an effect without a response passes the dry signal at full level and
    // does not fall silent.
    EXPECT_EQ (output[0], input[0]);
    EXPECT_EQ (output[1], input[1]);

    processor->loadImpulseResponse (folder.getFullPathName());
    EXPECT_TRUE (logger->getLogText().contains ("Convolution file doesn't exist: " + folder.getFullPathName()));
    EXPECT_FALSE (processor->isReady());

    // Not an audio file: logged, nothing changes.
    const auto text = folder.getChildFile ("notes.wav");
    // This file exists, so it gets past the first check and fails only when a reader is requested,
    // which has its own message.
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    processor->loadImpulseResponse (text.getFullPathName());
    EXPECT_TRUE (logger->getLogText().contains ("Unable to create a reader for Convolution file: " + text.getFullPathName()));
    EXPECT_FALSE (processor->isReady());
}

// The read counter shows when a file is really opened, which matters because settings can be
// rebound often while the response stays the same.
TEST_F (QSConvolutionProcessorTest, AFileLostLaterKeepsTheConvolversAndTheSamePathIsNotReadAgain)
{
    const Signal response = makeDecayingNoise (400, 14, 80.0);
    writeWav (folder.getChildFile ("ir.wav"), { response }, 44100.0);
    auto setting = makeSetting ("ir.wav", 1.0f);
    QSConvolutionProcessor processor;
    // The setting is bound before the prepare, and the two together cost a single file read.
    processor.setEffectSetting (setting);
    processor.prepareProcessor (44100.0, 256, 2);
    ASSERT_TRUE (processor.isReady());
    EXPECT_EQ (processor.getNumFileReads(), 1);

    // Rebinding to a setting with the same file, and changes of other attributes, read nothing.
    processor.setEffectSetting (makeSetting ("ir.wav", 1.0f));
    EXPECT_EQ (processor.getNumFileReads(), 1);

    // An empty path (the file has gone): logged, the built convolvers keep working.
    processor.loadImpulseResponse ({});
    EXPECT_TRUE (QSLogger::getInstance()->getLogText().contains ("Convolution file doesn't exist: "));
    // The remembered path is cleared even though the convolvers built from the old file stay in
    // use.
    EXPECT_TRUE (processor.getImpulseResponsePath().isEmpty());
    ASSERT_TRUE (processor.isReady());

    const std::vector<Signal> input { makeSparseInput (2000, 15), makeSparseInput (2000, 16) };
    const auto output = render (processor, input, 256);
    EXPECT_LT (relativeError (output[0], scaled (convolveDirectly (input[0], response, 2000), 0.25f)), 1.0e-4);

    // A prepare for another rate without a file keeps them too.
    processor.prepareProcessor (48000.0, 256, 2);
    EXPECT_TRUE (processor.isReady());
}

TEST_F (QSConvolutionProcessorTest, StaysFiniteAndBoundedForEveryInputAndMix)
{
    writeWav (folder.getChildFile ("ir.wav"), { makeDecayingNoise (20000, 17, 3000.0) }, 44100.0);

    // The mix values include extremes in both directions and NaN, which must not reach the output.
    for (float mix : { 0.0f, 0.5f, 1.0f, 1.0e9f, -1.0e9f, std::numeric_limits<float>::quiet_NaN() })
        for (int channels : { 1, 2 })
        {
            auto processor = makeProcessor ("ir.wav", mix, 44100.0, 256);
            ASSERT_NE (processor, nullptr);
            // The response's absolute sum is roughly 0.5 x 3000 = 1500, and a quarter of that is
            // about 375, well under the factor of 1000 in the bound below.
            const auto result = qstest::runGuard (*processor, channels, 256);
            EXPECT_TRUE (result.allFinite) << mix;
            // The response's absolute sum bounds the gain; 0.25 x that, plus the dry path.
            EXPECT_LT (result.maxOutput, 1.0e5f * 1000.0f) << mix;
        }
}

TEST_F (QSConvolutionProcessorTest, PlaysInAnEffectChain)
{
    const Signal response = makeDecayingNoise (500, 18, 100.0);
    writeWav (folder.getChildFile ("ir.wav"), { response }, 44100.0);

    QSEffectChain chain (nullptr);
    // The chain first builds its processors from the settings; the prepare that follows gives them
    // rate and block size before any audio runs.
    chain.rebuild ({ makeSetting ("ir.wav", 1.0f) });
    chain.prepare (44100.0, 512, 2, true);
    ASSERT_EQ (chain.getNumActive(), 1);
    ASSERT_NE (chain.getProcessor (0), nullptr);
    EXPECT_EQ (chain.getProcessor (0)->getName(), "Convolution");

    const Signal input = makeSparseInput (4096, 19);
    const Signal expected = scaled (convolveDirectly (input, response, 4096), 0.25f);
    Signal output (4096);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int start = 0; start < 4096; start += 512)
    {
        buffer.copyFrom (0, 0, input.data() + start, 512);
        buffer.copyFrom (1, 0, input.data() + start, 512);
        chain.process (buffer, midi, nullptr);
        // Both channels receive the same input and the response is mono, so reading back the
        // second channel is enough and also shows that it is processed.
        std::copy (buffer.getReadPointer (1), buffer.getReadPointer (1) + 512, output.data() + start);
    }

    EXPECT_LT (relativeError (output, expected), 1.0e-4);
}

TEST_F (QSConvolutionProcessorTest, ProcessingAllocatesNothing)
{
    writeWav (folder.getChildFile ("hall.wav"), { makeDecayingNoise (60000, 22, 20000.0) }, 44100.0);

    // A usual block, and one far beyond the largest head partition.
    for (int blockSize : { 256, 20000 })
    {
        auto processor = makeProcessor ("hall.wav", 0.7f, 44100.0, blockSize);
        ASSERT_NE (processor, nullptr);
        ASSERT_TRUE (processor->isReady());

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);
        std::size_t allocations = 0, frees = 0;

        for (int done = 0; done < 100000; done += blockSize)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);

            // Created after the buffer is filled and destroyed at the end of the pass, so the
            // count covers the processing call. The totals add up over the blocks, so one
            // allocation anywhere fails the test.
            qsalloc::ScopedAllocationCounter counter;
            processor->processWithModulation (buffer, midi, nullptr, QSBindingLevel::instrument, -1, 0, nullptr, 0);
            allocations += counter.getNumAllocations();
            frees += counter.getNumFrees();
        }

        EXPECT_EQ (allocations, 0u) << blockSize;
        EXPECT_EQ (frees, 0u) << blockSize;
    }
}

TEST_F (QSConvolutionProcessorTest, ResponsesChangedWhileAudioRunsAreHandedOverWhole)
{
    // The message thread swaps between two responses while an audio thread plays: every block
    // stays finite and within the louder response's reach, and every swap reads its file once.
    const Signal response = makeDecayingNoise (3000, 23, 600.0);
    writeWav (folder.getChildFile ("a.wav"), { response }, 44100.0);
    writeWav (folder.getChildFile ("b.wav"), { scaled (response, 2.0f) }, 44100.0);
    auto processor = makeProcessor ("a.wav", 1.0f, 44100.0, 128);
    ASSERT_NE (processor, nullptr);

    // These atomics carry the signals between the two threads; the block counter lets the main
    // thread see that audio is progressing.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> allFinite { true };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, 128);
            juce::MidiBuffer midi;
            juce::Random random (5);

            while (!stop.load())
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 128; ++i)
                        buffer.setSample (c, i, random.nextFloat() - 0.5f);

                processor->processWithModulation (buffer, midi, nullptr, QSBindingLevel::instrument, -1, 0, nullptr, 0);

                // The louder response's absolute sum is near 2 x 0.5 x 600 = 600. A quarter of
                // that, times the input's peak of 0.5, is about 75, so 100 is exceeded only if
                // something goes wrong in a handover.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 128; ++i)
                        if (!std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > 100.0f)
                            allFinite = false;

                ++blocks;
            }
        });

    for (int swap = 0; swap < 40; ++swap)
    {
        // The count is taken before the load, and the wait ends three blocks later: from 10 it
        // waits for 13. Swaps are thus spread over running audio and not done in one burst.
        const int before = blocks.load();
        processor->loadImpulseResponse (folder.getChildFile (swap % 2 == 0 ? "b.wav" : "a.wav").getFullPathName());
        ASSERT_TRUE (qstest::pumpUntil ([&] { return blocks.load() > before + 2; }, 5000));
    }

    stop = true;
    // The audio thread must have ended before this thread prepares and renders with the same
    // processor below.
    audio.join();
    EXPECT_TRUE (allFinite.load());
    // One read when the processor was made, plus one for each of the 40 swaps.
    EXPECT_EQ (processor->getNumFileReads(), 41);

    // After the last swap (to "a.wav") the output is the first response's convolution again.
    processor->prepareProcessor (44100.0, 128, 2);
    const std::vector<Signal> input { makeSparseInput (4000, 24), makeSparseInput (4000, 25) };
    // Going through "b.wav" changes the path twice, so the final load of "a.wav" is not a repeat
    // of the path already in use.
    processor->loadImpulseResponse (folder.getChildFile ("b.wav").getFullPathName());
    processor->loadImpulseResponse (folder.getChildFile ("a.wav").getFullPathName());
    const auto output = render (*processor, input, 128);
    EXPECT_LT (relativeError (output[0], scaled (convolveDirectly (input[0], response, 4000), 0.25f)), 1.0e-4);
}
