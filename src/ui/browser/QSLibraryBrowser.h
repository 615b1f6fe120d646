#pragma once

#include "ui/QSLabel.h"
#include "ui/browser/QSFileBrowser.h"
#include "ui/store/QSSampleStoreBrowser.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSAudioProcessorEditor;
class QSModalManager;
class QSOnlineManager;

/*
    The editor's second view: a title, a back button and two tabs, the store page and the file
    browser. Loading from the file browser, or the back button, returns to the main screen. The
    editor makes it the first time the view is shown and keeps it; it is hidden, never deleted,
    when the editor goes back to the main screen. Message thread only.
*/
class QSLibraryBrowser : public juce::Component, public juce::Button::Listener, public QSFileBrowser::Listener
{
public:
    static constexpr const char* titleText = "SAMPLE LIBRARIES";
    static constexpr const char* loadFailedMessage = "Unable to load this sample library.";

    QSLibraryBrowser (QSAudioProcessor& processor, QSAudioProcessorEditor& editor, QSModalManager& modalManager,
                      QSOnlineManager& onlineManager);
    ~QSLibraryBrowser() override;

    void resized() override;
    void paint (juce::Graphics& g) override;
    void buttonClicked (juce::Button* button) override;

    void sampleLibraryLoadRequested (const juce::String& path, const QSDatabaseSampleLibrary& record) override;
    void presetLoadRequested (const juce::String& path, const QSDatabasePreset& record) override;

    /** The store's product dialog asks for a product's tile to show its new state. */
    void updateStoreTile (const juce::String& productId);
    /** Hides the browser and returns the editor to the main screen at its stored size. */
    void closeToMainView();
    void refreshFileBrowser();

    QSFileBrowser& getFileBrowser() noexcept { return fileBrowser; }
    QSSampleStoreBrowser& getStorePage() noexcept { return storePage; }

    juce::ImageButton backButton;
    QSLabel title;
    juce::TabbedComponent tabs { juce::TabbedButtonBar::TabsAtTop };

private:
    /** Opens the record's file URL, else (or when that fails) the path. */
    bool openItem (const juce::URL& recordUrl, const juce::String& path);

    QSAudioProcessor& processor;
    QSAudioProcessorEditor& editor;
    QSModalManager& modalManager;
    QSSampleStoreBrowser storePage;
    QSFileBrowser fileBrowser;

    JUCE_DECLARE_NON_COPYABLE (QSLibraryBrowser)
};
