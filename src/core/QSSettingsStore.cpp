#include "QSSettingsStore.h"

#include "QSConstants.h"
#include "QSFileUtilities.h"

QSSettingsStore::QSSettingsStore (const juce::String& fileName)
    : settingsFile (getApplicationDataFolder().getChildFile (fileName)),
      storageOptions (makeStorageOptions())
{
}

QSSettingsStore::~QSSettingsStore()
{
    userSettings.reset();
    commonSettings.reset();
}

juce::PropertiesFile::Options QSSettingsStore::makeStorageOptions()
{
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
    if (storageOptions.applicationName.isEmpty())
        return;

    auto options = storageOptions;

    if (userSettings == nullptr)
    {
        options.commonToAllUsers = false;
        userSettings = std::make_unique<juce::PropertiesFile> (settingsFile, options);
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

void QSSettingsStore::saveIfNeeded()
{
    if (userSettings == nullptr || userSettings->saveIfNeeded())
        if (commonSettings != nullptr)
            commonSettings->saveIfNeeded();
}
