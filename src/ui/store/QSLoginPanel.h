#pragma once

#include "ui/QSLabel.h"
#include "ui/QSWebLinkButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSLoginModal;
class QSOnlineManager;

/** The sign-in form of the login dialog. It tests only that both fields hold something, shows
    what is missing over the dialog, and hands e-mail and password to the store client as typed;
    the answer reaches the dialog later as a sign-in or a refusal. Return in the password field
    submits. "Forgot password" opens the site's lost-password page in the browser, with no token.
    Message thread only. */
class QSLoginPanel : public juce::Component, private juce::Button::Listener, private juce::TextEditor::Listener
{
public:
    static constexpr const char* emailBlankMessage = "Email can not be blank.";
    static constexpr const char* passwordBlankMessage = "Password can not be blank.";
    static constexpr const char* lostPasswordPath = "/my-account/lost-password/";

    QSLoginPanel (QSOnlineManager* onlineManager, QSLoginModal* modal);
    ~QSLoginPanel() override;

    void submitLogin();
    void resized() override;

    /** While a sign-in this form sent is unanswered, the Login button is disabled and the busy
        bar beside it runs, so that no second request goes out. The dialog ends it when the
        answer comes. */
    void setSignInPending (bool isPending);
    bool isSignInPending() const noexcept { return signInPending; }

    juce::ImageButton backButton;
    QSLabel titleLabel { "login", "LOGIN" };
    QSLabel emailLabel { "emailLabel", "Email Address: " };
    juce::TextEditor emailEditor { "email" };
    QSLabel passwordLabel { "passwordLabel", "Password: " };
    juce::TextEditor passwordEditor { "password", '*' };
    juce::TextButton loginButton { "Login" };
    QSWebLinkButton forgotPasswordLink;
    double busyProgress = -1.0;
    juce::ProgressBar busyBar { busyProgress };

private:
    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    QSOnlineManager* onlineManager = nullptr;
    QSLoginModal* modal = nullptr;
    bool signInPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSLoginPanel)
};
