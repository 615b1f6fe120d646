/*
 * Plays oscillator notes through a prepared sampler and measures what arrives in the bus buffers
 * and the host output. The fixture turns preset text into sounds, starts a sound on a player
 * chosen by index, and renders it in blocks, clearing the buffers before each one. The tests then
 * measure pitch, level and timing, or compare two renderings sample by sample. The sampler is
 * prepared before a preset is loaded, and glide is set before the note starts while pitch bend is
 * set after it.
 */
#include "QSAllocationCounter.h"
#include "QSSamplerTestSupport.h"
#include "QSSignalMeasures.h"

#include "engine/QSBinding.h"
#include "engine/QSOscillatorPlayer.h"
#include "engine/QSOscillatorSound.h"
#include "support/QSTestNames.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double rate = 44100.0;
// One block holds four modulation steps of 64 samples.
constexpr int blockSize = 256;

/** Three centred equal-power pans in a row. */
const float centreGain = std::pow (std::sin (juce::MathConstants<float>::pi / 4.0f), 3.0f);

// The note is a double so that glides and partial key tracking can ask for pitches between keys;
// 81 gives 440 * 2 = 880 Hz.
double noteHz (double note)
{
    return 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
}

// Owns the host output and the note counter shared by the tests. Players and bus buffers belong to
// the sampler, so whatever one call leaves in them is seen by the next.
class QSOscillatorPlayerTest : public qstest::SamplerFixture
{
protected:
    void SetUp() override { sampler.prepareToPlay (rate, blockSize); }

    /** One group with the given oscillator elements; the sound of the first, or of index. */
    QSOscillatorSound::Ptr loadOscillators (const juce::String& oscillators, int index = 0)
    {
        load (qstest::presetWith (oscillators));
        // Runs after the load so that effects and modulators are built from the new preset before
        // any note starts.
        sampler.rebuildEffectsAndModulators();
        return group().getOscillators()[index];
    }

    QSOscillatorSound::Ptr loadOscillator (const juce::String& attributes)
    {
        return loadOscillators ("<oscillator " + attributes + "/>");
    }

    // Separate indices give independent players, which lets a test run two notes side by side.
    QSOscillatorPlayer& player (int index = 0) { return *sampler.getOscillatorPlayer (index); }

    void start (QSOscillatorPlayer& p, const QSOscillatorSound::Ptr& sound, int note, float velocity = 1.0f,
                double heldSeconds = 0.0)
    {
        // The counter rises with every start, so no two notes of a test share a number.
        p.startNote (note, velocity, juce::SynthesiserSound::Ptr (sound.get()), ++counter, heldSeconds);
    }

    void clearOutputs()
    {
        output.clear();
        // Buses are cleared along with the output, since a player writes to them and leftovers
        // would be mixed into the next measurement.
        for (auto* bus : sampler.getBusBuffers())
            bus->buffer.clear();
    }

    /** Renders numSamples in blocks of blockSize and returns one channel of one bus. */
    std::vector<float> render (QSOscillatorPlayer& p, int numSamples, int bus = 0, int channel = 0,
                               const QSModulationData* modulation = nullptr)
    {
        std::vector<float> out;

        for (int done = 0; done < numSamples; done += blockSize)
        {
            // The last block may be shorter: 44100 samples are 172 blocks of 256 and one of 68.
            const auto n = juce::jmin (blockSize, numSamples - done);
            clearOutputs();
            p.renderNextBlock (output, sampler.getBusBuffers(), 0, n, modulation);
            // The pointer is read after rendering. The bus keeps the last block when this method
            // returns, so a caller rendering a single block can still read the other channel.
            const auto* data = sampler.getBusBuffer (bus).buffer.getReadPointer (channel);
            out.insert (out.end(), data, data + n);
        }

        return out;
    }

    // The range is not checked, so start + length must not exceed the size of x.
    static std::vector<float> slice (const std::vector<float>& x, size_t start, size_t length)
    {
        return { x.begin() + (long) start, x.begin() + (long) (start + length) };
    }

    // Two main channels and sixteen auxiliary stereo pairs make 34.
    juce::AudioBuffer<float> output { 34, blockSize };
    juce::int64 counter = 0;
};

