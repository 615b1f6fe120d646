/*
 * Feeds a curved envelope from the properties of a value tree element and hands its level out as a
 * modulation value. Property changes are not applied where they arrive: they are staged in atomics
 * with a flag for each setting, and the processing calls take them over before they touch the
 * envelope. The modulation amount skips this path, since it is only multiplied in when the current
 * value is read. The envelope is therefore changed by the processing side alone, except while the
 * element is being set.
 */
#include "engine/QSEnvelopeModulator.h"

#include "core/QSIdentifiers.h"

QSEnvelopeModulator::QSEnvelopeModulator (QSInstrument* owningInstrument, juce::ValueTree newElement) :
    QSModulator (owningInstrument, Kind::envelope)
{
    // The flags and values have no initialisers of their own, so they must be set before
    // setValueTree stages into them.
    for (auto& p : pending)
        p.store (false);

    for (auto& v : pendingValues)
        v.store (0.0f);

    setValueTree (std::move (newElement));
    value = envelope.getNextSample();
}

// Reads every property, including absent ones, so nothing survives from an earlier element. The
// defaults are those in readProperty, not the envelope's own: without attributes the attack is 0
// and the sustain level 1.
void QSEnvelopeModulator::setValueTree (juce::ValueTree newElement)
{
    attachElement (std::move (newElement));

    for (const auto* property :
         { &QSIdentifiers::attack, &QSIdentifiers::attackCurve, &QSIdentifiers::decay, &QSIdentifiers::decayCurve,
           &QSIdentifiers::modAmount, &QSIdentifiers::sustain, &QSIdentifiers::release, &QSIdentifiers::releaseCurve })
        readProperty (*property);

    // Nothing processes the set while it is rebuilt, so the values go straight in.
    applyPendingSettings();
    rebuildBindings (0.0, 1.0);
}

bool QSEnvelopeModulator::readProperty (const juce::Identifier& property)
{
    // The order matters: value first, then its flag, then the common flag. A reader that sees a
    // flag thus finds the value behind it. Several edits between two takeovers collapse into the
    // last one.
    auto stage = [this] (int setting, float newValue)
    {
        pendingValues[(size_t) setting].store (newValue);
        pending[(size_t) setting].store (true);
        anyPending.store (true, std::memory_order_release);
    };

    if (property == QSIdentifiers::attack)
        stage (attackSetting, (float) element.getProperty (property, 0.0));
    else if (property == QSIdentifiers::attackCurve)
        stage (attackCurveSetting, (float) element.getProperty (property, -100.0));
    else if (property == QSIdentifiers::decay)
        stage (decaySetting, (float) element.getProperty (property, 0.0));
    else if (property == QSIdentifiers::decayCurve)
        stage (decayCurveSetting, (float) element.getProperty (property, 100.0));
    else if (property == QSIdentifiers::sustain)
        stage (sustainSetting, (float) element.getProperty (property, 1.0));
    else if (property == QSIdentifiers::release)
        stage (releaseSetting, (float) element.getProperty (property, 0.5));
    else if (property == QSIdentifiers::releaseCurve)
        stage (releaseCurveSetting, (float) element.getProperty (property, 100.0));
    else if (property == QSIdentifiers::modAmount)
        modAmount.store (readAmount (element, property));
    else
        return false;

    return true;
}

void QSEnvelopeModulator::applySetting (int setting)
{
    const auto v = pendingValues[(size_t) setting].load();

    switch (setting)
    {
        case attackSetting:
            envelope.setAttackMs (v * 1000.0f);
            break;
        case attackCurveSetting:
            envelope.setAttackCurve (v);
            break;
        case decaySetting:
            envelope.setDecayMs (v * 1000.0f);
            break;
        case decayCurveSetting:
            envelope.setDecayCurve (v);
            break;
        case sustainSetting:
            envelope.setSustainLevel (v);
            break;
        case releaseSetting:
            envelope.setReleaseMs (v * 1000.0f);
            break;
        case releaseCurveSetting:
            envelope.setReleaseCurve (v);
            break;
        default:
            break;
    }
}

// Costs one atomic exchange when nothing has changed. The common flag is cleared before the single
// ones; the other way round, an edit arriving in between would stay staged without anything
// announcing it.
void QSEnvelopeModulator::applyPendingSettings()
{
    if (!anyPending.exchange (false, std::memory_order_acquire))
        return;

    for (int i = 0; i < numSettings; ++i)
        if (pending[(size_t) i].exchange (false))
            applySetting (i);
}

void QSEnvelopeModulator::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A JUCE tree listener also hears about changes in child trees, which must not be read as
    // envelope settings.
    if (tree == element)
        readProperty (property);
}

void QSEnvelopeModulator::setSampleRate (double rate)
{
    applyPendingSettings();

    // A rate of 0 or less leaves the previous rate and lengths in force.
    if (rate > 0.0)
        envelope.setSampleRate (rate);
}

void QSEnvelopeModulator::noteStarted()
{
    // Must come before noteOn, which picks its first segment and loads the counter from the times
    // in force at that moment.
    applyPendingSettings();
    envelope.noteOn();
}

void QSEnvelopeModulator::noteStopped()
{
    applyPendingSettings();
    envelope.noteOff();
}

void QSEnvelopeModulator::reset()
{
    envelope.reset();
    // Replaces the value left from before the reset: an idle envelope returns 0.
    getNextValue();
}

float QSEnvelopeModulator::getNextValue()
{
    applyPendingSettings();
    value = envelope.getNextSample();
    return value;
}

// The amount is applied on reading, so an edit to it shows at once, even without an advance.
float QSEnvelopeModulator::getCurrentValue()
{
    return modAmount.load (std::memory_order_relaxed) * value;
}

// The stored value stays as it was until the next getNextValue.
void QSEnvelopeModulator::skip (int numSamples)
{
    applyPendingSettings();
    envelope.skip (numSamples);
}
