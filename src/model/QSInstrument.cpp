/*
 * Keeps the runtime state of a preset in step with its ValueTree: global values, buses, tags,
 * groups with their sounds, effects, and note and controller mappings. loadFromValueTree swaps in
 * a tree and builds everything from it with the listener off; afterwards the ValueTree callbacks
 * apply single changes. What the audio thread reads is either atomic, changed under the sampler's
 * oscillator lock, or replaced as a whole and announced through publishNoteMappings. Teardown
 * therefore follows one pattern: take objects out of view, publish, then destroy them.
 */
#include "QSInstrument.h"

#include "QSBindingApplicationQueue.h"
#include "QSGroup.h"
#include "QSLibraryServices.h"
#include "QSPresetDocument.h"
#include "core/QSArrayCompaction.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "engine/QSBinding.h"
#include "engine/QSMPESampler.h"
#include "processor/QSAudioBusSetting.h"

#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace
{
constexpr double minimumVolumeDecibels = -100.0;

/** A level in decibels as the program writes it: six significant digits, no trailing zeros, then "dB". */
juce::String formatDecibels (float gain)
{
    // The logarithm of 0 is minus infinity, so silence is written as the floor. A gain of 1 gives
    // "0dB", 0.5 gives "-6.0206dB", and 0.000001 would be -120 but is raised to "-100dB".
    const auto decibels =
        gain <= 0.0f ? minimumVolumeDecibels : juce::jmax (minimumVolumeDecibels, 20.0 * std::log10 ((double) gain));
    char text[32] {};
    std::snprintf (text, sizeof (text), "%g", decibels);
    return juce::String (text) + "dB";
}
} // namespace

QSInstrument::QSInstrument (juce::UndoManager* undo, juce::ValueTree tree) : undoManager (undo), rootTree (std::move (tree))
{
    // The callback captures this, so the queue must not outlive the instrument's other members;
    // the destructor resets it before taking anything else down.
    pendingApplications = std::make_unique<QSBindingApplicationQueue> (
        [this] (const QSBindingApplicationQueue::Application& a)
        { applyBinding (*a.binding, a.value, a.inputMin, a.inputMax, a.source, a.sourceNumber, a.samplePosition); });
    rootTree.addListener (this);
    listening = true;
}

QSInstrument::~QSInstrument()
{
    // The manager may be gone already (it is made after the instrument); the rebuilds below must
    // not hand it anything.
    sequenceManager = nullptr;
    pendingApplications.reset();

    if (listening)
        rootTree.removeListener (this);

    // Groups go before the tags, because they hold indices into the tag table.
    deleteAllGroups();
    unloadBindingTables();
    busSettings.clear();
    deleteAllTags();
    effectSettings.clear();
}

void QSInstrument::setSequenceManager (QSSequenceManager* manager)
{
    sequenceManager = manager;
    // Rebuilding at once lets a manager that arrives after a preset was loaded work with the
    // current mappings.
    publishNoteMappings();
}

bool QSInstrument::isSequenceContent (const juce::ValueTree& node) const
{
    // Two invalid ValueTrees compare equal, so without this test a node that has no parent would
    // match a missing section.
    if (!noteSequencesTree.isValid())
        return false;

    // Matches the section itself, its children and its grandchildren, and nothing deeper. Asking
    // an invalid tree for its parent gives another invalid tree, so nodes near the root need no
    // extra test.
    return node == noteSequencesTree || node.getParent() == noteSequencesTree
           || node.getParent().getParent() == noteSequencesTree;
}

void QSInstrument::refreshSectionTrees()
{
    // These are reset even when the root is invalid, so an instrument without a tree does not keep
    // the last preset's values.
    volume = 1.0f;
    clearMappedKeys();

    if (!rootTree.isValid())
        return;

    // The fields are paired with the section names by position alone. They must stand in the order
    // of getSectionOrder, which may not have more entries than this array.
    juce::ValueTree* const fields[] = { &uiTree,    &effectsTree, &groupsTree,     &tagsTree,
                                        &busesTree, &midiTree,    &modulatorsTree, &noteSequencesTree };
    const auto& order = QSPresetDocument::getSectionOrder();

    for (size_t i = 0; i < order.size(); ++i)
        *fields[i] = rootTree.getOrCreateChildWithName (order[i], undoManager);
}

