/*
 * Sorts incoming MIDI into note, expression and pedal handlers that edit one array of notes and
 * report each result to the listener. Channel values are stored even when no note sounds, because
 * noteOn takes its starting expression from them and updateTotalPitchbend reads the master
 * channel's bend there. The public methods take the lock and the private ones rely on it being
 * held. The array stays in starting order, and loops that may remove notes run from the end.
 * Whenever a note leaves, it is copied and taken out before the listener hears of it.
 */
#include "QSMPENoteTracker.h"

namespace
{
constexpr int sustainController = 64;
constexpr int sostenutoController = 66;
constexpr int timbreController = 74;
constexpr int fineTimbreController = timbreController + 32;
constexpr int pressureController = 70;
constexpr int finePressureController = pressureController + 32;
constexpr int resetAllControllers = 121;
constexpr int allNotesOff = 123;
// The release velocity a note-on with velocity 0 stands for.
constexpr int impliedReleaseVelocity = 64;

// False for a note in the sustained state, whose key is up and which only a pedal holds. Channel
// tracking and the busy test in noteOn rest on this difference.
bool isKeyDown (const juce::MPENote& note) noexcept
{
    return note.keyState == juce::MPENote::keyDown || note.keyState == juce::MPENote::keyDownAndSustained;
}
} // namespace

// Fifteen members make channel 1 the master and channels 2 to 16 the note channels. The upper zone
// stays inactive, so channel 16 counts as a member here and not as a master.
QSMPENoteTracker::QSMPENoteTracker()
{
    trackingModes.fill (juce::MPEInstrument::lastNotePlayedOnChannel);
    zoneLayout.setLowerZone (15);
    resetChannelState();
}

void QSMPENoteTracker::setListener (Listener* newListener) noexcept
{
    // The message handlers hold the same lock while they call the listener, so the pointer cannot
    // change in the middle of a message.
    const juce::ScopedLock sl (lock);
    listener = newListener;
}

//==============================================================================
juce::MPEZoneLayout QSMPENoteTracker::getZoneLayout() const
{
    const juce::ScopedLock sl (lock);
    return zoneLayout;
}

void QSMPENoteTracker::setZoneLayout (const juce::MPEZoneLayout& newLayout)
{
    const juce::ScopedLock sl (lock);
    // The notes end while the old mode and layout are still in force, so the listener hears the
    // releases before the layout change.
    releaseAllNotesLocked();
    // Worked out before the two fields are overwritten. Setting an equal layout in MPE mode still
    // ends the notes but sends no layout message; leaving legacy mode sends one even if the zones
    // compare equal.
    const auto changed = legacyEnabled || zoneLayout != newLayout;
    zoneLayout = newLayout;
    legacyEnabled = false;

    if (changed)
        tellLayoutChanged();
}

void QSMPENoteTracker::enableLegacyMode (int pitchbendRange, juce::Range<int> channelRange)
{
    jassert (juce::isPositiveAndNotGreaterThan (pitchbendRange, 96));
    // The range excludes its end, so 1 to 17 covers channels 1 to 16. Both assertions act in debug
    // builds only.
    jassert (juce::Range<int> (1, 17).contains (channelRange));

    const juce::ScopedLock sl (lock);
    releaseAllNotesLocked();
    legacyEnabled = true;
    legacyPitchbendRange = pitchbendRange;
    legacyChannels = channelRange;
    zoneLayout.clearAllZones();
    tellLayoutChanged();
}

bool QSMPENoteTracker::isLegacyModeEnabled() const noexcept
{
    const juce::ScopedLock sl (lock);
    return legacyEnabled;
}

juce::Range<int> QSMPENoteTracker::getLegacyModeChannelRange() const noexcept
{
    const juce::ScopedLock sl (lock);
    return legacyChannels;
}

void QSMPENoteTracker::setLegacyModeChannelRange (juce::Range<int> channelRange)
{
    jassert (juce::Range<int> (1, 17).contains (channelRange));

    const juce::ScopedLock sl (lock);
    if (channelRange == legacyChannels)
        return;

    // Kept for legacy mode when it is off; the notes end either way.
    releaseAllNotesLocked();
    legacyChannels = channelRange;
    tellLayoutChanged();
}

