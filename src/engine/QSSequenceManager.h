#pragma once

#include "QSSequencePlayer.h"
#include "core/QSConstants.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

class QSInstrument;

/*
    The processor's pool of 128 sequence players and the names under which sequences were started,
    so that the same name can later stop or restart its sequence. Stops everything when the host's
    transport stops.

    Threads. Bindings start and stop sequences on the message thread, the library manager resets
    the players on its loading thread, and the players play on the audio thread. Requests from
    other threads are therefore queued (a fixed-capacity ring) and carried out, in order, by the
    audio thread at the start of the block; the players and the names belong to the audio thread
    alone. A request that finds the ring full is dropped. A key's binding is carried out on the
    audio thread in the key's own block (assignInBlock), so its sequence starts at the key's
    sample. The sequences handed over, through requests or adopted beforehand for the keys, are
    kept alive here as well, so the audio thread never frees one; the message thread lets go of
    those nothing uses any more.

    Names are kept as 64-bit keys (nameKeyOf); the name a key's binding starts under has its key
    made without allocating (keyStartedNameKey).
*/
class QSSequenceManager : public QSTempoManager::Listener
{
public:
    static constexpr int numPlayers = QSConstants::numSequencePlayers;
    static constexpr int requestCapacity = 512;

    /** Makes the 128 players, then registers with the tempo state. instrument is not used. [message] */
    explicit QSSequenceManager (QSTempoManager& tempo, QSInstrument* instrument = nullptr);
    /** [message, while no audio runs] */
    ~QSSequenceManager() override;

    /** Stops what plays under name and, when start is set, plays the sequence element under that
        name with the given settings (see QSSequencePlayer::start). Carried out at the next block. [message] */
    void assignSequence (const juce::ValueTree& sequence, bool start, const juce::String& name, float rate, int transpose,
                         float velocity, int loopMode, int samplePosition, bool followGlobalTempo);

    /** Stops every playing player and forgets every name; carried out at the next block. [any but audio] */
    void clear();

    /** Resets all players at once (no note-offs) and forgets every name; carried out at the next
        block. [any but audio] */
    void resetAll();

    /** Keeps sequence alive here until nothing else holds it, so that a player the audio thread
        starts with it through assignInBlock never frees it. [message] */
    void adoptSequence (QSSequencePlayer::Sequence::Ptr sequence);

    /** What assignSequence asks, carried out at once on the audio thread for a key's binding: the
        requests queued before are carried out first, then what plays under nameKey stops and, when
        start is set and a player is free, sequence plays with its first step on samplePosition of
        the block about to be processed. sequence must have been adopted. Allocates nothing. [audio] */
    void assignInBlock (QSSequencePlayer::Sequence* sequence, bool start, juce::int64 nameKey, float rate, int transpose,
                        float velocity, int loopMode, int samplePosition, bool followGlobalTempo) noexcept;

    /** Carries out the queued requests, oldest first. [audio] */
    void carryOutRequests() noexcept;

    /** Carries out the queued requests, then lets every player add its notes. [audio] */
    void processBlock (juce::MidiBuffer& midi, int numSamples);

    /** The key under which the name is kept. [any] */
    static juce::int64 nameKeyOf (const juce::String& name) noexcept;
    /** The key of "MIDI_NOTE_<note>_SEQUENCE_<sequenceIndex>", the name a key starts a sequence
        under, made without allocating. [any] */
    static juce::int64 keyStartedNameKey (int note, int sequenceIndex) noexcept;

    /** [any] */
    int getPlayerState (int index) const noexcept;
    /** The index of the player that plays under name; -1 when the name is not mapped. [audio, or
        while no audio runs] */
    int findPlayer (const juce::String& name) const noexcept;
    /** [audio, or while no audio runs] */
    QSSequencePlayer* getPlayer (int index) const noexcept { return players[index]; }
    /** Requests waiting for the next block. [any] */
    int getNumPendingRequests() const noexcept { return fifo.getNumReady(); }

    /** Ignored. [audio] */
    void tempoChanged (float bpm, float samplesPerBeat) override;
    /** A stopped transport stops every sequence at once. [audio] */
    void playStateChanged (bool isPlaying) override;

private:
    struct Request
    {
        enum Kind
        {
            assign,
            clearAll,
            reset
        };

        Kind kind = assign;
        QSSequencePlayer::Sequence::Ptr sequence;
        juce::int64 nameKey = 0;
        bool start = false;
        float rate = 1.0f;
        int transpose = 0;
        float velocity = 1.0f;
        int loopMode = 0;
        int samplePosition = 0;
        bool followGlobalTempo = true;
    };

    bool post (Request&& request);
    void carryOut (Request& request);
    void assignNow (QSSequencePlayer::Sequence::Ptr sequence, bool start, juce::int64 nameKey, float rate, int transpose,
                    float velocity, int loopMode, int samplePosition, bool followGlobalTempo) noexcept;
    void clearNow() noexcept;
    void resetNow() noexcept;
    void releaseUnusedSequences();

    QSTempoManager& tempoManager;
    juce::OwnedArray<QSSequencePlayer> players;

    // The name each player plays under (by its 64-bit hash), owned by the audio thread.
    std::array<juce::int64, numPlayers> nameKeys {};
    std::array<bool, numPlayers> named {};

    juce::CriticalSection producerLock;
    juce::AbstractFifo fifo { requestCapacity + 1 }; // one slot stays free to tell full from empty
    std::vector<Request> requests;
    juce::ReferenceCountedArray<QSSequencePlayer::Sequence> handedOver;

    JUCE_DECLARE_NON_COPYABLE (QSSequenceManager)
};
