/*
 * Exercises the plugin's processor from outside: bus layouts, host parameters, stored settings,
 * logging, and the way settings reach the sampler. The fixture deletes the settings file around
 * each test, so a processor starts from defaults unless the test writes a file first. Stored
 * values are read during construction, so that file must be in place before the processor is
 * built. Helpers read the file from disk without asking the processor, which lets a test tell a
 * saved value from one held only in memory. Layouts, volume texts and saving setters are checked
 * from tables.
 */
#include "processor/QSAudioProcessor.h"
#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "support/QSTestEnvironment.h"
#include "support/QSTestNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
// Takes the file name from the processor's own constant, so a rename there carries over to the
// tests.
juce::File getSettingsFile()
{
    return getApplicationDataFolder().getChildFile (QSAudioProcessor::settingsFileName);
}

/** Writes a settings file holding the given keys, as the store would have saved it. */
void writeSettingsFile (const juce::StringPairArray& values)
{
    // Opening with the store's own options keeps the format one that the processor can read.
    // PropertiesFile also loads what is already on disk, so older keys would survive here if SetUp
    // had not removed the file.
    juce::PropertiesFile file (getSettingsFile(), QSSettingsStore::makeStorageOptions());

    for (const auto& key : values.getAllKeys())
        file.setValue (key, values[key]);

    // A failed save returns from this helper only: the test is marked as failed, but its body
    // carries on.
    ASSERT_TRUE (file.save());
}

/** The settings file as it is on disk now. */
std::unique_ptr<juce::XmlElement> readSettingsFileFromDisk()
{
    // The result is null when the file is missing or does not parse as XML, so callers have to
    // test it before use.
    return juce::parseXML (getSettingsFile());
}

// Returns the val attribute of the first VALUE element whose name matches, ignoring case. A
// missing file and a missing key both give an empty string, so a test that reads emptiness as "not
// saved" must first make sure that the file exists.
juce::String storedValue (const juce::String& key)
{
    if (const auto xml = readSettingsFileFromDisk())
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name").equalsIgnoreCase (key))
                return value->getStringAttribute ("val");

    return {};
}

// Linux lists one directory per live thread under this path, so the number of directories is the
// number of threads. Where the path does not exist, the count is 0.
int countThreadsOfThisProcess()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

class AudioProcessorTest : public ::testing::Test
{
protected:
    // The delete is recursive because AFailedSaveKeepsTheValueInMemory puts a folder in the file's
    // place.
    void SetUp() override { getSettingsFile().deleteRecursively(); }

    // Runs once the test body's locals, processors included, are destroyed, so a settings file
    // written while they go away is removed too.
    void TearDown() override { getSettingsFile().deleteRecursively(); }

    // Looks a parameter up by its position in the host's list. Index 0 is the main volume, 1 the
    // main tuning, and the generic parameters follow from 2, so param000 is found at index 2.
    QSAudioParameterFloat& parameter (QSAudioProcessor& processor, int index)
    {
        auto* p = dynamic_cast<QSAudioParameterFloat*> (processor.getParameters()[index]);
        EXPECT_NE (p, nullptr);
        return *p;
    }
};

// Plays the part of the host's transport: each query reports playback at the current bpm and
// leaves the other position fields unset.
struct FixedPlayHead : public juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (true);
        return info;
    }

    double bpm = 140.0;
};
} // namespace

TEST_F (AudioProcessorTest, PublishesSeventeenStereoOutputsAndNoInput)
{
    QSAudioProcessor processor;

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), QSConstants::numOutputBuses);

    for (int i = 0; i < QSConstants::numOutputBuses; ++i)
    {
        const auto* bus = processor.getBus (false, i);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), i == 0 ? juce::String ("Main Output") : "Aux Output " + juce::String (i));
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (bus->isEnabledByDefault(), i == 0);
        EXPECT_EQ (bus->isEnabled(), i == 0);
    }

    // Disabled buses add no channels, so the sixteen stereo aux buses leave only the two channels
    // of the main output.
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

namespace
{
// The table names each channel set by the function that makes it: gtest keeps its parameters
// until after JUCE's leak checks have run, so they hold no JUCE objects.
using ChannelSetMaker = juce::AudioChannelSet (*)();

// One row of the layout table. The aux set applies to the last aux bus only, and it goes unused
// when numAuxBuses is 0.
struct LayoutCase
{
    const char* name;
    ChannelSetMaker main;
    ChannelSetMaker aux;
    int numAuxBuses;
    bool accepted;
};

// Deriving from the common fixture gives each table row its own cleared settings file.
class BusLayoutTest : public AudioProcessorTest, public ::testing::WithParamInterface<LayoutCase>
{
};
} // namespace

TEST_P (BusLayoutTest, AcceptsMonoOrStereoMainAndDisabledMonoOrStereoAux)
{
    QSAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (GetParam().main());

    // Only the last aux bus carries the set under test. For monoAux3, outputs 1 and 2 are disabled
    // and output 3 is mono, which shows that the check looks past the first aux bus.
    for (int i = 0; i < GetParam().numAuxBuses; ++i)
        layout.outputBuses.add (i == GetParam().numAuxBuses - 1 ? GetParam().aux() : juce::AudioChannelSet::disabled());

    EXPECT_EQ (processor.isBusesLayoutSupported (layout), GetParam().accepted);
}

