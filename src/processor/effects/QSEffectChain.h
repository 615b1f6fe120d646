#pragma once

#include "QSModulatableProcessorBase.h"
#include "core/QSConstants.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QSEffectSetting;
class QSTempoManager;

/*
    An ordered list of at most 16 effect processors, built from a list of effect settings and
    run in slot order, each processor in place on the output of the one before.

    A rebuild reconciles the slots with a new list: a slot whose processor already has the kind
    the new setting needs keeps its processor (and its audio state) and is only rebound; other
    slots get a new processor or are emptied. A setting whose type has no processor kind empties
    its slot, so an effect whose type became unknown stops sounding.

    Real time: rebuild, prepare and clear run off the audio thread. A rebuild makes and prepares
    its new processors before it takes the lock, holds the lock only to exchange slot pointers,
    and frees what it replaced after releasing the lock, on its own thread. The audio thread
    only try-locks: when a rebuild or prepare holds the lock, that block passes through the
    chain unprocessed. So process neither allocates, frees nor waits.

    The chain is prepared for the host's largest block; the processors cut longer blocks into
    pieces of at most that size.
*/
class QSEffectChain
{
public:
    static constexpr int maxProcessors = QSConstants::maxEffectsPerChain;

    using Settings = std::vector<std::shared_ptr<QSEffectSetting>>;

    /** Makes the processor for a type code bound to the setting, or null when there is none. */
    using ProcessorFactory = std::function<std::unique_ptr<QSModulatableProcessorBase> (
        int typeCode, const std::shared_ptr<QSEffectSetting>& setting, QSTempoManager* tempo)>;

    /** tempo (not owned, may be null) goes to every delay the chain makes. Without a factory the
        product's effect factory makes the processors. [message] */
    explicit QSEffectChain (QSTempoManager* tempo, ProcessorFactory factory = {});
    ~QSEffectChain();

    /** Reconciles the slots with the list; settings beyond the 16th are ignored. Makes and
        prepares processors and frees replaced ones: never on the audio thread. [message] */
    void rebuild (const Settings& settings);

    /** Prepares every processor for the rate and the largest block it will get, in stereo. With
        force false and the rate, block size and channel count unchanged, nothing happens (the
        stored channel count is always 2). Audio blocks that arrive meanwhile pass through
        unprocessed, so call it while the host is not streaming. [message] */
    void prepare (double sampleRate, int blockSize, int numChannels, bool force);

    /** Runs every present processor in slot order on the buffer, with the block's modulation (may
        be null). Passes the block unprocessed when nothing is active, before the first prepare,
        or when a rebuild holds the lock. Allocates and frees nothing. [audio] */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const QSModulationData* modulation);

    /** The owning group's index (-1 without group) and tags (not owned; null and 0 without
        group), passed to the processors to find their modulation. Set it from the thread that
        calls process, or before processing starts. [audio] [message] */
    void setGroup (int groupIndex, const std::int32_t* groupTags, int numGroupTags) noexcept;

    /** Stores the flag and writes it into every present processor's skipWhenInactive. [message] */
    void setDisableWhenNotInUse (bool shouldDisable);

    /** The slot's processor, null for a slot outside the list or an empty slot. The pointer is
        valid until the next rebuild or clear. [message], or [audio] while no rebuild can run. */
    QSModulatableProcessorBase* getProcessor (int slot) const noexcept;

    /** The number of present processors after the last rebuild. [any] */
    int getNumActive() const noexcept { return numActive.load (std::memory_order_acquire); }

    /** Resets every present processor's audio state; skipped when a rebuild holds the lock. [audio] */
    void reset();

    /** Frees every processor and empties the list. [message] */
    void clear();

    /** Blocks that passed through unprocessed because a rebuild or prepare held the lock. [any] */
    std::uint32_t getNumPassedThroughBlocks() const noexcept { return numPassedThroughBlocks.load(); }

    int getGroupIndex() const noexcept { return index; }
    bool isPrepared() const noexcept { return prepared.load(); }

private:
    using Slots = std::array<std::unique_ptr<QSModulatableProcessorBase>, maxProcessors>;

    QSTempoManager* tempo = nullptr;
    ProcessorFactory factory;

    int index = -1;
    const std::int32_t* tags = nullptr;
    int numTags = 0;

    Slots processors;
    int numSlots = 0;
    std::atomic<bool> prepared { false };
    std::atomic<int> numActive { 0 };
    double sampleRate = 0.0;
    int blockSize = 0;
    bool disableWhenNotInUse = false;
    int numChannels = 2;

    // Taken by the audio thread with try_lock only, and by others only to exchange slots or
    // prepare the processors.
    std::mutex lock;
    // Serialises rebuild, prepare and clear among the threads that may call them.
    std::mutex buildLock;

    std::atomic<std::uint32_t> numPassedThroughBlocks { 0 };

    JUCE_DECLARE_NON_COPYABLE (QSEffectChain)
};
