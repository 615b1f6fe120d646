/*
 * Builds the modulators of one scope from the preset and runs them over an audio block, leaving
 * one entry per binding in every step. For each step a modulator is fed its outside input, its
 * current value is translated through its bindings into entries, and only then is it advanced, so
 * the entries describe the start of the step. Rebuilding reuses modulators by position, which
 * changes the list that processing walks, so the two must not overlap.
 */
#include "engine/QSModulatorSet.h"

#include "core/QSConstants.h"
#include "core/QSIdentifiers.h"
#include "engine/QSEnvelopeModulator.h"
#include "engine/QSLFOModulator.h"
#include "engine/QSMPEPressureModulator.h"
#include "engine/QSMPETimbreModulator.h"
#include "engine/QSMidiCCModulator.h"
#include "engine/QSMidiVelocityModulator.h"
#include "engine/QSModulationData.h"
#include "engine/QSModulatorHost.h"
#include "engine/QSRandomModulator.h"

QSModulatorSet::QSModulatorSet (QSModulatorHost* owningHost, QSInstrument* owningInstrument) :
    host (owningHost), instrument (owningInstrument)
{
}

QSModulatorSet::~QSModulatorSet() = default;

std::unique_ptr<QSModulator> QSModulatorSet::makeModulator (const juce::ValueTree& child) const
{
    const auto type = child.getType();

    if (type == QSIdentifiers::envelope)
        return std::make_unique<QSEnvelopeModulator> (instrument, child);
    if (type == QSIdentifiers::lfo)
        return std::make_unique<QSLFOModulator> (host, instrument, child);
    if (type == QSIdentifiers::midiCC)
        return std::make_unique<QSMidiCCModulator> (host, instrument, child);
    if (type == QSIdentifiers::midiVelocity)
        return std::make_unique<QSMidiVelocityModulator> (host, instrument, child);
    if (type == QSIdentifiers::mpeTimbre)
        return std::make_unique<QSMPETimbreModulator> (instrument, child);
    if (type == QSIdentifiers::mpePressure)
        return std::make_unique<QSMPEPressureModulator> (instrument, child);
    if (type == QSIdentifiers::random)
        return std::make_unique<QSRandomModulator> (host, instrument, child);

    // An element of another type gives null, which the caller passes over.
    return {};
}

void QSModulatorSet::createModulators (const juce::ValueTree& modulatorsTree, double rate, int scope)
{
    sampleRate = (int) rate;
    const auto wantedScope = scope == voiceScope ? juce::String ("voice") : juce::String ("global");
    int taken = 0;

    for (const auto& child : modulatorsTree)
    {
        // An element without a scope counts as global, and case does not matter: "Voice" is taken
        // as voice.
        const auto childScope = child.getProperty (QSIdentifiers::scope, "global").toString().toLowerCase();

        if (childScope != wantedScope)
            continue;

        const auto type = child.getType();
        // Gives null once taken is past the end of the list, which leads to a new modulator being
        // added.
        auto* existing = modulators[taken];

        // Reuse goes by position and type, keeping the object and updating it in place. If the
        // list holds lfo, envelope, envelope and the lfo is deleted from the preset, slot 0 gets a
        // new envelope, slot 1 is reused and slot 2 is removed at the end.
        if (existing != nullptr && existing->getType() == type)
        {
            existing->setValueTree (child);
            existing->setSampleRate (sampleRate);
            ++taken;
            continue;
        }

        auto fresh = makeModulator (child);

        // The slot is not used up, so the next element is compared with the same existing
        // modulator.
        if (fresh == nullptr)
            continue;

        fresh->setSampleRate (sampleRate);

        // Replacing a slot deletes the modulator that was there.
        if (taken < modulators.size())
            modulators.set (taken, fresh.release(), true);
        else
            modulators.add (fresh.release());

        ++taken;
    }

    if (modulators.size() > taken)
        modulators.removeRange (taken, modulators.size() - taken);
}

// The number of entries this set can write into one step, counting MPE modulators even while MPE
// is off. A step with less capacity than this drops the entries that come last.
int QSModulatorSet::getNumModulations() const
{
    int total = 0;

    for (auto* modulator : modulators)
        total += modulator->getNumBindings();

    return total;
}