// The last row places its surround set at output index 17, one past the final aux bus at index 16,
// and is accepted. The same set at index 4 is refused, so the position makes the difference.
INSTANTIATE_TEST_SUITE_P (
    Table, BusLayoutTest,
    ::testing::Values (
        LayoutCase { "stereoMainOnly", juce::AudioChannelSet::stereo, juce::AudioChannelSet::disabled, 0, true },
        LayoutCase { "monoMainAllAuxDisabled", juce::AudioChannelSet::mono, juce::AudioChannelSet::disabled, 16, true },
        LayoutCase { "disabledMain", juce::AudioChannelSet::disabled, juce::AudioChannelSet::stereo, 16, false },
        LayoutCase { "surroundMain", juce::AudioChannelSet::create5point1, juce::AudioChannelSet::disabled, 16, false },
        LayoutCase { "stereoAux16", juce::AudioChannelSet::stereo, juce::AudioChannelSet::stereo, 16, true },
        LayoutCase { "monoAux3", juce::AudioChannelSet::stereo, juce::AudioChannelSet::mono, 3, true },
        LayoutCase { "sixChannelAux", juce::AudioChannelSet::stereo, juce::AudioChannelSet::create5point1, 4, false },
        LayoutCase { "busBeyondSixteenIgnored", juce::AudioChannelSet::stereo, juce::AudioChannelSet::create5point1, 17,
                     true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (AudioProcessorTest, HostCanSwitchAuxOutputsOnAndMakeMainMono)
{
    QSAudioProcessor processor;
    // Starting from the current layout keeps the number of buses the same and leaves the untouched
    // ones as they were.
    auto layout = processor.getBusesLayout();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (16) = juce::AudioChannelSet::stereo();

    ASSERT_TRUE (processor.setBusesLayout (layout));
    // One channel comes from the mono main bus and two from aux bus 16; the aux buses in between
    // are still disabled.
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 3);

    layout.outputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    EXPECT_FALSE (processor.setBusesLayout (layout));
}

TEST_F (AudioProcessorTest, PublishesThirtyFourParametersInOrder)
{
    QSAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), QSAudioProcessor::numHostParameters);

    EXPECT_EQ (parameter (processor, 0).getParameterID(), "mainVolume");
    EXPECT_EQ (parameter (processor, 0).getName (100), "Main Volume");
    // The unit is decibels although the range below is linear gain from 0 to 4. The parameter's
    // text functions convert between the two, so the number a host displays is not the number that
    // get() returns.
    EXPECT_EQ (parameter (processor, 0).getLabel(), "dB");
    EXPECT_FLOAT_EQ (parameter (processor, 0).range.start, 0.0f);
    EXPECT_FLOAT_EQ (parameter (processor, 0).range.end, 4.0f);
    EXPECT_FLOAT_EQ (parameter (processor, 0).get(), 1.0f);

    EXPECT_EQ (parameter (processor, 1).getParameterID(), "mainTuning");
    EXPECT_EQ (parameter (processor, 1).getName (100), "Main Tuning");
    EXPECT_EQ (parameter (processor, 1).getLabel(), "semitones");
    EXPECT_FLOAT_EQ (parameter (processor, 1).range.start, -36.0f);
    EXPECT_FLOAT_EQ (parameter (processor, 1).range.end, 36.0f);
    EXPECT_FLOAT_EQ (parameter (processor, 1).range.interval, 0.01f);
    EXPECT_FLOAT_EQ (parameter (processor, 1).get(), 0.0f);

    // Host index and ID number differ by two: i = 7 is at index 9 and has the ID param007. Hosts
    // can refer to parameters by ID or by position in saved sessions, so inserting or reordering
    // one would break both this loop and those sessions.
    for (int i = 0; i < QSConstants::numGenericHostParameters; ++i)
    {
        auto& p = parameter (processor, 2 + i);
        EXPECT_EQ (p.getParameterID(), "param" + juce::String (i).paddedLeft ('0', 3));
        EXPECT_TRUE (p.getName (100).isEmpty());
        EXPECT_TRUE (p.getLabel().isEmpty());
        EXPECT_FLOAT_EQ (p.range.start, 0.0f);
        EXPECT_FLOAT_EQ (p.range.end, 1.0f);
        EXPECT_FLOAT_EQ (p.range.interval, 0.01f);
        EXPECT_FLOAT_EQ (p.get(), 0.0f);
        EXPECT_TRUE (p.isAutomatable());
        EXPECT_FALSE (p.isMetaParameter());
    }

    EXPECT_EQ (parameter (processor, 33).getParameterID(), "param031");
}

namespace
{
struct VolumeTextCase
{
    float gain;
    double decibels;

    // gtest finds this overload through argument-dependent lookup and prints a case as, for
    // example, "gain 0.5" instead of dumping its bytes.
    friend void PrintTo (const VolumeTextCase& c, std::ostream* os) { *os << "gain " << c.gain; }
};

class MainVolumeTextTest : public AudioProcessorTest, public ::testing::WithParamInterface<VolumeTextCase>
{
};
} // namespace

TEST_P (MainVolumeTextTest, ShowsGainAsDecibels)
{
    QSAudioProcessor processor;
    juce::AudioProcessorParameter& volume = parameter (processor, 0);
    // getText takes the host's normalised value, so the gain is first mapped through the
    // parameter's range. The call goes through the base class, as a host's would.
    const auto text = volume.getText (parameter (processor, 0).convertTo0to1 (GetParam().gain), 100);

    // The label already supplies the unit, so a host that shows text and label side by side would
    // print it twice.
    EXPECT_FALSE (text.containsIgnoreCase ("dB"));
    EXPECT_NEAR (text.getDoubleValue(), GetParam().decibels, 1.0e-4) << text;
}

