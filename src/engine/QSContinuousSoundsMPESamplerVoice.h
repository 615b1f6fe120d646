#pragma once

#include "engine/QSMPESamplerVoice.h"

#include <vector>

/*
    The sampler's one voice for sounds whose trigger is "continuous": they play without a note, at
    their root note with velocity 1, for as long as they are enabled. Once per block, before the
    voices render, updateContinuousSounds starts the sounds that have become playable (enabled,
    file open and its information read, and the sound cleared to start once its preset has
    finished loading) and cuts those that no longer are. A sound whose player ends by itself is
    not started again until it is stopped and started again.

    The voice keeps the sounds it started as plain pointers, compared but never followed: the
    sampler keeps every listed sound alive, and a sound that leaves the list is cut in the next
    block in which the list can be read.
*/
class QSContinuousSoundsMPESamplerVoice : public QSMPESamplerVoice
{
public:
    /** Most continuous sounds playing at once; further ones wait. */
    static constexpr int maxPlayingSounds = 256;

    QSContinuousSoundsMPESamplerVoice (QSAudioProcessor* processor, QSMPESampler* sampler, QSInstrument* instrument,
                                       int voiceNumber);

    /** Starts and stops continuous sounds; nothing when the sound list is being changed. [audio] */
    void updateContinuousSounds();

    /** Unless it plays already, starts the sound at its root note. [audio] */
    void startContinuousSound (QSSamplerSound& sound);
    /** Cuts every player of the sound and forgets it. The sound is only compared. [audio] */
    void stopContinuousSound (const QSSamplerSound* sound);

    /** Whether the voice has started the sound. [audio] */
    bool isPlaying (const QSSamplerSound* sound) const noexcept;
    int getNumPlayingSounds() const noexcept { return (int) playingSounds.size(); }

    /** Cuts every continuous sound; allowTailOff is ignored. [audio] */
    void noteStopped (bool allowTailOff) override;

private:
    std::vector<const QSSamplerSound*> playingSounds;
    std::vector<bool> seen;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSContinuousSoundsMPESamplerVoice)
};
