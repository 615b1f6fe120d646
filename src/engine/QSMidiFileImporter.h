#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <vector>

/*
    Turns a Standard MIDI File into a note sequence of the preset: the note-on/note-off pairs of
    the file's first track that holds notes become <note> elements on a grid of steps, and a new
    <sequence> element with them is appended to the preset's <noteSequences> through the undo
    manager, as one undoable step.

    The grid is given as steps per quarter note (1, 2, 4, 8, 16, 32), or noQuantize for one step
    per tick of the file. Notes are written in the order they end; a note still sounding at the
    file's last note event ends there.

    Which track: a type-1 file usually keeps only tempo and meta events in its first track (the
    conductor track), so the first track with a note event is read rather than the first track,
    which would give an empty sequence without a word. A file without any note still gives an
    empty sequence.

    A file that cannot be used gives one of the three messages and leaves the preset and its undo
    history as they were. Runs on the message thread: it reads the file and writes the preset tree.
*/
class QSMidiFileImporter
{
public:
    static constexpr int noQuantize = -1;

    static const juce::String unreadableMessage;
    static const juce::String incompatibleTimeMessage;
    static const juce::String noTracksMessage;

    struct Result
    {
        /** The appended <sequence> element; invalid when the import failed. */
        juce::ValueTree sequence;
        /** Empty on success, else the message to show the user. */
        juce::String errorMessage;

        bool succeeded() const noexcept { return sequence.isValid(); }
    };

    /** Reads the file and appends its sequence to the preset's <noteSequences> (made when
        missing) through the undo manager, in a transaction of its own. [message] */
    static Result importIntoPreset (const juce::File& file, int stepsPerQuarter, juce::ValueTree preset,
                                    juce::UndoManager* undoManager);

    /** Reads a file's bytes into a detached <sequence> element named name; nothing is written
        anywhere. [any] */
    static Result readSequence (juce::InputStream& stream, const juce::String& name, int stepsPerQuarter);

private:
    struct PendingNote
    {
        int note = 0;
        float velocity = 0.0f;
        double startTick = 0.0;
    };

    /** Ticks per quarter note of the file, and steps per quarter note of the sequence. */
    struct Grid
    {
        double ticks = 1.0;
        double steps = 1.0;
    };

    /** Turns the first pending note with the end event's note number into a <note> element of
        the sequence, ending at the given tick; nothing when that note is not pending. */
    static void finishImportedNote (int noteNumber, double endTick, juce::ValueTree& sequence, std::vector<PendingNote>& pending,
                                    const Grid& grid);
};
