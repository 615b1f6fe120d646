/*
 * Opens two property sets on one file, chains the common one behind the user one as a fallback,
 * and refreshes chosen keys from disk before the store saves. Those saves come from the timer,
 * from saveIfNeeded and from the destructor, and in all three the refresh runs first and the write
 * second. The user set holds a raw pointer to the common set, so it has to be destroyed first. The
 * refresh works under the user set's own lock, which its readers and writers on other threads
 * share.
 */
#include "QSSettingsStore.h"

#include "QSConstants.h"
#include "QSFileUtilities.h"

/** The user set, which takes the keys written elsewhere from the file before it saves. */
class QSSettingsStore::UserSettingsFile : public juce::PropertiesFile
{
public:
    UserSettingsFile (const juce::File& file, const Options& options) :
        juce::PropertiesFile (file, options), readOptions (options)
    {
        // PropertiesFile saves pending changes when it is destroyed; this keeps the temporary copy
        // used for reading from ever writing the file.
        readOptions.doNotSave = true;
    }

    void setKeysWrittenElsewhere (const juce::StringArray& keys)
    {
        const juce::ScopedLock lock (getLock());
        keysWrittenElsewhere = keys;
    }

    /** Takes the file's values of the keys written elsewhere (a key the file lacks is removed). */
    void readKeysWrittenElsewhere()
    {
        // Held from the read to the last change, so no other thread's write falls between
        // comparing a key and setting it. The lock is re-entrant, so setValue and removeValue may
        // take it again.
        const juce::ScopedLock lock (getLock());

        // PropertiesFile treats a missing file as valid and empty, so without the existence test
        // the loop below would remove the listed keys from memory.
        if (keysWrittenElsewhere.isEmpty() || !getFile().existsAsFile())
            return;

        const juce::PropertiesFile onDisk (getFile(), readOptions);

        // A file that cannot be read says nothing of what another process wrote.
        if (!onDisk.isValidFile())
            return;

        for (const auto& key : keysWrittenElsewhere)
        {
            if (onDisk.containsKey (key))
            {
                const auto value = onDisk.getValue (key);

                // getValue falls back to the common set, so equal values alone do not prove that
                // the user set holds the key; containsKey looks at the user set itself.
                if (!containsKey (key) || getValue (key) != value)
                    setValue (key, value);
            }
            else if (containsKey (key))
            {
                removeValue (key);
            }
        }
    }

private:
    // The delayed save: what a change of anything else (a window's size) ends in.
    void timerCallback() override
    {
        readKeysWrittenElsewhere();
        saveIfNeeded();
    }

    juce::StringArray keysWrittenElsewhere;
    Options readOptions;
};

QSSettingsStore::QSSettingsStore (const juce::String& fileName) :
    settingsFile (getApplicationDataFolder().getChildFile (fileName)), storageOptions (makeStorageOptions())
{
}

QSSettingsStore::~QSSettingsStore()
{
    // Must come before the reset: the last save happens in the base class destructor, when the
    // refresh of the derived class can no longer run.
    if (userSettings != nullptr)
        userSettings->readKeysWrittenElsewhere();

    userSettings.reset();
    commonSettings.reset();
}

juce::PropertiesFile::Options QSSettingsStore::makeStorageOptions()
{
    // Both sets are opened on an explicit file, so the names, suffix and folder here do not choose
    // the path. Key case, delay and format do take effect.
    juce::PropertiesFile::Options options;
    options.applicationName = QSConstants::productFolderName;
    options.filenameSuffix = "xml";
    options.folderName = juce::String (QSConstants::companyFolderName) + "\\" + QSConstants::productFolderName;
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = millisecondsBeforeSaving;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

void QSSettingsStore::openFiles()
{
    // Without an application name both sets stay null, and getUserSettings then returns null.
    if (storageOptions.applicationName.isEmpty())
        return;

    auto options = storageOptions;

    if (userSettings == nullptr)
    {
        options.commonToAllUsers = false;
        userSettings = std::make_unique<UserSettingsFile> (settingsFile, options);
    }

    if (commonSettings == nullptr)
    {
        options.commonToAllUsers = true;
        commonSettings = std::make_unique<juce::PropertiesFile> (settingsFile, options);
    }

    userSettings->setFallbackPropertySet (commonSettings.get());
}

juce::PropertiesFile* QSSettingsStore::getUserSettings()
{
    if (userSettings == nullptr)
        openFiles();

    return userSettings.get();
}

void QSSettingsStore::setKeysWrittenElsewhere (const juce::StringArray& keys)
{
    if (getUserSettings() != nullptr)
        userSettings->setKeysWrittenElsewhere (keys);
}

void QSSettingsStore::saveIfNeeded()
{
    if (userSettings != nullptr)
        userSettings->readKeysWrittenElsewhere();

    // The base saveIfNeeded also returns true when there was nothing to write, so an unchanged or
    // unopened user set does not hold back the common one.
    if (userSettings == nullptr || userSettings->saveIfNeeded())
        if (commonSettings != nullptr)
            commonSettings->saveIfNeeded();
}