void QSInstrument::loadFromValueTree (juce::ValueTree tree)
{
    // Not listening while loading: what loading writes into the tree must not come back here.
    if (rootTree.isValid() && listening)
    {
        // Done on the old root, before the assignment below makes rootTree refer to another tree.
        rootTree.removeListener (this);
        listening = false;
    }

    rootTree = std::move (tree);
    refreshSectionTrees();

    // An absent attribute reads as its default, so a value of the preceding preset does not
    // linger.
    readGlobalProperty (QSIdentifiers::globalTuning);
    readGlobalProperty (QSIdentifiers::globalPan);
    readGlobalProperty (QSIdentifiers::pitchBendRange);
    readGlobalProperty (QSIdentifiers::volume);

    // The loaders of buses, groups and effects append to their lists and clear nothing, so
    // unloadPreset has to run before another preset is loaded.
    loadBuses();
    loadTags();
    // The groups (which make the sounds) are read here, after the tags they refer to.
    loadGroups();
    loadControlBindings();
    loadMidiMappings();
    loadEffects();

    rootTree.addListener (this);
    listening = true;
}

void QSInstrument::unloadPreset()
{
    refreshSectionTrees();
    deleteAllGroups();
    effectSettings.clear();
    deleteAllTags();
    busSettings.clear();
    clearMappedKeys();
    unloadBindingTables();
}

juce::CriticalSection& QSInstrument::groupListLock() const
{
    // The audio thread walks the groups for their oscillators under the sampler's oscillator lock
    // (with a try-lock: a start that finds it held skips them), so the list changes under it.
    static juce::CriticalSection standalone;
    return soundEnvironment.sampler != nullptr ? soundEnvironment.sampler->getOscillatorSoundsLock() : standalone;
}

void QSInstrument::loadGroups()
{
    for (const auto& child : groupsTree)
        if (child.hasType (QSIdentifiers::group))
        {
            // The group is built before the lock is taken. Making all its sounds can take long,
            // and a voice start that finds the lock held skips the oscillators. The index passed
            // counts groups only, not other children.
            auto* group = new QSGroup (soundEnvironment, this, child, groupsTree, groups.size());
            const juce::ScopedLock sl (groupListLock());
            groups.add (group);
        }

    publishNoteMappings();
}

void QSInstrument::deleteAllGroups()
{
    // The sampler must not keep sounds whose group is going away. They leave it in one batch per
    // sampler, since one removal per group would walk the sampler's list once per group.
    juce::Array<QSSamplerSound*> withdrawn;
    QSMPESampler* sampler = nullptr;

    for (auto* group : groups)
    {
        // A batch is flushed whenever the sampler changes from one group to the next: samplers A,
        // A, B give two batches. Sounds of groups without a sampler are marked and then dropped
        // from the array.
        if (group->getSampler() != sampler)
        {
            if (sampler != nullptr)
                sampler->removeSounds (withdrawn);

            withdrawn.clearQuick();
            sampler = group->getSampler();
        }

        group->markSoundsWithdrawn (withdrawn);
    }

    if (sampler != nullptr)
        sampler->removeSounds (withdrawn);

    // Out of the audio thread's view before they go.
    juce::OwnedArray<QSGroup> leaving;

    {
        const juce::ScopedLock sl (groupListLock());
        // Only the swap happens under the lock. The groups are destroyed further down, after the
        // mappings have been published without them, so the audio thread neither waits for the
        // deletion nor meets a deleted group.
        leaving.swapWith (groups);
    }

    publishNoteMappings();
    leaving.clear();
    allSounds.clear();
}

void QSInstrument::removeWaitingSounds (const juce::Array<QSSamplerSound*>& leaving)
{
    if (leaving.isEmpty())
        return;

    // The set makes each test a single lookup. Taking 1000 sounds out of 5000 by searching the
    // array could need millions of comparisons.
    const std::unordered_set<const QSSamplerSound*> leavingSet (leaving.begin(), leaving.end());
    const juce::ScopedLock sl (allSounds.getLock());
    const auto kept = qsMoveLeavingToEnd (allSounds, [&leavingSet] (const QSSamplerSound* sound)
                                          { return leavingSet.count (sound) != 0; });
    // The leaving sounds now stand at the end, so one removal is enough: with 10 sounds of which 3
    // leave, kept is 7 and the range is 3 long from index 7.
    allSounds.removeRange (kept, allSounds.size() - kept);
}

