/*
 * Renders one sampled note into the output, piece by piece. For a piece, computeSteps first turns
 * pitch, glide, envelope, pan and velocity into a plan of short steps. renderFromMemory or
 * renderFromStream then follows that plan with linear interpolation and leaves its frames in the
 * work buffer, which the effect chain, the volume, the fade-out and the output routing take in
 * that order. The two renderers keep separate positions, and startNote picks the one a note uses.
 * Both report the end of the sound through a flag, on which renderNextBlock frees the player or
 * holds it for a pending retrigger.
 */
#include "QSWavePlayer.h"

#include "core/QSConstants.h"
#include "engine/QSBinding.h"
#include "engine/QSBusBuffer.h"
#include "engine/QSMPESampler.h"
#include "engine/QSMPESamplerVoice.h"
#include "engine/QSTempoManager.h"
#include "engine/QSTuningManager.h"
#include "model/QSGroup.h"
#include "model/QSInstrument.h"
#include "model/QSSampleTag.h"
#include "processor/effects/QSFilterProcessor.h"
#include "processor/effects/QSOnePoleLowPassFilterProcessor.h"

#include <cmath>

namespace
{
// Samples per control step: ratio and envelope level are worked out once per step and hold for its
// length, so a larger value costs less and follows modulation more coarsely.
constexpr int stepSize = QSConstants::modulationStepSize;
// Gain targets that move by no more than this are not passed on, which keeps a steady gain out of
// the slower per-sample ramp path. The comparison is with the target last set, so a slow drift
// still gets through once it has added up.
constexpr float gainTolerance = 1.0e-6f;

/** sqrt (1 - i / 100): the equal-power loop crossfade, read at the rounded position. */
struct EqualPowerTable
{
    // Entry 0 is 1 and entry 100 is 0. The squares of entries i and 100 - i add up to 1, which is
    // what keeps the power level through a fade: both sides read 0.707 at entry 50.
    EqualPowerTable()
    {
        for (int i = 0; i < 101; ++i)
            gains[(size_t) i] = std::sqrt (1.0f - (float) i / 100.0f);
    }

    std::array<float, 101> gains {};
};

// Filled during static initialisation, so rendering only reads it and no square root is taken per
// frame.
const EqualPowerTable equalPowerTable;

// One corner of a velocity curve. lookUp expects the corners in strictly rising velocity, since it
// divides by the distance between neighbours.
struct VelocityPoint
{
    float velocity;
    float hz;
};

// The last corner sits just above 1, so full velocity still falls inside the last segment: 11000 +
// 11000 * 0.1 / 0.1001 gives about 21989 Hz.
constexpr std::array<VelocityPoint, 7> filterVelocityTable { { { 0.0f, 140.0f },
                                                               { 0.3f, 350.0f },
                                                               { 0.4f, 450.0f },
                                                               { 0.5f, 1100.0f },
                                                               { 0.7f, 4100.0f },
                                                               { 0.9f, 11000.0f },
                                                               { 1.0001f, 22000.0f } } };

// Differs from the filter table in its first two corners only, where it goes lower: 33 and 150 Hz
// instead of 140 and 350.
constexpr std::array<VelocityPoint, 7> onePoleVelocityTable { { { 0.0f, 33.0f },
                                                                { 0.3f, 150.0f },
                                                                { 0.4f, 450.0f },
                                                                { 0.5f, 1100.0f },
                                                                { 0.7f, 4100.0f },
                                                                { 0.9f, 11000.0f },
                                                                { 1.0001f, 22000.0f } } };

// Straight lines between the corners, with the end values held outside them. In the filter table,
// velocity 0.6 lies halfway between 0.5 (1100 Hz) and 0.7 (4100 Hz) and gives 2600 Hz.
float lookUp (const std::array<VelocityPoint, 7>& table, float velocity) noexcept
{
    if (velocity <= table.front().velocity)
        return table.front().hz;

    for (size_t i = 1; i < table.size(); ++i)
        if (velocity <= table[i].velocity)
        {
            const auto& a = table[i - 1];
            const auto& b = table[i];
            return a.hz + (b.hz - a.hz) * (velocity - a.velocity) / (b.velocity - a.velocity);
        }

    return table.back().hz;
}

// Behaviour 1 adds to the current value, 2 multiplies it, and any other number replaces it.
double combine (int behaviour, double current, double value) noexcept
{
    return behaviour == 1 ? current + value : behaviour == 2 ? current * value : value;
}

// Used for steps without modulation, so that the tuning and pan code can work on a reference and
// simply find no entries.
const QSModulationData::Step emptyStep;

/** The preset's own cutoff or resonance of a borrowed chain's processor. A velocity binding that
    adds or multiplies combines with it, not with what the chain's previous note left behind. The
    chains of a pool stay bound to their settings for the pool's life, and the values are atomics,
    so this read is safe on the audio thread. */
double baseValue (const QSModulatableProcessorBase& processor, bool cutoff, float fallback) noexcept
{
    if (const auto* setting = processor.getEffectSetting().get())
    {
        const auto value = cutoff ? setting->frequency.load() : setting->resonance.load();

        // A negative setting counts as not set and falls through to the fallback, which the
        // callers fill with the processor's current value.
        if (value >= 0.0f)
            return (double) value;
    }

    return (double) fallback;
}
} // namespace

QSWavePlayer::QSWavePlayer (QSMPESampler* samplerToUse, QSTuningManager* tuningToUse, QSTempoManager* tempoToUse,
                            std::shared_ptr<QSStreamingThreadPool> threadPool, int number) :
    QSSoundPlayer (samplerToUse, tuningToUse, tempoToUse, number), loader (std::move (threadPool))
{
    // The volume ramp lasts exactly one step, so a target set at the start of a step is reached by
    // its end.
    volumeGain.reset (stepSize);
    volumeGain.setCurrentAndTargetValue (1.0f);
    resizeBuffers();
}

QSWavePlayer::~QSWavePlayer() = default;

//==============================================================================
void QSWavePlayer::prepare (double newSampleRate, int newBlockSize)
{
    setSampleRate (newSampleRate);
    // At least one sample: with a block size of zero the loop in renderNextBlock would take pieces
    // of no length and not move on.
    blockSize = juce::jmax (1, newBlockSize);
    resizeBuffers();
}

void QSWavePlayer::setBlockSize (int newBlockSize)
{
    prepare (sampleRate, newBlockSize);
}

