/*
 * Turns the attributes of a binding element into an immutable snapshot of settings and translates
 * incoming values with it. Attaching an element or changing one of its properties runs
 * readSettings, and publish swaps the result in as a whole, so a translation never sees half of a
 * change. Code that reads the published pointer must raise activeReaders first, because publish
 * lets the old snapshot go once that count is zero. Two process-wide registries, each behind its
 * own lock, keep replaced snapshots that copies still use and the sequence-player identifiers
 * generated per element. Translating or copying a binding touches neither registry.
 */
#include "QSBinding.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "core/QSParsing.h"
#include "model/QSInstrument.h"
#include "model/QSPresetDocument.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// Limits for seqPlaybackRate: a written 0 becomes 0.001 and 10000 becomes 8096, so the rate is
// always positive.
constexpr double minimumPlaybackRate = 0.001;
constexpr double maximumPlaybackRate = 8096.0;

struct NamedCode
{
    const char* name;
    int code;
};

/** Snapshots that copies still held when their binding let go of them; emptied on the message thread. */
struct RetiredSettings
{
    juce::CriticalSection lock;
    juce::ReferenceCountedArray<QSBinding::Settings> list;

    void add (QSBinding::Settings::Ptr settings)
    {
        const juce::ScopedLock sl (lock);
        list.add (std::move (settings));
    }

    void releaseUnused()
    {
        const juce::ScopedLock sl (lock);

        // Runs backwards because a removal shifts the later entries down. A count of 1 is the
        // list's own reference; nobody can gain a new one, since a binding that still publishes
        // the snapshot also holds a reference to it, which would make the count at least 2.
        for (int i = list.size(); --i >= 0;)
            if (list.getObjectPointerUnchecked (i)->getReferenceCount() == 1)
                list.remove (i);
    }
};

RetiredSettings& getRetiredSettings()
{
    // Built on first use and shared by all bindings, so any one of them can free what another one
    // parked.
    static RetiredSettings retired;
    return retired;
}

/** Lets go of a snapshot on a thread that may free: at once when nobody else holds it, else through the list. */
void retire (QSBinding::Settings::Ptr settings)
{
    if (settings == nullptr)
        return;

    // Callers move their pointer in, so the parameter itself accounts for one reference and a
    // count of 2 means one copy still holds the snapshot. With a count of 1 nothing is parked and
    // the snapshot is freed as the parameter goes away. Passing a pointer without moving it would
    // make the count too high and park every snapshot.
    if (settings->getReferenceCount() > 1)
        getRetiredSettings().add (std::move (settings));
}

/** The sequence-player identifiers given to bindings without one, per element. The entry's own
    reference keeps its element alive, so identity comparison (ValueTree ==) stays valid. */
struct SequenceIdentifierRegistry
{
    juce::CriticalSection lock;
    std::vector<std::pair<juce::ValueTree, juce::String>> entries;
    size_t sizeAfterLastPrune = 0;

    juce::String getFor (const juce::ValueTree& element)
    {
        const juce::ScopedLock sl (lock);
        // Pruning before the search cannot drop the entry being asked for: the caller's tree holds
        // a second reference to the same element, so its count is above 1.
        pruneNowAndThen();

        for (const auto& [tree, identifier] : entries)
            if (tree == element)
                return identifier;

        // The first request for an element fixes its identifier; later re-reads and other binding
        // objects for that element find this entry in the search above.
        entries.emplace_back (element, generateRandomIdentifier());
        return entries.back().second;
    }

    /** Drops the elements that only this registry still references: they are gone from every tree. */
    void pruneNowAndThen()
    {
        // Spreads the cost of pruning over many insertions. The first prune happens at 64 entries;
        // if 100 survive one, the next waits until there are 2 * 100 + 64 = 264.
        if (entries.size() < 2 * sizeAfterLastPrune + 64)
            return;

        entries.erase (std::remove_if (entries.begin(), entries.end(),
                                       [] (const auto& entry) { return entry.first.getReferenceCount() <= 1; }),
                       entries.end());
        sizeAfterLastPrune = entries.size();
    }
};

