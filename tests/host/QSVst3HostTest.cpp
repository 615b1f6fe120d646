#include "QSAllocationCounter.h"
#include "core/QSFileUtilities.h"
#include "engine/QSSignalMeasures.h"
#include "support/QSTestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

/*
    Loads the built VST3 bundle through the platform's own VST3 hosting, as a host does, and
    drives it: instances made and deleted, parameters and buses read and changed, state saved and
    restored, blocks processed at many rates and sizes.
*/
namespace
{
juce::File getBundle()
{
    return juce::File (QS_VST3_BUNDLE_PATH);
}

class Vst3HostTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A host sets up its windowing before it opens plug-ins. Left to the first editor, the host
        // side's desktop would run its dark-mode query (a child process whose pipes close on this
        // thread) while the plug-in's own message thread opens its settings file: two copies of JUCE
        // reusing one descriptor number, which ThreadSanitizer reports as a race.
        juce::Desktop::getInstance();

        format = std::make_unique<juce::VST3PluginFormat>();
        descriptions = std::make_unique<juce::OwnedArray<juce::PluginDescription>>();
        format->findAllTypesForFile (*descriptions, getBundle().getFullPathName());
    }

    static void TearDownTestSuite()
    {
        descriptions.reset();
        format.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE (getBundle().isDirectory()) << getBundle().getFullPathName();
        ASSERT_EQ (descriptions->size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance (double sampleRate = 44100.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription (*descriptions->getFirst(), sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static std::unique_ptr<juce::VST3PluginFormat> format;
    static std::unique_ptr<juce::OwnedArray<juce::PluginDescription>> descriptions;
};

std::unique_ptr<juce::VST3PluginFormat> Vst3HostTest::format;
std::unique_ptr<juce::OwnedArray<juce::PluginDescription>> Vst3HostTest::descriptions;

bool isFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (channel, i)))
                return false;

    return true;
}

/** The starter library, "Simple Keys.qsbundle" in the default library folder, with one preset
    whose looped 440 Hz sine (-6 dBFS) every key plays at the instrument volume given: an instance
    made while it exists opens it once its start-up period is over, as on a fresh installation.
    Removed again at the end. */
class StarterLibrary
{
public:
    /** modulators: the children of the preset's modulators section, if any. */
    explicit StarterLibrary (const juce::String& volume = "1", const juce::String& modulators = {})
    {
        folder.deleteRecursively();
        EXPECT_TRUE (folder.createDirectory().wasOk());

        constexpr double rate = 44100.0;
        juce::AudioBuffer<float> tone (1, (int) rate);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate));

        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (folder.getChildFile ("tone.wav")), rate, 1, 24, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());

        EXPECT_TRUE (
            folder.getChildFile ("Simple Keys.qspreset")
                .replaceWithText ("<QuorelSampler>"
                                  + (modulators.isEmpty() ? juce::String() : "<modulators>" + modulators + "</modulators>")
                                  + "<groups volume=\"" + volume + "\">" + R"(<group attack="0" release="0.01">
            <sample path="tone.wav" rootNote="69" loopEnabled="1" loopStart="0" loopEnd="44100"/>
            </group></groups></QuorelSampler>)"));
    }

    ~StarterLibrary() { folder.deleteRecursively(); }

private:
    juce::File folder = getDefaultSampleLibraryFolder().getChildFile ("Simple Keys.qsbundle");
};

/** Blocks of the buffer's size with a note held, until the instance's starter library sounds (true)
    or ten seconds pass; the note is released after. */
bool waitUntilItSounds (juce::AudioPluginInstance& instance, int numSamples)
{
    juce::AudioBuffer<float> buffer (juce::jmax (1, instance.getTotalNumOutputChannels()), numSamples);
    juce::MidiBuffer midi;
    bool sounds = false;

    const auto loaded = qstest::pumpUntil (
        [&]
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.8f), 0);
            buffer.clear();
            instance.processBlock (buffer, midi);
            midi.clear();

            for (int i = 0; i < 8 && !sounds; ++i)
            {
                instance.processBlock (buffer, midi);
                sounds = buffer.getMagnitude (0, 0, numSamples) > 0.01f;
            }

            midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
            instance.processBlock (buffer, midi);
            return sounds;
        },
        10000);

    midi.clear();
    for (int i = 0; i < 16; ++i)
        instance.processBlock (buffer, midi);

    return loaded;
}

