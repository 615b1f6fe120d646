// The instrument's MIDI tables: controller bindings, note mappings and velocity bindings, and the
// entry points through which the processor feeds controllers and key events into them.

#include "QSBindingApplicationQueue.h"
#include "QSGroup.h"
#include "QSInstrument.h"
#include "QSLibraryServices.h"
#include "QSPresetDocument.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "engine/QSBinding.h"
#include "engine/QSSequenceManager.h"

#include <algorithm>
#include <cstdio>

namespace
{
/** The number as the loading messages print it: up to six significant digits, no forced decimals. */
juce::String formatNumber (double value)
{
    // The buffer has room for anything %g can print, such as "-1.23457e+308", and snprintf would
    // cut a longer text instead of overrunning it. 128.0 comes out as "128" and 127.5 as "127.5".
    char text[32] {};
    std::snprintf (text, sizeof (text), "%g", value);
    return juce::String (text);
}

// The index is lowered before the first read, so the character at index itself is not considered.
// The result is 0 when nothing but whitespace lies before it, and 0 is no digit, so a leading
// hyphen cannot split the text.
juce::juce_wchar previousVisible (const juce::String& text, int index)
{
    while (--index >= 0)
        if (!juce::CharacterFunctions::isWhitespace (text[index]))
            return text[index];

    return 0;
}

juce::juce_wchar nextVisible (const juce::String& text, int index)
{
    for (++index; index < text.length(); ++index)
        if (!juce::CharacterFunctions::isWhitespace (text[index]))
            return text[index];

    return 0;
}

// Digits count as well as note letters, so that a range of plain key numbers such as "36-48"
// splits too.
bool startsNote (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isDigit (c) || juce::String ("abcdefgABCDEFG").containsChar (c);
}

// Counts its owner as a reader of the published view for as long as it lives. It must be
// constructed before publishedNoteMappings is loaded: publishNoteMappings frees the old view once
// the count is zero, and a pointer loaded before counting could be freed while in use.
class ScopedNoteMappingReader
{
public:
    explicit ScopedNoteMappingReader (std::atomic<int>& c) noexcept : count (c)
    {
        count.fetch_add (1, std::memory_order_seq_cst);
    }
    ~ScopedNoteMappingReader() { count.fetch_sub (1, std::memory_order_seq_cst); }

private:
    std::atomic<int>& count;
    JUCE_DECLARE_NON_COPYABLE (ScopedNoteMappingReader)
};
} // namespace

//==============================================================================
juce::StringArray QSInstrument::splitNoteRange (const juce::String& text)
{
    // A hyphen separates two notes only where a note ends before it (an octave digit) and another
    // starts after it; a hyphen after a note letter is the sign of a negative octave ("C-2").
    juce::StringArray tokens;
    int tokenStart = 0;

    for (int i = 0; i < text.length(); ++i)
    {
        if (text[i] != '-')
            continue;

        // For "C-2-C3" the hyphen at index 1 follows a letter and stays, while the one at index 3
        // stands between '2' and 'C' and splits the text into "C-2" and "C3".
        if (juce::CharacterFunctions::isDigit (previousVisible (text, i)) && startsNote (nextVisible (text, i)))
        {
            tokens.add (text.substring (tokenStart, i));
            tokenStart = i + 1;
        }
    }

    // The rest is added even when it is empty, so the result has at least one token. A text
    // without a separating hyphen comes back whole.
    tokens.add (text.substring (tokenStart));
    return tokens;
}

