/*
 * Maps an effect type code to a kind name and to a new processor, through two switches that cover
 * the same codes. The two must stay in step: the name given for a code has to equal the getName of
 * the class built for it, because a chain decides by that name whether the processor it holds can
 * stay. No state is kept between calls, and ownership of a new processor passes to the caller.
 */
#include "QSEffectProcessorFactory.h"

#include "QSChorusProcessor.h"
#include "QSConvolutionProcessor.h"
#include "QSDelayProcessor.h"
#include "QSEQProcessor.h"
#include "QSFilterProcessor.h"
#include "QSGainProcessor.h"
#include "QSOnePoleLowPassFilterProcessor.h"
#include "QSPhaserProcessor.h"
#include "QSReverbProcessor.h"
#include "QSStkPitchShiftProcessor.h"
#include "QSWaveFolderProcessor.h"
#include "QSWaveShaperProcessor.h"
#include "model/QSEffectSetting.h"

// The names are string literals, so the pointer stays valid for the whole run and must not be
// freed. Compare the text and not the address, since getName returns a juce::String.
const char* QSEffectProcessorFactory::getKindName (int typeCode) noexcept
{
    switch (typeCode)
    {
        case QSEffectSetting::chorus:
            return "Chorus";
        case QSEffectSetting::convolution:
            return "Convolution";
        case QSEffectSetting::delay:
            return "Delay";
        case QSEffectSetting::gainEffect:
            return "Gain";
        // One name serves three codes because QSFilterProcessor reads the exact type from its
        // setting. Going from lowpass to highpass gives "Filter" both times, so the processor can
        // stay and only its mode changes.
        case QSEffectSetting::lowpass:
        case QSEffectSetting::bandpass:
        case QSEffectSetting::highpass:
            return "Filter";
        case QSEffectSetting::lowpass1Pole:
            return "OnePoleLowPass";
        case QSEffectSetting::phaser:
            return "Phaser";
        case QSEffectSetting::reverb:
            return "Reverb";
        case QSEffectSetting::waveFolder:
            return "WaveFolder";
        case QSEffectSetting::waveShaper:
            return "WaveShaper";
        case QSEffectSetting::peak:
        case QSEffectSetting::notch:
            return "EQ";
        case QSEffectSetting::pitchShiftEffect:
            return "PitchShift";
        default:
            return nullptr;
    }
}

std::unique_ptr<QSModulatableProcessorBase>
QSEffectProcessorFactory::create (int typeCode, const std::shared_ptr<QSEffectSetting>& setting, QSTempoManager* tempo)
{
    // The effect classes register here as they are added; until then a kind without a class
    // gives no processor and its slot stays empty.
    std::unique_ptr<QSModulatableProcessorBase> processor;

    switch (typeCode)
    {
        case QSEffectSetting::lowpass:
        case QSEffectSetting::bandpass:
        case QSEffectSetting::highpass:
            processor = std::make_unique<QSFilterProcessor>();
            break;
        case QSEffectSetting::lowpass1Pole:
            processor = std::make_unique<QSOnePoleLowPassFilterProcessor>();
            break;
        case QSEffectSetting::peak:
        case QSEffectSetting::notch:
            processor = std::make_unique<QSEQProcessor>();
            break;
        case QSEffectSetting::gainEffect:
            processor = std::make_unique<QSGainProcessor>();
            break;
        case QSEffectSetting::waveFolder:
            processor = std::make_unique<QSWaveFolderProcessor>();
            break;
        case QSEffectSetting::waveShaper:
            processor = std::make_unique<QSWaveShaperProcessor>();
            break;
        case QSEffectSetting::chorus:
            processor = std::make_unique<QSChorusProcessor>();
            break;
        case QSEffectSetting::phaser:
            processor = std::make_unique<QSPhaserProcessor>();
            break;
        case QSEffectSetting::delay:
            processor = std::make_unique<QSDelayProcessor> (tempo);
            break;
        case QSEffectSetting::reverb:
            processor = std::make_unique<QSReverbProcessor>();
            break;
        case QSEffectSetting::convolution:
            processor = std::make_unique<QSConvolutionProcessor>();
            break;
        case QSEffectSetting::pitchShiftEffect:
            processor = std::make_unique<QSStkPitchShiftProcessor>();
            break;
        // Returning here, before the binding below, means processor is non-null whenever
        // setEffectSetting is called. A new case must assign processor to keep that true.
        default:
            return nullptr;
    }

    // Binding after the switch gives each kind the same setting in one place, whatever its
    // constructor takes.
    processor->setEffectSetting (setting);
    return processor;
}
