#pragma once

#include "dialogs/QSModal.h"
#include "store/QSOnlineManager.h"
#include "ui/store/QSForgotPasswordPanel.h"
#include "ui/store/QSLoginPanel.h"
#include "ui/store/QSLoginStep1Panel.h"
#include "ui/store/QSRegisterPanel.h"

#include <memory>

class QSAudioProcessor;
class QSModalManager;

/*
    The store sign-in dialog: a pager over four panels that all fill it. Page 0 asks whether the
    user has an account, page 1 registers one, page 2 signs in; page 3 is a placeholder that no
    control leads to. Exactly the panel of the current page is visible.

    The dialog listens to the store client. A sign-in (from its own login page, or the client's
    start-up check confirming a stored one) closes it; in the first-start welcome it instead hands
    over to the library-location question when no usable folder is set yet. That hand-over closes
    every stacked dialog, this one included, and so releases it while its handler runs. Closed
    without signing in, the welcome's dialog still leads on to that question. A refused
    sign-in is shown over the dialog. A closed dialog that someone still holds does neither.

    Message thread only.
*/
class QSLoginModal : public QSModal, public QSOnlineManager::Listener
{
public:
    static constexpr int width = 400;
    static constexpr int height = 150;
    static constexpr int tallHeight = 180;

    static constexpr int accountQuestionPage = 0;
    static constexpr int registerPage = 1;
    static constexpr int loginPage = 2;
    static constexpr int forgotPasswordPage = 3;

    QSLoginModal (QSAudioProcessor* processor, QSOnlineManager* onlineManager, bool isWelcomeFlow);
    ~QSLoginModal() override;

    /** The dialog's height over an overlay of that height: the tall form only where it fits. */
    static int heightFor (int overlayHeight) noexcept { return overlayHeight < tallHeight ? height : tallHeight; }

    /** Opens a new dialog for the processor and its store client over the other dialogs, as every
        opener does, and returns it; the manager holds it from then on. */
    static std::shared_ptr<QSLoginModal> show (QSAudioProcessor& processor, QSModalManager& modalManager, bool isWelcomeFlow);

    void showPage (int page);
    int getCurrentPage() const noexcept { return currentPage; }
    int getPreviousPage() const noexcept { return previousPage; }
    bool isInWelcomeFlow() const noexcept { return isWelcomeFlow; }
    QSAudioProcessor* getProcessor() const noexcept { return processor; }

    bool isLoginModal() override { return true; }
    /** In the first-start welcome, a dialog closed without signing in (a click beside it) still
        leads on to the library-location question while no usable folder is set: skipping the
        sign-in does not skip the folder. */
    void modalClosed() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // QSOnlineManager::Listener
    void userLoggedIn() override;
    void loginFailed (juce::String message) override;

private:
    QSAudioProcessor* processor = nullptr;
    QSOnlineManager* onlineManager = nullptr;
    int currentPage = accountQuestionPage;
    int previousPage = accountQuestionPage;

public:
    // Declared in this order so that they go in the reverse one: the placeholder, the
    // registration form, the question and, last, the login form.
    std::unique_ptr<QSLoginPanel> loginPanel;
    QSLoginStep1Panel step1Panel;
    QSRegisterPanel registerPanel;
    QSForgotPasswordPanel forgotPasswordPanel;

private:
    void showLocationStep (bool replaceOthers);

    bool isWelcomeFlow = false;
    /** Set once this dialog has shown the location question, so that its close shows no second one. */
    bool handedOver = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSLoginModal)
};
