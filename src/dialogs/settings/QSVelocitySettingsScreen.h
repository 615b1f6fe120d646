#pragma once

#include "dialogs/settings/QSGenericGraph.h"
#include "ui/QSLabel.h"
#include "ui/QSNumericInput.h"

class QSAudioProcessor;

/*
    The per-instrument settings' "Velocity" tab: the five values of the processor's velocity
    curve and a graph of it. A change acts on the live curve at once; only the two buttons write
    the values to the user settings. Message thread only.
*/
class QSVelocitySettingsScreen : public juce::Component, public QSNumericInput::Listener
{
public:
    static constexpr int graphSize = 200;

    explicit QSVelocitySettingsScreen (QSAudioProcessor& processor);
    ~QSVelocitySettingsScreen() override;

    void numericInputValueChanged (QSNumericInput* input, double newValue) override;
    void numericInputRightClicked (QSNumericInput*, const juce::MouseEvent&) override { }

    void saveAsUserDefault();
    void restoreFactorySettings();

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSAudioProcessor& processor;
    QSLabel titleLabel { "MIDI Velocity Settings", "MIDI Velocity Settings" };
    QSNumericInput outLowInput, outHighInput, compressionInput, driveInput, randomInput;
    QSGenericGraph graph;
    juce::TextButton saveButton { "Save as User Default" };
    juce::TextButton restoreButton { "Restore Factory Settings" };

private:
    void setInputsFromCurve();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSVelocitySettingsScreen)
};
