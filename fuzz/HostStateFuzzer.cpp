#include "QSFuzzSession.h"

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes as the state a host gives back when it reopens a project: the block's
// header and text checks, the XML, the path repairs and the library search of a state whose
// folders are gone, the tuning files and settings it names, the instrument built from it, then
// notes played.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QSFuzzSession::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    QSFuzzSession::get().setStateAndPlay (data, size);
    return 0;
}
