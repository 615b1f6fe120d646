#include "QSUiTestSupport.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSSpecifySampleLibraryLocationModal.h"
#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"
#include "store/QSStoreTestSupport.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSMainViewScreen.h"
#include "ui/store/QSLoginModal.h"
#include "ui/store/QSMyAccountModal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

/*
    The store's sign-in, registration and account dialogs as a user meets them: an editor whose
    store client talks to the tests' own store on 127.0.0.1, the dialogs opened from the FILE...
    menu, driven by their buttons, fields and the Return key, and checked in what the overlay
    shows, what the store received and what the desktop was asked to open.
*/
namespace
{
using qstest::accountEmail;
using qstest::accountPassword;

constexpr const char* registerPath = "/store/api/auth/register";
constexpr const char* loginPath = "/store/api/auth/login";

class LoginDialogTest : public ::testing::Test
{
protected:
    LoginDialogTest()
    {
        EXPECT_TRUE (store.started);
        processor->getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, store.getAddress());
        editor = qsui::showEditor (*processor);
        // Focused as after the user's click on it, so that the fields and buttons can take the keys.
        editor->toFront (true);
        qstest::pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 3000);
        // Past the editor's start-up, which asks for a library folder when none is usable.
        qstest::pumpFor (300);
    }

    ~LoginDialogTest() override
    {
        // The sign-in lives in the shared settings file: the next test starts signed out.
        processor->onlineManager.logout();
        processor->getUserSettings()->removeValue (QSSettingKeys::storeSiteAddress);
        useUsableLibraryFolder();
        qsui::closeEditor (*processor, editor);
    }

    /** The library folder setting as a start-up reads it; an empty one is no folder chosen. */
    void useLibraryFolder (const juce::String& path)
    {
        processor->getUserSettings()->setValue (QSFileManager::libraryFolderSettingKey, path);
        processor->fileManager.loadSampleLibraryDirectorySetting();
    }

    /** The default folder chosen as the user chooses one. */
    void useUsableLibraryFolder()
    {
        processor->fileManager.setSampleLibraryDirectory (getDefaultSampleLibraryFolder().getFullPathName(), {});
    }

    int libraryFolderStatus() { return processor->fileManager.getLoadingState().libraryFolderStatus.load(); }

    QSMainViewScreen& screen() { return editor->getMainScreen(); }
    QSModalManager& overlay() { return editor->getModalManager(); }

    template <typename Dialog>
    Dialog* top()
    {
        const int n = overlay().getNumModals();
        return n > 0 ? dynamic_cast<Dialog*> (overlay().getModal (n - 1)) : nullptr;
    }

    /** The FILE... menu item with that text, run as the menu runs a choice. */
    void choose (const juce::String& text)
    {
        for (juce::PopupMenu::MenuItemIterator it (screen().getOptionsMenu().menu, true); it.next();)
            if (it.getItem().text == text)
            {
                screen().handleOptionsMenuResult (it.getItem().itemID);
                return;
            }

        ADD_FAILURE() << "no menu item " << text;
    }

    QSLoginModal* openLoginFromMenu()
    {
        choose ("Login...");
        return top<QSLoginModal>();
    }

    /** The text of the message on top, or empty when the top dialog is no message. */
    juce::String topMessage()
    {
        auto* message = top<QSSimpleMessageModal>();
        return message != nullptr ? message->messageLabel.getText() : juce::String();
    }

    void dismissMessage()
    {
        auto* message = top<QSSimpleMessageModal>();
        ASSERT_NE (message, nullptr);
        click (message->button);
    }

    void clickBeside()
    {
        overlay().mouseDown (
            qsui::mouseEvent (overlay(), { 3.0f, 3.0f }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    }

    /** A click as the button delivers it: on the message loop after the press. */
    static void click (juce::Button& button)
    {
        button.triggerClick();
        qstest::pumpFor (30);
    }

    /** Return pressed in the field, as the keyboard delivers it to the focused editor. */
    static void pressReturn (juce::TextEditor& field)
    {
        field.grabKeyboardFocus();
        field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        qstest::pumpFor (30);
    }

    /** Signs in through the store client, and waits for the catalog and purchases that follow. */
    bool signIn()
    {
        processor->onlineManager.login (accountEmail, accountPassword);
        return qstest::pumpUntil ([&] { return processor->onlineManager.isLoggedIn(); }, 10000)
               && qstest::pumpUntil ([&] { return !store.requestsTo ("/store/api/products/purchased").empty(); }, 10000);
    }

    qstest::TestStore store;
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
};

/** Which of the four pages are visible, in page order. */
juce::String visiblePages (QSLoginModal& modal)
{
    juce::String shown;
    shown << (modal.step1Panel.isVisible() ? "0" : "") << (modal.registerPanel.isVisible() ? "1" : "")
          << (modal.loginPanel->isVisible() ? "2" : "") << (modal.forgotPasswordPanel.isVisible() ? "3" : "");
    return shown;
}

TEST_F (LoginDialogTest, TheMenuOpensTheAccountQuestionAndItsButtonsWalkThePages)
{
    overlay().showMessage ("beneath");
    auto* modal = openLoginFromMenu();
    ASSERT_NE (modal, nullptr);
    EXPECT_TRUE (modal->isLoginModal());
    // The editor's overlay is 375 high: the tall form.
    EXPECT_EQ (modal->getWidth(), 400);
    EXPECT_EQ (modal->getHeight(), 180);

    auto& step1 = modal->step1Panel;
    EXPECT_EQ (step1.titleLabel.getText(), "ACCOUNT");
    EXPECT_EQ (step1.textLabel.getText(), "In order to download samples within Quorel Sampler, you must have a free Quorel "
                                          "Sampler account. Do you already have an account?");
    EXPECT_EQ (step1.yesButton.getButtonText(), "YES");
    EXPECT_EQ (step1.noButton.getButtonText(), "NO, SIGN ME UP");
    EXPECT_TRUE (step1.backButton.isShowing());
    EXPECT_EQ (step1.backButton.getBounds(), juce::Rectangle<int> (10, 10, 46, 36));
    EXPECT_EQ (step1.titleLabel.getBounds().getCentreX(), modal->getWidth() / 2);
    EXPECT_EQ (visiblePages (*modal), "0");
    for (auto* panel : { (juce::Component*) &step1, (juce::Component*) modal->loginPanel.get(),
                         (juce::Component*) &modal->registerPanel, (juce::Component*) &modal->forgotPasswordPanel })
        EXPECT_EQ (panel->getBounds(), modal->getLocalBounds());
    qsui::saveSnapshot (*editor, "login-account-question");

    // Every control of every page, in turn: page 3 never shows.
    click (step1.yesButton);
    EXPECT_EQ (visiblePages (*modal), "2");
    EXPECT_EQ (modal->loginPanel->titleLabel.getText(), "LOGIN");
    click (modal->loginPanel->backButton);
    EXPECT_EQ (visiblePages (*modal), "0");

    click (step1.noButton);
    EXPECT_EQ (visiblePages (*modal), "1");
    EXPECT_EQ (modal->registerPanel.titleLabel.getText(), "REGISTER");
    click (modal->registerPanel.backButton);
    EXPECT_EQ (visiblePages (*modal), "0");
    EXPECT_EQ (modal->getCurrentPage(), 0);

    // Outside the welcome the back arrow of the question closes the dialog, and only it.
    EXPECT_EQ (overlay().getNumModals(), 2);
    click (step1.backButton);
    ASSERT_EQ (overlay().getNumModals(), 1);
    EXPECT_EQ (topMessage(), "beneath");
}

TEST_F (LoginDialogTest, TheDialogIsTallOnlyOverAnOverlayOfAtLeast180)
{
    const struct
    {
        int overlayHeight, dialogHeight;
    } cases[] = { { 179, 150 }, { 180, 180 }, { 375, 180 } };

    for (const auto& c : cases)
    {
        overlay().setSize (editor->getWidth(), c.overlayHeight);
        auto* modal = openLoginFromMenu();
        ASSERT_NE (modal, nullptr);
        EXPECT_EQ (modal->getWidth(), 400) << c.overlayHeight;
        EXPECT_EQ (modal->getHeight(), c.dialogHeight) << c.overlayHeight;
        click (modal->step1Panel.yesButton);
        qsui::saveSnapshot (*modal, "login-panel-" + juce::String (c.dialogHeight) + "-high");
        overlay().closeAllModals();
    }
}

TEST_F (LoginDialogTest, BlankFieldsAreToldInOrderAndTheRestIsSentAsTyped)
{
    auto* modal = openLoginFromMenu();
    ASSERT_NE (modal, nullptr);
    click (modal->step1Panel.yesButton);
    auto& panel = *modal->loginPanel;

    const struct
    {
        const char* email;
        const char* password;
        const char* message;
    } cases[] = {
        { "", "", "Email can not be blank." },
        { "", "secret", "Email can not be blank." },
        { "someone@example.com", "", "Password can not be blank." },
    };

    for (const auto& c : cases)
    {
        panel.emailEditor.setText (c.email);
        panel.passwordEditor.setText (c.password);
        click (panel.loginButton);
        EXPECT_EQ (topMessage(), c.message) << c.email << " / " << c.password;
        EXPECT_EQ (overlay().getNumModals(), 2) << "the message stands over the dialog";
        dismissMessage();
        EXPECT_EQ (top<QSLoginModal>(), modal);
        EXPECT_EQ (panel.emailEditor.getText(), c.email) << "the typed texts stay";
        EXPECT_EQ (panel.passwordEditor.getText(), c.password);
    }

    qstest::pumpFor (100);
    EXPECT_TRUE (store.requestsTo (loginPath).empty());

    // Only emptiness is tested: blanks go to the store as they are, and its refusal is shown
    // over the dialog, which keeps its page and texts.
    panel.emailEditor.setText ("  ");
    panel.passwordEditor.setText ("secret");
    click (panel.loginButton);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return top<QSSimpleMessageModal>() != nullptr; }, 10000));
    const auto sent = store.requestsTo (loginPath);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].form["email"], "  ");
    EXPECT_EQ (sent[0].form["password"], "secret");
    EXPECT_EQ (topMessage(), "The username or password you entered does not match our records.");
    EXPECT_EQ (overlay().getNumModals(), 2);
    qsui::saveSnapshot (*editor, "login-refused");
    dismissMessage();
    EXPECT_EQ (top<QSLoginModal>(), modal);
    EXPECT_EQ (modal->getCurrentPage(), QSLoginModal::loginPage);
    EXPECT_EQ (panel.emailEditor.getText(), "  ");
    EXPECT_FALSE (processor->onlineManager.isLoggedIn());
}

