#include "QSFuzzSession.h"

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes through the EXS import as a file's contents, opened through the library
// manager as a user opens it: the chunk walk, the record reading, the round-robin chains, the
// conversion into a preset tree, the sample search in the file's folder, the instrument built from
// the tree and its samples loaded, then played.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QSFuzzSession::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    QSFuzzSession::get().openAndPlay (data, size, ".exs");
    return 0;
}
