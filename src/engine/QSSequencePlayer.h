#pragma once

#include "QSTempoManager.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <vector>

/*
    Plays one note sequence as MIDI: during each audio block it adds channel-1 note-on and
    note-off messages at their sample offsets to the block's MIDI, before the sampler renders.
    A step lasts 1 / (rate x playbackRate) beats of the tempo state's tempo (or of a fixed 120
    beats per minute when the player does not follow the tempo).

    The player never reads the preset tree on the audio thread. It plays a Sequence: a copy of the
    <sequence> element's notes made on the message thread when the sequence is started. The copy
    follows the element's rate and length while it plays; edits of its notes reach the next start.

    Threads: start, stop, reset and processBlock run on the audio thread (the sequence manager
    hands requests from other threads over through its queue); the state may be read anywhere.
*/
class QSSequencePlayer : public QSTempoManager::Listener
{
public:
    enum State : int
    {
        stopped = 0,
        stopRequested = 1,
        playing = 2
    };

    static constexpr float minimumRate = 0.001f;
    static constexpr float maximumRate = 10000.0f;
    static constexpr int maximumNoteLength = 8096;
    static constexpr int defaultLength = 16;

    /** The notes of one <sequence> element, read once; rate and length follow the element. Made
        and destroyed on the message thread. */
    class Sequence : public juce::ReferenceCountedObject, private juce::ValueTree::Listener
    {
    public:
        struct Note
        {
            int position = -1;
            int note = -1;
            float velocity = 1.0f;
            int length = 1;
        };

        /** [message] */
        explicit Sequence (juce::ValueTree element);
        /** [message] */
        ~Sequence() override;

        /** [any] */
        float getRate() const noexcept { return rate.load (std::memory_order_relaxed); }
        /** [any] */
        int getLength() const noexcept { return length.load (std::memory_order_relaxed); }
        /** In child order; never changed after construction. [any] */
        const std::vector<Note>& getNotes() const noexcept { return notes; }
        /** [message] */
        const juce::ValueTree& getElement() const noexcept { return element; }

        using Ptr = juce::ReferenceCountedObjectPtr<Sequence>;

    private:
        void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property) override;
        void readRateAndLength();

        juce::ValueTree element;
        std::vector<Note> notes;
        std::atomic<float> rate { 1.0f };
        std::atomic<int> length { defaultLength };

        JUCE_DECLARE_NON_COPYABLE (Sequence)
    };

    /** Registers with the tempo state. [message] */
    explicit QSSequencePlayer (QSTempoManager& tempo);
    /** Unregisters from the tempo state. [message, while no audio runs] */
    ~QSSequencePlayer() override;

    /** Plays sequence from its first step, which falls on sampleOffset of the block processed next
        (the current one, when called before this block's processBlock). [audio] */
    void start (Sequence::Ptr sequence, float playbackRate, int transpose, float velocityScale, int loopMode, int sampleOffset,
                bool followTempo);

    /** A playing player ends its notes at the start of the next block and stops. [audio] */
    void stop() noexcept;

    /** Leaves the sequence and stops at once, without note-offs. [audio] The sequence is only
        released here; whoever handed it over keeps it alive, so nothing is freed. */
    void reset() noexcept;

    /** Adds this block's notes. [audio] */
    void processBlock (juce::MidiBuffer& midi, int numSamples);

    /** [any] */
    int getState() const noexcept { return state.load (std::memory_order_acquire); }
    /** [audio] */
    float getSamplesPerStep() const noexcept { return samplesPerStep; }
    /** [audio] */
    int getPosition() const noexcept { return position; }
    /** [audio] */
    int getLoopMode() const noexcept { return loopMode; }
    /** [audio] */
    int getTranspose() const noexcept { return transpose; }
    /** [audio] */
    float getVelocityScale() const noexcept { return velocityScale; }
    /** [audio] */
    const Sequence* getSequence() const noexcept { return sequence.get(); }

    /** [audio] */
    void tempoChanged (float bpm, float samplesPerBeat) override;
    /** Ignored: the sequence manager stops everything when the transport stops. [audio] */
    void playStateChanged (bool isPlaying) override;

private:
    void updateSamplesPerStep() noexcept;
    void advancePosition() noexcept;

    std::atomic<int> state { stopped };
    Sequence::Ptr sequence;
    QSTempoManager& tempo;
    float playbackRate = 1.0f;
    float rate = 1.0f;
    float samplesPerStep = 48000.0f;
    float stepCounter = 0.0f;
    juce::int64 samplesPlayed = 0;
    int position = 0;
    int length = defaultLength;
    int transpose = 0;
    float velocityScale = 1.0f;
    std::array<int, 128> heldSteps {};
    int loopMode = 1;
    juce::Random random;
    bool followTempo = true;

    JUCE_DECLARE_NON_COPYABLE (QSSequencePlayer)
};
