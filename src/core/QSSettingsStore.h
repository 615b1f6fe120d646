#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/*
    User settings kept in one XML property file in the application-data folder.

    Two property sets are opened on the same file: the user set, which every reader and writer
    uses, and the common set, loaded once and never written, which answers keys the user set lacks.
    Keys are compared without regard to case; a change is written 3000 ms after it was made.

    Several stores on one file (one per plug-in instance) each keep their own copy in memory and
    write their whole set when they save: the last save wins. The keys that other processes write
    while this one runs (the sign-in) are the exception: they are read from the file again before
    every save the store makes of its own accord, so that saving anything else never writes an
    older value of theirs back over a newer one.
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

    /** Saves the user set if it has changes, then the common set if the user save succeeded.
        The keys written elsewhere are read from the file first. */
    void saveIfNeeded();

    /** Names the keys that other processes write to the file while this one runs. Their values
        are taken from the file before the delayed save, saveIfNeeded and the last save; the one
        who changes such a key saves at once through the user set's own saveIfNeeded, which writes
        what it set. [owner's thread] */
    void setKeysWrittenElsewhere (const juce::StringArray& keys);

    const juce::File& getSettingsFile() const noexcept { return settingsFile; }

private:
    class UserSettingsFile;

    juce::File settingsFile;
    juce::PropertiesFile::Options storageOptions;
    std::unique_ptr<UserSettingsFile> userSettings;
    std::unique_ptr<juce::PropertiesFile> commonSettings;

    JUCE_DECLARE_NON_COPYABLE (QSSettingsStore)
};
