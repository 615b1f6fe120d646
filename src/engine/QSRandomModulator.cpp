/*
 * Keeps one random value and decides when to replace it, either at a note or after a counted
 * number of samples. Element attributes go through readProperty into atomics, and a new seed is
 * only flagged there, to be applied by the next note or value request. getNextValue and skip move
 * the count forward, while getCurrentValue just scales the held value.
 */
#include "engine/QSRandomModulator.h"

#include "core/QSIdentifiers.h"

QSRandomModulator::QSRandomModulator (QSModulatorHost*, QSInstrument* owningInstrument, juce::ValueTree newElement) :
    QSModulator (owningInstrument, Kind::random)
{
    setValueTree (std::move (newElement));

    // Counts one sample ahead: at 10 Hz and 44100 the counter stands at 1 of 4410 and value is
    // still 0.
    if (mode.load() == periodicMode)
        getNextValue();
}

void QSRandomModulator::setValueTree (juce::ValueTree newElement)
{
    attachElement (std::move (newElement));

    for (const auto* property : { &QSIdentifiers::frequency, &QSIdentifiers::modAmount, &QSIdentifiers::mode,
                                  &QSIdentifiers::seed, &QSIdentifiers::trigger })
        readProperty (*property);

    applyPendingSeed();
    rebuildBindings (-1.0, 1.0);
}

void QSRandomModulator::readProperty (const juce::Identifier& property)
{
    if (property == QSIdentifiers::frequency)
    {
        frequency.store ((float) element.getProperty (property, 10.0));
        updatePeriod();
    }
    else if (property == QSIdentifiers::modAmount)
    {
        modAmount.store (readAmount (element, property));
    }
    else if (property == QSIdentifiers::mode)
    {
        mode.store (element.getProperty (property, "note_on").toString() == "periodic" ? periodicMode : noteOnMode);
    }
    else if (property == QSIdentifiers::seed)
    {
        if (element.hasProperty (property))
        {
            // The seed is stored before the flag is released, so whoever sees the flag also sees
            // the new seed.
            seed.store ((juce::int64) element.getProperty (property));
            hasSeed.store (true);
            seedPending.store (true, std::memory_order_release);
        }
        else if (hasSeed.load())
        {
            // Only a seed that was really removed brings back the default; otherwise the generator
            // is left running undisturbed.
            seed.store (defaultSeed);
            hasSeed.store (false);
            seedPending.store (true, std::memory_order_release);
        }
    }
    else if (property == QSIdentifiers::trigger)
    {
        retrigger.store (element.getProperty (property, "none").toString() == "attack");
    }
}

void QSRandomModulator::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree == element)
        readProperty (property);
}

void QSRandomModulator::updatePeriod()
{
    const auto f = frequency.load();
    // 10 Hz at 48000 gives 4800 samples. A zero or negative frequency would give no usable period,
    // so 44100 is used.
    periodSamples.store (f > 0.0f && sampleRate > 0.0 ? (float) (sampleRate / f) : 44100.0f);
}

void QSRandomModulator::applyPendingSeed()
{
    // The exchange clears the flag as it reads it, so one edit restarts the sequence once.
    if (seedPending.exchange (false, std::memory_order_acquire))
        random.setSeed (seed.load());
}

void QSRandomModulator::drawValue()
{
    // The unsigned cast maps the full int range to 0..1, then to -1..1: a u of 3221225472 gives
    // 0.75 and so 0.5. The largest u would round to 1.0f, which the limit prevents.
    const auto u = (juce::uint32) random.nextInt();
    value = 2.0f * juce::jmin ((float) ((double) u * (1.0 / 4294967296.0)), 0.99999988f) - 1.0f;
}

void QSRandomModulator::setSampleRate (double rate)
{
    if (rate == sampleRate)
        return;

    sampleRate = rate;
    updatePeriod();
}

void QSRandomModulator::reset()
{
    seedPending.store (false);
    random.setSeed (seed.load());
    // Puts the count past one second, so in periodic mode the next getNextValue draws at once for
    // periods up to that length.
    counter = (int) (sampleRate + 1.0);
}

void QSRandomModulator::noteStarted()
{
    applyPendingSeed();

    if (mode.load (std::memory_order_relaxed) == noteOnMode)
    {
        drawValue();
        counter = 0;
    }
    else if (retrigger.load (std::memory_order_relaxed))
    {
        reset();
    }
}

float QSRandomModulator::getNextValue()
{
    applyPendingSeed();

    if (mode.load (std::memory_order_relaxed) == periodicMode)
    {
        ++counter;

        if ((float) counter >= periodSamples.load (std::memory_order_relaxed))
        {
            drawValue();
            counter = 0;
        }
    }

    return value;
}

void QSRandomModulator::skip (int numSamples)
{
    if (mode.load (std::memory_order_relaxed) != periodicMode || numSamples <= 0)
        return;

    if (hasSeed.load (std::memory_order_relaxed))
    {
        // Stepping singly keeps the draws independent of block size. From count 0 with period 100,
        // skipping 250 draws twice and leaves 50; the unseeded branch just counts to 250, for one
        // draw at the next getNextValue.
        for (int i = 0; i < numSamples; ++i)
            getNextValue();
    }
    else
    {
        counter += numSamples;
    }
}

float QSRandomModulator::getCurrentValue()
{
    return modAmount.load (std::memory_order_relaxed) * value;
}
