#include "library/QSOpenResult.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

/*
    A project saved with the plug-in and reopened, through the platform's own VST3 hosting: one
    instance is given a state in the form the hosting stores, saves its own, and a second
    instance given that must play alike.
*/
namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

const char* const preset = R"(<QuorelSampler>
  <ui><tab>
    <labeled-knob label="Level" minValue="0" maxValue="1" value="0.7">
      <binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="0" translation="linear"
               translationOutputMin="0" translationOutputMax="1"/>
    </labeled-knob>
  </tab></ui>
  <groups><group attack="0" release="0.01">
    <sample path="tone.wav" loNote="0" hiNote="127" rootNote="69" loopEnabled="1" loopStart="0" loopEnd="44100"/>
  </group></groups>
</QuorelSampler>)";

/** The processor's block in the form the platform's VST3 hosting keeps: its component state. */
juce::MemoryBlock asHostedState (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (state, block);
    return block;
}

/** Notes on a few keys; the left channel. */
std::vector<float> play (juce::AudioPluginInstance& instance)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buffer (juce::jmax (1, instance.getTotalNumOutputChannels()), blockSize);

    for (int b = 0; b < 40; ++b)
    {
        juce::MidiBuffer midi;
        if (b % 10 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + b / 5, (juce::uint8) (70 + b)), 11);
        if (b % 10 == 8)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (b - 8) / 5), 3);

        buffer.clear();
        instance.processBlock (buffer, midi);
        out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
    }

    return out;
}

/** Plays A4 until the instance sounds (its state loaded after its start-up period). */
bool waitUntilItSounds (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (juce::jmax (1, instance.getTotalNumOutputChannels()), blockSize);

    const auto sounded = qstest::pumpUntil (
        [&]
        {
            juce::MidiBuffer midi;
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, 0.8f), 0);
            buffer.clear();
            instance.processBlock (buffer, midi);
            return buffer.getMagnitude (0, 0, blockSize) > 0.01f;
        },
        10000);

    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
    instance.processBlock (buffer, off);
    off.clear();
    for (int i = 0; i < 20; ++i)
        instance.processBlock (buffer, off);

    return sounded;
}
} // namespace

TEST (Vst3HostState, ProjectReopenedInAnotherInstancePlaysTheSame)
{
    const auto folder = qstest::makeScratchFolder ("vst3state");
    qstest::writeSineFile (folder.getChildFile ("tone.wav"), rate, (int) rate, 330.0, 0.5f, 24);
    const auto presetFile = folder.getChildFile ("Tone.qspreset");
    ASSERT_TRUE (presetFile.replaceWithText (preset));

    // The block of a processor that opened the preset, as a project made elsewhere holds it.
    juce::MemoryBlock seed;
    {
        QSAudioProcessor processor;
        ASSERT_TRUE (processor.fileManager.openFile (juce::URL (presetFile), false, false, QSLoadOrigin::user).success);
        auto& loading = processor.fileManager.getLoadingState();
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return loading.status.load() == QSSampleLoadingState::statusComplete && !loading.isLoading(); }, 10000));
        processor.getStateInformation (seed);
        processor.fileManager.unloadPreset (true, true);
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, juce::String (QS_VST3_BUNDLE_PATH));
    ASSERT_EQ (descriptions.size(), 1);

    juce::String error;
    auto a = format.createInstanceFromDescription (*descriptions.getFirst(), rate, blockSize, error);
    ASSERT_NE (a, nullptr) << error;
    // Offline, as a bounce: streamed samples wait for the disk, so both render alike.
    a->setNonRealtime (true);
    a->prepareToPlay (rate, blockSize);
    const auto hosted = asHostedState (seed);
    a->setStateInformation (hosted.getData(), (int) hosted.getSize());
    ASSERT_TRUE (waitUntilItSounds (*a));

    juce::MemoryBlock saved;
    a->getStateInformation (saved);

    auto b = format.createInstanceFromDescription (*descriptions.getFirst(), rate, blockSize, error);
    ASSERT_NE (b, nullptr) << error;
    b->setNonRealtime (true);
    b->prepareToPlay (rate, blockSize);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (waitUntilItSounds (*b));
    qstest::pumpFor (100);

    ASSERT_EQ (a->getParameters().size(), b->getParameters().size());
    for (int i = 0; i < a->getParameters().size(); ++i)
        EXPECT_EQ (a->getParameters()[i]->getName (64), b->getParameters()[i]->getName (64)) << i;

    const auto fromA = play (*a);
    const auto fromB = play (*b);
    float peak = 0.0f, difference = 0.0f;
    for (size_t i = 0; i < fromA.size(); ++i)
    {
        peak = std::max (peak, std::abs (fromA[i]));
        difference = std::max (difference, std::abs (fromA[i] - fromB[i]));
    }

    EXPECT_GT (peak, 0.05f);
    EXPECT_LT (difference, 1.0e-5f);

    a->releaseResources();
    b->releaseResources();
}

