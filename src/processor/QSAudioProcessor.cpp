#include "QSAudioProcessor.h"
#include "engine/QSCheckedWavAudioFormat.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "engine/QSBinding.h"
#include "model/QSPresetDocument.h"
#include "processor/QSEditorConnection.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>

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

bool isKnobControl (const juce::ValueTree& node)
{
    return node.hasType (QSIdentifiers::labeled_knob) || node.hasType (QSIdentifiers::labeledKnob)
           || node.hasType (QSIdentifiers::control);
}

bool isParameterSourceControl (const juce::ValueTree& node)
{
    return isKnobControl (node) || node.hasType (QSIdentifiers::xyPad);
}

/** The control's parameterName, else its label, else the fallback. */
juce::String getControlName (const juce::ValueTree& control, const juce::String& fallback)
{
    for (const auto* property : { &QSIdentifiers::parameterName, &QSIdentifiers::label })
        if (const auto text = control[*property].toString(); text.isNotEmpty())
            return text;

    return fallback;
}

double readControlNumber (const juce::ValueTree& node, const juce::Identifier& property, double fallback)
{
    return QSPresetDocument::toFiniteNumber (node.getProperty (property), fallback);
}

/** A source's value as the parameter reads it: the groups volume is a gain text. */
double readSourceValue (const juce::ValueTree& node, const juce::Identifier& property, double fallback)
{
    if (property == QSIdentifiers::volume)
        return node.hasProperty (property) ? parseGainText (node[property].toString()) : fallback;

    return readControlNumber (node, property, fallback);
}

/** The range a control gives its parameter, by its value type and limits: a range the platform
    can normalise (reversed ends swapped, an empty range one step wide, one unit when continuous). */
juce::NormalisableRange<float> rangeOfControl (const juce::ValueTree& control)
{
    using namespace QSIdentifiers;

    auto type = control[valueType].toString();

    if (type.isEmpty())
        type = control[QSIdentifiers::type].toString();

    type = type.toLowerCase();

    auto start = readControlNumber (control, minValue, 0.0);
    auto end = readControlNumber (control, maxValue, 1.0);
    auto step = 0.0;

    if (type == "musical_time")
    {
        start = 0.0;
        end = tempoDivisionNames.size() - 1;
        step = 1.0;
    }
    else if (type == "multi_state")
    {
        start = 0.0;
        end = 1000.0;
        step = 1.0;
    }
    else if (type == "integer")
    {
        step = 1.0;
    }

    if (end < start)
        std::swap (start, end);

    if (!(end > start))
        end = start + (step > 0.0 ? step : 1.0);

    return { (float) start, (float) end, (float) step };
}

constexpr float mainVolumeInterval = 1.0e-7f;

constexpr const char* learnTargetMissingMessage =
    "The MIDI Learn functionality was unable to find the target control. This should never happen.";

/** The number of tries a random-notes tick gives itself to find a key that is free. */
constexpr int randomNotesMaximumDraws = 64;
} // namespace

//==============================================================================
juce::AudioProcessor::BusesProperties QSAudioProcessor::makeBusesProperties()
{
    auto buses = BusesProperties().withOutput (mainOutputName, juce::AudioChannelSet::stereo(), true);

    for (int i = 1; i <= QSConstants::numAuxOutputs; ++i)
        buses = buses.withOutput (auxOutputNamePrefix + juce::String (i), juce::AudioChannelSet::stereo(), false);

    return buses;
}

namespace
{
/** The processors alive in this process: what their editors share goes with the last one. */
std::atomic<int> liveProcessors { 0 };
} // namespace

QSAudioProcessor::QSAudioProcessor() :
    juce::AudioProcessor (makeBusesProperties()), parameters (*this, nullptr, presetTreeType, {})
{
    qsLogDebug ("QSAudioProcessor constructor called.");
    ++liveProcessors;

    if (juce::PluginHostType().isAbletonLive())
        startupPeriodMs = abletonStartupPeriodMs;

    createHostParameters();
    // Opened here, on the constructing thread, before any other thread can ask for a setting.
    settingsStore.openFiles();
    applySettingsAtConstruction();

    constructionTime = juce::Time::getMillisecondCounter();
    QSCheckedWavAudioFormat::registerFormats (formatManager);

    sampler.addListener (this);

    instrument.setSoundEnvironment (
        { &sampleFiles, [this] { return fileManager.getSampleFolder(); }, &sampler, [this] { fileManager.beginSampleLoad(); } });
    instrument.refreshSectionTrees();
    instrument.setSequenceManager (&sequenceManager);

    // The sections made above are no step the user could undo.
    undoManager.clearUndoHistory();

    // On the state member itself, so that every replaceState carries the listener to the new tree.
    parameters.state.addListener (this);
    sampler.rebuildEffectsAndModulators();

    fileManager.initialise();

    onlineManager.initialise (this);

    // A host that scans plug-ins destroys this processor at once, long before the check is due.
    const auto checkDelayMs = (int) (5000.0f + 25000.0f * random.nextFloat());
    loginCheck.startTimer (checkDelayMs);

    for (auto& value : announcedValues)
        value.store (-1.0f);

    for (auto* parameter : hostParameters)
        parameter->addListener (this);

    startTimer (timerIntervalMs);
    fileManager.startPublishing();
}

