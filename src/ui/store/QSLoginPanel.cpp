/*
 * Collects an e-mail address and a password and sends them to the store client, one request at a
 * time. The button and the Return key both end in submitLogin, which checks the fields, marks the
 * form as pending and calls login. The form gets no result from that call: it stays pending until
 * its dialog calls setSignInPending with false. That method also moves the keyboard focus, so its
 * steps depend on their order.
 */
#include "ui/store/QSLoginPanel.h"

#include "core/QSDesktopServices.h"
#include "processor/QSAudioProcessor.h"
#include "store/QSOnlineManager.h"
#include "store/QSStoreSite.h"
#include "ui/store/QSLoginModal.h"
#include "ui/store/QSLoginPanelLayout.h"

QSLoginPanel::QSLoginPanel (QSOnlineManager* online, QSLoginModal* owner) : onlineManager (online), modal (owner)
{
    QSModal::setBackArrowImages (backButton);
    qsloginlayout::styleTitle (titleLabel);
    qsloginlayout::styleFieldLabel (emailLabel);
    qsloginlayout::styleFieldLabel (passwordLabel);
    qsloginlayout::styleEditor (emailEditor);
    qsloginlayout::styleEditor (passwordEditor);
    forgotPasswordLink.setButtonText ("Forgot password");

    backButton.addListener (this);
    loginButton.addListener (this);
    forgotPasswordLink.addListener (this);
    // Only the password field submits on Return.
    passwordEditor.addListener (this);

    addAndMakeVisible (backButton);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (emailLabel);
    addAndMakeVisible (emailEditor);
    addAndMakeVisible (passwordLabel);
    addAndMakeVisible (passwordEditor);
    addAndMakeVisible (loginButton);
    addAndMakeVisible (forgotPasswordLink);
    // A progress below zero makes the bar run without a value.
    busyBar.setPercentageDisplay (false);
    // Added hidden: setSignInPending shows it only while an answer is awaited.
    addChildComponent (busyBar);
}

QSLoginPanel::~QSLoginPanel()
{
    passwordEditor.removeListener (this);
    forgotPasswordLink.removeListener (this);
    loginButton.removeListener (this);
    backButton.removeListener (this);
}

void QSLoginPanel::buttonClicked (juce::Button* button)
{
    if (button == &backButton)
    {
        modal->showPage (modal->getPreviousPage());
    }
    else if (button == &loginButton)
    {
        submitLogin();
    }
    else if (button == &forgotPasswordLink)
    {
        // A dialog without a processor still opens the page: getAddress then gets null in place of
        // the user settings.
        auto* processor = modal->getProcessor();
        const auto site = QSStoreSite::getAddress (processor != nullptr ? processor->getUserSettings() : nullptr);
        // A named local, so that it lives until openUrl has returned; as an unnamed temporary it
        // would end before that call.
        const QSDesktopServices::ScopedRequestOwner requestedFor (processor);
        QSDesktopServices::get().openUrl (juce::URL (site + lostPasswordPath));
    }
}

void QSLoginPanel::textEditorReturnKeyPressed (juce::TextEditor&)
{
    // The button takes the focus before it is disabled, so that setSignInPending can pass the
    // focus to the form and later back to the button.
    loginButton.grabKeyboardFocus();
    submitLogin();
}

void QSLoginPanel::submitLogin()
{
    // The disabled button stops clicks but not Return in the password field, so the flag has to
    // turn away a second request here.
    if (signInPending)
        return;

    // Emptiness only: the server judges the form of the address, and blanks are sent as typed.
    const auto email = emailEditor.getText();

    if (email.isEmpty())
    {
        modal->showMessage (emailBlankMessage);
        return;
    }

    const auto password = passwordEditor.getText();

    if (password.isEmpty())
    {
        modal->showMessage (passwordBlankMessage);
        return;
    }

    // Without a store client nothing is sent, and the form must not become pending, as no answer
    // would ever end that state.
    if (onlineManager != nullptr)
    {
        // Before the call: a refusal may come back within it.
        setSignInPending (true);
        onlineManager->login (email, password);
    }
}

// Calling this with false when nothing is pending does no harm, and the dialog does so for a
// sign-in that did not start here. The wish for focus is set before the button is disabled,
// because the button gives its focus away at that moment.
void QSLoginPanel::setSignInPending (bool isPending)
{
    signInPending = isPending;
    busyBar.setVisible (isPending);

    // The disabled button hands its focus to its parent: the form holds it meanwhile, rather
    // than a field a key would type into, and gives it back to the button afterwards.
    setWantsKeyboardFocus (isPending);
    loginButton.setEnabled (!isPending);

    // False as the argument counts only focus held by the form itself, not by a child: a user who
    // has since clicked into a field keeps the focus there. The button has to be enabled again
    // before it can take it.
    if (!isPending && hasKeyboardFocus (false))
        loginButton.grabKeyboardFocus();
}

void QSLoginPanel::resized()
{
    using qsloginlayout::row;

    auto titleRow = qsloginlayout::titleRow (&backButton, titleLabel);

    const auto fieldRow = [] (juce::Component& label, juce::Component& editor)
    {
        auto box = row();
        box.items.add (juce::FlexItem (label).withWidth (200.0f).withMargin ({ 0.0f, 5.0f, 0.0f, 0.0f }));
        box.items.add (juce::FlexItem (editor).withFlex (1.0f).withMargin ({ 0.0f, 5.0f, 0.0f, 0.0f }));
        return box;
    };

    auto emailRow = fieldRow (emailLabel, emailEditor);
    auto passwordRow = fieldRow (passwordLabel, passwordEditor);

    auto buttonRow = row();
    buttonRow.items.add (juce::FlexItem().withFlex (1.0f));
    buttonRow.items.add (juce::FlexItem (busyBar).withWidth (100.0f).withMargin ({ 5.0f, 10.0f, 5.0f, 0.0f }));
    buttonRow.items.add (juce::FlexItem (loginButton).withWidth (100.0f).withMargin ({ 0.0f, 5.0f, 0.0f, 0.0f }));
    buttonRow.items.add (juce::FlexItem (forgotPasswordLink).withWidth (150.0f));

    // The column refers to the row boxes rather than copying them, so they must stay alive until
    // performLayout returns. In a dialog 180 high the inset leaves 160, and the rows with their
    // margins take 46 + 40 + 40 + 30 = 156; the flexible last item absorbs the other 4.
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (qsloginlayout::rowItem (titleRow, 36.0f, 10.0f));
    column.items.add (qsloginlayout::rowItem (emailRow, 30.0f, 10.0f));
    column.items.add (qsloginlayout::rowItem (passwordRow, 30.0f, 10.0f));
    column.items.add (qsloginlayout::rowItem (buttonRow, 30.0f, 0.0f));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (getLocalBounds().reduced (qsloginlayout::inset));
}