TEST_F (LoginDialogTest, ReturnInThePasswordFieldSignsInAndClosesOnlyTheLoginDialog)
{
    overlay().showMessage ("beneath");
    auto* modal = openLoginFromMenu();
    ASSERT_NE (modal, nullptr);
    ASSERT_EQ (overlay().getNumModals(), 2);

    click (modal->step1Panel.yesButton);
    auto& panel = *modal->loginPanel;
    panel.emailEditor.setText (accountEmail);
    panel.passwordEditor.setText (accountPassword);
    qsui::saveSnapshot (*modal, "login-panel");
    qsui::saveSnapshot (*editor, "login-panel-over-editor");

    // Return in the e-mail field sends nothing.
    pressReturn (panel.emailEditor);
    qstest::pumpFor (200);
    EXPECT_TRUE (store.requestsTo (loginPath).empty());
    EXPECT_EQ (top<QSLoginModal>(), modal);

    // The sign-in's reply comes a moment after the request, as over a network: a reply within the
    // Return's own pump would close the dialog, panel and all, before its focus is looked at.
    const juce::String token ("eyJhbGciOiJIUzI1NiJ9.return-key.signature");
    store.grant (token);
    store.answer (loginPath, 200, qstest::TestStore::tokenReply (token), {}, false, 0.5);

    // The focus leaves the field for the form while the button rests until the answer.
    pressReturn (panel.passwordEditor);
    EXPECT_FALSE (panel.passwordEditor.hasKeyboardFocus (false));
    EXPECT_TRUE (panel.hasKeyboardFocus (true));
    ASSERT_TRUE (qstest::pumpUntil ([&] { return top<QSLoginModal>() == nullptr; }, 10000));
    EXPECT_TRUE (processor->onlineManager.isLoggedIn());
    EXPECT_EQ (processor->onlineManager.getLoginEmail(), accountEmail);
    EXPECT_EQ (store.requestsTo (loginPath).size(), 1u);
    ASSERT_EQ (overlay().getNumModals(), 1);
    EXPECT_EQ (topMessage(), "beneath");
}

