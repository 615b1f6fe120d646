#include "app/QSCommandLine.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

/*
    What the desktop program opens from its command line and from a second launch's parameter
    text, checked with a recording opener in place of the library manager.
*/
namespace
{
class CommandLineTest : public ::testing::Test
{
protected:
    CommandLineTest()
    {
        folder.getChildFile ("Piano.qspreset").replaceWithText ("<QuorelSampler/>");
        folder.getChildFile ("Loud.QSPRESET").replaceWithText ("<QuorelSampler/>");
        folder.getChildFile ("Strings.qslibrary").replaceWithText ("zip");
        folder.getChildFile ("Brass.zip").replaceWithText ("zip");
        folder.getChildFile ("Choir.qsbundle").createDirectory();
        folder.getChildFile ("Grand Piano.qspreset").replaceWithText ("<QuorelSampler/>");
        folder.getChildFile ("kit.sfz").replaceWithText ("<region>");
        folder.getChildFile ("tone.wav").replaceWithText ("RIFF");
    }

    juce::StringArray openedNames (const juce::StringArray& arguments)
    {
        juce::StringArray opened;
        QSCommandLine::openFirstAccepted (arguments, folder,
                                          [&] (const juce::URL& url) { opened.add (url.getLocalFile().getFullPathName()); });
        return opened;
    }

    juce::String path (const juce::String& name) const { return folder.getChildFile (name).getFullPathName(); }

    juce::File folder = qstest::makeScratchFolder ("command-line");
};

TEST_F (CommandLineTest, OpenFileAcceptsTheOpenableKindsThatExist)
{
    struct Case
    {
        juce::String text;
        juce::String opened;
    };

    const Case cases[] = {
        { "Piano.qspreset", path ("Piano.qspreset") },
        { "Loud.QSPRESET", path ("Loud.QSPRESET") },
        { "'Strings.qslibrary'", path ("Strings.qslibrary") },
        { "\"Brass.zip\"", path ("Brass.zip") },
        { "\"'Brass.zip'\"", path ("Brass.zip") },
        { "Choir.qsbundle", path ("Choir.qsbundle") },
        { path ("Piano.qspreset"), path ("Piano.qspreset") },
        { "\"" + path ("Grand Piano.qspreset") + "\"", path ("Grand Piano.qspreset") },
        { "kit.sfz", {} },
        { "tone.wav", {} },
        { "Missing.qspreset", {} },
        { "", {} },
        { "\"\"", {} },
        { ".qspreset", {} },
        { "Piano.qspreset.txt", {} },
    };

    for (const auto& c : cases)
    {
        juce::StringArray opened;
        const bool accepted = QSCommandLine::openFile (
            c.text, folder, [&] (const juce::URL& url) { opened.add (url.getLocalFile().getFullPathName()); });
        EXPECT_EQ (accepted, c.opened.isNotEmpty()) << c.text;
        EXPECT_EQ (opened, c.opened.isEmpty() ? juce::StringArray() : juce::StringArray { c.opened }) << c.text;
    }
}

TEST_F (CommandLineTest, TheFirstAcceptedArgumentIsTheOnlyOneOpened)
{
    EXPECT_TRUE (openedNames ({}).isEmpty());
    EXPECT_EQ (openedNames ({ "Missing.qspreset", "Piano.qspreset" }), juce::StringArray { path ("Piano.qspreset") });
    EXPECT_EQ (openedNames ({ "kit.sfz", "Brass.zip", "Piano.qspreset" }), juce::StringArray { path ("Brass.zip") });

    // A first preset the library manager will refuse is still the one handed over.
    folder.getChildFile ("Broken.qspreset").replaceWithText ("not a preset");
    EXPECT_EQ (openedNames ({ "Broken.qspreset", "Piano.qspreset" }), juce::StringArray { path ("Broken.qspreset") });
}

TEST_F (CommandLineTest, ASecondLaunchsWholeParameterTextIsOneName)
{
    // The texts as JUCE's getCommandLineParameters builds them from a second launch's arguments.
    struct Case
    {
        juce::String text;
        bool opened;
    };

    const Case cases[] = {
        { "\"" + path ("Grand Piano.qspreset") + "\"", true },
        { path ("Piano.qspreset"), true },
        { path ("Piano.qspreset") + " " + path ("Brass.zip"), false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        int calls = 0;
        EXPECT_EQ (QSCommandLine::openFile (c.text, folder, [&] (const juce::URL&) { ++calls; }), c.opened) << c.text;
        EXPECT_EQ (calls, c.opened ? 1 : 0) << c.text;
    }
}
} // namespace