/** The largest magnitude of the main output over numSamples in blocks of blockSize, note 69 held,
    with noise in the buffer the host hands over; -1 when a sample is not finite. */
float playNoisyNote (juce::AudioPluginInstance& instance, int blockSize, int numSamples, juce::Random& random)
{
    juce::AudioBuffer<float> buffer (juce::jmax (1, instance.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    float peak = 0.0f;

    for (int done = 0; done < numSamples; done += blockSize)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

        midi.clear();
        if (done == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.8f), 0);
        if (done + blockSize >= numSamples)
            midi.addEvent (juce::MidiMessage::noteOff (1, 69), blockSize - 1);

        instance.processBlock (buffer, midi);

        if (!isFinite (buffer))
            return -1.0f;

        peak = juce::jmax (peak, buffer.getMagnitude (0, 0, blockSize));
    }

    return peak;
}

/** One block with noise in the buffer and a few notes in the MIDI; true when the output is finite.
    Without a preset loaded the output must also be silent. */
bool processNoisyBlockSilently (juce::AudioPluginInstance& instance, int numSamples, juce::Random& random)
{
    juce::AudioBuffer<float> buffer (juce::jmax (1, instance.getTotalNumOutputChannels()), numSamples);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 12000), numSamples / 2);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), numSamples - 1);

    instance.processBlock (buffer, midi);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        if (buffer.getMagnitude (channel, 0, numSamples) != 0.0f)
            return false;

    return isFinite (buffer);
}
} // namespace

TEST_F (Vst3HostTest, DescribesAnInstrument)
{
    const auto& description = *descriptions->getFirst();

    EXPECT_EQ (description.name, "QuorelSampler");
    EXPECT_EQ (description.manufacturerName, "Tenvorick");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_TRUE (description.isInstrument);
    EXPECT_EQ (description.version, "1.15.5");
}

TEST_F (Vst3HostTest, InstancesAreCreatedAndDeletedRepeatedly)
{
    for (int i = 0; i < 5; ++i)
    {
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        qstest::pumpFor (i == 0 ? 150 : 10);
    }

    // Two at once, deleted in the order they were made.
    auto first = createInstance();
    auto second = createInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    first.reset();
    qstest::pumpFor (20);
    second.reset();
    qstest::pumpFor (150);
}

TEST_F (Vst3HostTest, PublishesItsParameters)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), 34);

    EXPECT_EQ (parameters[0]->getName (100), "Main Volume");
    EXPECT_EQ (parameters[1]->getName (100), "Main Tuning");

    for (int i = 2; i < 34; ++i)
        EXPECT_TRUE (parameters[i]->getName (100).trim().isEmpty()) << i << ": " << parameters[i]->getName (100);

    EXPECT_EQ (parameters[0]->getCurrentValueAsText(), "0");
    EXPECT_NEAR (parameters[0]->getValue(), 0.25f, 1.0e-6);
    EXPECT_NEAR (parameters[1]->getValue(), 0.5f, 1.0e-6);
    EXPECT_EQ (parameters[0]->getLabel(), "dB");
}

