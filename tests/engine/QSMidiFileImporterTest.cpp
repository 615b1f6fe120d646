/*
 * Imports small MIDI files into a preset tree and checks the sequence that comes out, or the
 * refusal. makeTrack and writeMidiFile produce well-formed files through JUCE, while header,
 * withNoteTrack and writeBytes assemble raw bytes for files JUCE would not write. ImportFixture
 * holds the preset and its undo manager, and its import method passes both to QSMidiFileImporter.
 * The tests then look at the appended sequence, its notes in grid steps, the error message and the
 * undo history.
 */
#include "engine/QSMidiFileImporter.h"
#include "core/QSIdentifiers.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

/*
    MIDI files written by the test (juce::MidiFile, or raw bytes for broken ones) imported into a
    preset tree through its undo manager, as the sequence manager dialog does.
*/
namespace
{
const juce::Identifier presetType { "QuorelSampler" };

/** A note event of a track: tick, channel, note, velocity (0 with on = a note-on of velocity 0). */
struct Event
{
    // In the file's ticks, 480 to a quarter note unless writeMidiFile is told otherwise.
    double tick;
    bool on;
    int note;
    // Used for note-ons; makeTrack writes its note-offs without it.
    int velocity = 100;
    int channel = 1;
};

juce::MidiMessageSequence makeTrack (std::initializer_list<Event> events)
{
    juce::MidiMessageSequence track;

    for (const auto& e : events)
    {
        // The cast selects the noteOn overload that takes a raw velocity from 0 to 127; the float
        // overload takes a fraction of full scale instead.
        auto message = e.on ? juce::MidiMessage::noteOn (e.channel, e.note, (juce::uint8) e.velocity)
                            : juce::MidiMessage::noteOff (e.channel, e.note);
        // The message is made with time 0, so the tick passed as an adjustment becomes its time.
        // Events at the same tick stay in the order they are listed.
        track.addEvent (message, e.tick);
    }

    // Pairs note-ons with their note-offs. Where a note starts again while it sounds, JUCE inserts
    // a note-off at that moment, so the file for NoteOnOnASoundingNote already has one at tick
    // 480.
    track.updateMatchedPairs();
    return track;
}

/** A track of tempo and meta events only, as a type-1 file's first track usually is. */
juce::MidiMessageSequence makeConductorTrack()
{
    juce::MidiMessageSequence track;
    // 500000 microseconds to a quarter note, or 120 beats a minute. The grid is counted in ticks,
    // so the tempo does not enter into the expected positions.
    track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0);
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0);
    track.addEvent (juce::MidiMessage::textMetaEvent (3, "Conductor"), 0);
    return track;
}

juce::File writeMidiFile (const juce::String& name, const std::vector<juce::MidiMessageSequence>& tracks,
                          int ticksPerQuarter = 480)
{
    juce::MidiFile midiFile;
    midiFile.setTicksPerQuarterNote (ticksPerQuarter);

    for (const auto& track : tracks)
        midiFile.addTrack (track);

    // Made on the first call and shared by the later ones, so the name has to tell the files
    // apart.
    static const auto folder = qstest::makeScratchFolder ("midi");
    const auto file = folder.getChildFile (name + ".mid");
    // FileOutputStream continues at the end of a file that exists, so an old one would keep its
    // contents in front of the new.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // Type 0 allows a single track, so several tracks are written as type 1. The stream is flushed
    // when it goes out of scope, before the caller opens the file.
    EXPECT_TRUE (midiFile.writeTo (out, tracks.size() > 1 ? 1 : 0));
    return file;
}

juce::File writeBytes (const juce::String& name, const std::vector<juce::uint8>& bytes)
{
    static const auto folder = qstest::makeScratchFolder ("midi-bytes");
    const auto file = folder.getChildFile (name + ".mid");
    EXPECT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    return file;
}

/** A header chunk: format, number of tracks, division (ticks per quarter, or SMPTE when negative). */
std::vector<juce::uint8> header (int format, int tracks, int division)
{
    // The fixed 6 is the size of the three 16-bit fields after it, stored high byte first. The
    // format is cut to one byte, which is enough for the values used here.
    return { 'M',
             'T',
             'h',
             'd',
             0,
             0,
             0,
             6,
             0,
             (juce::uint8) format,
             (juce::uint8) (tracks >> 8),
             (juce::uint8) tracks,
             (juce::uint8) ((division >> 8) & 0xFF),
             (juce::uint8) (division & 0xFF) };
}

