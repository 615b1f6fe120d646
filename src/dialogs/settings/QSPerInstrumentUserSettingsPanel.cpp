#include "dialogs/settings/QSPerInstrumentUserSettingsPanel.h"

#include "BinaryData.h"
#include "dialogs/settings/QSAdvancedMPESettingsScreen.h"
#include "dialogs/settings/QSMainMIDISettingsScreen.h"
#include "dialogs/settings/QSVelocitySettingsScreen.h"

QSPerInstrumentUserSettingsPanel::QSPerInstrumentUserSettingsPanel (QSAudioProcessor& processorToUse,
                                                                    QSPerInstrumentUserSettingsModal& ownerModal) :
    processor (processorToUse), owner (ownerModal)
{
    midiIcon.setImage (juce::ImageCache::getFromMemory (BinaryData::midi_regular_white_square_png,
                                                        BinaryData::midi_regular_white_square_pngSize));
    graphIcon.setImage (juce::ImageCache::getFromMemory (BinaryData::graph_regular_white_square_png,
                                                         BinaryData::graph_regular_white_square_pngSize));
    mpeIcon.setImage (
        juce::ImageCache::getFromMemory (BinaryData::mpe_regular_white_square_png, BinaryData::mpe_regular_white_square_pngSize));

    addTab ("Main", midiIcon);
    addTab ("Velocity", graphIcon);
    addTab ("MPE", mpeIcon);
}

QSPerInstrumentUserSettingsPanel::~QSPerInstrumentUserSettingsPanel()
{
    // The screens' controls may still call back into the screen while the tabs go, so the tabs go
    // first and the screen last.
    tabButtons.clear();
    currentScreen.reset();
}

void QSPerInstrumentUserSettingsPanel::addTab (const juce::String& name, juce::Drawable& icon)
{
    auto* button = tabButtons.add (new juce::DrawableButton (name, juce::DrawableButton::ImageAboveTextLabel));
    button->setImages (&icon);
    button->setRadioGroupId (tabRadioGroup);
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

    if (currentScreen == nullptr)
        showScreen (name);
}

void QSPerInstrumentUserSettingsPanel::showScreen (const juce::String& name)
{
    if (name == currentTabName)
        return;

    currentTabName = name;
    currentScreen.reset();

    if (name == "Main")
        currentScreen = std::make_unique<QSMainMIDISettingsScreen> (processor);
    else if (name == "Velocity")
        currentScreen = std::make_unique<QSVelocitySettingsScreen> (processor);
    else if (name == "MPE")
        currentScreen = std::make_unique<QSAdvancedMPESettingsScreen> (processor, owner);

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
            tab->setToggleState (true, juce::dontSendNotification);
            break;
        }
    }
}

void QSPerInstrumentUserSettingsPanel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff808080));
    g.fillRect (tabSize, 0, 1, getHeight());
}

void QSPerInstrumentUserSettingsPanel::resized()
{
    jassert (vertical);

    for (int i = 0; i < tabButtons.size(); ++i)
        tabButtons[i]->setBounds (0, firstTabY + i * tabSize, tabSize, tabSize);

    if (currentScreen != nullptr)
        currentScreen->setBounds (screenX, 0, juce::jmax (0, juce::jmax (0, getWidth() - screenX) - rightMargin), getHeight());
}
