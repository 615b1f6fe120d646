/*
 * Renders an oscillator note for a voice: startNote picks a fresh oscillator and sets envelope and
 * gains, and each renderNextBlock call turns the note into audio until the envelope or a fade
 * ends. A block is cut into pieces that fit the arrays; computeBlockParameters fills frequencies
 * and gains for a piece, then renderPiece runs the oscillator through them, applies effects and
 * fade, and routes the result. samplesPlayed carries the glide's clock from one piece to the next.
 * prepare has to size the buffers beforehand, because rendering does not grow them.
 */
#include "QSOscillatorPlayer.h"

#include "core/QSConstants.h"
#include "engine/QSBinding.h"
#include "engine/QSBusBuffer.h"
#include "engine/QSMPESampler.h"
#include "engine/QSModulationData.h"
#include "engine/QSOscillatorSound.h"
#include "engine/QSTuningManager.h"
#include "model/QSGroup.h"
#include "model/QSInstrument.h"

#include <cmath>

namespace
{
constexpr int stepSize = QSConstants::modulationStepSize;

// Rounds up to whole steps, with one step as the minimum. With 64-sample steps, 500 gives (500 +
// 63) / 64 = 8 steps, so 512, and 0 gives 64.
int roundUpToStep (int numSamples) noexcept
{
    return juce::jmax (1, (numSamples + stepSize - 1) / stepSize) * stepSize;
}

/** The entries step j of the block reads: its own list, the last filled one when the data has
    fewer, none when nothing was filled. */
const QSModulationData::Step* stepEntries (const QSModulationData* modulation, int step) noexcept
{
    if (modulation == nullptr || !modulation->hasModulations())
        return nullptr;

    // Bounded by both counts, so an index past the filled steps lands on the last one: with 3
    // filled, step 5 reads step 2.
    const auto last = juce::jmin (modulation->getNumUsedSteps(), modulation->getNumSteps()) - 1;

    if (last < 0)
        return nullptr;

    return &modulation->getStep (juce::jmin (step, last));
}

// Compares with a tolerance relative to the larger value, but at least one float epsilon, so that
// rounding noise in a gain target does not set a new ramp going.
bool differs (float a, float b) noexcept
{
    return std::abs (a - b) > std::numeric_limits<float>::epsilon() * juce::jmax (1.0f, std::abs (a), std::abs (b));
}
} // namespace

// The player number is added to the seed so that players built in the same millisecond still draw
// different noise. Without a sampler there are no wave tables, so the sine, saw and square members
// stay empty, and makeOscillator relies on that to know whether it may read the tables.
QSOscillatorPlayer::QSOscillatorPlayer (QSMPESampler* samplerToUse, QSTuningManager* tuningToUse, QSTempoManager* tempoToUse,
                                        int number) :
    QSSoundPlayer (samplerToUse, tuningToUse, tempoToUse, number), noiseSeeds (juce::Time::currentTimeMillis() * 1000 + number)
{
    if (samplerToUse != nullptr)
    {
        const auto& tables = samplerToUse->getWaveTables();
        sineOscillator.emplace (tables.sineTable);
        sawOscillator.emplace (tables.sawTables);
        squareOscillator.emplace (tables.squareTables);
        oscillator = &*sineOscillator;
    }

    noiseOscillator.emplace (noiseSeeds.nextInt64());
    pluckOscillator.emplace();

    prepare (getSampleRate(), initialBlockCapacity);
}

QSOscillatorPlayer::~QSOscillatorPlayer() = default;

void QSOscillatorPlayer::prepare (double newSampleRate, int blockSize)
{
    setSampleRate (newSampleRate);

    // A capacity of whole steps is what lets renderNextBlock convert a piece's offset into a step
    // index without a remainder.
    const auto wanted = roundUpToStep (blockSize);

    // The arrays grow but do not shrink; a smaller block size keeps the larger capacity.
    if (wanted > arrayCapacity)
    {
        for (auto* array : { &leftGains, &rightGains, &frequencies })
            array->assign ((size_t) wanted, 0.0f);

        arrayCapacity = wanted;
    }

    work.setSize (2, arrayCapacity, false, true, false);
}

