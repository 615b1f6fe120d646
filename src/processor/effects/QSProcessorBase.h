#pragma once

#include "model/QSEffectSetting.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/*
    The common root of every effect processor: a platform audio processor with one stereo input
    and one stereo output bus, bound to the setting of one <effect> element.

    The processor listens to exactly the setting it holds and copies what it needs whenever the
    setting reports a change. The audio thread never reads the setting itself: updateFromSettings
    copies every value processing needs into the effect's own atomics, so a rebinding on the
    message thread cannot race with a block being processed.

    Threads: binding, rebinding and destruction happen on the message thread, the thread that
    notifies the setting's listeners, so a notification never reaches a processor being destroyed.
*/
class QSProcessorBase : public juce::AudioProcessor, public QSEffectSetting::Listener
{
public:
    QSProcessorBase();
    ~QSProcessorBase() override;

    /** Binds the processor to the setting (leaving the previous one's listeners when it differs),
        then reads the setting through updateFromSettings in every case. [message] */
    void setEffectSetting (std::shared_ptr<QSEffectSetting> setting);

    /** The bound setting; empty until bound. Never read it on the audio thread. [message] */
    const std::shared_ptr<QSEffectSetting>& getEffectSetting() const noexcept { return effectSetting; }

    /** A change of the bound setting: copies its enabled flag and reads it again. Reports of any
        other setting are ignored. [message] */
    void effectSettingChanged (QSEffectSetting* setting) override;

    /** Reads, clamps and applies the effect's parameters from the bound setting, including the
        enabled flag. [message] */
    virtual void updateFromSettings() = 0;

    /** Sets the channel count and the largest block the processor will be given, then calls
        prepareToPlay. Blocks longer than that are processed in pieces of at most blockSize
        samples, so no effect buffer sized at prepare is overrun. [not while audio runs] */
    void prepareProcessor (double sampleRate, int blockSize, int channels);

    /** The block size of the last prepareProcessor; 0 before the first. [any] */
    int getPreparedBlockSize() const noexcept { return preparedBlockSize; }

    // juce::AudioProcessor: effects have no editor, no programs and no state of their own.
    void releaseResources() override { }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override { }
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override { }
    void getStateInformation (juce::MemoryBlock&) override { }
    void setStateInformation (const void*, int) override { }
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }

    /** A copy of the setting's enabled flag; a disabled effect leaves its audio untouched. */
    std::atomic<bool> enabled { true };

    /** Set by the owning chain: an inactive effect with this flag leaves its audio untouched. */
    std::atomic<bool> skipWhenInactive { false };

protected:
    std::shared_ptr<QSEffectSetting> effectSetting;

    /** The number of channels the processor works on; the chain sets 2 before every prepare. */
    int numChannels = 2;

    int preparedBlockSize = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSProcessorBase)
};
