/*
 * Feeds hand-built audio and MIDI blocks to a QSAudioProcessor and compares what comes back with
 * exact expectations. The shared fixture owns the processor and a scratch folder, and clears the
 * settings file around a test so that stored options do not leak between tests. A test calls
 * make(), then loadPreset() if it needs one, then prepareToPlay() and processBlock(); the MIDI
 * buffer is both input and output. Parameterised suites pair a case struct with a stream operator,
 * and effects that arrive through the message thread are awaited by pumping it.
 */
#include "QSAllocationCounter.h"
#include "core/QSFileUtilities.h"
#include "core/QSIdentifiers.h"
#include "library/QSOpenResult.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSTestEnvironment.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

/*
    The processor's block path as a host drives it: MIDI in through the keyboard state, the note
    bindings, the sequences and the pitch-bend state, the limiter and the levels, MIDI out, and the
    host-facing basics (odd block sizes, blocks longer than prepared, no allocation).
*/
namespace
{
// Uses the processor's own file name constant, so the fixture removes the same file the processor
// would use even if the name changes.
juce::File getSettingsFile()
{
    return getApplicationDataFolder().getChildFile (QSAudioProcessor::settingsFileName);
}

// A MIDI message copied out of its buffer as raw bytes, so comparison is byte-exact and does not
// depend on the buffer staying alive.
struct Event
{
    std::vector<juce::uint8> bytes;
    int position;

    // The position counts too: the same message one sample later is a different event.
    bool operator== (const Event& other) const { return bytes == other.bytes && position == other.position; }
};

std::ostream& operator<< (std::ostream& out, const Event& event)
{
    out << "@" << event.position << ":";
    // The cast to int matters because juce::uint8 would be streamed as a character. Note 60 at
    // velocity 100 on channel 1, sample 10, prints as "@10: 144 60 100".
    for (auto b : event.bytes)
        out << " " << (int) b;
    return out;
}

std::vector<Event> eventsOf (const juce::MidiBuffer& midi)
{
    // A MidiBuffer iterates by sample position and keeps insertion order for equal positions, so
    // the vector also records which of two simultaneous events came first.
    std::vector<Event> events;
    for (const auto metadata : midi)
        events.push_back (
            { std::vector<juce::uint8> (metadata.data, metadata.data + metadata.numBytes), metadata.samplePosition });
    return events;
}

Event event (const juce::MidiMessage& message, int position)
{
    return { std::vector<juce::uint8> (message.getRawData(), message.getRawData() + message.getRawDataSize()), position };
}

bool isFiniteAndSilent (const juce::AudioBuffer<float>& buffer)
{
    // Exact comparison covers both halves of the name: NaN and infinity differ from 0 and fail
    // just like audible samples. A buffer without channels or samples counts as silent.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample (channel, i) != 0.0f)
                return false;

    return true;
}

// Maps nextFloat()'s range of 0 to 1 onto -1 to 1, so 0.75 becomes 0.5. Starting from noise means
// a silent result shows that the block was really overwritten.
void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);
}

class BlockRenderingTest : public ::testing::Test
{
protected:
    // Runs before make(), because the processor reads its stored settings while it is being
    // constructed.
    BlockRenderingTest() { getSettingsFile().deleteRecursively(); }

    ~BlockRenderingTest() override
    {
        // The preset is unloaded while the processor still exists, then the processor goes, and
        // the settings file is removed last so that nothing written during its lifetime remains. A
        // test that made no processor skips the unload.
        if (processor != nullptr)
            processor->fileManager.unloadPreset (true, true);

        processor.reset();
        getSettingsFile().deleteRecursively();
    }

    // A second call constructs the new processor before the assignment destroys the old one, and
    // references from the first call then dangle. A test that needs the old one gone first must
    // call processor.reset() itself.
    QSAudioProcessor& make()
    {
        processor = std::make_unique<QSAudioProcessor>();
        return *processor;
    }

