#pragma once

#include "QSMTSClient.h"

#include <juce_core/juce_core.h>

/** The system's MTS-ESP library, loaded at run time when it is installed.

    It is looked for only at fixed, absolute locations in system folders (the "MTS-ESP" folder of
    the common program-files folder on Windows, the system library folders elsewhere), never in
    the working folder or next to a preset, so that no file a user downloads is ever loaded as
    code. Without the library no client is made and the instrument uses its own tuning.

    The library publishes the master's tuning as a table of 128 frequencies; a client turns the
    entry of a note into semitones against 12-tone equal temperament.
*/
class QSMTSESPLibrary : public QSMTSLibrary, public std::enable_shared_from_this<QSMTSESPLibrary>
{
public:
    /** [message] The process's one instance, loaded on first use. */
    static std::shared_ptr<QSMTSESPLibrary> getShared();

    /** The fixed places where the library is looked for on this platform. */
    static juce::Array<juce::File> getSearchLocations();

    /** [message] Loads the first of the candidates that is an absolute path to an existing file
        and exports the functions a client needs. Make it with std::make_shared: its clients
        share its ownership. */
    explicit QSMTSESPLibrary (const juce::Array<juce::File>& candidates);
    ~QSMTSESPLibrary() override;

    bool isLoaded() const override;
    std::unique_ptr<QSMTSClient> createClient() override;

    /** The file that was loaded, or none. */
    juce::File getLoadedFile() const { return loadedFile; }

    using VoidFunction = void (*)();
    using HasMasterFunction = bool (*)();
    using TuningTableFunction = const double* (*) ();

private:
    class Client;

    bool tryLoad (const juce::File& file);
    void unload();

    juce::DynamicLibrary library;
    juce::File loadedFile;
    VoidFunction registerClient = nullptr;
    VoidFunction deregisterClient = nullptr;
    HasMasterFunction hasMaster = nullptr;
    TuningTableFunction getTuningTable = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMTSESPLibrary)
};