QSAudioProcessor::~QSAudioProcessor()
{
    isBeingDestroyed = true;
    onlineManager.prepareForShutdown();
    stopTimer();
    parameterMoveDrain.stop();

    for (auto* parameter : hostParameters)
        parameter->removeListener (this);

    parameters.state.removeListener (this);
    sampler.removeListener (this);
    // The sequence manager goes before the instrument.
    instrument.setSequenceManager (nullptr);

    fileManager.cancelSampleLoading (1000);

    if (--liveProcessors == 0)
        QSEditorFactory::releaseSharedResources();

    QSLogger::deleteInstance();
}

void QSAudioProcessor::createHostParameters()
{
    size_t index = 0;
    const auto add = [this, &index] (QSAudioParameterFloat* parameter)
    {
        hostParameters[index++] = parameter;
        addParameter (parameter);
    };

    add (new QSAudioParameterFloat ({ "mainVolume", 1 }, "Main Volume", { 0.0f, mainVolumeMaximum, mainVolumeInterval }, 1.0f,
                                    "dB", gainToDecibelText, decibelTextToGain));

    add (new QSAudioParameterFloat ({ "mainTuning", 1 }, "Main Tuning", { -mainTuningRange, mainTuningRange, 0.01f }, 0.0f,
                                    "semitones", nullptr, nullptr));

    // The generic parameters get their names from the controls a preset binds them to.
    for (int i = 0; i < QSConstants::numGenericHostParameters; ++i)
        add (new QSAudioParameterFloat ({ "param" + juce::String (i).paddedLeft ('0', 3), 1 }, {}, { 0.0f, 1.0f, 0.01f }, 0.0f,
                                        {}, nullptr, nullptr));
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

    {
        // A host may call this on a thread of its own while the message thread unloads or loads
        // a preset, which replaces the sections and groups that the voices' modulators and the
        // effect pools are built from: the two take turns under the sampler's preparation lock.
        // Held over the loading check too, so that no load begins between it and the buffers.
        const juce::ScopedLock preparing (sampler.getPreparationLock());
        sampler.prepareToPlay (sampleRate, blockSize);

        if (!fileManager.getLoadingState().isLoading())
            sampler.initBuffersIfNeeded();
    }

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

    // A host holds the callback lock around every block, and this takes it again (it is
    // re-entrant); a caller that does not hold it is kept out of a suspension's rebuild by the
    // try. While processing is suspended, or a suspension is under way, the block is silent.
    const juce::ScopedTryLock callback (getCallbackLock());

    if (!callback.isLocked() || isSuspended())
    {
        buffer.clear();

        if (!midiOutputEnabled.load (std::memory_order_relaxed))
            midi.clear();

        return;
    }

    const auto numSamples = buffer.getNumSamples();

    tempoManager.updateFromPlayHead (getPlayHead());
    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);
    // What bindings asked before this block comes before what its keys start.
    sequenceManager.carryOutRequests();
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
        // A controller's bindings take effect in its block, in time order with the keys'. While a
        // learn is armed the learn decides on the message thread whether they run.
        if (event.numBytes >= 3 && (event.data[0] & 0xf0) == 0xb0 && !midiLearnArmed.load (std::memory_order_relaxed))
            instrument.queueControllerBindings ((int) event.data[1], (int) event.data[2]);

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
    return QSEditorFactory::createEditor (*this);
}

bool QSAudioProcessor::hasEditor() const
{
    return true;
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
    fileManager.getStateInformation (destData);
}

void QSAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    fileManager.setStateInformation (data, sizeInBytes);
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
        startupPeriodOver = true;

        // The random-notes test keeps the timer it took over.
        if (!randomNotesTestActive)
            stopTimer();
    }

    if (randomNotesTestActive)
        runRandomNotesTick();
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
// Host parameters

float QSAudioProcessor::HostParameterSlot::getNormalisedValue() const
{
    return range.convertTo0to1 (range.snapToLegalValue ((float) plainValue));
}

