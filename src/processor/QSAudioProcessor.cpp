#include "QSAudioProcessor.h"

#include "core/QSLogger.h"

#include <cmath>

namespace
{
constexpr float mainVolumeMaximum = 4.0f;
constexpr float mainTuningRange = 36.0f;
constexpr double silenceDecibels = -100.0;
constexpr int detailedLoggingThreshold = QSLogger::levelInfo;
constexpr int normalLoggingThreshold = QSLogger::levelWarning;

/** Main volume as decibels: 20 log10 of the gain, floored at -100; no unit. */
juce::String gainToDecibelText (float gain, int maximumLength)
{
    const auto decibels = gain > 0.0f ? juce::jmax (silenceDecibels, 20.0 * std::log10 ((double) gain)) : silenceDecibels;
    const auto text = juce::String (decibels);
    return maximumLength > 0 ? text.substring (0, maximumLength) : text;
}

/** Typed decibels back to a gain; -100 dB or less is silence. */
float decibelTextToGain (const juce::String& text)
{
    const auto decibels = text.getDoubleValue();
    return decibels > silenceDecibels ? (float) std::pow (10.0, decibels * 0.05) : 0.0f;
}
} // namespace

//==============================================================================
juce::AudioProcessor::BusesProperties QSAudioProcessor::makeBusesProperties()
{
    auto buses = BusesProperties().withOutput (mainOutputName, juce::AudioChannelSet::stereo(), true);

    for (int i = 1; i <= QSConstants::numAuxOutputs; ++i)
        buses = buses.withOutput (auxOutputNamePrefix + juce::String (i), juce::AudioChannelSet::stereo(), false);

    return buses;
}

QSAudioProcessor::QSAudioProcessor() :
    juce::AudioProcessor (makeBusesProperties()), parameters (*this, nullptr, presetTreeType, {})
{
    qsLogDebug ("QSAudioProcessor constructor called.");

    if (juce::PluginHostType().isAbletonLive())
        startupPeriodMs = abletonStartupPeriodMs;

    createHostParameters();
    applySettingsAtConstruction();

    constructionTime = juce::Time::getMillisecondCounter();
    formatManager.registerBasicFormats();

    sampler.addListener (this);

    instrument.setSoundEnvironment (
        { &sampleFiles, [this] { return fileManager.getSampleFolder(); }, &sampler, [this] { fileManager.beginSampleLoad(); } });
    instrument.refreshSectionTrees();
    instrument.setSequenceManager (&sequenceManager);

    // The sections made above are no step the user could undo.
    undoManager.clearUndoHistory();

    // Listening to the preset tree joins here.
    sampler.rebuildEffectsAndModulators();

    fileManager.initialise();

    // Still to join: the store client's login state and its delayed login check.

    startTimer (timerIntervalMs);
}

QSAudioProcessor::~QSAudioProcessor()
{
    isBeingDestroyed = true;
    stopTimer();
    sampler.removeListener (this);

    // Still to join before the log goes: the store client's shutdown.
    fileManager.cancelSampleLoading (1000);

    QSLogger::deleteInstance();
}

void QSAudioProcessor::createHostParameters()
{
    addParameter (new QSAudioParameterFloat ({ "mainVolume", 1 }, "Main Volume", { 0.0f, mainVolumeMaximum, 1.0e-7f }, 1.0f, "dB",
                                             gainToDecibelText, decibelTextToGain));

    addParameter (new QSAudioParameterFloat ({ "mainTuning", 1 }, "Main Tuning", { -mainTuningRange, mainTuningRange, 0.01f },
                                             0.0f, "semitones", nullptr, nullptr));

    // The generic parameters get their names from the controls a preset binds them to.
    for (int i = 0; i < QSConstants::numGenericHostParameters; ++i)
        addParameter (new QSAudioParameterFloat ({ "param" + juce::String (i).paddedLeft ('0', 3), 1 }, {}, { 0.0f, 1.0f, 0.01f },
                                                 0.0f, {}, nullptr, nullptr));
}

//==============================================================================
const juce::String QSAudioProcessor::getName() const
{
    return "QuorelSampler";
}

void QSAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const auto blockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    // No block renders while the host prepares, so nothing below races with processBlock.
    preparedBlockSize = 0;

    sampler.prepareToPlay (sampleRate, blockSize);

    if (!fileManager.getLoadingState().isLoading())
        sampler.initBuffersIfNeeded();

    limiter.prepareProcessor (sampleRate, blockSize, 2);
    tempoManager.setSampleRate (sampleRate);

    renderBuffer.setSize (numRenderChannels, blockSize, false, true, false);
    pieceMidi.ensureSize (reservedMidiBytes);
    unswallowedMidi.ensureSize (reservedMidiBytes);

    preparedBlockSize = blockSize;
}

void QSAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    juce::AudioProcessor::setNonRealtime (isNonRealtime);
    sampler.setNonRealtime (isNonRealtime);
}

void QSAudioProcessor::releaseResources() { }

void QSAudioProcessor::memoryWarningReceived()
{
    fileManager.unloadPreset (true, true);
    listeners.call ([] (Listener& l) { l.lowMemoryWarningReceived(); });
}

void QSAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    tempoManager.updateFromPlayHead (getPlayHead());
    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);
    processNoteBindings (midi);
    sequenceManager.processBlock (midi, numSamples);
    pitchBendModWheelState.processMidiBuffer (midi, numSamples);

    buffer.clear();

    // While a preset loads the block stays silent and the meter keeps its last levels.
    if (!fileManager.getLoadingState().isLoading())
        renderBlock (buffer, midi);

    if (!midiOutputEnabled.load (std::memory_order_relaxed))
        midi.clear();
}

void QSAudioProcessor::renderBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto numSamples = buffer.getNumSamples();
    const auto pieceSize = preparedBlockSize.load (std::memory_order_relaxed);

    // A host that never prepared the processor gets silence: nothing is sized for it.
    if (pieceSize <= 0 || numSamples <= 0)
        return;

    float leftPeak = 0.0f, rightPeak = 0.0f;

    for (int start = 0; start < numSamples; start += pieceSize)
    {
        const auto length = juce::jmin (pieceSize, numSamples - start);
        const auto wholeBlock = start == 0 && length == numSamples;

        // Within the size reserved by prepareToPlay, so this never allocates.
        renderBuffer.setSize (numRenderChannels, length, false, false, true);
        renderBuffer.clear();

        auto* pieceEvents = &midi;

        if (!wholeBlock)
        {
            pieceMidi.clear();
            pieceMidi.addEvents (midi, start, length, -start);
            pieceEvents = &pieceMidi;
        }

        sampler.processBlock (renderBuffer, *pieceEvents, length);
        limiter.processBlock (renderBuffer, *pieceEvents);

        leftPeak = juce::jmax (leftPeak, renderBuffer.getMagnitude (0, 0, length));
        rightPeak = juce::jmax (rightPeak, renderBuffer.getMagnitude (1, 0, length));

        copyBusesToHostBuffer (buffer, start, length);
    }

    engineStatistics.leftLevel.store (leftPeak, std::memory_order_relaxed);
    engineStatistics.rightLevel.store (rightPeak, std::memory_order_relaxed);
}

void QSAudioProcessor::copyBusesToHostBuffer (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) const
{
    const auto numBuses = juce::jmin (getBusCount (false), QSConstants::numOutputBuses);

    for (int busIndex = 0; busIndex < numBuses; ++busIndex)
    {
        const auto* bus = getBus (false, busIndex);

        if (bus == nullptr || !bus->isEnabled())
            continue;

        const auto first = bus->getChannelIndexInProcessBlockBuffer (0);
        const auto numChannels = bus->getNumberOfChannels();

        if (first < 0 || numChannels <= 0 || first + juce::jmin (numChannels, 2) > buffer.getNumChannels())
            continue;

        const auto left = 2 * busIndex;
        const auto right = left + 1;

        if (numChannels == 1)
        {
            buffer.copyFrom (first, startSample, renderBuffer.getReadPointer (left), numSamples, 0.5f);
            buffer.addFrom (first, startSample, renderBuffer, right, 0, numSamples, 0.5f);
        }
        else
        {
            buffer.copyFrom (first, startSample, renderBuffer, left, 0, numSamples);
            buffer.copyFrom (first + 1, startSample, renderBuffer, right, 0, numSamples);
        }
    }
}