    /** Opens a preset written from the text and waits until it has loaded. */
    void loadPreset (const juce::String& text)
    {
        // Needs make() to have run, since the file manager belongs to the processor. Repeated
        // loads overwrite the same file.
        const auto file = folder.getChildFile ("preset.qspreset");
        // A failed ASSERT leaves this helper but not the calling test, which then carries on
        // without the preset.
        ASSERT_TRUE (file.replaceWithText (text));
        auto& manager = processor->fileManager;
        manager.openFile (juce::URL (file), false, false, QSLoadOrigin::user);
        // Pumps the message loop while waiting, up to a limit of 10000. A complete status is not
        // accepted while isLoading() still reports true.
        ASSERT_TRUE (qstest::pumpUntil (
            [&manager]
            {
                return manager.getLoadingState().status.load() == QSSampleLoadingState::statusComplete
                       && !manager.getLoadingState().isLoading();
            },
            10000));
    }

    juce::File folder = qstest::makeScratchFolder ("blocks");
    std::unique_ptr<QSAudioProcessor> processor;
};
} // namespace

//==============================================================================
namespace
{
struct MidiOutCase
{
    bool enabled;
};

std::ostream& operator<< (std::ostream& out, const MidiOutCase& c)
{
    return out << (c.enabled ? "enabled" : "disabled");
}

// The fixture is a plain Test, so the parameter interface is mixed in here to give TEST_P its
// GetParam().
class MidiOutTest : public BlockRenderingTest, public ::testing::WithParamInterface<MidiOutCase>
{
};
} // namespace

// Mixes three sources in one block: the host's own events, the on-screen controls and a sequence.
// With output enabled they must come back merged in time order; with it disabled even the host's
// events must be gone.
TEST_P (MidiOutTest, HostGetsTheBlocksMidiOnlyWhenEnabled)
{
    auto& p = make();
    p.setMidiOutputEnabled (GetParam().enabled);
    p.prepareToPlay (44100.0, 256);

    // The on-screen keyboard and the mod-wheel strip add their events at sample 0, the keyboard's
    // first (it runs before the pitch-bend state).
    p.keyboardState.noteOn (1, 64, 0.5f);
    // Expected below as controller 1 with value 63: 0.5 x 127 is 63.5, cut down rather than
    // rounded up.
    p.pitchBendModWheelState.setModWheelFromUser (0.5f);

    // A sequence whose first step (D3 at half velocity) falls on sample 30 of the block.
    juce::ValueTree sequence ("sequence");
    // D3 is note 62 in the expected list, so note names here count C3 as 60.
    sequence.appendChild (juce::ValueTree ("note", { { "position", 0 }, { "note", "D3" }, { "velocity", 0.5 }, { "length", 1 } }),
                          nullptr);
    p.sequenceManager.assignSequence (sequence, true, "test", 1.0f, 0, 1.0f, 1, 30, true);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // The host events at 10, 20 and 200 leave a gap around 30, so the sequence's note has to be
    // sorted in between them and not appended.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 20);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 200);

    p.processBlock (buffer, midi);

    if (!GetParam().enabled)
    {
        EXPECT_TRUE (midi.isEmpty());
        return;
    }

    // The sequence's half velocity is expected as 64, rounded up from 63.5, unlike the mod wheel's
    // 63. No note-off for note 62 is listed, so that note must still be held when the block ends.
    const std::vector<Event> expected { event (juce::MidiMessage::noteOn (1, 64, 0.5f), 0),
                                        event (juce::MidiMessage::controllerEvent (1, 1, 63), 0),
                                        event (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10),
                                        event (juce::MidiMessage::controllerEvent (1, 7, 90), 20),
                                        event (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 64), 30),
                                        event (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 200) };
    EXPECT_EQ (eventsOf (midi), expected);
}

INSTANTIATE_TEST_SUITE_P (Table, MidiOutTest, ::testing::Values (MidiOutCase { false }, MidiOutCase { true }),
                          qstest::PrintedCaseName());

