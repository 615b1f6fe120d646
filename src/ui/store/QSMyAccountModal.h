#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

class QSOnlineManager;

/*
    "MY ACCOUNT": names the store account signed in and opens its pages of the maker's site in the
    browser, already signed in. The site signs the browser in through the store client's auto-login
    address, whose protocol carries the login token in the address itself; the address goes to the
    desktop and nowhere else: it is never shown, logged or kept. What the dialog shows is fixed when
    it is built; signed out it shows only the title and a line saying so. Message thread only.
*/
class QSMyAccountModal : public QSModal, private juce::Button::Listener
{
public:
    static constexpr int width = 400;
    static constexpr int height = 210;

    static constexpr const char* loggedInPrefix = "You are currently logged in as ";
    static constexpr const char* notLoggedInText = "You are not currently logged in.";
    static constexpr const char* accountDetailsPath = "/my-account/";
    static constexpr const char* changePasswordPath = "/my-account/edit-account/";
    static constexpr const char* deleteAccountPath = "/my-account/wpf-delete-account/";

    explicit QSMyAccountModal (QSOnlineManager* onlineManager);
    ~QSMyAccountModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel titleLabel { "titleLabel", "MY ACCOUNT" };
    QSLabel infoLabel { "infoLabel" };
    juce::TextButton accountDetailsButton { "ACCOUNT DETAILS" };
    juce::TextButton changePasswordButton { "CHANGE PASSWORD" };
    juce::TextButton deleteAccountButton { "DELETE ACCOUNT" };

private:
    void buttonClicked (juce::Button* button) override;
    void openAccountPage (const juce::String& path);

    QSOnlineManager* onlineManager = nullptr;
    /** Whether the account was signed in when the dialog was built, and so has its buttons. */
    bool showsAccountPages = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMyAccountModal)
};
