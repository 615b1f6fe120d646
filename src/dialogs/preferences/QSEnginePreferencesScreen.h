#pragma once

#include "ui/QSLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;

/*
    The preferences' "Engine" tab: the maximum number of voices, the engine mode (Auto, RAM or
    Disk Streaming), the two disk-streaming buffer sizes in frames, an estimate of the memory the
    loaded samples use, and whether effects are switched off while not in use.

    It writes nothing while the user works: it only notes that something changed, and when the
    screen is destroyed (the dialog closes or the General tab is chosen) it hands every value to
    the processor in one call and saves the effects switch. Applying re-initialises the engine's
    buffers, so only a real change may count: a click on a toggle or a move of a slider. Merely
    pointing at a control, or opening and closing the tab, applies nothing. Message thread only.
*/
class QSEnginePreferencesScreen : public juce::Component, public juce::Button::Listener, public juce::Slider::Listener
{
public:
    static constexpr int rowHeight = 30;
    static constexpr int labelWidth = 200;
    static constexpr int modeRadioGroup = 1001;
    static constexpr int minimumBufferSize = 4096;
    static constexpr int maximumBufferSize = 262144;
    static constexpr int bufferSizeStep = 1024;

    explicit QSEnginePreferencesScreen (QSAudioProcessor& processor);
    /** Applies the values when something changed. */
    ~QSEnginePreferencesScreen() override;

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;

    /** The mode toggles only without "Auto"; the buffer sliders only for disk streaming. */
    void updateEnablement();

    bool hasChanges() const noexcept { return changed; }

    /** The estimate as the RAM box shows it: two decimals and " MB". */
    static juce::String formatMegabytes (float megabytes);

private:
    bool changed = false;

public:
    QSAudioProcessor& processor;

    QSLabel titleLabel { {}, "Engine Preferences" };
    QSLabel effectsLabel { "disableEffectsWhenNotInUseLabel", "Effects:" };
    juce::ToggleButton effectsToggle { "Disable when not in use" };
    QSLabel voicesLabel { "maxVoicesLabel", "Maximum Voices:" };
    juce::Slider voicesSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };
    QSLabel modeLabel { {}, "Sampling Engine Mode:" };
    juce::ToggleButton autoToggle { "Auto" };
    juce::ToggleButton ramToggle { "RAM" };
    juce::ToggleButton diskToggle { "Disk Streaming" };
    QSLabel preloadLabel { {}, "Preload Buffer Size:" };
    juce::Slider preloadSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };
    QSLabel readLabel { {}, "Read Buffer Size:" };
    juce::Slider readSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };
    QSLabel ramLabel { {}, "Current RAM Usage:" };
    juce::TextEditor ramBox;

private:
    void applySettings();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSEnginePreferencesScreen)
};