// The value travels from one processor to the next through stored settings, which is why the
// setter is called on an instance that is then destroyed.
TEST_F (BlockRenderingTest, MidiOutputSettingIsReadAtConstruction)
{
    make().setMidiOutputEnabled (true);
    // Ends the first processor before the second is built; make() alone would let the two overlap.
    processor.reset();

    auto& p = make();
    EXPECT_TRUE (p.getMidiOutputEnabled());
    p.prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 11, 5), 3);
    p.processBlock (buffer, midi);
    EXPECT_EQ (eventsOf (midi), std::vector<Event> { event (juce::MidiMessage::controllerEvent (2, 11, 5), 3) });
}

// Uses channel 3 first and channel 1 afterwards, so the state has to follow events from both.
// Within the first block the bend goes from 0 to 16383, and the later event must win.
TEST_F (BlockRenderingTest, PitchBendAndModWheelFollowTheBlocksMidi)
{
    auto& p = make();
    p.prepareToPlay (44100.0, 128);

    juce::AudioBuffer<float> buffer (2, 128);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::pitchWheel (3, 0), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (3, 16383), 5);
    midi.addEvent (juce::MidiMessage::controllerEvent (3, 1, 127), 9);
    p.processBlock (buffer, midi);

    EXPECT_FLOAT_EQ (p.pitchBendModWheelState.getPitchBend(), 1.0f);
    EXPECT_FLOAT_EQ (p.pitchBendModWheelState.getModWheel(), 1.0f);

    midi.clear();
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, 0), 0);
    // Controller 2 is a decoy: if it were taken for the mod wheel, the value would end at 1
    // instead of the 0 set by controller 1.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 2, 127), 0);
    p.processBlock (buffer, midi);

    // The 14-bit range has no exact centre: 2 x 8192 / 16383 - 1 is 1/16383, about 0.000061. The
    // tolerance is far smaller than that, and the next check makes sure the value is not snapped
    // to 0.
    EXPECT_NEAR (p.pitchBendModWheelState.getPitchBend(), 2.0 * 8192.0 / 16383.0 - 1.0, 1.0e-7);
    EXPECT_GT (p.pitchBendModWheelState.getPitchBend(), 0.0f);
    EXPECT_EQ (p.pitchBendModWheelState.getModWheel(), 0.0f);
}

//==============================================================================
namespace
{
// The expected levels are kept apart from the peaks because a block without samples has to report
// 0 whatever peaks the case names.
struct LevelCase
{
    int channels;
    int samples;
    float leftPeak, rightPeak;
    float expectedLeft, expectedRight;
};

std::ostream& operator<< (std::ostream& out, const LevelCase& c)
{
    return out << c.channels << " channels, " << c.samples << " samples";
}

class OutputLevelTest : public BlockRenderingTest, public ::testing::WithParamInterface<LevelCase>
{
};
} // namespace

// Calls updateOutputLevels() directly, so no prepare or rendering can influence the measured
// values.
TEST_P (OutputLevelTest, PeaksOfTheFirstTwoChannelsBecomeTheLevels)
{
    const auto& c = GetParam();
    auto& p = make();
    // Both levels start above the expected results, so a level that is left alone fails the test.
    p.engineStatistics.leftLevel = 0.9f;
    p.engineStatistics.rightLevel = 0.9f;

    juce::AudioBuffer<float> buffer (c.channels, c.samples);
    buffer.clear();

    // An empty block has no sample to write a peak into.
    if (c.samples > 0)
    {
        // The left peak is written as a negative sample, so the level must use the magnitude.
        // Channels from the third on get 0.99, which would show up if they were measured.
        for (int channel = 0; channel < c.channels; ++channel)
            buffer.setSample (channel, c.samples / 2, channel == 0 ? -c.leftPeak : (channel == 1 ? c.rightPeak : 0.99f));
    }

    p.updateOutputLevels (buffer);

    EXPECT_FLOAT_EQ (p.engineStatistics.leftLevel.load(), c.expectedLeft);
    EXPECT_FLOAT_EQ (p.engineStatistics.rightLevel.load(), c.expectedRight);
}

