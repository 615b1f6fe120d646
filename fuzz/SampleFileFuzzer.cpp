#include "QSFuzzSession.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Feeds arbitrary bytes as the sample file of a preset: WAV, AIFF or FLAC by the input's own
// signature (else by its length), its header and chunks (format, loop and cue points, sizes) read
// as the preset loads, its audio loaded into memory and streamed from disk as notes play.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QSFuzzSession::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const char* const extensions[] = { ".wav", ".aif", ".flac" };
    const char* extension = extensions[size % 3];

    if (size >= 4 && std::memcmp (data, "RIFF", 4) == 0)
        extension = ".wav";
    else if (size >= 4 && std::memcmp (data, "FORM", 4) == 0)
        extension = ".aif";
    else if (size >= 4 && std::memcmp (data, "fLaC", 4) == 0)
        extension = ".flac";

    QSFuzzSession::get().playSampleFile (data, size, extension);
    return 0;
}