// A null sound gives false, since dynamic_cast passes null through.
bool QSOscillatorPlayer::canPlaySound (const juce::SynthesiserSound* soundToTest) const noexcept
{
    return dynamic_cast<const QSOscillatorSound*> (soundToTest) != nullptr;
}

float QSOscillatorPlayer::tunedNote (int noteNumber) const noexcept
{
    return tuning != nullptr ? tuning->getTunedNote (noteNumber) : (float) noteNumber;
}

// Equal temperament around note 69 = 440 Hz, so 57 gives 220 Hz. A result too large for a float
// becomes 0 rather than infinity.
float QSOscillatorPlayer::noteFrequency (double noteNumber) noexcept
{
    const auto frequency = (float) (440.0 * std::pow (2.0, (noteNumber - 69.0) / 12.0));
    return std::isfinite (frequency) ? frequency : 0.0f;
}

// emplace destroys the previous oscillator of that kind and builds a new one in the same storage,
// so the returned pointer belongs to this player and must not be deleted. Saw and square fall
// through to the sine when their tables are absent; noise and pluck need no tables. Returns null
// when the sine is empty too.
QSOscillator* QSOscillatorPlayer::makeOscillator (const QSOscillatorSound& oscillatorSound) noexcept
{
    switch (oscillatorSound.getWaveform())
    {
        case QSOscillatorSound::saw:
            if (sawOscillator.has_value())
                return &sawOscillator.emplace (sampler->getWaveTables().sawTables);
            break;

        case QSOscillatorSound::square:
            if (squareOscillator.has_value())
                return &squareOscillator.emplace (sampler->getWaveTables().squareTables);
            break;

        case QSOscillatorSound::noise:
            return &noiseOscillator.emplace (noiseSeeds.nextInt64());

        case QSOscillatorSound::pluck:
        {
            auto& pluck = pluckOscillator.emplace();
            pluck.setDamping (oscillatorSound.getDamping());
            pluck.setNoiseMix (juce::jlimit (0.0f, 1.0f, oscillatorSound.getPluckType()));
            return &pluck;
        }

        case QSOscillatorSound::triangle: // the instrument has no triangle table; it plays the sine
        case QSOscillatorSound::sine:
        default:
            break;
    }

    if (sineOscillator.has_value())
        return &sineOscillator.emplace (sampler->getWaveTables().sineTable);

    return nullptr;
}

