#pragma once

#include "core/QSConstants.h"
#include "model/QSEffectSetting.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class QSLibraryServices;

/*
    One <bus> element of the preset's buses section: the bus level, up to eight sends to the
    plug-in's outputs with their own levels, and the effect settings of the bus's chain.

    The values follow the element at once; the effect list is built once, at construction.
    The audio thread reads the levels and targets through getMixValues, which copies atomics and
    allocates nothing, so a change made while a block is mixed takes effect in the next block.
*/
class QSAudioBusSetting : private juce::ValueTree::Listener
{
public:
    static constexpr int numOutputs = QSConstants::maxOutputTargets;

    /** Target codes: 0 no output, 1 the main output, 2..17 auxiliary outputs 1..16, 18..33 buses 1..16. */
    static constexpr int noTarget = 0;
    static constexpr int mainOutputTarget = 1;
    static constexpr int firstAuxOutputTarget = 2;
    static constexpr int firstBusTarget = 18;
    static constexpr int numBusTargets = 16;

    /** The target code of an output-target text, compared without regard to letter case: "MAIN_OUTPUT",
        "AUX_STEREO_OUTPUT_1".."AUX_STEREO_OUTPUT_16" and, only with allowBuses, "BUS_1".."BUS_16";
        0 for anything else. Sounds use allowBuses true; a bus uses false, as a bus cannot feed a bus. [any] */
    static int parseOutputTarget (const juce::String& text, bool allowBuses);

    /** Fetches or creates (through undoManager) the bus's <effects> child, reads every attribute,
        makes one effect setting per <effect> child and follows the element. services may be null. [message] */
    QSAudioBusSetting (QSLibraryServices* services, juce::UndoManager* undoManager, juce::ValueTree busElement);

    /** A copy shares the effect settings and the element but does not follow the element. [message] */
    QSAudioBusSetting (const QSAudioBusSetting& other);
    QSAudioBusSetting& operator= (const QSAudioBusSetting&) = delete;

    ~QSAudioBusSetting() override;

    /** What the mixer needs of one bus in one block. */
    struct MixValues
    {
        float busVolume = 1.0f;
        std::array<int, numOutputs> targets {};
        std::array<float, numOutputs> volumes {};
    };

    /** The current levels and targets; allocates nothing. [any] */
    MixValues getMixValues() const noexcept;

    /** [any] */
    float getBusVolume() const noexcept { return busVolume.load (std::memory_order_relaxed); }
    /** output from 0 (output1Target) to 7. [any] */
    int getOutputTarget (int output) const noexcept;
    /** output from 0 (output1Volume) to 7. [any] */
    float getOutputVolume (int output) const noexcept;

    /** The bus's effect settings, in the order of the <effect> children. [message] */
    const std::vector<std::shared_ptr<QSEffectSetting>>& getEffectSettings() const noexcept { return effectSettings; }

    /** [message] */
    const juce::ValueTree& getBusElement() const noexcept { return bus; }
    /** [message] */
    const juce::ValueTree& getEffectsElement() const noexcept { return effects; }

private:
    void readProperty (const juce::Identifier& property);
    void valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property) override;

    QSLibraryServices* services = nullptr;
    juce::UndoManager* undoManager = nullptr;
    juce::ValueTree bus;
    juce::ValueTree effects;
    std::atomic<float> busVolume { 1.0f };
    std::array<std::atomic<int>, numOutputs> outputTargets;
    std::array<std::atomic<float>, numOutputs> outputVolumes;
    std::vector<std::shared_ptr<QSEffectSetting>> effectSettings;
    bool listening = false;
};