// Sizes the working storage for pieces of up to blockSize samples, the limit renderNextBlock keeps
// to. It allocates, so it must not run during rendering, and it drops the step plan and the
// carried stream frames.
void QSWavePlayer::resizeBuffers()
{
    const auto windowFrames = getWindowFrames (blockSize);

    scratch.setSize (2, blockSize);
    work.setSize (2, blockSize);
    gainCurve.setSize (1, blockSize);
    scratch.clear();
    work.clear();
    gainCurve.clear();

    leftGains.assign ((size_t) blockSize + 1, 0.0f);
    rightGains.assign ((size_t) blockSize + 1, 0.0f);
    // The step count is rounded up, with one entry to spare. If a step is 32 samples, a block of
    // 100 needs (100 + 31) / 32 = 4 entries, the last one for a short step of 4.
    steps.assign ((size_t) (blockSize + stepSize - 1) / stepSize + 1, StepPlan {});
    numSteps = 0;

    // The window is needed by streaming notes, which any player may get: it is always made whole.
    window.setSize (2, windowFrames);
    window.clear();
    carry.setSize (2, windowGuardFrames);
    carry.clear();
    carryCount = 0;

    // One streamed piece asks for at most this many frames, since renderFromStream caps its fetch
    // at the window's length.
    loader.setMinimumFrames (windowFrames);
}

//==============================================================================
void QSWavePlayer::freePlayer()
{
    // The voice lets go of the player before the state is cleared. Afterwards samplerSound is
    // null, so code that calls this must return, or test isFree, before it touches the sound
    // again.
    if (auto* voice = owner)
        voice->removePlayer (this);

    reset();
}

// Puts the player back to holding no note but leaves the buffers at their size, so the next note
// needs no new storage here.
void QSWavePlayer::reset()
{
    loader.detach();
    memoryBuffer = nullptr; // the file keeps every buffer it handed out: this never frees

    if (auto* chain = getEffectChain())
        chain->reset();

    samplerSound = nullptr;
    memoryPosition = streamPosition = 0.0;
    samplesPlayed = 0;
    delayRemaining = 0;
    // Minus one means that no repeat is due. The countdown in renderNextBlock acts on positive
    // values only.
    retriggerRemaining = -1;
    retriggerEnabled = false;
    finished = false;
    streamEnded = false;
    carryCount = 0;
    releaseTriggerGain = 1.0f;
    volumeGain.setCurrentAndTargetValue (1.0f);
    resetPlayingState();
}

// Turns a time into output samples: unit 1 is beats, unit 2 is samples, and any other unit is
// seconds. Half a beat at 120 BPM and 44100 Hz is 0.5 / 2 * 44100 = 11025 samples. The negated
// test sends NaN to zero along with zero and negative amounts.
juce::int64 QSWavePlayer::toSamples (float amount, int unit) const noexcept
{
    if (!(amount > 0.0f))
        return 0;

    double samples = 0.0;

    if (unit == 1)
    {
        const auto bpm = tempo != nullptr ? (double) tempo->getBpm() : (double) QSTempoManager::defaultBpm;
        samples = bpm > 0.0 ? (double) amount / (bpm / 60.0) * sampleRate : 0.0;
    }
    else if (unit == 2)
        samples = (double) amount;
    else
        samples = (double) amount * sampleRate;

    return (juce::int64) std::llround (samples);
}

// Shared by startNote and retrigger, which both make sure that a sound is set first. Both
// positions go to the start frame whichever engine is in use, and the carried frames are dropped
// because they belong to the old stream position. Delay and interval are read again from the
// sound.
void QSWavePlayer::restartPositions()
{
    const auto startFrame = samplerSound != nullptr ? (double) juce::jmax (0, samplerSound->getStart()) : 0.0;
    memoryPosition = streamPosition = startFrame;
    samplesPlayed = 0;
    carryCount = 0;
    streamEnded = false;

    delayRemaining = toSamples (samplerSound->getDelay(), samplerSound->getDelayUnit());
    retriggerEnabled = samplerSound->isRetriggerEnabled();
    const auto interval = toSamples (samplerSound->getRetriggerInterval(), samplerSound->getRetriggerIntervalUnit());
    // An interval that rounds to zero samples turns the repeat off, instead of restarting the note
    // after every piece.
    retriggerRemaining = retriggerEnabled && interval > 0 ? interval : -1;
    finished = false;
}

//==============================================================================
void QSWavePlayer::startNote (int noteToPlay, float velocity, const juce::SynthesiserSound::Ptr& soundToPlay, double bend,
                              juce::int64 counter, double heldSeconds)
{
    // The player is still busy with another note, which is cut off here. Repeat and delay are
    // cleared first so that nothing of the old note stays pending.
    if (sound != nullptr || !isFree())
    {
        retriggerEnabled = false;
        retriggerRemaining = -1;
        delayRemaining = 0;
        freePlayer();
    }

    note = noteToPlay;
    startCounter = counter;
    sound = soundToPlay;
    pitchBend = bend;

    samplerSound = dynamic_cast<QSSamplerSound*> (soundToPlay.get());
    auto* file = samplerSound != nullptr ? samplerSound->getFile() : nullptr;

    // Without a file the note keeps its player but has no sampler sound. The next renderNextBlock
    // finds the null and frees the player.
    if (file == nullptr)
    {
        samplerSound = nullptr;
        return;
    }

    const auto decay = samplerSound->getReleaseTriggerDecay();
    releaseTriggerGain = 1.0f;

    // A release-triggered sound gets quieter the longer the key was held: the gain is (1 - decay)
    // to the power of the seconds. A decay of 0.2 after 3 seconds gives 0.8 * 0.8 * 0.8 = 0.512.
    if (decay > 0.0f && samplerSound->getTrigger() == QSSamplerSound::releaseTrigger)
        releaseTriggerGain = juce::jlimit (0.0f, 1.0f, (float) std::pow (1.0 - (double) decay, juce::jmax (0.0, heldSeconds)));

    // A sound set to play from memory overrides the sampler's mode, and without a sampler the note
    // streams. The test that follows turns any other mode into streaming, so later code has just
    // two cases to tell apart.
    engineMode = samplerSound->getPlayFromMemory() ? memoryMode : sampler != nullptr ? sampler->getEngineMode() : streamingMode;

    if (engineMode != memoryMode)
        engineMode = streamingMode;

    if (file->getNumChannels() > 0)
        channels = file->getNumChannels();

    restartPositions();

    // The memory reference is taken once and kept until reset, also across retriggers, so frames
    // released by the file stay valid while this note sounds. It may be null, and renderFromMemory
    // then plays silence.
    if (engineMode == streamingMode)
        loader.start (*samplerSound);
    else
        memoryBuffer = file->getMemoryBuffer();

    envelopeEnabled = samplerSound->isAmpEnvEnabled();

    if (envelopeEnabled)
    {
        envelope.settings = samplerSound->getEnvelope();
        envelope.recalculate();
        envelope.noteOn();
    }

    // Starting from zero makes the first step ramp up to its targets, so a sample whose first
    // frame is not near zero does not begin with a click.
    gainLeft.setCurrentAndTargetValue (0.0f);
    gainRight.setCurrentAndTargetValue (0.0f);
    volumeGain.setCurrentAndTargetValue (0.0f);

    const auto groupIndex = samplerSound->getGroupIndex();
    // The chain has to be in place before applyVelocityBindings runs, which writes to its
    // processors and returns early without one. The group index and tags passed to it below
    // describe the group the note belongs to.
    acquireEffectChain (groupIndex);

    if (auto* chain = getEffectChain())
    {
        const auto* group = samplerSound->getGroup();
        chain->setGroup (groupIndex, group != nullptr ? group->getTagIndices() : nullptr,
                         group != nullptr ? group->getTagCount() : 0);
    }

    const auto track = samplerSound->getAmpVelTrack();
    // The track amount blends between full gain and the velocity itself. A track of 0.6 at
    // velocity 0.5 gives 0.5 * 0.6 + 1 - 0.6 = 0.7, while a track of 0 leaves velocity out of the
    // gain.
    const auto velocityGain = track > 0.0f ? (velocity * track + 1.0f - track) * releaseTriggerGain : releaseTriggerGain;
    velocityGainLeft = velocityGainRight = velocityGain;

    applyVelocityBindings (velocity);
}

