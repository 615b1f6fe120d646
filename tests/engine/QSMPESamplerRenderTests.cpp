#include "QSSamplerTestSupport.h"
#include "QSSignalMeasures.h"

#include <atomic>
#include <thread>
#include <vector>

using qstest::presetWith;

namespace
{
constexpr int blockSize = 256;

/*
    Plays notes of a two-second 440 Hz sine (root note 69) through the whole sampler block path
    and measures what comes out.
*/
class QSMPESamplerRenderTest : public qstest::ToneSamplerFixture<blockSize>
{
protected:
    /** Renders numBlocks blocks, the note-on in the first; returns each channel's samples. */
    std::vector<std::vector<float>> play (int note, int numBlocks, int channels = 2, int velocity = 127)
    {
        std::vector<std::vector<float>> result ((size_t) channels);
        juce::AudioBuffer<float> output (channels, blockSize);

        for (int block = 0; block < numBlocks; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);

            output.clear();
            sampler.processBlock (output, midi, blockSize);

            for (int ch = 0; ch < channels; ++ch)
                result[(size_t) ch].insert (result[(size_t) ch].end(), output.getReadPointer (ch),
                                            output.getReadPointer (ch) + blockSize);
        }

        return result;
    }

    static std::vector<float> tail (const std::vector<float>& x, size_t skip)
    {
        return std::vector<float> (x.begin() + (std::ptrdiff_t) skip, x.end());
    }
};

TEST_F (QSMPESamplerRenderTest, NotesPlayAtTheirPitchRelativeToTheRootNote)
{
    loadPreset (presetWith ("<sample path=\"tone.wav\" rootNote=\"69\" attack=\"0\" release=\"0\"/>"));

    struct Case
    {
        int note;
        double frequency;
    };

    for (const auto& c :
         { Case { 69, 440.0 }, Case { 81, 880.0 }, Case { 57, 220.0 }, Case { 76, 440.0 * std::pow (2.0, 7.0 / 12.0) } })
    {
        SCOPED_TRACE (c.note);
        sampler.turnOffAllVoices (false);
        const auto out = play (c.note, 40);
        const auto steady = tail (out[0], 2048);
        EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (steady, sampleRate), c.frequency, c.frequency * 0.005);
        EXPECT_GT (qsmeasure::rms (steady, 0, steady.size()), 0.05);
    }
}

TEST_F (QSMPESamplerRenderTest, InstrumentVolumeScalesTheOutputAndPanCentreIsBalanced)
{
    loadPreset (presetWith ("<sample path=\"tone.wav\" rootNote=\"69\" attack=\"0\" release=\"0\"/>"));
    const auto full = play (69, 30);
    const auto fullRms = qsmeasure::rms (full[0], 2048, full[0].size() - 2048);
    ASSERT_GT (fullRms, 0.05);
    EXPECT_NEAR (qsmeasure::rms (full[1], 2048, full[1].size() - 2048), fullRms, fullRms * 0.01);
    // A 0.5-amplitude sine, at most unity gain on the way.
    EXPECT_LE (qsmeasure::peak (full[0]), 0.5f * 1.01f);

    sampler.turnOffAllVoices (false);
    groupsNode().setProperty ("volume", 0.5, nullptr);
    ASSERT_FLOAT_EQ (instrument.getVolume(), 0.5f);

    const auto half = play (69, 30);
    const auto halfRms = qsmeasure::rms (half[0], 2048, half[0].size() - 2048);
    EXPECT_NEAR (20.0 * std::log10 (halfRms / fullRms), -6.02, 0.1);
}

TEST_F (QSMPESamplerRenderTest, AuxiliaryTargetsReachTheirChannelPair)
{
    loadPreset (presetWith ("<sample path=\"tone.wav\" rootNote=\"69\" attack=\"0\" output1Target=\"AUX_STEREO_OUTPUT_1\"/>"));
    const auto out = play (69, 30, 4);

    EXPECT_EQ (qsmeasure::peak (out[0]), 0.0f);
    EXPECT_EQ (qsmeasure::peak (out[1]), 0.0f);
    EXPECT_GT (qsmeasure::rms (out[2], 2048, out[2].size() - 2048), 0.05);
    EXPECT_GT (qsmeasure::rms (out[3], 2048, out[3].size() - 2048), 0.05);
}

TEST_F (QSMPESamplerRenderTest, ReleasedNoteFallsSilentAfterItsRelease)
{
    loadPreset (presetWith ("<sample path=\"tone.wav\" rootNote=\"69\" attack=\"0\" release=\"0.05\"/>"));
    play (69, 10);

    juce::AudioBuffer<float> output (2, blockSize);
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
    output.clear();
    sampler.processBlock (output, off, blockSize);

    // 50 ms is about 2205 samples; after 20 blocks (5120 samples) nothing is left.
    juce::MidiBuffer none;
    for (int block = 0; block < 20; ++block)
    {
        output.clear();
        sampler.processBlock (output, none, blockSize);
    }

    EXPECT_LT (output.getMagnitude (0, blockSize), 1.0e-4f);
    EXPECT_EQ (statistics.numWavePlayersInUse.load(), 0);
}
} // namespace

