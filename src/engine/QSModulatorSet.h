#pragma once

#include "QSModulator.h"

class QSInstrument;
class QSModulationData;
class QSModulatorHost;

/*
    The modulators of one scope: "global" (one set in the sampler, fed with the controller state
    and the notes of the whole instrument) or "voice" (one set per voice, fed with its note's
    channel, velocity, timbre and pressure).

    createModulators builds the list from the children of <modulators> whose scope matches,
    reusing the modulator at each position when its type still matches. It allocates (modulators,
    bindings, listeners), so it runs on the message thread, or in prepareToPlay, and never while
    the set is processed: a voice keeps a set built ahead on the message thread and only calls
    noteStarted / noteStopped on it at its notes. A caller that rebuilds while audio runs builds
    a new set and hands it over instead (QSModulatorSetSlot).

    process cuts a block into 64-sample steps; at the start of every step each modulator's
    current value goes through each of its bindings into one entry of that step, then the
    modulator advances by the step's length. It allocates nothing when the modulation data was
    sized for the block (ceil(block / 64) steps of getNumModulations() entries, or more).
*/
class QSModulatorSet
{
public:
    enum Scope
    {
        globalScope = 0,
        voiceScope = 1
    };

    /** host gives the wave tables and controller values and may be null (LFOs are then still and
        controller modulators read nothing); instrument may be null (binding tags are then not
        resolved). Both must outlive the set. */
    QSModulatorSet (QSModulatorHost* host, QSInstrument* instrument);
    ~QSModulatorSet();

    /** Builds or updates the list from the children of the <modulators> tree. [not while audio runs] */
    void createModulators (const juce::ValueTree& modulatorsTree, double sampleRate, int scope);

    /** Runs the list for one block and appends its entries to data. [audio] */
    void process (QSModulationData& data, int numSamples);

    /** The total number of bindings: the entries one step receives. [any] */
    int getNumModulations() const;

    /** Every modulator's noteStarted / noteStopped / reset. [audio] */
    void noteStarted();
    void noteStopped();
    void reset();

    /** Every modulator's setSampleRate. [not while audio runs] */
    void setSampleRate (double rate);

    /** What the owner writes: the note's data (a voice) and the block size. [audio] */
    void setMpeEnabled (bool enabled) noexcept { mpeEnabled = enabled; }
    void setTimbre (int value14Bit) noexcept { timbre = value14Bit; }
    void setPressure (int value14Bit) noexcept { pressure = value14Bit; }
    void setVelocity (float newVelocity) noexcept { velocity = newVelocity; }
    void setChannel (int newChannel) noexcept { channel = juce::jlimit (1, 16, newChannel); }
    void setBlockSize (int newBlockSize) noexcept { blockSize = newBlockSize; }

    bool isMpeEnabled() const noexcept { return mpeEnabled; }
    int getTimbre() const noexcept { return timbre; }
    int getPressure() const noexcept { return pressure; }
    float getVelocity() const noexcept { return velocity; }
    int getChannel() const noexcept { return channel; }
    int getBlockSize() const noexcept { return blockSize; }
    int getSampleRate() const noexcept { return sampleRate; }

    int getNumModulators() const noexcept { return modulators.size(); }
    QSModulator* getModulator (int index) const noexcept { return modulators[index]; }

private:
    std::unique_ptr<QSModulator> makeModulator (const juce::ValueTree& child) const;
    void feedInput (QSModulator& modulator);
    void writeEntries (QSModulator& modulator, QSModulationData& data, int step);

    QSModulatorHost* const host;
    QSInstrument* const instrument;
    bool mpeEnabled = false;
    int timbre = 8192;
    int pressure = 8192;
    float velocity = 0.0f;
    int channel = 1;
    juce::OwnedArray<QSModulator> modulators;
    int sampleRate = 0;
    int blockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSModulatorSet)
};
