#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSPerInstrumentUserSettingsModal;

/*
    The per-instrument settings dialog's tab panel: a vertical strip of icon tabs ("Main",
    "Velocity", "MPE") in one radio group and, beside it, the screen of the tab that is on. Each
    screen is built from the processor's current values when its tab is chosen and thrown away
    when another is; the screens apply their changes as they are made, so nothing is lost.
    Message thread only.
*/
class QSPerInstrumentUserSettingsPanel : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int tabSize = 70;
    static constexpr int firstTabY = 10;
    static constexpr int screenX = 75;
    static constexpr int rightMargin = 15;
    static constexpr int tabRadioGroup = 1;

    QSPerInstrumentUserSettingsPanel (QSAudioProcessor& processor, QSPerInstrumentUserSettingsModal& owner);
    ~QSPerInstrumentUserSettingsPanel() override;

    void addTab (const juce::String& name, juce::Drawable& icon);
    /** Makes the named tab current; the current one again changes nothing. */
    void showScreen (const juce::String& name);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button*) override { }

    const juce::String& getCurrentTabName() const noexcept { return currentTabName; }
    juce::Component* getCurrentScreen() const noexcept { return currentScreen.get(); }
    juce::DrawableButton* getTab (int index) const { return tabButtons[index]; }
    int getNumTabs() const noexcept { return tabButtons.size(); }

private:
    QSAudioProcessor& processor;
    QSPerInstrumentUserSettingsModal& owner;

    juce::String currentTabName;
    std::unique_ptr<juce::Component> currentScreen;
    juce::OwnedArray<juce::DrawableButton> tabButtons;
    bool vertical = true;

    juce::DrawableImage midiIcon, graphIcon, mpeIcon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSPerInstrumentUserSettingsPanel)
};
