/*
 * Switches between screens that exist one at a time, each tab being identified by its button's
 * name. A click and a direct call both end in showScreen, which replaces the screen and brings the
 * tab buttons into line.
 */
#include "dialogs/settings/QSSettingsTabPanel.h"

QSSettingsTabPanel::QSSettingsTabPanel (Layout panelLayout) : layout (panelLayout) { }

QSSettingsTabPanel::~QSSettingsTabPanel()
{
    // Does nothing more if a derived destructor has already called it.
    destroyTabsAndScreen();
}

void QSSettingsTabPanel::destroyTabsAndScreen()
{
    // The screens' controls may still call back into the screen while the tabs go, so the tabs go
    // first and the screen last.
    tabButtons.clear();
    currentScreen.reset();
}

void QSSettingsTabPanel::addTab (const juce::String& name, juce::Drawable& icon)
{
    auto* button = tabButtons.add (new juce::DrawableButton (name, juce::DrawableButton::ImageAboveTextLabel));
    button->setImages (&icon);
    button->setRadioGroupId (tabRadioGroup);
    // JUCE may also fire onClick on the tab that the radio group switches off. The handler
    // therefore looks for the tab that is on, and does nothing if there is none.
    button->onClick = [this]
    {
        for (auto* tab : tabButtons)
        {
            if (tab->getToggleState())
            {
                showScreen (tab->getName());
                return;
            }
        }
    };
    button->setClickingTogglesState (true);
    button->setWantsKeyboardFocus (false);
    addAndMakeVisible (button);
    resized();

    // The first tab added becomes the current one; later tabs find a screen already there.
    if (currentScreen == nullptr)
        showScreen (name);
}

void QSSettingsTabPanel::showScreen (const juce::String& name)
{
    if (name == currentTabName)
        return;

    currentTabName = name;
    // The old screen goes before the new one is built, so whatever its destructor applies is in
    // place when the new screen reads its values.
    currentScreen.reset();
    currentScreen = createScreen (name);

    if (currentScreen != nullptr)
    {
        addAndMakeVisible (*currentScreen);
        currentScreen->toBack();
        resized();
    }

    for (auto* tab : tabButtons)
    {
        if (tab->getName() == name)
        {
            // Turns the group's other tabs off without a click callback, which would lead back
            // here.
            tab->setToggleState (true, juce::dontSendNotification);
            break;
        }
    }
}

void QSSettingsTabPanel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff808080));
    g.fillRect (layout.ruleX, 0, 1, getHeight());
}

void QSSettingsTabPanel::resized()
{
    for (int i = 0; i < tabButtons.size(); ++i)
        tabButtons[i]->setBounds (0, layout.firstTabY + i * tabSize, tabSize, tabSize);

    // At a width of 570 with a right margin of 15 the screen gets 480 pixels; jmax keeps the width
    // from going negative while the panel has no size yet.
    if (currentScreen != nullptr)
        currentScreen->setBounds (screenX, 0, juce::jmax (0, getWidth() - screenX - layout.rightMargin), getHeight());
}