// Plays the same note again from its start frame. Chain, gains, velocity gain and memory reference
// are kept. The delay is waited again before the repeat, and it counts towards the next interval,
// because renderNextBlock counts waiting samples too.
void QSWavePlayer::retrigger()
{
    if (samplerSound == nullptr)
        return;

    restartPositions();

    if (envelopeEnabled)
        envelope.noteOn();

    if (engineMode == streamingMode)
        loader.start (*samplerSound);
}

void QSWavePlayer::stopNote (bool allowTailOff, double releaseSeconds)
{
    // Cleared before any return. A player that has finished and is just waiting for its next
    // repeat is then freed by the next render, since nothing is pending any more.
    retriggerEnabled = false;
    retriggerRemaining = -1;

    if (isFree())
        return;

    // A note still waiting out its delay has nothing to release, so it is freed at once, like one
    // that is stopped without a tail.
    if (delayRemaining > 0 || samplerSound == nullptr || !allowTailOff)
    {
        delayRemaining = 0;
        freePlayer();
        return;
    }

    // Without an envelope the sample plays on to its end.
    if (!envelopeEnabled)
        return;

    // A positive release from the caller takes the place of the sound's own. The envelope wants
    // milliseconds, so 0.25 seconds is passed on as 250. Once the envelope has run idle,
    // renderNextBlock frees the player.
    const auto release = releaseSeconds > 0.0 ? releaseSeconds : (double) samplerSound->getEnvelope().release;
    envelope.setReleaseMs ((float) (release * 1000.0));

    if (!envelope.isIdle())
        envelope.noteOff();
}

//==============================================================================
void QSWavePlayer::applyVelocityBindings (float velocity)
{
    // Runs once per note, from startNote, and sets cutoff and resonance straight on the processors
    // of the note's chain. Without a chain, an instrument or any bindings there is nothing to do.
    auto* chain = getEffectChain();
    auto* instrument = sampler != nullptr ? sampler->getInstrument() : nullptr;

    if (chain == nullptr || instrument == nullptr)
        return;

    const auto bindings = instrument->getVelocityBindings();

    if (bindings == nullptr)
        return;

    const auto groupIndex = samplerSound->getGroupIndex();

    for (const auto* binding : *bindings)
    {
        const auto settings = binding->getSettings();

        // What remains are enabled effect bindings at group level, for this note's group or, with
        // a negative index, for any group.
        if (settings.get() == nullptr || !settings->enabled || settings->level != QSBindingLevel::group
            || settings->type != QSBindingType::effect || (settings->groupIndex >= 0 && settings->groupIndex != groupIndex))
            continue;

        auto* processor = chain->getProcessor (settings->effectIndex);

        if (processor == nullptr)
            continue;

        const auto inMin = binding->getInputMin();
        const auto inMax = binding->getInputMax();
        const auto translate = [&] (double x) { return (double) settings->translate (x, inMin, inMax); };

        if (settings->parameter == QSBindingParameter::FX_FILTER_FREQUENCY)
        {
            auto* filter = dynamic_cast<QSFilterProcessor*> (processor);
            auto* onePole = dynamic_cast<QSOnePoleLowPassFilterProcessor*> (processor);

            if (filter == nullptr && onePole == nullptr)
                continue;

            // A normalised translation stands for "follow the velocity": a table in Hz then.
            const auto normalised = translate (0.0) >= 0.0 && translate (1.0) <= 1.01;
            // A translation that stays within 0 to 1 cannot be meant as hertz, so the velocity
            // picks a frequency from the table. One that runs from 200 to 8000 is taken as hertz
            // directly.
            const auto value = normalised
                                   ? (double) lookUp (filter != nullptr ? filterVelocityTable : onePoleVelocityTable, velocity)
                                   : translate ((double) velocity);
            const auto current = baseValue (*processor, true, filter != nullptr ? filter->cutoff.load() : onePole->cutoff.load());
            const auto maximum = filter != nullptr ? filter->maxCutoff.load() : onePole->maxCutoff.load();
            // The inner maximum keeps the upper limit from dropping below the lower one, which
            // jlimit requires, even when the processor reports a maximum under 60 Hz.
            const auto hz =
                juce::jlimit (60.0f, juce::jmax (60.0f, maximum), (float) combine (settings->modBehavior, current, value));

            if (filter != nullptr)
                filter->setCutoff (hz);
            else
                onePole->setCutoff (hz);
        }
        else if (settings->parameter == QSBindingParameter::FX_FILTER_RESONANCE)
        {
            auto* filter = dynamic_cast<QSFilterProcessor*> (processor);

            if (filter == nullptr)
                continue;

            double value = translate ((double) velocity);

            // In linear mode the translated value is replaced by the velocity's place in the input
            // range, spread over 0.00001 to 5. With a range of 0 to 1, velocity 0.5 gives about
            // 2.5. An empty input range counts as place 0, or 1 when reversed.
            if (settings->translationMode == QSBinding::linearTranslation)
            {
                auto position = inMax > inMin ? ((double) velocity - inMin) / (inMax - inMin) : 0.0;
                position = juce::jlimit (0.0, 1.0, settings->reversed ? 1.0 - position : position);
                value = 0.00001 + position * (5.0 - 0.00001);
            }

            const auto combined = combine (settings->modBehavior, baseValue (*processor, false, filter->resonance.load()), value);
            filter->setResonance (juce::jlimit (0.01f, 5.0f, (float) combined));
        }
    }
}

