#include "engine/QSMPENoteTracker.h"
#include "QSAllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
/** Writes down every call the tracker (or the platform instrument) makes, with the whole note. */
class CallLog : public juce::MPEInstrument::Listener
{
public:
    /** Whether a note's channel is in an active zone. The platform leaves the total bend of a note
        outside every zone (on channel 1 or 16 with that zone off) unset; the tracker plays it
        unbent (its own test below), so the comparison leaves that number out. */
    explicit CallLog (std::function<bool (int)> inZoneToUse = {}) : inZone (std::move (inZoneToUse)) { }

    std::vector<std::string> calls;

    void noteAdded (juce::MPENote note) override { add ("added", note); }
    void notePressureChanged (juce::MPENote note) override { add ("pressure", note); }
    void notePitchbendChanged (juce::MPENote note) override { add ("pitchbend", note); }
    void noteTimbreChanged (juce::MPENote note) override { add ("timbre", note); }
    void noteKeyStateChanged (juce::MPENote note) override { add ("keystate", note); }
    void noteReleased (juce::MPENote note) override { add ("released", note); }
    void zoneLayoutChanged() override { calls.push_back ("layout"); }

    static std::string describe (const juce::MPENote& note, bool bendDefined = true)
    {
        std::ostringstream out;
        out << "id " << note.noteID << " ch " << (int) note.midiChannel << " note " << (int) note.initialNote << " vel "
            << note.noteOnVelocity.as14BitInt() << " bend " << note.pitchbend.as14BitInt() << " pressure "
            << note.pressure.as14BitInt() << " timbre " << note.timbre.as14BitInt() << " initialTimbre "
            << note.initialTimbre.as14BitInt() << " off " << note.noteOffVelocity.as14BitInt() << " total ";
        if (bendDefined)
            out << note.totalPitchbendInSemitones;
        else
            out << "-";
        out << " key " << (int) note.keyState;
        return out.str();
    }

private:
    void add (const std::string& what, const juce::MPENote& note)
    {
        if (what == "added" && inZone && !inZone (note.midiChannel))
            bornOutsideZones.insert (note.noteID);

        calls.push_back (what + ": " + describe (note, !bornOutsideZones.count (note.noteID)));

        if (what == "released")
            bornOutsideZones.erase (note.noteID);
    }

public:
    // A note begun outside the zones keeps its unset bend when a zone message takes its channel in.
    std::set<int> bornOutsideZones;

private:
    std::function<bool (int)> inZone;
};

/** How both sides are set up before the MIDI comes. */
struct Setup
{
    const char* name;
    std::function<void (juce::MPEInstrument&)> platform;
    std::function<void (QSMPENoteTracker&)> tracker;
};

template <typename Target>
void lowerZone (Target& target, int members, int noteRange, int masterRange)
{
    juce::MPEZoneLayout layout;
    layout.setLowerZone (members, noteRange, masterRange);
    target.setZoneLayout (layout);
}

template <typename Target>
void twoZones (Target& target)
{
    juce::MPEZoneLayout layout;
    layout.setLowerZone (6, 48, 2);
    layout.setUpperZone (5, 24, 12);
    target.setZoneLayout (layout);
}

template <typename Target>
void trackingModes (Target& target, juce::MPEInstrument::TrackingMode pitchbend, juce::MPEInstrument::TrackingMode pressure,
                    juce::MPEInstrument::TrackingMode timbre)
{
    target.setPitchbendTrackingMode (pitchbend);
    target.setPressureTrackingMode (pressure);
    target.setTimbreTrackingMode (timbre);
}

#define QS_BOTH(body) [] (juce::MPEInstrument& t) { body; }, [] (QSMPENoteTracker& t) { body; }

const std::vector<Setup>& setups()
{
    using I = juce::MPEInstrument;
    static const std::vector<Setup> all {
        { "the sampler's starting zone", QS_BOTH (lowerZone (t, 15, 48, 2)) },
        { "MPE as the settings make it",
          QS_BOTH (lowerZone (t, 7, 24, 3); t.setPitchbendTrackingMode (I::lastNotePlayedOnChannel)) },
        { "two zones", QS_BOTH (twoZones (t)) },
        { "lowest and highest note tracking",
          QS_BOTH (lowerZone (t, 15, 48, 2);
                   trackingModes (t, I::lowestNoteOnChannel, I::highestNoteOnChannel, I::allNotesOnChannel)) },
        { "legacy mode on every channel",
          QS_BOTH (t.enableLegacyMode (2, juce::Range<int> (1, 17)); t.setPitchbendTrackingMode (I::allNotesOnChannel)) },
        { "legacy mode on one channel",
          QS_BOTH (t.enableLegacyMode (12, juce::Range<int> (5, 6)); t.setPitchbendTrackingMode (I::allNotesOnChannel)) },
        { "legacy mode with note tracking",
          QS_BOTH (t.enableLegacyMode (7, juce::Range<int> (2, 9));
                   trackingModes (t, I::highestNoteOnChannel, I::lowestNoteOnChannel, I::lastNotePlayedOnChannel)) },
    };
    return all;
}

