#include "QSFuzzSession.h"

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes as a preset file opened through the library manager as a user opens it:
// the reading and checks before anything is unloaded, the instrument, groups, sounds, effects,
// modulators and bindings built from the tree, the samples loaded, then notes played.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QSFuzzSession::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    QSFuzzSession::get().openAndPlay (data, size, ".qspreset");
    return 0;
}
