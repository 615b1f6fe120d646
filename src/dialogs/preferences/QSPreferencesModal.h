#pragma once

#include "dialogs/QSModal.h"
#include "dialogs/preferences/QSPreferencesPanel.h"

#include <memory>

class QSAudioProcessor;
class QSModalManager;

/*
    The program-wide preferences: the General and Engine tabs. The dialog stores nothing itself.
    The General screen writes and saves each change as it is made; the Engine screen hands its
    values to the processor when it is destroyed, so leaving the Engine tab or closing the dialog
    is what applies them. Message thread only.
*/
class QSPreferencesModal : public QSModal, public juce::Button::Listener
{
public:
    static constexpr int defaultWidth = 650;
    static constexpr int defaultHeight = 260;

    explicit QSPreferencesModal (QSAudioProcessor& processor);
    ~QSPreferencesModal() override;

    /** Opens the dialog for the processor over the dialogs already shown: what the options menu's
        "Preferences..." item does. */
    static std::shared_ptr<QSPreferencesModal> show (QSAudioProcessor& processor, QSModalManager& manager);

    void resized() override;
    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;

    QSAudioProcessor& processor;
    juce::ImageButton closeButton;
    QSPreferencesPanel panel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSPreferencesModal)
};