QSAudioProcessor::HostParameterSlots QSAudioProcessor::describeHostParameters (const juce::ValueTree& preset)
{
    HostParameterSlots slots;

    const auto groups = preset.getChildWithName (QSIdentifiers::groups);
    const auto tab = preset.getChildWithName (QSIdentifiers::ui).getChildWithName (QSIdentifiers::tab);

    auto& volume = slots[0];
    volume = { groups, QSIdentifiers::volume, "Main Volume", { 0.0f, mainVolumeMaximum, mainVolumeInterval }, 1.0 };
    volume.plainValue = readSourceValue (groups, QSIdentifiers::volume, 1.0);

    auto& tuning = slots[1];
    tuning = { groups, QSIdentifiers::globalTuning, "Main Tuning", { -mainTuningRange, mainTuningRange, 0.0f }, 0.0 };
    tuning.plainValue = readControlNumber (groups, QSIdentifiers::globalTuning, 0.0);

    size_t k = 2;
    int position = 0;

    for (const auto& control : tab)
    {
        if (!isParameterSourceControl (control))
            continue;

        ++position;

        if (isKnobControl (control))
        {
            if (k >= slots.size())
                break;

            auto& slot = slots[k];
            slot = { control, QSIdentifiers::value, getControlName (control, "Parameter " + juce::String ((int) k + 1)),
                     rangeOfControl (control) };
            slot.plainValue = readControlNumber (control, QSIdentifiers::value, slot.range.start);
            k += 1;
        }
        else if (k + 1 < slots.size())
        {
            const auto name = getControlName (control, "Parameter " + juce::String (position));
            const auto range = rangeOfControl (control);
            auto& x = slots[k];
            auto& y = slots[k + 1];
            x = { control, QSIdentifiers::xValue, name + " X", range };
            y = { control, QSIdentifiers::yValue, name + " Y", range };
            x.plainValue = readControlNumber (control, QSIdentifiers::xValue, range.start);
            y.plainValue = readControlNumber (control, QSIdentifiers::yValue, range.start);
            k += 2;
        }
    }

    return slots;
}

void QSAudioProcessor::updateHostParameters()
{
    const auto slots = describeHostParameters (parameters.state);
    parameterBindings.clear();

    for (size_t k = 0; k < slots.size(); ++k)
    {
        const auto& slot = slots[k];
        auto& parameter = *hostParameters[k];

        parameter.setName (slot.name);
        parameter.setRange (slot.range.start, slot.range.end, slot.range.interval);

        if (slot.node.isValid() || k < 2)
            parameterBindings.push_back ({ slot.node, slot.property });

        // The instrument's volume, which its bindings may hold, rather than the tree's text.
        announceParameterValue ((int) k, k == 0 ? (double) instrument.getVolume() : slot.plainValue);
    }

    updateHostDisplay (ChangeDetails().withParameterInfoChanged (true));
}

void QSAudioProcessor::configureParameterFromControl (QSAudioParameterFloat& parameter, const juce::ValueTree& control,
                                                      const juce::Identifier& property, const juce::String& defaultName)
{
    using namespace QSIdentifiers;

    if (property == name)
    {
        parameter.setName (getControlName (control, defaultName));
        return;
    }

    if (property == valueType || property == minValue || property == maxValue)
    {
        const auto range = rangeOfControl (control);
        parameter.setRange (range.start, range.end, range.interval);
        return;
    }

    if (property == value || property == xValue || property == yValue)
    {
        const auto index = (int) (std::find (hostParameters.begin(), hostParameters.end(), &parameter) - hostParameters.begin());

        if (juce::isPositiveAndBelow (index, numHostParameters))
            announceParameterValue (index, readControlNumber (control, property, parameter.getNormalisableRange().start));
    }
}

void QSAudioProcessor::parameterSourceChanged (const juce::ValueTree& node, const juce::Identifier& property)
{
    if (property == QSIdentifiers::valueType)
    {
        // Every parameter of the node takes the new range (an xy pad has two).
        for (size_t i = 0; i < parameterBindings.size(); ++i)
        {
            const auto& source = parameterBindings[i];

            if (source.node == node)
            {
                configureParameterFromControl (*hostParameters[i], node, QSIdentifiers::valueType, {});
                configureParameterFromControl (*hostParameters[i], node, source.property, {});
            }
        }

        return;
    }

    for (size_t i = 0; i < parameterBindings.size(); ++i)
    {
        const auto& source = parameterBindings[i];

        if (source.node != node || source.property != property)
            continue;

        const auto value = readSourceValue (node, property, std::numeric_limits<double>::quiet_NaN());

        if (std::isfinite (value))
            announceParameterValue ((int) i, value);

        return;
    }
}