//==============================================================================
const QSModulationData::Step* QSWavePlayer::getStepEntries (const QSModulationData* modulation, int offset) const noexcept
{
    if (modulation == nullptr || modulation->getNumUsedSteps() <= 0)
        return nullptr;

    // Offsets past the last used step keep reading that step, so modulation holds its last value.
    // If a step is 32 samples, offset 70 is step 2, but with two used steps it reads step 1.
    const auto index =
        juce::jlimit (0, juce::jmin (modulation->getNumUsedSteps(), modulation->getNumSteps()) - 1, offset / stepSize);
    return &modulation->getStep (index);
}

// Equal-power pan along a quarter sine: the centre gives 0.707 on both sides, and full right gives
// 1 on the right and 0 on the left.
float QSWavePlayer::getPanGain (float pan, bool right) const noexcept
{
    pan = juce::jlimit (-1.0f, 1.0f, pan);
    const auto position = right ? pan * 0.5f + 0.5f : 0.5f - pan * 0.5f;
    const auto phase = juce::MathConstants<float>::halfPi * position;
    return sampler != nullptr ? sampler->getSineValue (phase) : std::sin (phase);
}

// Fills the step plan, and the ramp arrays where a gain moves, for the n samples about to be
// rendered. It advances the envelope and the gain smoothing, so it must run exactly once per
// rendered range, before the renderer. Plan and arrays count from the start of the range, while
// rangeOffset places it within the modulation data.
void QSWavePlayer::computeSteps (int rangeOffset, int n, const QSModulationData* modulation)
{
    auto* instrument = sampler != nullptr ? sampler->getInstrument() : nullptr;
    auto* group = samplerSound->getGroup();
    auto* file = samplerSound->getFile();
    const auto fileRate = file != nullptr && file->getSampleRate() > 0.0 ? file->getSampleRate() : sampleRate;
    const auto root = (double) samplerSound->getRootNote();
    const auto keyTrack = (double) samplerSound->getPitchKeyTrack();
    const auto targetNote = tuning != nullptr ? (double) tuning->getTunedNote (note) : (double) note;
    const auto volume = samplerSound->getVolume();
    const auto soundPan = samplerSound->getPan();
    numSteps = 0;

    for (int j0 = 0; j0 < n; j0 += stepSize)
    {
        const auto length = juce::jmin (stepSize, n - j0);
        const auto* step = getStepEntries (modulation, rangeOffset + j0);
        const auto& entries = step != nullptr ? *step : emptyStep;

        // Pitch.
        const auto elapsed = (double) (samplesPlayed + j0) / juce::jmax (sampleRate, 1.0);
        auto w = targetNote;

        if (glideFromNote != -1 && (double) glideFromNote != w)
        {
            // The glide moves in a straight line of semitones. From note 60 to 64 in 0.2 seconds,
            // the pitch is 61 after 0.05 seconds. A glide time of zero lands on the target at
            // once.
            const auto g = glideTime > 0.0f ? juce::jmin (1.0, elapsed / (double) glideTime) : 1.0;

            if (g < 1.0)
                w = (double) glideFromNote + (w - (double) glideFromNote) * g;
        }

        // Key tracking scales the whole distance from the root, tuning and bend included. Note 72
        // on root 60 with full tracking is 12 semitones. For a 48000 Hz file played at 44100 Hz
        // the ratio is then 2 * 48000 / 44100, about 2.18 file frames per output sample.
        const auto semitones = ((double) samplerSound->getTuning (entries) + w + pitchBend - root) * keyTrack;

        // The same pitch gives the same ratio: pow runs only when the pitch or a rate moved.
        if (!(semitones == ratioInputs[0] && fileRate == ratioInputs[1] && sampleRate == ratioInputs[2]))
        {
            ratioInputs = { semitones, fileRate, sampleRate };
            auto ratio = std::pow (2.0, semitones / 12.0) * fileRate / juce::jmax (sampleRate, 1.0);

            // A ratio that is zero, negative or not finite would stop the position or spoil it,
            // and the note might not reach its end. Such a pitch plays at ratio 1.
            if (!std::isfinite (ratio) || ratio <= 0.0)
                ratio = 1.0;

            lastRatio = (float) juce::jmin (maxRatio, ratio);
        }

        // Envelope: taken once per step, then moved on by the step.
        auto level = 1.0f;

        if (envelopeEnabled)
        {
            if (envelope.isIdle())
                level = 0.0f;
            else
            {
                // One value is taken and the rest of the step is skipped, so the envelope moves by
                // exactly the step's length. A step of 32 samples takes one and skips 31.
                level = juce::jmin (1.0f, envelope.getNextSample());

                if (length > 1)
                    envelope.skip (length - 1);
            }
        }

        // Pans: the instrument's, the group's and the sound's, multiplied.
        double globalPan = instrument != nullptr ? instrument->getGlobalPan() : 0.0;
        double groupPan = group != nullptr ? group->getGroupPan() : 0.0;

        // Entries apply in order, each to the result of the one before. Instrument entries move
        // the global pan, and others count only when they match the group or one of its tags.
        for (const auto& entry : entries)
        {
            if (entry.type != QSBindingType::amp || entry.parameter != QSBindingParameter::PAN)
                continue;

            if (entry.level == QSBindingLevel::instrument)
                globalPan = entry.applyTo (globalPan);
            else if (group != nullptr
                     && QSModulationData::entryMatches (entry, QSBindingType::amp, QSBindingLevel::group, QSBindingParameter::PAN,
                                                        group->getIndex(), -1, group->getTagIndices(), group->getTagCount()))
                groupPan = entry.applyTo (groupPan);
        }

        // Pans seldom move: the six table look-ups run only when one of them has.
        if (!((float) globalPan == panInputs[0] && (float) groupPan == panInputs[1] && soundPan == panInputs[2]))
        {
            panInputs = { (float) globalPan, (float) groupPan, soundPan };
            // The three pan laws multiply, so with all of them centred a side gets 0.707 cubed,
            // about 0.354.
            panLeft = getPanGain ((float) globalPan, false) * getPanGain ((float) groupPan, false) * getPanGain (soundPan, false);
            panRight = getPanGain ((float) globalPan, true) * getPanGain ((float) groupPan, true) * getPanGain (soundPan, true);
        }

        const auto targetLeft = panLeft * level * velocityGainLeft * volume;
        const auto targetRight = panRight * level * velocityGainRight * volume;

        if (std::abs (targetLeft - gainLeft.getTargetValue()) > gainTolerance)
            gainLeft.setTargetValue (targetLeft);
        if (std::abs (targetRight - gainRight.getTargetValue()) > gainTolerance)
            gainRight.setTargetValue (targetRight);

        auto& plan = steps[(size_t) numSteps++];
        plan.length = length;
        plan.ratio = lastRatio;
        // Read after the new targets are set, so a step in which a ramp begins counts as moving.
        // The two gains stored below are targets and hold for the step only when this flag is
        // true.
        plan.constantGains = !gainLeft.isSmoothing() && !gainRight.isSmoothing();
        plan.gainLeft = gainLeft.getTargetValue();
        plan.gainRight = gainRight.getTargetValue();

        // Constant gains are read from the plan; only ramps take the per-sample arrays.
        if (!plan.constantGains)
            for (int j = j0; j < j0 + length; ++j)
            {
                // Reading a value moves its ramp on by one sample, so both sides are read for
                // every sample of a moving step.
                leftGains[(size_t) j] = gainLeft.getNextValue();
                rightGains[(size_t) j] = gainRight.getNextValue();
            }
    }
}