SequenceIdentifierRegistry& getSequenceIdentifiers()
{
    static SequenceIdentifierRegistry registry;
    return registry;
}

// Returns the code of the first entry whose name matches exactly, including case. 0 stands for no
// match, which is why the level, type and parameter enums all reserve 0 for none and no table may
// use it for a real entry.
int findCode (const NamedCode* table, size_t size, const juce::String& text)
{
    for (size_t i = 0; i < size; ++i)
        if (text == table[i].name)
            return table[i].code;

    return 0;
}

const std::vector<NamedCode>& getParameterTable()
{
// Expands each list entry to its name as text plus its code, for example { "FX_MIX", 31 }. The
// QSBindingParameter enum is generated from the same list, so names and codes cannot drift apart.
#define QS_NAME_BINDING_PARAMETER(name, code) { #name, code },
    static const std::vector<NamedCode> table { QS_BINDING_PARAMETERS (QS_NAME_BINDING_PARAMETER) };
#undef QS_NAME_BINDING_PARAMETER
    return table;
}

double finiteOr (double value, double fallback) noexcept
{
    return std::isfinite (value) ? value : fallback;
}

// Counts a reader in for the lifetime of the object. The order matters: the count must rise before
// the published pointer is loaded, while publish stores the new pointer before it checks the
// count. With sequentially consistent operations on both sides, either publish sees the reader and
// waits, or the reader already gets the new pointer. Weaker ordering would allow both to miss each
// other.
class ScopedReader
{
public:
    explicit ScopedReader (std::atomic<int>& c) noexcept : count (c) { count.fetch_add (1, std::memory_order_seq_cst); }
    ~ScopedReader() { count.fetch_sub (1, std::memory_order_seq_cst); }

private:
    std::atomic<int>& count;
    JUCE_DECLARE_NON_COPYABLE (ScopedReader)
};
} // namespace

//==============================================================================
int QSBinding::parseLevel (const juce::String& text)
{
    static const NamedCode levels[] = {
        { "bus", QSBindingLevel::bus },   { "group", QSBindingLevel::group }, { "instrument", QSBindingLevel::instrument },
        { "midi", QSBindingLevel::midi }, { "tag", QSBindingLevel::tag },     { "ui", QSBindingLevel::ui }
    };
    return findCode (levels, std::size (levels), text);
}

int QSBinding::parseType (const juce::String& text)
{
    // Two texts may share a code: "labeled_knob" and "control" both give 8, so the snapshot does
    // not tell which one was written.
    static const NamedCode types[] = {
        { "amp", QSBindingType::amp },
        { "button_state_binding", QSBindingType::buttonStateBinding },
        { "cc_binding", QSBindingType::ccBinding },
        { "effect", QSBindingType::effect },
        { "general", QSBindingType::general },
        { "keyboard_color", QSBindingType::keyboardColor },
        { "labeled_knob", QSBindingType::control },
        { "control", QSBindingType::control },
        { "modulator", QSBindingType::modulator },
        { "note", QSBindingType::note },
        { "note_binding", QSBindingType::noteBinding },
        { "note_sequence", QSBindingType::noteSequence },
        { "velocity_binding", QSBindingType::velocityBinding },
    };
    return findCode (types, std::size (types), text);
}

int QSBinding::parseParameter (const juce::String& text)
{
    const auto& table = getParameterTable();
    // The table holds upper-case names, so "fx_mix" is found as FX_MIX and gives 31. Unlike this
    // one, the level and type lookups do not convert case.
    return findCode (table.data(), table.size(), text.toUpperCase());
}

juce::String QSBinding::getParameterName (int code)
{
    for (const auto& entry : getParameterTable())
        if (entry.code == code)
            return entry.name;

    return {};
}

