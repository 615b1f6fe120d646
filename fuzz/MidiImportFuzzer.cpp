#include "QSFuzzSession.h"

#include "engine/QSMidiFileImporter.h"
#include "processor/QSAudioProcessor.h"

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes as a MIDI file imported in the sequence manager: read, its track chosen,
// its notes put on the grid of the loaded preset at a quantize step taken from the input's length,
// then undone as the user's undo takes the import back, so each input meets the same preset.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QSFuzzSession::get().loadTonePreset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& session = QSFuzzSession::get();
    auto& processor = session.getProcessor();

    // The quantize menu's choices, and none.
    static constexpr int steps[] = { QSMidiFileImporter::noQuantize, 1, 2, 4, 8, 16, 32 };
    const auto file = session.writeInput (data, size, "sequence.mid");
    const auto result = QSMidiFileImporter::importIntoPreset (file, steps[size % std::size (steps)], processor.parameters.state,
                                                              &processor.undoManager);

    if (result.succeeded())
    {
        session.playNotes();
        processor.undoManager.undo();
    }

    file.deleteFile();
    return 0;
}
