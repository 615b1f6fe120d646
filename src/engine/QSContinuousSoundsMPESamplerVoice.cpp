/*
 * Keeps a list of started sounds in step with the sampler's sound list. Each update marks the
 * entries that still qualify, starts newly playable sounds and then cuts whatever stayed unmarked.
 * Marks and entries share indices, so cutting waits until the walk is over. An entry stays listed
 * until its sound is cut, which keeps it from being started twice.
 */
#include "QSContinuousSoundsMPESamplerVoice.h"

#include "engine/QSMPESampler.h"

#include <algorithm>

QSContinuousSoundsMPESamplerVoice::QSContinuousSoundsMPESamplerVoice (QSAudioProcessor* processorToUse,
                                                                      QSMPESampler* samplerToUse, QSInstrument* instrumentToUse,
                                                                      int number) :
    QSMPESamplerVoice (processorToUse, samplerToUse, instrumentToUse, number)
{
    velocity = 1.0;
    playingSounds.reserve (maxPlayingSounds);
    // One mark per possible entry, sized here so that an update only refills it.
    seen.assign (maxPlayingSounds, false);
}

bool QSContinuousSoundsMPESamplerVoice::isPlaying (const QSSamplerSound* sound) const noexcept
{
    return std::find (playingSounds.begin(), playingSounds.end(), sound) != playingSounds.end();
}

void QSContinuousSoundsMPESamplerVoice::startContinuousSound (QSSamplerSound& sound)
{
    // The limit keeps push_back within the reserved capacity and its index within seen.
    if (isPlaying (&sound) || playingSounds.size() >= (size_t) maxPlayingSounds)
        return;

    startWavePlayer (sound, sound.getRootNote(), 0.0, false, 0.0);
    playingSounds.push_back (&sound);

    if (sampler != nullptr)
        sampler->updateEngineStatistics();
}

void QSContinuousSoundsMPESamplerVoice::stopContinuousSound (const QSSamplerSound* sound)
{
    if (sampler != nullptr)
        sampler->forEachWavePlayer (
            [this, sound] (QSWavePlayer& player)
            {
                if (player.getSound().get() != sound)
                    return;

                // Holds a reference so that the player outlives its removal from the owner.
                QSWavePlayer::Ptr keep (&player);
                auto* owner = player.getOwner();
                player.stopNote (false, 0.0);

                if (owner != nullptr)
                    owner->removePlayer (&player);
                else
                    removePlayer (&player);
            });

    const auto found = std::find (playingSounds.begin(), playingSounds.end(), sound);
    if (found != playingSounds.end())
        playingSounds.erase (found);
}

void QSContinuousSoundsMPESamplerVoice::updateContinuousSounds()
{
    if (sampler == nullptr)
        return;

    std::fill (seen.begin(), seen.end(), false);

    const auto listRead = sampler->forEachSound (
        [this] (QSSamplerSound& sound)
        {
            const auto found = std::find (playingSounds.begin(), playingSounds.end(), &sound);
            const auto playing = found != playingSounds.end();

            if (sound.getTrigger() == QSSamplerSound::continuousTrigger && sound.isEnabled())
            {
                if (playing)
                    seen[(size_t) (found - playingSounds.begin())] = true;
                else if (sound.isFileLoaded() && sound.isFileInfoReady() && sound.isContinuousStartAllowed())
                {
                    startContinuousSound (sound);
                    // At the limit nothing was added, and the last mark would belong to another
                    // sound.
                    if (isPlaying (&sound))
                        seen[playingSounds.size() - 1] = true;
                }
            }
        });

    // Without a walk the marks are all false, and going on would cut every sound. The loop below
    // runs backwards because erasing moves later entries down: with marks true, false, true, entry
    // 1 goes after entry 2 was checked.
    if (!listRead)
        return;

    // Sounds that no longer qualify, or that have left the list, are cut.
    for (auto i = playingSounds.size(); i-- > 0;)
        if (!seen[i])
            stopContinuousSound (playingSounds[i]);
}

void QSContinuousSoundsMPESamplerVoice::noteStopped (bool allowTailOff)
{
    juce::ignoreUnused (allowTailOff);

    // Ends because each call erases the entry, even without a sampler.
    while (!playingSounds.empty())
        stopContinuousSound (playingSounds.back());

    QSMPESamplerVoice::noteStopped (false);
}
