#include "engine/QSMPESampler.h"
#include "engine/QSSignalMeasures.h"
#include "library/QSFileManager.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

/*
    How notes reach the voices, the players and the modulators when a preset opened through the
    library manager is played through the processor's block path: voice stealing, the global
    modulators' notes and the voices' modulation data.
*/
namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 256;

void writeSample (const juce::File& file, int frames, const std::function<float (int)>& value)
{
    qstest::writeSampleFile (
        file, rate, 1, frames, [&value] (int frame, int) { return value (frame); }, {}, 24);
}

/** A looped sample of the given file name that every key plays. */
juce::String loopedSample (const juce::String& path)
{
    return "<sample path=\"" + path
           + "\" loNote=\"0\" hiNote=\"127\" rootNote=\"69\" loopEnabled=\"1\" loopStart=\"1000\" loopEnd=\"80000\"/>";
}

struct MidiAt
{
    int sample;
    juce::MidiMessage message;
};

class VoicePathRenderTest : public ::testing::Test
{
protected:
    VoicePathRenderTest()
    {
        writeSample (folder.getChildFile ("tone.wav"), 88200,
                     [] (int i) { return 0.25f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * i / rate); });
        writeSample (folder.getChildFile ("level.wav"), 88200, [] (int) { return 0.04f; });

        // Rendered as fast as the machine goes, as a host's bounce is.
        processor->setNonRealtime (true);
        processor->prepareToPlay (rate, blockSize);
    }

    ~VoicePathRenderTest() override
    {
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    /** Writes the preset, opens it through the library manager and waits for the load. */
    bool open (const juce::String& presetXml)
    {
        const auto file = folder.getChildFile ("Preset.qspreset");
        file.replaceWithText (presetXml);

        if (!processor->fileManager.openFile (juce::URL (file), false, false, QSLoadOrigin::user).success)
            return false;

        auto& state = processor->fileManager.getLoadingState();
        return qstest::pumpUntil (
            [&state] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); }, 10000);
    }

    /** Renders numSamples through processBlock with the events at their sample positions (from
        the start of this call) and gives the left channel. */
    std::vector<float> render (int numSamples, const std::vector<MidiAt>& events = {})
    {
        std::vector<float> left;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);

        for (int done = 0; done < numSamples; done += blockSize)
        {
            juce::MidiBuffer midi;

            for (const auto& event : events)
                if (event.sample >= done && event.sample < done + blockSize)
                    midi.addEvent (event.message, event.sample - done);

            buffer.clear();
            processor->processBlock (buffer, midi);

            for (int i = 0; i < blockSize; ++i)
                left.push_back (buffer.getSample (0, i));
        }

        return left;
    }

    int countSoundingPlayers() const
    {
        int count = 0;

        for (int i = 0; i < processor->sampler.getNumWavePlayers(); ++i)
            if (auto player = processor->sampler.getWavePlayer (i); player != nullptr && !player->isFree())
                ++count;

        return count;
    }

    static MidiAt on (int sample, int note) { return { sample, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) }; }
    static MidiAt off (int sample, int note) { return { sample, juce::MidiMessage::noteOff (1, note) }; }

    static double seconds (double s) { return s * rate; }

    juce::File folder = qstest::makeScratchFolder ("voicepath");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
};

const juce::String plainGroup = "<group attack=\"0.01\" release=\"0.01\">";

//==============================================================================
// Voice stealing: the instrument has 15 note voices. Keys pressed one block apart.
struct StealCase
{
    int keysHeld;
    int keysReleased; // the first ones pressed
    int expectedPlayers;

    friend void PrintTo (const StealCase& c, std::ostream* os) { *os << c.keysHeld << " held " << c.keysReleased << " released"; }
};

class StolenVoiceTest : public VoicePathRenderTest, public ::testing::WithParamInterface<StealCase>
{
};

