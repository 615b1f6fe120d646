/*
 * Tests the update check from the version comparison up to the dialog on the editor, against a
 * local server that supplies the version document. The fixture points the processor's settings at
 * that server and clears the opt-out, then tests either run a checker directly or open an editor
 * and wait for its dialog. The server's request list shows what was asked and how often, and a
 * recording desktop shows which pages would have opened. Answers have to be set before the check
 * or the editor starts, since the request follows from it.
 */
#include "QSUiTestSupport.h"

#include "core/QSDesktopServices.h"
#include "dialogs/QSModalManager.h"
#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSStoreSite.h"
#include "store/QSVersionChecker.h"
#include "support/QSRecordingDesktop.h"
#include "support/QSTestEnvironment.h"
#include "support/QSTestServer.h"
#include "ui/QSAudioProcessorEditor.h"

#include <gtest/gtest.h>

/*
    The update check as a user meets it: the editor window opens, asks the maker's site (the
    tests' own server) for the newest version, and shows the dialog only for a newer one; the
    dialog's buttons open the product page (through a recorder) or store "Don't ask again".
*/
namespace
{
// The path the checker asks for; answers are stored under it and requests are counted by it, so a
// check using another path would find no answer and count as none.
constexpr const char* versionsPath = "/quorelsampler-versions.json";

using qstest::RecordingDesktop;

// The members are built top to bottom and destroyed in reverse, so the server outlives the
// processor that sends requests to it. The destructor body runs before either goes, which lets the
// editor close while its processor is alive.
class VersionCheckTest : public ::testing::Test
{
protected:
    VersionCheckTest()
    {
        // An earlier test's "Don't ask again" stays in the file, which also answers as the
        // fallback set: the value is set, not removed.
        settings().setValue (QSSettingKeys::dontQueryForUpdate, false);
        // Each test has a server of its own, so its address is written anew every time; without it
        // the check would go to another site.
        settings().setValue (QSSettingKeys::storeSiteAddress, server.getAddress());
    }

    ~VersionCheckTest() override { closeEditor(); }

    juce::PropertiesFile& settings() { return *processor->getUserSettings(); }

    // ASSERT only leaves this helper when it fails: the failure is recorded, but the calling test
    // goes on.
    void answerVersions (const juce::String& body) { ASSERT_TRUE (server.setAnswer (versionsPath, 200, body)); }

    // Counts over the server's whole request list, so the number is a running total: it stays 1
    // when a second editor asks nothing.
    int numVersionRequests()
    {
        int count = 0;
        const auto requests = server.getRequests();

        for (int i = 0; i < requests.size(); ++i)
            if (requests[i]["path"].toString() == versionsPath)
                ++count;

        return count;
    }