TEST_F (Vst3HostTest, ParametersFollowHostChanges)
{
    // The preset's volume is half the gain, which is 0.125 of the main volume's range of 4.
    const StarterLibrary library ("0.5");
    auto instance = createInstance (48000.0, 256);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (waitUntilItSounds (*instance, 256)) << "the starter library never played";

    // The plug-in tells the host the loaded preset's volume; a move made before that news arrived
    // would be overwritten by it, as in any host.
    auto* volume = instance->getParameters()[0];
    auto* generic = instance->getParameters()[33];
    ASSERT_TRUE (qstest::pumpUntil ([&] { return std::abs (volume->getValue() - 0.125f) < 1.0e-4f; }, 5000))
        << volume->getValue();

    // The level of a held note, past its attack; the note is released and left to end after.
    const auto level = [&instance]
    {
        juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 256);
        juce::MidiBuffer midi;
        double sum = 0.0;
        int count = 0;

        for (int block = 0; block < 40; ++block)
        {
            midi.clear();
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.8f), 0);
            if (block == 29)
                midi.addEvent (juce::MidiMessage::noteOff (1, 69), 255);

            instance->processBlock (buffer, midi);

            for (int i = 0; block >= 10 && block < 30 && i < 256; ++i, ++count)
                sum += (double) buffer.getSample (0, i) * (double) buffer.getSample (0, i);
        }

        return std::sqrt (sum / count);
    };

    // The move follows the load's news at once, as a host's automation would.
    const auto before = level();
    ASSERT_GT (before, 0.02);

    // A quarter of the gain: 6 dB below the preset's volume.
    volume->setValueNotifyingHost (0.0625f);
    generic->setValueNotifyingHost (0.37f);

    double moved = before;
    EXPECT_TRUE (qstest::pumpUntil ([&] { return (moved = level()) < before * 0.75; }, 5000))
        << "the host's move never reached the sound; the host holds " << volume->getValue();
    // The volume glides to its new value: measured once the level holds still.
    EXPECT_TRUE (qstest::pumpUntil (
        [&]
        {
            const auto now = level();
            const auto steady = std::abs (now - moved) < 0.002 * before;
            moved = now;
            return steady;
        },
        5000));
    EXPECT_NEAR (20.0 * std::log10 (moved / before), -6.02, 0.3);

    EXPECT_NEAR (volume->getValue(), 0.0625f, 1.0e-6);
    EXPECT_NEAR (volume->getCurrentValueAsText().getDoubleValue(), -12.0412, 1.0e-3);
    EXPECT_NEAR (generic->getValue(), 0.37f, 0.01f);

    volume->setValueNotifyingHost (1.0f);
    EXPECT_NEAR (volume->getCurrentValueAsText().getDoubleValue(), 12.0412, 1.0e-3);
}

TEST_F (Vst3HostTest, PublishesSeventeenOutputBuses)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 17);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Main Output");
    EXPECT_EQ (instance->getBus (false, 16)->getName(), "Aux Output 16");
    EXPECT_TRUE (instance->getBus (false, 0)->isEnabled());
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->getBus (false, 1)->isEnabled());
}

TEST_F (Vst3HostTest, AuxOutputsCanBeSwitchedOnAndProcessed)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    auto layout = instance->getBusesLayout();

    for (int i = 1; i < layout.outputBuses.size(); ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();

    ASSERT_TRUE (instance->setBusesLayout (layout));
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 34);

    instance->prepareToPlay (44100.0, 512);
    juce::Random random (2);
    EXPECT_TRUE (processNoisyBlockSilently (*instance, 512, random));
    instance->releaseResources();
}

TEST_F (Vst3HostTest, StateRoundTripsAndBadStateIsSurvived)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    juce::MemoryBlock state;
    instance->getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);

    auto other = createInstance();
    ASSERT_NE (other, nullptr);
    other->setStateInformation (state.getData(), (int) state.getSize());

    const char garbage[] = "this is not a state block";
    other->setStateInformation (garbage, (int) sizeof (garbage));

    juce::MemoryBlock again;
    other->getStateInformation (again);
    EXPECT_GT (again.getSize(), 0u);
}

namespace
{
struct RenderCase
{
    double sampleRate;
    int blockSize;
};

class Vst3RenderTest : public Vst3HostTest, public ::testing::WithParamInterface<RenderCase>
{
};
} // namespace