//==============================================================================
int QSWavePlayer::renderFromMemory (int n, bool& ended)
{
    // Renders up to n samples of the buffer into work and returns how many were made. The rest of
    // the range is silence, and ended tells that a sound which does not loop has passed its last
    // frame. Needs the plan from computeSteps.
    auto* buffer = memoryBuffer.get();

    if (buffer == nullptr || buffer->frames <= 0 || buffer->audio.getNumChannels() == 0)
    {
        // Silence, but time goes on: a note that does not loop still ends at its end frame.
        work.clear (0, n);
        samplesPlayed += n;

        for (int s = 0; s < numSteps; ++s)
            for (int k = 0; k < steps[(size_t) s].length; ++k)
                memoryPosition += (double) steps[(size_t) s].ratio;

        if (!samplerSound->isLoopEnabled() && std::floor (memoryPosition) > (double) samplerSound->getEnd())
            ended = true;

        return n;
    }

    const auto* x0 = buffer->audio.getReadPointer (0);
    const auto* x1 = buffer->audio.getNumChannels() > 1 ? buffer->audio.getReadPointer (1) : x0;
    // This bound takes in the guard frames, while the end frame below stays within the playable
    // ones. Interpolation can therefore reach past the end without leaving the buffer.
    const auto lastReadable = (juce::int64) buffer->audio.getNumSamples() - 1;

    // The buffer may hold less than the file, so the end is cut to the last frame in memory and a
    // long sound ends there.
    const auto end = (juce::int64) juce::jmin (samplerSound->getEnd(), buffer->frames - 1);
    const auto looping = samplerSound->isLoopEnabled() && end >= 0;
    // The loop is squeezed into the play range, with both of its end frames belonging to it: 1000
    // to 1999 is 1000 frames long. A negative loop end gives a length of zero or less, and the
    // note then does not wrap.
    const auto loopEnd = juce::jmin (end, (juce::int64) samplerSound->getLoopEnd());
    const auto loopStart = juce::jmax ((juce::int64) 0, juce::jmin (loopEnd, (juce::int64) samplerSound->getLoopStart()));
    const auto loopLength = loopEnd - loopStart + 1;
    const auto wraps = looping && loopLength > 0;
    // The fade mixes in frames from before the loop start, so it cannot be longer than the frames
    // that exist there. A loop starting at frame 0 gets no crossfade.
    const auto fade = juce::jmin ((juce::int64) samplerSound->getRawLoopCrossfade(), loopStart);
    const auto linearFade = samplerSound->getLoopCrossfadeMode() == 2;

    crossfadeActive = wraps && fade > 0;

    if (crossfadeActive)
    {
        // For a loop from 1000 to 1999 with a fade of 100, the source starts at 900 and the fade
        // at 1900. Frame 1950 is mixed half-way with frame 950, and frame 1999 with 999, so the
        // jump to 1000 carries on what was faded in.
        crossfadeLength = fade;
        crossfadeSource = loopStart - fade;
        crossfadeStart = loopEnd + 1 - fade;
    }

    const auto frameAt = [&] (const float* x, juce::int64 k) noexcept
    {
        k = juce::jlimit ((juce::int64) 0, lastReadable, k);

        if (!crossfadeActive || k < crossfadeStart || k >= crossfadeStart + crossfadeLength)
            return x[k];

        const auto c = (double) (k - crossfadeStart) / (double) crossfadeLength;
        const auto matching = juce::jlimit ((juce::int64) 0, lastReadable, k + crossfadeSource - crossfadeStart);

        if (linearFade)
            return (float) ((1.0 - c) * x[k] + c * x[matching]);

        // A quarter of the way in, the index is 25: the loop's own frame is weighted with 0.866
        // and the incoming one with 0.5.
        const auto i = juce::jlimit (0, 100, (int) std::lround (100.0 * c));
        return x[k] * equalPowerTable.gains[(size_t) i] + x[matching] * equalPowerTable.gains[(size_t) (100 - i)];
    };

    auto position = memoryPosition;

    // The play range may have changed under a running note: keep the position inside it.
    if (wraps && std::floor (position) > (double) loopEnd)
        position = (double) loopStart + std::fmod (position - (double) loopStart, (double) loopLength);

    if (!looping && (end < 0 || std::floor (position) > (double) end))
    {
        work.clear (0, n);
        ended = true;
        return 0;
    }

    // Up to this frame both interpolation partners are plain frames of the buffer: no loop turn,
    // no end, no crossfade and no clamping at the buffer's edge lie before it (end and loop end
    // are below the buffer's last frame). A step that stays below it by a frame of margin
    // against the rounding of its estimate is read without a test per sample.
    const auto plainEnd = (double) (crossfadeActive ? crossfadeStart - 1 : wraps ? loopEnd : end);

    auto* left = work.getWritePointer (0);
    auto* right = work.getWritePointer (1);
    int produced = 0;

    // The position advances by one addition per sample everywhere, as it always has: notes
    // rendered in memory keep their frames to the last bit of the position.
    for (int s = 0; s < numSteps && !ended; ++s)
    {
        const auto& plan = steps[(size_t) s];
        const auto ratio = (double) plan.ratio;
        auto* l = left + produced;
        auto* r = right + produced;

        // From position 100, 32 samples at ratio 1.5 end at 148, so with the margin the plain end
        // must lie above 149 for the fast path.
        if (position + (double) plan.length * ratio + 1.0 < plainEnd)
        {
            if (plan.constantGains && plan.gainLeft == 0.0f && plan.gainRight == 0.0f)
            {
                juce::FloatVectorOperations::clear (l, plan.length);
                juce::FloatVectorOperations::clear (r, plan.length);

                // A silent step still adds the ratio sample by sample. One multiplication could
                // round differently and shift the frames that follow.
                for (int k = 0; k < plan.length; ++k)
                    position += ratio;
            }
            else if (plan.constantGains)
            {
                const auto gl = plan.gainLeft, gr = plan.gainRight;

                for (int k = 0; k < plan.length; ++k)
                {
                    const auto base = (juce::int64) position; // position >= 0: truncation is floor
                    const auto frac = (float) (position - (double) base);
                    l[k] = ((1.0f - frac) * x0[base] + frac * x0[base + 1]) * gl;
                    r[k] = ((1.0f - frac) * x1[base] + frac * x1[base + 1]) * gr;
                    position += ratio;
                }
            }
            else
            {
                const auto* gl = leftGains.data() + produced;
                const auto* gr = rightGains.data() + produced;

                for (int k = 0; k < plan.length; ++k)
                {
                    const auto base = (juce::int64) position;
                    const auto frac = (float) (position - (double) base);
                    l[k] = ((1.0f - frac) * x0[base] + frac * x0[base + 1]) * gl[k];
                    r[k] = ((1.0f - frac) * x1[base] + frac * x1[base + 1]) * gr[k];
                    position += ratio;
                }
            }

            produced += plan.length;
            continue;
        }

        // The step meets a loop turn, the crossfade or the end: every sample is looked at.
        for (int k = 0; k < plan.length; ++k)
        {
            const auto base = (juce::int64) std::floor (position);
            const auto frac = (float) (position - (double) base);
            auto next = position + ratio;
            auto partner = base + 1;
            bool last = false;

            if (wraps)
            {
                // After the loop's last frame comes its first, so a position between 1999 and 2000
                // blends those two. The wrap below works the same way: with a loop from 1000 to
                // 1999, a next position of 2000.5 becomes 1000.5.
                if (partner > loopEnd)
                    partner = loopStart;

                // Past the loop end the position carries its overshoot into the loop.
                if (std::floor (next) > (double) loopEnd)
                    next = (double) loopStart + std::fmod (next - (double) (loopEnd + 1), (double) loopLength);
            }
            else
            {
                partner = juce::jmin (partner, end);

                // The sample whose successor would pass the end is the last one. With the end at
                // 999, position 998.6 and ratio 1.5, the next position is 1000.1, so this sample
                // plays frame 998 unblended and the note ends.
                if (std::floor (next) > (double) end)
                {
                    partner = base;
                    last = true;
                }
            }

            const auto gl = plan.constantGains ? plan.gainLeft : leftGains[(size_t) produced];
            const auto gr = plan.constantGains ? plan.gainRight : rightGains[(size_t) produced];

            // At zero gain the frames are not read, but the position below still moves on.
            if (gl == 0.0f && gr == 0.0f)
                left[produced] = right[produced] = 0.0f;
            else
            {
                left[produced] = ((1.0f - frac) * frameAt (x0, base) + frac * frameAt (x0, partner)) * gl;
                right[produced] = ((1.0f - frac) * frameAt (x1, base) + frac * frameAt (x1, partner)) * gr;
            }

            ++produced;
            position = next;

            if (last)
            {
                ended = true;
                break;
            }
        }
    }

    samplesPlayed += produced;
    memoryPosition = position;

    // The chain processes the whole range whatever was produced, so samples left in work from the
    // piece before must not remain there.
    if (produced < n)
        work.clear (produced, n - produced);

    return produced;
}