// The expected values are 20 * log10 (gain): a gain of 4 gives 20 * 0.60206 = 12.0412. A gain of
// 1.0e-6 works out at -120 but is shown as -100, the same floor that a gain of zero gets.
INSTANTIATE_TEST_SUITE_P (Table, MainVolumeTextTest,
                          ::testing::Values (VolumeTextCase { 1.0f, 0.0 }, VolumeTextCase { 0.0f, -100.0 },
                                             VolumeTextCase { 4.0f, 12.0412 }, VolumeTextCase { 0.5f, -6.0206 },
                                             VolumeTextCase { 1.0e-6f, -100.0 }),
                          qstest::PrintedCaseName());

TEST_F (AudioProcessorTest, MainVolumeTextsAreExact)
{
    QSAudioProcessor processor;
    auto& volume = parameter (processor, 0);
    const auto text = [&volume] (float gain, int length)
    { return static_cast<juce::AudioProcessorParameter&> (volume).getText (volume.convertTo0to1 (gain), length); };

    EXPECT_EQ (text (1.0f, 100), "0");
    EXPECT_EQ (text (0.0f, 100), "-100");
    // The length limit cuts the text without rounding it: the first three characters of 12.0412
    // are "12.", with the point left at the end.
    EXPECT_EQ (text (4.0f, 3), "12.");
}

TEST_F (AudioProcessorTest, TypedDecibelsBecomeGain)
{
    QSAudioProcessor processor;
    auto& volume = parameter (processor, 0);
    const auto plain = [&volume] (const juce::String& text)
    { return volume.convertFrom0to1 (static_cast<juce::AudioProcessorParameter&> (volume).getValueForText (text)); };

    // The floor has to read back as exact silence. Plain conversion of -100 dB would give
    // 10^(-100/20) = 0.00001, so the text shown for zero gain would not return to zero.
    EXPECT_FLOAT_EQ (plain ("-100"), 0.0f);
    EXPECT_FLOAT_EQ (plain ("-250"), 0.0f);
    EXPECT_NEAR (plain ("0"), 1.0f, 1.0e-6);
    // A typed unit is accepted and ignored; 10^(-6/20) is 0.501187.
    EXPECT_NEAR (plain ("-6 dB"), 0.501187f, 1.0e-5);
    // 40 dB would be a gain of 100, which is limited to 4, the end of the range.
    EXPECT_FLOAT_EQ (plain ("+40"), 4.0f);
}

TEST_F (AudioProcessorTest, GenericParameterNameCanChange)
{
    QSAudioProcessor processor;
    auto& generic = parameter (processor, 2);

    generic.setName ("Cutoff Frequency");
    EXPECT_EQ (generic.getName (100), "Cutoff Frequency");
    EXPECT_EQ (generic.getName (6), "Cutoff");
    // A rename changes only what is displayed. The ID has to stay, because it is what identifies
    // the parameter.
    EXPECT_EQ (generic.getParameterID(), "param000");
}

TEST_F (AudioProcessorTest, GivesTheHostItsFixedAnswers)
{
    QSAudioProcessor processor;

    EXPECT_EQ (processor.getName(), "QuorelSampler");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // There is just one program, so choosing another index is taken without complaint and changes
    // nothing.
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.changeProgramName (0, "x");
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    // The editor itself is built and tested with a display, in the UI tests.
    EXPECT_TRUE (processor.hasEditor());
}

TEST_F (AudioProcessorTest, InitialMembers)
{
    QSAudioProcessor processor;

    EXPECT_EQ (processor.lastEditorWidth, 812);
    EXPECT_EQ (processor.lastEditorHeight, 375);
    EXPECT_EQ (processor.lastMainViewWidth, 812);
    EXPECT_EQ (processor.lastMainViewHeight, 375);
    EXPECT_EQ (processor.currentView, 1);
    EXPECT_EQ (processor.engineStatistics.leftLevel.load(), 0.0f);
    EXPECT_EQ (processor.engineStatistics.numWavePlayersInUse.load(), 0);
    EXPECT_FALSE (processor.midiLearnTarget.isValid());
    EXPECT_FALSE (processor.getIsBeingDestroyed());
    EXPECT_TRUE (processor.parameters.state.hasType ("QuorelSampler"));
    EXPECT_EQ (processor.parameters.state.getNumChildren(), 8);
    EXPECT_TRUE (processor.instrument.getGroupsTree().isValid());
    EXPECT_TRUE (processor.instrument.getUiTree().isValid());
    // Building the initial state tree leaves no undo step behind; otherwise a user's first undo
    // could take apart the tree that the processor has just set up.
    EXPECT_FALSE (processor.undoManager.canUndo());
    EXPECT_EQ (processor.instrument.getPitchBendRange(), 2);
    // This tempo and sample rate hold until prepareToPlay and processBlock bring in the host's
    // values, as BlocksAreSilentAndFollowTheHostTempo shows.
    EXPECT_FLOAT_EQ (processor.tempoManager.getBpm(), 120.0f);
    EXPECT_FLOAT_EQ (processor.tempoManager.getSampleRate(), 44100.0f);
    EXPECT_NE (processor.formatManager.findFormatForFileExtension (".wav"), nullptr);
    EXPECT_NE (processor.formatManager.findFormatForFileExtension (".aiff"), nullptr);
    EXPECT_NE (processor.formatManager.findFormatForFileExtension (".flac"), nullptr);
}

