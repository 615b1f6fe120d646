/*
 * Greets the user with a centred text over a single button and leads on to the sign-in step.
 * Pressing the button does no more than close the dialog; the way onward hangs on modalClosed,
 * which needs the modal manager to put the next dialog up.
 */
#include "dialogs/QSWelcomeModal.h"

#include "dialogs/QSModalManager.h"
#include "processor/QSAudioProcessor.h"
#include "ui/store/QSLoginModal.h"

QSWelcomeModal::QSWelcomeModal (QSAudioProcessor& owner) : processor (owner)
{
    dismissOnBackgroundClick = false;

    // The text carries the UTF-8 bytes of an en dash, and juce::String takes a plain char pointer
    // as ASCII, hence the explicit wrapper.
    messageLabel.setText (juce::CharPointer_UTF8 (welcomeText), juce::dontSendNotification);
    messageLabel.setColour (juce::Label::textColourId, juce::Colour (0xff555555));
    messageLabel.setJustificationType (juce::Justification::centred);
    nextButton.addListener (this);

    addAndMakeVisible (messageLabel);
    addAndMakeVisible (nextButton);
}

QSWelcomeModal::~QSWelcomeModal()
{
    nextButton.removeListener (this);
}

void QSWelcomeModal::buttonClicked (juce::Button*)
{
    closeSelf();
}

void QSWelcomeModal::modalClosed()
{
    // Stacked over this dialog, which is on its way out: closing the others from here would
    // close this one a second time. The sign-in step leads on to the library location.
    if (modalManager != nullptr)
        QSLoginModal::show (processor, *modalManager, true);
}

void QSWelcomeModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colours::white);
}

void QSWelcomeModal::resized()
{
    juce::FlexBox buttonRow;
    buttonRow.flexDirection = juce::FlexBox::Direction::row;
    buttonRow.items.add (juce::FlexItem().withFlex (1.0f));
    buttonRow.items.add (juce::FlexItem (nextButton).withWidth (100.0f));
    buttonRow.items.add (juce::FlexItem().withFlex (1.0f));

    // At 320 by 300 the reduced area is 300 by 280: the button row takes 30 plus 20 above and
    // below, which leaves 200 for the text over its 10-pixel margin.
    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (messageLabel).withFlex (1.0f).withMargin ({ 0.0f, 0.0f, 10.0f, 0.0f }));
    column.items.add (juce::FlexItem (buttonRow).withHeight (30.0f).withMargin ({ 20.0f, 0.0f, 20.0f, 0.0f }));
    column.performLayout (getLocalBounds().reduced (10));
}