    QSAudioProcessorEditor& showEditor()
    {
        // The qualified name is needed, as this method hides the free function of the same name.
        // The pointer is kept in the member for closeEditor.
        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    void closeEditor() { qsui::closeEditor (*processor, editor); }

    /** The update dialog on the editor's overlay, once shown; null when it did not come. */
    QSVersionChecker* waitForDialog (QSAudioProcessorEditor& window, int timeoutMs = 5000)
    {
        // The lambda writes its find here. A modal of another kind sets it back to null, so after
        // a timeout the result is null whatever else was on the overlay.
        QSVersionChecker* found = nullptr;
        qstest::pumpUntil (
            [&]
            {
                auto& manager = window.getModalManager();
                for (int i = 0; i < manager.getNumModals(); ++i)
                    if ((found = dynamic_cast<QSVersionChecker*> (manager.getModal (i))) != nullptr)
                        return true;
                return false;
            },
            timeoutMs);
        // A test expecting no dialog pays the full timeout, which is why such a call passes a
        // shorter one.
        return found;
    }

    qstest::TestServer server;
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
};

TEST (VersionComparison, TakesTheFirstThreeDottedNumbersOfTheOfferedVersion)
{
    struct Case
    {
        const char* offered;
        bool newer;
    };

    // The cases are placed around the running version 1.15.5. Parts compare as numbers, so 1.15.10
    // is newer though "10" sorts before "5" as text; a fourth part is ignored, and digits before
    // letters still count, as in 1.16beta. A leading letter or an empty middle part gives nothing
    // newer, and a number too large for 32 bits must still count as newer.
    const Case cases[] = {
        { "1.15.5", false },  { "1.15.4", false },   { "1.15.6", true },           { "1.16", true },     { "2", true },
        { "v1.16.0", false }, { "1.15.5.9", false }, { "1.15.10", true },          { "0.99.99", false }, { "", false },
        { "1..6", false },    { "1.16beta", true },  { "99999999999999.0", true },
    };

    for (const auto& c : cases)
    {
        QSVersionChecker::VersionInfo info { c.offered, {} };
        EXPECT_EQ (info.isNewerThanRunningVersion(), c.newer) << c.offered;
    }
}

TEST (StoreSite, TakesHttpsOrLoopbackHttpAndFallsBackToTheDefault)
{
    struct Case
    {
        const char* setting;
        const char* address;
    };

    // A trailing slash is dropped, so that paths starting with a slash can be appended. Plain http
    // passes only when the whole host is a loopback one: a longer host name that merely begins
    // like one falls back, as do a user name, a query and a missing scheme.
    const Case cases[] = {
        { "", QSStoreSite::defaultAddress },
        { "https://shop.example.org", "https://shop.example.org" },
        { "https://shop.example.org/", "https://shop.example.org" },
        { "http://127.0.0.1:8123", "http://127.0.0.1:8123" },
        { "http://localhost:8123", "http://localhost:8123" },
        { "http://shop.example.org", QSStoreSite::defaultAddress },
        { "http://127.0.0.1.evil.example", QSStoreSite::defaultAddress },
        { "ftp://127.0.0.1", QSStoreSite::defaultAddress },
        { "file:///etc", QSStoreSite::defaultAddress },
        { "https://user@shop.example.org", QSStoreSite::defaultAddress },
        { "https://shop.example.org/store?x=1", QSStoreSite::defaultAddress },
        { "shop.example.org", QSStoreSite::defaultAddress },
    };

    juce::PropertySet settings;

    for (const auto& c : cases)
    {
        // One set serves all cases; each setValue replaces the previous address.
        settings.setValue (QSSettingKeys::storeSiteAddress, c.setting);
        EXPECT_EQ (QSStoreSite::getAddress (&settings), juce::String (c.address)) << c.setting;
    }

    // Without any settings the default has to come out too, not a crash or an empty address.
    EXPECT_EQ (QSStoreSite::getAddress (nullptr), juce::String (QSStoreSite::defaultAddress));
}

TEST_F (VersionCheckTest, AnswersOfTheSiteDecideWhetherTheDialogIsFilled)
{
    ASSERT_TRUE (server.isRunning());

    struct Case
    {
        const char* body;
        bool shown;
        const char* notes;
    };

    // A lettered tag, an empty tag, an array instead of an object and a page that is not JSON all
    // count as no newer version. Missing notes do not hold the dialog back; they only leave its
    // text empty.
    const Case cases[] = {
        { R"({"tag_name": "1.15.5", "body": "same"})", false, "" },
        { R"({"tag_name": "1.15.4", "body": "older"})", false, "" },
        { R"({"tag_name": "1.16", "body": "minor"})", true, "minor" },
        { R"({"tag_name": "2", "body": "major"})", true, "major" },
        { R"({"tag_name": "v1.16.0", "body": "lettered"})", false, "" },
        { R"({"tag_name": "1.16.0"})", true, "" },
        { R"({"tag_name": "", "body": "no tag"})", false, "" },
        { R"(["1.16.0"])", false, "" },
        { "<html>not json</html>", false, "" },
    };

    for (const auto& c : cases)
    {
        answerVersions (c.body);
        // The checker is made afresh for each answer and without an editor, so no text from the
        // previous case can remain. The check runs first and returns its verdict; showAnswer then
        // fills the labels from what it found.
        QSVersionChecker checker (*processor);
        EXPECT_EQ (checker.checkForNewVersion(), c.shown) << c.body;

        checker.showAnswer();
        if (c.shown)
        {
            // The title quotes the tag as the site wrote it: "2" stays "2" and is not filled up to
            // three parts.
            const auto version = juce::JSON::parse (c.body)["tag_name"].toString();
            EXPECT_EQ (checker.titleLabel.getText(), "Quorel Sampler Version " + version) << c.body;
            EXPECT_EQ (checker.releaseNotes.getText(), juce::String (c.notes)) << c.body;
        }
        else
        {
            EXPECT_TRUE (checker.titleLabel.getText().isEmpty()) << c.body;
        }
    }

    // A status the site answers with is not looked at; a document past the size cap is no answer.
    ASSERT_TRUE (server.setAnswer (versionsPath, 500, R"({"tag_name": "1.16.0"})"));
    EXPECT_TRUE (QSVersionChecker (*processor).checkForNewVersion());
    // The notes alone are as long as the cap, so the JSON around them pushes the document past it.
    // The version in it is newer, so only the size can explain the refusal.
    ASSERT_TRUE (server.setAnswer (versionsPath, 200,
                                   R"({"tag_name": "1.16.0", "body": ")"
                                       + juce::String::repeatedString ("x", QSVersionChecker::maximumDocumentBytes) + "\"}"));
    EXPECT_FALSE (QSVersionChecker (*processor).checkForNewVersion());

