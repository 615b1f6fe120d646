/*
 * Produces a level between 0 and 1 from a state machine driven by a sample counter. A note start
 * picks the first segment with a time above 0 and loads its counter. Each sample then turns the
 * counter into a position, reads that through the blended shaping tables and scales it between the
 * segment's start and end levels. When a segment ends, advanceState loads the next one. Time edits
 * replace the segment lengths but not the running counter, so the sample code has to cope with a
 * counter larger than its length.
 */
#include "engine/QSCurvedADSR.h"

#include <algorithm>
#include <cmath>
#include <limits>

void QSCurveTable::build (float newBase, bool newAscending)
{
    base = newBase;
    ascending = newAscending;

    // The mixed precision is deliberate: it reproduces the table values that presets were tuned
    // against, down to the last digits.
    const double inverseBase = 1.0 / (double) base;
    const auto divisor = (float) (inverseBase * (double) (range - 1.0f) + (double) std::pow (base, range - 1.0f));

    for (int i = 0; i < numPoints; ++i)
    {
        const auto g = (float) i * range / (float) (numPoints - 1) - 1.0f;
        const auto shaped = (float) ((inverseBase * (double) g + (double) std::pow (base, g)) / (double) divisor);

        // The other direction stores the same curve reversed and subtracted from 1, so its middle
        // is about 0.88 instead of 0.12 and it bulges upwards.
        if (ascending)
            points[(size_t) i] = shaped;
        else
            points[(size_t) (numPoints - 1 - i)] = 1.0f - shaped;
    }
}

QSCurvedADSR::QSCurvedADSR()
{
    curveTables[0].build (1.6f, false);
    // With base 1 the power is 1 everywhere, so point i is (g + 1) / 10 = i / 100, a straight
    // line. getCurveValue relies on this order of the tables.
    curveTables[1].build (1.0f, true);
    curveTables[2].build (1.6f, true);
    recalculate();
}

void QSCurvedADSR::setSampleRate (double newSampleRate)
{
    sampleRate = newSampleRate;
    recalculate();
}

std::uint32_t QSCurvedADSR::lengthFromMs (float milliseconds) const
{
    // A time beyond any segment (or no number at all) must not reach the cast: it is undefined there.
    constexpr auto longest = (double) std::numeric_limits<std::uint32_t>::max();
    const auto exact = (double) milliseconds * sampleRate / 1000.0;
    const auto samples = exact > 0.0 ? (std::uint32_t) std::min (exact, longest) : 0u;
    // At least 1, because getNextSample divides by the length. 10.5 ms at 44100 Hz is 463.05 and
    // becomes 463 samples; 0 ms becomes 1.
    return samples == 0 ? 1u : samples;
}

// Also rewrites the caller's time from the milliseconds used for the length, so a stored time ends
// up in the same form as one set through setAttackMs and its siblings.
std::uint32_t QSCurvedADSR::segmentLength (float& timeSeconds) const
{
    const auto milliseconds = timeSeconds * 1000.0f;
    timeSeconds = milliseconds / 1000.0f;
    return lengthFromMs (milliseconds);
}

void QSCurvedADSR::recalculate()
{
    attackSamples = segmentLength (settings.attack);
    decaySamples = segmentLength (settings.decay);
    releaseSamples = segmentLength (settings.release);
    settings.sustain = std::clamp (settings.sustain, 0.0f, 1.0f);
    sustainFloor = settings.sustain;
    activeAttackCurve = settings.attackCurve;
    activeDecayCurve = settings.decayCurve;
    activeReleaseCurve = settings.releaseCurve;
}

// Edited mid-attack, the position is worked out anew from the old counter: with 500 samples left,
// going from 1000 to 2000 samples moves it from 0.5 to 0.75.
void QSCurvedADSR::setAttackMs (float milliseconds)
{
    settings.attack = milliseconds / 1000.0f;
    attackSamples = lengthFromMs (milliseconds);
}

void QSCurvedADSR::setDecayMs (float milliseconds)
{
    settings.decay = milliseconds / 1000.0f;
    decaySamples = lengthFromMs (milliseconds);
}

void QSCurvedADSR::setReleaseMs (float milliseconds)
{
    settings.release = milliseconds / 1000.0f;
    releaseSamples = lengthFromMs (milliseconds);
}

void QSCurvedADSR::setSustainLevel (float newLevel)
{
    settings.sustain = std::clamp (newLevel, 0.0f, 1.0f);
    sustainFloor = settings.sustain;
}

void QSCurvedADSR::setAttackCurve (float amount)
{
    settings.attackCurve = amount;
    activeAttackCurve = amount;
}

void QSCurvedADSR::setDecayCurve (float amount)
{
    settings.decayCurve = amount;
    activeDecayCurve = amount;
}

void QSCurvedADSR::setReleaseCurve (float amount)
{
    settings.releaseCurve = amount;
    activeReleaseCurve = amount;
}

// Whether a segment is skipped is decided by the stored seconds, not by its length, which is 1
// even for a time of 0.
void QSCurvedADSR::noteOn()
{
    peak = 1.0f;

    if (settings.attack > 0.0f)
    {
        // The level is not reset: the first attack value is 0, so a retrigger rises from 0 again.
        state = attack;
        counter = attackSamples;
    }
    else if (settings.decay > 0.0f)
    {
        level = 1.0f;
        state = decay;
        counter = decaySamples;
    }
    else
    {
        level = settings.sustain;
        state = sustain;
        counter = noSegment;
    }
}