TEST_F (AudioProcessorTest, VersionStringNamesTheWrapper)
{
    {
        QSAudioProcessor processor;
        EXPECT_EQ (processor.getVersionString(), "Quorel Sampler 1.15.5 (Undefined)");
    }

    // JUCE hands this type to the next processor during its construction, so it must be set before
    // the processor exists.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    {
        QSAudioProcessor processor;
        EXPECT_TRUE (processor.getVersionString().endsWith (" (Standalone)")) << processor.getVersionString();
    }
    // The setting outlives the processor, so it is put back to keep later tests from being built
    // as Standalone.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
}

TEST_F (AudioProcessorTest, StartupPeriodEndsAfterFiveHundredMilliseconds)
{
    QSAudioProcessor processor;

    EXPECT_EQ (processor.getStartupPeriodMs(), 500);
    // This and the next check hold only while less than half a second has gone by, so no slow step
    // may be placed between construction and here.
    EXPECT_FALSE (processor.isStartupPeriodOver());
    EXPECT_LT (processor.getMillisecondsSinceStart(), 500.0f);

    EXPECT_TRUE (qstest::pumpUntil ([&] { return processor.isStartupPeriodOver(); }, 3000));
    EXPECT_GT (processor.getMillisecondsSinceStart(), 500.0f);
}

TEST_F (AudioProcessorTest, RepeatedConstructionLeavesNoThreadOrTimerBehind)
{
    // One round first, so that the platform's own singletons (timer thread and the like) exist.
    std::make_unique<QSAudioProcessor>().reset();
    qstest::pumpFor (50);
    const auto threadsBefore = countThreadsOfThisProcess();

    for (int i = 0; i < 20; ++i)
    {
        auto processor = std::make_unique<QSAudioProcessor>();
        // Rounds 0, 5, 10 and 15 pump for 120 and the other sixteen pass 0, so destruction is
        // tried both shortly after construction and after some running time.
        qstest::pumpFor (i % 5 == 0 ? 120 : 0); // some survive a timer tick
        processor.reset();
    }

    // Timers of the destroyed processors must not fire into them.
    qstest::pumpFor (300);
    // The counts must match exactly: a single thread left behind by each round would raise the
    // number by twenty.
    EXPECT_EQ (countThreadsOfThisProcess(), threadsBefore);
}

TEST_F (AudioProcessorTest, DestroyingOneProcessorStartsANewLogFileForTheNext)
{
    auto first = std::make_unique<QSAudioProcessor>();
    auto second = std::make_unique<QSAudioProcessor>();

    qsLogError ("line before the first processor goes");
    auto* logger = QSLogger::getInstance();
    ASSERT_NE (logger, nullptr);
    // The file is copied now because the logger pointer must not be used once the first processor
    // is gone.
    const auto firstFile = logger->getLogFile();
    EXPECT_TRUE (firstFile.loadFileAsString().contains ("line before the first processor goes"));

    // The second processor is still alive here, yet this alone ends the current log file: the
    // logger does not wait for the last processor to go.
    first.reset();

    qsLogError ("line after the first processor went");
    // The instance is fetched again because the earlier pointer belonged to the logger from before
    // the reset.
    auto* newLogger = QSLogger::getInstance();
    ASSERT_NE (newLogger, nullptr);
    const auto secondFile = newLogger->getLogFile();

    EXPECT_NE (secondFile, firstFile);
    EXPECT_TRUE (secondFile.loadFileAsString().contains ("line after the first processor went"));
    EXPECT_FALSE (firstFile.loadFileAsString().contains ("line after the first processor went"));

    second.reset();
}

TEST_F (AudioProcessorTest, PluginEntryPointReturnsAProcessor)
{
    // JUCE's plugin wrappers create the processor through this function and own what it returns,
    // so the test takes ownership as well.
    std::unique_ptr<juce::AudioProcessor> plugin (createPluginFilter());
    ASSERT_NE (dynamic_cast<QSAudioProcessor*> (plugin.get()), nullptr);

    // The settings read during construction decide the threshold that stays.
    ASSERT_NE (QSLogger::getInstance(), nullptr);
    EXPECT_EQ (QSLogger::getInstance()->getThreshold(), QSLogger::levelWarning);
}

TEST_F (AudioProcessorTest, DetailedLoggingSettingSetsTheThresholdAtConstruction)
{
    juce::StringPairArray values;
    values.set ("detailedLoggingEnabled", "1");
    writeSettingsFile (values);

    QSAudioProcessor processor;
    ASSERT_NE (QSLogger::getInstance(), nullptr);
    EXPECT_EQ (QSLogger::getInstance()->getThreshold(), QSLogger::levelInfo);
    EXPECT_TRUE (processor.getDetailedLoggingEnabled());

    // The setter acts on the running logger and on the file at once, so neither a new processor
    // nor the destruction of this one is needed.
    processor.setDetailedLoggingEnabled (false);
    EXPECT_EQ (QSLogger::getInstance()->getThreshold(), QSLogger::levelWarning);
    EXPECT_EQ (storedValue ("detailedLoggingEnabled"), "0");
}