bool QSInstrument::isFileUsedByAnySound (const QSWaveCacheFile* file) const
{
    for (auto* group : groups)
        for (auto* sound : group->getSamples())
            if (sound->getFile() == file)
                return true;

    return false;
}

void QSInstrument::loadBuses()
{
    for (const auto& child : busesTree)
        if (child.hasType (QSIdentifiers::bus))
            busSettings.add (new QSAudioBusSetting (libraryServices, undoManager, child));
}

void QSInstrument::loadTags()
{
    // The first element of a name wins and later ones are skipped, so a tag's index can be lower
    // than its position in the tree.
    for (const auto& child : tagsTree)
        if (child.hasType (QSIdentifiers::tag) && findTagIndex (child[QSIdentifiers::name].toString()) < 0)
            appendTag (child);
}

void QSInstrument::loadEffects()
{
    for (const auto& child : effectsTree)
        if (child.hasType (QSIdentifiers::effect))
            effectSettings.push_back (std::make_shared<QSEffectSetting> (libraryServices, child));
}

//==============================================================================
void QSInstrument::readGlobalProperty (const juce::Identifier& property)
{
    using QSPresetDocument::readNumberInRange;

    if (property == QSIdentifiers::globalPan)
    {
        // A percentage becomes a fraction, so -100 to 100 is stored as -1 to 1.
        globalPan = (float) (readNumberInRange (groupsTree, property, 0.0, -100.0, 100.0, libraryServices) / 100.0);
    }
    else if (property == QSIdentifiers::pitchBendRange)
    {
        // The cast cuts off the fraction: a range of 2.5 becomes 2.
        pitchBendRange = (int) readNumberInRange (groupsTree, property, defaultPitchBendRange, 0.0,
                                                  (double) maximumPitchBendRange, libraryServices);
    }
    else if (property == QSIdentifiers::globalTuning)
    {
        globalTuning = (float) readNumberInRange (groupsTree, property, 0.0, (double) -maximumTuning, (double) maximumTuning,
                                                  libraryServices);
    }
    else if (property == QSIdentifiers::volume)
    {
        volume = (float) QSPresetDocument::readGain (groupsTree, property, 1.0, (double) maximumVolume, libraryServices);
    }
}

void QSInstrument::setGlobalVolume (float gain, bool writeToTree)
{
    // Clamping would let NaN through, since each comparison with it is false.
    if (!std::isfinite (gain))
        return;

    const auto clamped = juce::jlimit (0.0f, maximumVolume, gain);
    volume = clamped;

    // The instrument's own listener is left out. Otherwise the text, rounded to six digits, would
    // be read back over the exact value just stored.
    if (writeToTree && groupsTree.isValid())
        groupsTree.setPropertyExcludingListener (this, QSIdentifiers::volume, formatDecibels (clamped), undoManager);
}

void QSInstrument::setGlobalTuning (float semitones, bool writeToTree)
{
    if (!std::isfinite (semitones) || (semitones == globalTuning.load()))
        return;

    const auto clamped = juce::jlimit (-maximumTuning, maximumTuning, semitones);
    globalTuning = clamped;

    // JUCE notifies the tree's other listeners only when the stored value actually changes.
    if (writeToTree && groupsTree.isValid())
        groupsTree.setPropertyExcludingListener (this, QSIdentifiers::globalTuning, clamped, nullptr);
}

//==============================================================================
int QSInstrument::findTagIndex (const juce::String& name) const
{
    const auto count = getNumTags();

    for (int i = 0; i < count; ++i)
        if (getTag (i)->getName() == name)
            return i;

    return -1;
}