//==============================================================================
void QSInstrument::loadMidiMappings()
{
    // Emptied in place, so the list object stays the same across reloads, unlike the controllers'
    // lists, which are replaced by new ones.
    if (velocityBindings != nullptr)
        velocityBindings->clear();
    else
        velocityBindings = std::make_shared<BindingList>();

    // This drops only the table's own references. The published view shares the lists and keeps
    // them alive for the audio thread until the next publish.
    ccBindings.clear();

    // The result is a bare pointer that nobody owns yet, so it has to go straight into a list.
    const auto makeBinding = [this] (const juce::ValueTree& element)
    {
        auto binding = std::make_unique<QSBinding> (this);
        binding->setValueTree (element);
        binding->setInputRange (0.0, 1.0);
        return binding.release();
    };

    // Gathers the ids of the <note> elements still in the tree; mappings with other ids are erased
    // after the loop. An element that already has an id counts even if loadNoteMapping rejects it,
    // so the mapping from its last accepted state stays.
    juce::StringArray liveUids;

    for (const auto& child : midiTree)
    {
        if (child.hasType (QSIdentifiers::velocity))
        {
            for (const auto& grandChild : child)
                if (grandChild.hasType (QSIdentifiers::binding))
                    velocityBindings->add (makeBinding (grandChild));
        }
        else if (child.hasType (QSIdentifiers::cc))
        {
            // A missing or non-finite number reads as controller 0. The range is tested before the
            // cast to int below, so 127.5 is refused while 7.9 becomes controller 7.
            const auto number = (float) QSPresetDocument::readNumber (child, QSIdentifiers::number, 0.0, libraryServices);

            if (number < 0.0f || number > 127.0f)
            {
                const auto message = "Invalid CC Number " + formatNumber (number) + " in MIDI bindings.";

                if (libraryServices != nullptr)
                    libraryServices->addLoadingMessage (message);

                qsLogDebug (message);
                continue;
            }

            auto list = std::make_shared<BindingList>();

            for (const auto& grandChild : child)
                if (grandChild.hasType (QSIdentifiers::binding))
                    list->add (makeBinding (grandChild));

            // A later <cc> element with the same number replaces the earlier list; the two are not
            // merged.
            ccBindings[(int) number] = list;
        }
        else if (child.hasType (QSIdentifiers::note))
        {
            // This has to run before the id is read below, because it gives an id to an accepted
            // element that has none.
            loadNoteMapping (child);

            if (child.hasProperty (QSIdentifiers::_uid))
                liveUids.add (child[QSIdentifiers::_uid].toString());
        }
    }

    // A mapping whose <note> element is gone must neither fire nor swallow keys any more.
    noteMappings.erase (std::remove_if (noteMappings.begin(), noteMappings.end(),
                                        [&] (const auto& mapping) { return !liveUids.contains (mapping->uid); }),
                        noteMappings.end());

    // The controllers' lists are new: the audio thread must walk them, not the ones let go.
    publishNoteMappings();
}

// Checks the event type and the notes before it changes anything, so a rejected element leaves the
// table and the tree as they were. The element is passed by value, but a ValueTree is a handle to
// shared data, so the id written here lands in the document.
void QSInstrument::loadNoteMapping (juce::ValueTree element)
{
    const auto noteText = element[QSIdentifiers::note].toString();
    const auto swallow = (bool) element.getProperty (QSIdentifiers::swallowNotes, false);
    const auto enabled = (bool) element.getProperty (QSIdentifiers::enabled, true);
    const auto eventType = element.getProperty (QSIdentifiers::eventType, "any").toString();

    const auto report = [this] (const juce::String& message)
    {
        if (libraryServices != nullptr)
            libraryServices->addLoadingMessage (message);

        qsLogDebug (message);
    };

    if (eventType != "note_on" && eventType != "note_off" && eventType != "any")
    {
        report ("Invalid eventType " + eventType + " in MIDI bindings.");
        return;
    }

    const auto tokens = splitNoteRange (noteText);
    const auto low = parseNoteNumber (tokens.size() < 2 ? noteText : tokens[0]);
    // A single note serves as both ends of the range: "C3" gives low and high the same number.
    // Tokens after the second are ignored.
    const auto high = tokens.size() < 2 ? low : parseNoteNumber (tokens[1]);

    if (!juce::isPositiveAndBelow (low, numKeys) || !juce::isPositiveAndBelow (high, numKeys))
    {
        report ("Invalid MIDI Note " + noteText + " in MIDI bindings.");
        return;
    }

    auto mapping = std::make_shared<MIDINoteMapping>();
    auto existing = noteMappings.end();

    // The id links an element to the mapping made from it earlier. Without this lookup, each
    // reload would add a second mapping and the key would fire twice.
    if (element.hasProperty (QSIdentifiers::_uid))
    {
        const auto uid = element[QSIdentifiers::_uid].toString();
        existing = std::find_if (noteMappings.begin(), noteMappings.end(), [&] (const auto& m) { return m->uid == uid; });
    }

    if (existing != noteMappings.end())
    {
        mapping->uid = (*existing)->uid;
    }
    else
    {
        mapping->uid = generateRandomIdentifier();
        // The instrument is left out of the notification, so storing the id does not call back
        // into its own listener. With no undo manager the write is not an undo step.
        element.setPropertyExcludingListener (this, QSIdentifiers::_uid, mapping->uid, nullptr);
    }

    for (const auto& child : element)
    {
        if (child.hasType (QSIdentifiers::binding))
        {
            auto binding = std::make_unique<QSBinding> (this);
            binding->setValueTree (child);
            binding->setInputRange (0.0, 1.0);

            const auto settings = binding->getSettings();
            // The tag is looked up here so that the audio thread needs only an index. This vector
            // runs parallel to the bindings: each binding adds one entry, and -1 stands for no
            // tag.
            mapping->bindingTags.push_back (settings->level == QSBindingLevel::tag ? findTagIndex (settings->identifier) : -1);
            mapping->bindings.add (binding.release());
        }
    }

    mapping->onNoteOn = eventType == "note_on" || eventType == "any";
    mapping->onNoteOff = eventType == "note_off" || eventType == "any";
    mapping->loNote = low;
    mapping->hiNote = high;
    mapping->swallowNotes = swallow;
    mapping->enabled = enabled;

    // The published mapping stays as it is for a reader on the audio thread; the new one takes its place.
    if (existing != noteMappings.end())
        *existing = std::move (mapping);
    else
        noteMappings.push_back (std::move (mapping));

    publishNoteMappings();
}

