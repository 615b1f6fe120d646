#include "QSTestEnvironment.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "core/QSSettingsStore.h"
#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
juce::File sandboxFolder;

/** Gives this process a HOME, XDG_CONFIG_HOME and TMPDIR of its own, so no test sees the user's
    folders or another test's files. Must run before JUCE reads any of them. */
void enterSandbox()
{
    const char* base = std::getenv ("TMPDIR");
    std::string pattern = std::string (base != nullptr && *base != 0 ? base : "/tmp") + "/qstest-XXXXXX";

    if (mkdtemp (pattern.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::exit (2);
    }

    sandboxFolder = juce::File (juce::String (pattern));
    const auto home = sandboxFolder.getChildFile ("home");
    const auto config = home.getChildFile (".config");
    const auto temp = sandboxFolder.getChildFile ("tmp");

    for (const auto& f : { home, config, temp })
        f.createDirectory();

    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    setenv ("TMPDIR", temp.getFullPathName().toRawUTF8(), 1);
}
/** Every processor asks the store about the user's login 5 to 30 s after it is made, and every
    editor runs the update check: the sandbox's settings point the store at a loopback port that
    nobody serves, so no test reaches the network or even looks a name up (the store and update
    tests set their own server's address). */
void keepTheStoreOffline()
{
    QSSettingsStore store (QSAudioProcessor::settingsFileName);
    store.getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, "http://127.0.0.1:9");
    store.saveIfNeeded();
}
} // namespace

namespace qstest
{
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

void pumpFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::File getSandboxFolder()
{
    return sandboxFolder;
}

juce::File makeScratchFolder (const juce::String& name)
{
    auto folder = sandboxFolder.getChildFile ("scratch").getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}
} // namespace qstest

int main (int argc, char** argv)
{
    enterSandbox();
    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
        keepTheStoreOffline();
        result = RUN_ALL_TESTS();

        // Close the log file while JUCE is still up, as a processor's destructor would.
        QSLogger::deleteInstance();
    }

    // Tests leave names that are not UTF-8 behind, which JUCE's own folder walk overruns on.
    if (std::getenv ("QS_KEEP_TEST_SANDBOX") == nullptr)
        deleteFolderTree (sandboxFolder);

    return result;
}