int QSInstrument::getOrCreateTagIndex (const juce::String& name)
{
    // Looking up first makes repeated calls with one name return the same index.
    if (const auto index = findTagIndex (name); index >= 0)
        return index;

    if (getNumTags() >= maxTags)
    {
        const auto message =
            "The tag " + name + " was not created: a preset can have at most " + juce::String (maxTags) + " tags.";
        qsLogWarning (message);

        if (libraryServices != nullptr)
            libraryServices->addLoadingMessage (message);

        // Callers must expect -1; a group leaves such a tag out of its list.
        return -1;
    }

    juce::ValueTree tagNode (QSIdentifiers::tag);
    tagNode.setProperty (QSIdentifiers::name, name, nullptr);
    tagNode.setProperty (QSIdentifiers::volume, 1, nullptr);
    tagNode.setProperty (QSIdentifiers::pan, 0, nullptr);

    // The instrument's own child-added callback has no branch for tag elements, so this append
    // does not make the tag a second time. With no tags section the tag still works at runtime but
    // is not part of the tree.
    if (tagsTree.isValid())
        tagsTree.appendChild (tagNode, nullptr);

    return appendTag (tagNode);
}

int QSInstrument::appendTag (juce::ValueTree tagNode)
{
    const auto index = getNumTags();

    if (index >= maxTags)
        return -1;

    auto& chunk = tagChunks[(size_t) (index / tagChunkSize)];

    // Chunks are allocated on first need and stay where they are, so adding a tag never moves the
    // slots another thread is reading. If a chunk held 64 tags, index 70 would be slot 6 of chunk
    // 1.
    if (chunk == nullptr)
        chunk = std::make_unique<TagChunk>();

    (*chunk)[(size_t) (index % tagChunkSize)].store (new QSSampleTag (std::move (tagNode), libraryServices),
                                                     std::memory_order_release);
    // The count is raised only after the slot is filled. A reader that sees the new count with its
    // acquire load therefore also sees the tag's pointer.
    numTags.store (index + 1, std::memory_order_release);
    publishNoteMappings();
    return index;
}

QSSampleTag* QSInstrument::getTag (int index) const noexcept
{
    // Staying below the published count also guarantees that the chunk exists, which is why it is
    // dereferenced without a null test.
    if (index < 0 || index >= getNumTags())
        return nullptr;

    const auto& chunk = tagChunks[(size_t) (index / tagChunkSize)];
    return (*chunk)[(size_t) (index % tagChunkSize)].load (std::memory_order_acquire);
}

void QSInstrument::deleteAllTags()
{
    const auto count = getNumTags();
    // The old count was saved for the loop below. From here getTag returns null for every index,
    // while the tags themselves still exist.
    numTags.store (0, std::memory_order_release);
    publishNoteMappings(); // out of the audio thread's view before they go

    // Each slot is emptied as its tag is deleted; the chunks stay allocated for the next preset.
    for (int i = 0; i < count; ++i)
        delete (*tagChunks[(size_t) (i / tagChunkSize)])[(size_t) (i % tagChunkSize)].exchange (nullptr);
}

//==============================================================================
void QSInstrument::clearMappedKeys() noexcept
{
    // Relaxed order is enough, as each flag stands alone and no other data is published through
    // it.
    for (auto& key : mappedKeys)
        key.store (false, std::memory_order_relaxed);
}

void QSInstrument::setKeyMapped (int note, bool mapped) noexcept
{
    // Notes outside the table are ignored here and read as unmapped in isKeyMapped.
    if (juce::isPositiveAndBelow (note, numKeys))
        mappedKeys[(size_t) note].store (mapped, std::memory_order_relaxed);
}

bool QSInstrument::isKeyMapped (int note) const noexcept
{
    return juce::isPositiveAndBelow (note, numKeys) && mappedKeys[(size_t) note].load (std::memory_order_relaxed);
}

std::shared_ptr<QSInstrument::BindingList> QSInstrument::getCCBindings (int controller, bool create)
{
    if (const auto found = ccBindings.find (controller); found != ccBindings.end())
        return found->second;

    // The result is never null. Without create, an unknown controller gets an empty list that is
    // not stored, so adding to it would have no effect on the map.
    auto list = std::make_shared<BindingList>();

    if (create)
        ccBindings[controller] = list;

    return list;
}