void QSOscillatorPlayer::startNote (int noteToStart, float velocity, const juce::SynthesiserSound::Ptr& soundToStart,
                                    juce::int64 newStartCounter, double heldSeconds)
{
    const auto* oscillatorSound = dynamic_cast<const QSOscillatorSound*> (soundToStart.get());

    // Leaves the current note untouched when the sound is of another kind.
    if (oscillatorSound == nullptr)
        return;

    note = noteToStart;
    sound = soundToStart;
    startCounter = newStartCounter;
    samplesPlayed = 0;

    oscillator = makeOscillator (*oscillatorSound);

    if (oscillator != nullptr)
    {
        // The cast drops the fraction, so note 60 with a tuning of 0.5 starts as 60. This is a
        // starting pitch; renderPiece sets the frequency, fractions included, before each sample.
        const auto startNoteNumber = (int) ((double) noteToStart + oscillatorSound->getTuning());
        oscillator->setFrequency (noteFrequency (tunedNote (startNoteNumber)), (float) sampleRate);
        oscillator->reset();
        oscillator->excite (velocity);
    }

    // Rate and settings go in before recalculate, and noteOn comes last, so the attack starts from
    // this sound's values and not those of the player's previous note.
    envelope.setSampleRate (sampleRate);
    envelope.settings = oscillatorSound->getEnvelope();
    envelope.recalculate();
    envelope.noteOn();

    releaseTriggerGain = 1.0f;

    // The gain shrinks by the decay fraction for each second the key was held: a decay of 0.5
    // after 2 seconds gives 0.5 * 0.5 = 0.25, and 0 seconds gives 1.
    if (const auto decay = oscillatorSound->getReleaseTriggerDecay(); decay > 0.0f)
        releaseTriggerGain = juce::jlimit (0.0f, 1.0f, (float) std::pow (1.0 - (double) decay, heldSeconds));

    // Track blends between ignoring velocity (0) and following it fully (1): 0.5 with velocity 0.4
    // gives 0.2 + 1 - 0.5 = 0.7.
    if (const auto track = oscillatorSound->getAmpVelTrack(); track > 0.0f)
        velocityGainLeft = velocityGainRight = (track * velocity + 1.0f - track) * releaseTriggerGain;
    else
        velocityGainLeft = velocityGainRight = releaseTriggerGain;

    // Both ramps start from silence, so the first step glides up to its target instead of jumping,
    // and no gain is left over from the previous note.
    gainLeft.setCurrentAndTargetValue (0.0f);
    gainRight.setCurrentAndTargetValue (0.0f);

    acquireEffectChain (oscillatorSound->getGroupIndex());
}

void QSOscillatorPlayer::stopNote (bool allowTailOff)
{
    if (!allowTailOff)
    {
        resetPlayingState();
        return;
    }

    // noteOff goes idle at once (level 0) when the release is 0; the next render frees the player.
    if (!envelope.isIdle())
        envelope.noteOff();
}

void QSOscillatorPlayer::clear() noexcept
{
    resetPlayingState();
}

void QSOscillatorPlayer::setPitchBend (double semitones) noexcept
{
    // Stored even when nothing plays, because computeBlockParameters adds it to the pitch of each
    // step.
    pitchBend = semitones;

    if (note < 0 || oscillator == nullptr)
        return;

    if (const auto* oscillatorSound = dynamic_cast<const QSOscillatorSound*> (sound.get()))
    {
        const auto bentNote = (int) ((double) note + oscillatorSound->getTuning() + semitones);
        oscillator->setFrequency (noteFrequency (tunedNote (bentNote)), (float) sampleRate);
    }
}

// Maps the pan to q in 0..1 and reads sin((1 - q) * pi / 2) for left and sin(q * pi / 2) for
// right. Pan 0 gives q = 0.5: in a 2048-point cycle that is index 256, an eighth of a turn, so
// both sides get about 0.707. Pan -1 gives 1 and 0. A pan that is not finite counts as centre, and
// a table too short to read gives unity gains.
std::pair<float, float> QSOscillatorPlayer::panGains (const juce::AudioBuffer<float>& sineTable, float pan) noexcept
{
    // The table's last sample is not counted as part of the cycle.
    const auto size = sineTable.getNumSamples() - 1;

    if (size <= 0)
        return { 1.0f, 1.0f };

    const auto p = std::isfinite (pan) ? juce::jlimit (-1.0f, 1.0f, pan) : 0.0f;
    const auto q = p / 2.0f + 0.5f;
    const auto* table = sineTable.getReadPointer (0);

    // sin (x * pi / 2) sits at index x * N / 4 of the N-point table.
    const auto read = [table, size] (float x)
    {
        auto index = (int) std::lround ((double) x * size / 4.0) % size;
        if (index < 0)
            index += size;
        return table[index];
    };

    return { read (1.0f - q), read (q) };
}