void QSAudioProcessor::updateOutputLevels (const juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);

    engineStatistics.leftLevel.store (numChannels > 0 ? buffer.getMagnitude (0, 0, numSamples) : 0.0f);
    engineStatistics.rightLevel.store (numChannels > 1 ? buffer.getMagnitude (1, 0, numSamples) : 0.0f);
}

void QSAudioProcessor::processNoteBindings (juce::MidiBuffer& midi)
{
    const auto isNoteEvent = [] (const juce::MidiMessageMetadata& event)
    {
        const auto status = event.numBytes >= 3 ? (event.data[0] & 0xf0) : 0;
        return status == 0x90 || status == 0x80;
    };

    instrument.releaseSettledBindingValues();

    auto anySwallowed = false;

    for (const auto event : midi)
    {
        if (!isNoteEvent (event))
            continue;

        const auto note = (int) event.data[1];
        const auto velocity = (float) event.data[2] / 127.0f;

        if ((event.data[0] & 0xf0) == 0x90 && event.data[2] > 0)
            instrument.handleNoteOn (note, velocity, event.samplePosition);
        else
            instrument.handleNoteOff (note, velocity, event.samplePosition);

        anySwallowed = anySwallowed || instrument.isNoteSwallowed (note);
    }

    if (!anySwallowed)
        return;

    // Copied back rather than swapped, so the host's buffer keeps its own storage; it held more
    // than what is left, so refilling it cannot allocate.
    unswallowedMidi.clear();

    for (const auto event : midi)
        if (!isNoteEvent (event) || !instrument.isNoteSwallowed ((int) event.data[1]))
            unswallowedMidi.addEvent (event.data, event.numBytes, event.samplePosition);

    midi.clear();
    midi.addEvents (unswallowedMidi, 0, -1, 0);
}

double QSAudioProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

bool QSAudioProcessor::acceptsMidi() const
{
    return true;
}

bool QSAudioProcessor::producesMidi() const
{
    return true;
}

bool QSAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* QSAudioProcessor::createEditor()
{
    // Temporary: there is no editor yet (hasEditor says so).
    return nullptr;
}

bool QSAudioProcessor::hasEditor() const
{
    // Temporary: false until the editor exists.
    return false;
}

int QSAudioProcessor::getNumPrograms()
{
    return 1;
}

int QSAudioProcessor::getCurrentProgram()
{
    return 0;
}

void QSAudioProcessor::setCurrentProgram (int) { }

const juce::String QSAudioProcessor::getProgramName (int)
{
    return {};
}

void QSAudioProcessor::changeProgramName (int, const juce::String&) { }

void QSAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Temporary: the preset tree alone, until the library manager writes the full host state.
    if (const auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void QSAudioProcessor::setStateInformation (const void*, int)
{
    // Temporary: ignored until the library manager reads and loads host state.
}

bool QSAudioProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto isMonoOrStereo = [] (const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };

    if (layout.outputBuses.isEmpty() || !isMonoOrStereo (layout.outputBuses.getReference (0)))
        return false;

    for (int i = 1; i <= QSConstants::numAuxOutputs && i < layout.outputBuses.size(); ++i)
    {
        const auto& set = layout.outputBuses.getReference (i);

        if (!set.isDisabled() && !isMonoOrStereo (set))
            return false;
    }

    return true;
}

//==============================================================================
juce::String QSAudioProcessor::getVersionString() const
{
    return juce::String ("Quorel Sampler ") + QSConstants::programVersion + " ("
           + juce::AudioProcessor::getWrapperTypeDescription (wrapperType) + ")";
}

float QSAudioProcessor::getMillisecondsSinceStart() const
{
    return (float) (juce::Time::getMillisecondCounter() - constructionTime);
}