int QSMPENoteTracker::getLegacyModePitchbendRange() const noexcept
{
    const juce::ScopedLock sl (lock);
    return legacyPitchbendRange;
}

void QSMPENoteTracker::setLegacyModePitchbendRange (int pitchbendRange)
{
    jassert (juce::isPositiveAndNotGreaterThan (pitchbendRange, 96));

    const juce::ScopedLock sl (lock);
    if (pitchbendRange == legacyPitchbendRange)
        return;

    // A held note carries a total bend worked out with the old range. Ending the notes first means
    // that none keeps such a total.
    releaseAllNotesLocked();
    legacyPitchbendRange = pitchbendRange;
    tellLayoutChanged();
}

void QSMPENoteTracker::setPressureTrackingMode (TrackingMode mode)
{
    const juce::ScopedLock sl (lock);
    // The mode is looked up when a channel value arrives, so a change affects later messages and
    // leaves the values of held notes as they are.
    trackingModes[(size_t) Dimension::pressure] = mode;
}

void QSMPENoteTracker::setPitchbendTrackingMode (TrackingMode mode)
{
    const juce::ScopedLock sl (lock);
    trackingModes[(size_t) Dimension::pitchbend] = mode;
}

void QSMPENoteTracker::setTimbreTrackingMode (TrackingMode mode)
{
    const juce::ScopedLock sl (lock);
    trackingModes[(size_t) Dimension::timbre] = mode;
}

bool QSMPENoteTracker::isMemberChannel (int midiChannel) const noexcept
{
    const juce::ScopedLock sl (lock);
    return memberChannel (midiChannel);
}

bool QSMPENoteTracker::isMasterChannel (int midiChannel) const noexcept
{
    const juce::ScopedLock sl (lock);
    return masterChannel (midiChannel);
}

bool QSMPENoteTracker::isUsingChannel (int midiChannel) const noexcept
{
    const juce::ScopedLock sl (lock);
    return usingChannel (midiChannel);
}

// Only active zones count. In legacy mode the whole range counts as member channels, so
// channelValueReceived finds its notes there by the same path as in MPE mode.
bool QSMPENoteTracker::memberChannel (int midiChannel) const noexcept
{
    if (legacyEnabled)
        return legacyChannels.contains (midiChannel);

    const auto lower = zoneLayout.getLowerZone();
    const auto upper = zoneLayout.getUpperZone();
    return (lower.isActive() && lower.isUsingChannelAsMemberChannel (midiChannel))
           || (upper.isActive() && upper.isUsingChannelAsMemberChannel (midiChannel));
}

bool QSMPENoteTracker::masterChannel (int midiChannel) const noexcept
{
    // Legacy mode has no masters. This also makes keyPressure ignore its messages in that mode,
    // while pedal and endNotesOfChannel test the legacy range instead.
    if (legacyEnabled)
        return false;

    return (midiChannel == juce::MPEZone::lowerZoneMasterChannel && zoneLayout.getLowerZone().isActive())
           || (midiChannel == juce::MPEZone::upperZoneMasterChannel && zoneLayout.getUpperZone().isActive());
}

bool QSMPENoteTracker::usingChannel (int midiChannel) const noexcept
{
    if (legacyEnabled)
        return legacyChannels.contains (midiChannel);

    // Channels 1 and 16 always play, as the master channels of their zones even when those are
    // inactive: a note there sounds, with no bend of its own.
    return zoneLayout.getLowerZone().isUsing (midiChannel) || zoneLayout.getUpperZone().isUsing (midiChannel);
}

