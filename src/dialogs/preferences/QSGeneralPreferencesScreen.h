#pragma once

#include "ui/QSLabel.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSFileChoosers;
class QSPreferencesPanel;

/*
    The preferences' "General" tab: the sample-library folder, whether the on-screen keyboard
    follows the computer keyboard, detailed logging with a button that opens the log folder, and
    MIDI output. Every change is written and saved when it is made; nothing is left to apply when
    the screen goes.

    A typed library folder is taken only when, after "%USERPROFILE%" is replaced by the home
    folder, it is an absolute path naming an existing folder; the text is stored as typed, with
    the placeholder. Anything else (a relative path, which would depend on the host's working
    folder, a file, a path that does not exist) brings the message and the stored text back.
    Message thread only.
*/
class QSGeneralPreferencesScreen : public juce::Component, public juce::Button::Listener, public juce::TextEditor::Listener
{
public:
    static constexpr const char* folderMissingMessage = "The directory you entered does not exist. Reverting to previous value.";
    static constexpr const char* browseTitle = "Select your sample library location...";
    static constexpr int rowHeight = 30;
    static constexpr int labelWidth = 150;

    QSGeneralPreferencesScreen (QSAudioProcessor& processor, QSPreferencesPanel& panel);
    ~QSGeneralPreferencesScreen() override;

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void textEditorTextChanged (juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    /** Takes the typed folder when it names an existing folder (see above), else reverts. */
    void applyTypedLibraryLocation();
    /** Reads the stored folder again; "Set" shows exactly while the text box differs from it. */
    void refreshLibraryLocation();

    /** Whether a typed library folder is acceptable: absolute and an existing folder once the
        placeholder is expanded. [any] */
    static bool isUsableLibraryFolderText (const juce::String& typed);

    QSAudioProcessor& processor;
    QSPreferencesPanel& panel;

    QSLabel titleLabel { {}, "General Preferences" };
    QSLabel libraryLabel { "SampleLibraryLocationLabel", "Sample Library Location " };
    juce::TextEditor libraryTextBox;
    juce::String storedLibraryText;
    juce::TextButton setButton { "Set" };
    juce::TextButton browseButton { "Browse" };
    juce::TextButton useDefaultButton { "Use Default" };
    QSLabel keyboardLabel { "RespondsToComputerKeyboardInputLabel", "Onscreen keyboard:" };
    juce::ToggleButton keyboardToggle { "Enable input from computer keyboard" };
    QSLabel loggingLabel { {}, "Detailed Logging:" };
    juce::ToggleButton loggingToggle { "Enabled" };
    juce::TextButton openLogFolderButton { "Open Log Folder" };
    QSLabel midiLabel { "midiOutputInputLabel", "MIDI Output" };
    juce::ToggleButton midiToggle { "Enabled" };

private:
    juce::String readStoredLibraryText();
    void setLibraryText (const juce::String& text);
    void browseForLibraryFolder();

    /** Used only outside an editor. */
    std::unique_ptr<QSFileChoosers> ownChoosers;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QSGeneralPreferencesScreen)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSGeneralPreferencesScreen)
};