//==============================================================================
juce::var QSBinding::Settings::translate (double x, double inMin, double inMax) const
{
    if (translationMode == fixedValueTranslation)
        return fixedValue;

    auto v = x * (double) factor;

    if (reversed)
        v = inMax - (v - inMin);

    if (translationMode == linearTranslation)
    {
        // An empty input range would divide by zero: every input then gives the start of the output range.
        const auto inputSpan = inMax - inMin;
        // The result is not clamped: with input 0..10 and output 20..40, 5 gives 30 and 12 gives
        // 44.
        v = (inputSpan == 0.0) ? outputMin : (outputMax - outputMin) / inputSpan * (v - inMin) + outputMin;
    }
    else if (translationMode == tableTranslation && table.size() >= 2)
    {
        // Looks for the segment that contains v, taking the points in their stored order. Table
        // inputs are compared with v directly, not with its place in inMin..inMax. With points
        // 0,0; 0.5,1; 1,0 a value of 0.25 gives 1 / 0.5 * 0.25 + 0 = 0.5. A value outside every
        // segment leaves the loop unchanged.
        for (size_t i = 0; i + 1 < table.size(); ++i)
        {
            const auto x0 = (double) table[i].x;
            const auto x1 = (double) table[i + 1].x;
            const bool isLast = i + 2 == table.size();

            // Segments exclude their right end, so a shared point belongs to the segment after it;
            // only the last one includes it, or the end of the table would match nothing. With
            // points 0,0; 0.5,1; 0.5,2; 1,3 a value of 0.5 skips the first two segments and gives
            // 2.
            if (!(x0 <= v && (v < x1 || (isLast && (v == x1)))))
                continue;

            const auto y0 = (double) table[i].y;
            const auto y1 = (double) table[i + 1].y;

            // Two points at one input make a step: the later point's output holds there.
            v = (x0 == x1) ? y1 : (y1 - y0) / (x1 - x0) * (v - x0) + y0;
            break;
        }
    }

    // A NaN input fails every table comparison and passes through the other arithmetic, so it is
    // caught here and becomes 0.
    return finiteOr (v, 0.0);
}

//==============================================================================
QSBinding::QSBinding (QSInstrument* owner) : instrument (owner), settings (new Settings())
{
    // The readers dereference the published pointer without a null check, so it must point to a
    // snapshot from construction on.
    published.store (settings.get());
}

// Shares the snapshot of the other binding through a counted reference instead of reading the
// element again. listenedElement stays invalid, so the copy keeps these settings even when the
// original re-reads. The input range is copied as it is now and does not follow later changes
// either.
QSBinding::QSBinding (const QSBinding& other) :
    juce::ValueTree::Listener(),
    instrument (other.instrument),
    settings (other.acquire()),
    inputMin (other.inputMin.load()),
    inputMax (other.inputMax.load()),
    retiresThroughList (false)
{
    published.store (settings.get());
}

QSBinding::~QSBinding()
{
    // For a copy, the member destructor just drops the counted reference; no listener was added
    // and the list's lock is not taken.
    if (!retiresThroughList)
        return;

    if (listenedElement.isValid())
        listenedElement.removeListener (this);

    releaseRetiredSettings();
    retire (std::move (settings));
}

// The returned pointer is constructed before the reader count falls again, so the snapshot already
// has its extra reference when a waiting publish goes on. After that it may be held for any length
// of time.
QSBinding::Settings::Ptr QSBinding::acquire() const
{
    const ScopedReader reader (activeReaders);
    return Settings::Ptr (published.load (std::memory_order_seq_cst));
}