TEST_F (LoginDialogTest, WhileASignInIsUnansweredTheButtonRestsAndTheBusyBarRuns)
{
    auto* modal = openLoginFromMenu();
    ASSERT_NE (modal, nullptr);
    click (modal->step1Panel.yesButton);
    auto& panel = *modal->loginPanel;
    EXPECT_FALSE (panel.busyBar.isVisible());

    // A slow refusal: the user clicks three times while it is on its way.
    store.answer (loginPath, 403, R"({"code":"bad_credentials","message":"Wrong password."})", {}, false, 1.5);
    panel.emailEditor.setText (accountEmail);
    panel.passwordEditor.setText ("wrong");
    panel.loginButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !panel.loginButton.isEnabled(); }, 10000));
    EXPECT_TRUE (panel.busyBar.isShowing());
    EXPECT_GT (panel.busyBar.getWidth(), 0);
    EXPECT_FALSE (panel.busyBar.getBounds().intersects (panel.loginButton.getBounds()));
    qsui::saveSnapshot (*modal, "login-panel-busy");

    panel.loginButton.triggerClick();
    panel.loginButton.triggerClick();
    pressReturn (panel.passwordEditor);

    // The answer ends the wait: the message is shown, the button is live and the bar gone.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return top<QSSimpleMessageModal>() != nullptr; }, 10000));
    EXPECT_TRUE (panel.loginButton.isEnabled());
    EXPECT_TRUE (panel.loginButton.hasKeyboardFocus (false)) << "where Return put it";
    EXPECT_FALSE (panel.busyBar.isVisible());
    EXPECT_EQ (store.requestsTo (loginPath).size(), 1u) << "one request for four presses";
}

