#include "library/QSLibraryTestSupport.h"

#include "engine/QSTuningManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

/*
    Tuning files a host state names. The block comes from a project file anyone may have written,
    so the paths in it may name a device, a FIFO or a huge file: those are refused unread with a
    loading message, and the instrument loads and plays.
*/
namespace
{
// The note played, and what it sounds at untuned.
constexpr int note = 61;
constexpr double equalTempered = 440.0 * 0.6299605249; // 2^(-8/12)

// A twelve-note just scale; A stays at 440 Hz, so the note a semitone above C is 16/15 of 264 Hz.
const juce::String justTwelve = "! just.scl\nJust twelve\n12\n16/15\n9/8\n6/5\n5/4\n4/3\n45/32\n3/2\n8/5\n5/3\n9/5\n15/8\n2/1\n";
constexpr double justNote = 264.0 * 16.0 / 15.0;

// A linear mapping with note 69 at 880 Hz.
const juce::String mappingA880 = "! A4 an octave up\n0\n0\n127\n60\n69\n880.0\n0\n";
constexpr double mappedNote = 2.0 * equalTempered;

/** The text padded with comment lines in front to exactly the given size in bytes. */
juce::String paddedTo (const juce::String& text, int bytes)
{
    juce::String padding;
    const int missing = bytes - text.getNumBytesAsUTF8();

    for (int left = missing; left > 0;)
    {
        const int line = juce::jmin (left, 1000);
        padding << "!" << juce::String::repeatedString ("x", line - 2) << "\n";
        left -= line;
    }

    return padding + text;
}

struct TuningFileCase
{
    const char* name;
    const char* key; // the host-state attribute
    std::function<juce::File (const juce::File& folder)> make;
    double expectedFrequency; // of the note after the load
    const char* expectedMessage; // null: no loading message about the file
};

void PrintTo (const TuningFileCase& c, std::ostream* os)
{
    *os << c.name;
}

juce::File fifoIn (const juce::File& folder, const char* name)
{
    const auto fifo = folder.getChildFile (name);
    EXPECT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    return fifo;
}

juce::File textIn (const juce::File& folder, const char* name, const juce::String& text)
{
    const auto file = folder.getChildFile (name);
    EXPECT_TRUE (file.replaceWithText (text, false, false, "\n"));
    return file;
}

constexpr int limit = (int) QSTuningManager::maximumFileBytes;

/** A processor playing a one-sample preset, to which a host hands an edited state of it. */
class HostStateBoundsTest : public qstest::LibraryTest
{
protected:
    HostStateBoundsTest()
    {
        qstest::writeLibrarySine (folder.getChildFile ("tone.wav"), 440.0, 2 * 44100);
        presetFile.replaceWithText (qstest::onePitchPreset ("tone.wav"));
    }

    /** The host state of the playing preset, for the test to edit. */
    std::unique_ptr<juce::XmlElement> openAndGetState()
    {
        if (!manager().openFile (juce::URL (presetFile), false, false, QSLoadOrigin::user).success || !waitForLoad()
            || !qstest::pumpUntil ([&] { return processor->isStartupPeriodOver(); }, 10000))
            return {};

        return manager().createStateXml (true);
    }

    /** As a host restores a project: from its own thread, once the instrument has started. */
    bool restore (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        manager().unloadPreset (true, true);
        std::thread host ([&] { processor->setStateInformation (block.getData(), (int) block.getSize()); });
        host.join();
        return qstest::pumpUntil (
            [&] {
                return state().isPresetLoaded() && state().status.load() == QSSampleLoadingState::statusComplete
                       && !state().isLoading();
            },
            10000);
    }