//==============================================================================
struct FrequencyCase
{
    const char* waveform;
    int note;
    // In semitones: a bend of 2 on note 69 is expected to sound like note 71.
    double pitchBend;
    // Further XML attributes, pasted into the oscillator element after the waveform.
    const char* extra;
    double expectedHz;
};

void PrintTo (const FrequencyCase& c, std::ostream* os)
{
    *os << c.waveform << " note " << c.note << " bend " << c.pitchBend << " " << c.extra;
}

// The base fixture is already a GoogleTest fixture, so the parameter support is added through
// WithParamInterface and not through TestWithParam.
class QSOscillatorPlayerFrequencyTest : public QSOscillatorPlayerTest, public ::testing::WithParamInterface<FrequencyCase>
{
};

TEST_P (QSOscillatorPlayerFrequencyTest, PlaysTheNotesFrequency)
{
    const auto& c = GetParam();
    const auto sound = loadOscillator (juce::String ("waveform=\"") + c.waveform + "\" " + c.extra);
    auto& p = player();
    start (p, sound, c.note);
    p.setPitchBend (c.pitchBend);

    const auto left = render (p, (int) rate);
    // The first 2048 samples are left out so that the start of the note does not disturb the count
    // of zero crossings.
    const auto measured = qsmeasure::zeroCrossingFrequency (slice (left, 2048, left.size() - 2048), rate);

    // 0.3 percent is about 5 cents, or 1.3 Hz at 440 Hz.
    EXPECT_NEAR (measured, c.expectedHz, c.expectedHz * 0.003) << c.waveform << " note " << c.note;
}

// With half key tracking, note 69 over root 57 moves 12 * 0.5 = 6 semitones and sounds like note
// 63.
INSTANTIATE_TEST_SUITE_P (
    Waveforms, QSOscillatorPlayerFrequencyTest,
    ::testing::Values (FrequencyCase { "sine", 69, 0.0, "", 440.0 }, FrequencyCase { "sine", 45, 0.0, "", 110.0 },
                       FrequencyCase { "sine", 60, 0.0, "", noteHz (60) }, FrequencyCase { "saw", 57, 0.0, "", 220.0 },
                       FrequencyCase { "saw", 81, 0.0, "", 880.0 }, FrequencyCase { "square", 64, 0.0, "", noteHz (64) },
                       FrequencyCase { "square", 93, 0.0, "", 1760.0 }, FrequencyCase { "sine", 69, 2.0, "", noteHz (71) },
                       FrequencyCase { "sine", 69, 0.0, "tuning=\"-12\"", 220.0 },
                       FrequencyCase { "sine", 69, 0.0, "rootNote=\"57\" pitchKeyTrack=\"0.5\"", noteHz (63) },
                       // Without key tracking every note, tuning and bend plays the root's pitch.
                       FrequencyCase { "sine", 90, 7.0, "rootNote=\"57\" tuning=\"3\" pitchKeyTrack=\"0\"", 220.0 },
                       FrequencyCase { "saw", 30, -5.0, "rootNote=\"81\" pitchKeyTrack=\"0\"", 880.0 }),
    qstest::PrintedCaseName());

TEST_F (QSOscillatorPlayerTest, TriangleSoundsExactlyLikeSine)
{
    // Both oscillators come from one load, so the two sounds live in the same group and can be
    // played together.
    const auto sine = loadOscillators ("<oscillator waveform=\"sine\"/><oscillator waveform=\"triangle\"/>", 0);
    const auto triangle = group().getOscillators()[1];
    start (player (0), sine, 64);
    start (player (1), triangle, 64);

    const auto a = render (player (0), 4096);
    const auto b = render (player (1), 4096);

    ASSERT_EQ (a.size(), b.size());
    // Two silent outputs would also be equal, so the level is checked first.
    EXPECT_GT (qsmeasure::rms (a, 0, a.size()), 0.1);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << i;
}

