#pragma once

#include "core/QSDesktopServices.h"
#include "core/TaskRunner.h"
#include "library/QSFileManager.h"
#include "library/QSLibraryDialogs.h"
#include "processor/QSEditorConnection.h"
#include "ui/QSFileChoosers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class QSAudioProcessor;
class QSLibraryBrowser;
class QSLookAndFeel;
class QSMainViewScreen;
class QSModalManager;
class QSSampleEditor;
class QSShowingWatcher;
class QSVersionChecker;

/*
    The editor window. It shows one of three views (1 main screen, 2 library browser, 3 preset
    editor) under the dialog overlay, and keeps its view and sizes in the processor, so that an
    editor made again opens as the last one was left.

    Size rules: in views 1 and 2 the window keeps the aspect ratio of the preset's `ui` size (812 x
    375 when the preset gives none, or gives 0 or less); a `ui` larger than the window is taken
    as the window size when it fits the main display. View 3 opens at the preset editor's stored
    size, at least 800 x 600, with a free ratio and a minimum of 812 x 375.

    Everything runs on the message thread except the update check, which runs on the editor's own
    task runner and posts its answer back; the runner is stopped before what its task reaches goes.
*/
class QSAudioProcessorEditor : public juce::AudioProcessorEditor,
                               public juce::FileDragAndDropTarget,
                               public QSLibraryDialogs,
                               public QSEditorControls,
                               private QSDesktopServices::FailureListener,
                               private juce::Timer,
                               private QSFileManager::Listener
{
public:
    static constexpr int minimumWidth = 812;
    static constexpr int minimumHeight = 375;
    static constexpr int maximumWidth = 1920;
    static constexpr int maximumHeight = 1080;
    static constexpr int presetEditorMinimumWidth = 800;
    static constexpr int presetEditorMinimumHeight = 600;
    static constexpr int startupTimerMs = 100;
    static constexpr int versionCheckerWidth = 500;
    static constexpr int versionCheckerHeight = 280;
    static constexpr const char* welcomeShownKey = "welcomeScreenAlreadyShown";
    static constexpr const char* openChooserTitle = "Select a preset file...";
    static constexpr const char* openChooserPatterns = "*.qspreset;*.qslibrary;*.qsbundle;*.zip";
    static constexpr const char* saveChooserTitle = "Choose a preset file name...";
    static constexpr int presetXmlInset = 40;

    QSAudioProcessorEditor (QSAudioProcessor& processor, juce::AudioProcessorValueTreeState& state);
    ~QSAudioProcessorEditor() override;

    /** The processor of the editor that holds the component, or null: whom a request the
        component makes of the desktop is for, where the component has no processor of its own. [message] */
    static QSAudioProcessor* processorHolding (const juce::Component* component);

    //==============================================================================
    void showView (int view, bool force);
    void updateSizeForView();
    void togglePresetEditor();
    void refreshAfterPresetLoad() override;
    void applySizeConstraints();
    void applyUiSize();
    /** The XML viewer over the editor, 40 pixels smaller, closing the other dialogs. */
    void showPresetXml();
    void chooseFileToOpen();
    /** Save choosers for the preset, a self-contained bundle and an SFZ file; each starts at the
        current preset's file with the extension replaced, or on the desktop. */
    void choosePresetToSave();
    void chooseBundleToSave();
    void chooseSfzToSave();
    /** The preset's note sequences, in a dialog over the others. */
    void showSequenceManager();
    void showSampleLoadingModal();

    /** The preset's `ui` size as the size rules read it: 812 x 375 without one, with a width or
        height of 0 or less, or while the bare-bones layout is forced. */
    juce::Point<int> getUiSize() const;

    /** Replaces the file choosers (tests answer them). */
    void setFileChoosers (std::unique_ptr<QSFileChoosers> choosers);
    /** The choosers of the editor and of the dialogs on its overlay. */
    QSFileChoosers& getFileChoosers() noexcept { return *fileChoosers; }

    QSModalManager& getModalManager() noexcept { return *modalManager; }
    QSMainViewScreen& getMainScreen() noexcept { return *mainScreen; }
    QSSampleEditor& getPresetEditor() noexcept { return *presetEditor; }
    /** The library browser; null until view 2 was first shown. */
    QSLibraryBrowser* getLibraryBrowser() noexcept { return libraryBrowser.get(); }
    bool areSizeConstraintsOn() const noexcept { return sizeConstraintsOn; }

    //==============================================================================
    // QSLibraryDialogs
    void askYesNo (const juce::String& question, std::function<void (bool)> answer) override;
    bool showMinimumVersionIfNeeded (const juce::String& minimumVersion) override;
    void showSampleLoading() override;
    void showFindMissingLibrary (const juce::URL& libraryUrl) override;
    void showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL& libraryUrl) override;
    void showChooseProductLibrary (const juce::Array<QSDatabaseSampleLibrary>& libraries) override;

    // QSEditorControls
    void setKeyboardRespondsToComputerKeyboard (bool shouldRespond) override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    void timerCallback() override;
    /** A page or folder that did not open is told over the editor while it shows. */
    bool desktopOpenFailed (const juce::String& message) override;
    /** The first-start welcome, or the location question while no usable library folder is set. */
    void showStartupDialogs();
    void instrumentChanged() override;
    void showPresetEditorView();
    /** Moves (and, where the screen is too small, shrinks) the program's own window so that it
        lies inside the screen's usable area; a host's window is the host's to place. */
    void keepWindowOnScreen();
    void showLibraryBrowserView();
    bool isLibraryBrowserShown() const;
    void setSizeConstraints (bool on);
    /** A save chooser that hands its first file to save; the initial file as for every save. */
    void chooseFileToSave (const juce::String& title, const juce::String& extension,
                           std::function<void (const juce::File&)> save);
    juce::File getInitialSaveFile (const juce::String& extension) const;

    QSAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;

    std::unique_ptr<QSModalManager> modalManager;
    std::shared_ptr<QSLookAndFeel> lookAndFeel;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow; // only while the editor shows: it polls the mouse
    std::unique_ptr<QSMainViewScreen> mainScreen;
    std::unique_ptr<QSSampleEditor> presetEditor;
    std::unique_ptr<QSLibraryBrowser> libraryBrowser;
    std::unique_ptr<TaskRunner> taskRunner;
    std::shared_ptr<QSVersionChecker> versionChecker;
    std::unique_ptr<QSFileChoosers> fileChoosers;
    bool sizeConstraintsOn = true;
    std::unique_ptr<QSShowingWatcher> showingWatcher;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QSAudioProcessorEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSAudioProcessorEditor)
};