    // A dropped connection, a short body and a site nobody answers at: no answer, within bounds.
    auto* dropped = new juce::DynamicObject();
    dropped->setProperty ("drop", true);
    ASSERT_TRUE (server.setAnswer (versionsPath, juce::var (dropped)));
    EXPECT_FALSE (QSVersionChecker (*processor).checkForNewVersion());

    auto* shortBody = new juce::DynamicObject();
    shortBody->setProperty ("body", R"({"tag_name": "1.16.0")");
    shortBody->setProperty ("short", true);
    ASSERT_TRUE (server.setAnswer (versionsPath, juce::var (shortBody)));
    EXPECT_FALSE (QSVersionChecker (*processor).checkForNewVersion());

    settings().setValue (QSSettingKeys::storeSiteAddress, "http://127.0.0.1:1");
    // The counter is an unsigned 32-bit number, so the subtraction further down stays right even
    // when it wraps in between.
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (QSVersionChecker (*processor).checkForNewVersion());
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);
}

TEST_F (VersionCheckTest, QueryNamesTheSystemTheVersionTheFormatAndTheHostInThatOrder)
{
    answerVersions (R"({"tag_name": "1.15.5"})");

    // Made as JUCE's standalone holder makes the processor.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    QSAudioProcessor standalone;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    // This second processor gets the address through its own settings; the fixture set it on the
    // first one.
    standalone.getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, server.getAddress());

    EXPECT_FALSE (QSVersionChecker (standalone).checkForNewVersion());

    const auto requests = server.getRequests();
    // The fixture's processor has no editor here and sends nothing, so the one request is the
    // standalone's. ASSERT guards the indexing that follows.
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["method"].toString(), "GET");
    EXPECT_EQ (requests[0]["path"].toString(), versionsPath);

    const auto query = requests[0]["query"];
    // The query arrives as a list of name and value pairs, which keeps the order so that it can be
    // compared by index.
    const char* expected[][2] = { { "os", "Linux" }, { "version", "1.15.5" }, { "format", "Standalone" }, { "host", "Unknown" } };
    ASSERT_EQ (query.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (query[i][0].toString(), expected[i][0]);
        EXPECT_EQ (query[i][1].toString(), expected[i][1]);
    }
}