TEST_P (Vst3RenderTest, OutputStaysFiniteThroughPrepareProcessAndRelease)
{
    const auto [sampleRate, blockSize] = GetParam();
    const StarterLibrary library;
    auto instance = createInstance (sampleRate, blockSize);
    ASSERT_NE (instance, nullptr);
    // Prepared for the 512-sample blocks of the wait: a VST3 host never sends more than it set up.
    instance->setRateAndBufferSizeDetails (sampleRate, 512);
    instance->prepareToPlay (sampleRate, 512);
    ASSERT_TRUE (waitUntilItSounds (*instance, 512)) << "the starter library never played";
    instance->releaseResources();

    juce::Random random (blockSize);
    const auto length = (int) (sampleRate / 10.0);

    for (int round = 0; round < 2; ++round)
    {
        instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instance->prepareToPlay (sampleRate, blockSize);

        // Hosts sometimes send less than they announced. Never more: the platform's VST3 wrapper
        // sizes its own buffers from the announced maximum, so a longer block overruns them before
        // the processor sees it (the processor tests send blocks longer than prepared directly).
        for (const auto size : { blockSize, juce::jmax (1, blockSize / 3) })
        {
            const auto peak = playNoisyNote (*instance, size, length, random);
            EXPECT_GE (peak, 0.0f) << "round " << round << ", blocks of " << size << ": not finite";
            EXPECT_GT (peak, 0.1f) << "round " << round << ", blocks of " << size << ": the note is silent";
            EXPECT_LE (peak, 1.0f) << "round " << round << ", blocks of " << size << ": past the limiter";
        }

        instance->releaseResources();
    }
}

TEST_F (Vst3HostTest, PreparedAgainAndAgainWhileTheStartupLoadRunsItPlaysItsModulatorsAtTheLastRate)
{
    // Every note fades in over half a second through a voice envelope.
    const StarterLibrary library ("1", R"(<envelope scope="voice" attack="0.5" attackCurve="0" sustain="1" release="0.05">
        <binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="0" modBehavior="multiply"/></envelope>)");
    auto instance = createInstance (44100.0, 512);
    ASSERT_NE (instance, nullptr);

    // This thread is the host's; the plug-in's message thread opens the starter library once the
    // start-up period is over. The host prepares at another rate before every try until it plays.
    constexpr std::array<double, 3> rates { 44100.0, 48000.0, 88200.0 };
    int preparations = 0;
    juce::AudioBuffer<float> buffer (juce::jmax (1, instance->getTotalNumOutputChannels()), 512);
    juce::MidiBuffer midi;

    const auto sounded = qstest::pumpUntil (
        [&]
        {
            const auto rate = rates[(size_t) (preparations++ % (int) rates.size())];
            instance->setRateAndBufferSizeDetails (rate, 512);
            instance->prepareToPlay (rate, 512);

            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.8f), 0);
            auto sounds = false;

            for (int i = 0; i < 12 && !sounds; ++i)
            {
                buffer.clear();
                instance->processBlock (buffer, midi);
                midi.clear();
                sounds = buffer.getMagnitude (0, 0, 512) > 0.01f;
            }

            midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
            for (int i = 0; i < 16; ++i)
            {
                instance->processBlock (buffer, midi);
                midi.clear();
            }

            instance->releaseResources();
            return sounds;
        },
        10000);
    ASSERT_TRUE (sounded) << "the starter library never played";
    EXPECT_GT (preparations, 1);

    constexpr double hostRate = 96000.0;
    constexpr int hostBlock = 512;
    instance->setRateAndBufferSizeDetails (hostRate, hostBlock);
    instance->prepareToPlay (hostRate, hostBlock);

    std::vector<float> left;
    midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.8f), 0);

    for (int done = 0; done < (int) hostRate; done += hostBlock)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
        midi.clear();
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + hostBlock);
    }

    instance->releaseResources();

    // An eighth of a second in, the fade at the host's last rate stands at about a quarter of the
    // full level; modulators left at an earlier rate would be further up.
    const auto early = qsmeasure::rms (left, (size_t) (hostRate * 0.1), (size_t) (hostRate * 0.05));
    const auto full = qsmeasure::rms (left, (size_t) (hostRate * 0.75), (size_t) (hostRate * 0.2));
    ASSERT_GT (full, 0.01);
    EXPECT_GT (early / full, 0.15);
    EXPECT_LT (early / full, 0.38) << "the voices' fade-in ran at another rate than the host prepared";
}

