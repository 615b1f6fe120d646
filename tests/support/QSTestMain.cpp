#include "QSTestEnvironment.h"

#include "core/QSLogger.h"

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
        result = RUN_ALL_TESTS();

        // Close the log file while JUCE is still up, as a processor's destructor would.
        QSLogger::deleteInstance();
    }

    if (std::getenv ("QS_KEEP_TEST_SANDBOX") == nullptr)
        sandboxFolder.deleteRecursively();

    return result;
}