// Moves the envelope and both gain ramps forward by numSamples, so it must run exactly once for
// each piece, in order. It reads the sampler's sine table without a null check; renderNextBlock
// has already returned if there is no sampler.
void QSOscillatorPlayer::computeBlockParameters (int numSamples, int firstStep, const QSOscillatorSound& oscillatorSound,
                                                 const QSModulationData* modulation) noexcept
{
    const auto* instrument = sampler != nullptr ? sampler->getInstrument() : nullptr;
    const auto* group = oscillatorSound.getGroup();
    const auto rootNote = oscillatorSound.getRootNote();
    const auto keyTrack = (double) oscillatorSound.getPitchKeyTrack();
    const auto rootFrequency = 440.0 * std::pow (2.0, (rootNote - 69) / 12.0);
    // The sound's own pan takes no modulation here, so one lookup serves all steps.
    const auto soundPan = panGains (sampler->getWaveTables().sineTable, oscillatorSound.getPan());
    // An empty step stands in when there is no modulation, which spares the code below any null
    // checks.
    const QSModulationData::Step noEntries;

    for (int k = 0; k < numSamples; k += stepSize)
    {
        const auto length = juce::jmin (stepSize, numSamples - k);
        const auto* found = stepEntries (modulation, firstStep + k / stepSize);
        const auto& entries = found != nullptr ? *found : noEntries;

        // Pitch, with the glide from the previous note linear in semitones.
        const auto elapsed = (double) (samplesPlayed + k) / juce::jmax (sampleRate, 1.0);
        auto playedNote = (double) tunedNote (note);

        // A glideFromNote of -1 means no glide. Gliding from 60 to 64 over 0.1 s, the note is 61
        // after 0.025 s (progress 0.25); a glide time of 0 arrives at once.
        if (glideFromNote != -1 && (double) glideFromNote != playedNote)
        {
            const auto progress = glideTime > 0.0f ? juce::jmin (1.0, elapsed / (double) glideTime) : 1.0;

            if (progress < 1.0)
                playedNote = glideFromNote + (playedNote - glideFromNote) * progress;
        }

        const auto pitch = (double) oscillatorSound.getModulatedTuning (entries) + playedNote + pitchBend;
        // Key tracking scales the distance from the root note. With 1 the root cancels out and the
        // pitch is followed exactly; with 0 each note sounds at the root's frequency. Root 60,
        // pitch 72 and track 0.5 give 6 semitones above the root, about 370 Hz.
        auto frequency = (float) (rootFrequency * std::pow (2.0, (pitch - rootNote) * keyTrack / 12.0));

        if (!std::isfinite (frequency))
            frequency = 0.0f;

        const auto volume = oscillatorSound.getModulatedVolume (entries);

        // One envelope value per step; the envelope still moves on by the whole step.
        const auto level = juce::jmin (1.0f, envelope.getNextSample());
        // Together with the sample just taken this advances the envelope by length, which is
        // shorter than a step at the end of an uneven block.
        envelope.skip (length - 1);

        // Three equal-power pans in a row: the instrument's, the group's and the sound's own.
        double globalPan = instrument != nullptr ? instrument->getGlobalPan() : 0.0;
        double groupPan = group != nullptr ? group->getGroupPan() : 0.0;

        // Matching entries chain: each one is applied to the pan left by the one before it.
        for (const auto& entry : entries)
        {
            if (entry.type == QSBindingType::amp && entry.level == QSBindingLevel::instrument
                && entry.parameter == QSBindingParameter::PAN)
                globalPan = entry.applyTo (globalPan);

            if (group != nullptr
                && QSModulationData::entryMatches (entry, QSBindingType::amp, QSBindingLevel::group, QSBindingParameter::PAN,
                                                   group->getIndex(), -1, group->getTagIndices(), group->getTagCount()))
                groupPan = entry.applyTo (groupPan);
        }

        const auto& sine = sampler->getWaveTables().sineTable;
        const auto instrumentPan = panGains (sine, (float) globalPan);
        const auto ownGroupPan = panGains (sine, (float) groupPan);
        // The gains multiply, so three centred pans give 0.707 cubed, about 0.354 per side.
        const auto panLeft = instrumentPan.first * ownGroupPan.first * soundPan.first;
        const auto panRight = instrumentPan.second * ownGroupPan.second * soundPan.second;

        auto targetLeft = panLeft * level * velocityGainLeft * volume;
        auto targetRight = panRight * level * velocityGainRight * volume;

        // Keeps an infinite or NaN volume or pan out of the ramps, and so out of the output.
        if (!std::isfinite (targetLeft))
            targetLeft = 0.0f;
        if (!std::isfinite (targetRight))
            targetRight = 0.0f;

        if (differs (targetLeft, gainLeft.getTargetValue()))
            gainLeft.setTargetValue (targetLeft);
        if (differs (targetRight, gainRight.getTargetValue()))
            gainRight.setTargetValue (targetRight);

        // Frequency holds still for the whole step, while the gains move per sample to smooth over
        // the step changes.
        for (int i = k; i < k + length; ++i)
        {
            frequencies[(size_t) i] = frequency;
            leftGains[(size_t) i] = gainLeft.getNextValue();
            rightGains[(size_t) i] = gainRight.getNextValue();
        }
    }
}