/** One track chunk holding a note 60 from 0 to 96 ticks. */
std::vector<juce::uint8> withNoteTrack (std::vector<juce::uint8> bytes)
{
    // The chunk length of 12 covers three events of four bytes: note-on, note-off and end of
    // track. Changing the events means changing that number too.
    const std::vector<juce::uint8> track { 'M', 'T', 'r',  'k',  0,  0, 0,    12,   0x00, 0x90,
                                           60,  100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00 };
    bytes.insert (bytes.end(), track.begin(), track.end());
    return bytes;
}

struct ImportFixture
{
    juce::ValueTree preset { presetType };
    juce::UndoManager undoManager;

    ImportFixture()
    {
        // A preset as loading leaves it: its sections there, and no undo history.
        preset.appendChild (juce::ValueTree (QSIdentifiers::noteSequences), nullptr);
        // The existing sequence lets a test tell appending from replacing, and shows in a refused
        // import that nothing was touched.
        preset.getChild (0).appendChild (
            juce::ValueTree (QSIdentifiers::sequence).setProperty (QSIdentifiers::name, "old", nullptr), nullptr);
    }

    QSMidiFileImporter::Result import (const juce::File& file, int quantize)
    {
        return QSMidiFileImporter::importIntoPreset (file, quantize, preset, &undoManager);
    }

    // Looks the section up on each call, so it reflects an import or an undo made since. The tree
    // it returns refers to the same data as the preset, not to a copy.
    juce::ValueTree sequences() const { return preset.getChildWithName (QSIdentifiers::noteSequences); }
};

/** The notes of a sequence as (position, note, length), in their order. */
std::vector<std::array<int, 3>> notesOf (const juce::ValueTree& sequence)
{
    // Velocity is left out; two other tests check it.
    std::vector<std::array<int, 3>> notes;

    for (const auto& note : sequence)
        notes.push_back (
            { (int) note[QSIdentifiers::position], (int) note[QSIdentifiers::note], (int) note[QSIdentifiers::length] });

    return notes;
}