//==============================================================================
void QSInstrument::valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property)
{
    handleBindingSourceChange (node, property);

    // The instrument takes the new value before the groups are told, so a sound that asks for it
    // while re-reading gets the current one.
    if (node.hasType (QSIdentifiers::groups))
        readGlobalProperty (property);

    if (node == groupsTree)
        for (auto* group : groups)
            group->groupsPropertyChanged (property);

    // Sequence steps are <note> elements too; only those of the midi section are mappings.
    if (node.hasType (QSIdentifiers::note) && property == QSIdentifiers::enabled && node.getParent() == midiTree)
        loadNoteMapping (node);

    // A step that keys play changed: the copies the audio thread starts from follow it. The
    // copies follow a sequence's own rate and length by themselves.
    if (node.hasType (QSIdentifiers::note) && isSequenceContent (node))
        publishNoteMappings();
}

void QSInstrument::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (isSequenceContent (parent))
    {
        publishNoteMappings();
        return;
    }

    if (parent == groupsTree && child.hasType (QSIdentifiers::group))
    {
        // The groups list holds the <group> children only: another element before the new group
        // would put it out of step with the list (and its removal would then take another group).
        int position = -1;
        int groupsBefore = 0;

        for (const auto& sibling : groupsTree)
        {
            if (sibling == child)
            {
                // With the children group, other element, new group, this gives 1, the place in
                // the list, where the child index would be 2.
                position = groupsBefore;
                break;
            }

            if (sibling.hasType (QSIdentifiers::group))
                ++groupsBefore;
        }

        if (position >= 0)
        {
            auto* group = new QSGroup (soundEnvironment, this, child, groupsTree, position);

            {
                const juce::ScopedLock sl (groupListLock());
                groups.insert (position, group);
            }

            publishNoteMappings();
        }

        return;
    }

    if (parent.hasType (QSIdentifiers::cc) && child.hasType (QSIdentifiers::binding))
    {
        const auto number = QSPresetDocument::toInteger (parent[QSIdentifiers::number], 0);

        // Checked before the map is touched, so a bad number leaves no entry behind.
        if (!juce::isPositiveAndBelow (number, QSIdentifiers::numControllers))
        {
            qsLogError ("QSInstrument::valueTreeChildAdded just received a call to add a <cc> element with a bad "
                        "controller number: "
                        + juce::String (number));
            return;
        }

        // The audio thread may be walking the published list: a new one takes its place.
        auto list = std::make_shared<BindingList>();
        // Held for the loop: the range of a temporary shared pointer's target would be freed first.
        const auto current = getCCBindings (number, false);

        // The bindings are copied because the old list still owns its own and frees them with its
        // last holder. The input range is carried over separately, next to the element. The new
        // list takes ownership of each released pointer.
        for (const auto* existing : *current)
        {
            auto copy = std::make_unique<QSBinding> (this);
            copy->setValueTree (existing->getElement());
            copy->setInputRange (existing->getInputMin(), existing->getInputMax());
            list->add (copy.release());
        }

        auto binding = std::make_unique<QSBinding> (this);
        binding->setValueTree (child);
        list->add (binding.release());
        // Replacing the pointer leaves the old list intact for whoever still holds it, and current
        // keeps it alive past the publishing below, until this method returns.
        ccBindings[number] = std::move (list);
        publishNoteMappings();
    }
}

void QSInstrument::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    handleMidiChildRemoved (parent, child);

    if (isSequenceContent (parent))
        publishNoteMappings();

    if (parent == groupsTree && child.hasType (QSIdentifiers::group))
    {
        // The child's former position counts every element of <groups>; the list holds the
        // <group> children only, so the leaving group is found by its node.
        int position = -1;

        for (int i = 0; i < groups.size(); ++i)
            if (groups.getUnchecked (i)->getNode() == child)
                position = i;

        if (position < 0)
            return;

        groups.getUnchecked (position)->withdrawSounds();
        // The group is still in the list at this point, so it is named as the one to leave out.
        // Its sounds are already out of the sampler.
        publishNoteMappings (groups.getUnchecked (position));
        // Declared outside the locked block, so the group is destroyed only after the lock has
        // been released and the list no longer contains it.
        std::unique_ptr<QSGroup> leaving;

        {
            const juce::ScopedLock sl (groupListLock());
            leaving.reset (groups.removeAndReturn (position));
        }
    }
}