TEST_P (StolenVoiceTest, AStolenNoteStopsSoundingWhenItsVoiceTakesTheNewNote)
{
    const auto c = GetParam();
    ASSERT_TRUE (open ("<QuorelSampler><groups>" + plainGroup + loopedSample ("tone.wav") + "</group></groups></QuorelSampler>"));

    std::vector<MidiAt> events;
    for (int k = 0; k < c.keysHeld; ++k)
        events.push_back (on (k * blockSize, 30 + k));

    const auto releaseAt = (c.keysHeld + 1) * blockSize;
    for (int k = 0; k < c.keysReleased; ++k)
        events.push_back (off (releaseAt, 30 + k));

    const auto out = render ((int) seconds (1.0) + releaseAt, events);
    EXPECT_EQ (countSoundingPlayers(), c.expectedPlayers);

    if (c.expectedPlayers != 1)
        return;

    // What is left sounds as loud as the held note does alone, not louder.
    const auto lastKey = 30 + c.keysHeld - 1;
    const auto mixed = qsmeasure::rms (out, out.size() - 8192, 8192);
    render ((int) seconds (0.5), { off (0, lastKey) });
    const auto alone = render ((int) seconds (1.0), { on (0, lastKey) });
    const auto single = qsmeasure::rms (alone, alone.size() - 8192, 8192);

    ASSERT_GT (single, 0.01);
    EXPECT_NEAR (20.0 * std::log10 (mixed / single), 0.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Keys, StolenVoiceTest,
                          ::testing::Values (StealCase { 16, 15, 1 }, // the 16th key stole a voice
                                             StealCase { 64, 0, 15 }, // every voice stolen again and again
                                             StealCase { 15, 14, 1 }),
                          qstest::PrintedCaseName()); // no steal: the control case

TEST_F (VoicePathRenderTest, AStolenNoteFadesOutInsteadOfBeingCut)
{
    // A constant sample: a cut shows as a step in the sum, a fade as a ramp.
    ASSERT_TRUE (
        open ("<QuorelSampler><groups>" + plainGroup + loopedSample ("level.wav") + "</group></groups></QuorelSampler>"));

    std::vector<MidiAt> events;
    for (int k = 0; k < 15; ++k)
        events.push_back (on (k * blockSize, 40 + k));

    const auto stealAt = 40 * blockSize + 100;
    events.push_back (on (stealAt, 70));

    const auto out = render (stealAt + (int) seconds (0.2), events);
    const auto before = qsmeasure::rms (out, (size_t) stealAt - 4096, 4096);
    const auto oneNote = before / 15.0;
    ASSERT_GT (oneNote, 0.001);

    float largestStep = 0.0f;
    for (auto i = (size_t) stealAt - 256; i < (size_t) stealAt + 4096; ++i)
        largestStep = juce::jmax (largestStep, std::abs (out[i] - out[i - 1]));

    EXPECT_LT (largestStep, oneNote * 0.1) << "the stolen note was cut";

    // One note left, one came: the level is back where it was.
    EXPECT_NEAR (qsmeasure::rms (out, out.size() - 4096, 4096), before, oneNote * 0.2);
    EXPECT_EQ (countSoundingPlayers(), 15);
}

//==============================================================================
// Global modulators hear every note of the instrument.
TEST_F (VoicePathRenderTest, GlobalNotesRestartTheGlobalEnvelope)
{
    ASSERT_TRUE (open ("<QuorelSampler><modulators>"
                       "<envelope scope=\"global\" attack=\"0.5\" attackCurve=\"0\" sustain=\"1\" release=\"0.05\">"
                       "<binding level=\"instrument\" type=\"amp\" parameter=\"AMP_VOLUME\" modBehavior=\"multiply\"/>"
                       "</envelope></modulators><groups>"
                       + plainGroup + loopedSample ("tone.wav") + "</group></groups></QuorelSampler>"));

    for (int round = 0; round < 2; ++round)
    {
        const auto out = render ((int) seconds (1.0), { on (0, 69) });
        const auto early = qsmeasure::rms (out, (size_t) seconds (0.05), 2048);
        const auto half = qsmeasure::rms (out, (size_t) seconds (0.25), 2048);
        const auto full = qsmeasure::rms (out, (size_t) seconds (0.8), 4096);

        ASSERT_GT (full, 0.02) << "round " << round << ": the held note stays silent";
        EXPECT_LT (early, full * 0.25) << "round " << round << ": the envelope did not restart";
        EXPECT_GT (half, early);
        EXPECT_GT (full, half);

        // The release ends the envelope; the next note starts its attack again.
        render ((int) seconds (0.5), { off (0, 69) });
    }
}

//==============================================================================
// A preset opened after the host prepared: each voice's modulation data must hold every entry
// of the global and the voice bindings, however many.
struct BindingCountCase
{
    int voiceFillers;
    int globalFillers;
};

/** A preset whose last voice binding sets the group volume from the velocity, after fillers
    that address a group the preset does not have. */
juce::String presetWithFillers (const BindingCountCase& c)
{
    const auto fillers = [] (int count)
    {
        juce::String bindings;
        for (int i = 0; i < count; ++i)
            bindings << "<binding level=\"group\" type=\"amp\" parameter=\"AMP_PAN\" groupIndex=\"7\"/>";
        return bindings;
    };

    juce::String modulators;
    if (c.globalFillers > 0)
        modulators << "<lfo scope=\"global\" frequency=\"1\">" << fillers (c.globalFillers) << "</lfo>";
    if (c.voiceFillers > 0)
        modulators << "<lfo scope=\"voice\" frequency=\"1\">" << fillers (c.voiceFillers) << "</lfo>";

    modulators << "<midiVelocity scope=\"voice\" modAmount=\"1\"><binding level=\"group\" type=\"amp\" "
                  "parameter=\"AMP_VOLUME\" groupIndex=\"0\"/></midiVelocity>";

    return "<QuorelSampler><modulators>" + modulators + "</modulators><groups>" + plainGroup + loopedSample ("tone.wav")
           + "</group></groups></QuorelSampler>";
}

TEST_F (VoicePathRenderTest, EveryVoiceBindingOfAPresetLoadedAfterPrepareIsHeard)
{
    double reference = 0.0;

    for (const auto c :
         { BindingCountCase { 0, 0 }, BindingCountCase { 16, 0 }, BindingCountCase { 60, 0 }, BindingCountCase { 10, 10 } })
    {
        SCOPED_TRACE (juce::String (c.voiceFillers) + " voice and " + juce::String (c.globalFillers) + " global fillers");
        ASSERT_TRUE (open (presetWithFillers (c)));

        const auto out = render ((int) seconds (0.5), { { 0, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 32) } });
        render ((int) seconds (0.3), { off (0, 69) });
        const auto level = qsmeasure::rms (out, (size_t) seconds (0.3), 4096);
        ASSERT_GT (level, 0.001);

        if (reference == 0.0)
            reference = level;
        else
            EXPECT_NEAR (20.0 * std::log10 (level / reference), 0.0, 0.5) << "the velocity binding was dropped";
    }
}