void QSModulatorSet::noteStarted()
{
    for (auto* modulator : modulators)
        modulator->noteStarted();
}

void QSModulatorSet::noteStopped()
{
    for (auto* modulator : modulators)
        modulator->noteStopped();
}

void QSModulatorSet::reset()
{
    for (auto* modulator : modulators)
        modulator->reset();
}

void QSModulatorSet::setSampleRate (double rate)
{
    sampleRate = (int) rate;

    for (auto* modulator : modulators)
        modulator->setSampleRate (sampleRate);
}

void QSModulatorSet::feedInput (QSModulator& modulator)
{
    // The casts are unchecked and go by kind alone, so a class that reports one of these kinds
    // must be of the type cast to here. Other kinds take no input from the set.
    switch (modulator.getKind())
    {
        case QSModulator::Kind::mpeTimbre:
            static_cast<QSMPEModulator&> (modulator).setInput (timbre);
            break;
        case QSModulator::Kind::mpePressure:
            static_cast<QSMPEModulator&> (modulator).setInput (pressure);
            break;
        case QSModulator::Kind::midiVelocity:
            static_cast<QSMidiVelocityModulator&> (modulator).setValue (velocity);
            break;
        case QSModulator::Kind::midiCC:
        {
            auto& cc = static_cast<QSMidiCCModulator&> (modulator);
            const auto number = cc.getNumber();

            // Every step reads the controller's current value, in voice sets as in the global one.
            if (number >= 0 && number <= 127 && host != nullptr)
            {
                // Held to 1..16, the channels the host accepts.
                const auto c = juce::jlimit (1, 16, cc.getChannelFor (channel));
                // Brings 0..127 to 0..1: a controller at 127 gives 1, one at 64 about 0.504.
                cc.setValue ((float) host->getControllerValue (c, number) / 127.0f);
            }

            break;
        }
        default:
            break;
    }
}

void QSModulatorSet::writeEntries (QSModulator& modulator, QSModulationData& data, int step)
{
    if (modulator.getNumBindings() == 0)
        return;

    // Read once, so all bindings of the modulator translate the same value even if its amount is
    // edited meanwhile.
    const auto v = (double) modulator.getCurrentValue();
    QSModulationEntry entry;

    for (auto* binding : modulator.getBindings())
    {
        // One snapshot per entry, so the target and the translation belong together even when the
        // element is edited meanwhile.
        const auto settings = binding->getSettings();
        entry.level = settings->level;
        entry.type = settings->type;
        entry.parameter = settings->parameter;
        entry.groupIndex = settings->groupIndex;
        entry.effectIndex = settings->effectIndex;
        // Keeps the copy below inside the entry's fixed tag array; tags past maxTags are left out.
        entry.numTags = juce::jlimit (0, QSModulationTarget::maxTags, settings->numTags);
        std::copy (settings->tags.begin(), settings->tags.begin() + entry.numTags, entry.tags.begin());
        entry.mode = settings->modBehavior;
        entry.value = (double) settings->translate (v, binding->getInputMin(), binding->getInputMax());
        data.addEntry (step, entry);
    }
}

// Entries are added to what the data already holds, with steps counted from 0 in each call.
// Several sets can therefore fill the same object, and the caller has to empty it between blocks.
void QSModulatorSet::process (QSModulationData& data, int numSamples)
{
    if (numSamples <= 0)
        return;

    constexpr int stepSize = QSConstants::modulationStepSize;

    for (int start = 0, step = 0; start < numSamples; start += stepSize, ++step)
    {
        // The last step may be short: with steps of 64, a block of 150 samples gives 64, 64 and
        // 22.
        const auto length = juce::jmin (stepSize, numSamples - start);

        for (auto* modulator : modulators)
        {
            const auto kind = modulator->getKind();

            // With MPE off these modulators write no entries and are not advanced either, so they
            // stay where they were.
            if (!mpeEnabled && (kind == QSModulator::Kind::mpeTimbre || kind == QSModulator::Kind::mpePressure))
                continue;

            feedInput (*modulator);
            writeEntries (*modulator, data, step);
            // Together with the call below this advances by exactly the step's length: 63 and 1
            // for a full step of 64, 0 and 1 for a step of one sample.
            modulator->skip (length - 1);
            modulator->getNextValue();
        }
    }
}