//==============================================================================
void QSMPENoteTracker::processNextMidiEvent (const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (lock);

    // Zone messages change the layout in place; the notes already held keep playing.
    if (!legacyEnabled)
        zoneLayout.processNextMidiEvent (message);

    // This is 0 for messages without a channel, such as system exclusive. None of the branches
    // below accepts those, so the handlers can index their arrays with channel - 1.
    const auto channel = message.getChannel();

    // Passing true lets note-ons with velocity 0 in, so that they are handled here as note-offs
    // with the implied release velocity. The note-off test below passes false and matches real
    // note-offs only.
    if (message.isNoteOn (true))
    {
        if (message.getVelocity() == 0)
            noteOff (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (impliedReleaseVelocity));
        else
            noteOn (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (message.getVelocity()));
    }
    else if (message.isNoteOff (false))
    {
        noteOff (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (message.getVelocity()));
    }
    else if (message.isPitchWheel())
    {
        channelValueReceived (channel, Dimension::pitchbend, juce::MPEValue::from14BitInt (message.getPitchWheelValue()));
    }
    else if (message.isChannelPressure())
    {
        channelValueReceived (channel, Dimension::pressure, juce::MPEValue::from7BitInt (message.getChannelPressureValue()));
    }
    else if (message.isController())
    {
        controllerReceived (channel, message.getControllerNumber(), message.getControllerValue());
    }
    else if (message.isAftertouch())
    {
        keyPressure (channel, message.getNoteNumber(), juce::MPEValue::from7BitInt (message.getAfterTouchValue()));
    }
}

void QSMPENoteTracker::controllerReceived (int channel, int number, int value)
{
    const auto index = (size_t) (channel - 1);

    switch (number)
    {
        case sustainController:
            pedal (channel, value >= 64, false);
            break;
        case sostenutoController:
            pedal (channel, value >= 64, true);
            break;
        case timbreController:
            coarseReceived (channel, Dimension::timbre, value);
            break;
        case fineTimbreController:
            // A fine part is only stored and moves no note by itself. It takes effect with the
            // next coarse value and stays in use for later ones on the channel until another fine
            // part replaces it.
            fineTimbre[index] = (juce::uint8) value;
            break;
        case pressureController:
            coarseReceived (channel, Dimension::pressure, value);
            break;
        case finePressureController:
            finePressure[index] = (juce::uint8) value;
            break;
        case resetAllControllers:
        case allNotesOff:
            endNotesOfChannel (channel);
            break;
        default:
            break;
    }
}

void QSMPENoteTracker::coarseReceived (int channel, Dimension dimension, int coarse)
{
    // A fine part sent before the coarse one makes a 14-bit value; without one it is 7-bit.
    const auto fine =
        dimension == Dimension::pressure ? finePressure[(size_t) (channel - 1)] : fineTimbre[(size_t) (channel - 1)];
    // With coarse 100 and fine 5 the value is 100 * 128 + 5 = 12805. The marker for no fine part
    // is 0xff, which a 7-bit controller value cannot reach, so a received fine part of 0 still
    // counts as one.
    const auto value =
        fine == noFinePart ? juce::MPEValue::from7BitInt (coarse) : juce::MPEValue::from14BitInt ((coarse << 7) + fine);
    channelValueReceived (channel, dimension, value);
}

void QSMPENoteTracker::noteOn (int channel, int noteNumber, juce::MPEValue velocity)
{
    if (!usingChannel (channel))
        return;

    // Expression sent before the note-on belongs to it. In MPE mode a channel carries one note's
    // expression, so a second note on a busy channel starts from rest; in legacy mode the
    // channel's expression is shared and every new note takes it.
    const auto channelBusy = !legacyEnabled && mostRecentNoteOnChannel (channel) >= 0;
    // The busy test is made above, before a held note with the same key is removed. If it came
    // after the removal, a restarted note could find the channel free and take over the old note's
    // expression. A note that only the pedal holds does not make the channel busy.
    const auto initial = [&] (Dimension dimension)
    { return channelBusy ? restingValue (dimension) : lastChannelValues[(size_t) dimension][(size_t) (channel - 1)]; };

    // A second note-on for a held key ends the held note: it starts again, from rest in MPE mode
    // as the channel was busy.
    if (const auto held = indexOf (channel, noteNumber); held >= 0)
    {
        auto& note = notes[(size_t) held];
        note.keyState = juce::MPENote::off;
        note.noteOffVelocity = juce::MPEValue::from7BitInt (impliedReleaseVelocity);
        // The copy is needed because removeNote moves later notes down over this slot, and the
        // reference would then show a different note or an unused entry.
        const auto released = note;
        removeNote (held);

        if (listener != nullptr)
            listener->noteReleased (released);
    }

    juce::MPENote note (channel, noteNumber, velocity, initial (Dimension::pitchbend), initial (Dimension::pressure),
                        initial (Dimension::timbre),
                        channelSustained[(size_t) (channel - 1)] ? juce::MPENote::keyDownAndSustained : juce::MPENote::keyDown);
    // The total comes before the note is stored and announced, so noteAdded already carries the
    // bend, including what the master channel contributes at that moment.
    updateTotalPitchbend (note);

    jassert (numNotes < capacity); // one note per channel and number at most
    // Keeps the write below inside the array in builds where the assertion is compiled out.
    if (numNotes >= capacity)
        return;

    notes[(size_t) numNotes++] = note;

    if (listener != nullptr)
        listener->noteAdded (note);
}

