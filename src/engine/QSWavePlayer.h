#pragma once

#include "engine/QSSampleLoader.h"
#include "engine/QSSoundPlayer.h"

#include <memory>

/*
    The player of one sample sound for one voice. The sampler builds its pool of wave players at
    construction; each embeds the sample loader that streams its sound in disk-streaming mode.
*/
class QSWavePlayer : public QSSoundPlayer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSWavePlayer>;

    static constexpr int defaultBlockSize = 32;
    static constexpr int defaultChannels = 2;

    QSWavePlayer (QSMPESampler* sampler, QSTuningManager* tuning, QSTempoManager* tempo,
                  std::shared_ptr<QSStreamingThreadPool> threadPool, int playerNumber);
    ~QSWavePlayer() override;

    /** [not while audio runs] */
    void setBlockSize (int newBlockSize);
    int getBlockSize() const noexcept { return blockSize; }
    int getNumChannels() const noexcept { return channels; }

    /** Frees the player and clears its loader's read state. [message; audio only under the
        sampler's soundsLock with no fill running] */
    void reset();

    /** Ends the note; without tail-off the player is released from its voice and reset. */
    void stopNote (bool allowTailOff);

    QSSampleLoader& getLoader() noexcept { return loader; }
    const QSSampleLoader& getLoader() const noexcept { return loader; }

private:
    int blockSize = defaultBlockSize;
    int channels = defaultChannels;
    QSSampleLoader loader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSWavePlayer)
};