namespace
{
TEST_F (QSMPESamplerRenderTest, OscillatorSoundsPlayTheirNoteAndEndAfterTheirRelease)
{
    loadPreset (presetWith ("<oscillator waveform=\"sine\" attack=\"0\" release=\"0.01\"/>"));

    const auto out = play (69, 30);
    const auto steady = tail (out[0], 1024);
    EXPECT_NEAR (qsmeasure::zeroCrossingFrequency (steady, sampleRate), 440.0, 2.0);
    EXPECT_EQ (statistics.numOscillatorPlayersInUse.load(), 1);

    // Released, it ends after its 10 ms release and leaves the voice.
    juce::AudioBuffer<float> output (2, blockSize);
    juce::MidiBuffer off;
    off.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
    sampler.processBlock (output, off, blockSize);
    juce::MidiBuffer none;
    for (int block = 0; block < 10; ++block)
        sampler.processBlock (output, none, blockSize);

    EXPECT_EQ (statistics.numOscillatorPlayersInUse.load(), 0);
    EXPECT_EQ (statistics.numNoteVoices.load(), 0);
}

// The message thread rebuilds the effects and the global modulators while the audio thread
// renders, as when a load ends with a block in flight: each block renders through the old state
// or the new one as a whole, so the -20 dB gain holds in every block.
TEST_F (QSMPESamplerRenderTest, EffectsAndModulatorsRebuiltWhileRenderingHoldInEveryBlock)
{
    const auto preset = [] (const juce::String& effects)
    {
        return "<QuorelSampler><effects>" + effects
               + "</effects><modulators><lfo scope=\"global\" frequency=\"1\"><binding level=\"group\" "
                 "type=\"amp\" parameter=\"AMP_PAN\" groupIndex=\"7\"/></lfo></modulators><groups>"
                 "<group attack=\"0\" release=\"0\"><oscillator waveform=\"sine\" rootNote=\"69\" volume=\"0.25\"/>"
                 "</group></groups></QuorelSampler>";
    };

    const auto release = [this]
    {
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, 69), 0);
        juce::AudioBuffer<float> output (2, blockSize);

        for (int block = 0; block < 8; ++block)
        {
            sampler.processBlock (output, off, blockSize);
            off.clear();
        }
    };

    loadPreset (preset ({}));
    sampler.rebuildEffectsAndModulators();
    const auto dry = qsmeasure::peak (tail (play (69, 8)[0], 4 * blockSize));
    ASSERT_GT (dry, 0.05f);
    release();

    loadPreset (preset ("<effect type=\"gain\" level=\"-20dB\"/>"));
    sampler.rebuildEffectsAndModulators();

    constexpr int numBlocks = 2000;
    std::vector<float> peaks;
    std::atomic<bool> done { false };

    std::thread audio (
        [this, &peaks, &done]
        {
            juce::AudioBuffer<float> output (2, blockSize);

            for (int block = 0; block < numBlocks; ++block)
            {
                juce::MidiBuffer midi;
                if (block == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);

                output.clear();
                sampler.processBlock (output, midi, blockSize);
                peaks.push_back (output.getMagnitude (0, 0, blockSize));
            }

            done = true;
        });

    int rebuilds = 0;

    while (!done.load() && rebuilds < 1000000)
    {
        sampler.rebuildEffectsAndModulators();
        ++rebuilds;
    }

    audio.join();
    release();

    EXPECT_GT (rebuilds, 1);
    ASSERT_EQ ((int) peaks.size(), numBlocks);

    for (size_t block = 0; block < peaks.size(); ++block)
        ASSERT_NEAR (20.0 * std::log10 (juce::jmax (1.0e-6f, peaks[block]) / dry), -20.0, 1.0) << "block " << block;
}
} // namespace

namespace
{
// The engine preferences change the player count on the message thread while the audio thread
// starts and ends notes: turning the voices off releases the MPE instrument's notes under its
// lock, which a note-on holds while it takes the voices' lock, so neither thread may hold the
// voices' lock while it waits for the other.
TEST_F (QSMPESamplerRenderTest, PlayerCountChangedWhileNotesStartKeepsBothThreadsGoing)
{
    loadPreset (presetWith ("<oscillator waveform=\"sine\" attack=\"0\" release=\"0\"/>"));

    constexpr int numBlocks = 4000;
    std::atomic<bool> done { false };

    std::thread audio (
        [this, &done]
        {
            juce::AudioBuffer<float> output (2, blockSize);

            for (int block = 0; block < numBlocks; ++block)
            {
                juce::MidiBuffer midi;
                midi.addEvent (juce::MidiMessage::noteOn (1, 60 + block % 12, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (block + 6) % 12), 1);
                sampler.processBlock (output, midi, blockSize);
            }

            done = true;
        });

    int changes = 0;

    while (!done.load())
        sampler.setMaxVoices (40 + (++changes % 2));

    audio.join();

    EXPECT_GT (changes, 1);
    EXPECT_EQ (sampler.getNumWavePlayers(), 40 + changes % 2);
}
} // namespace
