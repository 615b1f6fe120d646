#pragma once

#include "ui/QSLabel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/*
    The main screen's notice that no audio output device is open, so keys pressed make no sound,
    with a button to the audio settings where one is chosen. Only the standalone program owns a
    device; in a plug-in the host does, and the notice never shows. It looks at the device
    twice a second and hides as soon as one is open. Message thread only.
*/
class QSAudioOutputNotice : public juce::Component, private juce::Timer
{
public:
    static constexpr const char* message = "No audio output device was opened, so nothing sounds.";
    static constexpr const char* settingsButtonText = "AUDIO SETTINGS...";
    static constexpr int height = 30;
    static constexpr int checkIntervalMs = 500;

    /** The device the notice watches: whether one is open, and the way to the settings that open
        one. Without isOpen there is no device of the program's own, and the notice stays hidden. */
    struct Output
    {
        std::function<bool()> isOpen;
        std::function<void()> showSettings;
    };

    /** The standalone program's device, through JUCE's standalone holder; none in a plug-in. */
    static Output getProgramOutput (const juce::AudioProcessor& processor);

    QSAudioOutputNotice();
    ~QSAudioOutputNotice() override;

    /** Watches this output from now on and shows or hides the notice at once. */
    void setOutput (Output output);
    /** Shows the notice when the output has no open device, hides it otherwise. */
    void update();

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel text;
    juce::TextButton settingsButton { settingsButtonText };

private:
    void timerCallback() override { update(); }

    Output output;
};
