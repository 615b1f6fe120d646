#pragma once

#include "ui/QSLookAndFeel.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <memory>

namespace QSStandaloneDetail
{
/** Holds the program's look and feel; a base of the window so that it is there before JUCE's
    window is built and goes only after JUCE's window is gone. */
struct LookHolder
{
    std::shared_ptr<QSLookAndFeel> lookAndFeel = QSLookAndFeel::getSharedInstance();
};
} // namespace QSStandaloneDetail

/*
    The desktop program's window: JUCE's standalone window and plug-in holder with their
    components and behaviour as JUCE provides them (the title bar's "Options" button and menu,
    the Audio/MIDI settings window, the state file choosers, the saved device setup and window
    position), drawn in the program's look.

    The window holds the shared look and feel for its whole life, from before JUCE's window is
    built (whose background colour is read from the default look and feel then) until after the
    editor and the processor are gone. The look and feel is thus the default for the title bar
    and for every window JUCE opens from it, also while no editor exists (between the two
    editors of "Reset to default state"). Message thread only.
*/
class QSStandaloneWindow : private QSStandaloneDetail::LookHolder, public juce::StandaloneFilterWindow
{
public:
    /** The window titled so, its holder keeping its device setup and state in the settings
        (not owned), with no preferred device and MIDI inputs not opened by themselves. */
    QSStandaloneWindow (const juce::String& title, juce::PropertySet* settings);
    ~QSStandaloneWindow() override;

    /** The title bar's "Options" button. */
    juce::TextButton* getOptionsButton() const;

    using QSStandaloneDetail::LookHolder::lookAndFeel;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSStandaloneWindow)
};