TEST_F (QSOscillatorPlayerTest, GlideReachesThePitchAfterItsTimeLinearlyInSemitones)
{
    const auto sound = loadOscillator ("glideMode=\"always\" glideTime=\"1\"");
    ASSERT_EQ (sound->getGlideMode(), 2);
    auto& p = player();
    // The glide begins at note 60 and the note started next is 72, so one second covers twelve
    // semitones.
    p.setGlide (60, sound->getGlideTime());
    start (p, sound, 72);

    const auto left = render (p, (int) (1.5 * rate));
    // 2048 samples are about 46 ms, in which the pitch moves by roughly half a semitone; centring
    // the window on the moment asked for balances the two halves.
    const auto window = (size_t) 2048;
    const auto hzAround = [&] (double seconds)
    { return qsmeasure::zeroCrossingFrequency (slice (left, (size_t) (seconds * rate) - window / 2, window), rate); };

    // Semitones rise linearly: a quarter, half and three quarters of an octave on the way.
    for (const auto& [seconds, note] : { std::pair { 0.25, 63.0 }, std::pair { 0.5, 66.0 }, std::pair { 0.75, 69.0 } })
        EXPECT_NEAR (hzAround (seconds), noteHz (note), noteHz (note) * 0.01) << seconds;

    // The pitch is steady by now, so a longer window can be used and the tolerance tightened.
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (slice (left, (size_t) (1.02 * rate), 8192), rate), noteHz (72),
                 noteHz (72) * 0.002);
}

TEST_F (QSOscillatorPlayerTest, ZeroSustainIsSilentUntilTheNoteStopsAndThenFreesThePlayer)
{
    const auto sound = loadOscillator ("attack=\"0\" decay=\"0\" sustain=\"0\" release=\"0\"");
    auto& p = player();
    start (p, sound, 60);

    const auto held = render (p, 8 * blockSize);
    EXPECT_EQ (qsmeasure::rms (held, 0, held.size()), 0.0);
    // A level of zero during sustain must not be taken for the end of the note.
    EXPECT_FALSE (p.isFree());

    p.stopNote (true);
    // Stopping with a tail does not free the player by itself, even with a zero release; that
    // happens in the next render.
    EXPECT_FALSE (p.isFree());
    const auto after = render (p, blockSize);
    EXPECT_TRUE (p.isFree());
    EXPECT_EQ (qsmeasure::rms (after, 0, after.size()), 0.0);
    // A free player must also have let go of its sound.
    EXPECT_EQ (p.getSound(), nullptr);
}

TEST_F (QSOscillatorPlayerTest, ReleaseLastsItsTimeInSamples)
{
    const auto sound = loadOscillator ("attack=\"0\" decay=\"0\" sustain=\"1\" release=\"0.1\" releaseCurve=\"0\"");
    auto& p = player();
    start (p, sound, 69);
    const auto held = render (p, 4 * blockSize);

    p.stopNote (true);
    int releasedFor = 0;
    std::vector<float> tail;

    // The limit of one second keeps a release that never ends from hanging the test.
    while (!p.isFree() && releasedFor < (int) rate)
    {
        // Blocks of one step give the finest measure of when the player becomes free.
        const auto block = render (p, 64);
        tail.insert (tail.end(), block.begin(), block.end());
        releasedFor += 64;
    }

    // 4410 samples at 44.1 kHz; the envelope is read once per 64-sample step.
    EXPECT_GE (releasedFor, 4410 - 64);
    // The count grows in steps of 64, so 68, 69 or 70 steps pass; 4410 samples are 68.9 steps.
    EXPECT_LE (releasedFor, 4410 + 2 * 64);

    // A linear release is at half the sustained level halfway through.
    const auto sustained = qsmeasure::rms (held, held.size() - 512, 512), middle = qsmeasure::rms (tail, 2205 - 256, 512);
    // The window of 512 samples is centred on sample 2205, so the falling level averages out to
    // about half.
    EXPECT_NEAR (middle / sustained, 0.5, 0.02);
}

TEST_F (QSOscillatorPlayerTest, SustainedLevelIsTheProductOfPansVelocityAndVolumes)
{
    // Velocity 0.5 with full velocity tracking, sound volume 0.5: a quarter of the centred level.
    const auto sound = loadOscillator ("volume=\"0.5\" ampVelTrack=\"1\"");
    auto& p = player();
    start (p, sound, 69, 0.5f);
    const auto left = render (p, 8192);
    // The comparison uses absolute values because the largest excursion may be negative, and it
    // starts at 1024 to stay clear of the start of the note.
    const auto peak = std::abs (
        *std::max_element (left.begin() + 1024, left.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }));
    // Three centred pans give about 0.354, and a quarter of that is 0.088.
    EXPECT_NEAR (peak, centreGain * 0.25f, 0.002f);
}

