#pragma once

#include "dialogs/QSModal.h"
#include "ui/QSLabel.h"

#include <functional>

/*
    Asks for the grid that a MIDI file's notes are imported on, after the file was chosen. OK hands
    (true, steps per quarter note, -1 for the file's own ticks) to the callback, Cancel (false, 0);
    either closes the dialog. A click on the background closes it with no callback, and nothing is
    imported. Message thread only.
*/
class QSMidiImportSettingsModal : public QSModal, private juce::Button::Listener, private juce::TextEditor::Listener
{
public:
    static constexpr int defaultWidth = 300;
    static constexpr int defaultHeight = 190;
    static constexpr int defaultQuantizeId = 4;

    explicit QSMidiImportSettingsModal (std::function<void (bool confirmed, int quantize)> callback);
    ~QSMidiImportSettingsModal() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    QSLabel messageLabel;
    juce::TextButton okButton;
    juce::TextButton cancelButton;
    juce::ComboBox quantizeBox;
    std::function<void (bool, int)> callback;

private:
    void buttonClicked (juce::Button* button) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMidiImportSettingsModal)
};
