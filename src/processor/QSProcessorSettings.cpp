/*
 * Turns stored properties into typed values, kept in range where a key has limits, and pushes the
 * MIDI ones into an MPE instrument or a note tracker. Reads pass through three small typed readers
 * that hold the null check for the property set; the getters add key, default and limits on top.
 * The grouped readers return plain structs, which can go back to the grouped writers or, for MIDI,
 * to the static applyMidiSettings, which needs no settings object. Limits are applied on reading,
 * while the writers store what they are given.
 */
#include "QSProcessorSettings.h"

#include <type_traits>

namespace Keys = QSSettingKeys;

// Keeps the bare pointer without taking ownership, so a property set passed here must outlive this
// object.
QSProcessorSettings::QSProcessorSettings (juce::PropertiesFile* userSettings) noexcept : file (userSettings) { }

bool QSProcessorSettings::contains (const char* key) const
{
    if (file == nullptr)
        return false;

    if (file->containsKey (key))
        return true;

    // containsKey looks only at the set's own keys, while the typed reads also consult the
    // fallback set. Without this step a value held only by the fallback would count as absent here
    // although getInt would return it.
    const auto* fallback = file->getFallbackPropertySet();
    return fallback != nullptr && fallback->containsKey (key);
}

bool QSProcessorSettings::getBool (const char* key, bool defaultValue) const
{
    return file != nullptr ? file->getBoolValue (key, defaultValue) : defaultValue;
}

int QSProcessorSettings::getInt (const char* key, int defaultValue) const
{
    return file != nullptr ? file->getIntValue (key, defaultValue) : defaultValue;
}

double QSProcessorSettings::getDouble (const char* key, double defaultValue) const
{
    return file != nullptr ? file->getDoubleValue (key, defaultValue) : defaultValue;
}

int QSProcessorSettings::getSampleEngineMode() const
{
    // Any other number falls back to streaming, so callers have two cases to handle: a stored 7,
    // or text that reads as 0, gives 2.
    return getInt (Keys::sampleEngineMode, engineModeStreaming) == engineModeMemory ? engineModeMemory : engineModeStreaming;
}

bool QSProcessorSettings::getSampleEngineAutoMode() const
{
    return getBool (Keys::sampleEngineAutoMode, true);
}

std::optional<int> QSProcessorSettings::getPreloadBufferSize() const
{
    if (!contains (Keys::diskStreamingPreloadBufferSize))
        return std::nullopt;

    // The key is known to exist here, so a 0 from this call comes from the stored value and does
    // not mean "not set". The size is passed on without a clamp.
    return getInt (Keys::diskStreamingPreloadBufferSize, 0);
}

std::optional<int> QSProcessorSettings::getReadBufferSize() const
{
    if (!contains (Keys::diskStreamingReadBufferSize))
        return std::nullopt;

    return getInt (Keys::diskStreamingReadBufferSize, 0);
}

std::optional<int> QSProcessorSettings::getStoredMaxVoices() const
{
    if (!contains (Keys::maxVoices))
        return std::nullopt;

    // Clamped on reading too: a hand-edited 0 or a huge count would empty or exhaust the pool.
    return juce::jlimit (minimumMaxVoices, maximumMaxVoices, getInt (Keys::maxVoices, defaultMaxVoices));
}

int QSProcessorSettings::getMaxVoices() const
{
    // A stored 0 gives 1 and a stored 900 gives 500; 100 appears only when nothing is stored.
    return getStoredMaxVoices().value_or (defaultMaxVoices);
}

bool QSProcessorSettings::getDisableEffectsWhenNotInUse() const
{
    return getBool (Keys::disableEffectsWhenNotInUse, false);
}

bool QSProcessorSettings::getDetailedLoggingEnabled() const
{
    return getBool (Keys::detailedLoggingEnabled, false);
}

bool QSProcessorSettings::getMtsClientEnabled() const
{
    return getBool (Keys::mtsClientEnabled, true);
}

bool QSProcessorSettings::getMidiOutputEnabled() const
{
    return getBool (Keys::midiOutputEnabled, false);
}

bool QSProcessorSettings::getOnscreenKeyboardShouldRespondToComputerKeyboard() const
{
    return getBool (Keys::onscreenKeyboardShouldRespondToComputerKeyboard, true);
}

bool QSProcessorSettings::getForceBarebonesLayout() const
{
    return getBool (Keys::forceBarebonesLayout, false);
}

bool QSProcessorSettings::getSelectSamplesBasedOnAdjustedTuning() const
{
    // Read as a number, so any non-zero value, negative ones included, turns this on.
    return getInt (Keys::selectSamplesBasedOnAdjustedTuning, 0) != 0;
}

