/*
 * Steps through a copied note list with a sample counter and writes the due MIDI events at their
 * offsets. start loads the settings and primes stepCounter; processBlock then compares it with
 * samplesPerStep on each sample, and when a step falls due it counts down heldSteps, starts the
 * notes at position and lets advancePosition choose the next one. heldSteps outlives start and
 * reset, so a later run can still end earlier notes. Rate and length arrive from the element's
 * listener through atomics.
 */
#include "QSSequencePlayer.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"
#include "model/QSPresetDocument.h"

#include <cmath>

namespace
{
float readRate (const juce::ValueTree& element)
{
    const auto value = QSPresetDocument::toFiniteNumber (element.getProperty (QSIdentifiers::rate), 1.0);
    return (float) juce::jlimit ((double) QSSequencePlayer::minimumRate, (double) QSSequencePlayer::maximumRate, value);
}
} // namespace

//==============================================================================
QSSequencePlayer::Sequence::Sequence (juce::ValueTree e) : element (std::move (e))
{
    namespace ID = QSIdentifiers;

    for (const auto& child : element)
    {
        if (!child.hasType (ID::note))
            continue;

        Note entry;
        entry.position = QSPresetDocument::toInteger (child.getProperty (ID::position), -1);
        entry.note = parseNoteNumber (child.getProperty (ID::note, "-1").toString());
        entry.velocity =
            (float) juce::jlimit (0.0, 1.0, QSPresetDocument::toFiniteNumber (child.getProperty (ID::velocity), 1.0));
        // At least one step, because a count of 0 in heldSteps means not sounding, and such a note
        // would get no note-off from the count-down.
        entry.length = juce::jlimit (1, maximumNoteLength, QSPresetDocument::toInteger (child.getProperty (ID::length), 1));
        notes.push_back (entry);
    }

    readRateAndLength();
    element.addListener (this);
}

QSSequencePlayer::Sequence::~Sequence()
{
    element.removeListener (this);
}

void QSSequencePlayer::Sequence::readRateAndLength()
{
    rate.store (readRate (element), std::memory_order_relaxed);
    length.store (QSPresetDocument::toInteger (element.getProperty (QSIdentifiers::length), defaultLength),
                  std::memory_order_relaxed);
}

void QSSequencePlayer::Sequence::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    // Changes in child elements are reported here too, and notes have a length property of their
    // own, so the node is compared as well as the name.
    if (node == element && (property == QSIdentifiers::rate || property == QSIdentifiers::length))
        readRateAndLength();
}

//==============================================================================
QSSequencePlayer::QSSequencePlayer (QSTempoManager& t) : tempo (t)
{
    tempo.addListener (this);
}

QSSequencePlayer::~QSSequencePlayer()
{
    reset();
    tempo.removeListener (this);
}

void QSSequencePlayer::start (Sequence::Ptr newSequence, float newPlaybackRate, int newTranspose, float newVelocityScale,
                              int newLoopMode, int sampleOffset, bool shouldFollowTempo)
{
    sequence = std::move (newSequence);
    position = 0;
    playbackRate = newPlaybackRate;
    rate = sequence != nullptr ? sequence->getRate() : 1.0f;
    transpose = newTranspose;
    velocityScale = juce::jlimit (0.0f, 1.0f, newVelocityScale);
    loopMode = newLoopMode;
    followTempo = shouldFollowTempo;
    // Needs playbackRate, rate and followTempo set above, and must precede the stepCounter line,
    // which uses its result.
    updateSamplesPerStep();

    // Notes still sounding from an earlier run are ended by their count-down as usual.
    state.store (playing, std::memory_order_release);
    // A step fires once the counter exceeds samplesPerStep. Offset 0 fires on the first sample;
    // offset 3 starts at samplesPerStep - 2 and takes three increments, so sample 3 fires.
    stepCounter = samplesPerStep + 1.0f - (float) sampleOffset;
    samplesPlayed = 0;
}

void QSSequencePlayer::stop() noexcept
{
    auto expected = (int) playing;
    state.compare_exchange_strong (expected, stopRequested, std::memory_order_acq_rel);
}