TEST_F (LoginDialogTest, ASignInFromElsewhereOrTheLoginCheckConfirmingItClosesTheOpenDialog)
{
    auto* modal = openLoginFromMenu();
    ASSERT_NE (modal, nullptr);
    ASSERT_TRUE (signIn());
    EXPECT_EQ (overlay().getNumModals(), 0);

    // The stored token has two hours left: the check confirms it without asking the store.
    juce::Component::SafePointer<QSLoginModal> again (QSLoginModal::show (*processor, overlay(), false).get());
    ASSERT_NE (again, nullptr);
    processor->onlineManager.checkLoginAndRefreshCatalog();
    EXPECT_TRUE (qstest::pumpUntil ([&] { return overlay().getNumModals() == 0; }, 10000));
    EXPECT_EQ (again, nullptr) << "released with its close";
}

TEST_F (LoginDialogTest, ForgotPasswordOpensTheSitesPageWithoutTheToken)
{
    ASSERT_TRUE (signIn());
    qsui::RecordingDesktop desktop;
    auto modal = QSLoginModal::show (*processor, overlay(), false);
    modal->showPage (QSLoginModal::loginPage);
    EXPECT_EQ (modal->loginPanel->forgotPasswordLink.getButtonText(), "Forgot password");
    click (modal->loginPanel->forgotPasswordLink);
    EXPECT_EQ (desktop.urls, juce::StringArray { store.getAddress() + "/my-account/lost-password/" });
    EXPECT_FALSE (modal->isClosed);
}

TEST_F (LoginDialogTest, ASignInReplyNestedTooDeepToParseIsToldAndSignsNobodyIn)
{
    // 100,000 levels overflowed the parser's stack on the message thread.
    const auto deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    store.answer (loginPath, 200, deep);

    auto* modal = openLoginFromMenu();
    ASSERT_NE (modal, nullptr);
    click (modal->step1Panel.yesButton);
    auto& panel = *modal->loginPanel;
    panel.emailEditor.setText (accountEmail);
    panel.passwordEditor.setText (accountPassword);
    click (panel.loginButton);

    ASSERT_TRUE (qstest::pumpUntil ([&] { return top<QSSimpleMessageModal>() != nullptr; }, 10000));
    EXPECT_EQ (topMessage(), "Unable to parse the Quorel Samples server's response.");
    EXPECT_FALSE (processor->onlineManager.isLoggedIn());
    dismissMessage();
    EXPECT_EQ (top<QSLoginModal>(), modal) << "the form stays for another try";
}

/** What the store client told, in order. */
struct StoreEvents : QSOnlineManager::Listener
{
    juce::StringArray events;

    void userLoggedIn() override { events.add ("userLoggedIn"); }
    void userLoggedOut() override { events.add ("userLoggedOut"); }
    void serverErrorOccurred (juce::String message) override { events.add ("serverError: " + message); }
};

TEST_F (LoginDialogTest, ASignInQueuedBehindATrickledCatalogWaitsAtMostTheRequestDeadline)
{
    // A catalog that would take a minute to come: 60 pieces of 64 KiB, a second apart.
    const auto slow = qstest::makeScratchFolder ("replies").getChildFile ("trickled-catalog.json");
    {
        juce::FileOutputStream out (slow);
        out.setPosition (0);
        out.truncate();
        out << "[" << juce::String::repeatedString (" ", 60 * 65536 - 2) << "]";
    }
    ASSERT_TRUE (store.server.serveFile ("/store/product_catalog.json", slow, 200, false, 1.0));

    StoreEvents told;
    processor->onlineManager.addListener (&told);
    processor->onlineManager.requestCatalog();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !store.requestsTo ("/store/product_catalog.json").empty(); }, 10000));

    auto* modal = openLoginFromMenu();
    ASSERT_NE (modal, nullptr);
    click (modal->step1Panel.yesButton);
    modal->loginPanel->emailEditor.setText (accountEmail);
    modal->loginPanel->passwordEditor.setText (accountPassword);
    click (modal->loginPanel->loginButton);

    // The catalog is cut 30 s after its start; the sign-in behind it then goes through.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return processor->onlineManager.isLoggedIn(); }, 45000));
    ASSERT_FALSE (told.events.isEmpty());
    EXPECT_EQ (told.events[0], "serverError: The server did not answer within 30 seconds.");
    EXPECT_EQ (top<QSLoginModal>(), nullptr);
    processor->onlineManager.removeListener (&told);
}