bool QSProcessorSettings::getQueryForUpdate() const
{
    // The key stores a refusal, so its default is false and the negation makes a missing key
    // answer true. Changing the default to true would switch the query off for everyone who never
    // set the key.
    return !getBool (Keys::dontQueryForUpdate, false);
}

bool QSProcessorSettings::getMpeEnabled() const
{
    return getBool (Keys::mpeEnabled, false);
}

int QSProcessorSettings::getNumMPEChannels() const
{
    // 15 is the most a lower zone can hold: channel 1 is its master, which leaves channels 2 to 16
    // for notes.
    return juce::jlimit (0, maximumMPEChannels, getInt (Keys::numMPEChannels, 15));
}

int QSProcessorSettings::getNotePitchBendRange() const
{
    return juce::jlimit (0, maximumPitchBendRange, getInt (Keys::notePitchBendRange, 48));
}

int QSProcessorSettings::getMasterPitchBendRange (int instrumentRange) const
{
    // getInt alone would answer instrumentRange without a file, so this case needs its own test.
    // With an instrumentRange of 12, a missing key gives 12, a missing file gives 2 and a stored
    // 200 gives 96.
    if (file == nullptr)
        return defaultMasterPitchBendRange;

    // Also clamped in legacy mode: the MPE instrument accepts no range outside 0..96.
    return juce::jlimit (0, maximumPitchBendRange, getInt (Keys::masterPitchBendRange, instrumentRange));
}

int QSProcessorSettings::getMidiInputChannel() const
{
    // The lower limit coincides with "all channels": a stored -3 becomes 0 and opens every
    // channel, while 20 becomes channel 16.
    return juce::jlimit (0, maximumMidiInputChannel, getInt (Keys::midiInputChannel, 0));
}

QSMidiSettings QSProcessorSettings::readMidiSettings (int instrumentPitchBendRange) const
{
    // All five values are read whichever mode is on. applyMidiSettingsTo then ignores the input
    // channel in MPE mode, and the channel count and note range in legacy mode.
    QSMidiSettings settings;
    settings.mpeEnabled = getMpeEnabled();
    settings.masterPitchBendRange = getMasterPitchBendRange (instrumentPitchBendRange);
    settings.numMPEChannels = getNumMPEChannels();
    settings.notePitchBendRange = getNotePitchBendRange();
    settings.midiInputChannel = getMidiInputChannel();
    return settings;
}

QSVelocitySettingValues QSProcessorSettings::readVelocitySettings() const
{
    QSVelocitySettingValues values;
    // The two ends are limited independently, so their order is not enforced: a stored low of 100
    // and high of 20 come back unchanged.
    values.outLow = juce::jlimit (0, 127, getInt (Keys::velocityPreprocessorOutLow, 0));
    values.outHigh = juce::jlimit (0, 127, getInt (Keys::velocityPreprocessorOutHigh, 127));
    values.drive = juce::jlimit (-1.0, 1.0, getDouble (Keys::velocityPreprocessorDrive, 0.0));
    values.compression = juce::jlimit (-1.0, 1.0, getDouble (Keys::velocityPreprocessorCompression, 0.0));

    // Read as a number and cut to its integer part, so "70.9" counts as 70 before the clamp.
    const auto random = getDouble (Keys::velocityPreprocessorRandom, 0.0);
    // The inner clamp comes before the cast because converting a double beyond the int range is
    // undefined. A stored 3e12 is first cut to 1e9, which fits an int, and then to
    // maximumVelocityRandom.
    values.randomAmount = juce::jlimit (0, maximumVelocityRandom, (int) juce::jlimit (-1.0e9, 1.0e9, random));
    return values;
}

QSMpeCurveSettingValues QSProcessorSettings::readMpeCurveSettings() const
{
    const auto sensitivity = [this] (const char* key)
    { return juce::jlimit (-maximumMpeSensitivity, maximumMpeSensitivity, getDouble (key, 0.0)); };
    // The default is a parameter because the lower ends start at 0 and the upper ends at 1, so
    // missing keys leave the full span open.
    const auto unit = [this] (const char* key, double defaultValue)
    { return juce::jlimit (0.0, 1.0, getDouble (key, defaultValue)); };

    QSMpeCurveSettingValues values;
    values.timbreSensitivity = sensitivity (Keys::mpeTimbreSensitivity);
    values.timbreMin = unit (Keys::mpeTimbreMin, 0.0);
    values.timbreMax = unit (Keys::mpeTimbreMax, 1.0);
    values.pressureSensitivity = sensitivity (Keys::mpePressureSensitivity);
    values.pressureMin = unit (Keys::mpePressureMin, 0.0);
    values.pressureMax = unit (Keys::mpePressureMax, 1.0);
    return values;
}