void QSOscillatorPlayer::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, const juce::OwnedArray<QSBusBuffer>& busBuffers,
                                          int startSample, int numSamples, const QSModulationData* modulation)
{
    juce::ScopedNoDenormals noDenormals;

    const auto* oscillatorSound = dynamic_cast<const QSOscillatorSound*> (sound.get());

    // A capacity of 0 would keep the loop below from advancing.
    if (oscillatorSound == nullptr || note < 0 || sampler == nullptr || numSamples <= 0 || arrayCapacity <= 0)
        return;

    // Pieces are whole steps long, so a piece's steps line up with the block's.
    for (int done = 0; done < numSamples && !isFree(); done += arrayCapacity)
        renderPiece (outputBuffer, busBuffers, startSample + done, juce::jmin (arrayCapacity, numSamples - done), done / stepSize,
                     *oscillatorSound, modulation);
}

void QSOscillatorPlayer::renderPiece (juce::AudioBuffer<float>& outputBuffer, const juce::OwnedArray<QSBusBuffer>& busBuffers,
                                      int startSample, int numSamples, int firstStep, const QSOscillatorSound& oscillatorSound,
                                      const QSModulationData* modulation)
{
    // Comes before the idle check because it moves the envelope: one that ends within this piece
    // frees the player here, and the piece is not rendered.
    computeBlockParameters (numSamples, firstStep, oscillatorSound, modulation);

    // An envelope that has ended frees the player before it renders anything of the block.
    if (envelope.isIdle())
    {
        resetPlayingState();
        return;
    }

    // Keeps the allocation: the work block was sized in prepare.
    work.setSize (2, numSamples, false, false, true);
    // Leaves silence for the effect chain when there is no oscillator to fill the block.
    work.clear();

    auto* left = work.getWritePointer (0);
    auto* right = work.getWritePointer (1);
    const auto rate = (float) sampleRate;

    if (oscillator != nullptr)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            oscillator->setFrequency (frequencies[(size_t) i], rate);
            const auto x = oscillator->getNextSample();
            left[i] = x * leftGains[(size_t) i];
            right[i] = x * rightGains[(size_t) i];
        }
    }

    // Runs before the fade-out, so the fade also covers what the effects add.
    if (effectChain != nullptr)
        effectChain->process (work, noMidi, modulation);

    const auto fadeEnded = applyFadeOut (work, numSamples);

    routeToOutputs (OutputTargets::of (oscillatorSound), outputBuffer, busBuffers, work, startSample, numSamples);

    samplesPlayed += numSamples;

    // Freed after routing, so the last faded samples still reach the outputs; renderNextBlock then
    // sees a free player and stops its loop.
    if (fadeEnded)
        resetPlayingState();
}