//==============================================================================
// The state as a host meets it at once: saved the moment something changed, restored and read
// back before the plug-in's own message thread (which the platform's VST3 wrapper runs apart
// from the host's) has done anything with it.
namespace
{
/** The processor's own block inside the hosting's state; empty when there is none. */
juce::MemoryBlock componentBlockOf (const juce::MemoryBlock& hostedState)
{
    const auto state = juce::AudioProcessor::getXmlFromBinary (hostedState.getData(), (int) hostedState.getSize());
    const auto* component = state != nullptr ? state->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock block;

    if (component != nullptr)
        block.fromBase64Encoding (component->getAllSubText());

    return block;
}

/** The preset document a hosted state carries. */
std::unique_ptr<juce::XmlElement> documentOf (const juce::MemoryBlock& hostedState)
{
    const auto block = componentBlockOf (hostedState);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

juce::MemoryBlock stateOf (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    return state;
}

void restore (juce::AudioPluginInstance& instance, const juce::MemoryBlock& state)
{
    instance.setStateInformation (state.getData(), (int) state.getSize());
}

class Vst3StateAtOnceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        format.findAllTypesForFile (descriptions, juce::String (QS_VST3_BUNDLE_PATH));
        ASSERT_EQ (descriptions.size(), 1);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*descriptions.getFirst(), rate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;

        if (instance != nullptr)
        {
            instance->setNonRealtime (true);
            instance->prepareToPlay (rate, blockSize);
        }

        return instance;
    }

    /** The hosted state of a processor that opened the demo instrument and let it load. */
    juce::MemoryBlock demoState()
    {
        const auto demo = qstest::makeDemoInstrument (folder);
        EXPECT_TRUE (demo.existsAsFile());

        QSAudioProcessor processor;
        EXPECT_TRUE (processor.fileManager.openFile (juce::URL (demo), false, false, QSLoadOrigin::user).success);
        auto& loading = processor.fileManager.getLoadingState();
        EXPECT_TRUE (qstest::pumpUntil (
            [&] { return loading.status.load() == QSSampleLoadingState::statusComplete && !loading.isLoading(); }, 10000));

        juce::MemoryBlock seed;
        processor.getStateInformation (seed);
        processor.fileManager.unloadPreset (true, true);
        return asHostedState (seed);
    }

    /** RMS level in dB of soft notes (below the demo's round-robin layers) on a few keys. */
    static double levelOf (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (1, instance.getTotalNumOutputChannels()), blockSize);
        double sum = 0.0;
        int count = 0;

        for (int b = 0; b < 60; ++b)
        {
            juce::MidiBuffer midi;
            if (b % 20 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57 + b / 4, (juce::uint8) 80), 0);
            if (b % 20 == 15)
                midi.addEvent (juce::MidiMessage::noteOff (1, 57 + (b - 15) / 4), 0);

            buffer.clear();
            instance.processBlock (buffer, midi);

            for (int i = 0; i < blockSize; ++i, ++count)
                sum += (double) buffer.getSample (0, i) * (double) buffer.getSample (0, i);
        }

        return 10.0 * std::log10 (sum / count + 1.0e-30);
    }

    /** The level once it holds still: a knob's binding glides to its new value. */
    static double steadyLevelOf (juce::AudioPluginInstance& instance)
    {
        auto level = levelOf (instance);
        EXPECT_TRUE (qstest::pumpUntil (
            [&]
            {
                const auto now = levelOf (instance);
                const auto steady = std::abs (now - level) < 0.01;
                level = now;
                return steady;
            },
            10000));
        return level;
    }

    juce::File folder = qstest::makeScratchFolder ("vst3stateatonce");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

// The instrument's parameters: main volume, main tuning, KEYS, PAD, MASTER and the pad's X and Y.
constexpr int demoBoundParameters = 7;
constexpr int demoMasterParameter = 4;
} // namespace

