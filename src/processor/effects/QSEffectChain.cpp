/*
 * Keeps the slots in step with a list of settings and runs their processors one after another on
 * the same buffer. New processors are built to one side, swapped in under lock, and the old ones
 * are destroyed once it is released. Where both locks are needed, buildLock is taken before lock;
 * process and reset take lock alone and give up at once if it is held. rebuild and prepare may
 * come in either order, since whichever is later prepares the new processors.
 */
#include "QSEffectChain.h"

#include "QSEffectProcessorFactory.h"
#include "engine/QSBinding.h"
#include "model/QSEffectSetting.h"

QSEffectChain::QSEffectChain (QSTempoManager* tempoManager, ProcessorFactory processorFactory) :
    tempo (tempoManager), factory (std::move (processorFactory))
{
    // An empty std::function would throw when called, so it is replaced before the first rebuild.
    if (!factory)
        factory = &QSEffectProcessorFactory::create;
}

QSEffectChain::~QSEffectChain()
{
    clear();
}

void QSEffectChain::rebuild (const Settings& settings)
{
    const std::lock_guard<std::mutex> building (buildLock);

    // What each slot gets: kept (rebound), replaced by a new processor, or emptied.
    std::array<bool, maxProcessors> keep {};
    Slots incoming;

    for (int i = 0; i < maxProcessors; ++i)
    {
        const auto& setting = i < (int) settings.size() ? settings[(size_t) i] : nullptr;
        auto* current = processors[(size_t) i].get();

        // Leaves keep false and incoming empty, which the exchange below turns into an emptied
        // slot.
        if (setting == nullptr)
            continue;

        const int typeCode = setting->type.load();
        const char* kindName = QSEffectProcessorFactory::getKindName (typeCode);

        if (kindName == nullptr)
            continue; // no kind: the slot is emptied rather than left sounding with its old setting

        // Kinds are matched by text, so a processor's getName must equal its kind name exactly;
        // otherwise each rebuild replaces it and loses its audio state.
        if (current != nullptr && current->getName() == kindName)
        {
            // Effects copy what processing needs into atomics, so rebinding while the audio
            // thread runs the processor is safe.
            current->setEffectSetting (setting);
            current->skipWhenInactive = disableWhenNotInUse;
            keep[(size_t) i] = true;
            continue;
        }

        // A factory that returns null also leaves the slot to be emptied.
        if (auto created = factory (typeCode, setting, tempo))
        {
            if (created->getEffectSetting() != setting)
                created->setEffectSetting (setting);

            created->skipWhenInactive = disableWhenNotInUse;

            // Before the first prepare there is no rate to use; prepare later reaches this
            // processor through its slot. buildLock keeps the rate and block size from changing
            // meanwhile.
            if (prepared.load())
                created->prepareProcessor (sampleRate, blockSize, 2);

            incoming[(size_t) i] = std::move (created);
        }
    }

    // A rebuild that keeps every processor (the same kinds, rebound) exchanges nothing: taking
    // the lock would only make the audio thread pass a block through unprocessed.
    bool anyChange = false;

    // A slot that was empty and stays empty does not count as a change.
    for (int i = 0; i < maxProcessors; ++i)
        anyChange = anyChange || (!keep[(size_t) i] && (processors[(size_t) i] != nullptr || incoming[(size_t) i] != nullptr));

    if (!anyChange)
        return;

    Slots retired;

    {
        const std::lock_guard<std::mutex> exchanging (lock);
        int active = 0;

        for (int i = 0; i < maxProcessors; ++i)
        {
            auto& slot = processors[(size_t) i];

            if (!keep[(size_t) i])
            {
                // The old processor is moved out rather than overwritten, because assigning over
                // it would destroy it while the lock is held.
                retired[(size_t) i] = std::move (slot);
                slot = std::move (incoming[(size_t) i]);
            }

            if (slot != nullptr)
            {
                ++active;
                // Grows to one past the highest filled slot: processors in slots 0 and 3 give 4.
                // It does not shrink here; clear sets it back to 0.
                numSlots = juce::jmax (numSlots, i + 1);
            }
        }

        numActive.store (active, std::memory_order_release);
    }

    // retired goes here, outside the lock and off the audio thread.
}

void QSEffectChain::prepare (double newSampleRate, int newBlockSize, int newNumChannels, bool force)
{
    const std::lock_guard<std::mutex> building (buildLock);

    // The stored channel count is 2 from the start, so this shortcut applies just to callers that
    // pass 2.
    if (!force && newSampleRate == sampleRate && newBlockSize == blockSize && newNumChannels == numChannels)
        return;

    const std::lock_guard<std::mutex> preparing (lock);
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
    numChannels = 2; // the chain always works in stereo
    prepared = true;

    for (auto& processor : processors)
        if (processor != nullptr)
            processor->prepareProcessor (sampleRate, blockSize, numChannels);
}

void QSEffectChain::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const QSModulationData* modulation)
{
    juce::ScopedNoDenormals noDenormals;

    // Checked before the lock, so an empty or unprepared chain costs no lock attempt and is not
    // counted as a passed-through block.
    if (numActive.load (std::memory_order_acquire) == 0 || !prepared.load())
        return;

    std::unique_lock<std::mutex> processing (lock, std::try_to_lock);

    if (!processing.owns_lock())
    {
        numPassedThroughBlocks.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    // A negative index marks a chain outside any group, whose modulation is looked up at
    // instrument level.
    const int level = index < 0 ? QSBindingLevel::instrument : QSBindingLevel::group;

    for (int i = 0; i < maxProcessors; ++i)
        if (auto* processor = processors[(size_t) i].get())
            processor->processWithModulation (buffer, midi, modulation, level, index, i, tags, numTags);
}

void QSEffectChain::setGroup (int groupIndex, const std::int32_t* groupTags, int numGroupTags) noexcept
{
    index = groupIndex;
    tags = groupTags;
    // Null tags force the count to 0, so the processors are not told to read through a null
    // pointer.
    numTags = groupTags != nullptr ? numGroupTags : 0;
}

void QSEffectChain::setDisableWhenNotInUse (bool shouldDisable)
{
    // Keeps rebuild from exchanging slots during the loop. Processors made later get the stored
    // flag in rebuild.
    const std::lock_guard<std::mutex> building (buildLock);
    disableWhenNotInUse = shouldDisable;

    for (auto& processor : processors)
        if (processor != nullptr)
            processor->skipWhenInactive = shouldDisable;
}

QSModulatableProcessorBase* QSEffectChain::getProcessor (int slot) const noexcept
{
    if (slot < 0 || slot >= numSlots)
        return nullptr;

    return processors[(size_t) slot].get();
}

void QSEffectChain::reset()
{
    std::unique_lock<std::mutex> resetting (lock, std::try_to_lock);

    if (!resetting.owns_lock())
        return;

    for (auto& processor : processors)
        if (processor != nullptr)
            processor->reset();
}

void QSEffectChain::clear()
{
    const std::lock_guard<std::mutex> building (buildLock);
    // Declared outside the inner block so that the processors are destroyed after lock is
    // released, keeping it held just for the pointer moves.
    Slots retired;

    {
        const std::lock_guard<std::mutex> clearing (lock);

        for (size_t i = 0; i < processors.size(); ++i)
            retired[i] = std::move (processors[i]);

        numSlots = 0;
        numActive.store (0, std::memory_order_release);
    }
}