TEST (MidiFileImport, AppendsANamedSequenceOnTheGridThatOneUndoTakesBack)
{
    ImportFixture fixture;
    const auto file = writeMidiFile ("Riff", { makeTrack ({ { 240, true, 64, 127 }, { 720, false, 64 } }) });

    // Four steps to a quarter make a step of 480 / 4 = 120 ticks. The note from 240 to 720
    // therefore lands at step 2 with length 4, and the sequence ends at step 6.
    const auto result = fixture.import (file, 4);

    ASSERT_TRUE (result.succeeded()) << result.errorMessage;
    ASSERT_EQ (fixture.sequences().getNumChildren(), 2);
    const auto sequence = fixture.sequences().getChild (1);
    // Comparing value trees asks whether they are the same node, so the result has to be the
    // sequence in the preset and not an equal copy.
    EXPECT_EQ (sequence, result.sequence);

    // The element as the sequence player and a saved preset read it, names in their order.
    EXPECT_EQ (sequence.getType(), QSIdentifiers::sequence);
    ASSERT_EQ (sequence.getNumProperties(), 3);
    EXPECT_EQ (sequence.getPropertyName (0), QSIdentifiers::name);
    EXPECT_EQ (sequence.getPropertyName (1), QSIdentifiers::length);
    EXPECT_EQ (sequence.getPropertyName (2), QSIdentifiers::rate);
    EXPECT_EQ (sequence[QSIdentifiers::name].toString(), "Riff");
    EXPECT_EQ ((int) sequence[QSIdentifiers::rate], 4);
    EXPECT_EQ ((int) sequence[QSIdentifiers::length], 6);

    ASSERT_EQ (sequence.getNumChildren(), 1);
    const auto note = sequence.getChild (0);
    EXPECT_EQ (note.getType(), QSIdentifiers::note);
    const juce::Identifier order[] = { QSIdentifiers::position, QSIdentifiers::velocity, QSIdentifiers::note,
                                       QSIdentifiers::length };
    ASSERT_EQ (note.getNumProperties(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (note.getPropertyName (i), order[i]);
    EXPECT_EQ ((int) note[QSIdentifiers::position], 2);
    EXPECT_EQ ((int) note[QSIdentifiers::note], 64);
    EXPECT_EQ ((int) note[QSIdentifiers::length], 4);
    EXPECT_DOUBLE_EQ ((double) note[QSIdentifiers::velocity], 1.0);

    // A single undo must take back the whole import, and the empty history afterwards shows that
    // it was one transaction.
    ASSERT_TRUE (fixture.undoManager.undo());
    EXPECT_EQ (fixture.sequences().getNumChildren(), 1);
    EXPECT_FALSE (fixture.undoManager.canUndo());
}

TEST (MidiFileImport, MakesTheSequencesSectionWhenThePresetHasNone)
{
    juce::ValueTree preset (presetType);
    juce::UndoManager undoManager;
    const auto file = writeMidiFile ("Lone", { makeTrack ({ { 0, true, 60 }, { 480, false, 60 } }) });

    ASSERT_TRUE (QSMidiFileImporter::importIntoPreset (file, 4, preset, &undoManager).succeeded());
    ASSERT_EQ (preset.getChildWithName (QSIdentifiers::noteSequences).getNumChildren(), 1);

    // The section was created by the import, so undoing has to remove it along with the sequence
    // and leave the preset as empty as before.
    undoManager.undo();
    EXPECT_EQ (preset.getNumChildren(), 0);
}

struct NoteCase
{
    const char* name;
    std::vector<juce::MidiMessageSequence> tracks;
    // Steps to a quarter note, or -1 to keep the file's ticks.
    int quantize;
    std::vector<std::array<int, 3>> notes; // position, note, length, in the order they end
    // The length is where the last note ends, in steps. The rate is the steps to a quarter note,
    // which without quantizing is the file's own 480.
    int length, rate;
};

// GoogleTest prints a failing parameter with this; without it the message would show the raw bytes
// of the struct.
std::ostream& operator<< (std::ostream& stream, const NoteCase& c)
{
    return stream << c.name;
}

class MidiFileImportNotes : public ::testing::TestWithParam<NoteCase>
{
};

TEST_P (MidiFileImportNotes, GivesTheNotesOnTheGrid)
{
    const auto& c = GetParam();
    ImportFixture fixture;
    // The case's name becomes the file name, so cases do not overwrite each other's files.
    const auto result = fixture.import (writeMidiFile (c.name, c.tracks), c.quantize);

    ASSERT_TRUE (result.succeeded()) << result.errorMessage;
    EXPECT_EQ (notesOf (result.sequence), c.notes);
    EXPECT_EQ ((int) result.sequence[QSIdentifiers::length], c.length);
    EXPECT_EQ ((int) result.sequence[QSIdentifiers::rate], c.rate);
}

// Expected numbers are ticks times steps per quarter, divided by 480 and rounded. Position, length
// and end are rounded on their own: in HalfAStepRoundsUp the start at 60 ticks and the duration of
// 60 ticks are both half a step and become 1, while the end at 120 ticks is exactly 1. The
// sequence length is therefore 1, not position plus length.
INSTANTIATE_TEST_SUITE_P (
    Cases, MidiFileImportNotes,
    ::testing::Values (
        NoteCase { "NoQuantize", { makeTrack ({ { 240, true, 64 }, { 720, false, 64 } }) }, -1, { { 240, 64, 480 } }, 720, 480 },
        NoteCase { "EighthsGrid", { makeTrack ({ { 240, true, 64 }, { 720, false, 64 } }) }, 2, { { 1, 64, 2 } }, 3, 2 },
        // A step of 1/16 is 120 ticks: 50 ticks round to no step at all.
        NoteCase { "ShorterThanHalfAStep", { makeTrack ({ { 0, true, 60 }, { 50, false, 60 } }) }, 4, { { 0, 60, 0 } }, 0, 4 },
        // Halves round away from zero: 60 ticks are half a step.
        NoteCase { "HalfAStepRoundsUp", { makeTrack ({ { 60, true, 60 }, { 120, false, 60 } }) }, 4, { { 1, 60, 1 } }, 1, 4 },
        NoteCase { "NoteOnOnASoundingNote",
                   { makeTrack ({ { 0, true, 60 }, { 480, true, 60 }, { 960, false, 60 } }) },
                   4,
                   { { 0, 60, 4 }, { 4, 60, 4 } },
                   8,
                   4 },
        NoteCase {
            "VelocityZeroEndsTheNote", { makeTrack ({ { 0, true, 60 }, { 240, true, 60, 0 } }) }, 4, { { 0, 60, 2 } }, 2, 4 },
        NoteCase {
            "ChannelsMergedInTheOrderNotesEnd",
            { makeTrack (
                { { 0, true, 60, 100, 1 }, { 120, true, 64, 100, 2 }, { 240, false, 64, 0, 2 }, { 480, false, 60, 0, 1 } }) },
            4,
            { { 1, 64, 1 }, { 0, 60, 4 } },
            4,
            4 },
        // Still sounding at the last note event: ended there, lowest note first.
        NoteCase { "OpenNotesEndAtTheLastEvent",
                   { makeTrack ({ { 0, true, 67 }, { 0, true, 60 }, { 480, true, 72 }, { 960, false, 72 } }) },
                   4,
                   { { 4, 72, 4 }, { 0, 60, 8 }, { 0, 67, 8 } },
                   8,
                   4 },
        NoteCase { "NoteOffWithoutANoteOnIsIgnored",
                   { makeTrack ({ { 0, false, 50 }, { 0, true, 60 }, { 480, false, 60 } }) },
                   4,
                   { { 0, 60, 4 } },
                   4,
                   4 },
        // The conductor track holds no notes: the first track that does is read, and only that one.
        NoteCase { "ConductorTrackFirst",
                   { makeConductorTrack(), makeTrack ({ { 240, true, 62 }, { 720, false, 62 } }),
                     makeTrack ({ { 0, true, 40 }, { 1920, false, 40 } }) },
                   4,
                   { { 2, 62, 4 } },
                   6,
                   4 },
        NoteCase { "NoNotesAnywhere", { makeConductorTrack() }, 4, {}, 0, 4 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (MidiFileImport, VelocityIsAFractionOfFullScale)
{
    ImportFixture fixture;
    const auto result = fixture.import (writeMidiFile ("Soft", { makeTrack ({ { 0, true, 60, 1 }, { 480, false, 60 } }) }), 4);

    ASSERT_TRUE (result.succeeded());
    // The lowest velocity that still sounds, 1 of 127, must come out as about 0.0079 and not round
    // to 0.
    EXPECT_NEAR ((double) result.sequence.getChild (0)[QSIdentifiers::velocity], 1.0 / 127.0, 1.0e-6);
}

TEST (MidiFileImport, HugeTimesAreHeldAtTheLargestStepInsteadOfOverflowing)
{
    // 12 events 250 million ticks apart end past 3e9 ticks; at 32 steps per tick that is far
    // beyond what an int holds. Written by hand: JUCE's own writer overflows an int on such times.
    const auto appendVariableLength = [] (std::vector<juce::uint8>& bytes, juce::uint32 value)
    {
        // Seven bits at a time, lowest first. The loop tests at its end so that a value of 0 still
        // gives one byte.
        std::vector<juce::uint8> groups;

        do
        {
            groups.push_back ((juce::uint8) (value & 0x7f));
            value >>= 7;
        } while (value != 0);

        // Writes the groups from the highest down, with the top bit saying that more follow; the
        // last one goes out without it. 250000000 splits into 119, 26, 101 and 0 and becomes the
        // bytes 247, 154, 229, 0.
        for (auto i = groups.size(); i > 1; --i)
            bytes.push_back ((juce::uint8) (groups[i - 1] | 0x80));

        bytes.push_back (groups[0]);
    };

    std::vector<juce::uint8> events;

    for (int i = 0; i < 12; ++i)
    {
        appendVariableLength (events, i == 0 ? 0u : 250000000u);
        // Even events start note 60 and odd ones end it, which makes six notes of 250 million
        // ticks with gaps of the same length.
        events.insert (events.end(), { (juce::uint8) (i % 2 == 0 ? 0x90 : 0x80), 60, (juce::uint8) (i % 2 == 0 ? 100 : 0) });
    }

    events.insert (events.end(), { 0x00, 0xff, 0x2f, 0x00 });

    // One track of format 0 with a division of 1 tick to a quarter, so that 32 steps to a quarter
    // are 32 steps to a tick.
    std::vector<juce::uint8> bytes { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1, 'M', 'T', 'r', 'k' };

    // The chunk length is a 32-bit number with the high byte first, so it can be written once the
    // events are complete.
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back ((juce::uint8) ((events.size() >> shift) & 0xff));

    bytes.insert (bytes.end(), events.begin(), events.end());

    ImportFixture fixture;
    const auto result = fixture.import (writeBytes ("Long", bytes), 32);

    ASSERT_TRUE (result.succeeded()) << result.errorMessage;
    // The last note starts at tick 2.5e9 and ends at 2.75e9. One note's length alone is 250000000
    // * 32 = 8e9 steps, against a largest int of 2147483647, so the first note's length is held
    // there as well, though its position is 0.
    EXPECT_EQ ((int) result.sequence[QSIdentifiers::length], INT_MAX);
    ASSERT_EQ (result.sequence.getNumChildren(), 6);
    EXPECT_EQ ((int) result.sequence.getChild (5)[QSIdentifiers::position], INT_MAX);
    EXPECT_EQ ((int) result.sequence.getChild (0)[QSIdentifiers::length], INT_MAX);
}

struct BadFileCase
{
    const char* name;
    std::vector<juce::uint8> bytes;
    juce::String message;
};

std::ostream& operator<< (std::ostream& stream, const BadFileCase& c)
{
    return stream << c.name;
}

class MidiFileImportRefuses : public ::testing::TestWithParam<BadFileCase>
{
};

TEST_P (MidiFileImportRefuses, WithItsMessageAndThePresetAsItWas)
{
    const auto& c = GetParam();
    ImportFixture fixture;
    // The XML text captures the whole preset, so a section or property left behind by a refused
    // import would show in the comparison.
    const auto before = fixture.preset.toXmlString();

    const auto result = fixture.import (writeBytes (c.name, c.bytes), 4);

    EXPECT_FALSE (result.succeeded());
    EXPECT_EQ (result.errorMessage, c.message);
    EXPECT_EQ (fixture.preset.toXmlString(), before);
    // A refusal must not leave an undo step behind, since undoing it would change nothing.
    EXPECT_FALSE (fixture.undoManager.canUndo());
}

std::vector<juce::uint8> randomBytes()
{
    // A fixed seed gives the same 512 bytes on each run, so a failure can be repeated.
    juce::Random random (27);
    std::vector<juce::uint8> bytes (512);

    for (auto& b : bytes)
        b = (juce::uint8) random.nextInt (256);

    return bytes;
}

std::vector<juce::uint8> truncated()
{
    auto bytes = withNoteTrack (header (0, 1, 96));
    // The track chunk still claims 12 bytes but 7 are left, so the file breaks off inside the
    // note-off.
    bytes.resize (bytes.size() - 5);
    return bytes;
}

// Read as a signed 16-bit number, 0xE728 is negative, which marks SMPTE time. With no ticks to a
// quarter, or a division of 0, a grid step has no length in ticks. Both files are otherwise
// complete, so they get the message about time and not the one about being unreadable.
INSTANTIATE_TEST_SUITE_P (Cases, MidiFileImportRefuses,
                          ::testing::Values (BadFileCase { "SmpteTime", withNoteTrack (header (0, 1, 0xE728)),
                                                           QSMidiFileImporter::incompatibleTimeMessage },
                                             BadFileCase { "ZeroTicksPerQuarter", withNoteTrack (header (0, 1, 0)),
                                                           QSMidiFileImporter::incompatibleTimeMessage },
                                             BadFileCase { "Empty", {}, QSMidiFileImporter::unreadableMessage },
                                             BadFileCase { "Truncated", truncated(), QSMidiFileImporter::unreadableMessage },
                                             BadFileCase { "RandomBytes", randomBytes(), QSMidiFileImporter::unreadableMessage },
                                             BadFileCase { "NoTrack", header (1, 0, 480), QSMidiFileImporter::noTracksMessage }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (MidiFileImport, AFileThatCannotBeOpenedIsUnreadable)
{
    ImportFixture fixture;
    // The folder is created but the file is not, so the import fails at opening it. The old
    // sequence must still be the only one afterwards.
    const auto result = fixture.import (qstest::makeScratchFolder ("none").getChildFile ("gone.mid"), 4);

    EXPECT_EQ (result.errorMessage, QSMidiFileImporter::unreadableMessage);
    EXPECT_EQ (fixture.sequences().getNumChildren(), 1);
}
} // namespace