TEST_F (LoginDialogTest, ASignOutWhileTheLoginChecksRefreshIsOnItsWayStaysASignOut)
{
    ASSERT_TRUE (signIn());

    // Less than the hour left: the check BROWSE makes asks for a new token, which comes late.
    processor->getUserSettings()->setValue (QSOnlineManager::loginExpiryKey, juce::Time::currentTimeMillis() + 1000);
    processor->getUserSettings()->saveIfNeeded();
    const juce::String renewed ("eyJhbGciOiJIUzI1NiJ9.late-refresh.signature");
    store.grant (renewed);
    store.answer ("/store/api/auth/refresh", 200, qstest::TestStore::tokenReply (renewed), {}, false, 0.5);
    store.answer ("/store/product_catalog.json", 200, R"([{"id": 71, "title": "Asked After"}])");
    store.server.clearRequests();

    StoreEvents told;
    processor->onlineManager.addListener (&told);
    screen().browseButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return !store.requestsTo ("/store/api/auth/refresh").empty(); }, 10000));
    choose ("Logout...");
    ASSERT_FALSE (processor->onlineManager.isLoggedIn());

    // One worker answers in order: once a catalog asked for now is in, the refresh reply was handled.
    processor->onlineManager.requestCatalog();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->onlineManager.getProductById ("71") != nullptr; }, 10000));

    EXPECT_FALSE (processor->onlineManager.isLoggedIn());
    EXPECT_EQ (told.events.joinIntoString ("|"), "userLoggedOut");
    EXPECT_FALSE (processor->getUserSettings()->containsKey (QSOnlineManager::loginTokenKey));
    EXPECT_FALSE (getApplicationDataFolder().getChildFile (QSOnlineManager::lockFileName).exists()) << "the check's hold ended";
    processor->onlineManager.removeListener (&told);
}

//==============================================================================
// Registration

TEST_F (LoginDialogTest, RegistrationChecksAreToldInOrderAndPassingOnesSendTheFormAsTyped)
{
    auto* modal = openLoginFromMenu();
    ASSERT_NE (modal, nullptr);
    click (modal->step1Panel.noButton);
    auto& panel = modal->registerPanel;
    EXPECT_EQ (panel.firstNameEditor.getTextToShowWhenEmpty(), "First Name");
    EXPECT_EQ (panel.retypePasswordEditor.getTextToShowWhenEmpty(), "Re-type password");
    qsui::saveSnapshot (*modal, "register-panel");

    const struct
    {
        const char* email;
        const char* password;
        const char* retyped;
        const char* message;
    } cases[] = {
        { "", "", "", "Email can not be blank." },
        { "", "Secret", "Secret", "Email can not be blank." },
        { "new@example.com", "", "", "Password can not be blank." },
        { "new@example.com", "", "Secret", "Password can not be blank." },
        { "new@example.com", "Secret", "secret", "The two passwords you entered do not match." },
        { "new@example.com", "Secret", "", "The two passwords you entered do not match." },
    };

    for (const auto& c : cases)
    {
        panel.emailEditor.setText (c.email);
        panel.passwordEditor.setText (c.password);
        panel.retypePasswordEditor.setText (c.retyped);
        click (panel.registerButton);
        EXPECT_EQ (topMessage(), c.message) << c.email << " / " << c.password << " / " << c.retyped;
        dismissMessage();
        EXPECT_EQ (top<QSLoginModal>(), modal);
        EXPECT_EQ (panel.retypePasswordEditor.getText(), c.retyped);
    }

    // Return in the first password field sends nothing; in the second it submits.
    store.answer (registerPath, 422, R"({"errors": {"email": ["Taken.", "Really."], "password": ["Too short."]}})");
    panel.emailEditor.setText (" new@example.com");
    panel.passwordEditor.setText ("Secret");
    panel.retypePasswordEditor.setText ("Secret");
    pressReturn (panel.passwordEditor);
    qstest::pumpFor (200);
    EXPECT_TRUE (store.requestsTo (registerPath).empty());
    EXPECT_EQ (top<QSLoginModal>(), modal);

    pressReturn (panel.retypePasswordEditor);
    EXPECT_TRUE (panel.registerButton.hasKeyboardFocus (false));
    ASSERT_TRUE (qstest::pumpUntil ([&] { return top<QSSimpleMessageModal>() != nullptr; }, 10000));
    const auto sent = store.requestsTo (registerPath);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].formNames, (juce::StringArray { "email", "password", "first_name", "last_name" }));
    EXPECT_EQ (sent[0].formValues, (juce::StringArray { " new@example.com", "Secret", "", "" }));

    // The store's field errors, joined; the form stays for another try.
    EXPECT_EQ (topMessage(), "Taken. Really. Too short. ");
    dismissMessage();
    EXPECT_EQ (top<QSLoginModal>(), modal);
    EXPECT_EQ (modal->getCurrentPage(), QSLoginModal::registerPage);
    EXPECT_EQ (panel.emailEditor.getText(), " new@example.com");
}