// Builds a complete snapshot of what the audio thread needs, swaps it in and waits until the old
// one has no readers. It allocates and may wait, so it does not belong on the audio thread, and
// calling it while holding a ScopedNoteMappingReader would wait forever. A group passed as leaving
// is omitted although it is still in groups; after the return no counted reader can reach it
// through a view.
void QSInstrument::publishNoteMappings (const QSGroup* leaving)
{
    auto view = std::make_shared<NoteBindingView>();
    view->mappings = noteMappings;

    for (auto* group : groups)
        if (group != leaving)
            view->groups.push_back (group);

    // Null tags are kept too, so that a position in this vector equals the tag index stored beside
    // the bindings.
    for (int i = 0; i < getNumTags(); ++i)
        view->tags.push_back (getTag (i));

    for (const auto& [number, list] : ccBindings)
    {
        // A number without a usable list leaves its entry's bindings null, which
        // queueControllerBindings takes as nothing to do.
        if (!juce::isPositiveAndBelow (number, numControllers) || list == nullptr)
            continue;

        auto& entry = view->controllers[(size_t) number];
        entry.bindings = list;

        for (const auto* binding : *list)
        {
            const auto settings = binding->getSettings();
            entry.bindingTags.push_back (settings->level == QSBindingLevel::tag ? findTagIndex (settings->identifier) : -1);
        }
    }

    // Tells whether a mapping has at least one binding that assignSequenceInBlock could take over.
    // Sequences are copied only if some mapping does.
    const auto startsSequences = [] (const MIDINoteMapping& mapping)
    {
        for (const auto* binding : mapping.bindings)
        {
            const auto settings = binding->getSettings();

            if (settings->level == QSBindingLevel::instrument && settings->type == QSBindingType::noteSequence)
                return true;
        }

        return false;
    };

    // The audio thread starts a key's sequence from a copy made here; it cannot read the tree.
    if (sequenceManager != nullptr
        && std::any_of (noteMappings.begin(), noteMappings.end(), [&] (const auto& m) { return startsSequences (*m); }))
    {
        for (const auto& child : noteSequencesTree)
        {
            // Children of other types are skipped without taking a position, so a binding's
            // seqIndex counts <sequence> elements only.
            if (!child.hasType (QSIdentifiers::sequence))
                continue;

            QSSequencePlayer::Sequence::Ptr sequence (new QSSequencePlayer::Sequence (child));
            sequenceManager->adoptSequence (sequence);
            view->sequences.push_back (std::move (sequence));
        }

        view->sequenceManager = sequenceManager;
    }

    // The old view moves into a local owner first, because audio threads may still hold its bare
    // address. It has to outlive the wait below.
    std::shared_ptr<const NoteBindingView> fresh = std::move (view);
    auto old = std::move (publishedNoteMappingsOwner);
    publishedNoteMappingsOwner = std::move (fresh);
    // A reader raises the count and then loads the pointer; here the pointer is stored and then
    // the count is read. With sequentially consistent order on all four, either the wait sees the
    // reader or the reader gets the new view. Weaker ordering would allow neither.
    publishedNoteMappings.store (publishedNoteMappingsOwner.get(), std::memory_order_seq_cst);

    // A reader that loaded the old pointer is a short walk from being done with it.
    while (noteMappingReaders.load (std::memory_order_seq_cst) > 0)
        juce::Thread::yield();

    // Readers never own the view, so it is released on the publishing thread and not in an audio
    // callback.
    old.reset();
}