void QSProcessorSettings::setValue (const char* key, const juce::var& value)
{
    // Both grouped writers go through here, so this one null check covers them too.
    if (file != nullptr)
        file->setValue (key, value);
}

void QSProcessorSettings::writeVelocitySettings (const QSVelocitySettingValues& values)
{
    setValue (Keys::velocityPreprocessorOutLow, values.outLow);
    setValue (Keys::velocityPreprocessorOutHigh, values.outHigh);
    setValue (Keys::velocityPreprocessorDrive, values.drive);
    setValue (Keys::velocityPreprocessorCompression, values.compression);
    // Stored as an integer although it is read as a double; a value within range therefore
    // survives the round trip unchanged.
    setValue (Keys::velocityPreprocessorRandom, values.randomAmount);
}

void QSProcessorSettings::writeMpeCurveSettings (const QSMpeCurveSettingValues& values)
{
    setValue (Keys::mpePressureSensitivity, values.pressureSensitivity);
    setValue (Keys::mpeTimbreSensitivity, values.timbreSensitivity);
    setValue (Keys::mpeTimbreMin, values.timbreMin);
    setValue (Keys::mpeTimbreMax, values.timbreMax);
    setValue (Keys::mpePressureMin, values.pressureMin);
    setValue (Keys::mpePressureMax, values.pressureMax);
}

namespace
{
/** The platform's MPE instrument and the sampler's note tracker share these calls; only the
    instrument is told to let go of its notes here (the tracker's setters do it when they change
    something, and a tracker left as it was keeps its notes). */
template <typename Target>
void applyMidiSettingsTo (const QSMidiSettings& settings, Target& target)
{
    // A compile-time constant, so the release calls below are discarded for other targets, which
    // then need no releaseAllNotes method to compile.
    constexpr bool releasesNotes = std::is_base_of_v<juce::MPEInstrument, Target>;

    if (settings.mpeEnabled)
    {
        juce::MPEZoneLayout layout;
        layout.setLowerZone (settings.numMPEChannels, settings.notePitchBendRange, settings.masterPitchBendRange);
        // On the JUCE instrument this call also ends sounding notes and leaves legacy mode, so
        // this branch makes no release call of its own.
        target.setZoneLayout (layout);
        // In MPE a note normally has a channel to itself; if several share one, the bend follows
        // the latest.
        target.setPitchbendTrackingMode (juce::MPEInstrument::lastNotePlayedOnChannel);
        return;
    }

    // juce::Range excludes its end, so 1 to 17 covers channels 1 to 16, and input channel 5
    // becomes the range 5 to 6.
    const auto channels = settings.midiInputChannel == 0
                              ? juce::Range<int> (1, 17)
                              : juce::Range<int> (settings.midiInputChannel, settings.midiInputChannel + 1);

    // A target already in legacy mode is updated in place, and its pitch bend tracking mode is not
    // touched. One coming from MPE mode is switched as a whole further down.
    if (target.isLegacyModeEnabled())
    {
        // Notes end before the range changes: after narrowing from all channels to channel 3, the
        // note-off of a note held on channel 5 would be ignored and the note would hang.
        if constexpr (releasesNotes)
            target.releaseAllNotes();

        target.setLegacyModeChannelRange (channels);

        // Setting the range tells the instrument's listeners that the zone layout changed.
        if (settings.masterPitchBendRange != target.getLegacyModePitchbendRange())
            target.setLegacyModePitchbendRange (settings.masterPitchBendRange);

        return;
    }

    if constexpr (releasesNotes)
        target.releaseAllNotes();

    target.enableLegacyMode (settings.masterPitchBendRange, channels);
    // Chords share one channel in legacy mode, so a bend has to move all of its notes, not just
    // the last.
    target.setPitchbendTrackingMode (juce::MPEInstrument::allNotesOnChannel);
}
} // namespace

void QSProcessorSettings::applyMidiSettings (const QSMidiSettings& settings, juce::MPEInstrument& instrument)
{
    // Instrument and tracker agree on zones and channels only if both are given the same settings.
    applyMidiSettingsTo (settings, instrument);
}

void QSProcessorSettings::applyMidiSettings (const QSMidiSettings& settings, QSMPENoteTracker& tracker)
{
    applyMidiSettingsTo (settings, tracker);
}
