#include "QSWavePlayer.h"

QSWavePlayer::QSWavePlayer (QSMPESampler* samplerToUse, QSTuningManager* tuningToUse, QSTempoManager* tempoToUse,
                            std::shared_ptr<QSStreamingThreadPool> threadPool, int number) :
    QSSoundPlayer (samplerToUse, tuningToUse, tempoToUse, number), loader (std::move (threadPool))
{
}

QSWavePlayer::~QSWavePlayer() = default;

void QSWavePlayer::setBlockSize (int newBlockSize)
{
    blockSize = juce::jmax (1, newBlockSize);
}

void QSWavePlayer::reset()
{
    resetPlayingState();
    loader.clearReadState();
}

void QSWavePlayer::stopNote (bool allowTailOff, double releaseSeconds)
{
    (void) releaseSeconds; // the release time joins with the rendering

    if (allowTailOff && !isFree())
    {
        envelope.noteOff();
        return;
    }

    reset();
}
