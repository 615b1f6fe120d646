#pragma once

#include "dialogs/QSModal.h"
#include "dialogs/settings/QSPerInstrumentUserSettingsPanel.h"

class QSModalManager;

/*
    The per-instrument settings dialog: the MIDI and MPE reception with the pitch-bend ranges and
    global tuning, the velocity curve and the MPE curves, on three tabs. It stores nothing itself;
    each screen reads the processor and writes back to it. Message thread only.
*/
class QSPerInstrumentUserSettingsModal : public QSModal, public juce::Button::Listener
{
public:
    static constexpr int defaultWidth = 570;
    static constexpr int defaultHeight = 278;

    explicit QSPerInstrumentUserSettingsModal (QSAudioProcessor& processor);
    ~QSPerInstrumentUserSettingsModal() override;

    /** Opens the dialog for the processor over the dialogs already shown: what the options menu's
        "MIDI Input Settings..." item does. */
    static std::shared_ptr<QSPerInstrumentUserSettingsModal> show (QSAudioProcessor& processor, QSModalManager& manager);

    void resized() override;
    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;

    QSAudioProcessor& processor;
    juce::ImageButton closeButton;
    QSPerInstrumentUserSettingsPanel panel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSPerInstrumentUserSettingsModal)
};