// Works out which file frames the plan will touch, gets them in place or through the window,
// interpolates them and keeps the last few for the next piece. Frame indices count from base, the
// whole frame at or below the stream position. The return value and ended work as in
// renderFromMemory.
int QSWavePlayer::renderFromStream (int n, bool& ended)
{
    if (!loader.isStarted() || loader.getBufferSize() <= 0 || window.getNumSamples() < getWindowFrames (blockSize))
    {
        work.clear (0, n);
        samplesPlayed += n;
        return n;
    }

    loader.service();

    const auto looping = samplerSound->isLoopEnabled();
    const auto end = (juce::int64) samplerSound->getEnd();
    const auto base = (juce::int64) std::floor (streamPosition);

    if (!looping && (end < 0 || base > end))
    {
        work.clear (0, n);
        ended = true;
        return 0;
    }

    // Within a step the ratio is constant: the position before the step's k-th sample is the
    // step's first position + k x ratio, here and in the render below, so the frames planned
    // are exactly the frames read.
    auto planned = streamPosition;
    for (int s = 0; s < numSteps; ++s)
        planned = planned + (double) steps[(size_t) s].length * (double) steps[(size_t) s].ratio;

    // Counts the frames from base to the position after the piece. From 100.5, 64 samples at ratio
    // 1.5 lead to 196.5, so 96 are needed. The guard frames on top supply the last interpolation
    // partner and the overlap with the next piece.
    const auto needed = (juce::int64) std::floor (planned - (double) base);
    juce::int64 fetch = needed + windowGuardFrames;

    const auto nearEnd = !looping && !(samplerSound->isFileLoaded() && base + fetch < end);

    // Close to the end, or while the file is not fully loaded, a sound that does not loop asks for
    // what is left up to and including the end frame: with base 990 and end 999, that is 10
    // frames.
    if (nearEnd)
        fetch = end - base + 1;

    fetch = juce::jmin (fetch, (juce::int64) window.getNumSamples());

    // Most blocks lie in the loader's front buffer whole and are read where the fill wrote them.
    // Only a block that crosses into the next buffer is gathered into the window: the carry (the
    // frames this block shares with the last) and then the loader's copy, which swaps buffers.
    const float* w0 = nullptr;
    const float* w1 = nullptr;

    if (fetch < 1 || !loader.getFramesInPlace (base, (int) fetch, w0, w1))
    {
        // Frames that the carry and the loader do not fill are then silence, not leftovers of an
        // earlier piece.
        if (nearEnd)
            window.clear();

        if (fetch >= 1)
        {
            juce::int64 fromCarry = 0;

            if (carryCount > 0 && carryStart <= base && base < carryStart + carryCount)
            {
                fromCarry = juce::jmin (fetch, carryStart + carryCount - base);

                for (int channel = 0; channel < 2; ++channel)
                    window.copyFrom (channel, 0, carry, channel, (int) (base - carryStart), (int) fromCarry);
            }

            // The loader supplies only what follows the carried frames, written right behind them,
            // so the window holds one unbroken run from base on.
            if (fetch > fromCarry)
                loader.read (window, (int) fromCarry, (int) (fetch - fromCarry), base + fromCarry);
        }

        w0 = window.getReadPointer (0);
        w1 = window.getReadPointer (1);
    }
    auto* left = work.getWritePointer (0);
    auto* right = work.getWritePointer (1);
    auto stepPosition = streamPosition;
    int produced = 0;

    // Neither the end nor the window's edge is met in this block (a frame of margin against
    // rounding in the product): every frame and its partner are in the window.
    const auto clear = (looping || std::floor (planned) <= (double) end) && fetch >= needed + 3;

    for (int s = 0; s < numSteps && !ended; ++s)
    {
        const auto& plan = steps[(size_t) s];
        const auto ratio = (double) plan.ratio;
        auto* l = left + produced;
        auto* r = right + produced;

        if (clear)
        {
            // The step's start measured from base. Subtracting the whole frames first keeps the
            // index small enough for an int, however far into the file the note is.
            const auto offset = stepPosition - (double) base;

            if (plan.constantGains && plan.gainLeft == 0.0f && plan.gainRight == 0.0f)
            {
                juce::FloatVectorOperations::clear (l, plan.length);
                juce::FloatVectorOperations::clear (r, plan.length);
            }
            else if (plan.constantGains)
            {
                const auto gl = plan.gainLeft, gr = plan.gainRight;

                for (int k = 0; k < plan.length; ++k)
                {
                    const auto diff = offset + (double) k * ratio;
                    const auto index = (int) diff; // diff >= 0: truncation is floor
                    const auto frac = (float) (diff - (double) index);
                    l[k] = ((1.0f - frac) * w0[index] + frac * w0[index + 1]) * gl;
                    r[k] = ((1.0f - frac) * w1[index] + frac * w1[index + 1]) * gr;
                }
            }
            else
            {
                const auto* gl = leftGains.data() + produced;
                const auto* gr = rightGains.data() + produced;

                for (int k = 0; k < plan.length; ++k)
                {
                    const auto diff = offset + (double) k * ratio;
                    const auto index = (int) diff;
                    const auto frac = (float) (diff - (double) index);
                    l[k] = ((1.0f - frac) * w0[index] + frac * w0[index + 1]) * gl[k];
                    r[k] = ((1.0f - frac) * w1[index] + frac * w1[index + 1]) * gr[k];
                }
            }

            produced += plan.length;
        }
        else
        {
            // The block meets the end of the sound or the edge of what could be read.
            for (int k = 0; k < plan.length; ++k)
            {
                const auto position = stepPosition + (double) k * ratio;
                const auto diff = position - (double) base;
                const auto index = (juce::int64) std::floor (diff);
                const auto frac = (float) (diff - (double) index);
                const auto next = stepPosition + (double) (k + 1) * ratio;
                // Between the end frame and the last position the end frame is its own partner,
                // as from memory: below a ratio of one several positions fall there. (A loop's
                // stream runs on past the end frame.)
                auto partner = looping ? index + 1 : juce::jmin (index + 1, end - base);
                bool last = false;

                if (!looping && std::floor (next) > (double) end)
                {
                    partner = index;
                    last = true;
                }

                const auto gl = plan.constantGains ? plan.gainLeft : leftGains[(size_t) (produced)];
                const auto gr = plan.constantGains ? plan.gainRight : rightGains[(size_t) (produced)];

                // Frames that were not fetched are played as silence, so a fetch cut short by the
                // window's length cannot lead to a read outside it.
                if (fetch >= 1 && index >= 0 && partner < fetch && !(gl == 0.0f && gr == 0.0f))
                {
                    left[produced] = ((1.0f - frac) * w0[index] + frac * w0[partner]) * gl;
                    right[produced] = ((1.0f - frac) * w1[index] + frac * w1[partner]) * gr;
                }
                else
                    left[produced] = right[produced] = 0.0f;

                ++produced;

                if (last)
                {
                    ended = true;
                    // Leaves the stream position past the end frame, so another call would report
                    // the end at once.
                    stepPosition = next;
                    break;
                }
            }

            if (ended)
                break;
        }

        stepPosition = stepPosition + (double) plan.length * ratio;
    }

    samplesPlayed += produced;

    // The last guard frames are copied now, because the pointers may lead into the loader's own
    // buffer. Unless the fetch was shortened, the carry starts at base + needed, exactly the frame
    // the next piece begins with. A fetch no longer than the guard leaves no carry.
    if (fetch > windowGuardFrames)
    {
        carry.copyFrom (0, 0, w0 + (fetch - windowGuardFrames), windowGuardFrames);
        carry.copyFrom (1, 0, w1 + (fetch - windowGuardFrames), windowGuardFrames);

        carryStart = base + fetch - windowGuardFrames;
        carryCount = windowGuardFrames;
    }
    else
        carryCount = 0;

    streamPosition = stepPosition;

    if (produced < n)
        work.clear (produced, n - produced);

    return produced;
}

