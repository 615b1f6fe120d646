#include "QSOscillatorPlayer.h"

#include "engine/QSMPESampler.h"
#include "engine/WavetableOscillator.h"

QSOscillatorPlayer::QSOscillatorPlayer (QSMPESampler* samplerToUse, QSTuningManager* tuningToUse, QSTempoManager* tempoToUse,
                                        int number) :
    QSSoundPlayer (samplerToUse, tuningToUse, tempoToUse, number)
{
    if (samplerToUse != nullptr)
        oscillator = std::make_unique<WavetableOscillator> (samplerToUse->getWaveTables().sineTable);
}

QSOscillatorPlayer::~QSOscillatorPlayer() = default;
