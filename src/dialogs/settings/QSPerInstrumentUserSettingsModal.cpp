/*
 * Wraps the settings panel in a modal with a close button in its top right corner. show creates
 * the modal and hands it to the manager, and a click on the button closes it again.
 */
#include "dialogs/settings/QSPerInstrumentUserSettingsModal.h"

#include "dialogs/QSModalManager.h"

// The panel gets *this while the modal is still being built and creates its first screen at once.
// That works because the panel only stores the reference and the "Main" screen is not given it.
QSPerInstrumentUserSettingsModal::QSPerInstrumentUserSettingsModal (QSAudioProcessor& processorToUse) :
    processor (processorToUse), panel (processorToUse, *this)
{
    addAndMakeVisible (panel);

    setCloseImages (closeButton);
    closeButton.addListener (this);
    // Added after the panel, which fills the whole modal, so that the button lies in front and
    // receives the clicks.
    addAndMakeVisible (closeButton);
}

QSPerInstrumentUserSettingsModal::~QSPerInstrumentUserSettingsModal()
{
    closeButton.removeListener (this);
    isClosed = true;
}

std::shared_ptr<QSPerInstrumentUserSettingsModal> QSPerInstrumentUserSettingsModal::show (QSAudioProcessor& processor,
                                                                                          QSModalManager& manager)
{
    auto modal = std::make_shared<QSPerInstrumentUserSettingsModal> (processor);
    manager.showModal (modal, defaultWidth, defaultHeight, true);
    return modal;
}

void QSPerInstrumentUserSettingsModal::resized()
{
    panel.setBounds (getLocalBounds());
    closeButton.setBounds (getWidth() - 28, 10, 18, 18);
}

void QSPerInstrumentUserSettingsModal::paint (juce::Graphics& g)
{
    paintBackground (g, juce::Colour (0xff555555));
}

void QSPerInstrumentUserSettingsModal::buttonClicked (juce::Button* button)
{
    if (button == &closeButton)
        closeSelf();
}
