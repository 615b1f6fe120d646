#pragma once

#include "dialogs/settings/QSSettingsTabPanel.h"

class QSAudioProcessor;
class QSModalManager;
class QSPreferencesModal;

/*
    The preferences dialog's tab panel: the icon tabs "General" and "Engine", the strip from the
    top, the rule two pixels right of it and the screen to the dialog's right edge. Leaving the
    Engine tab destroys its screen, which applies the engine settings then; opening it again
    reads the current values anew. Message thread only.
*/
class QSPreferencesPanel : public QSSettingsTabPanel
{
public:
    static constexpr int ruleX = tabSize + 2;

    QSPreferencesPanel (QSAudioProcessor& processor, QSPreferencesModal& owner);
    ~QSPreferencesPanel() override;

    /** The manager that shows the dialog; null before it was shown. */
    QSModalManager* getModalManager() const;

protected:
    std::unique_ptr<juce::Component> createScreen (const juce::String& name) override;

private:
    QSAudioProcessor& processor;
    QSPreferencesModal& owner;

    juce::DrawableImage engineIcon, generalIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSPreferencesPanel)
};
