// The instrument's MIDI tables: controller bindings, note mappings and velocity bindings, and the
// entry points through which the processor feeds controllers and key events into them.

#include "QSBindingApplicationQueue.h"
#include "QSInstrument.h"
#include "QSLibraryServices.h"
#include "QSPresetDocument.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "engine/QSBinding.h"

#include <algorithm>
#include <cstdio>

namespace
{
/** The number as the loading messages print it: up to six significant digits, no forced decimals. */
juce::String formatNumber (double value)
{
    char text[32] {};
    std::snprintf (text, sizeof (text), "%g", value);
    return juce::String (text);
}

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

bool startsNote (juce::juce_wchar c)
{
    return juce::CharacterFunctions::isDigit (c) || juce::String ("abcdefgABCDEFG").containsChar (c);
}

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

        if (juce::CharacterFunctions::isDigit (previousVisible (text, i)) && startsNote (nextVisible (text, i)))
        {
            tokens.add (text.substring (tokenStart, i));
            tokenStart = i + 1;
        }
    }

    tokens.add (text.substring (tokenStart));
    return tokens;
}

//==============================================================================
void QSInstrument::loadMidiMappings()
{
    if (velocityBindings != nullptr)
        velocityBindings->clear();
    else
        velocityBindings = std::make_shared<BindingList>();

    ccBindings.clear();

    const auto makeBinding = [this] (const juce::ValueTree& element)
    {
        auto binding = std::make_unique<QSBinding> (this);
        binding->setValueTree (element);
        binding->setInputRange (0.0, 1.0);
        return binding.release();
    };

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

            ccBindings[(int) number] = list;
        }
        else if (child.hasType (QSIdentifiers::note))
        {
            loadNoteMapping (child);

            if (child.hasProperty (QSIdentifiers::_uid))
                liveUids.add (child[QSIdentifiers::_uid].toString());
        }
    }

    // A mapping whose <note> element is gone must neither fire nor swallow keys any more.
    const auto before = noteMappings.size();
    noteMappings.erase (std::remove_if (noteMappings.begin(), noteMappings.end(),
                                        [&] (const auto& mapping) { return !liveUids.contains (mapping->uid); }),
                        noteMappings.end());

    if (noteMappings.size() != before)
        publishNoteMappings();
}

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
    const auto high = tokens.size() < 2 ? low : parseNoteNumber (tokens[1]);

    if (!juce::isPositiveAndBelow (low, numKeys) || !juce::isPositiveAndBelow (high, numKeys))
    {
        report ("Invalid MIDI Note " + noteText + " in MIDI bindings.");
        return;
    }

    auto mapping = std::make_shared<MIDINoteMapping>();
    auto existing = noteMappings.end();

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
        element.setPropertyExcludingListener (this, QSIdentifiers::_uid, mapping->uid, nullptr);
    }

    for (const auto& child : element)
    {
        if (child.hasType (QSIdentifiers::binding))
        {
            auto binding = std::make_unique<QSBinding> (this);
            binding->setValueTree (child);
            binding->setInputRange (0.0, 1.0);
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

void QSInstrument::publishNoteMappings()
{
    auto fresh = std::make_shared<const NoteMappingList> (noteMappings);
    auto old = std::move (publishedNoteMappingsOwner);
    publishedNoteMappingsOwner = std::move (fresh);
    publishedNoteMappings.store (publishedNoteMappingsOwner.get(), std::memory_order_seq_cst);

    // A reader that loaded the old pointer is a short walk from being done with it.
    while (noteMappingReaders.load (std::memory_order_seq_cst) > 0)
        juce::Thread::yield();

    old.reset();
}

void QSInstrument::unloadBindingTables()
{
    if (pendingApplications != nullptr)
        pendingApplications->discardAll();

    controlBindings.clear();

    if (velocityBindings != nullptr)
        velocityBindings->clear();

    noteMappings.clear();
    publishNoteMappings();
    ccBindings.clear();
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
    const bool noteBindingRemoved = parent.hasType (QSIdentifiers::note) && parent.getParent() == midiTree;

    if (noteRemoved || noteBindingRemoved)
        loadMidiMappings();
}

//==============================================================================
void QSInstrument::handleController (int controller, int value)
{
    const auto list = getCCBindings (controller, false);

    for (auto* binding : *list)
        applyBinding (*binding, juce::var (value), 0.0f, 127.0f, BindingSource::controller, controller, 0);
}

void QSInstrument::handleNoteOn (int note, float velocity, int samplePosition) noexcept
{
    queueNoteBindings (note, velocity, samplePosition, BindingSource::noteOn);
}

void QSInstrument::handleNoteOff (int note, float velocity, int samplePosition) noexcept
{
    queueNoteBindings (note, velocity, samplePosition, BindingSource::noteOff);
}

void QSInstrument::queueNoteBindings (int note, float velocity, int samplePosition, BindingSource source) noexcept
{
    const ScopedNoteMappingReader reader (noteMappingReaders);
    const auto* mappings = publishedNoteMappings.load (std::memory_order_seq_cst);

    if (mappings == nullptr || pendingApplications == nullptr)
        return;

    for (const auto& mapping : *mappings)
    {
        if (!mapping->answers (note) || !(source == BindingSource::noteOn ? mapping->onNoteOn : mapping->onNoteOff))
            continue;

        for (const auto* binding : mapping->bindings)
            pendingApplications->push (*binding, (double) velocity, 0.0f, 1.0f, source, note, samplePosition);
    }
}

bool QSInstrument::isNoteSwallowed (int note) const noexcept
{
    const ScopedNoteMappingReader reader (noteMappingReaders);
    const auto* mappings = publishedNoteMappings.load (std::memory_order_seq_cst);

    if (mappings == nullptr)
        return false;

    for (const auto& mapping : *mappings)
        if (mapping->answers (note) && mapping->onNoteOn && mapping->swallowNotes)
            return true;

    return false;
}

void QSInstrument::applyQueuedBindings()
{
    if (pendingApplications != nullptr)
        pendingApplications->drain();
}
