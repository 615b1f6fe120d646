#pragma once

#include "engine/QSOscillator.h"
#include "engine/QSSoundPlayer.h"

#include <memory>

/*
    The player of one oscillator sound for one voice. The sampler builds its pool of oscillator
    players at construction, each with a sine oscillator over the sampler's sine table.
*/
class QSOscillatorPlayer : public QSSoundPlayer
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSOscillatorPlayer>;

    QSOscillatorPlayer (QSMPESampler* sampler, QSTuningManager* tuning, QSTempoManager* tempo, int playerNumber);
    ~QSOscillatorPlayer() override;

    /** Frees the player. */
    void reset() { resetPlayingState(); }

    QSOscillator* getOscillator() const noexcept { return oscillator.get(); }

private:
    std::unique_ptr<QSOscillator> oscillator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSOscillatorPlayer)
};
