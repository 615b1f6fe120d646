/*
 * Turns a group element into live objects: mix values held in atomics, sample and oscillator
 * sounds in child order, and effect settings. After construction it keeps them in step with the
 * tree through the ValueTree callbacks, which re-read attributes, pass changes on to the sounds,
 * and insert or remove them. Sample sounds are also entered in the instrument's list and must
 * leave the sampler as well, so removal goes through several owners in a fixed order. Changes to
 * the oscillator list after construction are made under a lock shared with the voices.
 */
#include "QSGroup.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "engine/QSMPESampler.h"
#include "engine/QSWaveCache.h"
#include "model/QSInstrument.h"
#include "model/QSPresetDocument.h"

QSGroup::QSGroup (const QSSamplerSoundEnvironment& environmentToUse, QSInstrument* instrumentToUse, juce::ValueTree groupNode,
                  juce::ValueTree groupsNodeToUse, int indexToUse) :
    environment (environmentToUse),
    instrument (instrumentToUse),
    groupsNode (groupsNodeToUse),
    index (indexToUse),
    node (groupNode)
{
    // The attributes are read before the children are walked, so the sounds made below already
    // find the group's mix values and tag indices in place.
    for (const auto* name : { &QSIdentifiers::volume, &QSIdentifiers::modVolume, &QSIdentifiers::groupPan,
                              &QSIdentifiers::groupTuning, &QSIdentifiers::tags })
        readProperty (*name);

    node.addListener (this);

    effectsNode = node.getChildWithName (QSIdentifiers::effects);
    if (!effectsNode.isValid())
    {
        effectsNode = juce::ValueTree (QSIdentifiers::effects);
        // The group already listens to its node, so this append comes back through
        // valueTreeChildAdded. The element is still empty, so neither that call nor the loop below
        // adds an effect setting for it.
        node.appendChild (effectsNode, nullptr);
    }

    for (auto child : node)
    {
        if (child.hasType (QSIdentifiers::sample))
        {
            QSSamplerSound::Ptr sound = new QSSamplerSound (environment, instrument, this, child, &node, groupsNode);
            samples.add (sound);
            if (instrument != nullptr)
                instrument->getAllSounds().add (sound);
        }
        else if (child.hasType (QSIdentifiers::oscillator))
        {
            oscillators.add (new QSOscillatorSound (instrument, this, child, &node, groupsNode));
        }
        else if (child.hasType (QSIdentifiers::effects))
        {
            addEffectsOf (child);
        }
    }
}

QSGroup::~QSGroup()
{
    node.removeListener (this);
}

void QSGroup::addEffectsOf (const juce::ValueTree& effectsElement)
{
    auto* services = instrument != nullptr ? instrument->getLibraryServices() : nullptr;

    for (const auto& effect : effectsElement)
        if (effect.hasType (QSIdentifiers::effect))
            effects.add (std::make_shared<QSEffectSetting> (services, effect));
}

void QSGroup::readProperty (const juce::Identifier& name)
{
    auto* services = instrument != nullptr ? instrument->getLibraryServices() : nullptr;

    // The limits equal those of the hold functions, so a held value and the written one agree. Pan
    // is stored as a fraction: a groupPan of -50 becomes -0.5.
    if (name == QSIdentifiers::volume)
        volume = (float) QSPresetDocument::readGain (node, name, 1.0, 16.0, services);
    else if (name == QSIdentifiers::modVolume)
        modVolume = (float) QSPresetDocument::readGain (node, name, 1.0, 16.0, services);
    else if (name == QSIdentifiers::groupPan)
        groupPan = (float) (QSPresetDocument::readNumberInRange (node, name, 0.0, -100.0, 100.0, services) / 100.0);
    else if (name == QSIdentifiers::groupTuning)
        groupTuning = (float) QSPresetDocument::readNumberInRange (node, name, 0.0, -36.0, 36.0, services);
    else if (name == QSIdentifiers::tags)
        readTags();
}

void QSGroup::readTags()
{
    // Every reading rebuilds the list from the attribute, so changed tags replace the old ones.
    const auto spare = 1 - currentTags.load();
    auto& list = tagIndices[(size_t) spare];
    int count = 0;

    // Without an instrument there are no tag indices to ask for, and the code below publishes an
    // empty list.
    if (instrument != nullptr)
        for (const auto& token : QSSoundParsing::splitTokens (node[QSIdentifiers::tags].toString()))
        {
            if (count >= maxTags)
                break;

            // A full tag table yields -1. Such a token is skipped without advancing count, which
            // keeps the valid entries contiguous from 0.
            if (const auto tagIndex = instrument->getOrCreateTagIndex (token); tagIndex >= 0)
                list[(size_t) count++] = tagIndex;
        }

    // The count drops to 0 before the halves are switched. Going from 5 tags to 2, a reader that
    // loads the count in between gets 0, and not the 5 that belonged to the other half.
    tagCount.store (0, std::memory_order_release);
    currentTags.store (spare, std::memory_order_release);
    tagCount.store (count, std::memory_order_release);
}

void QSGroup::releaseHeldValues() noexcept
{
    heldModVolume.store (QSHeldValue::none);
    heldGroupPan.store (QSHeldValue::none);
    heldGroupTuning.store (QSHeldValue::none);
    heldEnabled.store (-1);
}

QSSamplerSound::Ptr QSGroup::findSoundForTree (const juce::ValueTree& sampleNode) const
{
    // ValueTree equality means the same node, not equal content, so two samples with identical
    // attributes are told apart.
    for (auto* sound : samples)
        if (sound->getSampleNode() == sampleNode)
            return sound;

    return nullptr;
}