TEST_F (VersionCheckTest, EditorShowsANewerVersionAndCancelWithTheToggleStopsTheNextQuery)
{
    // Takes the place of the real desktop while it is in scope, so an opened page lands in its
    // urls and no browser starts.
    RecordingDesktop desktop;
    // In a raw string the \n stays two characters; the JSON parser turns it into the line break
    // expected in the notes.
    answerVersions (R"({"tag_name": "1.16.0", "body": "Faster loading.\nA new reverb."})");

    auto& window = showEditor();
    auto* dialog = waitForDialog (window);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getWidth(), 500);
    EXPECT_EQ (dialog->getHeight(), 280);
    EXPECT_EQ (dialog->titleLabel.getText(), "Quorel Sampler Version 1.16.0");
    EXPECT_EQ (dialog->messageLabel.getText(), "A new version is available - would you like to download it?");
    EXPECT_EQ (dialog->releaseNotes.getText(), "Faster loading.\nA new reverb.");
    // In the 500 wide dialog the texts and notes end at 490, 10 before the edge. The buttons keep
    // 30 from either side, and the toggle starts 5 below Cancel.
    EXPECT_EQ (dialog->titleLabel.getBounds(), juce::Rectangle<int> (36, 10, 454, 25));
    EXPECT_EQ (dialog->messageLabel.getBounds(), juce::Rectangle<int> (36, 40, 454, 25));
    EXPECT_EQ (dialog->releaseNotes.getBounds(), juce::Rectangle<int> (10, 84, 480, 116));
    EXPECT_EQ (dialog->downloadButton.getBounds(), juce::Rectangle<int> (30, 210, 200, 35));
    EXPECT_EQ (dialog->cancelButton.getBounds(), juce::Rectangle<int> (270, 210, 200, 35));
    EXPECT_EQ (dialog->dontAskToggle.getBounds(), juce::Rectangle<int> (270, 250, 200, 20));
    EXPECT_FALSE (dialog->dontAskToggle.getToggleState());
    qsui::saveSnapshot (*dialog, "update-dialog");
    qsui::saveSnapshot (window, "update-dialog-on-editor");

    dialog->dontAskToggle.setToggleState (true, juce::dontSendNotification);
    // triggerClick posts a message and returns, so nothing has happened yet; the pump below lets
    // the click arrive and the dialog go.
    dialog->cancelButton.triggerClick();
    qstest::pumpUntil ([&] { return window.getModalManager().getNumModals() == 0; });
    EXPECT_EQ (window.getModalManager().getNumModals(), 0);
    // The fallback here is false, so a value that was never stored fails the test.
    EXPECT_TRUE (settings().getBoolValue (QSSettingKeys::dontQueryForUpdate, false));
    EXPECT_TRUE (desktop.urls.isEmpty());
    EXPECT_EQ (numVersionRequests(), 1);

    // The next editor window asks nothing.
    closeEditor();
    auto& again = showEditor();
    EXPECT_EQ (waitForDialog (again, 1500), nullptr);
    EXPECT_EQ (numVersionRequests(), 1);
}

TEST_F (VersionCheckTest, DownloadOpensTheProductPageAndStoresNothing)
{
    RecordingDesktop desktop;
    answerVersions (R"({"tag_name": "2.0.0", "body": "notes"})");

    auto& window = showEditor();
    auto* dialog = waitForDialog (window);
    ASSERT_NE (dialog, nullptr);

    // Ticked on purpose: Download must leave the setting alone even so.
    dialog->dontAskToggle.setToggleState (true, juce::dontSendNotification);
    dialog->downloadButton.triggerClick();
    // Waits for both effects, so the test does not depend on which of them comes first.
    qstest::pumpUntil ([&] { return !desktop.urls.isEmpty() && window.getModalManager().getNumModals() == 0; });

    EXPECT_EQ (desktop.urls, juce::StringArray { server.getAddress() + "/product/quorel-sampler-plugin/" });
    EXPECT_EQ (window.getModalManager().getNumModals(), 0);
    // The fallback is true, so this passes only when the false stored by the fixture is still
    // there.
    EXPECT_FALSE (settings().getBoolValue (QSSettingKeys::dontQueryForUpdate, true));
}

TEST_F (VersionCheckTest, AnAnswerArrivingAfterTheEditorClosedIsDropped)
{
    // The last argument holds the answer back, so there is time to close the window while the
    // request is under way.
    ASSERT_TRUE (server.setAnswer (versionsPath, 200, R"({"tag_name": "2.0.0"})", 0.4));

    showEditor();
    // Closing earlier could end the check before it had asked, and then no late answer would be
    // tested.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return numVersionRequests() == 1; }));
    closeEditor();

    // The worker's answer comes after the window went; nothing of the editor may be reached.
    qstest::pumpFor (800);
    EXPECT_EQ (processor->getActiveEditor(), nullptr);
}

TEST (DesktopServices, OnlyWebAddressesAreHandedToTheBrowser)
{
    EXPECT_TRUE (QSDesktopServices::isOpenableUrl (juce::URL ("https://tenvorick.example/product/")));
    EXPECT_TRUE (QSDesktopServices::isOpenableUrl (juce::URL ("http://127.0.0.1:9/x")));
    EXPECT_FALSE (QSDesktopServices::isOpenableUrl (juce::URL ("file:///usr/bin/xterm")));
    EXPECT_FALSE (QSDesktopServices::isOpenableUrl (juce::URL ("/usr/bin/xterm")));
    EXPECT_FALSE (QSDesktopServices::isOpenableUrl (juce::URL ("javascript:alert(1)")));
    // No recorder is in place here, so the refusal must come from the service itself, before
    // anything is started.
    EXPECT_FALSE (QSDesktopServices::get().openUrl (juce::URL ("file:///usr/bin/xterm")));
}
} // namespace