INSTANTIATE_TEST_SUITE_P (Table, Vst3RenderTest,
                          ::testing::Values (RenderCase { 44100.0, 1 }, RenderCase { 44100.0, 512 }, RenderCase { 48000.0, 64 },
                                             RenderCase { 48000.0, 4096 }, RenderCase { 88200.0, 128 }, RenderCase { 96000.0, 1 },
                                             RenderCase { 96000.0, 1024 }, RenderCase { 176400.0, 333 },
                                             RenderCase { 192000.0, 1 }, RenderCase { 192000.0, 4096 }),
                          [] (const auto& info) {
                              return juce::String ((int) info.param.sampleRate).toStdString() + "Hz_"
                                     + std::to_string (info.param.blockSize);
                          });

namespace
{
/** Random notes held and released across blocks, with pitch bend and controllers between them. */
class NotePlayer
{
public:
    explicit NotePlayer (int seed) : random (seed) { }

    void fill (juce::MidiBuffer& midi, int numSamples)
    {
        midi.clear();

        for (int i = 0; i < 4; ++i)
        {
            const auto position = random.nextInt (numSamples);
            const auto note = 36 + random.nextInt (60);

            if (held[(size_t) note])
                midi.addEvent (juce::MidiMessage::noteOff (1 + random.nextInt (16), note), position);
            else
                midi.addEvent (
                    juce::MidiMessage::noteOn (1 + random.nextInt (16), note, (juce::uint8) (1 + random.nextInt (127))),
                    position);

            held[(size_t) note] = !held[(size_t) note];
        }

        midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), random.nextInt (numSamples));
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), random.nextInt (numSamples));
    }

    /** Note-offs for every held note. */
    void releaseAll (juce::MidiBuffer& midi)
    {
        midi.clear();

        for (int note = 0; note < 128; ++note)
            if (std::exchange (held[(size_t) note], false))
                for (int channel = 1; channel <= 16; ++channel)
                    midi.addEvent (juce::MidiMessage::noteOff (channel, note), 0);
    }

private:
    juce::Random random;
    std::array<bool, 128> held {};
};
} // namespace

TEST_F (Vst3HostTest, ManyBlocksOfNotesStayFiniteAtEveryBlockSize)
{
    auto instance = createInstance (48000.0, 256);
    ASSERT_NE (instance, nullptr);

    NotePlayer player (11);
    juce::MidiBuffer midi;

    for (const int prepared : { 256, 1, 64 })
    {
        instance->setRateAndBufferSizeDetails (48000.0, prepared);
        instance->prepareToPlay (48000.0, prepared);

        // Blocks of the announced size and of 1 sample; never longer than announced, which would
        // overrun the platform wrapper's own buffers (see the render test above).
        for (const int size : { prepared, 1 })
        {
            juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), size);

            for (int block = 0; block < 150; ++block)
            {
                player.fill (midi, size);
                instance->processBlock (buffer, midi);
                ASSERT_TRUE (isFinite (buffer)) << prepared << "/" << size << " block " << block;
                ASSERT_EQ (buffer.getMagnitude (0, 0, size), 0.0f) << "no preset is loaded";
            }
        }

        player.releaseAll (midi);
        juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), prepared);
        instance->processBlock (buffer, midi);
        instance->releaseResources();
    }
}