void QSMPENoteTracker::noteOff (int channel, int noteNumber, juce::MPEValue velocity)
{
    if (numNotes == 0 || !usingChannel (channel))
        return;

    const auto index = indexOf (channel, noteNumber);
    if (index < 0)
        return;

    auto& note = notes[(size_t) index];
    // A key that goes up under a pedal leaves the note sounding as sustained; without a pedal the
    // note is off. The release velocity is kept in both cases, so a note that the pedal ends later
    // still reports the velocity of its own note-off.
    note.keyState = note.keyState == juce::MPENote::keyDownAndSustained ? juce::MPENote::sustained : juce::MPENote::off;
    note.noteOffVelocity = velocity;
    // Taken before the removal, which may put another note into this slot. The listener is called
    // last, when the array and the channel values are both up to date.
    const auto changed = note;

    if (changed.keyState == juce::MPENote::off)
        removeNote (index);

    // No key is down on the channel any more: the next note on it starts from rest (MPE mode),
    // even while the pedal holds this one.
    if (!legacyEnabled && mostRecentNoteOnChannel (channel) < 0)
        for (const auto dimension : { Dimension::pitchbend, Dimension::pressure, Dimension::timbre })
            lastChannelValues[(size_t) dimension][(size_t) (channel - 1)] = restingValue (dimension);

    if (listener == nullptr)
        return;

    if (changed.keyState == juce::MPENote::off)
        listener->noteReleased (changed);
    else
        listener->noteKeyStateChanged (changed);
}

void QSMPENoteTracker::channelValueReceived (int channel, Dimension dimension, juce::MPEValue value)
{
    // The range helper accepts 0, so the second test is what keeps channel - 1 from going below
    // the array.
    if (!juce::isPositiveAndNotGreaterThan (channel, numChannels) || channel < 1)
        return;

    // Stored before the early return for no notes: a bend or timbre sent ahead of a note-on has to
    // be there when noteOn asks for it.
    lastChannelValues[(size_t) dimension][(size_t) (channel - 1)] = value;

    if (numNotes == 0)
        return;

    if (memberChannel (channel))
    {
        const auto mode = trackingModes[(size_t) dimension];

        // This mode reaches every note on the channel, including those only the pedal holds. The
        // other modes choose a single note whose key is down, and do nothing when there is none.
        if (mode == juce::MPEInstrument::allNotesOnChannel)
        {
            for (int i = numNotes; --i >= 0;)
                if (notes[(size_t) i].midiChannel == channel)
                    setNoteValue (notes[(size_t) i], dimension, value);
        }
        else if (const auto index = trackedNoteOnChannel (channel, mode); index >= 0)
        {
            setNoteValue (notes[(size_t) index], dimension, value);
        }

        return;
    }

    if (!masterChannel (channel))
        return;

    // A master channel moves every note of its zone: its bend adds to theirs, its pressure and
    // timbre replace theirs.
    const auto zone = zoneOfChannel (channel);

    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        if (!zone.isUsing (note.midiChannel))
            continue;

        if (dimension == Dimension::pitchbend)
        {
            // The note's own pitchbend stays as it is and only the sum changes, so setNoteValue
            // would see no difference here. The total is recomputed from the master bend stored
            // above, and the listener is told directly.
            updateTotalPitchbend (note);
            notifyChanged (note, dimension);
        }
        else
        {
            setNoteValue (note, dimension, value);
        }
    }
}

