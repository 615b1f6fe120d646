#include "QSFuzzSession.h"
#include "model/import/SfzParser.h"

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes through the SFZ import as a file's contents: the parser with every opcode
// kept, then the file opened through the library manager as a user opens it (decoding, parsing,
// the conversion into a preset tree, the instrument built from it and its samples loaded) and
// played. Any crash, hang, leak, out-of-bounds access or non-finite output is a finding.

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    QSFuzzSession::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The import keeps only the opcodes it maps; the full parse reaches the rest of the parser.
    SfzParser parser;
    parser.parseData (data, size);

    QSFuzzSession::get().openAndPlay (data, size, ".sfz");
    return 0;
}