bool QSAudioProcessor::isStartupPeriodOver() const
{
    return getMillisecondsSinceStart() > (float) startupPeriodMs;
}

void QSAudioProcessor::timerCallback()
{
    if (!startupPeriodOver && isStartupPeriodOver())
    {
        stopTimer();
        startupPeriodOver = true;
    }

    // A tick of the random-notes test runs here while that test is active.
}

void QSAudioProcessor::controllerReceivedForMidiLearn (int, int controllerNumber, int value)
{
    // MIDI learn, once it exists, records the learned binding here before the bindings run.
    instrument.handleController (controllerNumber, value);
}

void QSAudioProcessor::addListener (Listener* listener)
{
    listeners.add (listener);
}

void QSAudioProcessor::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

//==============================================================================
juce::PropertiesFile* QSAudioProcessor::getUserSettings()
{
    settingsStore.openFiles();
    userSettings = settingsStore.getUserSettings();
    return userSettings;
}

QSProcessorSettings QSAudioProcessor::getSettings()
{
    return QSProcessorSettings (getUserSettings());
}

void QSAudioProcessor::saveSettings()
{
    settingsStore.saveIfNeeded();
}

void QSAudioProcessor::saveUserSettings()
{
    if (auto* file = getUserSettings())
        file->saveIfNeeded();
}

int QSAudioProcessor::getInstrumentPitchBendRange() const
{
    return instrument.getPitchBendRange();
}

void QSAudioProcessor::applySettingsAtConstruction()
{
    const auto settings = getSettings();

    sampler.setEngineMode (settings.getSampleEngineMode() == QSProcessorSettings::engineModeMemory
                               ? QSProcessorSettings::engineModeMemory
                               : QSProcessorSettings::engineModeStreaming);

    if (const auto preload = settings.getPreloadBufferSize())
        sampler.setPreloadBufferSize (*preload);
    if (const auto read = settings.getReadBufferSize())
        sampler.setReadBufferSize (*read);

    sampler.setAutoEngineMode (settings.getSampleEngineAutoMode());

    if (const auto voices = settings.getStoredMaxVoices())
        sampler.setMaxVoices (*voices);

    sampler.setDisableEffectsWhenNotInUse (settings.getDisableEffectsWhenNotInUse());

    if (auto* logger = QSLogger::getInstance())
        logger->setThreshold (settings.getDetailedLoggingEnabled() ? detailedLoggingThreshold : normalLoggingThreshold);

    sampler.initBuffersIfNeeded();

    midiOutputEnabled = settings.getMidiOutputEnabled();

    loadMidiSettings();
    loadVelocitySettings();
    loadMpeCurveSettings();

    tuningManager.setMTSClientEnabled (settings.getMtsClientEnabled());
}

void QSAudioProcessor::loadMidiSettings()
{
    const auto settings = getSettings().readMidiSettings (getInstrumentPitchBendRange());
    QSProcessorSettings::applyMidiSettings (settings, sampler);

    // The voices read both flags on the audio thread when notes start.
    sampler.setMpeEnabled (settings.mpeEnabled);
    sampler.setSelectSamplesBasedOnAdjustedTuning (getSettings().getSelectSamplesBasedOnAdjustedTuning());
}

void QSAudioProcessor::loadVelocitySettings()
{
    const auto values = getSettings().readVelocitySettings();

    velocityPreprocessor.setOutLow (values.outLow);
    velocityPreprocessor.setOutHigh (values.outHigh);
    velocityPreprocessor.setDrive ((float) values.drive);
    velocityPreprocessor.setCompression ((float) values.compression);
    velocityPreprocessor.setRandom (values.randomAmount);
}

void QSAudioProcessor::loadMpeCurveSettings()
{
    const auto values = getSettings().readMpeCurveSettings();

    mpeCurveSettings.setTimbreSensitivity ((float) values.timbreSensitivity);
    mpeCurveSettings.setTimbreMin ((float) values.timbreMin);
    mpeCurveSettings.setTimbreMax ((float) values.timbreMax);
    mpeCurveSettings.setPressureSensitivity ((float) values.pressureSensitivity);
    mpeCurveSettings.setPressureMin ((float) values.pressureMin);
    mpeCurveSettings.setPressureMax ((float) values.pressureMax);
}