// The release starts from the current level, so a note let go halfway through its attack fades
// from there without a jump. A second call during the release starts it again at full length from
// the level reached so far.
void QSCurvedADSR::noteOff()
{
    if (state == idle)
        return;

    if (settings.release > 0.0f)
    {
        counter = releaseSamples;
        releaseStartLevel = level;
        state = release;
    }
    else
    {
        level = 0.0f;
        state = idle;
        counter = noSegment;
    }
}

void QSCurvedADSR::reset()
{
    state = idle;
    level = 0.0f;
    counter = noSegment;
}

// Loads the full length of the next segment. The callers take one off it in the same sample, which
// cannot wrap because a length is at least 1.
void QSCurvedADSR::advanceState()
{
    switch (state)
    {
        case attack:
            if (settings.decay > 0.0f)
            {
                state = decay;
                counter = decaySamples;
            }
            else
            {
                state = sustain;
                counter = noSegment;
            }
            break;

        case decay:
            state = sustain;
            counter = noSegment;
            break;

        case sustain:
            state = release;
            counter = releaseSamples;
            break;

        case release:
            state = idle;
            level = 0.0f;
            counter = noSegment;
            break;

        case idle:
        default:
            break;
    }
}

float QSCurvedADSR::getNextSample()
{
    switch (state)
    {
        case idle:
            return 0.0f;

        case attack:
        {
            // A counter beyond the length means the attack was shortened while it ran.
            const auto value =
                counter > attackSamples
                    ? 1.0f
                    : getCurveValue (activeAttackCurve, (float) (attackSamples - counter) / (float) attackSamples) * peak;
            level = value;

            // An attack of 4 samples reads the positions 0, 0.25, 0.5, 0.75 and 1, so it ends on
            // the fifth call, when the counter is 0.
            if (value >= 1.0f || counter == 0)
            {
                level = 1.0f;
                advanceState();
            }
            break;
        }

        case decay:
        {
            const auto value =
                getCurveValue (activeDecayCurve, (float) counter / (float) decaySamples) * (peak - sustainFloor) + sustainFloor;
            level = value;

            // With a sustain level of 1 the first value already meets the level, so the decay ends
            // at once whatever its length.
            if (settings.sustain >= value || counter == 0)
            {
                level = settings.sustain;
                advanceState();
            }
            break;
        }

        case sustain:
            level = settings.sustain;
            break;

        case release:
        {
            const auto value = getCurveValue (activeReleaseCurve, (float) counter / (float) releaseSamples) * releaseStartLevel;
            level = value;

            // Ends at 0.001 because a steep curve spends many samples close to 0. advanceState
            // clears the level, so this call already returns 0.
            if (value <= 0.001f || counter == 0)
                advanceState();
            break;
        }

        default:
            break;
    }

    // In sustain the counter runs down as well and may wrap; no segment reads it there, and
    // noteOff loads it afresh.
    if (state != idle)
        --counter;

    if (level > 1.0f)
        level = 1.0f;

    return level;
}

void QSCurvedADSR::skip (int numSamples)
{
    // Sample by sample a segment whose counter is 0 moves on, and every sample takes one off the
    // counter; here whole runs of samples are taken at once, with the same result.
    while (numSamples > 0)
    {
        if (state != attack && state != decay && state != release)
        {
            counter -= (std::uint32_t) numSamples;
            return;
        }

        // With 3 left in the attack, skipping 5 takes 3, spends the fourth on the change to decay
        // and the fifth inside it, leaving decaySamples - 2.
        if (counter == 0)
        {
            advanceState();
            --counter;
            --numSamples;
            continue;
        }

        const auto run = std::min (counter, (std::uint32_t) numSamples);
        counter -= run;
        numSamples -= (int) run;
    }
}

float QSCurvedADSR::getCurveValue (float curveAmount, float position) const
{
    const auto amount = std::clamp (curveAmount, -100.0f, 100.0f);

    // Catches a counter at or above its length, and keeps the table index below the last point for
    // everything that follows.
    if (position >= 1.0f)
        return 1.0f;

    if (position <= -1.0f)
        return -1.0f;

    // Positions between -1 and 0 (and NaN) have no table entry; they read the table's start.
    if (!(position > 0.0f))
        position = 0.0f;

    // Position 0.255 gives 25.5, halfway between points 25 and 26.
    const auto scaled = position * (float) (QSCurveTable::numPoints - 1);
    const auto k = (int) scaled;
    const auto fraction = scaled - (float) k;
    const auto next = std::min (k + 1, QSCurveTable::numPoints - 1);

    const auto interpolate = [k, next, fraction] (const QSCurveTable& table)
    { return table.points[(size_t) k] + (table.points[(size_t) next] - table.points[(size_t) k]) * fraction; };

    const auto linear = interpolate (curveTables[1]);

    if (amount > 0.0f)
    {
        // At position 0.5 an amount of 100 gives about 0.12, and 50 gives the mean of 0.5 and
        // 0.12, about 0.31.
        const auto weight = amount / 100.0f;
        return linear * (1.0f - weight) + weight * interpolate (curveTables[2]);
    }

    if (amount < 0.0f)
    {
        const auto weight = -amount / 100.0f;
        return linear * (1.0f - weight) + weight * interpolate (curveTables[0]);
    }

    return linear;
}
