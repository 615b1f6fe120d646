/*
 * Checks which arguments QSCommandLine opens, how quotes and relative names are resolved, and that
 * a second launch gives the same result as a first. The fixture fills a scratch folder with files
 * of accepted and refused kinds, and each test passes in an opener that records the full paths it
 * is given. The tests go from a single text through openFile, to a list through openFirstAccepted,
 * to the round trip of makeHandOverText and openHandedOver.
 */
#include "app/QSCommandLine.h"
#include "support/QSTestEnvironment.h"

#include <gtest/gtest.h>

/*
    What the desktop program opens from its command line and from a second launch's parameter
    text, checked with a recording opener in place of the library manager.
*/
namespace
{
// GoogleTest builds a new fixture object for each test, so the files are written again before
// every one.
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

    // Runs the list as a first launch in folder would and returns the full paths handed to the
    // opener, in order; empty when nothing was opened.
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
        // Full path the opener should get; empty when the text should be refused.
        juce::String opened;
    };

    // Covers an extension in capitals, single, double and nested quotes, a bundle that is a
    // directory, and relative and full paths. The refused texts are the wrong kinds, a missing
    // file, nothing at all with or without quotes, a bare extension, and an accepted extension
    // that is not the last one.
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
        // The return value and the opener must agree: a text that is accepted but not opened, or
        // refused yet opened, fails one of these two checks.
        EXPECT_EQ (accepted, c.opened.isNotEmpty()) << c.text;
        EXPECT_EQ (opened, c.opened.isEmpty() ? juce::StringArray() : juce::StringArray { c.opened }) << c.text;
    }
}

TEST_F (CommandLineTest, TheFirstAcceptedArgumentIsTheOnlyOneOpened)
{
    EXPECT_TRUE (openedNames ({}).isEmpty());
    EXPECT_EQ (openedNames ({ "Missing.qspreset", "Piano.qspreset" }), juce::StringArray { path ("Piano.qspreset") });
    // kit.sfz exists but is passed over for its kind; Brass.zip is taken, and Piano.qspreset after
    // it is left alone.
    EXPECT_EQ (openedNames ({ "kit.sfz", "Brass.zip", "Piano.qspreset" }), juce::StringArray { path ("Brass.zip") });

    // A first preset the library manager will refuse is still the one handed over.
    folder.getChildFile ("Broken.qspreset").replaceWithText ("not a preset");
    EXPECT_EQ (openedNames ({ "Broken.qspreset", "Piano.qspreset" }), juce::StringArray { path ("Broken.qspreset") });
}

TEST_F (CommandLineTest, ASecondLaunchOpensWhatAFirstLaunchWithTheSameArgumentsWould)
{
    // The second launch runs in `folder`, the running program in another folder that holds a
    // preset of the same name, which the second launch's relative path must not reach.
    const auto running = qstest::makeScratchFolder ("running-program");
    running.getChildFile ("Piano.qspreset").replaceWithText ("<QuorelSampler/>");
    // The working directory belongs to the whole process, so it is kept here and put back at the
    // end for the tests that follow. The checks in between are EXPECT and not ASSERT, which would
    // return before that.
    const juce::File launchFolder = juce::File::getCurrentWorkingDirectory();
    running.setAsCurrentWorkingDirectory();

    struct Case
    {
        juce::StringArray arguments;
        juce::String opened;
    };

    // In the case with a line break, the argument must not be read as two names: Piano.qspreset
    // exists in folder and would then be opened in place of Loud.QSPRESET.
    const Case cases[] = {
        { { "Piano.qspreset" }, path ("Piano.qspreset") },
        { { path ("Piano.qspreset"), "--verbose" }, path ("Piano.qspreset") },
        { { "--verbose", "'Grand Piano.qspreset'" }, path ("Grand Piano.qspreset") },
        { { "Missing.qspreset", "Brass.zip", "Piano.qspreset" }, path ("Brass.zip") },
        { { "kit.sfz", "Choir.qsbundle" }, path ("Choir.qsbundle") },
        { { "Piano.qspreset\nother.qspreset", "Loud.QSPRESET" }, path ("Loud.QSPRESET") },
        { { "kit.sfz" }, {} },
        { {}, {} },
    };

    for (const auto& c : cases)
    {
        const auto text = QSCommandLine::makeHandOverText (c.arguments, folder);
        juce::StringArray opened;
        // No folder is passed here, so the text itself has to carry enough to find the file in the
        // launch folder.
        QSCommandLine::openHandedOver (text, [&] (const juce::URL& url) { opened.add (url.getLocalFile().getFullPathName()); });

        const auto expected = c.opened.isEmpty() ? juce::StringArray() : juce::StringArray { c.opened };
        EXPECT_EQ (opened, expected) << c.arguments.joinIntoString (" ") << " sent as " << text;
        // The same arguments as a first launch, held to the same expectation, which is what makes
        // the two launches equal.
        EXPECT_EQ (openedNames (c.arguments), expected) << c.arguments.joinIntoString (" ");
    }

    // A relative name reaching the running program is not looked up in its own folder.
    int calls = 0;
    // The running folder is the current directory and does hold this name, so a count of 0 cannot
    // come from a missing file.
    QSCommandLine::openHandedOver ("Piano.qspreset", [&] (const juce::URL&) { ++calls; });
    EXPECT_EQ (calls, 0);

    launchFolder.setAsCurrentWorkingDirectory();
}
} // namespace
