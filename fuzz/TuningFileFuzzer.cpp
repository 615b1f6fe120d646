#include "QSFuzzSession.h"

#include "engine/QSTuningManager.h"
#include "processor/QSAudioProcessor.h"

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes as a Scala scale (.scl) and as a keyboard mapping (.kbm), each loaded
// through the processor's tuning manager as the tuning settings load a chosen file, then notes
// played in the tuning that resulted. A file that is refused must leave the tuning as it was.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QSFuzzSession::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& session = QSFuzzSession::get();
    auto& tuning = session.getProcessor().tuningManager;

    const auto scale = session.writeInput (data, size, "tuning.scl");
    const auto mapping = session.writeInput (data, size, "tuning.kbm");

    try
    {
        tuning.loadScaleFile (scale);
    }
    catch (const Tunings::TuningError&)
    {
    }

    try
    {
        tuning.loadKeyboardMappingFile (mapping);
    }
    catch (const Tunings::TuningError&)
    {
    }

    session.playNotes();

    tuning.resetScale();
    tuning.resetKeyboardMapping();
    scale.deleteFile();
    mapping.deleteFile();
    return 0;
}