// Waiting applications are discarded before the bindings they were pushed with go away. The note
// and controller bindings outlive the clearing of their tables, since the published view shares
// them; the closing publish replaces that view with one that has none.
void QSInstrument::unloadBindingTables()
{
    if (pendingApplications != nullptr)
        pendingApplications->discardAll();

    controlBindings.clear();

    if (velocityBindings != nullptr)
        velocityBindings->clear();

    noteMappings.clear();
    ccBindings.clear();
    publishNoteMappings();
}

void QSInstrument::handleMidiChildRemoved (juce::ValueTree& parent, juce::ValueTree& child)
{
    if (parent.hasType (QSIdentifiers::cc) || parent.hasType (QSIdentifiers::velocity))
    {
        loadMidiMappings();
        return;
    }

    // A deleted <note> element, or a binding taken out of one, changes what the keys do at once.
    const bool noteRemoved = parent == midiTree && child.hasType (QSIdentifiers::note);
    // Only a <note> directly under this instrument's MIDI tree counts.
    const bool noteBindingRemoved = parent.hasType (QSIdentifiers::note) && parent.getParent() == midiTree;

    if (noteRemoved || noteBindingRemoved)
        loadMidiMappings();
}

//==============================================================================
void QSInstrument::handleController (int controller, int value)
{
    const auto list = getCCBindings (controller, false);

    // The bindings are applied during the call, with the controller value on its own scale of 0 to
    // 127. queueControllerBindings takes the same input but leaves the writing to the queue.
    for (auto* binding : *list)
        applyBinding (*binding, juce::var (value), 0.0f, 127.0f, BindingSource::controller, controller, 0);
}

// For each binding of the controller, queues the write to the tree and holds the resulting value,
// so that the sound follows before the queue is drained. The lists come from the published view,
// not from ccBindings, which another thread may be rebuilding.
void QSInstrument::queueControllerBindings (int controller, int value) noexcept
{
    if (!juce::isPositiveAndBelow (controller, numControllers))
        return;

    const ScopedNoteMappingReader reader (noteMappingReaders);
    const auto* view = publishedNoteMappings.load (std::memory_order_seq_cst);

    if (view == nullptr || pendingApplications == nullptr)
        return;

    const auto& entry = view->controllers[(size_t) controller];

    if (entry.bindings == nullptr)
        return;

    constexpr float inputMax = 127.0f;

    for (int i = 0; i < entry.bindings->size(); ++i)
    {
        const auto* binding = entry.bindings->getUnchecked (i);
        // A missing tag entry counts as -1, which holdBindingValue refuses for a binding at tag
        // level.
        const auto tagIndex = (size_t) i < entry.bindingTags.size() ? entry.bindingTags[(size_t) i] : -1;

        // Held only with its write queued, as a key's: a value the tree never gets would never be let go.
        if (pendingApplications->push (*binding, (double) value, 0.0f, inputMax, BindingSource::controller, controller, 0))
            holdBindingValue (*view, *binding, tagIndex, (double) value, 0.0, (double) inputMax);
    }
}

void QSInstrument::handleNoteOn (int note, float velocity, int samplePosition) noexcept
{
    queueNoteBindings (note, velocity, samplePosition, BindingSource::noteOn);
}

void QSInstrument::handleNoteOff (int note, float velocity, int samplePosition) noexcept
{
    queueNoteBindings (note, velocity, samplePosition, BindingSource::noteOff);
}

