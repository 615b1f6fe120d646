#pragma once

#include "ui/QSLabel.h"
#include "ui/QSSlider.h"

class QSAudioProcessor;
class QSInstrument;

/*
    The per-instrument settings' "Main" tab: MPE on or off, the MPE member channels or the one
    input channel, the pitch-bend ranges, and the instrument's global tuning. A MIDI change is
    written to the user settings, applied to the sampler and saved at once; the tuning goes into
    the preset tree and is no setting. The controls get their initial values without notification:
    applying the MIDI settings again moves the sampler's MPE zone, which releases every held note,
    so merely opening the tab must change nothing. Message thread only.
*/
class QSMainMIDISettingsScreen : public juce::Component, public juce::Button::Listener, public QSSlider::Listener
{
public:
    static constexpr int rowHeight = 30;
    static constexpr int labelWidth = 210;

    explicit QSMainMIDISettingsScreen (QSAudioProcessor& processor);
    ~QSMainMIDISettingsScreen() override;

    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderRightClicked (QSSlider*, const juce::MouseEvent&) override { }

    /** Shows the rows that belong to the MPE state. */
    void updateMpeVisibility();

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSAudioProcessor& processor;
    QSInstrument& instrument;

    QSLabel titleLabel { "MIDI Settings", "MIDI Settings" };
    QSLabel tuningLabel { "Global Tuning", "Global Tuning:" };
    QSSlider tuningSlider;
    QSLabel mpeLabel { {}, "MPE:" };
    juce::ToggleButton mpeToggle { "Enabled" };
    QSLabel mpeChannelsLabel { {}, "MPE Channels:" };
    QSSlider mpeChannelsSlider;
    QSLabel inputChannelLabel { {}, "MIDI Input Channel:" };
    QSSlider inputChannelSlider;
    QSLabel pitchBendLabel { "Global Pitch Bend Range", "Global Pitch Bend Range:" };
    juce::Slider pitchBendSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };
    QSLabel notePitchBendLabel { "Note-level Pitch Bend Range", "Note-level Pitch Bend Range:" };
    juce::Slider notePitchBendSlider { juce::Slider::LinearHorizontal, juce::Slider::TextBoxLeft };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMainMIDISettingsScreen)
};
