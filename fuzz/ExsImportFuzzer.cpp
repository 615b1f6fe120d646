#include "model/import/ExsInstrument.h"
#include "model/import/QSPresetConverter.h"

#include <cstddef>
#include <cstdint>
#include <iostream>

// Feeds arbitrary bytes through the EXS import as a file's contents: the chunk walk, the record
// reading, the round-robin chains and the conversion into a preset tree. The sample search is
// left out: it looks at the disk, not at the input.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The converter reports on the standard streams; silence them so the fuzzer stays fast.
    std::cout.setstate (std::ios::failbit);
    std::cerr.setstate (std::ios::failbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream stream (data, size, false);
    ExsInstrument instrument;
    instrument.loadFromStream (stream);

    QSPresetConverter converter;
    converter.buildFromExs (instrument);
    return 0;
}