TEST_F (QSOscillatorPlayerTest, ReleaseTriggerGainFollowsTheHeldTime)
{
    const auto sound = loadOscillator ("releaseTriggerDecay=\"0.5\"");
    auto& p = player();
    // Held for two seconds, the gain is 0.5 to the power 2, or 0.25; with no held time, as in the
    // second start, it is 1.
    start (p, sound, 60, 1.0f, 2.0);
    EXPECT_FLOAT_EQ (p.getReleaseTriggerGain(), 0.25f);
    start (p, sound, 60, 1.0f, 0.0);
    EXPECT_FLOAT_EQ (p.getReleaseTriggerGain(), 1.0f);
}

TEST_F (QSOscillatorPlayerTest, WithoutOutputsNothingIsAddedAnywhereButTheNoteRuns)
{
    const auto sound = loadOscillator ("output1Target=\"NO_OUTPUT\"");
    auto& p = player();
    start (p, sound, 60);

    for (int block = 0; block < 8; ++block)
    {
        clearOutputs();
        p.renderNextBlock (output, sampler.getBusBuffers(), 0, blockSize, nullptr);

        for (auto* bus : sampler.getBusBuffers())
            EXPECT_EQ (bus->buffer.getMagnitude (0, blockSize), 0.0f);
        EXPECT_EQ (output.getMagnitude (0, blockSize), 0.0f);
    }

    EXPECT_FALSE (p.isFree());
    // The position advances through silent blocks too: 8 * 256 = 2048 samples.
    EXPECT_EQ (p.getSamplesPlayed(), 8 * blockSize);
}

TEST_F (QSOscillatorPlayerTest, TwoNotesStartedInOneBlockEachRampInOverSixtyFourSamples)
{
    const auto first = loadOscillators ("<oscillator output1Target=\"BUS_1\"/><oscillator output1Target=\"BUS_2\"/>");
    const auto second = group().getOscillators()[1];
    start (player (0), first, 60);
    start (player (1), second, 72);

    // Both players render into the same cleared buffers, as in one host block, and separate buses
    // keep their signals apart for the comparison.
    clearOutputs();
    player (0).renderNextBlock (output, sampler.getBusBuffers(), 0, 128, nullptr);
    player (1).renderNextBlock (output, sampler.getBusBuffers(), 0, 128, nullptr);

    // The same oscillator run alone, times the expected ramp 1/64, 2/64, .. 1.
    for (const auto& [bus, note] : { std::pair { 1, 60 }, std::pair { 2, 72 } })
    {
        // A fresh oscillator on the sampler's own sine table supplies the expected samples without
        // envelope, pan or ramp.
        WavetableOscillator reference (sampler.getWaveTables().sineTable);
        const auto hz = (float) noteHz (note);
        reference.setFrequency (hz, (float) rate);
        reference.reset();
        const auto* rendered = sampler.getBusBuffer (bus).buffer.getReadPointer (0);

        for (int i = 0; i < 128; ++i)
        {
            reference.setFrequency (hz, (float) rate);
            // Sample 0 is already at 1/64 and sample 63 reaches 1; from there the gain stays at 1.
            const auto ramp = juce::jmin (1.0f, (float) (i + 1) / 64.0f);
            ASSERT_NEAR (rendered[i], reference.getNextSample() * centreGain * ramp, 1.0e-5f) << "bus " << bus << " at " << i;
        }
    }
}

