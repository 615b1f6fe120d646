/*
 * Shows a centred message over two captioned buttons and reports which one was pressed. The
 * callback is kept from construction until a click, when buttonClicked pairs it with the answer
 * and hands both to answerThenClose.
 */
#include "dialogs/QSYesNoModal.h"

#include "core/QSLogger.h"

QSYesNoModal::QSYesNoModal (const juce::String& message, const juce::String& yesText, const juce::String& noText,
                            std::function<void (bool)> answer) :
    callback (std::move (answer))
{
    messageLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setText (message, juce::dontSendNotification);
    noButton.setButtonText (noText);
    yesButton.setButtonText (yesText);
    noButton.addListener (this);
    yesButton.addListener (this);
    addAndMakeVisible (messageLabel);
    addAndMakeVisible (yesButton);
    addAndMakeVisible (noButton);
}

QSYesNoModal::~QSYesNoModal()
{
    QSLogger::getInstance()->log (100, "QSYesNoModal got destroyed");
}

void QSYesNoModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}

void QSYesNoModal::resized()
{
    // The yes button stands on the left. Both buttons and the gap take 170 pixels, and the equal
    // spacers centre them: a 300-pixel row leaves 65 on each side.
    juce::FlexBox buttons;
    buttons.flexDirection = juce::FlexBox::Direction::row;
    buttons.items.add (juce::FlexItem().withFlex (1.0f));
    buttons.items.add (juce::FlexItem (yesButton).withWidth (80.0f).withHeight (30.0f).withMargin ({ 0, 10, 0, 0 }));
    buttons.items.add (juce::FlexItem (noButton).withWidth (80.0f).withHeight (30.0f));
    buttons.items.add (juce::FlexItem().withFlex (1.0f));

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (messageLabel).withFlex (1.0f));
    column.items.add (juce::FlexItem (buttons).withHeight (30.0f));
    column.performLayout (getLocalBounds().reduced (10));
}

void QSYesNoModal::buttonClicked (juce::Button* clicked)
{
    const bool yes = clicked == &yesButton;

    // The lambda holds its own copies of the callback and the answer, so it needs no member of the
    // dialog when it runs. An empty callback is skipped, since calling an empty std::function
    // throws.
    answerThenClose (
        [reply = callback, yes]
        {
            if (reply != nullptr)
                reply (yes);
        });
}