TEST_F (Vst3HostTest, ProcessingAllocatesNothingWhileNoNoteIsHeld)
{
    // The platform's VST3 wrapper itself allocates a channel list for every block of 32 channels
    // or more, before the processor is reached; so at most 14 of the 16 aux outputs are switched
    // on here (30 channels).
    constexpr int numAuxOutputsOnWithoutWrapperAllocation = 14;

    for (const bool auxOutputsOn : { false, true })
    {
        auto instance = createInstance (44100.0, 512);
        ASSERT_NE (instance, nullptr);

        if (auxOutputsOn)
        {
            auto layout = instance->getBusesLayout();
            for (int i = 1; i <= numAuxOutputsOnWithoutWrapperAllocation; ++i)
                layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();
            ASSERT_TRUE (instance->setBusesLayout (layout));
            ASSERT_EQ (instance->getTotalNumOutputChannels(), 30);
        }

        instance->prepareToPlay (44100.0, 512);

        juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        juce::Random random (5);

        const auto fillControllers = [&]
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), random.nextInt (512));
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), random.nextInt (512));
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, random.nextInt (128)), random.nextInt (512));
        };

        // The first blocks may size the host side's own event lists.
        for (int block = 0; block < 20; ++block)
        {
            fillControllers();
            instance->processBlock (buffer, midi);
        }

        for (int block = 0; block < 100; ++block)
        {
            fillControllers();
            std::size_t allocations = 0;
            {
                qsalloc::ScopedAllocationCounter counter;
                instance->processBlock (buffer, midi);
                allocations = counter.getNumAllocations();
            }
            ASSERT_EQ (allocations, 0u) << "block " << block << (auxOutputsOn ? " with aux outputs" : "");
            ASSERT_TRUE (isFinite (buffer));
        }

        instance->releaseResources();
    }
}

TEST_F (Vst3HostTest, ParameterMovesDuringProcessingAllocateNothing)
{
    // The host's moves reach the processor inside the wrapper's process call, on the audio
    // thread; they are handed on to the message thread without touching the heap.
    auto instance = createInstance (44100.0, 512);
    ASSERT_NE (instance, nullptr);
    instance->prepareToPlay (44100.0, 512);

    const auto& parameters = instance->getParameters();
    ASSERT_GE (parameters.size(), 34);

    juce::AudioBuffer<float> buffer (instance->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    juce::Random random (9);

    const auto moveEveryParameter = [&]
    {
        for (int i = 0; i < 34; ++i)
            parameters[i]->setValue (random.nextFloat());
    };

    // The first blocks may size the host side's own parameter queues.
    for (int block = 0; block < 20; ++block)
    {
        moveEveryParameter();
        instance->processBlock (buffer, midi);
    }

    for (int block = 0; block < 100; ++block)
    {
        moveEveryParameter();
        std::size_t allocations = 0;
        {
            qsalloc::ScopedAllocationCounter counter;
            instance->processBlock (buffer, midi);
            allocations = counter.getNumAllocations();
        }
        ASSERT_EQ (allocations, 0u) << "block " << block;
        ASSERT_TRUE (isFinite (buffer));
    }

    // With no preset the message thread has nothing to write the moves into; the host's last
    // value stays.
    const auto last = parameters[33]->getValue();
    qstest::pumpFor (60);
    EXPECT_EQ (parameters[33]->getValue(), last);

    instance->releaseResources();
}

// A host that resizes the plug-in's window (a user dragging its corner) asks the view first
// (checkSizeConstraint) and then gives it the size it answered: the answer keeps the preset's
// aspect ratio, 812 x 375 without a ui of its own, within the editor's smallest and largest size.
TEST_F (Vst3HostTest, EditorAnswersAHostResizeOnThePresetsAspectRatio)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
    ASSERT_NE (editor, nullptr);

    // The view opens in the host's window once that window is on the screen.
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return editor->getWidth() == 812 && editor->getHeight() == 375; }, 10000))
        << editor->getWidth() << " x " << editor->getHeight();

    struct HostSize
    {
        int width, height, expectedWidth, expectedHeight;
    };

    for (const auto& size : { HostSize { 1300, 400, 866, 400 }, HostSize { 1624, 1000, 1624, 750 },
                              HostSize { 600, 300, 812, 375 }, HostSize { 3000, 1200, 1920, 887 } })
    {
        editor->setSize (size.width, size.height);
        EXPECT_TRUE (qstest::pumpUntil (
            [&] {
                return std::abs (editor->getWidth() - size.expectedWidth) <= 1
                       && std::abs (editor->getHeight() - size.expectedHeight) <= 1;
            },
            10000))
            << "asked " << size.width << " x " << size.height << ", got " << editor->getWidth() << " x " << editor->getHeight();
    }

    // The view goes first, while the host's window it lives in still exists.
    editor.reset();
}