    juce::File folder = qstest::makeScratchFolder ("hoststatebounds");
    juce::File presetFile = folder.getChildFile ("Tone.qspreset");
};

class HostStateTuningFileTest : public HostStateBoundsTest, public ::testing::WithParamInterface<TuningFileCase>
{
};

TEST_P (HostStateTuningFileTest, IsReadWithinBoundsOrRefusedWithAMessage)
{
    const auto& c = GetParam();
    auto xml = openAndGetState();
    ASSERT_NE (xml, nullptr);
    xml->setAttribute (c.key, c.make (folder).getFullPathName());
    ASSERT_TRUE (restore (*xml));

    juce::StringArray messages;
    for (const auto& message : state().getMessages())
        messages.add (message.text);

    if (c.expectedMessage != nullptr)
        EXPECT_TRUE (messages.joinIntoString ("\n").contains (c.expectedMessage)) << messages.joinIntoString ("\n");
    else
        EXPECT_FALSE (messages.joinIntoString ("\n").contains ("was not read")) << messages.joinIntoString ("\n");

    EXPECT_EQ (manager().getCurrentPresetUrl(), juce::URL (presetFile));
    EXPECT_NEAR (playedFrequency (note), c.expectedFrequency, c.expectedFrequency * 0.003);
}

INSTANTIATE_TEST_SUITE_P (
    Files, HostStateTuningFileTest,
    ::testing::Values (
        TuningFileCase { "ScaleOnADevice", "_tuningSclFile", [] (const juce::File&) { return juce::File ("/dev/zero"); },
                         equalTempered, "The scale file /dev/zero is not a regular file and was not read." },
        TuningFileCase { "MappingOnADevice", "_tuningKbmFile", [] (const juce::File&) { return juce::File ("/dev/zero"); },
                         equalTempered, "The keyboard mapping file /dev/zero is not a regular file and was not read." },
        TuningFileCase { "ScaleInAFifo", "_tuningSclFile", [] (const juce::File& f) { return fifoIn (f, "pipe.scl"); },
                         equalTempered, "pipe.scl is not a regular file and was not read." },
        TuningFileCase { "MappingInAFifo", "_tuningKbmFile", [] (const juce::File& f) { return fifoIn (f, "pipe.kbm"); },
                         equalTempered, "pipe.kbm is not a regular file and was not read." },
        TuningFileCase { "ScaleOneByteTooLarge", "_tuningSclFile",
                         [] (const juce::File& f) { return textIn (f, "large.scl", paddedTo (justTwelve, limit + 1)); },
                         equalTempered, "large.scl is larger than 1 MiB and was not read." },
        TuningFileCase { "MappingOneByteTooLarge", "_tuningKbmFile",
                         [] (const juce::File& f) { return textIn (f, "large.kbm", paddedTo (mappingA880, limit + 1)); },
                         equalTempered, "large.kbm is larger than 1 MiB and was not read." },
        TuningFileCase { "ScaleAtTheLimit", "_tuningSclFile",
                         [] (const juce::File& f) { return textIn (f, "full.scl", paddedTo (justTwelve, limit)); }, justNote,
                         nullptr },
        TuningFileCase { "MappingAtTheLimit", "_tuningKbmFile",
                         [] (const juce::File& f) { return textIn (f, "full.kbm", paddedTo (mappingA880, limit)); }, mappedNote,
                         nullptr }),
    [] (const ::testing::TestParamInfo<TuningFileCase>& caseInfo) { return std::string (caseInfo.param.name); });
} // namespace

//==============================================================================
// Settings a host state holds that are no numbers to play with.

namespace
{
const char* const settingKeys[] = { "_velocityPreprocessorOutLow",
                                    "_velocityPreprocessorOutHigh",
                                    "_velocityPreprocessorDrive",
                                    "_velocityPreprocessorCompression",
                                    "_velocityPreprocessorRandom",
                                    "_mpeTimbreSensitivity",
                                    "_mpeTimbreMin",
                                    "_mpeTimbreMax",
                                    "_mpePressureSensitivity",
                                    "_mpePressureMin",
                                    "_mpePressureMax" };

std::vector<double> settingsOf (QSAudioProcessor& p)
{
    const auto& v = p.velocityPreprocessor;
    return { (double) v.getOutLow(),      (double) v.getOutHigh(),    (double) v.getDrive(),
             (double) v.getCompression(), (double) v.getRandom(),     (double) p.getTimbreSensitivity(),
             (double) p.getTimbreMin(),   (double) p.getTimbreMax(),  (double) p.getPressureSensitivity(),
             (double) p.getPressureMin(), (double) p.getPressureMax() };
}

/** The peak of a note played at the given velocity, after its attack. */
float peakOfNote (QSAudioProcessor& p, int velocity)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumOutputChannels(), qstest::libraryTestBlockSize);
    float peak = 0.0f;

    for (int b = 0; b < 24; ++b)
    {
        juce::MidiBuffer midi;

        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) velocity), 0);
        if (b == 20)
            midi.addEvent (juce::MidiMessage::noteOff (1, 69), 0);

        buffer.clear();
        p.processBlock (buffer, midi);

        if (b >= 4 && b < 20)
            peak = juce::jmax (peak, buffer.getMagnitude (0, 0, buffer.getNumSamples()));
    }

    return peak;
}

class HostStateNonFiniteSettingTest : public HostStateBoundsTest, public ::testing::WithParamInterface<const char*>
{
};
} // namespace

TEST_P (HostStateNonFiniteSettingTest, IsTakenAsMissingAndTheInstrumentPlays)
{
    auto xml = openAndGetState();
    ASSERT_NE (xml, nullptr);

    // What a state without these settings gives.
    for (const auto* key : settingKeys)
        xml->removeAttribute (key);

    ASSERT_TRUE (restore (*xml));
    const auto expectedSettings = settingsOf (*processor);
    const auto expectedPeak = peakOfNote (*processor, 100);
    ASSERT_GT (expectedPeak, 0.05f);

    for (const auto* key : settingKeys)
        xml->setAttribute (key, GetParam());

    ASSERT_TRUE (restore (*xml));
    const auto settings = settingsOf (*processor);

    for (size_t i = 0; i < settings.size(); ++i)
        EXPECT_EQ (settings[i], expectedSettings[i]) << settingKeys[i];

    EXPECT_NEAR (peakOfNote (*processor, 100), expectedPeak, expectedPeak * 0.01) << "the note sounds as without the settings";
}

INSTANTIATE_TEST_SUITE_P (
    Values, HostStateNonFiniteSettingTest, ::testing::Values ("nan", "inf", "-inf", "1e999", "-NaN"),
    [] (const ::testing::TestParamInfo<const char*>& caseInfo)
    {
        auto name = juce::String (caseInfo.param).replace ("-", "Minus").replace ("999", "Huge");
        return std::string (name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toRawUTF8());
    });
