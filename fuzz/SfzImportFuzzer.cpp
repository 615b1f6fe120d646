#include "model/import/QSPresetConverter.h"
#include "model/import/SfzParser.h"

#include <cstddef>
#include <cstdint>
#include <iostream>

// Feeds arbitrary bytes through the SFZ import as a file's contents: decoding, parsing and the
// conversion into a preset tree. Any crash, hang, leak or out-of-bounds access is a finding.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The importer reports on the standard streams; silence them so the fuzzer stays fast.
    std::cout.setstate (std::ios::failbit);
    std::cerr.setstate (std::ios::failbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SfzParser parser;
    parser.parseData (data, size);

    QSPresetConverter converter;
    converter.buildFromSfz (parser.getRoot());

    SfzParser filteredParser;
    filteredParser.keepOnlyOpcodes (QSPresetConverter::getMappedSfzOpcodes());
    filteredParser.parseData (data, size);
    return 0;
}
