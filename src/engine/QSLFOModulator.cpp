/*
 * Runs one of three table oscillators, chosen by a property of a value tree element, and offers
 * its output as a modulation value after an optional delay. Property edits go into atomics, and
 * prepareOscillator, called at the start of each advance, skip and reset, turns them into the
 * running oscillator with its frequency. A note start rewinds that oscillator and starts the
 * delay, during which the value is 0 and the oscillator stands still. The amount is multiplied in
 * only when the current value is read.
 */
#include "engine/QSLFOModulator.h"

#include "core/QSConstants.h"
#include "core/QSIdentifiers.h"
#include "engine/QSModulatorHost.h"
#include "engine/QSWaveTables.h"
#include "engine/SteppedWavetableOscillator.h"
#include "engine/WavetableOscillator.h"

#include <algorithm>
#include <limits>

QSLFOModulator::QSLFOModulator (QSModulatorHost* host, QSInstrument* owningInstrument, juce::ValueTree newElement) :
    QSModulator (owningInstrument, Kind::lfo)
{
    // Without a host the three pointers stay null, and prepareOscillator falls back to the silent
    // oscillator.
    if (host != nullptr)
    {
        const auto& tables = host->getWaveTables();
        sineOscillator = std::make_unique<WavetableOscillator> (tables.sineTable);
        squareOscillator = std::make_unique<SteppedWavetableOscillator> (tables.squareTables);
        sawOscillator = std::make_unique<SteppedWavetableOscillator> (tables.sawTables);
    }

    setValueTree (std::move (newElement));
    value = prepareOscillator().getNextSample();
}

void QSLFOModulator::setValueTree (juce::ValueTree newElement)
{
    attachElement (std::move (newElement));

    for (const auto* property : { &QSIdentifiers::shape, &QSIdentifiers::frequency, &QSIdentifiers::trigger,
                                  &QSIdentifiers::modAmount, &QSIdentifiers::delayTime })
        readProperty (*property);

    rebuildBindings (-1.0, 1.0);
}

void QSLFOModulator::readProperty (const juce::Identifier& property)
{
    if (property == QSIdentifiers::shape)
    {
        const auto text = element.getProperty (property, "sine").toString();
        // The shape starts as noShape, so the first read always counts as a change. Missing or
        // unknown text gives sine.
        const auto previous = shape.load();
        const int wanted = text == "saw" ? saw : (text == "square" ? square : sine);

        // A square or saw that is already running keeps its phase; sine always starts over.
        if (wanted == sine || wanted != previous)
        {
            shape.store (wanted);
            restartPending.store (true, std::memory_order_release);
        }
    }
    else if (property == QSIdentifiers::frequency)
    {
        // Any finite rate is fine (the oscillators stay inside their tables); no number is not.
        constexpr auto highest = (double) std::numeric_limits<float>::max();
        // The limits are those of float, so the narrowing cast cannot overflow.
        frequency.store ((float) readNumberInRange (element, property, 10.0, -highest, highest));
    }
    else if (property == QSIdentifiers::trigger)
    {
        // Only reported through getRetrigger; noteStarted restarts the LFO whatever it says.
        retrigger.store (element.getProperty (property, "none").toString() == "attack");
    }
    else if (property == QSIdentifiers::modAmount)
    {
        modAmount.store (readAmount (element, property));
    }
    else if (property == QSIdentifiers::delayTime)
    {
        const auto seconds = (float) readNumberInRange (element, property, 0.0, 0.0, (double) QSConstants::maxEnvelopeSeconds);
        // The seconds are kept beside the sample count so that setSampleRate can work the count
        // out again.
        delayTime.store (seconds);
        delaySamples.store (toDelaySamples (seconds, sampleRate));
    }
}

// Fractions are cut off: 0.5 s at 44100 Hz is 22050 samples. A negative product or NaN gives 0,
// which means no delay.
int QSLFOModulator::toDelaySamples (float seconds, double rate) noexcept
{
    const auto samples = (double) seconds * rate;
    return samples > 0.0 ? (int) std::min (samples, (double) std::numeric_limits<int>::max()) : 0;
}

void QSLFOModulator::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == element)
        readProperty (property);
}

QSOscillator& QSLFOModulator::prepareOscillator()
{
    QSOscillator* selected = &silentOscillator;

    switch (shape.load (std::memory_order_relaxed))
    {
        case sine:
            selected = sineOscillator.get();
            break;
        case square:
            selected = squareOscillator.get();
            break;
        case saw:
            selected = sawOscillator.get();
            break;
        default:
            break;
    }

    if (selected == nullptr)
        selected = &silentOscillator;

    // Comparing with the running oscillator also covers an edit that lands between the two atomic
    // reads: the flag may then be used up on the old oscillator, and the new one is still reset on
    // the next call. It also resets the oscillator on the very first call, when running is null.
    if (restartPending.exchange (false, std::memory_order_acquire) || selected != running)
        selected->reset();

    running = selected;
    // The table oscillators keep their reads inside the table for any frequency, negative or above
    // the rate, so the value goes on unchanged.
    running->setFrequency (frequency.load (std::memory_order_relaxed), (float) sampleRate);
    return *running;
}

// The oscillator gets the new rate at the next prepareOscillator. Samples of delay already counted
// are kept.
void QSLFOModulator::setSampleRate (double rate)
{
    if (rate == sampleRate)
        return;

    sampleRate = rate;
    delaySamples.store (toDelaySamples (delayTime.load(), rate));
}

// The flag is settled here from the current delay, so a delay added later takes effect only from
// the next reset.
void QSLFOModulator::reset()
{
    prepareOscillator().reset();
    delayCounter = 0;
    delaying = delaySamples.load() > 0;

    // A delayed start is silent from the note on, not only from the next advance.
    if (delaying)
        value = 0.0f;
}

void QSLFOModulator::noteStarted()
{
    reset();
}

float QSLFOModulator::getNextValue()
{
    // Called during the delay too, so that shape and frequency edits are taken over before the
    // first audible sample.
    auto& oscillator = prepareOscillator();

    // A delay of 3 gives three zeros, and the fourth call returns the oscillator's first sample.
    if (delaying && delayCounter < delaySamples.load (std::memory_order_relaxed))
    {
        ++delayCounter;
        value = 0.0f;
        return value;
    }

    delaying = false;
    value = oscillator.getNextSample();
    return value;
}

void QSLFOModulator::skip (int numSamples)
{
    auto& oscillator = prepareOscillator();

    if (delaying)
    {
        const auto remainingDelay = delaySamples.load (std::memory_order_relaxed) - delayCounter;

        if (numSamples < remainingDelay)
        {
            delayCounter += numSamples;
            return;
        }

        // With 3 samples of delay left, skipping 5 moves the oscillator by 2. If the delay was
        // shortened below what has already been counted, the remainder is negative; without the
        // lower limit of 0 it would add to the skipped samples.
        const auto rest = numSamples - juce::jmax (0, remainingDelay);
        delayCounter = delaySamples.load (std::memory_order_relaxed);
        delaying = false;

        // When the skip ends exactly with the delay, the oscillator stays at its start for the
        // next getNextValue.
        if (rest >= 1)
            oscillator.skip (rest);

        return;
    }

    oscillator.skip (numSamples);
}

float QSLFOModulator::getCurrentValue()
{
    return modAmount.load (std::memory_order_relaxed) * value;
}
