#include "engine/QSSignalMeasures.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSTestEnvironment.h"

#include "model/import/ImportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

/*
    The preset's MIDI bindings as a player meets them: the preset is opened through the library
    manager and MIDI goes in through the processor's block, offline, as in a host's bounce.
*/
namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 256;

class ProcessorBindingsTest : public ::testing::Test
{
protected:
    ProcessorBindingsTest()
    {
        processor->setNonRealtime (true);
        processor->prepareToPlay (rate, blockSize);
    }

    ~ProcessorBindingsTest() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    /** Writes the samples (name, frequency), then opens the preset text and waits for its load. */
    void open (const juce::String& presetText, const std::vector<std::pair<juce::String, double>>& samples)
    {
        for (const auto& [name, frequency] : samples)
            ASSERT_TRUE (importtest::writeSineWav (folder.getChildFile (name), rate, (int) rate, frequency));

        const auto file = folder.getChildFile ("Bindings.qspreset");
        ASSERT_TRUE (file.replaceWithText (presetText));
        ASSERT_TRUE (processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success);

        auto& state = processor->fileManager.getLoadingState();
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 10000));
    }

    /** Renders the blocks, the MIDI of block b being midi[b] (none past its end); the left channel. */
    std::vector<float> render (const std::vector<juce::MidiBuffer>& midi, int numBlocks)
    {
        std::vector<float> left;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            auto events = b < (int) midi.size() ? midi[(size_t) b] : juce::MidiBuffer();
            buffer.clear();
            processor->processBlock (buffer, events);

            for (int i = 0; i < blockSize; ++i)
                left.push_back (buffer.getSample (0, i));
        }

        return left;
    }

    static juce::MidiBuffer events (std::initializer_list<std::pair<juce::MidiMessage, int>> list)
    {
        juce::MidiBuffer midi;

        for (const auto& [message, position] : list)
            midi.addEvent (message, position);

        return midi;
    }

    /** Plays the note for numBlocks blocks, then releases it and lets it die away. */
    std::vector<float> playNote (int note, int numBlocks)
    {
        const auto out = render ({ events ({ { juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0 } }) }, numBlocks);
        render ({ events ({ { juce::MidiMessage::noteOff (1, note), 0 } }) }, (int) rate / blockSize);
        return out;
    }

    juce::File folder = qstest::makeScratchFolder ("bindings");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};

//==============================================================================
// Controller bindings: the controller passes the block, the binding writes the preset on the
// message thread, and the notes played after that follow it.

juce::String controllerPreset (const juce::String& midi)
{
    return R"(<QuorelSampler><groups><group attack="0" release="0.01">
        <sample path="tone.wav" loNote="0" hiNote="127" rootNote="69"/></group></groups>
        <midi>)"
           + midi + "</midi></QuorelSampler>";
}

/** A binding of the instrument volume, the controller's 0..127 mapped linearly to 0..top. */
juce::String volumeBinding (double top)
{
    return R"(<binding level="instrument" type="amp" parameter="AMP_VOLUME" translation="linear" translationOutputMin="0" translationOutputMax=")"
           + juce::String (top) + "\"/>";
}

struct ControllerCase
{
    const char* name;
    juce::String midi;
    int controller, value;
    double expectedGain; // of the instrument, after the controller
};

std::ostream& operator<< (std::ostream& stream, const ControllerCase& c)
{
    return stream << c.name;
}

class ControllerBindingTest : public ProcessorBindingsTest, public ::testing::WithParamInterface<ControllerCase>
{
};

TEST_P (ControllerBindingTest, ControllerBeforeTheNoteSetsItsLevel)
{
    const auto& c = GetParam();
    open (controllerPreset (c.midi), { { "tone.wav", 440.0 } });

    const auto reference = qsmeasure::rms (playNote (69, 16), 1024, 2048);
    ASSERT_GT (reference, 0.05);

    render ({ events ({ { juce::MidiMessage::controllerEvent (1, c.controller, c.value), 17 } }) }, 1);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return std::abs (processor->instrument.getVolume() - c.expectedGain) < 1.0e-3; }))
        << "the controller's binding never ran; volume " << processor->instrument.getVolume();

    const auto level = qsmeasure::rms (playNote (69, 16), 1024, 2048);
    EXPECT_NEAR (level, reference * c.expectedGain, reference * 0.02);
}

INSTANTIATE_TEST_SUITE_P (
    Controllers, ControllerBindingTest,
    ::testing::Values (ControllerCase { "Cc7AtZeroSilences", "<cc number=\"7\">" + volumeBinding (1.0) + "</cc>", 7, 0, 0.0 },
                       ControllerCase { "HalfWayHalves", "<cc number=\"7\">" + volumeBinding (1.0) + "</cc>", 7, 64, 64.0 / 127.0 },
                       ControllerCase { "SecondCcElementOfANumberWins",
                                        "<cc number=\"11\">" + volumeBinding (0.25) + "</cc><cc number=\"11\">"
                                            + volumeBinding (0.5) + "</cc>",
                                        11, 127, 0.5 }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
