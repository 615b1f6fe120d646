#pragma once

#include "engine/QSMPECurveSettings.h"
#include "engine/QSMPENoteTracker.h"
#include "engine/QSVelocityPreprocessor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>

/*
    The processor's keys in the user settings file "QuorelSampler.xml", with their defaults and
    ranges, read and written through the user property set of the settings store.

    Every getter answers the default of its key when the key is absent, and also when there is no
    settings file at all (a null property set). Values out of range are clamped where a key has a
    range; a value of the wrong type is converted by the property set (text that is no number
    reads as 0).

    This class only reads and writes values. The processor applies them to the engine, decides
    when to save, and keeps the values that live in memory.
*/
namespace QSSettingKeys
{
inline constexpr const char* sampleEngineMode = "sampleEngineMode";
inline constexpr const char* sampleEngineAutoMode = "sampleEngineAutoMode";
inline constexpr const char* diskStreamingPreloadBufferSize = "diskStreamingPreloadBufferSize";
inline constexpr const char* diskStreamingReadBufferSize = "diskStreamingReadBufferSize";
inline constexpr const char* maxVoices = "maxVoices";
inline constexpr const char* disableEffectsWhenNotInUse = "disableEffectsWhenNotInUse";
inline constexpr const char* detailedLoggingEnabled = "detailedLoggingEnabled";
inline constexpr const char* mtsClientEnabled = "mtsClientEnabled";
inline constexpr const char* midiOutputEnabled = "midiOutputEnabled";
inline constexpr const char* onscreenKeyboardShouldRespondToComputerKeyboard = "onscreenKeyboardShouldRespondToComputerKeyboard";
inline constexpr const char* mpeEnabled = "mpeEnabled";
inline constexpr const char* numMPEChannels = "numMPEChannels";
inline constexpr const char* notePitchBendRange = "notePitchBendRange";
inline constexpr const char* masterPitchBendRange = "masterPitchBendRange";
inline constexpr const char* midiInputChannel = "midiInputChannel";
inline constexpr const char* velocityPreprocessorOutLow = QSVelocityPreprocessor::outLowKey;
inline constexpr const char* velocityPreprocessorOutHigh = QSVelocityPreprocessor::outHighKey;
inline constexpr const char* velocityPreprocessorDrive = QSVelocityPreprocessor::driveKey;
inline constexpr const char* velocityPreprocessorCompression = QSVelocityPreprocessor::compressionKey;
inline constexpr const char* velocityPreprocessorRandom = QSVelocityPreprocessor::randomKey;
inline constexpr const char* mpeTimbreSensitivity = QSMPECurveSettings::timbreSensitivityKey;
inline constexpr const char* mpeTimbreMin = QSMPECurveSettings::timbreMinKey;
inline constexpr const char* mpeTimbreMax = QSMPECurveSettings::timbreMaxKey;
inline constexpr const char* mpePressureSensitivity = QSMPECurveSettings::pressureSensitivityKey;
inline constexpr const char* mpePressureMin = QSMPECurveSettings::pressureMinKey;
inline constexpr const char* mpePressureMax = QSMPECurveSettings::pressureMaxKey;
inline constexpr const char* forceBarebonesLayout = "forceBarebonesLayout";
inline constexpr const char* selectSamplesBasedOnAdjustedTuning = "selectSamplesBasedOnAdjustedTuning";
inline constexpr const char* dontQueryForUpdate = "dontQueryForUpdate";
inline constexpr const char* storeSiteAddress = "storeSiteAddress";
} // namespace QSSettingKeys

/** The MIDI input settings as read: clamped where they are used in MPE mode. */
struct QSMidiSettings
{
    bool mpeEnabled = false;
    int numMPEChannels = 15;
    int notePitchBendRange = 48;
    int masterPitchBendRange = 2;
    /** 0 = all channels, else the one channel 1..16. */
    int midiInputChannel = 0;
};

struct QSVelocitySettingValues
{
    int outLow = 0;
    int outHigh = 127;
    double drive = 0.0;
    double compression = 0.0;
    int randomAmount = 0;
};

