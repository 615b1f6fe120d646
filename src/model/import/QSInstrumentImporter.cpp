/*
 * Turns an instrument file into a finished preset tree or into an error message. Both imports
 * start from makeResult, read the file with their own parser, let a QSPresetConverter build the
 * tree and copy it into the result. The EXS import then goes on to find the sample files, convert
 * crossfades and shorten paths, in that order.
 */
#include "QSInstrumentImporter.h"

#include "ExsInstrument.h"
#include "QSPresetConverter.h"
#include "SfzParser.h"

const juce::String QSInstrumentImporter::notValidExsMessage { "The file is not a valid EXS instrument: " };
const juce::String QSInstrumentImporter::unreadableSfzMessage { "The SFZ file could not be read: " };
const juce::String QSInstrumentImporter::notValidSfzMessage { "The file is not a valid SFZ instrument: " };
const juce::String QSInstrumentImporter::partlyReadExsMessage { "The EXS instrument is damaged; only part of it was read: " };

namespace
{
QSImportResult makeResult (const juce::File& file)
{
    QSImportResult result;
    result.fileName = file.getFileName();
    result.folder = file.getParentDirectory();
    return result;
}

// Keeps the file name and folder, but drops the tree so that a failed result holds no preset.
QSImportResult makeFailure (QSImportResult result, const juce::String& message)
{
    result.succeeded = false;
    result.errorMessage = message;
    result.preset = {};
    return result;
}
} // namespace

QSImportResult QSInstrumentImporter::importSfz (const juce::File& file)
{
    auto result = makeResult (file);

    SfzParser parser;
    // The filter has to be set before parse runs; it comes from the converter, so both agree on
    // the opcodes.
    parser.keepOnlyOpcodes (QSPresetConverter::getMappedSfzOpcodes());

    if (!parser.parse (file))
        return makeFailure (std::move (result), unreadableSfzMessage + file.getFileName());

    QSPresetConverter converter;
    converter.buildFromSfz (parser.getRoot());

    result.succeeded = true;
    result.preset = converter.getPreset();
    return result;
}

QSImportResult QSInstrumentImporter::importExs (const juce::File& file)
{
    auto result = makeResult (file);

    ExsInstrument instrument;
    const bool readWholly = instrument.loadFromFile (file);

    // Without a single zone there is nothing to play: a file of another kind, or one broken
    // before its first zone, is refused rather than loaded as an empty instrument.
    if (!readWholly && instrument.zones.empty())
        return makeFailure (std::move (result), notValidExsMessage + file.getFileName());

    if (!readWholly)
        result.loadingMessages.add (partlyReadExsMessage + file.getFileName());

    QSPresetConverter converter;
    converter.buildFromExs (instrument);

    // Conversion needs the sample rates, so it runs only when no sample is missing; otherwise the
    // provisional frame counts stay.
    if (converter.locateAllSamples (result.folder, file.getFileNameWithoutExtension()))
        converter.convertAllLoopCrossfades();

    // Comes last because it makes paths relative to the folder, while the steps before open files
    // by their absolute paths.
    converter.resolveAllSamplePaths (result.folder);

    result.succeeded = true;
    result.preset = converter.getPreset();
    return result;
}
