/*
 * Shows a red bar with a button while a polled test says that no audio device is open.
 * getProgramOutput builds the two callbacks for the standalone program, setOutput stores them and
 * starts the timer, and each tick runs update, which sets the visibility. The component reaches
 * the device only through these callbacks, so any other pair can take their place.
 */
#include "ui/QSAudioOutputNotice.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

QSAudioOutputNotice::Output QSAudioOutputNotice::getProgramOutput (const juce::AudioProcessor& processor)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return {};

    // The holder is looked up each time: it lives in the program's window, not in the processor.
    return { []
             {
                 auto* holder = juce::StandalonePluginHolder::getInstance();
                 // Without a holder there is no device to report on, so it counts as open and the
                 // notice stays hidden.
                 return holder == nullptr || holder->deviceManager.getCurrentAudioDevice() != nullptr;
             },
             []
             {
                 if (auto* holder = juce::StandalonePluginHolder::getInstance())
                     holder->showAudioSettingsDialog();
             } };
}

QSAudioOutputNotice::QSAudioOutputNotice()
{
    text.setText (message, juce::dontSendNotification);
    text.setFontStyle (QSLabel::styleBold);
    text.setFontHeight (14.0f);
    text.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (text);

    settingsButton.onClick = [this]
    {
        if (output.showSettings)
            output.showSettings();
    };
    addAndMakeVisible (settingsButton);

    setVisible (false);
}

QSAudioOutputNotice::~QSAudioOutputNotice()
{
    stopTimer();
}

void QSAudioOutputNotice::setOutput (Output newOutput)
{
    output = std::move (newOutput);

    // An output without isOpen gives nothing to poll, so no timer runs.
    if (output.isOpen)
        startTimer (checkIntervalMs);
    else
        stopTimer();

    update();
}

void QSAudioOutputNotice::update()
{
    setVisible (output.isOpen && !output.isOpen());
}

void QSAudioOutputNotice::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xe0802020));
}

void QSAudioOutputNotice::resized()
{
    auto area = getLocalBounds().reduced (6, 3);
    settingsButton.setBounds (area.removeFromRight (150));
    area.removeFromRight (6);
    text.setBounds (area);
}