void QSBinding::publish (Settings::Ptr fresh)
{
    // The old snapshot must stay alive here until the wait below is over, because a reader may
    // still be using its raw pointer. Storing the new pointer before waiting means that readers
    // arriving later no longer reach the old one.
    auto old = std::move (settings);
    settings = std::move (fresh);
    published.store (settings.get(), std::memory_order_seq_cst);

    // A reader that loaded the old pointer is at most a few instructions from being done with it
    // or from holding its own reference.
    while (activeReaders.load (std::memory_order_seq_cst) > 0)
        juce::Thread::yield();

    // Only after the wait is the reference count meaningful: a copy being made has by then taken
    // its reference, so retire can tell whether the snapshot is still in use.
    retire (std::move (old));
    releaseRetiredSettings();
}

void QSBinding::releaseRetiredSettings()
{
    getRetiredSettings().releaseUnused();
}

void QSBinding::setValueTree (juce::ValueTree element)
{
    // Listeners belong to this ValueTree object, so the binding has to be taken off before the
    // object is pointed at another element.
    if (listenedElement.isValid())
        listenedElement.removeListener (this);

    // From here on this object owns what it publishes, even if it started as a copy.
    retiresThroughList = true;
    listenedElement = std::move (element);
    // Reads before listening, so the snapshot matches the element by the time change callbacks can
    // arrive. An invalid element is read too, which replaces the settings of the previous one.
    readFromValueTree();

    if (listenedElement.isValid())
        listenedElement.addListener (this);
}

void QSBinding::readFromValueTree()
{
    publish (readSettings (listenedElement));
}