TEST_F (LoginDialogTest, TheRegisterPagesHintsReadOnScreenInTheirEmptyFields)
{
    auto* modal = openLoginFromMenu();
    ASSERT_NE (modal, nullptr);
    click (modal->step1Panel.noButton);
    auto& panel = modal->registerPanel;
    ASSERT_TRUE (qstest::pumpUntil ([&] { return panel.isShowing(); }, 10000));
    const auto shown = qsui::captureShown (*modal, "register-panel-screen");

    for (auto* field : { &panel.firstNameEditor, &panel.lastNameEditor, &panel.emailEditor, &panel.passwordEditor,
                         &panel.retypePasswordEditor })
    {
        ASSERT_TRUE (field->isEmpty());
        const auto area = modal->getLocalArea (field, field->getLocalBounds().reduced (3));
        EXPECT_GE (qsui::textContrast (shown, area), 4.5) << field->getTextToShowWhenEmpty();
    }
}

TEST_F (LoginDialogTest, OnlyARegistrationThatSignedInCountsAsOne)
{
    const struct
    {
        int status;
        juce::String body;
        juce::String message;
    } cases[] = {
        // A success status other than 200 carries no token the client takes: nobody is signed in.
        { 201, "", QSRegisterPanel::unknownErrorMessage },
        { 500, "", QSRegisterPanel::unknownErrorMessage },
        { 200, R"({"message": "Closed for now"})", "Server response: Closed for now" },
    };

    for (const auto& c : cases)
    {
        store.answer (registerPath, c.status, c.body);
        auto* modal = openLoginFromMenu();
        ASSERT_NE (modal, nullptr);
        click (modal->step1Panel.noButton);
        auto& panel = modal->registerPanel;
        panel.emailEditor.setText ("new@example.com");
        panel.passwordEditor.setText ("Secret");
        panel.retypePasswordEditor.setText ("Secret");
        click (panel.registerButton);

        ASSERT_TRUE (qstest::pumpUntil ([&] { return top<QSSimpleMessageModal>() != nullptr; }, 10000)) << c.status;
        EXPECT_EQ (topMessage(), c.message) << c.status;
        EXPECT_EQ (overlay().getNumModals(), 2) << c.status;
        EXPECT_FALSE (processor->onlineManager.isLoggedIn());
        overlay().closeAllModals();
    }
}

TEST_F (LoginDialogTest, ASuccessfulRegistrationIsToldAndEndsTheDialogEvenInTheWelcome)
{
    // The store's own service knows the token, so the catalog requests that follow keep the sign-in.
    const juce::String token ("eyJhbGciOiJIUzI1NiJ9.registered.signature");
    store.grant (token);
    store.answer (registerPath, 200, qstest::TestStore::tokenReply (token));
    useLibraryFolder ({});
    ASSERT_EQ (libraryFolderStatus(), QSFileManager::libraryFolderNotConfigured);

    QSLoginModal::show (*processor, overlay(), true);
    auto* modal = top<QSLoginModal>();
    ASSERT_NE (modal, nullptr);
    click (modal->step1Panel.noButton);
    auto& panel = modal->registerPanel;
    panel.firstNameEditor.setText ("Ada");
    panel.lastNameEditor.setText ("Lovelace");
    panel.emailEditor.setText ("new@example.com");
    panel.passwordEditor.setText ("Secret");
    panel.retypePasswordEditor.setText ("Secret");
    pressReturn (panel.retypePasswordEditor);

    ASSERT_TRUE (qstest::pumpUntil ([&] { return top<QSLoginModal>() == nullptr && overlay().getNumModals() > 0; }, 10000));
    qstest::pumpFor (100);
    ASSERT_EQ (overlay().getNumModals(), 1) << "no library-location step follows a registration";
    EXPECT_EQ (topMessage(),
               "Registration successful. Welcome! Click the BROWSE button in the header to go to the Sample Library.");
    EXPECT_TRUE (processor->onlineManager.isLoggedIn());
    EXPECT_EQ (processor->onlineManager.getLoginEmail(), "new@example.com");
    const auto sent = store.requestsTo (registerPath);
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].formValues, (juce::StringArray { "new@example.com", "Secret", "Ada", "Lovelace" }));
}