void QSAudioProcessor::saveVelocitySettings()
{
    QSVelocitySettingValues values;
    values.outLow = velocityPreprocessor.getOutLow();
    values.outHigh = velocityPreprocessor.getOutHigh();
    values.drive = velocityPreprocessor.getDrive();
    values.compression = velocityPreprocessor.getCompression();
    values.randomAmount = velocityPreprocessor.getRandom();

    getSettings().writeVelocitySettings (values);
    saveSettings();
}

void QSAudioProcessor::saveMpeCurveSettings()
{
    QSMpeCurveSettingValues values;
    values.timbreSensitivity = mpeCurveSettings.getTimbreSensitivity();
    values.timbreMin = mpeCurveSettings.getTimbreMin();
    values.timbreMax = mpeCurveSettings.getTimbreMax();
    values.pressureSensitivity = mpeCurveSettings.getPressureSensitivity();
    values.pressureMin = mpeCurveSettings.getPressureMin();
    values.pressureMax = mpeCurveSettings.getPressureMax();

    getSettings().writeMpeCurveSettings (values);
    saveSettings();
}

void QSAudioProcessor::setMpeEnabled (bool enabled)
{
    getSettings().setValue (QSSettingKeys::mpeEnabled, enabled);
    loadMidiSettings();
    saveSettings();
}

void QSAudioProcessor::setNumMPEChannels (int numChannels)
{
    getSettings().setValue (QSSettingKeys::numMPEChannels,
                            juce::jlimit (0, QSProcessorSettings::maximumMPEChannels, numChannels));
    loadMidiSettings();
    saveSettings();
}

void QSAudioProcessor::setNotePitchBendRange (int semitones)
{
    getSettings().setValue (QSSettingKeys::notePitchBendRange,
                            juce::jlimit (0, QSProcessorSettings::maximumPitchBendRange, semitones));
    loadMidiSettings();
    saveSettings();
}

void QSAudioProcessor::setMasterPitchBendRange (int semitones)
{
    getSettings().setValue (QSSettingKeys::masterPitchBendRange,
                            juce::jlimit (0, QSProcessorSettings::maximumPitchBendRange, semitones));
    loadMidiSettings();
    saveSettings();
}

void QSAudioProcessor::setMidiInputChannel (int channel)
{
    getSettings().setValue (QSSettingKeys::midiInputChannel,
                            juce::jlimit (0, QSProcessorSettings::maximumMidiInputChannel, channel));
    loadMidiSettings();
    saveSettings();
}

void QSAudioProcessor::setEngineSettings (int maxVoices, bool autoMode, int engineMode, int readBufferSize, int preloadBufferSize)
{
    auto settings = getSettings();

    const auto voices = juce::jlimit (QSProcessorSettings::minimumMaxVoices, QSProcessorSettings::maximumMaxVoices, maxVoices);
    sampler.setMaxVoices (voices);
    settings.setValue (QSSettingKeys::maxVoices, voices);

    // The automatic choice, when on, replaces the mode and buffer sizes asked for.
    sampler.setAutoEngineMode (autoMode);
    settings.setValue (QSSettingKeys::sampleEngineAutoMode, autoMode);

    if (autoMode)
    {
        engineMode = sampler.getEngineMode();
        readBufferSize = sampler.getReadBufferSize();
        preloadBufferSize = sampler.getPreloadBufferSize();
    }

    sampler.setEngineMode (engineMode);
    settings.setValue (QSSettingKeys::sampleEngineMode, engineMode);
    sampler.setReadBufferSize (readBufferSize);
    settings.setValue (QSSettingKeys::diskStreamingReadBufferSize, readBufferSize);
    sampler.setPreloadBufferSize (preloadBufferSize);
    settings.setValue (QSSettingKeys::diskStreamingPreloadBufferSize, preloadBufferSize);

    sampler.initBuffersIfNeeded();

    saveUserSettings();
}

