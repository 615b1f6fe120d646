#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/*
    User settings kept in one XML property file in the application-data folder.

    Two property sets are opened on the same file: the user set, which every reader and writer
    uses, and the common set, loaded once and never written, which answers keys the user set lacks.
    Keys are compared without regard to case; a change is written 3000 ms after it was made.

    Several stores on one file (one per plug-in instance) each keep their own copy in memory and
    write their whole set when they save: the last save wins.
*/
class QSSettingsStore
{
public:
    static constexpr int millisecondsBeforeSaving = 3000;

    /** Binds the store to the file of that name in the application-data folder. Reads nothing. */
    explicit QSSettingsStore (const juce::String& fileName);

    /** Writes pending changes of both sets. */
    ~QSSettingsStore();

    static juce::PropertiesFile::Options makeStorageOptions();

    /** Opens both sets (reading the file) where they are not open yet. [owner's thread, at start-up] */
    void openFiles();

    /** The user set, opened on first use. Its values may be read and written from any thread. */
    juce::PropertiesFile* getUserSettings();

    /** Saves the user set if it has changes, then the common set if the user save succeeded. */
    void saveIfNeeded();

    const juce::File& getSettingsFile() const noexcept { return settingsFile; }

private:
    juce::File settingsFile;
    juce::PropertiesFile::Options storageOptions;
    std::unique_ptr<juce::PropertiesFile> userSettings;
    std::unique_ptr<juce::PropertiesFile> commonSettings;

    JUCE_DECLARE_NON_COPYABLE (QSSettingsStore)
};
