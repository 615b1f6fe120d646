#include "QSFuzzSession.h"

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes as a library archive (.qslibrary, a zip archive) opened through the
// library manager without installing it: its entries, their names and declared sizes checked,
// unpacked into a temporary folder, its single top folder lifted, its presets listed and the one
// preset of a one-preset library loaded and played. The temporary folder goes after each input.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QSFuzzSession::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& session = QSFuzzSession::get();
    session.openAndPlay (data, size, ".qslibrary");
    session.removeTemporaryFolders();
    return 0;
}
