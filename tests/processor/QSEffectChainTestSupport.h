#pragma once

#include "core/QSIdentifiers.h"
#include "engine/QSBinding.h"
#include "model/QSEffectSetting.h"
#include "processor/effects/QSEffectChain.h"
#include "processor/effects/QSEffectProcessorFactory.h"

#include <array>
#include <atomic>
#include <memory>

namespace qstest
{
/* An effect for tests: y = x * multiplier + offset, with the multiplier read from the setting's
   gain and the offset from its feedback. The multiplier is modulatable (parameter code
   recordingParameter). It records every sub-block it is given, with the multiplier in use and
   the identification it was asked about, into fixed storage, so that processing allocates
   nothing. Its scratch buffer is sized by prepare; a sub-block longer than it is counted. */
class RecordingProcessor : public QSModulatableProcessorBase
{
public:
    static constexpr int recordingParameter = 42;
    static constexpr int maxPieces = 256;

    struct Piece
    {
        int start = 0;
        int length = 0;
        float multiplier = 0.0f;
    };

    RecordingProcessor (juce::String kindName, std::shared_ptr<QSEffectSetting> setting) : name (std::move (kindName))
    {
        setEffectSetting (std::move (setting));
    }

    const juce::String getName() const override { return name; }

    void prepareToPlay (double, int blockSize) override
    {
        scratch.setSize (2, blockSize);
        ++numPrepares;
    }

    void reset() override { ++numResets; }

    void updateFromSettings() override
    {
        ++numUpdates;

        if (effectSetting != nullptr)
        {
            enabled = effectSetting->enabled.load();
            baseMultiplier = effectSetting->gain.load();
            offset = effectSetting->feedback.load();
        }

        multiplier = baseMultiplier.load();
    }

    bool hasModulationTargets (const QSModulationData& modulation, int level, int index, int effectIndex,
                               const std::int32_t* tags, int numTags) const override
    {
        lastLevel = level;
        lastIndex = index;
        lastEffectIndex = effectIndex;
        return hasEffectModulation (modulation, { recordingParameter }, level, index, effectIndex, tags, numTags);
    }

    void applyModulation (const QSModulationData::Step& stepEntries, int level, int index, int effectIndex,
                          const std::int32_t* tags, int numTags) override
    {
        multiplier =
            modulateValue (stepEntries, recordingParameter, baseMultiplier.load(), level, index, effectIndex, tags, numTags);
    }

    void processSubBlock (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) override
    {
        if (numPieces < maxPieces)
            pieces[(size_t) numPieces++] = { startSample, numSamples, multiplier.load() };

        if (numSamples > scratch.getNumSamples())
        {
            ++numOverruns;
            return;
        }

        const float m = multiplier.load();
        const float o = offset.load();

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            float* samples = buffer.getWritePointer (channel, startSample);
            float* work = scratch.getWritePointer (juce::jmin (channel, 1));

            for (int i = 0; i < numSamples; ++i)
                work[i] = samples[i] * m + o;

            std::copy (work, work + numSamples, samples);
        }
    }

    juce::String name;
    juce::AudioBuffer<float> scratch;
    std::atomic<float> baseMultiplier { 1.0f };
    std::atomic<float> multiplier { 1.0f };
    std::atomic<float> offset { 0.0f };
    std::array<Piece, maxPieces> pieces {};
    int numPieces = 0;
    int numPrepares = 0;
    int numResets = 0;
    int numUpdates = 0;
    int numOverruns = 0;
    mutable int lastLevel = 0;
    mutable int lastIndex = 0;
    mutable int lastEffectIndex = 0;
};

/** Makes a RecordingProcessor for every type code that has a kind. */
inline QSEffectChain::ProcessorFactory makeRecordingFactory()
{
    return [] (int typeCode, const std::shared_ptr<QSEffectSetting>& setting,
               QSTempoManager*) -> std::unique_ptr<QSModulatableProcessorBase>
    {
        const char* kindName = QSEffectProcessorFactory::getKindName (typeCode);

        if (kindName == nullptr)
            return nullptr;

        return std::make_unique<RecordingProcessor> (kindName, setting);
    };
}

/** An <effect> element of the type with the test processor's multiplier and offset. */
inline juce::ValueTree makeEffectNode (const juce::String& type, float multiplier = 1.0f, float offset = 0.0f)
{
    juce::ValueTree node (QSIdentifiers::effect);
    node.setProperty (QSIdentifiers::type, type, nullptr);
    node.setProperty (QSIdentifiers::gain, multiplier, nullptr);
    node.setProperty (QSIdentifiers::feedback, offset, nullptr);
    return node;
}

inline std::shared_ptr<QSEffectSetting> makeEffectSetting (const juce::String& type, float multiplier = 1.0f, float offset = 0.0f)
{
    return std::make_shared<QSEffectSetting> (nullptr, makeEffectNode (type, multiplier, offset));
}

/** An effect entry for the test processor's multiplier at group level without index or tags. */
inline QSModulationEntry makeMultiplierEntry (double value, int mode = QSModulationEntry::set,
                                              int level = QSBindingLevel::instrument, int effectIndex = 0)
{
    QSModulationEntry entry;
    entry.type = QSBindingType::effect;
    entry.level = level;
    entry.parameter = RecordingProcessor::recordingParameter;
    entry.effectIndex = effectIndex;
    entry.mode = mode;
    entry.value = value;
    return entry;
}

inline void fillBuffer (juce::AudioBuffer<float>& buffer, float value)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), value, buffer.getNumSamples());
}
} // namespace qstest