struct QSMpeCurveSettingValues
{
    double timbreSensitivity = 0.0;
    double timbreMin = 0.0;
    double timbreMax = 1.0;
    double pressureSensitivity = 0.0;
    double pressureMin = 0.0;
    double pressureMax = 1.0;
};

class QSProcessorSettings
{
public:
    static constexpr int engineModeMemory = 1;
    static constexpr int engineModeStreaming = 2;
    static constexpr int defaultMaxVoices = 100;
    static constexpr int minimumMaxVoices = 1;
    static constexpr int maximumMaxVoices = 500;
    static constexpr int maximumMPEChannels = 15;
    static constexpr int maximumPitchBendRange = 96;
    static constexpr int maximumMidiInputChannel = 16;
    /** The master pitch-bend range when there is no settings file. */
    static constexpr int defaultMasterPitchBendRange = 2;
    static constexpr int maximumVelocityRandom = QSVelocityPreprocessor::maxRandom;
    static constexpr double maximumMpeSensitivity = 100.0;

    /** Reads and writes the given property set, which may be null (no settings file). */
    explicit QSProcessorSettings (juce::PropertiesFile* userSettings) noexcept;

    bool hasSettingsFile() const noexcept { return file != nullptr; }

    /** 1 (samples in memory) when the key holds 1, else 2 (disk streaming). */
    int getSampleEngineMode() const;
    bool getSampleEngineAutoMode() const;
    /** Only present keys count; the sampler keeps its own sizes otherwise. */
    std::optional<int> getPreloadBufferSize() const;
    std::optional<int> getReadBufferSize() const;
    /** The stored count clamped to 1..500, only when the key exists. */
    std::optional<int> getStoredMaxVoices() const;
    /** The stored count clamped to 1..500, or 100. */
    int getMaxVoices() const;
    bool getDisableEffectsWhenNotInUse() const;
    bool getDetailedLoggingEnabled() const;
    bool getMtsClientEnabled() const;
    bool getMidiOutputEnabled() const;
    bool getOnscreenKeyboardShouldRespondToComputerKeyboard() const;
    bool getForceBarebonesLayout() const;
    bool getSelectSamplesBasedOnAdjustedTuning() const;
    /** True unless "dontQueryForUpdate" is set. */
    bool getQueryForUpdate() const;

    bool getMpeEnabled() const;
    int getNumMPEChannels() const;
    int getNotePitchBendRange() const;
    /** The stored range (clamped 0..96), or instrumentRange when absent; 2 without a file. */
    int getMasterPitchBendRange (int instrumentRange) const;
    int getMidiInputChannel() const;

    /** The MIDI keys as loadMidiSettings uses them: the MPE values clamped, the legacy master
        range as stored. */
    QSMidiSettings readMidiSettings (int instrumentPitchBendRange) const;
    QSVelocitySettingValues readVelocitySettings() const;
    QSMpeCurveSettingValues readMpeCurveSettings() const;

    /** Writes one key; does nothing without a settings file. */
    void setValue (const char* key, const juce::var& value);

    void writeVelocitySettings (const QSVelocitySettingValues& values);
    /** Writes the six curve keys, pressure sensitivity first. */
    void writeMpeCurveSettings (const QSMpeCurveSettingValues& values);

    /** Puts an MPE instrument in MPE mode (a lower zone) or in legacy mode on the input channel. */
    static void applyMidiSettings (const QSMidiSettings& settings, juce::MPEInstrument& instrument);
    /** The same for the sampler's note tracker, whose setters end its notes themselves when
        what they set changes. */
    static void applyMidiSettings (const QSMidiSettings& settings, QSMPENoteTracker& tracker);

private:
    bool getBool (const char* key, bool defaultValue) const;
    int getInt (const char* key, int defaultValue) const;
    double getDouble (const char* key, double defaultValue) const;
    bool contains (const char* key) const;

    juce::PropertiesFile* file;
};
