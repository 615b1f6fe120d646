/*
 * Collects the data for a new store account, checks it locally and sends it to the store client.
 * The button and Return in the second password field both lead to submitRegistration, which stops
 * at the first failed check with a message over the dialog. The reply comes back through a
 * callback that may outlive the panel, so it passes two tests: whether the panel still exists,
 * then whether its dialog is still open. A success shows its message and closes the dialog; a
 * refusal leaves the form in place with its contents.
 */
#include "ui/store/QSRegisterPanel.h"

#include "store/QSOnlineManager.h"
#include "ui/store/QSLoginModal.h"
#include "ui/store/QSLoginPanelLayout.h"

QSRegisterPanel::QSRegisterPanel (QSOnlineManager* online, QSLoginModal* owner) : onlineManager (online), modal (owner)
{
    QSModal::setBackArrowImages (backButton);
    qsloginlayout::styleTitle (titleLabel);
    qsloginlayout::styleFieldLabel (nameLabel);
    qsloginlayout::styleFieldLabel (emailLabel);
    qsloginlayout::styleFieldLabel (passwordLabel);
    qsloginlayout::styleEditor (firstNameEditor, "First Name");
    qsloginlayout::styleEditor (lastNameEditor, "Last Name");
    qsloginlayout::styleEditor (emailEditor, emailPlaceholder);
    qsloginlayout::styleEditor (passwordEditor, "Password");
    qsloginlayout::styleEditor (retypePasswordEditor, "Re-type password");

    backButton.addListener (this);
    registerButton.addListener (this);
    // Both password fields are listened to, but only the second submits on Return.
    passwordEditor.addListener (this);
    retypePasswordEditor.addListener (this);

    addAndMakeVisible (backButton);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (firstNameEditor);
    addAndMakeVisible (lastNameEditor);
    addAndMakeVisible (emailLabel);
    addAndMakeVisible (emailEditor);
    addAndMakeVisible (passwordLabel);
    addAndMakeVisible (passwordEditor);
    addAndMakeVisible (retypePasswordEditor);
    addAndMakeVisible (registerButton);
}

QSRegisterPanel::~QSRegisterPanel()
{
    retypePasswordEditor.removeListener (this);
    passwordEditor.removeListener (this);
    registerButton.removeListener (this);
    backButton.removeListener (this);
}

void QSRegisterPanel::buttonClicked (juce::Button* button)
{
    // The page stored by the dialog is the one that led here, so the form needs no knowledge of
    // the page order.
    if (button == &backButton)
        modal->showPage (modal->getPreviousPage());
    else if (button == &registerButton)
        submitRegistration();
}

void QSRegisterPanel::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // Return in the first password field is ignored: the repeated password has not been confirmed
    // at that point.
    if (&editor != &retypePasswordEditor)
        return;

    registerButton.grabKeyboardFocus();
    submitRegistration();
}

// The order of the checks decides which message appears: with all fields empty only the one about
// the e-mail is shown. Emptiness is tested without trimming, so a single blank passes. The two
// names are not checked and may be sent empty.
void QSRegisterPanel::submitRegistration()
{
    const auto email = emailEditor.getText();
    const auto password = passwordEditor.getText();

    if (email.isEmpty())
    {
        modal->showMessage (emailBlankMessage);
        return;
    }

    if (password.isEmpty())
    {
        modal->showMessage (passwordBlankMessage);
        return;
    }

    // An exact comparison, case included: "Abc" and "abc" do not match. It comes after the
    // emptiness check, as two empty fields would be equal and pass.
    if (password != retypePasswordEditor.getText())
    {
        modal->showMessage (passwordMismatchMessage);
        return;
    }

    if (onlineManager == nullptr)
        return;

    // The user may close the dialog while the request is under way; the reply then finds no
    // panel, or a closed dialog, and is dropped.
    const juce::Component::SafePointer<QSRegisterPanel> self (this);
    onlineManager->registerAccount (email, firstNameEditor.getText(), lastNameEditor.getText(), password,
                                    [self] (bool ok, int status, juce::String, juce::String errorText, juce::StringPairArray)
                                    {
                                        if (self != nullptr)
                                            self->handleRegistrationResult (ok, status, errorText);
                                    });
}

// Runs only while the panel exists, and as the panel is a member of the dialog, modal is then
// valid too. A dialog that is closed but still held by someone gets past the callback's null test
// and is stopped by isClosed.
void QSRegisterPanel::handleRegistrationResult (bool ok, int statusCode, const juce::String& errorText)
{
    if (modal->isClosed)
        return;

    // The store client passes other success statuses through as they came, but only a 200 reply
    // carries the new account's token: anything else has signed nobody in.
    if (!ok || statusCode != 200)
    {
        modal->showMessage (errorText.isNotEmpty() ? errorText : juce::String (unknownErrorMessage));
        return;
    }

    // The message stays on screen after the dialog has gone; closing releases this panel, so
    // nothing of it is used afterwards.
    modal->showMessage (successMessage);
    modal->closeSelf();
}

void QSRegisterPanel::resized()
{
    using qsloginlayout::row;

    // At a dialog width of 400 each row has 380, and the caption with its gap takes 125. The name
    // fields share the remaining 255 less two gaps of 5, so 122.5 each; the password fields lose
    // only one gap and get 125 each.
    constexpr float labelWidth = 120.0f;
    const juce::FlexItem::Margin rightGap { 0.0f, 5.0f, 0.0f, 0.0f };

    auto titleRow = qsloginlayout::titleRow (&backButton, titleLabel);

    auto nameRow = row();
    nameRow.items.add (juce::FlexItem (nameLabel).withWidth (labelWidth).withMargin (rightGap));
    nameRow.items.add (juce::FlexItem (firstNameEditor).withFlex (1.0f).withMargin (rightGap));
    nameRow.items.add (juce::FlexItem (lastNameEditor).withFlex (1.0f).withMargin (rightGap));

    auto emailRow = row();
    emailRow.items.add (juce::FlexItem (emailLabel).withWidth (labelWidth).withMargin (rightGap));
    emailRow.items.add (juce::FlexItem (emailEditor).withFlex (1.0f).withMargin (rightGap));

    auto passwordRow = row();
    passwordRow.items.add (juce::FlexItem (passwordLabel).withWidth (labelWidth).withMargin (rightGap));
    passwordRow.items.add (juce::FlexItem (passwordEditor).withFlex (1.0f).withMargin (rightGap));
    passwordRow.items.add (juce::FlexItem (retypePasswordEditor).withFlex (1.0f));

    // The empty slot at the end keeps the button where the login page has its "Login".
    auto buttonRow = row();
    buttonRow.items.add (juce::FlexItem().withFlex (1.0f));
    buttonRow.items.add (juce::FlexItem (registerButton).withWidth (100.0f).withMargin (rightGap));
    buttonRow.items.add (juce::FlexItem().withWidth (150.0f));

    // The row boxes are held by reference and must outlive performLayout, so all of them are
    // locals of this method.
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (qsloginlayout::rowItem (titleRow, 36.0f, 5.0f));
    column.items.add (qsloginlayout::rowItem (nameRow, 30.0f, 5.0f));
    column.items.add (qsloginlayout::rowItem (emailRow, 30.0f, 5.0f));
    column.items.add (qsloginlayout::rowItem (passwordRow, 30.0f, 5.0f));
    column.items.add (qsloginlayout::rowItem (buttonRow, 30.0f, 0.0f));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (getLocalBounds().reduced (qsloginlayout::inset));
}