// The mono case expects the right level to fall from 0.9 to 0, not to copy the left. A block with
// no samples or no channels also brings both levels to 0.
INSTANTIATE_TEST_SUITE_P (Table, OutputLevelTest,
                          ::testing::Values (LevelCase { 2, 100, 0.5f, 0.25f, 0.5f, 0.25f },
                                             LevelCase { 4, 100, 0.125f, 0.75f, 0.125f, 0.75f },
                                             LevelCase { 1, 100, 0.5f, 0.0f, 0.5f, 0.0f },
                                             LevelCase { 2, 0, 0.5f, 0.5f, 0.0f, 0.0f },
                                             LevelCase { 0, 100, 0.0f, 0.0f, 0.0f, 0.0f }),
                          qstest::PrintedCaseName());

TEST_F (BlockRenderingTest, WhileAPresetLoadsBlocksAreSilentAndTheLevelsStay)
{
    auto& p = make();
    p.prepareToPlay (44100.0, 256);
    p.engineStatistics.leftLevel = 0.7f;
    p.engineStatistics.rightLevel = 0.6f;

    juce::Random random (3);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    // Setting the flag by hand puts the processor into its loading state without opening a preset,
    // so the outcome does not depend on timing.
    p.fileManager.getLoadingState().loading = true;
    fillWithNoise (buffer, random);
    p.processBlock (buffer, midi);
    p.fileManager.getLoadingState().loading = false;

    EXPECT_TRUE (isFiniteAndSilent (buffer));
    // A block rendered during loading must not be measured: its silence would have pulled both
    // levels down to 0.
    EXPECT_FLOAT_EQ (p.engineStatistics.leftLevel.load(), 0.7f);
    EXPECT_FLOAT_EQ (p.engineStatistics.rightLevel.load(), 0.6f);

    // Rendering again measures the (silent) output.
    fillWithNoise (buffer, random);
    // The same call now measures its output, and the levels drop to exactly 0 in one block,
    // without a gradual fall.
    p.processBlock (buffer, midi);
    EXPECT_TRUE (isFiniteAndSilent (buffer));
    EXPECT_EQ (p.engineStatistics.leftLevel.load(), 0.0f);
    EXPECT_EQ (p.engineStatistics.rightLevel.load(), 0.0f);
}

TEST_F (BlockRenderingTest, TheMasterLimiterIsPreparedWithTheProcessor)
{
    auto& p = make();
    // 333 is no power of two, so the checks would reveal a block size that was rounded on its way
    // to the limiter.
    p.prepareToPlay (48000.0, 333);

    EXPECT_EQ (p.limiter.getName(), "Limiter");
    EXPECT_EQ (p.limiter.getPreparedBlockSize(), 333);
    EXPECT_DOUBLE_EQ (p.limiter.getSampleRate(), 48000.0);
    EXPECT_EQ (p.limiter.getThreshold(), 0.0f);
    EXPECT_EQ (p.limiter.getRelease(), 0.0f);
    EXPECT_EQ (p.getPreparedBlockSize(), 333);
}

//==============================================================================
namespace
{
const juce::String busVolumeBinding = R"(<binding level="bus" type="amp" parameter="BUS_VOLUME" busIndex="0"/>)";

// Puts the attributes into the opening tag of a mapping for C3 to C4, notes 60 to 72. The bus
// carries no volume of its own, so a volume property on it is the sign that the binding has fired.
juce::String presetWithNoteMapping (const juce::String& attributes)
{
    return "<QuorelSampler><groups/><buses><bus/></buses><midi><note note=\"C3-C4\" " + attributes + ">" + busVolumeBinding
           + "</note></midi></QuorelSampler>";
}

// The attribute text doubles as the printed form of the case; swallowed says whether both events
// of key 60 must vanish from the output.
struct NoteBindingCase
{
    const char* attributes;
    bool swallowed;
};

std::ostream& operator<< (std::ostream& out, const NoteBindingCase& c)
{
    return out << c.attributes;
}

class NoteBindingTest : public BlockRenderingTest, public ::testing::WithParamInterface<NoteBindingCase>
{
protected:
    // Gives -1 while the property is missing, which keeps "not fired yet" apart from the 0 that
    // the test waits for.
    double busVolume()
    {
        const auto bus = processor->instrument.getRootTree().getChildWithName ("buses").getChild (0);
        return bus.hasProperty (QSIdentifiers::busVolume) ? (double) bus[QSIdentifiers::busVolume] : -1.0;
    }
};
} // namespace