void QSAudioProcessor::announceParameterValue (int index, double plainValue)
{
    auto& parameter = *hostParameters[(size_t) index];
    const auto& range = parameter.getNormalisableRange();
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue ((float) plainValue));

    {
        // A host state's values stand until that state loads: the instrument still playing
        // must not show its own over them.
        const juce::SpinLock::ScopedLockType lock (heldParametersLock);

        if (heldStateSerial != 0)
            return;

        // A host move the drain has not written yet is newer than the tree: the parameter keeps
        // it, and the tree takes it next. Announced over it, the host would show, and save, the
        // value it had just moved away from.
        if (parameterMovesPending[(size_t) index].load (std::memory_order_acquire))
            return;

        // The host shows this value already (a load announces every parameter, mostly to what a
        // hand-over or the host's own moves set). Told again, the host could take it after a move
        // it is making just now, and show the value it moved away from.
        if (parameter.getValue() == normalised)
            return;

        announcedTimes[(size_t) index].store (juce::Time::getMillisecondCounter());
        announcedValues[(size_t) index].store (normalised);
        parameter.setValue (normalised);
        announcementsOnTheirWay.fetch_add (1, std::memory_order_acq_rel);
    }

    {
        // The listeners hear what the parameter holds: a state handed over meanwhile wins.
        const juce::ScopedValueSetter<bool> fromPreset (announcingFromPreset, true);
        parameter.sendValueChangedMessageToListeners (parameter.getValue());
    }

    announcementsOnTheirWay.fetch_sub (1, std::memory_order_acq_rel);
}

void QSAudioProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    if (!juce::isPositiveAndBelow (parameterIndex, numHostParameters))
        return;

    // The flag is only ever set on the message thread, so only that thread reads it.
    if (juce::MessageManager::existsAndIsCurrentThread() && announcingFromPreset)
        return;

    const auto index = (size_t) parameterIndex;
    const auto announced = announcedValues[index].load();

    // A change to the value just announced is the host handing it back: a value the parameter
    // held already unless the host moved it meanwhile, when taking it would lose that move.
    if (announced >= 0.0f && std::abs (newValue - announced) < 1.0e-6f
        && juce::Time::getMillisecondCounter() - announcedTimes[index].load() < announcementReturnMs)
    {
        announcedValues[index].store (-1.0f);
        parameterResyncPending[index].store (true, std::memory_order_release);
        parameterMoveDrain.signalOrStart();
        return;
    }

    parameterMoveValues[index].store (newValue, std::memory_order_relaxed);
    parameterMoveSerials[index].fetch_add (1, std::memory_order_acq_rel);
    parameterMovesPending[index].store (true, std::memory_order_release);
    parameterMoveDrain.signalOrStart();
}

void QSAudioProcessor::parameterGestureChanged (int, bool) { }

void QSAudioProcessor::applyPendingParameterMoves()
{
    {
        // Moves made while a host state waits to load are that state's: they stay pending until
        // its load takes them into the tree it installs, and never reach the instrument it replaces.
        const juce::SpinLock::ScopedLockType lock (heldParametersLock);

        if (heldStateSerial != 0)
            return;
    }

    for (int i = 0; i < numHostParameters; ++i)
    {
        const auto index = (size_t) i;

        if (parameterMovesPending[index].exchange (false, std::memory_order_acq_rel))
        {
            // Read before the value: a later move keeps the saved state writing its own value.
            appliedMoveSerials[index] = parameterMoveSerials[index].load (std::memory_order_acquire);
            applyParameterValueToControl (i, parameterMoveValues[index].load (std::memory_order_relaxed));
        }

        // After the moves, so the parameter takes the value the tree holds with them.
        if (parameterResyncPending[index].exchange (false, std::memory_order_acq_rel)
            && juce::isPositiveAndBelow (i, (int) parameterBindings.size()))
        {
            const auto& source = parameterBindings[index];
            const auto value = source.node.isValid()
                                   ? readSourceValue (source.node, source.property, std::numeric_limits<double>::quiet_NaN())
                                   : std::numeric_limits<double>::quiet_NaN();

            if (std::isfinite (value))
                announceParameterValue (i, value);
        }
    }
}

QSAudioProcessor::MoveSerials QSAudioProcessor::getMoveSerials() const
{
    MoveSerials serials;

    for (size_t i = 0; i < serials.size(); ++i)
        serials[i] = parameterMoveSerials[i].load (std::memory_order_acquire);

    return serials;
}

