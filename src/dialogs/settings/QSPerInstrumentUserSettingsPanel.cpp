/*
 * Supplies the three icon tabs and builds the screen for whichever one the base class asks for.
 * The base class does the switching and the layout; the tab names link the two, so a name passed
 * to addTab must also be known to createScreen.
 */
#include "dialogs/settings/QSPerInstrumentUserSettingsPanel.h"

#include "BinaryData.h"
#include "dialogs/settings/QSAdvancedMPESettingsScreen.h"
#include "dialogs/settings/QSMainMIDISettingsScreen.h"
#include "dialogs/settings/QSVelocitySettingsScreen.h"

QSPerInstrumentUserSettingsPanel::QSPerInstrumentUserSettingsPanel (QSAudioProcessor& processorToUse,
                                                                    QSPerInstrumentUserSettingsModal& ownerModal) :
    QSSettingsTabPanel ({ firstTabY, tabSize, rightMargin }), processor (processorToUse), owner (ownerModal)
{
    midiIcon.setImage (juce::ImageCache::getFromMemory (BinaryData::midi_regular_white_square_png,
                                                        BinaryData::midi_regular_white_square_pngSize));
    graphIcon.setImage (juce::ImageCache::getFromMemory (BinaryData::graph_regular_white_square_png,
                                                         BinaryData::graph_regular_white_square_pngSize));
    mpeIcon.setImage (
        juce::ImageCache::getFromMemory (BinaryData::mpe_regular_white_square_png, BinaryData::mpe_regular_white_square_pngSize));

    // The first addTab already calls createScreen to show "Main". This has to happen in this
    // constructor and not in the base one, where the virtual call could not reach this class.
    addTab ("Main", midiIcon);
    addTab ("Velocity", graphIcon);
    addTab ("MPE", mpeIcon);
}

QSPerInstrumentUserSettingsPanel::~QSPerInstrumentUserSettingsPanel()
{
    // The base destructor does the same, but by then the icons and references of this class are
    // gone.
    destroyTabsAndScreen();
}

std::unique_ptr<juce::Component> QSPerInstrumentUserSettingsPanel::createScreen (const juce::String& name)
{
    if (name == "Main")
        return std::make_unique<QSMainMIDISettingsScreen> (processor);
    if (name == "Velocity")
        return std::make_unique<QSVelocitySettingsScreen> (processor);
    if (name == "MPE")
        return std::make_unique<QSAdvancedMPESettingsScreen> (processor, owner);
    return nullptr;
}
