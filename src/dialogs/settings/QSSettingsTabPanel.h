#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/*
    The tab panel of the settings dialogs: a vertical strip of icon tabs in one radio group and,
    beside it, the screen of the tab that is on. A screen is built when its tab is chosen and
    destroyed when another one is, or when the panel goes; a screen that applies its changes only
    at the end does so in its destructor, so leaving its tab applies them. The panels differ in
    where the strip starts, where the rule between strip and screen lies, how much room the
    screen leaves at the right, and which screens they build. Message thread only.
*/
class QSSettingsTabPanel : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr int tabSize = 70;
    static constexpr int screenX = 75;
    static constexpr int tabRadioGroup = 1;

    struct Layout
    {
        int firstTabY = 0;
        int ruleX = tabSize;
        int rightMargin = 0;
    };

    explicit QSSettingsTabPanel (Layout layout);
    ~QSSettingsTabPanel() override;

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

protected:
    /** The screen of the named tab; null for a name the panel does not know. */
    virtual std::unique_ptr<juce::Component> createScreen (const juce::String& name) = 0;

    /** Destroys the tabs, then the screen. A derived panel calls it from its destructor, so that a
        screen applying its changes on destruction still finds everything the panel gave it. */
    void destroyTabsAndScreen();

private:
    const Layout layout;
    juce::String currentTabName;
    std::unique_ptr<juce::Component> currentScreen;
    juce::OwnedArray<juce::DrawableButton> tabButtons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSettingsTabPanel)
};
