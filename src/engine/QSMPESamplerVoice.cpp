#include "QSMPESamplerVoice.h"

#include "engine/QSMPESampler.h"
#include "processor/QSAudioProcessor.h"

QSMPESamplerVoice::QSMPESamplerVoice (QSAudioProcessor* processorToUse, QSMPESampler* samplerToUse, QSInstrument* instrumentToUse,
                                      int number) :
    processor (processorToUse), sampler (samplerToUse), instrument (instrumentToUse), voiceNumber (number)
{
}

QSMPESamplerVoice::~QSMPESamplerVoice() = default;

void QSMPESamplerVoice::prepare (double sampleRate, int newBlockSize)
{
    setCurrentSampleRate (sampleRate);
    blockSize = newBlockSize;
}

void QSMPESamplerVoice::removePlayer (QSSoundPlayer* player) noexcept
{
    if (player == nullptr)
        return;

    // removeObject only drops a reference; the pool holds another, so nothing is freed here.
    wavePlayers.removeObject (dynamic_cast<QSWavePlayer*> (player));
    oscillatorPlayers.removeObject (dynamic_cast<QSOscillatorPlayer*> (player));
}

double QSMPESamplerVoice::curvedVelocity (int processedVelocity) noexcept
{
    const auto v = juce::jlimit (0, 127, processedVelocity);
    const auto fourteenBit = v > 64 ? (v - 64) * 8191 / 63 + 8192 : v * 128;
    return (double) fourteenBit / 16383.0;
}

void QSMPESamplerVoice::noteStarted()
{
    const auto note = getCurrentlyPlayingNote();
    auto v = (int) note.noteOnVelocity.as7BitInt();

    if (processor != nullptr)
        v = processor->velocityPreprocessor.process (v);

    velocity = curvedVelocity (v);

    if (sampler != nullptr && juce::isPositiveAndBelow ((int) note.initialNote, 128))
        sampler->recordNoteOn ((int) note.initialNote, juce::Time::currentTimeMillis(), (float) velocity);

    // Choosing the matching sounds and starting their players joins here.
}

void QSMPESamplerVoice::noteStopped (bool allowTailOff)
{
    for (int i = wavePlayers.size(); --i >= 0;)
    {
        auto* player = wavePlayers.getObjectPointerUnchecked (i);

        if (player->isFree())
            wavePlayers.remove (i);
        else
            player->stopNote (allowTailOff);
    }

    for (int i = oscillatorPlayers.size(); --i >= 0;)
        if (oscillatorPlayers.getUnchecked (i)->isFree())
            oscillatorPlayers.remove (i);

    // Release-triggered sounds start here once sound selection joins.
}