//==============================================================================
float QSWavePlayer::getVolumeTarget (const QSModulationData::Step* entries) const noexcept
{
    // Group volume and its modulation volume multiply first, the matching entries then act on that
    // product, and the tag volumes come last. An entry that replaces the value therefore leaves
    // the tags in effect: 0.5 * 0.8 with a tag at 0.5 gives 0.2. A result that is not finite
    // becomes silence.
    const auto* group = samplerSound->getGroup();
    double value = group != nullptr ? (double) group->getVolume() * (double) group->getModVolume() : 1.0;

    if (group != nullptr && entries != nullptr)
        for (const auto& entry : *entries)
            if (QSModulationData::entryMatches (entry, QSBindingType::amp, QSBindingLevel::group, QSBindingParameter::AMP_VOLUME,
                                                group->getIndex(), -1, group->getTagIndices(), group->getTagCount()))
                value = entry.applyTo (value);

    if (auto* instrument = sampler != nullptr ? sampler->getInstrument() : nullptr)
        for (const auto index : samplerSound->getTagIndices())
            if (const auto* tag = instrument->getTag (index))
                value *= (double) tag->getVolume();

    return std::isfinite (value) ? (float) value : 0.0f;
}

// Applies group and tag volume to work after the effect chain, so a volume change does not alter
// the level the effects are fed with. Like computeSteps, it moves its smoothing on and must run
// once per rendered range.
void QSWavePlayer::applyVolume (int n, int rangeOffset, const QSModulationData* modulation)
{
    auto* curve = gainCurve.getWritePointer (0);

    // A volume that holds still is one multiply per channel (none at 1); the curve is written
    // only from the first step that moves or differs.
    auto constant = true;
    auto value = 1.0f;

    for (int j0 = 0; j0 < n; j0 += stepSize)
    {
        const auto length = juce::jmin (stepSize, n - j0);
        const auto target = getVolumeTarget (getStepEntries (modulation, rangeOffset + j0));

        if (std::abs (target - volumeGain.getTargetValue()) > gainTolerance)
            volumeGain.setTargetValue (target);

        if (constant && !volumeGain.isSmoothing() && (j0 == 0 || volumeGain.getTargetValue() == value))
        {
            value = volumeGain.getTargetValue();
            continue;
        }

        if (constant)
        {
            // The steps passed over so far shared one value, which is written in now. If a step is
            // 32 samples and the third is the first to move, 64 samples are filled.
            std::fill (curve, curve + j0, value);
            constant = false;
        }

        for (int j = j0; j < j0 + length; ++j)
            curve[j] = volumeGain.getNextValue();
    }

    if (constant)
    {
        if (value != 1.0f)
            for (int channel = 0; channel < 2; ++channel)
                juce::FloatVectorOperations::multiply (work.getWritePointer (channel), value, n);
        return;
    }

    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::multiply (work.getWritePointer (channel), curve, n);
}