TEST_F (QSOscillatorPlayerTest, OutputsAreRoutedWithTheirGains)
{
    const auto sound = loadOscillator ("output1Volume=\"0.5\" output2Target=\"BUS_3\" output2Volume=\"0.25\" "
                                       "output3Target=\"AUX_STEREO_OUTPUT_2\" output4Target=\"AUX_STEREO_OUTPUT_16\"");
    auto& p = player();
    start (p, sound, 69);
    // Four blocks are played first so that the levels are measured after the start ramp.
    render (p, 1024);

    clearOutputs();
    p.renderNextBlock (output, sampler.getBusBuffers(), 0, blockSize, nullptr);

    const auto main = sampler.getBusBuffer (0).buffer.getRMSLevel (0, 0, blockSize);
    // The main level divides every ratio below, so it must be clearly above zero.
    ASSERT_GT (main, 0.05f);
    // 0.25 against 0.5 gives a ratio of 0.5. The right channel can be compared with the left
    // because the pans are centred.
    EXPECT_NEAR (sampler.getBusBuffer (3).buffer.getRMSLevel (1, 0, blockSize) / main, 0.5f, 1.0e-4f);
    // AUX_STEREO_OUTPUT_2 is the host pair 4/5, AUX_STEREO_OUTPUT_16 the pair 32/33.
    EXPECT_NEAR (output.getRMSLevel (4, 0, blockSize) / main, 2.0f, 1.0e-4f);
    EXPECT_NEAR (output.getRMSLevel (5, 0, blockSize) / main, 2.0f, 1.0e-4f);
    EXPECT_NEAR (output.getRMSLevel (33, 0, blockSize) / main, 2.0f, 1.0e-4f);
    // These are the host's main pair and channels next to the targeted pairs, where an index that
    // is off by one would show.
    for (const auto channel : { 0, 1, 2, 3, 6, 31 })
        EXPECT_EQ (output.getMagnitude (channel, 0, blockSize), 0.0f) << channel;
    EXPECT_EQ (sampler.getBusBuffer (1).buffer.getMagnitude (0, blockSize), 0.0f);

    // A host buffer without the auxiliary pairs is skipped, not overrun.
    juce::AudioBuffer<float> stereo (2, blockSize);
    // JUCE does not clear a new buffer's samples, so without this the silence check would read
    // leftover memory.
    stereo.clear();
    p.renderNextBlock (stereo, sampler.getBusBuffers(), 0, blockSize, nullptr);
    EXPECT_EQ (stereo.getMagnitude (0, blockSize), 0.0f);
}

TEST_F (QSOscillatorPlayerTest, ModulationEntriesChangeVolumeTuningAndPan)
{
    const auto sound = loadOscillator ("");
    auto& p = player();
    start (p, sound, 69);

    // Four steps for one block, with room for three entries in each.
    QSModulationData modulation (blockSize / 64, 3);
    const auto addEntries = [&]
    {
        modulation.clear();
        // Every step gets all three entries, so the modulation holds throughout the block.
        for (int step = 0; step < blockSize / 64; ++step)
        {
            QSModulationEntry volume;
            volume.level = QSBindingLevel::group;
            volume.type = QSBindingType::amp;
            volume.parameter = QSBindingParameter::AMP_VOLUME;
            volume.groupIndex = 0;
            volume.mode = QSModulationEntry::multiply;
            volume.value = 0.5;
            modulation.addEntry (step, volume);

            auto tuning = volume;
            // The copy starts as a group entry, so level, group index and mode all have to be
            // changed for an instrument-wide one.
            tuning.level = QSBindingLevel::instrument;
            tuning.parameter = QSBindingParameter::GLOBAL_TUNING;
            tuning.groupIndex = -1;
            tuning.mode = QSModulationEntry::add;
            // Twelve semitones up turn the 440 Hz of note 69 into 880 Hz.
            tuning.value = 12.0;
            modulation.addEntry (step, tuning);

            auto pan = tuning;
            pan.parameter = QSBindingParameter::PAN;
            pan.mode = QSModulationEntry::set;
            pan.value = 1.0;
            modulation.addEntry (step, pan);
        }
    };

    std::vector<float> left, right;
    for (int block = 0; block < 32; ++block)
    {
        addEntries();
        const auto l = render (p, blockSize, 0, 0, &modulation);
        // The right channel is still in the bus because render has just produced exactly one
        // block.
        const auto* r = sampler.getBusBuffer (0).buffer.getReadPointer (1);
        left.insert (left.end(), l.begin(), l.end());
        right.insert (right.end(), r, r + blockSize);
    }

    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (slice (right, 1024, right.size() - 1024), rate), 880.0, 880.0 * 0.003);

    // The instrument's pan hard right: left silent, right sin(pi/2) x two centred pans, at half volume.
    EXPECT_LT (qsmeasure::rms (left, 1024, left.size() - 1024), 1.0e-4);
    const auto peak = *std::max_element (right.begin() + 1024, right.end());
    // Two centred pans give 0.7071 squared, or 0.5, and the volume entry halves that to 0.25.
    EXPECT_NEAR (peak, 0.5f * 0.5f, 0.003f);
}

