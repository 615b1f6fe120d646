#pragma once

#include "dialogs/settings/QSSettingsTabPanel.h"

class QSAudioProcessor;
class QSPerInstrumentUserSettingsModal;

/*
    The per-instrument settings dialog's tab panel: the icon tabs "Main", "Velocity" and "MPE".
    Each screen is built from the processor's current values when its tab is chosen and thrown
    away when another is; the screens apply their changes as they are made, so nothing is lost.
    Message thread only.
*/
class QSPerInstrumentUserSettingsPanel : public QSSettingsTabPanel
{
public:
    static constexpr int firstTabY = 10;
    static constexpr int rightMargin = 15;

    QSPerInstrumentUserSettingsPanel (QSAudioProcessor& processor, QSPerInstrumentUserSettingsModal& owner);
    ~QSPerInstrumentUserSettingsPanel() override;

protected:
    std::unique_ptr<juce::Component> createScreen (const juce::String& name) override;

private:
    QSAudioProcessor& processor;
    QSPerInstrumentUserSettingsModal& owner;

    juce::DrawableImage midiIcon, graphIcon, mpeIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSPerInstrumentUserSettingsPanel)
};
