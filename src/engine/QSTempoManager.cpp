/*
 * Each block, updateFromPlayHead turns the host's position into a tempo and a play state and hands
 * them to setBpm and setPlaying, which do nothing when the value is unchanged. A new tempo or
 * sample rate recomputes the beat lengths, stores them as relaxed atomics and then calls the
 * listeners.
 */
#include "QSTempoManager.h"

namespace
{
// An exclusive bound: a host reporting exactly 1000 gets the default tempo.
constexpr double maximumHostBpm = 1000.0;
} // namespace

QSTempoManager::QSTempoManager() = default;

void QSTempoManager::addListener (Listener* listener)
{
    listeners.add (listener);
}

void QSTempoManager::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void QSTempoManager::updateFromPlayHead (juce::AudioPlayHead* playHead)
{
    // Replaced on every call, by an empty value too, so getLastPosition never returns a position
    // from an earlier block.
    lastPosition = playHead != nullptr ? playHead->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>();

    auto hostBpm = (double) defaultBpm;

    if (lastPosition.hasValue())
        if (const auto reported = lastPosition->getBpm(); reported.hasValue() && *reported > 0.0 && *reported < maximumHostBpm)
            hostBpm = *reported;

    setBpm ((float) hostBpm);
    secondsPerBeat.store (60.0f / getBpm(), std::memory_order_relaxed);

    // A host that stops reporting positions keeps the last play state.
    if (lastPosition.hasValue())
        setPlaying (lastPosition->getIsPlaying());
}

void QSTempoManager::setBpm (float newBpm)
{
    // An unchanged tempo ends here, so a steady host causes no callbacks block after block.
    if (newBpm == getBpm())
        return;

    const auto rate = getSampleRate();
    const auto seconds = 60.0f / newBpm;

    bpm.store (newBpm, std::memory_order_relaxed);
    secondsPerBeat.store (seconds, std::memory_order_relaxed);
    samplesPerBeatAt120.store (rate * 0.5f, std::memory_order_relaxed);
    samplesPerBeat.store (rate * seconds, std::memory_order_relaxed);

    // Comes after all the stores, since notifyTempoChanged reads the new values back through the
    // getters.
    notifyTempoChanged();
}

void QSTempoManager::setSampleRate (double newSampleRate)
{
    // Narrowed before the comparison because the stored rate is a float.
    const auto rate = (float) newSampleRate;

    if (rate == getSampleRate())
        return;

    const auto seconds = 60.0f / getBpm();

    secondsPerBeat.store (seconds, std::memory_order_relaxed);
    sampleRate.store (rate, std::memory_order_relaxed);
    samplesPerBeat.store (seconds * rate, std::memory_order_relaxed);
    samplesPerBeatAt120.store (rate * 0.5f, std::memory_order_relaxed);

    notifyTempoChanged();
}

void QSTempoManager::setPlaying (bool shouldBePlaying)
{
    if (shouldBePlaying == getIsPlaying())
        return;

    // Stored before the callbacks, so a listener that asks getIsPlaying sees the new state.
    isPlaying.store (shouldBePlaying, std::memory_order_relaxed);
    listeners.call ([shouldBePlaying] (Listener& l) { l.playStateChanged (shouldBePlaying); });
}

// At 90 beats per minute and 48000 Hz a beat is 0.667 s or 32000 samples, and 24000 samples at the
// fixed 120.
void QSTempoManager::recalculate()
{
    const auto rate = getSampleRate();
    const auto seconds = 60.0f / getBpm();

    secondsPerBeat.store (seconds, std::memory_order_relaxed);
    samplesPerBeat.store (seconds * rate, std::memory_order_relaxed);
    samplesPerBeatAt120.store (rate * 0.5f, std::memory_order_relaxed);
}

void QSTempoManager::notifyTempoChanged()
{
    const auto currentBpm = getBpm();
    const auto currentSamplesPerBeat = getSamplesPerBeat();
    listeners.call ([currentBpm, currentSamplesPerBeat] (Listener& l) { l.tempoChanged (currentBpm, currentSamplesPerBeat); });
}