// Builds a complete new snapshot from the element and leaves the published one alone. Missing
// attributes take the defaults given here, not values from the previous snapshot, so removing an
// attribute undoes its effect at the next read.
QSBinding::Settings::Ptr QSBinding::readSettings (const juce::ValueTree& e) const
{
    using namespace QSIdentifiers;
    using QSPresetDocument::readInteger;
    using QSPresetDocument::readNumber;

    auto* services = instrument != nullptr ? instrument->getLibraryServices() : nullptr;
    Settings::Ptr s (new Settings());
    s->element = e;

    s->busIndex = readInteger (e, busIndex, -1, services);
    s->bindingIndex = readInteger (e, bindingIndex, -1, services);
    s->colorIndex = readInteger (e, colorIndex, -1, services);
    s->level = parseLevel (e[level].toString());
    s->modAmount = (float) juce::jlimit (-1.0, 1.0, readNumber (e, modAmount, 0.0, services));

    const auto behaviour = e[modBehavior].toString();
    s->modBehavior = behaviour == "add" ? 1 : behaviour == "multiply" ? 2 : 0;

    // noteIndex serves as the fallback when midiElementIndex is not given.
    s->midiElementIndex = readInteger (e, midiElementIndex, readInteger (e, noteIndex, -1, services), services);
    s->stateIndex = readInteger (e, stateIndex, -1, services);
    s->type = parseType (e[type].toString());
    s->controlIndex = readInteger (e, controlIndex, -1, services);
    s->effectIndex = readInteger (e, effectIndex, -1, services);
    s->enabled = (bool) e.getProperty (enabled, true);
    s->factor = (float) readNumber (e, factor, 1.0, services);
    s->groupIndex = readInteger (e, groupIndex, -1, services);
    s->modulatorIndex = readInteger (e, modulatorIndex, -1, services);

    // position is a general index whose meaning depends on level and type, which is why both are
    // parsed before this point. It only fills an index that is still -1, so a specific attribute
    // wins: level "group", type "effect" and position 2 give effectIndex 2, unless effectIndex was
    // written. The tests are independent, so a control binding on the bus level can receive it as
    // both busIndex and controlIndex.
    if (e.hasProperty (position))
    {
        const auto p = readInteger (e, position, -1, services);
        const bool groupOrInstrument = s->level == QSBindingLevel::group || s->level == QSBindingLevel::instrument;

        if (s->level == QSBindingLevel::bus && s->busIndex == -1)
            s->busIndex = p;

        if (groupOrInstrument && s->type == QSBindingType::effect && s->effectIndex == -1)
            s->effectIndex = p;

        if (groupOrInstrument && (s->type == QSBindingType::amp || s->type == QSBindingType::general) && s->groupIndex == -1)
            s->groupIndex = p;

        if (groupOrInstrument && s->type == QSBindingType::modulator && s->modulatorIndex == -1)
            s->modulatorIndex = p;

        if (s->type == QSBindingType::control && s->controlIndex == -1)
            s->controlIndex = p;
    }

    s->identifier = e[identifier].toString();
    s->parameter = parseParameter (e[parameter].toString());

    s->seqIndex = readInteger (e, seqIndex, -1, services);

    // Any other text, or none, gives 0.
    const auto loopMode = e[seqLoopMode].toString();
    s->seqLoopMode = loopMode == "forward"            ? 1
                     : loopMode == "reverse"          ? 2
                     : loopMode == "random"           ? 3
                     : loopMode == "random_no_repeat" ? 4
                                                      : 0;

    s->seqFollowGlobalTempo = (bool) e.getProperty (seqFollowGlobalTempo, true);
    s->seqPlaybackRate =
        (float) juce::jlimit (minimumPlaybackRate, maximumPlaybackRate, readNumber (e, seqPlaybackRate, 1.0, services));

    // A written identifier is taken as it stands. An invalid element has no identity to register,
    // so it gets a new random identifier at each read.
    if (e.hasProperty (seqPlayerIdentifier))
        s->seqPlayerIdentifier = e[seqPlayerIdentifier].toString();
    else if (e.isValid())
        s->seqPlayerIdentifier = getSequenceIdentifiers().getFor (e);
    else
        s->seqPlayerIdentifier = generateRandomIdentifier();

    s->seqTrackMidiInputVelocity = (float) readNumber (e, seqTrackMidiInputVelocity, 1.0, services);
    s->seqTranspose = readInteger (e, seqTranspose, 0, services);
    s->seqTransposeWithRootNote = parseNoteNumber (e.getProperty (seqTransposeWithRootNote, -1).toString());

    const auto trigger = e.getProperty (seqTriggerBehavior, "midi_key").toString();
    // Any text other than "on" and "off" counts as "midi_key".
    s->seqTriggerBehavior = trigger == "on" ? 0 : trigger == "off" ? 1 : 2;

    juce::StringArray tagNames;
    // A comma inside double quotes does not split a name. Names are not trimmed here, so a blank
    // after a comma stays part of the name.
    tagNames.addTokens (e[tags].toString(), ",", "\"");

    for (const auto& tagName : tagNames)
    {
        // tags has room for maxTags entries; the names after the 128th are ignored.
        if (s->numTags >= maxTags)
            break;

        if (instrument != nullptr)
            s->tags[(size_t) s->numTags++] = instrument->getOrCreateTagIndex (tagName);
    }

    // The translation attribute wins over translationType when both are present. A fixed or linear
    // translation that lacks one of its required attributes leaves the mode at noTranslation.
    const auto translationText = e.getProperty (translation, e.getProperty (translationType, "")).toString();

    if (translationText == "fixed_value" && e.hasProperty (translationValue))
    {
        s->translationMode = fixedValueTranslation;
        s->fixedValue = e[translationValue];
    }
    else if (translationText == "linear" && e.hasProperty (translationOutputMin) && e.hasProperty (translationOutputMax))
    {
        s->translationMode = linearTranslation;
        // Going through float rounds the limit to single precision: 0.1 is stored as about
        // 0.1000000015.
        s->outputMin = (double) (float) readNumber (e, translationOutputMin, 0.0, services);
        s->outputMax = (double) (float) readNumber (e, translationOutputMax, 1.0, services);
    }
    else if (translationText == "table")
    {
        s->translationMode = tableTranslation;

        juce::StringArray entries;
        entries.addTokens (e.getProperty (translationTable, "0,0;1,1").toString(), ";", "");
        // Remembers whether the entry read last became a point; each rejected entry sets it back
        // to false. The end point below is only added when it is true.
        bool lastEntryIsPoint = false;

        for (const auto& entry : entries)
        {
            juce::StringArray numbers;
            numbers.addTokens (entry, ",", "");
            lastEntryIsPoint = false;

            if (numbers.size() != 2)
                continue;

            const auto px = numbers[0].getFloatValue();
            const auto py = numbers[1].getFloatValue();

            if (!std::isfinite (px) || !std::isfinite (py))
            {
                QSPresetDocument::reportNonFiniteValue (e, translationTable, services);
                continue;
            }

            // Points stay in the order written and are not sorted, so the text has to list its
            // inputs in ascending order for the segment search in translate.
            s->table.push_back ({ px, py });
            lastEntryIsPoint = true;
        }

        if (!s->table.empty() && !(s->table.front().x == 0.0f))
        {
            qsLogInfo ("ERROR: The first index in a translation table must be at 0.");
            // A table of 0.5,2; 1,3 becomes 0,0; 0.5,2; 1,3, which gives inputs below its first
            // point a segment.
            s->table.insert (s->table.begin(), TablePoint { 0.0f, 0.0f });
        }

        // Closes the upper end in the same way: 0,0; 0.5,2 gets the extra point 1,1, so the output
        // runs from 2 back to 1 between 0.5 and 1.
        if (lastEntryIsPoint && !(s->table.back().x == 1.0f))
            s->table.push_back ({ 1.0f, 1.0f });
    }

    s->reversed = e.getProperty (translationReversed, "false").toString().equalsIgnoreCase ("true");
    return s;
}

