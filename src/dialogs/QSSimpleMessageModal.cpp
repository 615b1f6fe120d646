/*
 * Places a centred message above a single button and passes each click on to the function given at
 * construction, which can be replaced later through the public member.
 */
#include "dialogs/QSSimpleMessageModal.h"

#include "core/QSLogger.h"

QSSimpleMessageModal::QSSimpleMessageModal (const juce::String& message, const juce::String& buttonText,
                                            std::function<void()> clickAction) :
    onClick (std::move (clickAction))
{
    messageLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setText (message, juce::dontSendNotification);
    button.setButtonText (buttonText);
    button.addListener (this);
    addAndMakeVisible (messageLabel);
    addAndMakeVisible (button);
}

QSSimpleMessageModal::~QSSimpleMessageModal()
{
    QSLogger::getInstance()->log (100, "QSSimpleMessageModal got destroyed");
}

void QSSimpleMessageModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}

void QSSimpleMessageModal::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    messageLabel.setBounds (10, 10, w - 20, h - 60);
    // The label ends 50 pixels above the bottom and the button starts at 45, so 5 pixels stay
    // between them: at a height of 150, 100 and 105.
    button.setBounds ((w - 100) / 2, h - 45, 100, 30);
}

void QSSimpleMessageModal::buttonClicked (juce::Button*)
{
    // An empty function is allowed; a click then does nothing.
    if (onClick != nullptr)
        onClick();
}