//==============================================================================
void QSGroup::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& name)
{
    // Changes in descendant nodes arrive here too and are dropped. The group re-reads its own
    // value first, so a sound told afterwards finds the new one.
    if (changed == node && changed.hasType (QSIdentifiers::group))
    {
        readProperty (name);
        tellSounds (name);
    }
}

void QSGroup::groupsPropertyChanged (const juce::Identifier& name)
{
    tellSounds (name);
}

void QSGroup::tellSounds (const juce::Identifier& name)
{
    for (auto* sound : samples)
        sound->inheritedPropertyChanged (name);

    for (auto* sound : oscillators)
        sound->readProperty (name);
}

void QSGroup::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent != node)
        return;

    if (child.hasType (QSIdentifiers::sample))
    {
        QSSamplerSound::Ptr sound = new QSSamplerSound (environment, instrument, this, child, &node, groupsNode);
        // The samples list holds no oscillators or effects, so the position must be counted among
        // the sample children alone to fit it.
        const auto position = getChildIndexAmongType (QSIdentifiers::sample, node, child);

        if (position < 0)
        {
            qsLogError ("Unable to find newly added sample!!!!");
            return;
        }

        samples.insert (position, sound);

        if (instrument != nullptr)
            instrument->getAllSounds().add (sound);

        // The callback may be unset. The constructor makes no such call; here it follows once the
        // sound is in both lists.
        if (environment.beginSampleLoad)
            environment.beginSampleLoad();
    }
    else if (child.hasType (QSIdentifiers::oscillator))
    {
        auto* sound = new QSOscillatorSound (instrument, this, child, &node, groupsNode);
        const auto position = getChildIndexAmongType (QSIdentifiers::oscillator, node, child);

        if (position < 0)
        {
            qsLogError ("Unable to find newly added oscillator!!!!");
            // Unlike the sample sound above, this one is still a raw pointer that no list owns, so
            // the early return has to free it.
            delete sound;
            return;
        }

        // The voices walk the list on the audio thread under the same lock (tried, never waited for).
        const juce::ScopedLock sl (oscillatorListLock());
        oscillators.insert (position, sound);
    }
    else if (child.hasType (QSIdentifiers::effects))
    {
        addEffectsOf (child);
    }
}

void QSGroup::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    if (parent != node)
    {
        qsLogError ("valueTreeChildRemoved(): Being notified about someone else's child being removed!");
        return;
    }

    if (child.hasType (QSIdentifiers::sample))
        removeSampleSound (child);
    else if (child.hasType (QSIdentifiers::oscillator))
        removeOscillatorSound (child);
}

void QSGroup::removeOscillatorSound (const juce::ValueTree& oscillatorNode)
{
    // A removed oscillator stops being offered to the voices at once. A player may still hold it:
    // the sampler keeps it until no player does, so that the audio thread never frees it.
    const juce::ScopedLock sl (oscillatorListLock());

    for (int i = oscillators.size(); --i >= 0;)
        if (oscillators.getUnchecked (i)->getOscillatorNode() == oscillatorNode)
        {
            // This reference keeps the sound alive between leaving the list and being handed to
            // the sampler. Without a sampler it ends with this scope.
            QSOscillatorSound::Ptr removed (oscillators.getUnchecked (i));
            oscillators.remove (i);

            if (environment.sampler != nullptr)
                environment.sampler->retireOscillatorSound (removed);
        }
}

juce::CriticalSection& QSGroup::oscillatorListLock() const
{
    // One static lock serves all groups that have no sampler.
    static juce::CriticalSection standalone;
    return environment.sampler != nullptr ? environment.sampler->getOscillatorSoundsLock() : standalone;
}

void QSGroup::removeSampleSound (const juce::ValueTree& sampleNode)
{
    // The local reference keeps the sound valid while the sampler, the group and the instrument
    // each let go of it below.
    const auto sound = findSoundForTree (sampleNode);

    if (sound == nullptr)
    {
        qsLogError ("valueTreeChildRemoved(): We were just asked to remove a sample that seemingly wasn't in the preset!");
        return;
    }

    // Taken before the sound is detached, because the cache check at the end still needs to know
    // the file.
    auto* soundFile = sound->getFile();
    sound->markWithdrawn();
    sound->detachFromFile();

    if (environment.sampler != nullptr)
        environment.sampler->removeSound (sound.get());

    samples.removeObject (sound.get());

    if (instrument != nullptr)
        instrument->getAllSounds().removeObject (sound.get());

    // By now the sound has left samples, so the instrument's search cannot count it as a user. The
    // file stays in the cache while another sound plays from it.
    if (soundFile != nullptr && environment.waveCache != nullptr
        && (instrument == nullptr || !instrument->isFileUsedByAnySound (soundFile)))
        environment.waveCache->removeFile (soundFile);
}

void QSGroup::withdrawSounds()
{
    // The array holds plain pointers; samples keeps its references, so the sounds outlive both
    // removals below.
    juce::Array<QSSamplerSound*> leaving;
    markSoundsWithdrawn (leaving);

    if (environment.sampler != nullptr)
        environment.sampler->removeSounds (leaving);

    if (instrument != nullptr)
        instrument->removeWaitingSounds (leaving);
}

void QSGroup::markSoundsWithdrawn (juce::Array<QSSamplerSound*>& into)
{
    // The caller may already have collected sounds of other groups, so room is made on top of the
    // present size.
    into.ensureStorageAllocated (into.size() + samples.size());

    for (auto* sound : samples)
    {
        sound->markWithdrawn();
        into.add (sound);
    }
}
