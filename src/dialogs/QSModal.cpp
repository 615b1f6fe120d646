/*
 * Gives the dialogs their common closing, answering and drawing. Requests to close or to show a
 * message go to the manager that showed the dialog, and do nothing when there is none.
 */
#include "dialogs/QSModal.h"

#include "BinaryData.h"
#include "dialogs/QSModalManager.h"

QSModal::~QSModal()
{
    isClosed = true;
}

void QSModal::closeSelf()
{
    if (!isClosed && modalManager != nullptr)
        modalManager->closeModal (this);
}

void QSModal::showMessage (const juce::String& message)
{
    if (modalManager != nullptr)
        modalManager->showMessage (message);
}

void QSModal::answerThenClose (std::function<void()> answer)
{
    // Turns null if the answer releases the dialog. If the answer closed it but someone still
    // holds it, closeSelf finds isClosed set and does nothing.
    const juce::Component::SafePointer<QSModal> self (this);

    if (answer != nullptr)
        answer();

    if (self != nullptr)
        closeSelf();
}

void QSModal::setBackArrowImages (juce::ImageButton& button)
{
    const auto arrow = juce::ImageCache::getFromMemory (BinaryData::back_arrow_dotted_png, BinaryData::back_arrow_dotted_pngSize);
    // The first argument, false, leaves the button's size as it is.
    button.setImages (false, true, true, arrow, 1.0f, juce::Colours::transparentBlack, arrow, 0.8f,
                      juce::Colours::transparentBlack, arrow, 0.3f, juce::Colours::transparentBlack);
}

void QSModal::layOutOkCancelButtons (juce::Component& okButton, juce::Component& cancelButton)
{
    // In a dialog of 300 by 190, Cancel starts at x 210 and OK at x 120, both at y 150, with gaps
    // of 10.
    const auto w = getWidth();
    const auto h = getHeight();
    cancelButton.setBounds (w - 90, h - 40, 80, 30);
    okButton.setBounds (w - 180, h - 40, 80, 30);
}

void QSModal::paintBackground (juce::Graphics& g, juce::Colour colour, float corner)
{
    g.setColour (colour.withAlpha ((juce::uint8) 0xff));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), corner);
}

void QSModal::setCloseImages (juce::ImageButton& button)
{
    const auto cross = juce::ImageCache::getFromMemory (BinaryData::close_icon_white_png, BinaryData::close_icon_white_pngSize);
    // The first argument, true, sizes the button to the image at once, so bounds of the caller's
    // own must be set after this call.
    button.setImages (true, true, true, cross, 1.0f, juce::Colours::transparentBlack, cross, 0.8f,
                      juce::Colours::transparentBlack, cross, 0.3f, juce::Colours::transparentBlack);
}