TEST_F (LoginDialogTest, ARegistrationReplyAfterTheDialogClosedIsDropped)
{
    // Once with the dialog released by the close, once with its opener still holding it.
    for (const bool openerHoldsIt : { false, true })
    {
        processor->onlineManager.logout();
        store.grant ("eyJhbGciOiJIUzI1NiJ9.late.signature");
        ASSERT_TRUE (store.server.setAnswer (registerPath, 200,
                                             qstest::TestStore::tokenReply ("eyJhbGciOiJIUzI1NiJ9.late.signature"), 0.5));
        auto held = QSLoginModal::show (*processor, overlay(), false);
        juce::Component::SafePointer<QSLoginModal> watched (held.get());
        if (!openerHoldsIt)
            held.reset();

        watched->showPage (QSLoginModal::registerPage);
        auto& panel = watched->registerPanel;
        panel.emailEditor.setText ("late@example.com");
        panel.passwordEditor.setText ("Secret");
        panel.retypePasswordEditor.setText ("Secret");
        click (panel.registerButton);
        ASSERT_TRUE (qstest::pumpUntil ([&] { return !store.requestsTo (registerPath).empty(); }, 5000));

        clickBeside();
        EXPECT_EQ (overlay().getNumModals(), 0);
        EXPECT_EQ (watched == nullptr, !openerHoldsIt);

        // The reply signs the account in; nothing of the dialog answers it.
        ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->onlineManager.isLoggedIn(); }, 10000)) << openerHoldsIt;
        qstest::pumpFor (100);
        EXPECT_EQ (overlay().getNumModals(), 0) << openerHoldsIt;

        // Nor does a refused sign-in show anything for a closed dialog.
        processor->onlineManager.login (accountEmail, "wrong");
        ASSERT_TRUE (qstest::pumpUntil ([&] { return store.requestsTo (loginPath).size() == 1; }, 10000));
        qstest::pumpFor (300);
        EXPECT_EQ (overlay().getNumModals(), 0) << openerHoldsIt;
        store.server.clearRequests();
    }
}

//==============================================================================
// The welcome

TEST_F (LoginDialogTest, InTheWelcomeTheQuestionHasNoBackArrowAndASignInLeadsToTheLibraryLocation)
{
    useLibraryFolder (qstest::makeScratchFolder ("away").getChildFile ("missing").getFullPathName());
    ASSERT_EQ (libraryFolderStatus(), QSFileManager::libraryFolderMissing);
    overlay().showMessage ("beneath");
    QSLoginModal::show (*processor, overlay(), true);
    auto* modal = top<QSLoginModal>();
    ASSERT_NE (modal, nullptr);
    juce::Component::SafePointer<QSLoginModal> watched (modal);
    EXPECT_EQ (modal->getHeight(), 180);

    auto& step1 = modal->step1Panel;
    EXPECT_EQ (step1.titleLabel.getText(), "WELCOME - STEP 1/2");
    EXPECT_EQ (step1.backButton.getParentComponent(), nullptr);
    EXPECT_FALSE (step1.backButton.isShowing());
    EXPECT_EQ (step1.titleLabel.getBounds().getCentreX(), modal->getWidth() / 2) << "the title stays centred";
    qsui::saveSnapshot (*modal, "login-welcome-question");

    click (step1.yesButton);
    auto& panel = *modal->loginPanel;
    panel.emailEditor.setText (accountEmail);
    panel.passwordEditor.setText (accountPassword);
    pressReturn (panel.passwordEditor);

    ASSERT_TRUE (qstest::pumpUntil ([&] { return top<QSSpecifySampleLibraryLocationModal>() != nullptr; }, 10000));
    auto* step = top<QSSpecifySampleLibraryLocationModal>();
    EXPECT_EQ (overlay().getNumModals(), 1) << "the next step replaces every dialog";
    EXPECT_EQ (watched, nullptr) << "the sign-in dialog went with the others";
    EXPECT_EQ (step->titleLabel.getText(), "WELCOME - STEP 2/2");
    EXPECT_EQ (step->getWidth(), 400);
    EXPECT_EQ (step->getHeight(), 180);
    overlay().closeAllModals();

    // With a usable folder the sign-in only closes the dialog.
    processor->onlineManager.logout();
    useUsableLibraryFolder();
    ASSERT_EQ (libraryFolderStatus(), QSFileManager::libraryFolderUsable);
    overlay().showMessage ("beneath");
    QSLoginModal::show (*processor, overlay(), true);
    ASSERT_TRUE (signIn());
    qstest::pumpFor (100);
    ASSERT_EQ (overlay().getNumModals(), 1);
    EXPECT_EQ (topMessage(), "beneath");
}

//==============================================================================
// The account dialog