TEST_F (AudioProcessorTest, StoredSettingsAreReadAtConstruction)
{
    juce::StringPairArray values;
    values.set ("mpeEnabled", "1");
    values.set ("numMPEChannels", "7");
    values.set ("midiOutputEnabled", "1");
    values.set ("maxVoices", "42");
    values.set ("forceBarebonesLayout", "1");
    writeSettingsFile (values);

    QSAudioProcessor processor;
    EXPECT_TRUE (processor.getMpeEnabled());
    EXPECT_EQ (processor.getNumMPEChannels(), 7);
    EXPECT_TRUE (processor.getMidiOutputEnabled());
    EXPECT_EQ (processor.getMaxVoices(), 42);
    EXPECT_TRUE (processor.getForceBarebonesLayout());
    // No master range was written, so the answer falls back to the instrument's own pitch-bend
    // range, which starts at 2.
    EXPECT_EQ (processor.getMasterPitchBendRange(), 2);
}

TEST_F (AudioProcessorTest, EngineSettingsReachTheSampler)
{
    juce::StringPairArray values;
    values.set ("maxVoices", "42");
    values.set ("sampleEngineAutoMode", "0");
    values.set ("sampleEngineMode", "2");
    values.set ("diskStreamingReadBufferSize", "3000");
    values.set ("diskStreamingPreloadBufferSize", "2000");
    writeSettingsFile (values);

    QSAudioProcessor processor;
    EXPECT_EQ (processor.sampler.getNumWavePlayers(), 42);
    EXPECT_EQ (processor.sampler.getEngineMode(), 2);
    EXPECT_EQ (processor.sampler.getReadBufferSize(), 3000);
    EXPECT_EQ (processor.sampler.getPreloadBufferSize(), 2000);
    EXPECT_FALSE (processor.sampler.getBuffersNeedInit());
    // The buffer size must reach the individual players and not just the sampler's own setting.
    EXPECT_EQ (processor.sampler.getWavePlayer (0)->getLoader().getBufferSize(), 3000);

    processor.setEngineSettings (120, false, 1, 8192, 4096);
    EXPECT_EQ (processor.sampler.getNumWavePlayers(), 120);
    EXPECT_EQ (processor.sampler.getEngineMode(), 1);
    // With engine mode 1 the player's loader has a buffer size of 0 even though 8192 was passed
    // in. Mode 2 above gave it the full 3000.
    EXPECT_EQ (processor.sampler.getWavePlayer (0)->getLoader().getBufferSize(), 0);

    // Automatic mode overrides the arguments that follow it: mode 1 and a read size of 8192 are
    // passed, but the sampler ends up in mode 2 with 16384. The file records these chosen values,
    // not the ones passed in.
    processor.setEngineSettings (120, true, 1, 8192, 4096);
    EXPECT_EQ (processor.sampler.getEngineMode(), 2);
    EXPECT_EQ (processor.sampler.getReadBufferSize(), 16384);
    EXPECT_EQ (storedValue ("sampleEngineMode"), "2");
    EXPECT_EQ (storedValue ("diskStreamingReadBufferSize"), "16384");

    processor.setDisableEffectsWhenNotInUse (true);
    EXPECT_TRUE (processor.sampler.getDisableEffectsWhenNotInUse());
}

namespace
{
struct SavingSetterCase
{
    // It becomes part of the gtest test name, so it must be unique in the table and use only
    // letters, digits and underscores.
    const char* name;
    std::function<void (QSAudioProcessor&)> set;
    const char* key;
    const char* storedText;
};

class SavingSetterTest : public AudioProcessorTest, public ::testing::WithParamInterface<SavingSetterCase>
{
};
} // namespace

TEST_P (SavingSetterTest, WritesTheKeyAndSavesAtOnce)
{
    QSAudioProcessor processor;
    GetParam().set (processor);
    // The processor is still alive while the file is read, so the value must have been written by
    // the setter and not during destruction.
    EXPECT_EQ (storedValue (GetParam().key), GetParam().storedText);
}

