/*
 * Tests a settings store against a real file in the application data folder. Every store opens the
 * same file name, so the fixture deletes the file before each test. Changes stay in the store's
 * memory until saveIfNeeded() or its destructor writes them, and a second store then shows what
 * reached the disk. Inner scopes end the writing store before the next one opens.
 */
#include "core/QSFileUtilities.h"
#include "core/QSSettingsStore.h"

#include <gtest/gtest.h>

namespace
{
constexpr const char* fileName = "QuorelSampler.xml";

juce::File settingsFile()
{
    return getApplicationDataFolder().getChildFile (fileName);
}

class QSSettingsStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { settingsFile().deleteFile(); }
};
} // namespace

TEST_F (QSSettingsStoreTest, LivesInTheApplicationDataFolder)
{
    QSSettingsStore store (fileName);
    EXPECT_EQ (store.getSettingsFile(), settingsFile());
    EXPECT_TRUE (store.getSettingsFile().getFullPathName().contains ("Tenvorick/QuorelSampler"));
}

TEST_F (QSSettingsStoreTest, NeverOpenedStoreOpensOnFirstUse)
{
    QSSettingsStore store (fileName);
    // No openFiles() beforehand: asking for the settings opens them.
    auto* settings = store.getUserSettings();
    ASSERT_NE (settings, nullptr);
    EXPECT_FALSE (settings->containsKey ("maxVoices"));
}

TEST_F (QSSettingsStoreTest, KeysIgnoreLetterCase)
{
    QSSettingsStore store (fileName);
    store.getUserSettings()->setValue ("maxVoices", 42);
    EXPECT_EQ (store.getUserSettings()->getIntValue ("MAXVOICES"), 42);
}

TEST_F (QSSettingsStoreTest, SavedValuesComeBackAndTheFileIsXml)
{
    {
        QSSettingsStore store (fileName);
        store.getUserSettings()->setValue ("detailedLoggingEnabled", true);
        store.saveIfNeeded();
    }

    auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);

    QSSettingsStore reopened (fileName);
    EXPECT_TRUE (reopened.getUserSettings()->getBoolValue ("detailedLoggingEnabled"));
}

TEST_F (QSSettingsStoreTest, PendingChangesAreWrittenOnDestruction)
{
    {
        QSSettingsStore store (fileName);
        // Deliberately not saved, so only the destructor can put the value on disk.
        store.getUserSettings()->setValue ("sampleLibraryDirectory", "/somewhere");
    }

    QSSettingsStore reopened (fileName);
    EXPECT_EQ (reopened.getUserSettings()->getValue ("sampleLibraryDirectory"), "/somewhere");
}

TEST_F (QSSettingsStoreTest, RemovedKeyIsAnsweredFromTheCommonSetUntilReopened)
{
    {
        QSSettingsStore store (fileName);
        store.getUserSettings()->setValue ("maxVoices", 7);
        store.saveIfNeeded();
    }

    QSSettingsStore store (fileName);
    // The file already holds 7 when it is opened, so the common set has it too. Removing the key
    // leaves that copy, and a lookup gives 7 instead of the default 0.
    store.openFiles();
    store.getUserSettings()->removeValue ("maxVoices");
    EXPECT_EQ (store.getUserSettings()->getIntValue ("maxVoices"), 7);
}

TEST_F (QSSettingsStoreTest, LastSaveWinsBetweenTwoStoresOnOneFile)
{
    QSSettingsStore first (fileName), second (fileName);
    // Both stores load before either saves, so neither knows the other's key. A save writes the
    // store's whole set, and the second one replaces the file without keyA.
    first.openFiles();
    second.openFiles();

    first.getUserSettings()->setValue ("keyA", "a");
    second.getUserSettings()->setValue ("keyB", "b");
    first.saveIfNeeded();
    second.saveIfNeeded();

    QSSettingsStore reader (fileName);
    EXPECT_FALSE (reader.getUserSettings()->containsKey ("keyA"));
    EXPECT_EQ (reader.getUserSettings()->getValue ("keyB"), "b");
}
