/*
 * Checks how stored settings are read, limited and written, and how their MIDI part configures a
 * juce::MPEInstrument. Two parameter tables drive the bulk of the reading checks: one calls
 * getters with no key stored, over a file and over no file, the other stores one text and reads it
 * back. Getters are wrapped to return a double, so one comparison serves flags, whole numbers and
 * fractions. The tests after the tables cover what doesn't fit a row: defaults that depend on an
 * argument, round trips, writes without a file, and mode changes on an instrument already in use.
 */
#include "processor/QSProcessorSettings.h"
#include "core/QSSettingsStore.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{
namespace Keys = QSSettingKeys;

/** A property file of its own in a scratch folder, with the store's options. */
std::unique_ptr<juce::PropertiesFile> makeScratchFile()
{
    // The options come from the store itself, so rules such as comparing keys without case are
    // tested as the store sets them, not as a copy kept here.
    const auto file = qstest::makeScratchFolder ("settings").getChildFile ("QuorelSampler.xml");
    return std::make_unique<juce::PropertiesFile> (file, QSSettingsStore::makeStorageOptions());
}

/** One getter answered as a number, so that bool, int and float keys share one table. */
using Getter = std::function<double (const QSProcessorSettings&)>;

// One row of the defaults table, used by both SettingsDefaultTest bodies. Flags are expected as 1
// or 0, because a bool returned by a getter converts to 1.0 or 0.0.
struct DefaultCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and, by
    // GoogleTest's rule, use only letters, digits and underscores.
    const char* name;
    Getter get;
    double expected;
};

const std::vector<DefaultCase>& defaultCases()
{
    // Optional sizes are tested with has_value, since dereferencing an empty optional is
    // undefined. An unset voice limit shows both sides: getStoredMaxVoices is empty while
    // getMaxVoices answers 100. getMasterPitchBendRange is left out because its default depends on
    // its argument and on whether a file exists; it has a test of its own.
    static const std::vector<DefaultCase> cases {
        { "engineModeIsStreaming", [] (const auto& s) { return s.getSampleEngineMode(); }, 2 },
        { "autoModeOn", [] (const auto& s) { return s.getSampleEngineAutoMode(); }, 1 },
        { "noPreloadSize", [] (const auto& s) { return s.getPreloadBufferSize().has_value(); }, 0 },
        { "noReadSize", [] (const auto& s) { return s.getReadBufferSize().has_value(); }, 0 },
        { "noStoredMaxVoices", [] (const auto& s) { return s.getStoredMaxVoices().has_value(); }, 0 },
        { "maxVoices100", [] (const auto& s) { return s.getMaxVoices(); }, 100 },
        { "effectsActive", [] (const auto& s) { return s.getDisableEffectsWhenNotInUse(); }, 0 },
        { "noDetailedLogging", [] (const auto& s) { return s.getDetailedLoggingEnabled(); }, 0 },
        { "mtsClientOn", [] (const auto& s) { return s.getMtsClientEnabled(); }, 1 },
        { "noMidiOutput", [] (const auto& s) { return s.getMidiOutputEnabled(); }, 0 },
        { "keyboardFollowsComputerKeys", [] (const auto& s) { return s.getOnscreenKeyboardShouldRespondToComputerKeyboard(); },
          1 },
        { "mpeOff", [] (const auto& s) { return s.getMpeEnabled(); }, 0 },
        { "fifteenMpeChannels", [] (const auto& s) { return s.getNumMPEChannels(); }, 15 },
        { "notePitchBend48", [] (const auto& s) { return s.getNotePitchBendRange(); }, 48 },
        { "allInputChannels", [] (const auto& s) { return s.getMidiInputChannel(); }, 0 },
        { "noBarebonesLayout", [] (const auto& s) { return s.getForceBarebonesLayout(); }, 0 },
        { "noTuningBasedSelection", [] (const auto& s) { return s.getSelectSamplesBasedOnAdjustedTuning(); }, 0 },
        { "queryForUpdate", [] (const auto& s) { return s.getQueryForUpdate(); }, 1 },
        { "velocityOutLow", [] (const auto& s) { return s.readVelocitySettings().outLow; }, 0 },
        { "velocityOutHigh", [] (const auto& s) { return s.readVelocitySettings().outHigh; }, 127 },
        { "velocityDrive", [] (const auto& s) { return s.readVelocitySettings().drive; }, 0 },
        { "velocityCompression", [] (const auto& s) { return s.readVelocitySettings().compression; }, 0 },
        { "velocityRandom", [] (const auto& s) { return s.readVelocitySettings().randomAmount; }, 0 },
        { "timbreSensitivity", [] (const auto& s) { return s.readMpeCurveSettings().timbreSensitivity; }, 0 },
        { "timbreMin", [] (const auto& s) { return s.readMpeCurveSettings().timbreMin; }, 0 },
        { "timbreMax", [] (const auto& s) { return s.readMpeCurveSettings().timbreMax; }, 1 },
        { "pressureSensitivity", [] (const auto& s) { return s.readMpeCurveSettings().pressureSensitivity; }, 0 },
        { "pressureMin", [] (const auto& s) { return s.readMpeCurveSettings().pressureMin; }, 0 },
        { "pressureMax", [] (const auto& s) { return s.readMpeCurveSettings().pressureMax; }, 1 },
    };
    return cases;
}