TEST_F (QSOscillatorPlayerTest, EveryPluckNoteStartsAFreshStringSetFromTheSound)
{
    const auto sound = loadOscillator ("waveform=\"pluck\" damping=\"0.5\" pluckType=\"0\"");
    auto& p = player();

    // A high note, a low one and the high one again: anything carried over from the previous
    // string would change the second or third result.
    for (const auto note : { 81, 45, 81 })
    {
        start (p, sound, note);
        // The oscillator is fetched again after each start, so the checks look at the one this
        // note uses.
        auto* pluck = dynamic_cast<GayageumPluckOscillator*> (p.getOscillator());
        ASSERT_NE (pluck, nullptr);

        // The damping meets a new string tuned to 220 Hz, whatever the previous note was.
        EXPECT_NEAR (pluck->getString().getDecayGain(), 0.98671f, 1.0e-4f) << note;
        EXPECT_FLOAT_EQ (pluck->getString().getNoiseMix(), 0.0f);
        // The delay is one period in samples: about 50.1 for note 81 and 400.9 for note 45.
        EXPECT_NEAR (pluck->getString().getCurrentDelay(), rate / noteHz (note), 0.01) << note;

        const auto left = render (p, 8192);
        const auto period = rate / noteHz (note);
        // The lag is searched within 20 percent of the expected period, which keeps multiples of
        // it from being picked.
        const auto measured = qsmeasure::autocorrelationPeriod (left, 1024, 2048, (int) (period * 0.8), (int) (period * 1.2));
        EXPECT_NEAR (measured, period, period * 0.02) << note;
        // Ends the note without a tail, before the next start.
        p.stopNote (false);
    }
}

//==============================================================================
TEST_F (QSOscillatorPlayerTest, ExtremeSettingsGiveFiniteBoundedOutput)
{
    struct Case
    {
        const char* attributes;
        double bend;
        float velocity;
    };

    const Case cases[] = {
        { "waveform=\"sine\" volume=\"16\"", 0.0, 1.0f },
        { "waveform=\"saw\" tuning=\"100000\"", 0.0, 1.0f },
        { "waveform=\"square\" tuning=\"-100000\"", 0.0, 1.0f },
        { "waveform=\"noise\" volume=\"16\"", 100000.0, 1.0f },
        { "waveform=\"pluck\" damping=\"1\" pluckType=\"1\" volume=\"16\"", -100000.0, 1.0f },
        { "waveform=\"pluck\" damping=\"0\" pluckType=\"0\"", 0.0, 0.0f },
        { "waveform=\"saw\" pan=\"100000\" attack=\"0.001\" decay=\"0.001\" sustain=\"0.5\"", 1.0e5, 1.0f },
        { "waveform=\"square\" glideTime=\"0\" rootNote=\"0\" pitchKeyTrack=\"1\"", -1.0e5, 1.0f },
    };

    // Modulation that sets nonsense: NaN or huge volumes and pans.
    QSModulationData modulation (blockSize / 64, 3);
    // The fixed seed gives the same sequence of entries on every run, so a failure can be
    // repeated.
    juce::Random random (42);

    for (const auto& c : cases)
    {
        const auto sound = loadOscillator (c.attributes);
        auto& p = player();
        p.setGlide (0, 0.001f);
        start (p, sound, 127, c.velocity);
        p.setPitchBend (c.bend);

        for (int block = 0; block < 64; ++block)
        {
            modulation.clear();
            QSModulationEntry entry;
            entry.type = QSBindingType::amp;
            entry.level = QSBindingLevel::group;
            entry.groupIndex = 0;
            entry.parameter = random.nextBool() ? QSBindingParameter::AMP_VOLUME : QSBindingParameter::PAN;
            // Every third block carries NaN, the others a value between -100000 and 100000.
            entry.value = block % 3 == 0 ? std::nan ("") : (random.nextDouble() - 0.5) * 2.0e5;
            // One step of the block gets the entry and the other three stay empty, with the
            // position moving on from block to block.
            modulation.addEntry (block % (blockSize / 64), entry);

            // Odd blocks are rendered without modulation, so the output must also be finite right
            // after an extreme entry.
            const auto left = render (p, blockSize, 0, 0, block % 2 == 0 ? &modulation : nullptr);
            for (const auto x : left)
                ASSERT_TRUE (std::isfinite (x)) << c.attributes;
        }

        p.stopNote (false);
    }
}