TEST_P (NoteBindingTest, KeysInASwallowingRangeAreRemovedAndTheirBindingsFire)
{
    auto& p = make();
    // Without MIDI output the buffer would come back empty and swallowing could not be observed.
    p.setMidiOutputEnabled (true);
    loadPreset (presetWithNoteMapping (GetParam().attributes));
    p.prepareToPlay (44100.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 4);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 90), 8);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 12);
    // Note 80 lies above the mapped range, so it must survive in each of the cases.
    midi.addEvent (juce::MidiMessage::noteOn (1, 80, (juce::uint8) 100), 16);

    {
        // Firing and swallowing happen on the audio thread: nothing may be allocated or freed,
        // the notes that reach the note tracking included.
        std::size_t allocations = 0, frees = 0;
        {
            // The inner scope ends the counting before the expectations run, since those may
            // allocate themselves.
            qsalloc::ScopedAllocationCounter counter;
            p.processBlock (buffer, midi);
            allocations = counter.getNumAllocations();
            frees = counter.getNumFrees();
        }
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (frees, 0u);
    }

    // The controller and note 80 are expected in every case; the key-down and key-up of note 60
    // stay or go together.
    std::vector<Event> expected;
    if (!GetParam().swallowed)
        expected.push_back (event (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 4));
    expected.push_back (event (juce::MidiMessage::controllerEvent (1, 7, 90), 8));
    if (!GetParam().swallowed)
        expected.push_back (event (juce::MidiMessage::noteOff (1, 60, (juce::uint8) 0), 12));
    expected.push_back (event (juce::MidiMessage::noteOn (1, 80, (juce::uint8) 100), 16));
    EXPECT_EQ (eventsOf (midi), expected);

    // Both key events fire, in order, on the message thread: the key-up's velocity 0 stays.
    ASSERT_TRUE (qstest::pumpUntil ([this] { return busVolume() == 0.0; }, 2000)) << busVolume();
}

// In the third case a mapping for key-up events asks for swallowing, yet neither event of the key
// is expected to be removed.
INSTANTIATE_TEST_SUITE_P (Table, NoteBindingTest,
                          ::testing::Values (NoteBindingCase { "swallowNotes=\"true\"", true },
                                             NoteBindingCase { "swallowNotes=\"false\"", false },
                                             NoteBindingCase { "eventType=\"note_off\" swallowNotes=\"true\"", false }),
                          qstest::PrintedCaseName());

TEST_F (BlockRenderingTest, ANoteOnWithVelocityZeroFiresKeyUpBindings)
{
    auto& p = make();
    loadPreset (presetWithNoteMapping ("eventType=\"note_off\""));
    p.prepareToPlay (44100.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // Built from raw bytes: status 0x90 is a note-on for channel 1, and by the MIDI standard
    // velocity 0 makes it a note-off.
    midi.addEvent (juce::MidiMessage (0x90, 62, 0), 1);
    p.processBlock (buffer, midi);

    // Looks the bus up again on each call, so the checks see the current state of the tree.
    const auto bus = [&p] { return p.instrument.getRootTree().getChildWithName ("buses").getChild (0); };
    ASSERT_TRUE (qstest::pumpUntil ([&] { return bus().hasProperty (QSIdentifiers::busVolume); }, 2000));
    EXPECT_EQ ((double) bus()[QSIdentifiers::busVolume], 0.0);

    // A real key-down does not answer a key-up mapping.
    bus().removeProperty (QSIdentifiers::busVolume, nullptr);
    midi.clear();
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 1);
    p.processBlock (buffer, midi);
    // The absence of a change cannot be awaited, so the loop is pumped for a fixed time to let a
    // wrongly fired binding arrive.
    qstest::pumpFor (50);
    EXPECT_FALSE (bus().hasProperty (QSIdentifiers::busVolume));
}