TEST_F (Vst3StateAtOnceTest, RestoredStateReadsBackEveryParameterAtOnce)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);
    restore (*instance, demoState());
    ASSERT_TRUE (waitUntilItSounds (*instance));

    // The processor's own parameters; the platform's wrapper adds its MIDI controller ones after them.
    const auto& all = instance->getParameters();
    ASSERT_GE (all.size(), QSAudioProcessor::numHostParameters);
    const juce::Array<juce::AudioProcessorParameter*> parameters (all.getRawDataPointer(), QSAudioProcessor::numHostParameters);
    juce::Random random (4401);

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        std::vector<float> saved;
        for (auto* parameter : parameters)
            parameter->setValue (random.nextFloat());

        // MASTER drives the main volume: once the instrument has taken both moves, the main
        // volume is MASTER's whatever the host set it to. Set alike, the values read back are
        // the same however far the instrument has got.
        parameters[0]->setValue (parameters[demoMasterParameter]->getValue() / 4.0f);

        for (auto* parameter : parameters)
            saved.push_back (parameter->getValue());

        const auto state = stateOf (*instance);

        for (auto* parameter : parameters)
            parameter->setValue (random.nextFloat());

        restore (*instance, state);

        for (int i = 0; i < parameters.size(); ++i)
            EXPECT_NEAR (parameters[i]->getValue(), i < demoBoundParameters ? saved[(size_t) i] : 0.0f, 0.1f)
                << parameters[i]->getName (64) << " (" << i << ")";

        // Saved again at once, whether or not the block has loaded meanwhile: the same values.
        const auto again = documentOf (stateOf (*instance));
        ASSERT_NE (again, nullptr);
        const auto slots = QSAudioProcessor::describeHostParameters (juce::ValueTree::fromXml (*again));

        for (int i = 0; i < demoBoundParameters; ++i)
            EXPECT_NEAR (slots[(size_t) i].getNormalisedValue(), saved[(size_t) i], 0.01f)
                << parameters[i]->getName (64) << " (" << i << ") in the state saved again";
    }
}

TEST_F (Vst3StateAtOnceTest, StateSavedAtOnceAfterARestoreAndAfterAKnobEditPlaysTheSameElsewhere)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // Saved the moment the demo's state was handed over: it has not loaded yet.
    restore (*instance, demoState());
    const auto restored = stateOf (*instance);

    auto fromRestored = createInstance();
    ASSERT_NE (fromRestored, nullptr);
    restore (*fromRestored, restored);

    ASSERT_TRUE (waitUntilItSounds (*instance));
    ASSERT_TRUE (waitUntilItSounds (*fromRestored));
    const auto demoLevel = steadyLevelOf (*instance);
    EXPECT_GT (demoLevel, -40.0);
    EXPECT_NEAR (steadyLevelOf (*fromRestored), demoLevel, 0.1);

    // The KEYS knob turned down and saved with no wait: the move has not reached the tree yet.
    auto* keys = instance->getParameters()[2];
    ASSERT_EQ (keys->getName (64), "KEYS");
    keys->setValue (0.2f);
    const auto edited = stateOf (*instance);

    auto fromEdited = createInstance();
    ASSERT_NE (fromEdited, nullptr);
    restore (*fromEdited, edited);
    EXPECT_NEAR (fromEdited->getParameters()[2]->getValue(), 0.2f, 0.01f);
    ASSERT_TRUE (waitUntilItSounds (*fromEdited));
    EXPECT_NEAR (fromEdited->getParameters()[2]->getValue(), 0.2f, 0.01f);

    // The editing instance plays the edit once its own message thread has written it.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return levelOf (*instance) < demoLevel - 1.0; }, 10000))
        << "the knob edit never reached the sound";
    const auto editedLevel = steadyLevelOf (*instance);
    EXPECT_NEAR (steadyLevelOf (*fromEdited), editedLevel, 0.1);

    for (auto* i : { instance.get(), fromRestored.get(), fromEdited.get() })
        i->releaseResources();
}

TEST_F (Vst3StateAtOnceTest, FreshInstanceStateTakenAtOnceIsABlockAnotherInstanceAccepts)
{
    auto fresh = createInstance();
    ASSERT_NE (fresh, nullptr);
    const auto state = stateOf (*fresh);

    const auto block = componentBlockOf (state);
    ASSERT_GT (block.getSize(), 8u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (block.getData()), 0x21324356u);
    const auto document = documentOf (state);
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getTagName(), QSAudioProcessor::presetTreeType);
    EXPECT_TRUE (document->hasAttribute ("_presetName"));

    // Accepted: the other instance gives it back as its own state.
    auto other = createInstance();
    ASSERT_NE (other, nullptr);
    restore (*other, state);
    const auto back = documentOf (stateOf (*other));
    ASSERT_NE (back, nullptr);

    // Once the other has loaded it (whenever its start-up period ends), an instrument without a
    // preset takes its samples from the working folder, which an empty sample path stands for.
    for (auto* d : { document.get(), back.get() })
        d->removeAttribute ("_samplePath");

    EXPECT_TRUE (back->isEquivalentTo (document.get(), false)) << back->toString();
}
