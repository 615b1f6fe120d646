/*
 * Ties an effect to one setting: a new binding and a change report both end in copying the enabled
 * flag and calling the effect's updateFromSettings. Preparation stores the channel count and block
 * size before it calls prepareToPlay, since an effect may read them there, as the pitch shifter
 * does with numChannels.
 */
#include "QSProcessorBase.h"

QSProcessorBase::QSProcessorBase() :
    juce::AudioProcessor (BusesProperties()
                              .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                              .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

QSProcessorBase::~QSProcessorBase()
{
    // Leave the setting's listeners before anything else goes, so that no report reaches a
    // processor that is half destroyed.
    if (effectSetting != nullptr)
        effectSetting->removeListener (this);

    effectSetting.reset();
}

void QSProcessorBase::setEffectSetting (std::shared_ptr<QSEffectSetting> setting)
{
    // Binding the same setting again skips the listener calls but still reads the values below.
    if (setting != effectSetting)
    {
        if (effectSetting != nullptr)
            effectSetting->removeListener (this);

        effectSetting = std::move (setting);

        if (effectSetting != nullptr)
            effectSetting->addListener (this);
    }

    if (effectSetting != nullptr)
        enabled = effectSetting->enabled.load();

    updateFromSettings();
}

void QSProcessorBase::effectSettingChanged (QSEffectSetting* setting)
{
    if (setting == nullptr || setting != effectSetting.get())
        return;

    enabled = setting->enabled.load();
    updateFromSettings();
}

void QSProcessorBase::prepareProcessor (double sampleRate, int blockSize, int channels)
{
    numChannels = channels;
    // A negative size becomes 0, which the reverb and the pitch shifter answer by returning early
    // from prepareToPlay.
    preparedBlockSize = juce::jmax (0, blockSize);
    setRateAndBufferSizeDetails (sampleRate, preparedBlockSize);
    prepareToPlay (sampleRate, preparedBlockSize);
}
