#include "QSContinuousSoundsMPESamplerVoice.h"

QSContinuousSoundsMPESamplerVoice::QSContinuousSoundsMPESamplerVoice (QSAudioProcessor* processorToUse,
                                                                      QSMPESampler* samplerToUse, QSInstrument* instrumentToUse,
                                                                      int number) :
    QSMPESamplerVoice (processorToUse, samplerToUse, instrumentToUse, number)
{
    velocity = 1.0;
    playingSounds.ensureStorageAllocated (256);
}

void QSContinuousSoundsMPESamplerVoice::noteStopped (bool allowTailOff)
{
    QSMPESamplerVoice::noteStopped (false);
    juce::ignoreUnused (allowTailOff);
    playingSounds.clearQuick();
}