//==============================================================================
void QSWavePlayer::renderNextBlock (juce::AudioBuffer<float>& outputBuffer, const juce::OwnedArray<QSBusBuffer>& busBuffers,
                                    int startSample, int numSamples, const QSModulationData* modulation)
{
    // Very small numbers, as in a decaying filter, are flushed to zero for the length of this
    // call, since denormal arithmetic can be many times slower.
    juce::ScopedNoDenormals noDenormals;

    if (isFree())
        return;

    // A sound that cannot play (no sample file) holds the player for nothing.
    if (samplerSound == nullptr)
    {
        freePlayer();
        return;
    }

    // Looked up once, while the sound is still set, and used for the pieces of the whole block.
    const auto targets = OutputTargets::of (*samplerSound);

    // Blocks longer than prepared for are rendered in prepared-size pieces.
    for (int done = 0; done < numSamples && !isFree();)
    {
        const auto n = juce::jmin (blockSize, numSamples - done);
        auto* piece = &scratch;
        auto rendered = false;
        auto renderOffset = 0;

        if (delayRemaining > 0)
        {
            // The delay can end inside a piece. With 100 samples to wait and pieces of 64, the
            // first is silent, and the second waits 36 samples and renders the remaining 28 behind
            // them.
            const auto waited = (int) juce::jmin ((juce::int64) n, delayRemaining);
            delayRemaining -= waited;
            renderOffset = waited;
        }

        const auto toRender = n - renderOffset;
        const auto retriggerPending = [this] { return retriggerEnabled && retriggerRemaining > 0; };
        bool freeAfter = false;

        if (toRender > 0)
        {
            // The sound is over and the player is held just for its next repeat: the piece stays
            // silent while the countdown below goes on. Once no repeat is pending, the player is
            // freed.
            if (finished)
            {
                if (!retriggerPending())
                {
                    freePlayer();
                    return;
                }

                samplesPlayed += toRender;
            }
            else
            {
                computeSteps (done + renderOffset, toRender, modulation);

                bool ended = false;
                const auto produced =
                    engineMode == memoryMode ? renderFromMemory (toRender, ended) : renderFromStream (toRender, ended);
                juce::ignoreUnused (produced);

                if (auto* chain = getEffectChain())
                {
                    // The chain works directly on the rendered part of work, through a buffer that
                    // refers to its channels without copying them.
                    float* channelData[] = { work.getWritePointer (0), work.getWritePointer (1) };
                    juce::AudioBuffer<float> block (channelData, 2, toRender);
                    chain->process (block, noMidi, modulation);
                }

                applyVolume (toRender, done + renderOffset, modulation);

                // A piece rendered whole goes out from the work buffer itself.
                if (renderOffset == 0)
                    piece = &work;
                else
                {
                    // The waited part goes out as silence, and the samples follow it at their
                    // offset.
                    scratch.clear (0, renderOffset);

                    for (int channel = 0; channel < 2; ++channel)
                        scratch.copyFrom (channel, renderOffset, work, channel, 0, toRender);
                }

                rendered = true;

                if (ended)
                {
                    // Reaching the end does not free a player that still has a repeat coming. It
                    // is marked finished, and restartPositions clears the mark when the repeat
                    // starts.
                    if (retriggerPending())
                    {
                        finished = true;
                        streamEnded = engineMode == streamingMode;
                    }
                    else
                        freeAfter = true;
                }

                if (envelopeEnabled && envelope.isIdle() && !retriggerPending())
                    freeAfter = true;
            }
        }

        if (retriggerEnabled && retriggerRemaining > 0)
        {
            // The countdown takes whole pieces, waiting time included, and the restart takes
            // effect from the following piece. An interval of 1000 with pieces of 512 restarts
            // after the second piece, at 1024 samples.
            retriggerRemaining -= n;

            if (retriggerRemaining <= 0)
            {
                retrigger();
                freeAfter = false;
            }
        }

        // Nothing was rendered, so piece still points at scratch, which must be silent for the
        // fade-out and the routing that follow.
        if (!rendered)
            scratch.clear (0, n);

        // Tested after the retrigger, so a completed fade-out frees the player even when a repeat
        // has just started.
        if (applyFadeOut (*piece, n))
            freeAfter = true;

        routeToOutputs (targets, outputBuffer, busBuffers, *piece, startSample + done, n);
        done += n;

        // Comes last, since the steps above still need the note's state. The loop condition then
        // sees a free player and leaves the rest of the block alone.
        if (freeAfter)
            freePlayer();
    }
}
