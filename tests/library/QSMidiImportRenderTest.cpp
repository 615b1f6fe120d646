#include "core/QSIdentifiers.h"
#include "engine/QSMidiFileImporter.h"
#include "engine/QSSignalMeasures.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSProcessorRender.h"
#include "support/QSTestEnvironment.h"

#include "model/import/ImportTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

/*
    A MIDI file imported into the loaded preset plays as a sequence: the preset is opened through
    the library manager, the file is imported into the processor's tree through its undo manager,
    and a key bound to the sequence starts it through the processor's block, offline.
*/
namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 256;

// Key 36 starts sequence 0 and is swallowed, so what sounds is the sequence's note alone.
const char* const presetText = R"(<QuorelSampler>
  <groups><group attack="0" release="0.001">
    <sample path="tone.wav" loNote="0" hiNote="127" rootNote="60"/>
  </group></groups>
  <midi>
    <note note="36" swallowNotes="true">
      <binding level="instrument" type="note_sequence" parameter="VALUE" seqIndex="0"/>
    </note>
  </midi>
  <noteSequences/>
</QuorelSampler>)";

/** A type-1 file at 480 ticks per quarter note: a conductor track, then note 60 from tick 240 to 720. */
juce::File writeRiff (const juce::File& folder)
{
    juce::MidiMessageSequence conductor;
    conductor.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    conductor.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 240);
    notes.addEvent (juce::MidiMessage::noteOff (1, 60), 720);
    notes.updateMatchedPairs();

    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (480);
    midiFile.addTrack (conductor);
    midiFile.addTrack (notes);

    const auto file = folder.getChildFile ("Riff.mid");
    juce::FileOutputStream out (file);
    EXPECT_TRUE (midiFile.writeTo (out, 1));
    return file;
}

class MidiImportRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor->setNonRealtime (true);
        processor->prepareToPlay (rate, blockSize);

        ASSERT_TRUE (importtest::writeSineWav (folder.getChildFile ("tone.wav"), rate, 2 * (int) rate, 440.0));
        const auto file = folder.getChildFile ("Sequenced.qspreset");
        ASSERT_TRUE (file.replaceWithText (presetText));
        ASSERT_TRUE (processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success);

        auto& state = processor->fileManager.getLoadingState();
        ASSERT_TRUE (qstest::pumpUntil (
            [&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 10000));
    }

    void TearDown() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    juce::ValueTree sequences() const { return processor->parameters.state.getChildWithName (QSIdentifiers::noteSequences); }

    juce::File folder = qstest::makeScratchFolder ("midi-import");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};

TEST_F (MidiImportRenderTest, TheImportedNoteSoundsOnItsStepsWhenTheKeyStartsTheSequence)
{
    const auto result =
        QSMidiFileImporter::importIntoPreset (writeRiff (folder), 4, processor->parameters.state, &processor->undoManager);
    ASSERT_TRUE (result.succeeded()) << result.errorMessage;
    ASSERT_EQ (sequences().getNumChildren(), 1);

    const auto sequence = sequences().getChild (0);
    EXPECT_EQ ((int) sequence[QSIdentifiers::rate], 4);
    ASSERT_EQ (sequence.getNumChildren(), 1);
    EXPECT_EQ ((int) sequence.getChild (0)[QSIdentifiers::position], 2);
    EXPECT_EQ ((int) sequence.getChild (0)[QSIdentifiers::length], 4);

    // The key starts the sequence on its own sample; steps count from there. At 120 beats per
    // minute a quarter note is 22050 samples and a step of 1/16 is 5512.5.
    const std::vector<juce::MidiBuffer> keyDown { qstest::makeMidi (
        { { juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0 } }) };
    const auto out = qstest::renderBlocks (*processor, keyDown, 40960 / blockSize, blockSize);

    const double stepSamples = rate * 60.0 / 120.0 / 4.0;
    const auto onset = (size_t) std::llround (2 * stepSamples);
    const auto end = (size_t) std::llround (6 * stepSamples);

    EXPECT_EQ (qsmeasure::peak (std::vector<float> (out.begin(), out.begin() + (long) onset - 2)), 0.0f)
        << "nothing sounds before the note's step (the key itself is swallowed)";
    EXPECT_GT (qsmeasure::rms (out, onset + 64, (size_t) (4 * stepSamples) - 128), 0.05) << "the note sounds for its four steps";
    EXPECT_LT (qsmeasure::rms (out, end + 256, 4096), 1.0e-4) << "and stops after them";

    size_t first = 0;
    while (first < out.size() && std::abs (out[first]) < 1.0e-6f)
        ++first;
    EXPECT_NEAR ((double) first, (double) onset, 2.0);

    ASSERT_TRUE (processor->undoManager.undo());
    EXPECT_EQ (sequences().getNumChildren(), 0);
}
} // namespace
