#pragma once

#include "core/QSConstants.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

/*
    The sampler's MPE note state: which notes are held on which MIDI channels, their key and
    pedal states, and each note's pitch bend, pressure and timbre, either in MPE zones (member
    channels carry one note's expression, a zone's master channel the whole zone's) or in legacy
    mode (every channel of a range plays notes, bends apply to their channel). It reads the MIDI
    that the synthesiser hands it and tells one listener, the synthesiser, of every note that is
    added, changed and released, with the same calls and values as the platform's MPE instrument.

    It exists because that instrument keeps its notes in an array that grows on a note-on and
    shrinks on a note-off, which allocates on the audio thread. Here the notes live in one array
    of fixed size, in the order they began (the most recent last). A note-on for a channel and
    note number already held ends the held note first, so no more notes can exist than there are
    channel and note pairs, and the array has room for all of them: no note is ever refused.

    Threads: the MIDI comes from the audio thread, the settings change on the message thread
    while audio runs. Both take the tracker's lock, for one message or one change, and the
    listener is called under it (so the listener's own locks are always taken inside it).
*/
class QSMPENoteTracker
{
public:
    using Listener = juce::MPEInstrument::Listener;
    using TrackingMode = juce::MPEInstrument::TrackingMode;

    static constexpr int numChannels = 16;
    static constexpr int capacity = QSConstants::maxMpeNotes;

    /** A lower zone of 15 member channels, as a synthesiser starts. [message] */
    QSMPENoteTracker();

    /** The one object told of the notes; null for none. Set it before audio runs. [message] */
    void setListener (Listener* newListener) noexcept;

    //==============================================================================
    /** The MPE zones (unspecified in legacy mode). [any] */
    juce::MPEZoneLayout getZoneLayout() const;
    /** Releases every note, leaves legacy mode and uses the layout. [any] */
    void setZoneLayout (const juce::MPEZoneLayout& newLayout);

    /** Releases every note and plays every channel of the range (1..16 given as 1..17) as a note
        channel, bent by pitchbendRange semitones at full scale. [any] */
    void enableLegacyMode (int pitchbendRange = 2, juce::Range<int> channelRange = juce::Range<int> (1, 17));
    bool isLegacyModeEnabled() const noexcept;
    juce::Range<int> getLegacyModeChannelRange() const noexcept;
    /** Release every note when the value changes; kept for legacy mode while it is off. [any] */
    void setLegacyModeChannelRange (juce::Range<int> channelRange);
    int getLegacyModePitchbendRange() const noexcept;
    void setLegacyModePitchbendRange (int pitchbendRange);

    /** Which of a channel's notes a channel message moves (the most recent by default). [any] */
    void setPressureTrackingMode (TrackingMode mode);
    void setPitchbendTrackingMode (TrackingMode mode);
    void setTimbreTrackingMode (TrackingMode mode);

    /** Channels 1..16 as the current zones or legacy range use them. [any] */
    bool isMemberChannel (int midiChannel) const noexcept;
    bool isMasterChannel (int midiChannel) const noexcept;
    bool isUsingChannel (int midiChannel) const noexcept;

    //==============================================================================
    /** Notes on and off, pitch wheel, channel and key pressure, pressure as controller 70 (fine
        part 102), timbre (controller 74, fine part 106), the sustain and sostenuto pedals, all
        notes off and reset all controllers (both end notes), and the zone messages (RPN). Never
        allocates. [audio] */
    void processNextMidiEvent (const juce::MidiMessage& message);

    /** Ends every note (the listener hears each released). [audio, or any while audio waits] */
    void releaseAllNotes();

    /** The held and sustained notes, oldest first. [any] */
    int getNumPlayingNotes() const noexcept;
    juce::MPENote getNote (int index) const noexcept;
    /** The note with this channel and initial note number; an invalid note when none. */
    juce::MPENote getNote (int midiChannel, int midiNoteNumber) const noexcept;

private:
    enum class Dimension
    {
        pitchbend,
        pressure,
        timbre
    };
    static constexpr int numDimensions = 3;
    static constexpr juce::uint8 noFinePart = 0xff;

    static juce::MPEValue& valueOf (juce::MPENote& note, Dimension dimension) noexcept;
    static juce::MPEValue restingValue (Dimension dimension) noexcept;

    void noteOn (int channel, int noteNumber, juce::MPEValue velocity);
    void noteOff (int channel, int noteNumber, juce::MPEValue velocity);
    void channelValueReceived (int channel, Dimension dimension, juce::MPEValue value);
    void keyPressure (int channel, int noteNumber, juce::MPEValue value);
    void pedal (int channel, bool isDown, bool isSostenuto);
    void endNotesOfChannel (int channel);
    void controllerReceived (int channel, int number, int value);
    void coarseReceived (int channel, Dimension dimension, int coarse);

    // The channel tests, for callers that hold the lock.
    bool memberChannel (int midiChannel) const noexcept;
    bool masterChannel (int midiChannel) const noexcept;
    bool usingChannel (int midiChannel) const noexcept;

    void setNoteValue (juce::MPENote& note, Dimension dimension, juce::MPEValue value);
    void notifyChanged (const juce::MPENote& note, Dimension dimension);
    void updateTotalPitchbend (juce::MPENote& note) const noexcept;
    /** The zone whose member or master channel this is; lower or upper. */
    juce::MPEZone zoneOfChannel (int channel) const noexcept;
    /** The note a channel message moves under a tracking mode other than all; -1 for none. */
    int trackedNoteOnChannel (int channel, TrackingMode mode) const noexcept;
    int mostRecentNoteOnChannel (int channel) const noexcept;
    int indexOf (int channel, int noteNumber) const noexcept;
    void removeNote (int index) noexcept;
    void releaseAllNotesLocked();
    void resetChannelState() noexcept;
    void tellLayoutChanged();

    juce::CriticalSection lock;
    Listener* listener = nullptr;

    std::array<juce::MPENote, (size_t) capacity> notes {};
    int numNotes = 0;

    juce::MPEZoneLayout zoneLayout;
    bool legacyEnabled = false;
    juce::Range<int> legacyChannels { 1, 17 };
    int legacyPitchbendRange = 2;

    std::array<TrackingMode, numDimensions> trackingModes {};
    std::array<std::array<juce::MPEValue, numChannels>, numDimensions> lastChannelValues {};
    std::array<juce::uint8, numChannels> finePressure {}, fineTimbre {};
    std::array<bool, numChannels> channelSustained {};

    JUCE_DECLARE_NON_COPYABLE (QSMPENoteTracker)
};