bool QSAudioProcessor::writeMovesNewerThan (const MoveSerials& serials, juce::ValueTree& preset) const
{
    std::optional<HostParameterSlots> slots;
    bool written = false;

    for (size_t i = 0; i < serials.size(); ++i)
    {
        if (parameterMoveSerials[i].load (std::memory_order_acquire) == serials[i])
            continue;

        if (!slots)
            slots = describeHostParameters (preset);

        auto& slot = (*slots)[i];

        if (!slot.node.isValid())
            continue;

        const auto normalised = juce::jlimit (0.0f, 1.0f, parameterMoveValues[i].load (std::memory_order_relaxed));
        const auto plain = slot.range.snapToLegalValue (slot.range.convertFrom0to1 (normalised));
        slot.node.setProperty (slot.property, (double) plain, nullptr);

        if (i >= 2)
            slot.node.setProperty (pendingMoveAttribute, true, nullptr);

        written = true;
    }

    return written;
}

bool QSAudioProcessor::takeMovesIntoLoadingState (const MoveSerials& handedOverAt, juce::ValueTree& preset)
{
    const auto now = getMoveSerials();
    const auto written = writeMovesNewerThan (handedOverAt, preset);

    for (size_t i = 0; i < now.size(); ++i)
    {
        // The moves the hold dropped and those written here are the loaded tree's; a move that
        // lands meanwhile stays pending, for the drain to write into that tree.
        appliedMoveSerials[i] = now[i];
        parameterMovesPending[i].store (false, std::memory_order_release);

        if (parameterMoveSerials[i].load (std::memory_order_acquire) != now[i])
            parameterMovesPending[i].store (true, std::memory_order_release);
    }

    return written;
}

void QSAudioProcessor::applyMovesCarriedByState()
{
    const auto tab = instrument.getUiTree().getChildWithName (QSIdentifiers::tab);
    const juce::Identifier mark (pendingMoveAttribute);

    for (auto control : tab)
    {
        if (!control.hasProperty (mark))
            continue;

        control.removeProperty (mark, nullptr);

        // The value is in the tree already: the instrument hears it again and runs its bindings.
        for (const auto& property : { QSIdentifiers::value, QSIdentifiers::xValue, QSIdentifiers::yValue })
            if (control.hasProperty (property))
                control.sendPropertyChangeMessage (property);
    }
}

void QSAudioProcessor::holdParametersFromState (juce::uint32 stateSerial, const juce::ValueTree& preset)
{
    const auto slots = describeHostParameters (preset);
    {
        const juce::SpinLock::ScopedLockType lock (heldParametersLock);
        heldStateSerial = stateSerial;

        // Set quietly: the host reads them back, and no listener takes them for moves of the
        // instrument that still plays.
        for (size_t k = 0; k < slots.size(); ++k)
        {
            hostParameters[k]->setValueFromState (slots[k].getNormalisedValue());

            // Moves the host made before it handed the state over were the old instrument's:
            // written after the state has loaded, they would undo what it restored.
            parameterMovesPending[k].store (false, std::memory_order_release);
            parameterResyncPending[k].store (false, std::memory_order_release);
        }
    }

    // No announcement starts from here on, but one the message thread began before carries the
    // old instrument's value: reaching the host after this returns, it would stand over the
    // value the host reads back. It is on its way through the plug-in wrapper into the host, a
    // matter of microseconds, so it is waited for; briefly, since a host may hold that thread.
    // On the message thread itself an announcement under way is further up this very call.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    const auto deadline = juce::Time::getMillisecondCounter() + announcementWaitMs;

    while (announcementsOnTheirWay.load (std::memory_order_acquire) > 0 && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::yield();
}

void QSAudioProcessor::releaseHeldParameters (juce::uint32 stateSerial)
{
    const juce::SpinLock::ScopedLockType lock (heldParametersLock);

    if (heldStateSerial == stateSerial)
        heldStateSerial = 0;
}

void QSAudioProcessor::announceBoundParameterValues()
{
    for (size_t i = 0; i < parameterBindings.size() && i < hostParameters.size(); ++i)
    {
        const auto& source = parameterBindings[i];
        const auto value = source.node.isValid()
                               ? readSourceValue (source.node, source.property, std::numeric_limits<double>::quiet_NaN())
                               : std::numeric_limits<double>::quiet_NaN();

        announceParameterValue ((int) i,
                                std::isfinite (value) ? value : (double) hostParameters[i]->getNormalisableRange().start);
    }
}

void QSAudioProcessor::applyParameterValueToControl (int index, float normalisedValue)
{
    if (!juce::isPositiveAndBelow (index, (int) parameterBindings.size()))
        return;

    auto source = parameterBindings[(size_t) index];

    if (!source.node.isValid())
        return;

    const auto& parameter = *hostParameters[(size_t) index];
    const auto& range = parameter.getNormalisableRange();
    const auto plain = (double) range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalisedValue)));
    const auto current = readSourceValue (source.node, source.property, std::numeric_limits<double>::quiet_NaN());
    const auto tolerance =
        juce::jmax ((double) parameter.getNormalisableRange().interval * 0.5, 1.0e-6 * juce::jmax (1.0, std::abs (plain)));

    if (std::abs (current - plain) <= tolerance)
        return;

    // Each move is its own undo step, with what the control's bindings write from it.
    undoManager.beginNewTransaction();
    source.node.setPropertyExcludingListener (this, source.property, plain, &undoManager);
}

