/*
 * Assembles the preferences dialog from a tab panel and a close button. show creates the modal and
 * hands it to the manager, and a click on the button ends in closeSelf.
 */
#include "dialogs/preferences/QSPreferencesModal.h"

#include "dialogs/QSModalManager.h"

QSPreferencesModal::QSPreferencesModal (QSAudioProcessor& processorToUse) :
    processor (processorToUse), panel (processorToUse, *this)
{
    addAndMakeVisible (panel);

    setCloseImages (closeButton);
    closeButton.addListener (this);
    addAndMakeVisible (closeButton);

    // Tab goes round the dialog's own controls, never to those of the screen under it.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
}

QSPreferencesModal::~QSPreferencesModal()
{
    closeButton.removeListener (this);
    isClosed = true;
}

std::shared_ptr<QSPreferencesModal> QSPreferencesModal::show (QSAudioProcessor& processor, QSModalManager& manager)
{
    auto modal = std::make_shared<QSPreferencesModal> (processor);
    manager.showModal (modal, defaultWidth, defaultHeight, true);
    return modal;
}

void QSPreferencesModal::resized()
{
    panel.setBounds (getLocalBounds());
    // Added after the panel, the button lies on top of it. At the default width of 650 it spans
    // 622 to 640, ten pixels from the right edge as from the top.
    closeButton.setBounds (getWidth() - 28, 10, 18, 18);
}

void QSPreferencesModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}

void QSPreferencesModal::buttonClicked (juce::Button* button)
{
    if (button == &closeButton)
        closeSelf();
}