#undef QS_BOTH

/** Random MIDI of the kinds an MPE controller or a keyboard sends, over few channels and keys so
    that notes meet: repeated note-ons, pedals over held and released keys, bends and pressure on
    shared channels, fine parts, resets and, now and then, a zone message. */
std::vector<juce::MidiMessage> randomMidi (juce::Random& random, int count)
{
    std::vector<juce::MidiMessage> messages;
    const auto channel = [&] { return random.nextInt (10) < 7 ? 1 + random.nextInt (4) : 1 + random.nextInt (16); };
    const auto key = [&] { return 58 + random.nextInt (8); };
    const auto controllers = std::array<int, 9> { 64, 66, 74, 106, 87, 121, 1, 11, 38 };

    while ((int) messages.size() < count)
    {
        switch (random.nextInt (12))
        {
            case 0:
            case 1:
            case 2:
                messages.push_back (juce::MidiMessage::noteOn (channel(), key(), (juce::uint8) random.nextInt (128)));
                break;
            case 3:
            case 4:
                messages.push_back (juce::MidiMessage::noteOff (channel(), key(), (juce::uint8) random.nextInt (128)));
                break;
            case 5:
                messages.push_back (juce::MidiMessage::pitchWheel (channel(), random.nextInt (16384)));
                break;
            case 6:
                messages.push_back (juce::MidiMessage::channelPressureChange (channel(), random.nextInt (128)));
                break;
            case 7:
                messages.push_back (juce::MidiMessage::aftertouchChange (channel(), key(), random.nextInt (128)));
                break;
            case 8:
            case 9:
                messages.push_back (juce::MidiMessage::controllerEvent (channel(), controllers[(size_t) random.nextInt (9)],
                                                                        random.nextInt (128)));
                break;
            case 10:
                messages.push_back (juce::MidiMessage::controllerEvent (channel(), random.nextInt (128), random.nextInt (128)));
                break;
            default:
                if (random.nextInt (8) == 0)
                {
                    const auto zoneMessages = random.nextBool() ? juce::MPEMessages::setLowerZone (1 + random.nextInt (15), 48, 2)
                                                                : juce::MPEMessages::setUpperZone (random.nextInt (8), 12, 7);
                    for (const auto metadata : zoneMessages)
                        messages.push_back (metadata.getMessage());
                }
                break;
        }
    }

    return messages;
}

template <typename Instrument>
std::string describeState (const Instrument& instrument, const CallLog& log)
{
    std::string text;
    for (int i = 0; i < instrument.getNumPlayingNotes(); ++i)
    {
        const auto note = instrument.getNote (i);
        text += CallLog::describe (note, !log.bornOutsideZones.count (note.noteID)) + "\n";
    }
    return text;
}

/** The first line where two logs part, or empty when they agree. */
std::string firstDifference (const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    for (size_t i = 0; i < std::max (actual.size(), expected.size()); ++i)
    {
        const auto a = i < actual.size() ? actual[i] : std::string ("(nothing)");
        const auto e = i < expected.size() ? expected[i] : std::string ("(nothing)");
        if (a != e)
            return "call " + std::to_string (i) + "\n  tracker:  " + a + "\n  platform: " + e;
    }
    return {};
}

/** The platform's instrument and the tracker, each with its log, given the same MIDI and changes. */
struct SideBySide
{
    SideBySide()
    {
        platform.addListener (&expected);
        tracker.setListener (&actual);
    }

    ~SideBySide() { platform.removeListener (&expected); }

    /** A setup or a change, made to both. */
    template <typename Both>
    void apply (const Both& both)
    {
        both.platform (platform);
        both.tracker (tracker);
    }

    void play (const juce::MidiMessage& message)
    {
        platform.processNextMidiEvent (message);
        tracker.processNextMidiEvent (message);
    }