class SettingsDefaultTest : public ::testing::TestWithParam<DefaultCase>
{
};
} // namespace

TEST_P (SettingsDefaultTest, AbsentKeyGivesDefault)
{
    // The settings object gets a raw pointer, so the file is held in a local that outlives the
    // temporary built from it.
    const auto file = makeScratchFile();
    EXPECT_DOUBLE_EQ (GetParam().get (QSProcessorSettings (file.get())), GetParam().expected);
}

TEST_P (SettingsDefaultTest, MissingSettingsFileGivesDefault)
{
    // A null file is an accepted state: getters must answer the same defaults instead of
    // dereferencing it.
    EXPECT_DOUBLE_EQ (GetParam().get (QSProcessorSettings (nullptr)), GetParam().expected);
}

// ValuesIn feeds each row to both TEST_P bodies, so a new row adds two tests. The lambda names
// them after the row, so a failure points at a setting instead of an index.
INSTANTIATE_TEST_SUITE_P (Table, SettingsDefaultTest, ::testing::ValuesIn (defaultCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

namespace
{
struct StoredCase
{
    const char* name;
    const char* key;
    // Text rather than a number, so that rows can hold what a number couldn't, such as "memory"
    // for the engine mode or "wide" for a bend range.
    const char* storedText;
    // May dereference an optional, as the row's key is filled before the getter runs.
    Getter get;
    double expected;
};

class SettingsStoredValueTest : public ::testing::TestWithParam<StoredCase>
{
};
} // namespace

TEST_P (SettingsStoredValueTest, StoredTextReadsAsExpected)
{
    const auto file = makeScratchFile();
    // The value goes in through the file, not through QSProcessorSettings, so any limit seen in
    // the result comes from the reading side.
    file->setValue (GetParam().key, juce::String (GetParam().storedText));

    EXPECT_DOUBLE_EQ (GetParam().get (QSProcessorSettings (file.get())), GetParam().expected);
}

// Channel counts, ranges and levels outside their limits move to the nearest limit, not to the
// default: 20 MPE channels give 15 and -2 gives 0. The engine mode differs, as 0, 3 and "memory"
// all give 2. A random amount of "12.9" gives 12, so the fraction is cut and not rounded. "wide"
// reads as 0, not as the default 48. Zero voices become 1 already in getStoredMaxVoices.
// dontQueryForUpdate is stored negated: 1 makes getQueryForUpdate false.
INSTANTIATE_TEST_SUITE_P (
    Table, SettingsStoredValueTest,
    ::testing::Values (
        StoredCase { "engineMode1IsMemory", Keys::sampleEngineMode, "1", [] (const auto& s) { return s.getSampleEngineMode(); },
                     1 },
        StoredCase { "engineMode0IsStreaming", Keys::sampleEngineMode, "0",
                     [] (const auto& s) { return s.getSampleEngineMode(); }, 2 },
        StoredCase { "engineMode3IsStreaming", Keys::sampleEngineMode, "3",
                     [] (const auto& s) { return s.getSampleEngineMode(); }, 2 },
        StoredCase { "engineModeTextIsStreaming", Keys::sampleEngineMode, "memory",
                     [] (const auto& s) { return s.getSampleEngineMode(); }, 2 },
        StoredCase { "autoModeOff", Keys::sampleEngineAutoMode, "0", [] (const auto& s) { return s.getSampleEngineAutoMode(); },
                     0 },
        StoredCase { "preloadSizeAsRead", Keys::diskStreamingPreloadBufferSize, "32768",
                     [] (const auto& s) { return *s.getPreloadBufferSize(); }, 32768 },
        StoredCase { "readSizeAsRead", Keys::diskStreamingReadBufferSize, "65536",
                     [] (const auto& s) { return *s.getReadBufferSize(); }, 65536 },
        StoredCase { "maxVoicesKept", Keys::maxVoices, "250", [] (const auto& s) { return s.getMaxVoices(); }, 250 },
        StoredCase { "maxVoicesZeroGivesOne", Keys::maxVoices, "0", [] (const auto& s) { return *s.getStoredMaxVoices(); }, 1 },
        StoredCase { "maxVoicesHugeGives500", Keys::maxVoices, "100000", [] (const auto& s) { return s.getMaxVoices(); }, 500 },
        StoredCase { "mpeChannelsClamped", Keys::numMPEChannels, "20", [] (const auto& s) { return s.getNumMPEChannels(); }, 15 },
        StoredCase { "mpeChannelsNegative", Keys::numMPEChannels, "-2", [] (const auto& s) { return s.getNumMPEChannels(); }, 0 },
        StoredCase { "notePitchBendClamped", Keys::notePitchBendRange, "200",
                     [] (const auto& s) { return s.getNotePitchBendRange(); }, 96 },
        StoredCase { "masterPitchBendClamped", Keys::masterPitchBendRange, "120",
                     [] (const auto& s) { return s.getMasterPitchBendRange (2); }, 96 },
        StoredCase { "masterPitchBendKept", Keys::masterPitchBendRange, "12",
                     [] (const auto& s) { return s.getMasterPitchBendRange (2); }, 12 },
        StoredCase { "inputChannelClamped", Keys::midiInputChannel, "17", [] (const auto& s) { return s.getMidiInputChannel(); },
                     16 },
        StoredCase { "inputChannelFive", Keys::midiInputChannel, "5", [] (const auto& s) { return s.getMidiInputChannel(); }, 5 },
        StoredCase { "velocityRandomCutAndClamped", Keys::velocityPreprocessorRandom, "70.9",
                     [] (const auto& s) { return s.readVelocitySettings().randomAmount; }, 64 },
        StoredCase { "velocityRandomIntegerPart", Keys::velocityPreprocessorRandom, "12.9",
                     [] (const auto& s) { return s.readVelocitySettings().randomAmount; }, 12 },
        StoredCase { "velocityRandomNegative", Keys::velocityPreprocessorRandom, "-3",
                     [] (const auto& s) { return s.readVelocitySettings().randomAmount; }, 0 },
        StoredCase { "velocityOutHighClamped", Keys::velocityPreprocessorOutHigh, "300",
                     [] (const auto& s) { return s.readVelocitySettings().outHigh; }, 127 },
        StoredCase { "velocityDriveClamped", Keys::velocityPreprocessorDrive, "-4.5",
                     [] (const auto& s) { return s.readVelocitySettings().drive; }, -1 },
        StoredCase { "velocityCompressionKept", Keys::velocityPreprocessorCompression, "0.25",
                     [] (const auto& s) { return s.readVelocitySettings().compression; }, 0.25 },
        StoredCase { "timbreSensitivityClamped", Keys::mpeTimbreSensitivity, "250",
                     [] (const auto& s) { return s.readMpeCurveSettings().timbreSensitivity; }, 100 },
        StoredCase { "pressureSensitivityClamped", Keys::mpePressureSensitivity, "-250",
                     [] (const auto& s) { return s.readMpeCurveSettings().pressureSensitivity; }, -100 },
        StoredCase { "timbreMaxClamped", Keys::mpeTimbreMax, "3",
                     [] (const auto& s) { return s.readMpeCurveSettings().timbreMax; }, 1 },
        StoredCase { "pressureMinClamped", Keys::mpePressureMin, "-1",
                     [] (const auto& s) { return s.readMpeCurveSettings().pressureMin; }, 0 },
        StoredCase { "textIsZero", Keys::notePitchBendRange, "wide", [] (const auto& s) { return s.getNotePitchBendRange(); },
                     0 },
        StoredCase { "tuningSelectionAsInt", Keys::selectSamplesBasedOnAdjustedTuning, "2",
                     [] (const auto& s) { return s.getSelectSamplesBasedOnAdjustedTuning(); }, 1 },
        StoredCase { "dontQueryForUpdate", Keys::dontQueryForUpdate, "1", [] (const auto& s) { return s.getQueryForUpdate(); },
                     0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ProcessorSettings, KeysAreComparedWithoutCase)
{
    const auto file = makeScratchFile();
    // getMidiOutputEnabled is false by default, so true can come only from this upper-case entry
    // being found under the getter's own key.
    file->setValue ("MIDIOUTPUTENABLED", true);

    EXPECT_TRUE (QSProcessorSettings (file.get()).getMidiOutputEnabled());
}

TEST (ProcessorSettings, MasterPitchBendDefaultsToTheInstrumentRange)
{
    // With a file but no stored key, the range passed in comes back: 7 in, 7 out. With no file the
    // argument is ignored and the answer is 2, so callers can't count on their own range there.
    const auto file = makeScratchFile();
    EXPECT_EQ (QSProcessorSettings (file.get()).getMasterPitchBendRange (7), 7);
    EXPECT_EQ (QSProcessorSettings (nullptr).getMasterPitchBendRange (7), 2);
}

TEST (ProcessorSettings, CurveAndVelocityKeysRoundTrip)
{
    const auto file = makeScratchFile();
    QSProcessorSettings settings (file.get());

    // Both structs are filled by member order, so reordering their fields would change what these
    // literals mean. Within each struct the values differ from one another and from the defaults,
    // so that swapped or dropped keys show up.
    settings.writeVelocitySettings ({ 10, 100, 0.5, -0.25, 32 });
    settings.writeMpeCurveSettings ({ 40.0, 0.1, 0.9, -60.0, 0.2, 0.8 });

    // The velocity values are looked up in the file itself, which proves that the writer uses
    // these keys instead of merely agreeing with its own reader. The curve values below go back
    // through the reader.
    EXPECT_EQ (file->getIntValue (Keys::velocityPreprocessorOutLow), 10);
    EXPECT_EQ (file->getIntValue (Keys::velocityPreprocessorOutHigh), 100);
    EXPECT_DOUBLE_EQ (file->getDoubleValue (Keys::velocityPreprocessorDrive), 0.5);
    EXPECT_DOUBLE_EQ (file->getDoubleValue (Keys::velocityPreprocessorCompression), -0.25);
    EXPECT_EQ (file->getIntValue (Keys::velocityPreprocessorRandom), 32);

    const auto curves = settings.readMpeCurveSettings();
    EXPECT_DOUBLE_EQ (curves.timbreSensitivity, 40.0);
    EXPECT_DOUBLE_EQ (curves.timbreMin, 0.1);
    EXPECT_DOUBLE_EQ (curves.timbreMax, 0.9);
    EXPECT_DOUBLE_EQ (curves.pressureSensitivity, -60.0);
    EXPECT_DOUBLE_EQ (curves.pressureMin, 0.2);
    EXPECT_DOUBLE_EQ (curves.pressureMax, 0.8);
}

TEST (ProcessorSettings, WritingWithoutAFileDoesNothing)
{
    QSProcessorSettings settings (nullptr);
    // The write must neither crash nor leave a value in the settings object: the getter still
    // gives its default, false.
    settings.setValue (Keys::midiOutputEnabled, true);
    EXPECT_FALSE (settings.getMidiOutputEnabled());
}

//==============================================================================
namespace
{
// The number of held notes shows from outside whether a channel was accepted, as a note-on for an
// unused channel adds none.
int countPlayingNotes (juce::MPEInstrument& instrument)
{
    return instrument.getNumPlayingNotes();
}
} // namespace

TEST (ProcessorMidiSettings, LegacyModeOnOneChannelPlaysOnlyThatChannel)
{
    juce::MPEInstrument instrument;
    QSMidiSettings settings;
    settings.midiInputChannel = 5;
    QSProcessorSettings::applyMidiSettings (settings, instrument);

    EXPECT_TRUE (instrument.isLegacyModeEnabled());
    // juce::Range leaves out its end, so 5 to 6 means channel 5 alone.
    EXPECT_EQ (instrument.getLegacyModeChannelRange(), juce::Range<int> (5, 6));

    // Channel 1 lies outside the range and its note is dropped. The same instrument must then take
    // a note on 5, which rules out a setup that accepts nothing.
    instrument.processNextMidiEvent (juce::MidiMessage::noteOn (1, 60, 0.8f));
    EXPECT_EQ (countPlayingNotes (instrument), 0);
    instrument.processNextMidiEvent (juce::MidiMessage::noteOn (5, 62, 0.8f));
    EXPECT_EQ (countPlayingNotes (instrument), 1);
}

TEST (ProcessorMidiSettings, SwitchingMpeOffPlaysOnlyTheInputChannelAtOnce)
{
    juce::MPEInstrument instrument;
    QSMidiSettings settings;
    settings.mpeEnabled = true;
    // MPE goes on first, so that the second call has to leave an existing zone layout and not
    // merely set up a new instrument.
    QSProcessorSettings::applyMidiSettings (settings, instrument);
    EXPECT_FALSE (instrument.isLegacyModeEnabled());

    settings.mpeEnabled = false;
    settings.midiInputChannel = 5;
    settings.masterPitchBendRange = 12;
    QSProcessorSettings::applyMidiSettings (settings, instrument);

    EXPECT_TRUE (instrument.isLegacyModeEnabled());
    EXPECT_EQ (instrument.getLegacyModePitchbendRange(), 12);
    // Channel 2 is the first member channel of a lower zone, so a note there could still play if
    // the MPE layout remained in force.
    instrument.processNextMidiEvent (juce::MidiMessage::noteOn (2, 60, 0.8f));
    EXPECT_EQ (countPlayingNotes (instrument), 0);
    instrument.processNextMidiEvent (juce::MidiMessage::noteOn (5, 60, 0.8f));
    EXPECT_EQ (countPlayingNotes (instrument), 1);
}

TEST (ProcessorMidiSettings, LegacyModeChangesChannelRangeAndPitchBendInPlace)
{
    juce::MPEInstrument instrument;
    QSMidiSettings settings;
    QSProcessorSettings::applyMidiSettings (settings, instrument);
    // Without a chosen input channel the range covers all sixteen: 1 up to, but not including, 17.
    EXPECT_EQ (instrument.getLegacyModeChannelRange(), juce::Range<int> (1, 17));

    instrument.processNextMidiEvent (juce::MidiMessage::noteOn (3, 60, 0.8f));
    EXPECT_EQ (countPlayingNotes (instrument), 1);

    settings.midiInputChannel = 9;
    settings.masterPitchBendRange = 24;
    QSProcessorSettings::applyMidiSettings (settings, instrument);

    // The note begun on channel 3 must be gone. That channel is now outside the range, so its
    // note-off would be ignored and the note would otherwise hang.
    EXPECT_EQ (countPlayingNotes (instrument), 0);
    EXPECT_EQ (instrument.getLegacyModeChannelRange(), juce::Range<int> (9, 10));
    EXPECT_EQ (instrument.getLegacyModePitchbendRange(), 24);
}

TEST (ProcessorMidiSettings, MpeModeBuildsALowerZone)
{
    juce::MPEInstrument instrument;
    QSMidiSettings settings;
    settings.mpeEnabled = true;
    // A lower zone has channel 1 as its master, so seven members are channels 2 to 8. The three
    // numbers set here differ, which exposes a mix-up between the per-note and the master bend
    // range.
    settings.numMPEChannels = 7;
    settings.notePitchBendRange = 24;
    settings.masterPitchBendRange = 3;
    QSProcessorSettings::applyMidiSettings (settings, instrument);

    const auto layout = instrument.getZoneLayout();
    EXPECT_FALSE (instrument.isLegacyModeEnabled());
    EXPECT_TRUE (layout.getLowerZone().isActive());
    EXPECT_FALSE (layout.getUpperZone().isActive());
    EXPECT_EQ (layout.getLowerZone().numMemberChannels, 7);
    EXPECT_EQ (layout.getLowerZone().perNotePitchbendRange, 24);
    EXPECT_EQ (layout.getLowerZone().masterPitchbendRange, 3);
}

TEST (ProcessorMidiSettings, ReadMidiSettingsClampsWhatMpeModeUses)
{
    const auto file = makeScratchFile();
    // These values bypass the settings object, so readMidiSettings has to bring them into range:
    // 40 channels to 15, which is the sixteen MIDI channels less the master, a note bend of -5 to
    // 0, and a master bend of 500 to 96.
    file->setValue (Keys::mpeEnabled, true);
    file->setValue (Keys::numMPEChannels, 40);
    file->setValue (Keys::notePitchBendRange, -5);
    file->setValue (Keys::masterPitchBendRange, 500);

    // The 2 is the fallback for the master range; since that key is stored, it must not appear in
    // the result.
    const auto settings = QSProcessorSettings (file.get()).readMidiSettings (2);
    EXPECT_TRUE (settings.mpeEnabled);
    EXPECT_EQ (settings.numMPEChannels, 15);
    EXPECT_EQ (settings.notePitchBendRange, 0);
    EXPECT_EQ (settings.masterPitchBendRange, 96);
}