//==============================================================================
// MIDI learn and mappings

void QSAudioProcessor::beginMidiLearn (const juce::ValueTree& target, int kind)
{
    midiLearnTarget = target;
    midiLearnValue = kind;
    midiLearnArmed = target.isValid();
    listeners.call ([] (Listener& l) { l.midiLearnStateChanged(); });
}

void QSAudioProcessor::cancelMidiLearn()
{
    midiLearnTarget = juce::ValueTree();
    midiLearnArmed = false;
    listeners.call ([] (Listener& l) { l.midiLearnStateChanged(); });
}

int QSAudioProcessor::getFirstTabPosition (const juce::ValueTree& element) const
{
    // Among all children of the tab, as a ui binding's position counts them, so that the learnt
    // binding moves this control even when shapes or labels stand before it.
    const auto tab = instrument.getUiTree().getChildWithName (QSIdentifiers::tab);
    return tab.isValid() && element.isValid() ? tab.indexOf (element) : -1;
}

void QSAudioProcessor::controllerReceivedForMidiLearn (int, int controllerNumber, int value)
{
    // Unless a learn was armed, the controller's bindings ran in its block (processNoteBindings).
    // A learn runs them here once it has added its binding, so that binding takes the value at
    // once; a learn whose target is gone stays armed and runs nothing.
    if (isMidiLearnActive() && learnController (controllerNumber))
        instrument.handleController (controllerNumber, value);
}

bool QSAudioProcessor::learnController (int controllerNumber)
{
    using namespace QSIdentifiers;

    const auto kind = midiLearnValue;
    const auto target = midiLearnTarget;
    const auto controlIndex = kind == midiLearnControl ? getFirstTabPosition (target) : -1;

    if (kind == midiLearnControl && controlIndex < 0)
    {
        qsLogError (learnTargetMissingMessage);
        return false;
    }

    auto midiTree = instrument.getMidiTree();

    if (!midiTree.isValid() || !juce::isPositiveAndBelow (controllerNumber, numControllers))
    {
        cancelMidiLearn();
        return true;
    }

    // One learn, one undo step.
    undoManager.beginNewTransaction();

    auto ccElement = juce::ValueTree();

    for (const auto& child : midiTree)
    {
        if (child.hasType (cc) && QSPresetDocument::toInteger (child[number], -1) == controllerNumber)
        {
            ccElement = child;
            break;
        }
    }

    if (!ccElement.isValid())
    {
        ccElement = juce::ValueTree (cc);
        ccElement.setProperty (number, controllerNumber, nullptr);
        midiTree.appendChild (ccElement, &undoManager);
    }

    const auto serves = [&] (const juce::ValueTree& b)
    {
        if (!b.hasType (binding))
            return false;

        const auto parameterText = b[parameter].toString().toUpperCase();

        if (kind == midiLearnControl)
            return b[level].toString() == "ui" && (b[type].toString() == "labeled_knob" || b[type].toString() == "control")
                   && b[position].toString() == juce::String (controlIndex) && parameterText == "VALUE";

        return b[level].toString() == "instrument" && b[type].toString() == "amp"
               && parameterText == (kind == midiLearnMainTuning ? "GLOBAL_TUNING" : "AMP_VOLUME");
    };

    auto bindingElement = juce::ValueTree();

    for (const auto& child : ccElement)
    {
        if (serves (child))
        {
            bindingElement = child;
            break;
        }
    }

    if (!bindingElement.isValid())
    {
        bindingElement = juce::ValueTree (binding);

        if (kind == midiLearnControl)
        {
            bindingElement.setProperty (level, "ui", &undoManager);
            bindingElement.setProperty (type, "control", &undoManager);
            bindingElement.setProperty (parameter, "VALUE", &undoManager);
            bindingElement.setProperty (position, juce::String (controlIndex), &undoManager);
        }
        else if (kind == midiLearnMainTuning)
        {
            bindingElement.setProperty (level, "instrument", &undoManager);
            bindingElement.setProperty (type, "amp", &undoManager);
            bindingElement.setProperty (parameter, "GLOBAL_TUNING", &undoManager);
            bindingElement.setProperty (translation, "linear", &undoManager);
            bindingElement.setProperty (translationOutputMin, "-12.0", &undoManager);
            bindingElement.setProperty (translationOutputMax, "12", &undoManager);
        }
        else
        {
            bindingElement.setProperty (level, "instrument", &undoManager);
            bindingElement.setProperty (type, "amp", &undoManager);
            bindingElement.setProperty (parameter, "AMP_VOLUME", &undoManager);
        }

        ccElement.appendChild (bindingElement, &undoManager);
    }

    // Set on the element itself: a learn again refreshes the range from the target's limits.
    bindingElement.setProperty (translation, "linear", nullptr);

    if (kind != midiLearnMainTuning)
    {
        bindingElement.setProperty (translationOutputMin, target.getProperty (minValue, 0), nullptr);
        bindingElement.setProperty (translationOutputMax, target.getProperty (maxValue, 1), nullptr);
    }

    cancelMidiLearn();
    return true;
}

