#pragma once

#include "engine/QSMPESamplerVoice.h"

/*
    The sampler's one voice for sounds whose trigger is "continuous": they play without a note,
    for as long as they are enabled. Its velocity is always 1.
*/
class QSContinuousSoundsMPESamplerVoice : public QSMPESamplerVoice
{
public:
    QSContinuousSoundsMPESamplerVoice (QSAudioProcessor* processor, QSMPESampler* sampler, QSInstrument* instrument,
                                       int voiceNumber);

    /** Whether the voice has started the sound. [audio] */
    bool isPlaying (const QSSamplerSound* sound) const noexcept { return playingSounds.contains (sound); }

    /** Forgets every started sound; allowTailOff is ignored. [audio] */
    void noteStopped (bool allowTailOff) override;

private:
    juce::Array<const QSSamplerSound*> playingSounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSContinuousSoundsMPESamplerVoice)
};