void QSMPENoteTracker::keyPressure (int channel, int noteNumber, juce::MPEValue value)
{
    // A member channel's pressure is the channel's own; key pressure counts on a master channel only.
    if (!masterChannel (channel))
        return;

    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        // The note must have been played on the master channel itself; notes with the same number
        // on the member channels keep their pressure.
        if (note.midiChannel == channel && note.initialNote == noteNumber)
            setNoteValue (note, Dimension::pressure, value);
    }
}

void QSMPENoteTracker::pedal (int channel, bool isDown, bool isSostenuto)
{
    // In MPE mode a pedal is the zone's and comes on its master channel; in legacy mode each
    // channel of the range has its own.
    if (legacyEnabled ? !legacyChannels.contains (channel) : !masterChannel (channel))
        return;

    const auto zone = zoneOfChannel (channel);
    // The zone is looked up in legacy mode too, but it is not used there: this test and the end of
    // the method both look at the mode first.
    const auto applies = [&] (const juce::MPENote& note)
    { return legacyEnabled ? note.midiChannel == channel : zone.isUsing (note.midiChannel); };

    // Running from the end keeps the index valid: removing note i shifts only notes that were
    // already visited.
    for (int i = numNotes; --i >= 0;)
    {
        auto& note = notes[(size_t) i];
        if (!applies (note))
            continue;

        // A held note goes from keyDown to keyDownAndSustained when the pedal goes down, to
        // sustained when its key goes up, and to off when the pedal goes up. If the pedal goes up
        // first, it returns to keyDown and its note-off ends it.
        if (isDown && note.keyState == juce::MPENote::keyDown)
            note.keyState = juce::MPENote::keyDownAndSustained;
        else if (!isDown && note.keyState == juce::MPENote::sustained)
            note.keyState = juce::MPENote::off;
        else if (!isDown && note.keyState == juce::MPENote::keyDownAndSustained)
            note.keyState = juce::MPENote::keyDown;

        if (note.keyState == juce::MPENote::off)
        {
            const auto released = note;
            removeNote (i);

            if (listener != nullptr)
                listener->noteReleased (released);
        }
        else if (listener != nullptr)
        {
            listener->noteKeyStateChanged (note);
        }
    }

    // Only the sustain pedal holds the notes that begin while it is down.
    if (isSostenuto)
        return;

    // noteOn reads this flag to give new notes their key state. In MPE mode the pedal arrives on
    // the master channel but notes start on the members, so the flag is copied to each member
    // channel below. A sostenuto pedal has returned by now and so catches only notes that were
    // already down.
    channelSustained[(size_t) (channel - 1)] = isDown;

    if (!legacyEnabled)
        for (int member = 1; member <= numChannels; ++member)
            if (zone.isUsingChannelAsMemberChannel (member))
                channelSustained[(size_t) (member - 1)] = isDown;
}

void QSMPENoteTracker::endNotesOfChannel (int channel)
{
    // A zone's master channel ends the zone's notes, a legacy channel its own; pedals do not hold them.
    if (legacyEnabled ? !legacyChannels.contains (channel) : !masterChannel (channel))
        return;

    const auto zone = zoneOfChannel (channel);

    for (int i = numNotes; --i >= 0;)
    {
        // A copy rather than a reference, so it stays valid for the listener after the removal
        // below.
        auto note = notes[(size_t) i];
        if (legacyEnabled ? note.midiChannel != channel : !zone.isUsing (note.midiChannel))
            continue;

        note.keyState = juce::MPENote::off;
        note.noteOffVelocity = juce::MPEValue::from7BitInt (impliedReleaseVelocity);
        removeNote (i);

        if (listener != nullptr)
            listener->noteReleased (note);
    }
}