TEST_F (LoginDialogTest, TheAccountDialogOpensTheSignedInPagesAndNothingLogsTheToken)
{
    auto* logger = QSLogger::getInstance();
    const auto threshold = logger->getThreshold();
    logger->setThreshold (QSLogger::levelDebug);

    ASSERT_TRUE (signIn());
    const auto tokens = store.issuedTokens();
    ASSERT_EQ (tokens.size(), 1);
    const auto token = tokens[0];
    qsui::RecordingDesktop desktop;

    choose ("My Account...");
    auto* modal = top<QSMyAccountModal>();
    ASSERT_NE (modal, nullptr);
    EXPECT_EQ (modal->getWidth(), 400);
    EXPECT_EQ (modal->getHeight(), 210);
    EXPECT_EQ (modal->titleLabel.getText(), "MY ACCOUNT");
    EXPECT_EQ (modal->infoLabel.getText(), juce::String ("You are currently logged in as ") + accountEmail);
    qsui::saveSnapshot (*editor, "my-account");

    const struct
    {
        juce::TextButton& button;
        const char* text;
        const char* path;
    } pages[] = {
        { modal->accountDetailsButton, "ACCOUNT DETAILS", "/my-account/" },
        { modal->changePasswordButton, "CHANGE PASSWORD", "/my-account/edit-account/" },
        { modal->deleteAccountButton, "DELETE ACCOUNT", "/my-account/wpf-delete-account/" },
    };

    int previousBottom = modal->infoLabel.getBottom();
    store.server.clearRequests();

    for (const auto& page : pages)
    {
        EXPECT_EQ (page.button.getButtonText(), page.text);
        EXPECT_TRUE (page.button.isShowing()) << page.text;
        EXPECT_EQ (page.button.getWidth(), 180) << page.text;
        EXPECT_GT (page.button.getY(), previousBottom) << page.text << " stands below the one before";
        previousBottom = page.button.getBottom();

        desktop.localFiles.clear();
        click (page.button);
        ASSERT_EQ (desktop.localFiles.size(), 1) << page.text;

        // The token never stands in an argument, where every local user could read it: the
        // desktop is handed a page of the user's own that sends the browser on.
        for (const auto& argument : desktop.allArguments())
            EXPECT_FALSE (argument.contains (token)) << argument;

        const auto forwarding = desktop.localFiles[0];
        EXPECT_EQ (forwarding.getParentDirectory(), getTemporaryFolder());
        struct stat info
        {
        };
        ASSERT_EQ (::stat (forwarding.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0600u) << "readable by this user alone";

        // The site's protocol takes the token in the address: the address carries it, and the
        // page to show after signing in.
        const auto address = forwarding.loadFileAsString()
                                 .fromFirstOccurrenceOf ("href=\"", false, false)
                                 .upToFirstOccurrenceOf ("\"", false, false);
        const juce::URL opened (address.replace ("&amp;", "&"));
        EXPECT_TRUE (address.startsWith (store.getAddress() + "/?")) << address;
        EXPECT_EQ (opened.getParameterValues()[opened.getParameterNames().indexOf ("rest_route")],
                   "/simple-jwt-login/v1/autologin");
        EXPECT_EQ (opened.getParameterValues()[opened.getParameterNames().indexOf ("redirectUrl")],
                   juce::String ("{{site_url}}") + page.path);
        EXPECT_EQ (opened.getParameterValues()[opened.getParameterNames().indexOf ("JWT")], token);
        EXPECT_FALSE (modal->isClosed) << page.text;
    }

    // Opening a page asks the store for nothing, and "DELETE ACCOUNT" signs nobody out.
    qstest::pumpFor (200);
    EXPECT_EQ (store.server.getRequests().size(), 0);
    EXPECT_TRUE (processor->onlineManager.isLoggedIn());

    // The token is shown nowhere in the dialog and written nowhere in the log.
    for (auto* label : { &modal->titleLabel, &modal->infoLabel })
        EXPECT_FALSE (label->getText().contains (token));
    EXPECT_FALSE (logger->getLogText().contains (token));
    logger->setThreshold (threshold);
}

TEST_F (LoginDialogTest, SignedOutTheAccountDialogOnlySaysSo)
{
    auto modal = std::make_shared<QSMyAccountModal> (&processor->onlineManager);
    overlay().showModal (modal, QSMyAccountModal::width, QSMyAccountModal::height, true);
    EXPECT_EQ (modal->infoLabel.getText(), "You are not currently logged in.");

    for (auto* button : { &modal->accountDetailsButton, &modal->changePasswordButton, &modal->deleteAccountButton })
        EXPECT_EQ (button->getParentComponent(), nullptr) << button->getButtonText();

    qsui::RecordingDesktop desktop;
    click (modal->accountDetailsButton);
    EXPECT_TRUE (desktop.urls.isEmpty());
    qsui::saveSnapshot (*modal, "my-account-signed-out");
}
} // namespace
