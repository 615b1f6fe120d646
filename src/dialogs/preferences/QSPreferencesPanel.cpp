/*
 * Fills the tab panel with two icon tabs and supplies the screen for each by name. The names given
 * to addTab are the ones createScreen compares, so both places must change together.
 */
#include "dialogs/preferences/QSPreferencesPanel.h"

#include "BinaryData.h"
#include "dialogs/preferences/QSEnginePreferencesScreen.h"
#include "dialogs/preferences/QSGeneralPreferencesScreen.h"
#include "dialogs/preferences/QSPreferencesModal.h"

QSPreferencesPanel::QSPreferencesPanel (QSAudioProcessor& processorToUse, QSPreferencesModal& ownerModal) :
    QSSettingsTabPanel ({ 0, ruleX, 0 }), processor (processorToUse), owner (ownerModal)
{
    engineIcon.setImage (
        juce::ImageCache::getFromMemory (BinaryData::cogs_solid_white_png, BinaryData::cogs_solid_white_pngSize));
    generalIcon.setImage (
        juce::ImageCache::getFromMemory (BinaryData::clipboard_regular_white_png, BinaryData::clipboard_regular_white_pngSize));

    addTab ("General", generalIcon);
    addTab ("Engine", engineIcon);
}

QSPreferencesPanel::~QSPreferencesPanel()
{
    // The Engine screen applies its settings here, while the processor reference is still ours.
    destroyTabsAndScreen();
}

QSModalManager* QSPreferencesPanel::getModalManager() const
{
    return owner.modalManager;
}

std::unique_ptr<juce::Component> QSPreferencesPanel::createScreen (const juce::String& name)
{
    // The General screen also gets the panel, through which it can reach the modal manager; the
    // Engine screen is given the processor alone.
    if (name == "General")
        return std::make_unique<QSGeneralPreferencesScreen> (processor, *this);
    if (name == "Engine")
        return std::make_unique<QSEnginePreferencesScreen> (processor);
    // A name that matches neither tab yields no screen.
    return nullptr;
}