// Serves both key directions. Every mapping that answers the key and listens to this event fires,
// in table order. Sequence bindings are started or stopped within the block; the others are queued
// and held.
void QSInstrument::queueNoteBindings (int note, float velocity, int samplePosition, BindingSource source) noexcept
{
    const ScopedNoteMappingReader reader (noteMappingReaders);
    const auto* view = publishedNoteMappings.load (std::memory_order_seq_cst);

    if (view == nullptr || pendingApplications == nullptr)
        return;

    for (const auto& mapping : view->mappings)
    {
        if (!mapping->answers (note) || !(source == BindingSource::noteOn ? mapping->onNoteOn : mapping->onNoteOff))
            continue;

        for (int i = 0; i < mapping->bindings.size(); ++i)
        {
            const auto* binding = mapping->bindings.getUnchecked (i);

            if (assignSequenceInBlock (*view, *binding, note, velocity, samplePosition, source))
                continue;

            // Held only with its write queued: a value the tree never gets would never be let go.
            if (pendingApplications->push (*binding, (double) velocity, 0.0f, 1.0f, source, note, samplePosition))
                holdBindingValue (*view, *binding, mapping->bindingTags[(size_t) i], (double) velocity, 0.0, 1.0);
        }
    }
}

// Returns whether the binding has been dealt with here, not whether a sequence was started. False
// sends it on to the queue.
bool QSInstrument::assignSequenceInBlock (const NoteBindingView& view, const QSBinding& binding, int note, float velocity,
                                          int samplePosition, BindingSource source) noexcept
{
    const auto s = binding.getSettings();

    // A rate binding writes the sequence's rate into the tree, as any other write.
    if (s->level != QSBindingLevel::instrument || s->type != QSBindingType::noteSequence
        || s->parameter == QSBindingParameter::RATE || view.sequenceManager == nullptr)
        return false;

    // A disabled binding or an index without a sequence still returns true, so that the caller
    // does not queue it after all.
    if (!s->enabled || !juce::isPositiveAndBelow (s->seqIndex, (int) view.sequences.size()))
        return true;

    // As the note-sequence writer decides it for a key (see startSequenceFromBinding).
    const auto value = (double) s->translate ((double) velocity, 0.0, 1.0);
    // Behavior 0 gives start for both key directions, 1 for neither, and any other value for note
    // on only.
    const bool start = s->seqTriggerBehavior == 0 || (s->seqTriggerBehavior != 1 && source != BindingSource::noteOff);
    // A negative root note means a fixed transposition. Otherwise the distance from the root
    // counts: key 64 with root 60 gives 4.
    const auto transpose = s->seqTransposeWithRootNote < 0 ? s->seqTranspose : note - s->seqTransposeWithRootNote;
    // Blends the translated velocity with full level. With a value of 0.4 and tracking of 0.5 the
    // result is 0.4 * 0.5 + 0.5 = 0.7; tracking 0 gives 1 whatever the key's velocity.
    const auto sequenceVelocity = (float) value * s->seqTrackMidiInputVelocity + (1.0f - s->seqTrackMidiInputVelocity);

    // The name key depends only on the note and the sequence index, so a note off arrives with the
    // same key as its note on.
    view.sequenceManager->assignInBlock (view.sequences[(size_t) s->seqIndex].get(), start,
                                         QSSequenceManager::keyStartedNameKey (note, s->seqIndex), s->seqPlaybackRate, transpose,
                                         sequenceVelocity, s->seqLoopMode, samplePosition, s->seqFollowGlobalTempo);
    return true;
}