// Values outside the range are clamped before they are stored: 99 MPE channels become 15, the most
// that one zone can hold beside its master channel, a range of -4 becomes 0, and 1000 voices
// become 500. Flags are stored as 1 and 0.
INSTANTIATE_TEST_SUITE_P (
    Table, SavingSetterTest,
    ::testing::Values (
        SavingSetterCase { "mpeEnabled", [] (auto& p) { p.setMpeEnabled (true); }, "mpeEnabled", "1" },
        SavingSetterCase { "mpeChannelsClamped", [] (auto& p) { p.setNumMPEChannels (99); }, "numMPEChannels", "15" },
        SavingSetterCase { "notePitchBendClamped", [] (auto& p) { p.setNotePitchBendRange (-4); }, "notePitchBendRange", "0" },
        SavingSetterCase { "masterPitchBendClamped", [] (auto& p) { p.setMasterPitchBendRange (120); }, "masterPitchBendRange",
                           "96" },
        SavingSetterCase { "inputChannelClamped", [] (auto& p) { p.setMidiInputChannel (20); }, "midiInputChannel", "16" },
        SavingSetterCase { "effectsFlag", [] (auto& p) { p.setDisableEffectsWhenNotInUse (true); }, "disableEffectsWhenNotInUse",
                           "1" },
        SavingSetterCase { "midiOutput", [] (auto& p) { p.setMidiOutputEnabled (true); }, "midiOutputEnabled", "1" },
        SavingSetterCase { "keyboard", [] (auto& p) { p.setOnscreenKeyboardShouldRespondToComputerKeyboard (false); },
                           "onscreenKeyboardShouldRespondToComputerKeyboard", "0" },
        SavingSetterCase { "barebones", [] (auto& p) { p.setForceBarebonesLayout (true); }, "forceBarebonesLayout", "1" },
        SavingSetterCase { "tuningSelection", [] (auto& p) { p.setSelectSamplesBasedOnAdjustedTuning (true); },
                           "selectSamplesBasedOnAdjustedTuning", "1" },
        SavingSetterCase { "maxVoicesZero", [] (auto& p) { p.setEngineSettings (0, false, 1, 8192, 4096); }, "maxVoices", "1" },
        SavingSetterCase { "maxVoicesHuge", [] (auto& p) { p.setEngineSettings (1000, false, 1, 8192, 4096); }, "maxVoices",
                           "500" },
        SavingSetterCase { "engineMode", [] (auto& p) { p.setEngineSettings (100, false, 1, 8192, 4096); }, "sampleEngineMode",
                           "1" },
        SavingSetterCase { "autoMode", [] (auto& p) { p.setEngineSettings (100, false, 1, 8192, 4096); }, "sampleEngineAutoMode",
                           "0" },
        SavingSetterCase { "readSize", [] (auto& p) { p.setEngineSettings (100, false, 1, 8192, 4096); },
                           "diskStreamingReadBufferSize", "8192" },
        SavingSetterCase { "preloadSize", [] (auto& p) { p.setEngineSettings (100, false, 1, 8192, 4096); },
                           "diskStreamingPreloadBufferSize", "4096" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (AudioProcessorTest, SettersWithoutSaveKeepTheValueInMemoryUntilTheDelayedSave)
{
    QSAudioProcessor processor;
    processor.setMidiOutputEnabled (false); // makes the file exist
    processor.setQueryForUpdate (false);
    processor.setMTSClientEnabled (false);

    EXPECT_FALSE (processor.getQueryForUpdate());
    // The key has the opposite sense to the setter, so switching the query off stores true.
    EXPECT_TRUE (processor.getUserSettings()->getBoolValue ("dontQueryForUpdate"));
    // The default of true makes a missing key fail this check, so it passes only if false is
    // really held in memory.
    EXPECT_FALSE (processor.getUserSettings()->getBoolValue ("mtsClientEnabled", true));
    // The file exists by now, so the empty result means that this key has not been written yet.
    EXPECT_TRUE (storedValue ("dontQueryForUpdate").isEmpty());

    processor.setQueryForUpdate (true);
    EXPECT_TRUE (processor.getQueryForUpdate());
}

TEST_F (AudioProcessorTest, AFailedSaveKeepsTheValueInMemory)
{
    // A folder where the settings file should be makes every write fail.
    getSettingsFile().deleteRecursively();
    // With a folder at this path, construction has to cope with unreadable settings before any
    // setter is called.
    ASSERT_TRUE (getSettingsFile().createDirectory());

    {
        QSAudioProcessor processor;
        processor.setMidiOutputEnabled (true);
        processor.setMpeEnabled (true);

        EXPECT_TRUE (processor.getMidiOutputEnabled());
        EXPECT_TRUE (processor.getMpeEnabled());
    }

    // Neither the failed saves nor the processor's destruction replaced the folder.
    EXPECT_TRUE (getSettingsFile().isDirectory());
}

TEST_F (AudioProcessorTest, SettingsOfOneProcessorReachTheNext)
{
    {
        QSAudioProcessor processor;
        processor.setMidiInputChannel (5);
        processor.setNotePitchBendRange (24);
    }

    // The first processor is already destroyed, so none of its members can supply these values.
    QSAudioProcessor next;
    EXPECT_EQ (next.getMidiInputChannel(), 5);
    EXPECT_EQ (next.getNotePitchBendRange(), 24);
}

TEST_F (AudioProcessorTest, BlocksAreSilentAndFollowTheHostTempo)
{
    QSAudioProcessor processor;
    FixedPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (48000.0, 256);

    EXPECT_FLOAT_EQ (processor.tempoManager.getSampleRate(), 48000.0f);

    juce::AudioBuffer<float> buffer (2, 256);
    // The buffer starts at a level other than zero, so a processBlock that left it untouched would
    // fail the silence check below.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (channel, i, 0.5f);

    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.9f), 3);

    processor.processBlock (buffer, midi);

    EXPECT_FLOAT_EQ (processor.tempoManager.getBpm(), 140.0f);
    EXPECT_TRUE (processor.tempoManager.getIsPlaying());
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    // The incoming note is used up and not passed on to the host.
    EXPECT_TRUE (midi.isEmpty());

    // Without a play head the tempo goes back to 120 instead of staying at the last value of 140.
    // Detaching also leaves the processor without a pointer to this local object.
    processor.setPlayHead (nullptr);
    processor.processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (processor.tempoManager.getBpm(), 120.0f);
}

TEST_F (AudioProcessorTest, StateBlockIsAlwaysWrittenAndAnyBlockIsTaken)
{
    QSAudioProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    EXPECT_GT (state.getSize(), 0u);

    processor.setStateInformation (state.getData(), (int) state.getSize());

    const char garbage[] = "not a state block";
    // sizeof counts the terminating zero, so 18 bytes are passed. No expectation follows this call
    // or the next: the test passes if they return normally.
    processor.setStateInformation (garbage, (int) sizeof (garbage));
    processor.setStateInformation (nullptr, 0);
}

TEST_F (AudioProcessorTest, ListenersHearOfMemoryWarnings)
{
    struct Recorder : public QSAudioProcessor::Listener
    {
        void lowMemoryWarningReceived() override { ++warnings; }
        void midiLearnStateChanged() override { }
        int warnings = 0;
    };

    QSAudioProcessor processor;
    Recorder recorder;
    // The processor does not own the recorder, which is declared later and therefore destroyed
    // first, so it has to be removed again before the test ends.
    processor.addListener (&recorder);
    processor.memoryWarningReceived();
    processor.removeListener (&recorder);
    // This warning comes after the removal, so the count must stay at 1.
    processor.memoryWarningReceived();

    EXPECT_EQ (recorder.warnings, 1);
}

TEST_F (AudioProcessorTest, VelocityAndCurveSettingsAreReadAtConstruction)
{
    juce::StringPairArray values;
    values.set ("velocityPreprocessorOutLow", "10");
    values.set ("velocityPreprocessorOutHigh", "300");
    values.set ("velocityPreprocessorDrive", "0.5");
    values.set ("velocityPreprocessorCompression", "-2");
    values.set ("velocityPreprocessorRandom", "70.9");
    values.set ("mpeTimbreSensitivity", "-40");
    values.set ("mpeTimbreMax", "0.75");
    values.set ("mpePressureSensitivity", "250");
    values.set ("mpePressureMin", "0.25");
    writeSettingsFile (values);

    QSAudioProcessor processor;
    // Stored numbers are limited as they are read: 300 becomes 127, -2 becomes -1, 70.9 becomes 64
    // and 250 becomes 100. Keys that were not written keep their defaults, such as 0 for the
    // timbre minimum and 1 for the pressure maximum.
    EXPECT_EQ (processor.velocityPreprocessor.getOutLow(), 10);
    EXPECT_EQ (processor.velocityPreprocessor.getOutHigh(), 127);
    EXPECT_FLOAT_EQ (processor.velocityPreprocessor.getDrive(), 0.5f);
    EXPECT_FLOAT_EQ (processor.velocityPreprocessor.getCompression(), -1.0f);
    EXPECT_EQ (processor.velocityPreprocessor.getRandom(), 64);

    EXPECT_FLOAT_EQ (processor.getTimbreSensitivity(), -40.0f);
    EXPECT_FLOAT_EQ (processor.getTimbreMin(), 0.0f);
    EXPECT_FLOAT_EQ (processor.getTimbreMax(), 0.75f);
    EXPECT_FLOAT_EQ (processor.getPressureSensitivity(), 100.0f);
    EXPECT_FLOAT_EQ (processor.getPressureMin(), 0.25f);
    EXPECT_FLOAT_EQ (processor.getPressureMax(), 1.0f);
}

TEST_F (AudioProcessorTest, WithoutKeysVelocityAndCurvesAreLinear)
{
    QSAudioProcessor processor;

    // Both ends and the middle of the note-on range must come out unchanged, so the defaults add
    // neither scaling nor a random offset.
    for (int velocity : { 1, 64, 127 })
        EXPECT_EQ (processor.velocityPreprocessor.process (velocity), velocity);

    EXPECT_FLOAT_EQ (processor.mpeCurveSettings.applyTimbreCurve (0.3f), 0.3f);
    EXPECT_FLOAT_EQ (processor.mpeCurveSettings.applyPressureCurve (0.6f), 0.6f);
    EXPECT_TRUE (processor.tuningManager.isMTSClientEnabled());
}

TEST_F (AudioProcessorTest, VelocityAndCurveSettingsAreSaved)
{
    {
        QSAudioProcessor processor;
        processor.velocityPreprocessor.setOutLow (20);
        processor.velocityPreprocessor.setRandom (12);
        processor.saveVelocitySettings();

        // The setter limits -500 to -100, and the limited value is the one that is saved and read
        // back below.
        processor.setTimbreSensitivity (-500.0f);
        processor.setPressureMax (0.5f);
        processor.saveMpeCurveSettings();
    }

    EXPECT_EQ (storedValue ("velocityPreprocessorOutLow"), "20");
    EXPECT_EQ (storedValue ("velocityPreprocessorRandom"), "12");
    // The stored text is compared as a number, so the test does not depend on how many decimals
    // are written.
    EXPECT_DOUBLE_EQ (storedValue ("mpeTimbreSensitivity").getDoubleValue(), -100.0);
    EXPECT_DOUBLE_EQ (storedValue ("mpePressureMax").getDoubleValue(), 0.5);

    QSAudioProcessor next;
    EXPECT_EQ (next.velocityPreprocessor.getOutLow(), 20);
    EXPECT_FLOAT_EQ (next.getTimbreSensitivity(), -100.0f);
    EXPECT_FLOAT_EQ (next.getPressureMax(), 0.5f);
}

TEST_F (AudioProcessorTest, MtsClientFollowsTheSetting)
{
    juce::StringPairArray values;
    values.set ("mtsClientEnabled", "0");
    writeSettingsFile (values);

    QSAudioProcessor processor;
    EXPECT_FALSE (processor.tuningManager.isMTSClientEnabled());

    // The setter switches the running client at once and also updates the settings held in memory;
    // the file on disk is not examined here.
    processor.setMTSClientEnabled (true);
    EXPECT_TRUE (processor.tuningManager.isMTSClientEnabled());
    EXPECT_TRUE (processor.getUserSettings()->getBoolValue ("mtsClientEnabled"));
}

TEST_F (AudioProcessorTest, CatalogIsOpenFromConstructionOn)
{
    QSAudioProcessor processor;
    EXPECT_EQ (processor.database.getDatabaseFile(), getApplicationDataFolder().getChildFile ("SampleLibrary.db"));
    EXPECT_TRUE (processor.database.isUsingFile());
    // The fixture removes only the settings file, so the database may already exist from an
    // earlier processor.
    EXPECT_TRUE (processor.database.getDatabaseFile().existsAsFile());
}

TEST_F (AudioProcessorTest, MasterPitchBendDefaultsToTheInstrumentRange)
{
    QSAudioProcessor processor;
    // The null undo manager keeps this change out of the undo history.
    processor.instrument.getGroupsTree().setProperty ("pitchBendRange", 12, nullptr);
    ASSERT_EQ (processor.instrument.getPitchBendRange(), 12);

    EXPECT_EQ (processor.getMasterPitchBendRange(), 12);

    // Once a range of its own is set, it takes precedence over the instrument's 12.
    processor.setMasterPitchBendRange (7);
    EXPECT_EQ (processor.getMasterPitchBendRange(), 7);
}

TEST_F (AudioProcessorTest, MidiSettingsReachTheSamplersMpeInstrument)
{
    QSAudioProcessor processor;

    // Without keys: MPE off, every channel, the instrument's pitch-bend range.
    EXPECT_TRUE (processor.sampler.isLegacyModeEnabled());
    // A juce::Range leaves out its end, so 1 to 17 means channels 1 to 16, and 5 to 6 below means
    // channel 5 alone.
    EXPECT_EQ (processor.sampler.getLegacyModeChannelRange(), juce::Range<int> (1, 17));
    EXPECT_EQ (processor.sampler.getLegacyModePitchbendRange(), processor.instrument.getPitchBendRange());

    processor.setMidiInputChannel (5);
    EXPECT_EQ (processor.sampler.getLegacyModeChannelRange(), juce::Range<int> (5, 6));

    processor.setMasterPitchBendRange (12);
    EXPECT_EQ (processor.sampler.getLegacyModePitchbendRange(), 12);

    // Both values are set while MPE is still off and must be taken into the zone when it is
    // switched on.
    processor.setNumMPEChannels (7);
    processor.setNotePitchBendRange (24);
    processor.setMpeEnabled (true);
    EXPECT_FALSE (processor.sampler.isLegacyModeEnabled());
    const auto zone = processor.sampler.getZoneLayout().getLowerZone();
    EXPECT_TRUE (zone.isActive());
    EXPECT_EQ (zone.numMemberChannels, 7);
    EXPECT_EQ (zone.perNotePitchbendRange, 24);
    // The master range serves both modes: it is the zone's master range here and the legacy
    // pitch-bend range once MPE is off again.
    EXPECT_EQ (zone.masterPitchbendRange, 12);
    EXPECT_FALSE (processor.sampler.getZoneLayout().getUpperZone().isActive());

    // Back to legacy mode: still only channel 5.
    processor.setMpeEnabled (false);
    EXPECT_TRUE (processor.sampler.isLegacyModeEnabled());
    EXPECT_EQ (processor.sampler.getLegacyModeChannelRange(), juce::Range<int> (5, 6));
    EXPECT_EQ (processor.sampler.getLegacyModePitchbendRange(), 12);
}

// A host that scans plug-ins or reopens projects builds many processors, each with its own log
// file, and gathers thousands of files within the week they are kept. Building another processor
// that day does not walk them again; the first logger of a new day still removes the old ones.
TEST_F (AudioProcessorTest, ConstructionWalksTheLogFolderOnlyOnceADay)
{
    juce::File folder;
    {
        QSAudioProcessor first; // the day's walk, unless an earlier logger of this process made it
        auto* logger = QSLogger::getInstance();
        ASSERT_NE (logger, nullptr);
        // Copied out because the logger goes away with the processor at the end of this block.
        folder = logger->getLogFolder();
    }

    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE (folder.getChildFile ("QSLog_" + juce::String (i).paddedLeft ('0', 5) + "_filler.log").create());

    const auto stale = folder.getChildFile ("QSLog_99999_stale.log");
    ASSERT_TRUE (stale.create());
    // Eight days is just past the seven-day limit, so the next walk has to remove this file. That
    // makes it a marker for whether a walk took place.
    ASSERT_TRUE (stale.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (8)));

    const auto dayBefore = juce::Time::getCurrentTime().getDayOfMonth();
    const auto walksBefore = QSLogger::getNumCleanUps();

    // Each round also destroys its processor, which ends the current logger. The next round
    // therefore starts a new one, and that is the point at which a walk could happen.
    for (int i = 0; i < 5; ++i)
        QSAudioProcessor another;

    // A day that turns over meanwhile earns one walk of its own.
    const auto dayChanged = juce::Time::getCurrentTime().getDayOfMonth() != dayBefore;
    // The comparison uses the difference because the counter may already include walks caused by
    // earlier tests.
    EXPECT_LE (QSLogger::getNumCleanUps() - walksBefore, dayChanged ? 1 : 0);
    // After midnight a walk may rightly have removed the marker, so its presence proves something
    // only on the same day.
    if (!dayChanged)
    {
        EXPECT_TRUE (stale.existsAsFile()) << "a construction the same day walked the folder";
    }

    QSLogger::forgetLastCleanUp(); // as a new day would
    {
        QSAudioProcessor nextDay;
    }
    EXPECT_FALSE (stale.existsAsFile()) << "the day's walk removes the files older than seven days";
    // The fillers share the marker's name prefix but were created moments ago, so this shows that
    // age decides what is removed.
    EXPECT_TRUE (folder.getChildFile ("QSLog_04999_filler.log").existsAsFile());
}