void QSBinding::valueTreePropertyChanged (juce::ValueTree& changedNode, const juce::Identifier& property)
{
    // A listener on a tree also hears about changes in the elements below it, and these hold no
    // settings of this binding. ValueTree comparison is by identity, so an equal-looking child
    // does not pass for the element.
    if (changedNode != listenedElement)
    {
        qsLogError ("QSBinding ignored a change of " + property.toString() + " in a <" + changedNode.getType().toString()
                    + "> element below its binding");
        return;
    }

    // Each property change builds and publishes a whole new snapshot, so setting five attributes
    // one after the other causes five reads.
    readFromValueTree();
}

//==============================================================================
juce::var QSBinding::translateValue (double value, double minimum, double maximum) const
{
    const ScopedReader reader (activeReaders);
    // The raw pointer is enough because the reader count stays raised until the result has been
    // built; no reference count is touched and nothing has to be released afterwards.
    return published.load (std::memory_order_seq_cst)->translate (value, minimum, maximum);
}

juce::var QSBinding::translate (double value) const
{
    return translateValue (value, getInputMin(), getInputMax());
}

void QSBinding::setInputRange (double minimum, double maximum) noexcept
{
    inputMin = minimum;
    inputMax = maximum;
}

QSBinding::SettingsHandle QSBinding::getSettings() const
{
    // Use the handle to read several settings that must agree: separate getter calls may each see
    // a different snapshot if a re-read happens between them.
    return SettingsHandle (acquire());
}

bool QSBinding::isEnabled() const
{
    const ScopedReader reader (activeReaders);
    return published.load()->enabled;
}

int QSBinding::getLevel() const
{
    const ScopedReader reader (activeReaders);
    return published.load()->level;
}

int QSBinding::getType() const
{
    const ScopedReader reader (activeReaders);
    return published.load()->type;
}

int QSBinding::getParameter() const
{
    const ScopedReader reader (activeReaders);
    return published.load()->parameter;
}

juce::ValueTree QSBinding::getElement() const
{
    // Reads the owning pointer without the reader count, which is valid only on the thread that
    // also publishes.
    return settings->element;
}
