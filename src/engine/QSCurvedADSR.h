#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/** One 101-point shaping table of the curved envelope, filled once when the envelope is built. */
struct QSCurveTable
{
    static constexpr int numPoints = 101;

    /** Fills the table from the power term with the given base; see QSCurvedADSR. */
    void build (float newBase, bool newAscending);

    float base = 1.0f;
    float range = 10.0f;
    std::array<float, numPoints> points {};
    bool ascending = true;
};

/*
    The attack-decay-sustain-release envelope of every player and envelope modulator.

    Segments are counted in whole samples: noteOn loads a counter with the attack length and every
    getNextSample takes one off; the position inside a segment (0..1) is read through one of three
    101-point tables (concave, linear, convex), and the curve amount of the segment (-100..100)
    blends the linear table with the concave (negative) or convex (positive) one. The decay and the
    release run their position from 1 down to 0, so a positive curve falls fast at first.

    The seven settings are plain fields so that an owner can copy them in one go; they take effect
    only through recalculate() (or the setters), which turns the times into segment lengths.

    Everything runs on the thread of the owner (the audio thread for players and voice modulators);
    nothing here allocates after construction.
*/
class QSCurvedADSR
{
public:
    enum State : std::int32_t
    {
        idle = 0,
        attack = 1,
        decay = 2,
        sustain = 3,
        release = 4
    };

    /** The counter's value while no segment length applies (sustain, idle). */
    static constexpr std::uint32_t noSegment = 0xFFFF;

    /** The seven settings, in the order in which sounds keep them. */
    struct Settings
    {
        float attack = 0.0105f; // seconds
        float decay = 0.035f; // seconds
        float sustain = 0.5f; // level 0..1
        float release = 0.3f; // seconds
        float attackCurve = -100.0f;
        float decayCurve = 100.0f;
        float releaseCurve = 100.0f;
    };

    QSCurvedADSR();

    /** Stores the rate and recalculates the segment lengths (callers skip rates of 0 or less). */
    void setSampleRate (double newSampleRate);

    /** Turns the stored times into segment lengths, clamps the sustain level and puts the stored
        curve amounts into effect. The state, counter and level are left alone. */
    void recalculate();

    /** Set one time in milliseconds together with its segment length. The running segment keeps
        its counter. */
    void setAttackMs (float milliseconds);
    void setDecayMs (float milliseconds);
    void setReleaseMs (float milliseconds);

    /** Sets the sustain level (clamped to 0..1) and the level the decay falls towards. */
    void setSustainLevel (float level);

    /** Set a stored curve amount and the amount in effect alike, so it survives setSampleRate. */
    void setAttackCurve (float amount);
    void setDecayCurve (float amount);
    void setReleaseCurve (float amount);

    void noteOn();
    void noteOff();

    /** Idle at level 0, as an owner's reset wants it. */
    void reset();

    /** Advances one sample and returns the new level. */
    float getNextSample();

    /** Advances the segment counters by that many samples without computing levels. */
    void skip (int numSamples);

    /** The shaped value of a position 0..1 for a curve amount -100..100. */
    float getCurveValue (float curveAmount, float position) const;

    State getState() const { return state; }
    bool isIdle() const { return state == idle; }
    float getLevel() const { return level; }
    std::uint32_t getCounter() const { return counter; }
    std::uint32_t getAttackSamples() const { return attackSamples; }
    std::uint32_t getDecaySamples() const { return decaySamples; }
    std::uint32_t getReleaseSamples() const { return releaseSamples; }
    double getSampleRate() const { return sampleRate; }
    float getActiveAttackCurve() const { return activeAttackCurve; }
    float getActiveDecayCurve() const { return activeDecayCurve; }
    float getActiveReleaseCurve() const { return activeReleaseCurve; }
    const QSCurveTable& getCurveTable (int index) const { return curveTables[(std::size_t) index]; }

    /** The stored settings; write them, then call recalculate. */
    Settings settings;

private:
    std::uint32_t segmentLength (float& timeSeconds) const;
    std::uint32_t lengthFromMs (float milliseconds) const;
    void advanceState();

    State state = idle;
    std::uint32_t counter = noSegment;
    std::uint32_t attackSamples = 1;
    std::uint32_t decaySamples = 1;
    std::uint32_t releaseSamples = 1;
    double sampleRate = 44100.0;
    float level = 0.0f;
    std::array<QSCurveTable, 3> curveTables; // concave, linear, convex
    float activeAttackCurve = -100.0f;
    float activeDecayCurve = 100.0f;
    float activeReleaseCurve = 100.0f;
    float peak = 1.0f;
    float releaseStartLevel = 0.0f;
    float sustainFloor = 0.5f;
};
