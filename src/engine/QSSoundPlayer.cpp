#include "QSSoundPlayer.h"

#include "core/QSConstants.h"

QSSoundPlayer::QSSoundPlayer (QSMPESampler* samplerToUse, QSTuningManager* tuningToUse, QSTempoManager* tempoToUse, int number) :
    sampler (samplerToUse), tuning (tuningToUse), tempo (tempoToUse), playerNumber (number)
{
    for (auto* gain : { &gainLeft, &gainRight })
    {
        gain->reset (QSConstants::modulationStepSize);
        gain->setCurrentAndTargetValue (1.0f);
    }
}

QSSoundPlayer::~QSSoundPlayer() = default;

void QSSoundPlayer::setSampleRate (double newSampleRate)
{
    if (newSampleRate <= 0.0)
        return;

    sampleRate = newSampleRate;
    envelope.setSampleRate (newSampleRate);
}

void QSSoundPlayer::resetPlayingState()
{
    note = -1;
    voice = nullptr;
    sound = nullptr;
    envelope.reset();
    noteGainLeft = noteGainRight = 1.0f;
    gainLeft.setCurrentAndTargetValue (1.0f);
    gainRight.setCurrentAndTargetValue (1.0f);
}