    /** Where the calls made since the last look part (empty when they agree); forgets them. */
    std::string takeDifference()
    {
        auto difference = firstDifference (actual.calls, expected.calls);
        actual.calls.clear();
        expected.calls.clear();
        return difference;
    }

    juce::MPEInstrument platform;
    QSMPENoteTracker tracker;
    CallLog expected { [this] (int channel)
                       { return platform.isMemberChannel (channel) || platform.isMasterChannel (channel); } };
    CallLog actual { [this] (int channel) { return tracker.isMemberChannel (channel) || tracker.isMasterChannel (channel); } };
};

class TrackerAgreesWithThePlatformInstrument : public ::testing::TestWithParam<int>
{
};
} // namespace

// The platform's instrument is the reference: the sampler plays what it would have told it. Every
// call, with every value of its note, must be the same, in the same order, message by message.
TEST_P (TrackerAgreesWithThePlatformInstrument, OnRandomMidi)
{
    const auto& setup = setups()[(size_t) GetParam()];
    SCOPED_TRACE (setup.name);

    for (int seed = 1; seed <= 20; ++seed)
    {
        SideBySide both;
        both.apply (setup);
        both.takeDifference();

        juce::Random random (seed);
        const auto messages = randomMidi (random, 600);

        for (size_t i = 0; i < messages.size(); ++i)
        {
            both.play (messages[i]);
            ASSERT_EQ (both.takeDifference(), "") << "seed " << seed << ", message " << i << ": " << messages[i].getDescription();
            ASSERT_EQ (describeState (both.tracker, both.actual), describeState (both.platform, both.expected))
                << "seed " << seed << ", message " << i;
        }

        both.platform.releaseAllNotes();
        both.tracker.releaseAllNotes();
        EXPECT_EQ (both.takeDifference(), "") << "seed " << seed << ", releasing all";
        EXPECT_EQ (both.tracker.getNumPlayingNotes(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Setups, TrackerAgreesWithThePlatformInstrument, ::testing::Range (0, 7),
                          [] (const ::testing::TestParamInfo<int>& param) { return "Setup" + std::to_string (param.param); });

namespace
{
/** A settings change made while notes sound, to both sides. */
struct Change
{
    const char* name;
    std::function<void (juce::MPEInstrument&)> platform;
    std::function<void (QSMPENoteTracker&)> tracker;
};

#define QS_BOTH(body) [] (juce::MPEInstrument& t) { body; }, [] (QSMPENoteTracker& t) { body; }

const std::vector<Change>& changes()
{
    using I = juce::MPEInstrument;
    static const std::vector<Change> all {
        { "a new zone layout", QS_BOTH (lowerZone (t, 5, 12, 7)) },
        { "the same zone layout again", QS_BOTH (lowerZone (t, 15, 48, 2)) },
        { "legacy mode", QS_BOTH (t.enableLegacyMode (2, juce::Range<int> (1, 17))) },
        { "legacy mode, then one channel",
          QS_BOTH (t.enableLegacyMode (2, juce::Range<int> (1, 17)); t.setLegacyModeChannelRange (juce::Range<int> (3, 4))) },
        { "legacy mode, then the same channels",
          QS_BOTH (t.enableLegacyMode (2, juce::Range<int> (1, 17)); t.setLegacyModeChannelRange (juce::Range<int> (1, 17))) },
        { "legacy mode, then a wider bend",
          QS_BOTH (t.enableLegacyMode (2, juce::Range<int> (1, 17)); t.setLegacyModePitchbendRange (24)) },
        { "legacy mode, then the same bend",
          QS_BOTH (t.enableLegacyMode (2, juce::Range<int> (1, 17)); t.setLegacyModePitchbendRange (2)) },
        { "legacy mode, then the zones again",
          QS_BOTH (t.enableLegacyMode (2, juce::Range<int> (1, 17)); lowerZone (t, 15, 48, 2)) },
        { "a channel range outside legacy mode", QS_BOTH (t.setLegacyModeChannelRange (juce::Range<int> (3, 4))) },
        { "a bend range outside legacy mode", QS_BOTH (t.setLegacyModePitchbendRange (24)) },
        { "tracking modes", QS_BOTH (trackingModes (t, I::allNotesOnChannel, I::lowestNoteOnChannel, I::highestNoteOnChannel)) },
        { "all notes released", QS_BOTH (t.releaseAllNotes()) },
    };
    return all;
}

#undef QS_BOTH

class TrackerChangesSettingsAsThePlatformInstrument : public ::testing::TestWithParam<int>
{
};
} // namespace

// A change of zones, mode, range or tracking while notes sound: the same releases and layout calls,
// and the MIDI after it is tracked the same.
TEST_P (TrackerChangesSettingsAsThePlatformInstrument, WhileNotesSound)
{
    const auto& change = changes()[(size_t) GetParam()];
    SCOPED_TRACE (change.name);

    for (int seed = 1; seed <= 10; ++seed)
    {
        SideBySide both;
        lowerZone (both.platform, 15, 48, 2);
        lowerZone (both.tracker, 15, 48, 2);
        both.takeDifference();

        juce::Random random (seed);
        const auto messages = randomMidi (random, 300);

        for (size_t i = 0; i < messages.size(); ++i)
        {
            if (i == messages.size() / 2)
            {
                both.apply (change);
                ASSERT_EQ (both.takeDifference(), "") << "seed " << seed << ", the change";
                EXPECT_EQ (both.tracker.isLegacyModeEnabled(), both.platform.isLegacyModeEnabled());
                EXPECT_EQ (both.tracker.getLegacyModeChannelRange(), both.platform.getLegacyModeChannelRange());
                EXPECT_EQ (both.tracker.getLegacyModePitchbendRange(), both.platform.getLegacyModePitchbendRange());
                if (!both.platform.isLegacyModeEnabled())
                {
                    EXPECT_TRUE (both.tracker.getZoneLayout() == both.platform.getZoneLayout());
                }
            }

            both.play (messages[i]);
            ASSERT_EQ (both.takeDifference(), "") << "seed " << seed << ", message " << i << ": " << messages[i].getDescription();
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Changes, TrackerChangesSettingsAsThePlatformInstrument, ::testing::Range (0, 12),
                          [] (const ::testing::TestParamInfo<int>& param) { return "Change" + std::to_string (param.param); });

namespace
{
/** Counts the calls without keeping anything, so that counting allocates nothing. */
struct CallCounter : juce::MPEInstrument::Listener
{
    int added = 0, released = 0;
    void noteAdded (juce::MPENote) override { ++added; }
    void noteReleased (juce::MPENote) override { ++released; }
};
} // namespace

// Every channel and note number held at once fits, and striking them all again ends and restarts
// each without growing anything: nothing is refused and nothing is allocated.
TEST (QSMPENoteTracker, HoldsEveryChannelAndNoteAtOnceWithoutAllocating)
{
    QSMPENoteTracker tracker;
    tracker.enableLegacyMode (2, juce::Range<int> (1, 17));
    CallCounter counter;
    tracker.setListener (&counter);

    std::size_t allocations = 0;
    {
        const qsalloc::ScopedAllocationCounter scope;
        for (int pass = 0; pass < 2; ++pass)
            for (int channel = 1; channel <= 16; ++channel)
                for (int note = 0; note < 128; ++note)
                    tracker.processNextMidiEvent (juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100));
        allocations = scope.getNumAllocations();
    }

    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (tracker.getNumPlayingNotes(), QSMPENoteTracker::capacity);
    EXPECT_EQ (counter.added, 2 * QSMPENoteTracker::capacity);
    EXPECT_EQ (counter.released, QSMPENoteTracker::capacity);
    EXPECT_EQ (tracker.getNote (16, 127).initialNote, 127);

    tracker.releaseAllNotes();
    EXPECT_EQ (tracker.getNumPlayingNotes(), 0);
    EXPECT_EQ (counter.released, 2 * QSMPENoteTracker::capacity);
}

// Channel 16 outside the only zone still plays (as the platform's instrument lets it), but no bend
// reaches it: the platform leaves such a note's total bend unset, which would play at any pitch.
TEST (QSMPENoteTracker, ANoteOutsideEveryZonePlaysUnbent)
{
    QSMPENoteTracker tracker;
    lowerZone (tracker, 7, 48, 2);

    tracker.processNextMidiEvent (juce::MidiMessage::pitchWheel (16, 16383));
    tracker.processNextMidiEvent (juce::MidiMessage::noteOn (16, 60, (juce::uint8) 100));
    ASSERT_EQ (tracker.getNumPlayingNotes(), 1);
    EXPECT_EQ (tracker.getNote (0).totalPitchbendInSemitones, 0.0);

    tracker.processNextMidiEvent (juce::MidiMessage::pitchWheel (1, 16383));
    tracker.processNextMidiEvent (juce::MidiMessage::pitchWheel (16, 0));
    EXPECT_EQ (tracker.getNote (0).totalPitchbendInSemitones, 0.0);
}
