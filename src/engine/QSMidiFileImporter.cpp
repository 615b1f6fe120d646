#include "QSMidiFileImporter.h"

#include "core/QSIdentifiers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

const juce::String QSMidiFileImporter::unreadableMessage { "Unable to read from this MIDI file." };
const juce::String QSMidiFileImporter::incompatibleTimeMessage { "MIDI file's time is not in a compatible format." };
const juce::String QSMidiFileImporter::noTracksMessage { "This MIDI file does not contain any tracks." };

namespace
{
/** Rounds halves away from zero; a step count beyond the int range (a file of huge delta times)
    is held at its end instead of overflowing. */
int toSteps (double steps)
{
    const auto rounded = std::round (steps);

    if (!(rounded > (double) std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();

    if (rounded >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();

    return (int) rounded;
}

bool isDataByte (juce::uint8 byte)
{
    return byte < 0x80;
}

bool holdsNotes (const juce::MidiMessageSequence& track)
{
    for (const auto* event : track)
        if (event->message.isNoteOnOrOff())
            return true;

    return false;
}

QSMidiFileImporter::Result failure (const juce::String& message)
{
    QSMidiFileImporter::Result result;
    result.errorMessage = message;
    return result;
}
} // namespace

QSMidiFileImporter::Result QSMidiFileImporter::importIntoPreset (const juce::File& file, int stepsPerQuarter,
                                                                 juce::ValueTree preset, juce::UndoManager* undoManager)
{
    juce::FileInputStream stream (file);

    if (!stream.openedOk())
        return failure (unreadableMessage);

    auto result = readSequence (stream, file.getFileNameWithoutExtension(), stepsPerQuarter);

    if (!result.succeeded())
        return result;

    // One transaction: a single undo takes the whole import back, <noteSequences> included when
    // the import made it.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction();

    auto sequences = preset.getOrCreateChildWithName (QSIdentifiers::noteSequences, undoManager);
    sequences.appendChild (result.sequence, undoManager);
    return result;
}

QSMidiFileImporter::Result QSMidiFileImporter::readSequence (juce::InputStream& stream, const juce::String& name,
                                                             int stepsPerQuarter)
{
    juce::MidiFile midiFile;

    if (!midiFile.readFrom (stream))
        return failure (unreadableMessage);

    // Negative: SMPTE frames. Zero ticks per quarter note would divide every time by zero.
    const int ticksPerQuarter = midiFile.getTimeFormat();

    if (ticksPerQuarter <= 0)
        return failure (incompatibleTimeMessage);

    const int steps = stepsPerQuarter == noQuantize ? ticksPerQuarter : stepsPerQuarter;

    if (midiFile.getNumTracks() == 0)
        return failure (noTracksMessage);

    const auto* track = midiFile.getTrack (0);

    for (int i = 0; i < midiFile.getNumTracks(); ++i)
    {
        if (holdsNotes (*midiFile.getTrack (i)))
        {
            track = midiFile.getTrack (i);
            break;
        }
    }

    juce::ValueTree sequence (QSIdentifiers::sequence);
    sequence.setProperty (QSIdentifiers::name, name, nullptr);

    const Grid grid { (double) ticksPerQuarter, (double) steps };
    std::vector<PendingNote> pending;
    std::array<bool, 128> open {};
    double lastTick = 0.0;

    // Every channel is merged; other events are passed over.
    for (const auto* event : *track)
    {
        const auto& message = event->message;

        if (!message.isNoteOnOrOff())
            continue;

        // The reader copies data bytes as the file has them: a note or velocity byte of 0x80 or
        // more is no note a key can play, and the event is passed over.
        if (message.getRawDataSize() < 3 || !isDataByte (message.getRawData()[1]) || !isDataByte (message.getRawData()[2]))
            continue;

        const auto tick = message.getTimeStamp();
        lastTick = juce::jmax (lastTick, tick);
        const int noteNumber = message.getNoteNumber();

        if (message.isNoteOn())
        {
            if (open[(size_t) noteNumber])
                finishImportedNote (noteNumber, tick, sequence, pending, grid);

            pending.push_back ({ noteNumber, (float) message.getVelocity() / 127.0f, tick });
            open[(size_t) noteNumber] = true;
        }
        else
        {
            // A note-off, or a note-on of velocity 0.
            finishImportedNote (noteNumber, tick, sequence, pending, grid);
            open[(size_t) noteNumber] = false;
        }
    }

    for (int noteNumber = 0; noteNumber < 128; ++noteNumber)
        if (open[(size_t) noteNumber])
            finishImportedNote (noteNumber, lastTick, sequence, pending, grid);

    sequence.setProperty (QSIdentifiers::length, toSteps (grid.steps * lastTick / grid.ticks), nullptr);
    sequence.setProperty (QSIdentifiers::rate, steps, nullptr);

    Result result;
    result.sequence = sequence;
    return result;
}

void QSMidiFileImporter::finishImportedNote (int noteNumber, double endTick, juce::ValueTree& sequence,
                                             std::vector<PendingNote>& pending, const Grid& grid)
{
    const auto entry =
        std::find_if (pending.begin(), pending.end(), [noteNumber] (const PendingNote& p) { return p.note == noteNumber; });

    if (entry == pending.end())
        return;

    juce::ValueTree note (QSIdentifiers::note);
    note.setProperty (QSIdentifiers::position, toSteps (entry->startTick / grid.ticks * grid.steps), nullptr);
    note.setProperty (QSIdentifiers::velocity, entry->velocity, nullptr);
    note.setProperty (QSIdentifiers::note, noteNumber, nullptr);
    note.setProperty (QSIdentifiers::length, toSteps ((endTick - entry->startTick) / grid.ticks * grid.steps), nullptr);
    sequence.appendChild (note, nullptr);

    pending.erase (entry);
}