TEST_F (QSOscillatorPlayerTest, UnmodulatedExtremeSettingsStayWithinTheSoundsGain)
{
    for (const auto* waveform : { "sine", "saw", "square", "noise", "pluck" })
    {
        const auto sound = loadOscillator (juce::String ("volume=\"16\" waveform=\"") + waveform + "\"");
        auto& p = player();
        start (p, sound, 100);
        p.setPitchBend (1.0e5);
        const auto left = render (p, 32 * blockSize);

        // The bound is 16 * 2 = 32. A waveform peaking at 1 would reach about 5.7 after the
        // centred pans, so there is room for larger peaks.
        for (const auto x : left)
            ASSERT_TRUE (std::isfinite (x) && std::abs (x) <= 16.0f * 2.0f) << waveform << " " << x;

        p.stopNote (false);
    }
}

TEST_F (QSOscillatorPlayerTest, StartingRenderingAndStoppingAllocateNothing)
{
    for (const auto* waveform : { "sine", "saw", "square", "triangle", "noise", "pluck" })
    {
        // Loading stays outside the counted scope because building a preset may allocate; the
        // short release, 441 samples, ends the loop below after a few blocks.
        const auto sound = loadOscillator (juce::String ("waveform=\"") + waveform + "\" release=\"0.01\"");
        auto& p = player();
        std::size_t allocations = 0;

        {
            const qsalloc::ScopedAllocationCounter counting;
            start (p, sound, 60);

            for (int block = 0; block < 16; ++block)
            {
                clearOutputs();
                p.renderNextBlock (output, sampler.getBusBuffers(), 0, blockSize, nullptr);
            }

            // Bending and stopping are part of the counted span, as is the whole release.
            p.setPitchBend (1.0);
            p.stopNote (true);

            while (!p.isFree())
                p.renderNextBlock (output, sampler.getBusBuffers(), 0, blockSize, nullptr);

            // The count is copied out before the scope ends, and the expectation follows outside
            // it so that the test framework's own allocations are not counted.
            allocations = counting.getNumAllocations();
        }

        EXPECT_EQ (allocations, 0u) << waveform;
    }
}

TEST_F (QSOscillatorPlayerTest, BlocksLongerThanPreparedRenderInPiecesLikeShortOnes)
{
    const auto sound = loadOscillator ("waveform=\"saw\"");
    start (player (0), sound, 57);
    start (player (1), sound, 57);

    // Player 0 in one block four times the prepared size, player 1 in prepared blocks.
    juce::AudioBuffer<float> big (2, 4 * blockSize);
    auto& main = sampler.getBusBuffer (0).buffer;
    // The bus has to hold the whole long block, so it is enlarged by hand beyond the size it was
    // prepared with.
    main.setSize (2, 4 * blockSize, false, true, false);
    main.clear();
    player (0).renderNextBlock (big, sampler.getBusBuffers(), 0, 4 * blockSize, nullptr);
    // The samples are copied now because the second player writes to the same bus.
    const std::vector<float> whole (main.getReadPointer (0), main.getReadPointer (0) + 4 * blockSize);
    // Prepares the sampler again after the manual resize, before the second player renders in
    // blocks of the normal size.
    sampler.prepareToPlay (rate, blockSize);

    const auto pieces = render (player (1), 4 * blockSize);
    ASSERT_EQ (whole.size(), pieces.size());
    for (size_t i = 0; i < whole.size(); ++i)
        ASSERT_NEAR (whole[i], pieces[i], 1.0e-6f) << i;
}
} // namespace