//==============================================================================
// A note-on that arrives while another thread changes the sounds or the players.

/** Holds a lock on a thread of its own until destroyed, as an editing or loading thread does. */
class LockHeldElsewhere
{
public:
    explicit LockHeldElsewhere (juce::CriticalSection& lock) :
        thread (
            [this, &lock]
            {
                const juce::ScopedLock sl (lock);
                held.signal();
                release.wait (10000);
            })
    {
        EXPECT_TRUE (held.wait (10000));
    }

    ~LockHeldElsewhere()
    {
        release.signal();
        thread.join();
    }

private:
    juce::WaitableEvent held, release;
    std::thread thread;
};

struct BusyLockCase
{
    const char* what;
    const char* groupChildren;
    int players;
    juce::CriticalSection& (*lockOf) (QSMPESampler&);
};

class BusyLockTest : public VoicePathRenderTest, public ::testing::WithParamInterface<BusyLockCase>
{
};

TEST_P (BusyLockTest, ANoteArrivingWhileTheLockIsHeldStartsInTheNextBlock)
{
    const auto c = GetParam();
    ASSERT_TRUE (
        open (juce::String ("<QuorelSampler><groups>") + plainGroup + c.groupChildren + "</group></groups></QuorelSampler>"));
    auto& statistics = processor->engineStatistics;

    {
        const LockHeldElsewhere busy (c.lockOf (processor->sampler));
        render (blockSize, { on (10, 69) });
    }

    const auto next = render (4 * blockSize);
    EXPECT_EQ (statistics.numWavePlayersInUse.load() + statistics.numOscillatorPlayersInUse.load(), c.players);
    EXPECT_GT (qsmeasure::rms (next, 0, (size_t) blockSize), 0.001) << "the note did not start in the next block";

    // And it ends with its key.
    render ((int) seconds (0.3), { off (0, 69) });
    EXPECT_EQ (statistics.numWavePlayersInUse.load() + statistics.numOscillatorPlayersInUse.load(), 0);
}

INSTANTIATE_TEST_SUITE_P (
    Locks, BusyLockTest,
    ::testing::Values (BusyLockCase { "sound list and wave players", R"(<sample path="tone.wav" rootNote="69"/>)", 1,
                                      [] (QSMPESampler& s) -> juce::CriticalSection& { return s.getSoundsLock(); } },
                       BusyLockCase { "oscillator lists",
                                      R"(<sample path="tone.wav" rootNote="69"/><oscillator waveform="sine"/>)", 2,
                                      [] (QSMPESampler& s) -> juce::CriticalSection& { return s.getOscillatorSoundsLock(); } }),
    [] (const ::testing::TestParamInfo<BusyLockCase>& param)
    { return param.index == 0 ? std::string ("SoundList") : std::string ("OscillatorLists"); });
} // namespace