//==============================================================================
void QSMPENoteTracker::releaseAllNotes()
{
    const juce::ScopedLock sl (lock);
    releaseAllNotesLocked();
}

void QSMPENoteTracker::releaseAllNotesLocked()
{
    // Takes the newest note first, so nothing has to be shifted. The count drops before the call,
    // and as the lock can be taken again by the same thread, a listener that reads the notes from
    // its callback no longer finds the released one.
    while (numNotes > 0)
    {
        auto released = notes[(size_t) (numNotes - 1)];
        released.keyState = juce::MPENote::off;
        released.noteOffVelocity = juce::MPEValue::from7BitInt (impliedReleaseVelocity);
        --numNotes;

        if (listener != nullptr)
            listener->noteReleased (released);
    }
}

int QSMPENoteTracker::getNumPlayingNotes() const noexcept
{
    const juce::ScopedLock sl (lock);
    return numNotes;
}

juce::MPENote QSMPENoteTracker::getNote (int index) const noexcept
{
    const juce::ScopedLock sl (lock);
    // Returns a copy made under the lock, which later messages do not change. An index out of
    // range, negative ones included, gives a default note, since the count may have changed after
    // the caller read it.
    return juce::isPositiveAndBelow (index, numNotes) ? notes[(size_t) index] : juce::MPENote();
}

juce::MPENote QSMPENoteTracker::getNote (int midiChannel, int midiNoteNumber) const noexcept
{
    const juce::ScopedLock sl (lock);
    const auto index = indexOf (midiChannel, midiNoteNumber);
    return index >= 0 ? notes[(size_t) index] : juce::MPENote();
}

//==============================================================================
juce::MPEValue& QSMPENoteTracker::valueOf (juce::MPENote& note, Dimension dimension) noexcept
{
    switch (dimension)
    {
        case Dimension::pitchbend:
            return note.pitchbend;
        case Dimension::pressure:
            return note.pressure;
        case Dimension::timbre:
            // Timbre leaves the switch and is returned at the end, so every path yields a
            // reference into the given note.
            break;
    }

    return note.timbre;
}

// The centre value reads as 0 through asSignedFloat, so a note that starts from rest adds no bend
// of its own. noteOn uses this for a busy channel, and noteOff writes it back once no key is down.
juce::MPEValue QSMPENoteTracker::restingValue (Dimension dimension) noexcept
{
    // Pressure rests at nothing, bend and timbre in the middle.
    return dimension == Dimension::pressure ? juce::MPEValue::minValue() : juce::MPEValue::centreValue();
}

void QSMPENoteTracker::setNoteValue (juce::MPENote& note, Dimension dimension, juce::MPEValue value)
{
    // A value the note already has is no change: the listener hears only changes.
    if (valueOf (note, dimension) == value)
        return;

    valueOf (note, dimension) = value;

    if (dimension == Dimension::pitchbend)
        updateTotalPitchbend (note);

    notifyChanged (note, dimension);
}

void QSMPENoteTracker::notifyChanged (const juce::MPENote& note, Dimension dimension)
{
    if (listener == nullptr)
        return;

    switch (dimension)
    {
        case Dimension::pitchbend:
            listener->notePitchbendChanged (note);
            break;
        case Dimension::pressure:
            listener->notePressureChanged (note);
            break;
        case Dimension::timbre:
            listener->noteTimbreChanged (note);
            break;
    }
}

