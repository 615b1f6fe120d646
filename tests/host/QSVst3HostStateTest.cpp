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
