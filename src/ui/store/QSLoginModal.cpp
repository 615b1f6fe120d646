/*
 * Drives the store sign-in dialog: panels switch pages through showPage, and the store client's
 * answers end in a close, a message or the next welcome step. Two paths lead to the location
 * question, a sign-in and a close without one, and handedOver keeps the second from repeating the
 * first. A replacing showModal or a close can release the dialog, so such a call comes last in its
 * method.
 */
#include "ui/store/QSLoginModal.h"

#include "core/QSLogger.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSpecifySampleLibraryLocationModal.h"
#include "processor/QSAudioProcessor.h"

// The panels get this while the dialog is still under construction, so their constructors may
// store the pointer but not call through it. step1Panel takes the parameter because the member
// isWelcomeFlow is initialised after it.
QSLoginModal::QSLoginModal (QSAudioProcessor* owner, QSOnlineManager* online, bool welcomeFlow) :
    processor (owner),
    onlineManager (online),
    step1Panel (this, welcomeFlow),
    registerPanel (online, this),
    isWelcomeFlow (welcomeFlow)
{
    isClosed = false;
    dismissOnBackgroundClick = true;

    if (onlineManager != nullptr)
        onlineManager->addListener (this);

    loginPanel = std::make_unique<QSLoginPanel> (onlineManager, this);

    addAndMakeVisible (step1Panel);
    addChildComponent (*loginPanel);
    addChildComponent (registerPanel);
    addChildComponent (forgotPasswordPanel);
}

QSLoginModal::~QSLoginModal()
{
    qsLogDebug ("QSLoginModal got destroyed");

    if (onlineManager != nullptr)
        onlineManager->removeListener (this);
}

std::shared_ptr<QSLoginModal> QSLoginModal::show (QSAudioProcessor& processor, QSModalManager& modalManager, bool isWelcomeFlow)
{
    auto modal = std::make_shared<QSLoginModal> (&processor, &processor.onlineManager, isWelcomeFlow);
    modalManager.showModal (modal, width, heightFor (modalManager.getHeight()), true);
    return modal;
}

// A switch from page 0 to 2 stores 0 as previousPage; going back stores 2. Asking for the current
// page changes nothing, since otherwise both values would match and a back arrow would lead
// nowhere. A number outside 0 to 3 would hide all four panels.
void QSLoginModal::showPage (int page)
{
    if (page == currentPage)
        return;

    previousPage = currentPage;
    currentPage = page;

    step1Panel.setVisible (page == accountQuestionPage);
    loginPanel->setVisible (page == loginPage);
    registerPanel.setVisible (page == registerPage);
    forgotPasswordPanel.setVisible (page == forgotPasswordPage);
}

void QSLoginModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}

void QSLoginModal::resized()
{
    const auto bounds = getLocalBounds();
    step1Panel.setBounds (bounds);
    loginPanel->setBounds (bounds);
    registerPanel.setBounds (bounds);
    forgotPasswordPanel.setBounds (bounds);
}

void QSLoginModal::userLoggedIn()
{
    loginPanel->setSignInPending (false);

    if (isClosed || modalManager == nullptr)
        return;

    if (isWelcomeFlow && processor != nullptr
        && processor->fileManager.getLoadingState().libraryFolderStatus.load() != QSFileManager::libraryFolderUsable)
    {
        // Showing the next step closes every stacked dialog, this one included: the manager lets
        // go of it during the call, so nothing of it is touched afterwards.
        showLocationStep (true);
        return;
    }

    closeSelf();
}

void QSLoginModal::modalClosed()
{
    // Only a sign-in skipped leads on from here; a registration ends the welcome as it is.
    if (!isWelcomeFlow || handedOver || processor == nullptr || modalManager == nullptr
        || (onlineManager != nullptr && onlineManager->isLoggedIn()))
        return;

    if (processor->fileManager.getLoadingState().libraryFolderStatus.load() == QSFileManager::libraryFolderUsable)
        return;

    // Stacked while this dialog is on its way out: the overlay stays up for the question.
    showLocationStep (false);
}

void QSLoginModal::showLocationStep (bool replaceOthers)
{
    // Set before showModal, which can close this dialog and run modalClosed: that would otherwise
    // ask a second time. Manager and size are copied to locals first, so the call needs no member
    // once it is under way.
    handedOver = true;
    auto* manager = modalManager;
    const auto stepWidth = getWidth();
    const auto stepHeight = getHeight();
    manager->showModal (std::make_shared<QSSpecifySampleLibraryLocationModal> (*processor, true), stepWidth, stepHeight,
                        !replaceOthers);
}

void QSLoginModal::loginFailed (juce::String message)
{
    loginPanel->setSignInPending (false);

    if (!isClosed)
        showMessage (message);
}