void QSAudioProcessor::getMidiMappingsForControl (juce::Array<QSMidiMappingInfo>& result, int kind,
                                                  const juce::ValueTree& control) const
{
    using namespace QSIdentifiers;

    result.clear();

    const auto controlIndex = kind == midiLearnControl ? getFirstTabPosition (control) : -1;

    if (kind == midiLearnControl && controlIndex < 0)
        return;

    const auto serves = [&] (const juce::ValueTree& b)
    {
        if (!b.hasType (binding))
            return false;

        if (kind == midiLearnControl)
            return b[level].toString() == "ui" && (b[type].toString() == "labeled_knob" || b[type].toString() == "control")
                   && b[position].toString() == juce::String (controlIndex);

        return b[level].toString() == "instrument" && b[type].toString() == "amp"
               && b[parameter].toString() == (kind == midiLearnMainTuning ? "GLOBAL_TUNING" : "AMP_VOLUME");
    };

    const auto midiTree = instrument.getMidiTree();

    for (int j = 0; j < midiTree.getNumChildren(); ++j)
    {
        const auto ccElement = midiTree.getChild (j);

        if (!ccElement.hasType (cc))
            continue;

        const auto controller = QSPresetDocument::toInteger (ccElement[number], -1);

        if (controller == -1)
            continue;

        for (int k = 0; k < ccElement.getNumChildren(); ++k)
            if (serves (ccElement.getChild (k)))
                result.add ({ j, k, controller });
    }
}

void QSAudioProcessor::removeMidiMapping (const QSMidiMappingInfo& info)
{
    auto ccElement = instrument.getMidiTree().getChild (info.midiChildIndex);

    // Indices from an older look at the tree may name something else now.
    if (!ccElement.hasType (QSIdentifiers::cc) || !ccElement.getChild (info.bindingChildIndex).hasType (QSIdentifiers::binding))
        return;

    undoManager.beginNewTransaction();
    ccElement.removeChild (info.bindingChildIndex, &undoManager);
}

//==============================================================================
// Note bindings, the preset-tree listener and the random-notes test

void QSAudioProcessor::midiNoteOnBindings (int note, int velocity)
{
    applyNoteBindingsNow (note, velocity, true);
}

void QSAudioProcessor::midiNoteOffBindings (int note, int velocity)
{
    applyNoteBindingsNow (note, velocity, false);
}

void QSAudioProcessor::applyNoteBindingsNow (int note, int velocity, bool keyDown)
{
    // The instrument's note handlers feed the queue that the audio thread alone may fill, so on
    // this thread the bindings are applied directly, as the queue would apply them.
    const auto normalisedVelocity = (double) juce::jlimit (0, 127, velocity) / 127.0;
    const auto source = keyDown ? BindingSource::noteOn : BindingSource::noteOff;

    for (const auto& mapping : instrument.getNoteMappings())
    {
        if (mapping == nullptr || !mapping->answers (note) || !(keyDown ? mapping->onNoteOn : mapping->onNoteOff))
            continue;

        for (auto* binding : mapping->bindings)
            instrument.applyBinding (*binding, normalisedVelocity, 0.0f, 1.0f, source, note, 0);
    }
}

void QSAudioProcessor::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    // Built only when it will be written: a load changes many properties.
    if (auto* logger = QSLogger::getInstance(); logger != nullptr && logger->getThreshold() <= QSLogger::levelDebug)
        qsLogDebug ("Value tree property changed: " + node.getType().toString() + " >> " + property.toString());

    if (isParameterSourceControl (node))
    {
        parameterSourceChanged (node, property);
    }
    else if (node.hasType (QSIdentifiers::groups))
    {
        if (property == QSIdentifiers::pitchBendRange)
        {
            // The instrument hears this change after the processor (it listens on the root it
            // installed later), so it reads the range first for the settings to see it.
            instrument.readGlobalProperty (property);
            loadMidiSettings();
        }
        else if (property == QSIdentifiers::volume || property == QSIdentifiers::globalTuning)
            parameterSourceChanged (node, property);
    }
}