void QSSequencePlayer::reset() noexcept
{
    sequence = nullptr;
    loopMode = 1;
    playbackRate = 1.0f;
    position = 0;
    transpose = 0;
    velocityScale = 1.0f;
    state.store (stopped, std::memory_order_release);
}

void QSSequencePlayer::updateSamplesPerStep() noexcept
{
    const auto beat = followTempo ? tempo.getSamplesPerBeat() : tempo.getSamplesPerBeatAt120();
    samplesPerStep = beat / (rate * playbackRate);
}

void QSSequencePlayer::processBlock (juce::MidiBuffer& midi, int numSamples)
{
    const auto current = getState();

    if (current == stopped)
    {
        stepCounter += (float) numSamples;
        return;
    }

    if (current == stopRequested || sequence == nullptr)
    {
        for (int note = 0; note < 128; ++note)
        {
            if (heldSteps[(size_t) note] > 0)
            {
                midi.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), 0);
                heldSteps[(size_t) note] = 0;
            }
        }

        stepCounter += (float) numSamples;
        state.store (stopped, std::memory_order_release);
        return;
    }

    // Polled once per block, so a rate edit waits for the next block, whereas length is read at
    // each step.
    if (sequence->getRate() != rate)
    {
        rate = sequence->getRate();
        updateSamplesPerStep();
    }

    for (int i = 0; i < numSamples; ++i)
    {
        if (stepCounter <= samplesPerStep)
        {
            stepCounter += 1.0f;
        }
        else
        {
            // Runs before the note-ons, so a note ending and restarting on this step is released
            // first. A length of 2 set at step 0 drops to 1 at step 1 and ends at step 2.
            for (int note = 0; note < 128; ++note)
            {
                auto& held = heldSteps[(size_t) note];

                if (held == 1)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note, (juce::uint8) 0), i);

                if (held > 0)
                    --held;
            }

            for (const auto& step : sequence->getNotes())
            {
                // The untransposed number is checked too: an invalid -1 with transpose 12 would
                // otherwise sound as note 11.
                if (step.position != position || !juce::isPositiveAndBelow (step.note, 128))
                    continue;

                const auto n = step.note + transpose;

                if (!juce::isPositiveAndBelow (n, 128))
                    continue;

                if (heldSteps[(size_t) n] > 0)
                    midi.addEvent (juce::MidiMessage::noteOff (1, n, (juce::uint8) 0), i);

                heldSteps[(size_t) n] = step.length;
                const auto velocity = juce::jlimit (0.0f, 127.0f, std::nearbyint (step.velocity * velocityScale * 127.0f));
                midi.addEvent (juce::MidiMessage::noteOn (1, n, (juce::uint8) velocity), i);
            }

            advancePosition();
            // Keeping the excess carries fractions over: at 2.5 samples per step the counter goes
            // from 3.5 to 2, then from 3 to 1.5, giving gaps of 2 and 3 samples.
            stepCounter -= samplesPerStep - 1.0f;
        }

        ++samplesPlayed;
    }
}

void QSSequencePlayer::advancePosition() noexcept
{
    length = sequence != nullptr ? sequence->getLength() : defaultLength;

    if (length <= 0)
    {
        position = 0;
    }
    else if (length == 2)
    {
        position = position != 1 ? 1 : 0;
    }
    else if (loopMode == 2)
    {
        position = position - 1 < 0 ? length - 1 : position - 1;
    }
    else if (loopMode == 4)
    {
        // Avoids repeating the current step without drawing twice: for length 4 at position 1 the
        // draw is 0, 1 or 2, and 1 becomes 3. Length 1 stays at 0.
        const auto r = random.nextInt (juce::jmax (1, length - 1));
        position = r == position ? length - 1 : r;
    }
    else if (loopMode == 3)
    {
        position = random.nextInt (length);
    }
    else
    {
        ++position;

        // Played once, the sequence keeps counting past its end; the other modes start again.
        if (position >= length && loopMode != 0)
            position = 0;
    }
}

void QSSequencePlayer::tempoChanged (float, float samplesPerBeat)
{
    // stepCounter is kept, so the running step shrinks or stretches with the new tempo.
    const auto beat = followTempo ? samplesPerBeat : tempo.getSamplesPerBeatAt120();
    samplesPerStep = beat / (rate * playbackRate);
}

void QSSequencePlayer::playStateChanged (bool) { }
