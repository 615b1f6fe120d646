#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** What an import hands to the library manager: a complete preset tree to load like a preset
    file, or the reason it could not be made. */
struct QSImportResult
{
    bool succeeded = false;

    /** For the library manager's failure path, when the import did not succeed. */
    juce::String errorMessage;

    /** The new preset, of type "QuorelSampler", with its default sections, user interface and
        effects. Valid when the import succeeded. */
    juce::ValueTree preset;

    /** The imported file's name with its extension; the preset is named after it. */
    juce::String fileName;

    /** The imported file's folder, against which the preset's relative sample paths resolve. */
    juce::File folder;

    /** Problems the user should see among the loading messages, though the preset loads. */
    juce::StringArray loadingMessages;

    /** The preset as the XML document that the library manager loads. */
    std::unique_ptr<juce::XmlElement> createXml() const { return preset.createXml(); }
};

/*
    The entry points through which the library manager turns SFZ and EXS instruments into presets.
    Each reads the file, converts it and returns the preset tree; loading it (and reporting missing
    samples while its samples load) is the library manager's part.

    [message] Both run on the thread that opens the file, the message thread; they read the file
    and, for EXS, open the sample files to learn their rates.
*/
class QSInstrumentImporter
{
public:
    /** Reads an SFZ instrument. A file that cannot be read fails; any text that can be read gives
        a preset, with the default sections only when nothing in it could be used. */
    static QSImportResult importSfz (const juce::File& file);

    /** Reads an EXS instrument, looks for its samples beside it, converts its loop crossfades and
        makes its sample paths relative to its folder. A file that is no EXS instrument (nothing
        could be read from it) fails with "The file is not a valid EXS instrument: " and its name;
        a file that breaks off after some zones loads what was read, with a loading message. */
    static QSImportResult importExs (const juce::File& file);

    static const juce::String notValidExsMessage;
    static const juce::String unreadableSfzMessage;
    /** What the library manager reports for an SFZ file that gives nothing to play. */
    static const juce::String notValidSfzMessage;
    static const juce::String partlyReadExsMessage;
};
