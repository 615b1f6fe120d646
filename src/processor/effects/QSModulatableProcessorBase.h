#pragma once

#include "QSProcessorBase.h"
#include "engine/QSModulationData.h"

#include <cstdint>
#include <initializer_list>

/*
    The base of every effect that can be driven by per-block modulation.

    Without modulation entries for the effect, a block is processed in one piece. When the
    block's modulation data holds entries that address one of the effect's parameters, the block
    is cut into 64-sample steps: each step's entries are applied, then the step's samples are
    processed; a step beyond those the data holds keeps the last applied values. Either way no
    piece handed to processSubBlock is longer than the block size the processor was prepared
    for, so a host block longer than announced cannot overrun an effect's buffers.

    The owner identifies the effect to the modulation data by level (group or instrument), the
    group index (-1 without group), the effect's position in its chain and the group's tags.
*/
class QSModulatableProcessorBase : public QSProcessorBase
{
public:
    /** Processes the buffer in place with the block's modulation (may be null). A disabled
        effect leaves the buffer untouched. Allocates nothing. [audio] */
    virtual void processWithModulation (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                        const QSModulationData* modulation, int level, int index, int effectIndex,
                                        const std::int32_t* tags, int numTags);

    /** Whether the effect can work on a single channel. [any] */
    virtual bool canProcessMono() const { return true; }

    /** Whether any entry of the block addresses one of the effect's modulatable parameters at
        this position. [audio] */
    virtual bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                                       const std::int32_t* tags, int numTags) const;

    /** Applies the entries of one 64-sample step. [audio] */
    virtual void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                                  const std::int32_t* tags, int numTags);

    /** Processes samples startSample .. startSample + numSamples - 1 of every channel in place;
        numSamples never exceeds the prepared block size. [audio] */
    virtual void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) = 0;

    /** When enabled, the whole buffer through processSubBlock. [audio] */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) final;
    using juce::AudioProcessor::processBlock;

    /** True when the buffer has no channels or every sample of the range is within 0.00001 of zero. [any] */
    static bool isSilent (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;

protected:
    /** Whether the block holds an effect entry for any of the parameter codes. [audio] */
    static bool hasEffectModulation (const QSModulationData& modulation, std::initializer_list<int> parameters, int level,
                                     int index, int effectIndex, const std::int32_t* tags, int numTags) noexcept;

    /** The parameter's value after the step's matching effect entries, in order: set, add or
        multiply in double precision, rounded to float after each entry; other modes change
        nothing. Starts from baseValue. [audio] */
    static float modulateValue (const QSModulationData::Step& stepEntries, int parameter, float baseValue, int level, int index,
                                int effectIndex, const std::int32_t* tags, int numTags) noexcept;

private:
    void processInPieces (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
};