//==============================================================================
namespace
{
struct HostBlockCase
{
    int preparedSize;
    int blockSize;
    int numAuxOutputsOn;
};

std::ostream& operator<< (std::ostream& out, const HostBlockCase& c)
{
    return out << "prepared " << c.preparedSize << ", block " << c.blockSize << ", aux " << c.numAuxOutputsOn;
}

class HostBlockTest : public BlockRenderingTest, public ::testing::WithParamInterface<HostBlockCase>
{
};
} // namespace

TEST_P (HostBlockTest, BlocksOfAnySizeStayFiniteAndAllocateNothing)
{
    const auto& c = GetParam();
    auto& p = make();

    auto layout = p.getBusesLayout();
    // Starts at 1, so the output bus at index 0 keeps its layout.
    for (int i = 1; i <= c.numAuxOutputsOn; ++i)
        layout.outputBuses.getReference (i) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (p.setBusesLayout (layout));

    juce::Random random (c.blockSize);
    // Sized after the layout has been applied, because the channel count depends on how many buses
    // are on.
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), c.blockSize);
    juce::MidiBuffer midi;
    // Reserves room up front, so adding the block's events does not have to grow the buffer.
    midi.ensureSize (4096);

    // The second round prepares again after releaseResources(), as a host does when it restarts
    // playback.
    for (int round = 0; round < 2; ++round)
    {
        p.setRateAndBufferSizeDetails (44100.0, c.preparedSize);
        p.prepareToPlay (44100.0, c.preparedSize);

        for (int block = 0; block < 50; ++block)
        {
            fillWithNoise (buffer, random);
            midi.clear();
            midi.addEvent (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), 0);
            // Placed on the last sample, the far edge of the block. With a block size of 1 it
            // shares sample 0 with the pitch bend.
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 1, random.nextInt (128)), c.blockSize - 1);

            std::size_t allocations = 0, frees = 0;
            {
                qsalloc::ScopedAllocationCounter counter;
                p.processBlock (buffer, midi);
                allocations = counter.getNumAllocations();
                frees = counter.getNumFrees();
            }

            ASSERT_EQ (allocations, 0u) << "block " << block;
            ASSERT_EQ (frees, 0u) << "block " << block;
            ASSERT_TRUE (isFiniteAndSilent (buffer)) << "block " << block;
        }

        p.releaseResources();
    }
}

// Several blocks exceed the prepared size without being a multiple of it: 1000 is 15 x 64 + 40,
// and 4097 is 64 x 64 + 1, leaving a single sample over.
INSTANTIATE_TEST_SUITE_P (Table, HostBlockTest,
                          ::testing::Values (HostBlockCase { 1, 1, 0 }, HostBlockCase { 512, 512, 0 },
                                             HostBlockCase { 512, 100, 16 }, HostBlockCase { 64, 1000, 0 },
                                             HostBlockCase { 64, 4097, 16 }, HostBlockCase { 1, 7, 3 }),
                          qstest::PrintedCaseName());

// prepareToPlay() is deliberately absent: the noise must still be replaced by silence and the
// incoming note removed.
TEST_F (BlockRenderingTest, AnUnpreparedProcessorOutputsSilence)
{
    auto& p = make();
    juce::Random random (9);
    juce::AudioBuffer<float> buffer (2, 300);
    fillWithNoise (buffer, random);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);

    p.processBlock (buffer, midi);

    EXPECT_TRUE (isFiniteAndSilent (buffer));
    EXPECT_TRUE (midi.isEmpty());
}