void QSAudioProcessor::setDisableEffectsWhenNotInUse (bool shouldDisable)
{
    getSettings().setValue (QSSettingKeys::disableEffectsWhenNotInUse, shouldDisable);
    saveSettings();
    sampler.setDisableEffectsWhenNotInUse (shouldDisable);
}

void QSAudioProcessor::setDetailedLoggingEnabled (bool enabled)
{
    getSettings().setValue (QSSettingKeys::detailedLoggingEnabled, enabled);
    saveSettings();

    if (auto* logger = QSLogger::getInstance())
        logger->setThreshold (enabled ? detailedLoggingThreshold : normalLoggingThreshold);
}

void QSAudioProcessor::setMidiOutputEnabled (bool enabled)
{
    getSettings().setValue (QSSettingKeys::midiOutputEnabled, enabled);
    midiOutputEnabled = enabled;
    saveSettings();
}

void QSAudioProcessor::setOnscreenKeyboardShouldRespondToComputerKeyboard (bool shouldRespond)
{
    getSettings().setValue (QSSettingKeys::onscreenKeyboardShouldRespondToComputerKeyboard, shouldRespond);
    // The active editor's keyboard takes the flag here once the editor exists.
    saveSettings();
}

void QSAudioProcessor::setForceBarebonesLayout (bool shouldForce)
{
    getSettings().setValue (QSSettingKeys::forceBarebonesLayout, shouldForce);
    saveSettings();
}

void QSAudioProcessor::setSelectSamplesBasedOnAdjustedTuning (bool shouldSelect)
{
    getSettings().setValue (QSSettingKeys::selectSamplesBasedOnAdjustedTuning, shouldSelect);
    sampler.setSelectSamplesBasedOnAdjustedTuning (shouldSelect);
    saveSettings();
}

void QSAudioProcessor::setMTSClientEnabled (bool enabled)
{
    tuningManager.setMTSClientEnabled (enabled);
    getSettings().setValue (QSSettingKeys::mtsClientEnabled, enabled);
}

void QSAudioProcessor::setQueryForUpdate (bool shouldQuery)
{
    getSettings().setValue (QSSettingKeys::dontQueryForUpdate, !shouldQuery);
}

bool QSAudioProcessor::getMpeEnabled()
{
    return getSettings().getMpeEnabled();
}
int QSAudioProcessor::getNumMPEChannels()
{
    return getSettings().getNumMPEChannels();
}
int QSAudioProcessor::getNotePitchBendRange()
{
    return getSettings().getNotePitchBendRange();
}
int QSAudioProcessor::getMasterPitchBendRange()
{
    return getSettings().getMasterPitchBendRange (getInstrumentPitchBendRange());
}
int QSAudioProcessor::getMidiInputChannel()
{
    return getSettings().getMidiInputChannel();
}
int QSAudioProcessor::getMaxVoices()
{
    return getSettings().getMaxVoices();
}
bool QSAudioProcessor::getDisableEffectsWhenNotInUse()
{
    return getSettings().getDisableEffectsWhenNotInUse();
}
bool QSAudioProcessor::getDetailedLoggingEnabled()
{
    return getSettings().getDetailedLoggingEnabled();
}
bool QSAudioProcessor::getMidiOutputEnabled()
{
    return getSettings().getMidiOutputEnabled();
}
bool QSAudioProcessor::getOnscreenKeyboardShouldRespondToComputerKeyboard()
{
    return getSettings().getOnscreenKeyboardShouldRespondToComputerKeyboard();
}
bool QSAudioProcessor::getForceBarebonesLayout()
{
    return getSettings().getForceBarebonesLayout();
}
bool QSAudioProcessor::getSelectSamplesBasedOnAdjustedTuning()
{
    return getSettings().getSelectSamplesBasedOnAdjustedTuning();
}
bool QSAudioProcessor::getQueryForUpdate()
{
    return getSettings().getQueryForUpdate();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    if (auto* logger = QSLogger::getInstance())
        logger->setThreshold (QSLogger::levelInfo);

    return new QSAudioProcessor();
}
