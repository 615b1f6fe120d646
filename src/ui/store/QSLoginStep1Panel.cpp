/*
 * Asks whether the user has an account and turns the answer into a page switch or a close of the
 * owning dialog. The welcome flag picks the title and decides whether the back arrow takes part at
 * all. Because the dialog records the page it leaves, the back arrow of the chosen form returns
 * here.
 */
#include "ui/store/QSLoginStep1Panel.h"

#include "ui/store/QSLoginModal.h"
#include "ui/store/QSLoginPanelLayout.h"

QSLoginStep1Panel::QSLoginStep1Panel (QSLoginModal* owner, bool isWelcomeFlow) : modal (owner), hasBackButton (!isWelcomeFlow)
{
    titleLabel.setText (isWelcomeFlow ? welcomeTitle : accountTitle, juce::dontSendNotification);
    qsloginlayout::styleTitle (titleLabel);

    textLabel.setText (questionText, juce::dontSendNotification);
    textLabel.setJustificationType (juce::Justification::centred);
    textLabel.setColour (juce::Label::textColourId, juce::Colour (qsloginlayout::labelTextColour));

    // In the welcome the arrow never gets a parent or a listener, so it can be neither seen nor
    // clicked.
    if (hasBackButton)
    {
        QSModal::setBackArrowImages (backButton);
        backButton.addListener (this);
        addAndMakeVisible (backButton);
    }

    yesButton.addListener (this);
    noButton.addListener (this);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (textLabel);
    addAndMakeVisible (yesButton);
    addAndMakeVisible (noButton);
}

QSLoginStep1Panel::~QSLoginStep1Panel()
{
    // Also runs when the arrow was never listened to; removing an unregistered listener has no
    // effect.
    backButton.removeListener (this);
    yesButton.removeListener (this);
    noButton.removeListener (this);
}

void QSLoginStep1Panel::buttonClicked (juce::Button* button)
{
    // Closing can release the dialog and this panel with it, so nothing may follow the call.
    if (button == &backButton)
        modal->closeSelf();
    else if (button == &yesButton)
        modal->showPage (QSLoginModal::loginPage);
    else if (button == &noButton)
        modal->showPage (QSLoginModal::registerPage);
}

void QSLoginStep1Panel::resized()
{
    using qsloginlayout::row;

    auto titleRow = qsloginlayout::titleRow (hasBackButton ? &backButton : nullptr, titleLabel);

    juce::FlexBox textRow = row();
    textRow.items.add (juce::FlexItem (textLabel).withFlex (1.0f));

    // At a dialog width of 400 the row has 380. Less the gap of 20, 360 is shared over 3 flex
    // parts of 120 each: 60 for either outer spacer and 120 for either button, above their minimum
    // of 100.
    juce::FlexBox buttonRow = row();
    buttonRow.items.add (juce::FlexItem().withFlex (0.5f));
    buttonRow.items.add (juce::FlexItem (yesButton).withFlex (1.0f).withMinWidth (100.0f));
    buttonRow.items.add (juce::FlexItem().withWidth (20.0f));
    buttonRow.items.add (juce::FlexItem (noButton).withFlex (1.0f).withMinWidth (100.0f));
    buttonRow.items.add (juce::FlexItem().withFlex (0.5f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (qsloginlayout::rowItem (titleRow, 36.0f, 0.0f));
    column.items.add (qsloginlayout::rowItem (textRow, 70.0f, 0.0f));
    column.items.add (qsloginlayout::rowItem (buttonRow, 30.0f, 10.0f));
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (getLocalBounds().reduced (qsloginlayout::inset));
}
