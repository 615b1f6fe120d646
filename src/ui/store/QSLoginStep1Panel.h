#pragma once

#include "ui/QSLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSLoginModal;

/** The first page of the sign-in dialog: does the user already have a store account? "YES" leads
    to the login form, "NO, SIGN ME UP" to the registration form. Outside the first-start welcome
    a back arrow closes the dialog; in the welcome it is absent, its place kept empty so that the
    title stays centred. Message thread only. */
class QSLoginStep1Panel : public juce::Component, private juce::Button::Listener
{
public:
    static constexpr const char* welcomeTitle = "WELCOME - STEP 1/2";
    static constexpr const char* accountTitle = "ACCOUNT";
    static constexpr const char* questionText = "In order to download samples within Quorel Sampler, you must have a free "
                                                "Quorel Sampler account. Do you already have an account?";

    QSLoginStep1Panel (QSLoginModal* modal, bool isWelcomeFlow);
    ~QSLoginStep1Panel() override;

    void resized() override;

    juce::ImageButton backButton;
    QSLabel titleLabel { "welcome", "WELCOME" };
    QSLabel textLabel { "textLabel" };
    juce::TextButton yesButton { "YES" };
    juce::TextButton noButton { "NO, SIGN ME UP" };

private:
    void buttonClicked (juce::Button* button) override;

    QSLoginModal* modal = nullptr;
    bool hasBackButton = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSLoginStep1Panel)
};