// In a zone the total is the member's bend times the per-note range plus the master's bend times
// the master range. With ranges of 48 and 2, a member at half upward bend and a master at full
// give 0.5 * 48 + 1 * 2 = 26 semitones. Legacy mode has one range and no master: full upward bend
// with a range of 2 gives 2.
void QSMPENoteTracker::updateTotalPitchbend (juce::MPENote& note) const noexcept
{
    if (legacyEnabled)
    {
        note.totalPitchbendInSemitones = note.pitchbend.asSignedFloat() * (float) legacyPitchbendRange;
        return;
    }

    // A note on channel 1 or 16 outside any active zone has no bend.
    if (!memberChannel (note.midiChannel) && !masterChannel (note.midiChannel))
    {
        note.totalPitchbendInSemitones = 0.0;
        return;
    }

    const auto zone = zoneOfChannel (note.midiChannel);
    // For a note on the master channel its own part is 0, because the bend of that channel already
    // counts as the master's and would otherwise be added twice.
    const auto own = zone.isUsingChannelAsMemberChannel (note.midiChannel)
                         ? note.pitchbend.asSignedFloat() * (float) zone.perNotePitchbendRange
                         : 0.0f;
    const auto master = lastChannelValues[(size_t) Dimension::pitchbend][(size_t) (zone.getMasterChannel() - 1)];
    note.totalPitchbendInSemitones = own + master.asSignedFloat() * (float) zone.masterPitchbendRange;
}

// The upper zone is the answer for any channel the active lower zone does not use, without a check
// that it is active or uses the channel. Callers that rely on the result must first establish that
// the channel is a member or a master.
juce::MPEZone QSMPENoteTracker::zoneOfChannel (int channel) const noexcept
{
    const auto lower = zoneLayout.getLowerZone();
    return lower.isActive() && lower.isUsing (channel) ? lower : zoneLayout.getUpperZone();
}

int QSMPENoteTracker::trackedNoteOnChannel (int channel, TrackingMode mode) const noexcept
{
    if (mode == juce::MPEInstrument::lastNotePlayedOnChannel)
        return mostRecentNoteOnChannel (channel);

    int found = -1;

    for (int i = 0; i < numNotes; ++i)
    {
        const auto& note = notes[(size_t) i];
        if (note.midiChannel != channel || !isKeyDown (note))
            continue;

        // With keys 60, 64 and 67 down, the lowest mode finds 60 and the highest 67. Any mode
        // other than last or lowest is treated as highest, so the mode for all notes has to be
        // handled by the caller.
        if (found < 0
            || (mode == juce::MPEInstrument::lowestNoteOnChannel ? note.initialNote < notes[(size_t) found].initialNote
                                                                 : note.initialNote > notes[(size_t) found].initialNote))
            found = i;
    }

    return found;
}

int QSMPENoteTracker::mostRecentNoteOnChannel (int channel) const noexcept
{
    // Notes only the pedal still holds no longer count as played here.
    for (int i = numNotes; --i >= 0;)
        if (notes[(size_t) i].midiChannel == channel && isKeyDown (notes[(size_t) i]))
            return i;

    return -1;
}

int QSMPENoteTracker::indexOf (int channel, int noteNumber) const noexcept
{
    for (int i = 0; i < numNotes; ++i)
        if (notes[(size_t) i].midiChannel == channel && notes[(size_t) i].initialNote == noteNumber)
            return i;

    return -1;
}

// Closes the gap by shifting, so that the order of starting survives: A, B, C without B becomes A,
// C. Moving the last note into the gap would be quicker but would make mostRecentNoteOnChannel
// pick the wrong one. The index must be that of an existing note.
void QSMPENoteTracker::removeNote (int index) noexcept
{
    for (int i = index + 1; i < numNotes; ++i)
        notes[(size_t) (i - 1)] = notes[(size_t) i];

    --numNotes;
}

void QSMPENoteTracker::resetChannelState() noexcept
{
    for (const auto dimension : { Dimension::pitchbend, Dimension::pressure, Dimension::timbre })
        lastChannelValues[(size_t) dimension].fill (restingValue (dimension));

    // The arrays start out zeroed, and a 0 would pass for a received fine part; the marker makes
    // coarse values count as 7-bit until one arrives.
    finePressure.fill (noFinePart);
    fineTimbre.fill (noFinePart);
    channelSustained.fill (false);
}

// Called with the lock held and after the new settings are in place, so a listener that asks for
// them from its callback gets the new ones.
void QSMPENoteTracker::tellLayoutChanged()
{
    if (listener != nullptr)
        listener->zoneLayoutChanged();
}
