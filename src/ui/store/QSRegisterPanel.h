#pragma once

#include "ui/QSLabel.h"
#include "ui/store/QSLoginPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSLoginModal;
class QSOnlineManager;

/** The registration form of the login dialog. It checks the e-mail and the password (typed twice)
    itself, shows the first failing check over the dialog, and sends the texts as typed to the
    store client, which signs the new account in. Only a 200 reply that signed the account in is a
    success: it is told and closes the dialog. Anything else shows the client's text (or, when it
    has none, a general one) and keeps the form. Each press that passes the checks sends a
    request. A reply that comes after the dialog was closed or released is dropped. Message thread
    only. */
class QSRegisterPanel : public juce::Component, private juce::Button::Listener, private juce::TextEditor::Listener
{
public:
    // The blank checks say what the login form says.
    static constexpr const char* emailBlankMessage = QSLoginPanel::emailBlankMessage;
    static constexpr const char* passwordBlankMessage = QSLoginPanel::passwordBlankMessage;
    static constexpr const char* passwordMismatchMessage = "The two passwords you entered do not match.";
    static constexpr const char* successMessage =
        "Registration successful. Welcome! Click the BROWSE button in the header to go to the Sample Library.";
    /** Shown for a refusal that came without a text of its own. */
    static constexpr const char* unknownErrorMessage =
        "An unknown error occurred when trying to reach the Quorel Samples server.";
    static constexpr const char* emailPlaceholder = "name@example.com";

    QSRegisterPanel (QSOnlineManager* onlineManager, QSLoginModal* modal);
    ~QSRegisterPanel() override;

    void submitRegistration();
    void resized() override;

    juce::ImageButton backButton;
    QSLabel titleLabel { "screenTitle", "REGISTER" };
    QSLabel nameLabel { "nameLabel", "Name: " };
    juce::TextEditor firstNameEditor { "firstName" };
    juce::TextEditor lastNameEditor { "lastName" };
    QSLabel emailLabel { "emailLabel", "Email Address: " };
    juce::TextEditor emailEditor { "email" };
    QSLabel passwordLabel { "passwordLabel", "Password: " };
    juce::TextEditor passwordEditor { "password", '*' };
    juce::TextEditor retypePasswordEditor { "password", '*' };
    juce::TextButton registerButton { "REGISTER" };

private:
    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;
    void handleRegistrationResult (bool ok, int statusCode, const juce::String& errorText);

    QSOnlineManager* onlineManager = nullptr;
    QSLoginModal* modal = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSRegisterPanel)
};
