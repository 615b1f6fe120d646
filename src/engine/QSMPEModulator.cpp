/*
 * Turns a note's MPE input into an output with separate rise and fall ramps, scaled by a
 * modulation amount. setInput gives both ramps the same target; getNextValue advances only the one
 * heading for the input and parks the other at the new output, so a change of direction starts
 * from there. Property changes store atomics and raise flags, and the ramp lengths follow in
 * applyPendingTimes.
 */
#include "engine/QSMPEModulator.h"

#include "core/QSIdentifiers.h"

#include <cmath>

void QSMPEModulator::LinearSmoother::jumpTo (float v) noexcept
{
    current = v;
    target = v;
    countdown = 0;
}

void QSMPEModulator::LinearSmoother::setTarget (float newTarget) noexcept
{
    // The input is set again before each step; restarting for an equal target would spread the
    // remaining distance anew each time, and the ramp would never land.
    if (newTarget == target)
        return;

    if (steps <= 0)
    {
        jumpTo (newTarget);
        return;
    }

    target = newTarget;
    countdown = steps;
    step = (newTarget - current) / (float) steps;
}

float QSMPEModulator::LinearSmoother::getNext() noexcept
{
    if (countdown <= 0)
        return target;

    --countdown;
    // The last step takes the target itself, so no rounding error remains: 0 to 1 in 4 steps gives
    // 0.25, 0.5, 0.75, 1.
    current = countdown == 0 ? target : current + step;
    return current;
}

QSMPEModulator::QSMPEModulator (QSInstrument* owningInstrument, juce::ValueTree newElement, Kind kind) :
    QSModulator (owningInstrument, kind)
{
    setValueTree (std::move (newElement));
    getNextValue();
}

void QSMPEModulator::setValueTree (juce::ValueTree newElement)
{
    attachElement (std::move (newElement));
    readProperty (QSIdentifiers::fallingSmoothingTime);
    readProperty (QSIdentifiers::modAmount);
    readProperty (QSIdentifiers::risingSmoothingTime);
    applyPendingTimes();
    rebuildBindings (0.0, 1.0);
}

void QSMPEModulator::readProperty (const juce::Identifier& property)
{
    if (property == QSIdentifiers::risingSmoothingTime)
    {
        risingTime.store ((float) element.getProperty (property, 0.0) / 1000.0f);
        // Raised after the time is stored: the release pairs with the acquire in
        // applyPendingTimes, so whoever sees the flag sees the new time.
        risingChanged.store (true, std::memory_order_release);
    }
    else if (property == QSIdentifiers::fallingSmoothingTime)
    {
        fallingTime.store ((float) element.getProperty (property, 0.0) / 1000.0f);
        fallingChanged.store (true, std::memory_order_release);
    }
    else if (property == QSIdentifiers::modAmount)
    {
        modAmount.store (readAmount (element, property));
    }
}

void QSMPEModulator::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == element)
        readProperty (property);
}

void QSMPEModulator::applyPendingTimes()
{
    if (risingChanged.exchange (false, std::memory_order_acquire))
    {
        // 500 ms at 44100 Hz gives 22050 steps; 0 ms gives 0, which makes setTarget jump. A ramp
        // under way is cut short at its target, since its step came from the old length.
        rising.steps = (int) std::floor (sampleRate * risingTime.load());
        rising.jumpTo (rising.target);
    }

    if (fallingChanged.exchange (false, std::memory_order_acquire))
    {
        falling.steps = (int) std::floor (sampleRate * fallingTime.load());
        falling.jumpTo (falling.target);
    }
}

void QSMPEModulator::setSampleRate (double rate)
{
    sampleRate = (float) rate;
    risingChanged.store (true);
    fallingChanged.store (true);
    applyPendingTimes();
}

void QSMPEModulator::noteStarted()
{
    reset();
}

void QSMPEModulator::setInput (int mpeValue)
{
    applyPendingTimes();
    input = (float) mpeValue / 16383.0f;

    if (!initialised)
    {
        initialised = true;
        // With both ramps at the first input, the next getNextValue brings the output there in one
        // step.
        rising.jumpTo (input);
        falling.jumpTo (input);
        return;
    }

    rising.setTarget (input);
    falling.setTarget (input);
}

float QSMPEModulator::getNextValue()
{
    applyPendingTimes();

    if (input > output)
    {
        output = rising.getNext();
        falling.jumpTo (output);
    }
    else if (output > input)
    {
        output = falling.getNext();
        rising.jumpTo (output);
    }
    else
    {
        rising.jumpTo (output);
        falling.jumpTo (output);
    }

    return input;
}

void QSMPEModulator::skip (int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
        getNextValue();
}

float QSMPEModulator::getCurrentValue()
{
    return modAmount.load (std::memory_order_relaxed) * output;
}