// Works out the value the tree will have once the queued write is applied and stores it where the
// audio thread can use it now. Parameters not named below are not held and change only with the
// tree.
void QSInstrument::holdBindingValue (const NoteBindingView& view, const QSBinding& binding, int tagIndex, double input,
                                     double inputMin, double inputMax) noexcept
{
    namespace P = QSBindingParameter;
    const auto s = binding.getSettings();

    if (!s->enabled || (s->type != QSBindingType::amp && s->type != QSBindingType::general))
        return;

    // Read as the tree's readers will read what the writers store: levels as gains or decibel
    // texts, pans in percent, switches as booleans.
    const auto value = s->translate (input, inputMin, inputMax);
    const auto number = (double) value;
    // A text goes through parseGainText, because its plain number would be the decibel figure and
    // not the gain.
    const auto gain = [&] { return value.isString() ? parseGainText (value.toString()) : number; };

    // This check has to precede the limits: a NaN fails both comparisons in jlimit and would come
    // out unchanged.
    if (!std::isfinite (number))
        return;

    if (s->level == QSBindingLevel::instrument)
    {
        // The pan is stored as a fraction, so 50 percent becomes 0.5 and -150 is limited to -1.
        if (s->parameter == P::AMP_VOLUME)
            heldVolume.store ((float) juce::jlimit (0.0, (double) maximumVolume, gain()));
        else if (s->parameter == P::PAN)
            heldGlobalPan.store ((float) juce::jlimit (-1.0, 1.0, number / 100.0));
        else if (s->parameter == P::GLOBAL_TUNING)
            heldGlobalTuning.store ((float) juce::jlimit ((double) -maximumTuning, (double) maximumTuning, number));
        else
            return;
    }
    else if (s->level == QSBindingLevel::group)
    {
        const auto sharesTag = [&] (const QSGroup& group)
        {
            const auto* groupTags = group.getTagIndices();
            const auto numGroupTags = group.getTagCount();

            for (int t = 0; t < s->numTags; ++t)
                for (int g = 0; g < numGroupTags; ++g)
                    if (groupTags[g] == s->tags[(size_t) t])
                        return true;

            return false;
        };

        for (size_t j = 0; j < view.groups.size(); ++j)
        {
            auto& group = *view.groups[j];

            // A group is addressed by its position or by a shared tag; one that matches both ways
            // is still set once.
            if ((int) j != s->groupIndex && !sharesTag (group))
                continue;

            if (s->parameter == P::ENABLED)
                group.holdEnabled ((bool) value);
            else if (s->parameter == P::AMP_VOLUME)
                group.holdModVolume (gain());
            else if (s->parameter == P::PAN)
                group.holdGroupPan (number);
            else if (s->parameter == P::GROUP_TUNING)
                group.holdGroupTuning (number);
            else
                return;
        }
    }
    else if (s->level == QSBindingLevel::tag)
    {
        // Catches the -1 of a tag that was not found as well as a null entry.
        if (!juce::isPositiveAndBelow (tagIndex, (int) view.tags.size()) || view.tags[(size_t) tagIndex] == nullptr)
            return;

        auto& tag = *view.tags[(size_t) tagIndex];

        if (s->parameter == P::AMP_VOLUME || s->parameter == P::TAG_VOLUME)
            tag.holdVolume (gain());
        else if (s->parameter == P::TAG_ENABLED)
            tag.holdEnabled ((bool) value);
        else if (s->parameter == P::TAG_POLYPHONY)
            tag.holdPolyphony (QSPresetDocument::toInteger (value, -1));
        else
            return;
    }
    else
    {
        return;
    }

    // Tells releaseSettledBindingValues that there may be something to let go. The early returns
    // above have stored nothing.
    holdsBindingValues = true;
}

// Lets all held values go together, and only once the queue reports everything pushed as settled.
// Earlier, the sound would fall back to the tree's old value; if they were kept, they would hide
// later changes to the tree.
void QSInstrument::releaseSettledBindingValues() noexcept
{
    if (!holdsBindingValues || pendingApplications == nullptr || !pendingApplications->hasSettledEverythingPushed())
        return;

    heldVolume.store (QSHeldValue::none);
    heldGlobalPan.store (QSHeldValue::none);
    heldGlobalTuning.store (QSHeldValue::none);

    const ScopedNoteMappingReader reader (noteMappingReaders);

    if (const auto* view = publishedNoteMappings.load (std::memory_order_seq_cst))
    {
        for (auto* group : view->groups)
            group->releaseHeldValues();

        for (auto* tag : view->tags)
            if (tag != nullptr)
                tag->releaseHeldValues();
    }

    holdsBindingValues = false;
}

bool QSInstrument::isNoteSwallowed (int note) const noexcept
{
    const ScopedNoteMappingReader reader (noteMappingReaders);
    const auto* view = publishedNoteMappings.load (std::memory_order_seq_cst);

    if (view == nullptr)
        return false;

    // The mapping must also listen to note on: one that reacts to note off alone does not swallow
    // its key, even with swallowNotes set.
    for (const auto& mapping : view->mappings)
        if (mapping->answers (note) && mapping->onNoteOn && mapping->swallowNotes)
            return true;

    return false;
}

void QSInstrument::applyQueuedBindings()
{
    if (pendingApplications != nullptr)
        pendingApplications->drain();
}

// Unlike its neighbours this needs the queue to exist, since a returned reference cannot say that
// there is none.
const QSOnDemandTimer& QSInstrument::getQueuedBindingsTimer() const
{
    return pendingApplications->getDrainTimer();
}

int QSInstrument::getNumQueuedBindings() const noexcept
{
    return pendingApplications != nullptr ? pendingApplications->getNumQueued() : 0;
}
