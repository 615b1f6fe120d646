/*
 * Shows which store account is signed in and opens its web pages through an address that signs the
 * browser in. The constructor asks the store client once and stores the answer in
 * showsAccountPages, which then governs the text, the buttons and the layout. A click asks the
 * client again for a fresh address, so a sign-out in the meantime leads to no page.
 */
#include "ui/store/QSMyAccountModal.h"

#include "core/QSDesktopServices.h"
#include "store/QSOnlineManager.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/store/QSLoginPanelLayout.h"

QSMyAccountModal::QSMyAccountModal (QSOnlineManager* online) : onlineManager (online)
{
    isClosed = false;
    dismissOnBackgroundClick = true;

    titleLabel.setFontStyle (QSLabel::styleBold);
    titleLabel.setFontHeight (qsloginlayout::titleFontHeight);
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::black);
    infoLabel.setJustificationType (juce::Justification::centred);
    infoLabel.setColour (juce::Label::textColourId, juce::Colours::black);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (infoLabel);

    // A missing store client counts as signed out. When the flag is true the pointer is therefore
    // known to be set, which the text below and openAccountPage rely on.
    showsAccountPages = onlineManager != nullptr && onlineManager->isLoggedIn();
    infoLabel.setText (showsAccountPages ? loggedInPrefix + onlineManager->getLoginEmail() : juce::String (notLoggedInText),
                       juce::dontSendNotification);

    if (showsAccountPages)
    {
        // Only here do the buttons get a parent and a listener, so when signed out no click can
        // reach openAccountPage, which uses onlineManager without a null check.
        for (auto* button : { &accountDetailsButton, &changePasswordButton, &deleteAccountButton })
        {
            button->addListener (this);
            addAndMakeVisible (button);
        }
    }
}

QSMyAccountModal::~QSMyAccountModal()
{
    for (auto* button : { &accountDetailsButton, &changePasswordButton, &deleteAccountButton })
        button->removeListener (this);
}

void QSMyAccountModal::buttonClicked (juce::Button* button)
{
    if (button == &accountDetailsButton)
        openAccountPage (accountDetailsPath);
    else if (button == &changePasswordButton)
        openAccountPage (changePasswordPath);
    else if (button == &deleteAccountButton)
        openAccountPage (deleteAccountPath);
}

void QSMyAccountModal::openAccountPage (const juce::String& path)
{
    // Signed out since the dialog was built: there is no address that signs the browser in.
    const auto address = onlineManager->getAutoLoginUrl (path);

    // The address carries the token: it goes to the browser through a private page, never as an argument.
    if (!address.isEmpty())
    {
        // Has to stay in scope until the page has been handed over, hence the named local.
        const QSDesktopServices::ScopedRequestOwner requestedFor (QSAudioProcessorEditor::processorHolding (this));
        QSDesktopServices::get().openUrlThroughPrivatePage (address);
    }
}

void QSMyAccountModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}

void QSMyAccountModal::resized()
{
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (titleLabel).withHeight (30.0f));
    column.items.add (juce::FlexItem (infoLabel).withHeight (30.0f));

    // The same flag as in the constructor, so that buttons without a parent take no space. At 400
    // by 210 the inset leaves 380 by 190: the labels use 60 and the buttons 45 + 40 + 40, in all
    // 185. Margins add up rather than merge, so 5 below one button and 5 above the next make a gap
    // of 10.
    if (showsAccountPages)
    {
        // Margins (top, right, bottom, left): the buttons stand 100 in from either side.
        column.items.add (juce::FlexItem (accountDetailsButton).withHeight (30.0f).withMargin ({ 10.0f, 100.0f, 5.0f, 100.0f }));
        column.items.add (juce::FlexItem (changePasswordButton).withHeight (30.0f).withMargin ({ 5.0f, 100.0f, 5.0f, 100.0f }));
        column.items.add (juce::FlexItem (deleteAccountButton).withHeight (30.0f).withMargin ({ 5.0f, 100.0f, 5.0f, 100.0f }));
    }

    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (getLocalBounds().reduced (10));
}