void QSAudioProcessor::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) { }

void QSAudioProcessor::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree& child, int)
{
    qsLogDebug ("Value tree removed: " + child.getType().toString());
}

void QSAudioProcessor::valueTreeRedirected (juce::ValueTree& tree)
{
    qsLogDebug ("Value tree redirected: " + tree.getType().toString());
}

void QSAudioProcessor::toggleRandomNotesTest()
{
    if (randomNotesTestActive)
    {
        randomNotesTestActive = false;
        keyboardState.allNotesOff (1);

        // Back to the start-up timer while that period still runs.
        if (startupPeriodOver)
            stopTimer();
        else
            startTimer (timerIntervalMs);

        return;
    }

    randomNotesTestActive = true;
    randomNotesHistory.fill (0);
    startTimer (randomNotesTickMs);
}

void QSAudioProcessor::runRandomNotesTick()
{
    keyboardState.noteOff (1, randomNotesHistory[0], 0.0f);
    std::rotate (randomNotesHistory.begin(), randomNotesHistory.begin() + 1, randomNotesHistory.end());

    // Only the first six degrees are drawn: the notes lie in 36..81. A key that is held and
    // covered by no sample is drawn again, a bounded number of times: with every candidate held
    // (by the player, say) the last draw is taken rather than hanging the message thread.
    int note = 0;

    for (int draw = 0; draw < randomNotesMaximumDraws; ++draw)
    {
        const auto degree = randomNotesScale[(size_t) random.nextInt (6)];
        const auto octave = random.nextInt (4);
        note = degree + (octave + 3) * 12;

        if (!keyboardState.isNoteOn (1, note) || instrument.isKeyMapped (note))
            break;
    }

    randomNotesHistory[(size_t) randomNotesHistoryLength - 1] = note;
    keyboardState.noteOn (1, note, 100.0f / 127.0f);
}

//==============================================================================
juce::PropertiesFile* QSAudioProcessor::getUserSettings()
{
    // The constructor opened the files: from then on this only reads, as the loading thread
    // does too while the message thread builds a menu.
    return settingsStore.getUserSettings();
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
    QSProcessorSettings::applyMidiSettings (settings, sampler.getNoteTracker());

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
    fileManager.publishHostState();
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
    fileManager.publishHostState();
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
    // The players' read buffers and the sounds' preloads are freed and made again, and the
    // blocks read them: no block renders until they are whole (a host that suspended the
    // processor before keeps it suspended).
    const auto wasSuspended = isSuspended();
    suspendProcessing (true);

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
    suspendProcessing (wasSuspended);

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

    if (auto* editor = dynamic_cast<QSEditorControls*> (getActiveEditor()))
        editor->setKeyboardRespondsToComputerKeyboard (shouldRespond);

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

float QSAudioProcessor::getEstimatedRamUsageMb()
{
    constexpr double bytesPerMegabyte = 1048576.0;
    constexpr float programMegabytes = 10.0f;
    constexpr juce::int64 bytesPerSample = (juce::int64) sizeof (float);
    juce::int64 bytes = 0;

    if (sampler.getEngineMode() == QSProcessorSettings::engineModeStreaming)
    {
        bytes = (juce::int64) sampler.getNumNoteVoices() * sampler.getReadBufferSize();

        // Sounds that play one file from the same start share its preload: each copy counts once.
        std::vector<const QSSamplerSound::Preload*> counted;

        // The audio thread only ever tries this lock, so holding it here costs a block nothing.
        const juce::ScopedLock sl (sampler.getSoundsLock());

        for (int i = 0; i < sampler.getNumSounds(); ++i)
        {
            const auto sound = sampler.getSound (i);
            const auto preload = sound != nullptr ? sound->getPreload() : nullptr;

            if (preload == nullptr || std::find (counted.begin(), counted.end(), preload.get()) != counted.end())
                continue;

            counted.push_back (preload.get());
            bytes += bytesPerSample * preload->plainFrames * (preload->plain.getNumChannels() + preload->looped.getNumChannels());
        }
    }
    else if (sampler.getEngineMode() == QSProcessorSettings::engineModeMemory)
    {
        bytes = sampleFiles.getMemoryUsage();
    }
    else
    {
        return programMegabytes;
    }

    return (float) ((double) bytes / bytesPerMegabyte) + programMegabytes;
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
