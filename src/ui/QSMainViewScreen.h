#pragma once

#include "dialogs/QSSampleLoadingModal.h"
#include "library/QSFileManager.h"
#include "library/QSRecentFiles.h"
#include "library/database/QSDatabase.h"
#include "processor/QSAudioProcessor.h"
#include "store/QSOnlineManager.h"
#include "ui/QSAudioOutputNotice.h"
#include "ui/QSFilenameBox.h"
#include "ui/QSKeyboardColourRange.h"
#include "ui/QSKeyboardScrollButton.h"
#include "ui/QSLogoBox.h"
#include "ui/QSMidiKeyboardComponent.h"
#include "ui/QSModWheelSlider.h"
#include "ui/QSNumericInput.h"
#include "ui/QSPerformanceView.h"
#include "ui/QSPitchBendSlider.h"
#include "ui/QSVolumeMeter.h"

#include <juce_cryptography/juce_cryptography.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <memory>

class QSAudioProcessorEditor;
class QSModalManager;

/** What one options-menu item does. Items carry no action: their ids map to these, and the
    menu's handler reads the kind (and value, URL and bookmark) as the program's command. */
struct QSMenuEntry
{
    int kind = 0;
    int value = 0;
    juce::URL url;
    juce::MemoryBlock bookmark;
};

/*
    View 1 of the editor: a 50-pixel header (logo, BROWSE, the preset-name box, VOLUME, the meter,
    TUNE, FILE...), the preset's own performance view, and the keyboard row with the pitch-bend
    and mod-wheel strips. TUNE and the strips need the editor's full minimum width of 812 pixels
    and are left out below it. While the standalone program has no audio output device, a notice
    under the header says so and leads to the audio settings.

    The screen follows the preset tree: the instrument's volume and tuning, the keyboard colour
    ranges, the background colour and image. The background image is read only when the `bgImage`
    text changes and its file's digest differs from the last one; it is kept as a sharp copy (its
    lowest 200 rows faded out when it is lower than the screen) over a copy blurred to cover the
    whole screen. Keys the editor answers (F5, Ctrl+O, Ctrl+S, F11, F12) are handled here, all
    others go to the keyboard. Message thread only; tree changes from other threads are posted.

    The FILE... menu is built ahead of time and again whenever something it shows changes (recent
    files, favourites, the library folder, the login, MIDI learn, the instrument). Its item ids
    count from 1 at every build, so a rebuild while the menu is open gives them to other items:
    the menu on screen therefore keeps the entries and learn mappings it was built with, and a
    click there runs what that menu showed, never what a later build put under the same id.
*/
class QSMainViewScreen : public juce::Component,
                         private juce::Button::Listener,
                         private QSAudioProcessor::Listener,
                         private QSFileManager::Listener,
                         private QSNumericInput::Listener,
                         private QSOnlineManager::Listener,
                         private QSRecentFiles::Listener,
                         private juce::ValueTree::Listener,
                         private QSDatabase::Listener
{
public:
    static constexpr int headerHeight = 50;
    static constexpr int logoBoxWidth = 46;
    static constexpr int browseMinWidth = 160;
    static constexpr int fileMinWidth = 100;
    static constexpr int nameBoxMinWidth = 100;
    static constexpr int inputWidth = 80;
    static constexpr int meterWidth = 15;
    /** Below this editor width TUNE and the strips are left out. */
    static constexpr int fullLayoutMinWidth = 812;
    // The keyboard row at scale 1; it grows by the performance view's scale.
    static constexpr float keyboardRowHeight = 100.0f;
    static constexpr float keyboardRowMargin = 10.0f;
    static constexpr float keyboardKeyWidth = 16.0f;
    static constexpr float keyboardMaxWidth = 1200.0f;
    static constexpr float keyboardScrollButtonWidth = 12.0f;
    static constexpr int fadedRows = 200;
    static constexpr int backgroundBlurRadius = 100;
    /** A larger background file counts as missing: its digest is computed on the message thread. */
    static constexpr juce::int64 maximumBackgroundFileSize = (juce::int64) 64 * 1024 * 1024;
    static constexpr juce::uint32 mappedKeyColour = 0xffadd8e6;

    static constexpr const char* favouritesNotice[] = { "There are no favorites yet. Press BROWSE,",
                                                        "then go to the FILE BROWSER tab. From",
                                                        "there you can mark some libraries as favorites." };
    static constexpr const char* midiLearnOutOfRangeError = "midiLearnRemoveMapping menu handler received an index that "
                                                            "was out of bounds. This should never happen.";
    static constexpr float screenshotScale = 2.0f;
    static constexpr int a4DialogWidth = 300;
    static constexpr int a4DialogHeight = 110;
    static constexpr float lowestA4Entry = 50.0f;
    static constexpr float highestA4Entry = 12000.0f;
    static constexpr int aboutBoxWidth = 300;
    static constexpr int aboutBoxHeight = 190;
    /** The build's developerAccountEmail: only this signed-in account sees the bundle and SFZ
        saving items; empty (the default) hides them. */
    static const char* const developerAccountEmail;

    static constexpr const char* lowMemoryMessage = "ERROR: The operating system has notified us that we are using too "
                                                    "much RAM. We are going to unload the current preset.";

    QSMainViewScreen (QSAudioProcessor& processor, QSAudioProcessorEditor& editor, QSModalManager& modalManager);
    ~QSMainViewScreen() override;

    /** Rebuilds the screen for the current preset. */
    void updateLayout();
    /** The keyboard's 128 colours from the preset's ranges, or the mapped keys. */
    void updateKeyboardLayout();

    static constexpr int sampleLoadingWidth = 400;
    static constexpr int sampleLoadingHeight = 290;

    /** A load has begun (an empty path when a re-created editor joins a running one): the
        loading dialog shows over the other dialogs and starts its log. */
    void sampleLibraryLoadingBegins (const juce::String& path) override;

    /** Shows the loading dialog over the other dialogs; with reset it follows the current load
        again (one that has ended shows its result, with the lines it reported). */
    void showSampleLoadingModal (bool reset);
    QSSampleLoadingModal& getSampleLoadingModal() noexcept { return *sampleLoadingModal; }

    void setKeyboardRespondsToComputerKeyboard (bool shouldRespond);
    /** The performance view's tab scrolled; the background image follows it. */
    void setPerformanceViewScrollPosition (juce::Point<int> position);
    juce::Point<int> getPerformanceViewScrollPosition() const noexcept { return scrollPosition; }

    /** The right-click popup of a learn target: a knob of the performance view (index 0 and its
        node), the volume (-2) or the tuning (-1) with the groups tree. It starts or cancels a
        learn and removes the target's controller mappings; it opens at the mouse inside this
        screen, and its answer acts on copies of the target and mappings it was opened with. */
    void showMidiLearnMenu (int parameterIndex, const juce::ValueTree& tree);

    //==============================================================================
    // The FILE... menu

    /** One build of the options menu: the items, and what their ids and learn positions mean. */
    struct OptionsMenu
    {
        juce::PopupMenu menu;
        std::map<int, QSMenuEntry> entries;
        juce::Array<QSMidiMappingInfo> learnMappings;
        int nextId = 1;
    };

    /** Builds the menu that FILE... shows from now on. */
    void buildOptionsMenu();
    /** Runs the item of the latest build; 0 and ids without an entry do nothing. */
    void handleOptionsMenuResult (int itemId);
    /** Opens the latest build under FILE...; the chosen id runs against that build. */
    void showOptionsMenu();
    const OptionsMenu& getOptionsMenu() const noexcept { return *optionsMenu; }

    /** Adds an enabled item under the next id and records its entry. */
    void addMenuEntry (juce::PopupMenu& menu, const juce::String& text, int kind, int value = 0, const juce::URL& url = {},
                       const juce::MemoryBlock& bookmark = {}, const juce::String& shortcut = {}, bool ticked = false);

    //==============================================================================
    // MIDI learn

    /** The right-click popup's items (see showMidiLearnMenu), and the mappings its removal items
        (ids 10 + i) stand for. */
    juce::PopupMenu buildMidiLearnMenu (int parameterIndex, const juce::ValueTree& tree,
                                        juce::Array<QSMidiMappingInfo>& mappings) const;
    /** One entry of the options menu's MIDI Learn submenu. */
    void addMidiLearnEntry (juce::PopupMenu& menu, const juce::ValueTree& tree, int index);

    bool getForceBarebonesLayout() const noexcept { return forceBarebonesLayout; }
    /** Whether a background image is loaded, and its two prepared copies. */
    bool hasBackgroundImage() const noexcept { return loadedImage.isValid(); }
    const juce::Image& getSharpBackground() const noexcept { return sharpImage; }
    const juce::Image& getBlurredBackground() const noexcept { return blurredImage; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    QSLogoBox logoBox;
    QSFilenameBox filenameBox;
    juce::TextButton browseButton { "BROWSE" };
    QSPerformanceView performanceView;
    QSMidiKeyboardComponent keyboard;
    /** The keyboard's octave buttons, beside its keys. */
    QSKeyboardScrollButton keyboardDownButton { keyboard, false };
    QSKeyboardScrollButton keyboardUpButton { keyboard, true };
    QSPitchBendSlider pitchBendStrip;
    QSModWheelSlider modWheelStrip;
    juce::TextButton fileButton { "FILE..." };
    QSNumericInput volumeInput;
    QSVolumeMeter meter;
    QSNumericInput tuneInput;
    /** Over the top of the performance view while the program has no audio output device. */
    QSAudioOutputNotice audioOutputNotice;

private:
    void buttonClicked (juce::Button* clicked) override;
    void showLibraryPresetMenu();

    // QSAudioProcessor::Listener
    void lowMemoryWarningReceived() override;
    void midiLearnStateChanged() override { buildOptionsMenu(); }

    // QSFileManager::Listener
    void instrumentChanged() override;
    void fileDownloaded (const juce::String&) override { buildOptionsMenu(); }
    void sampleLibraryDirectoryChanged (const juce::String&) override { buildOptionsMenu(); }

    // QSNumericInput::Listener
    void numericInputValueChanged (QSNumericInput* input, double value) override;
    void numericInputRightClicked (QSNumericInput* input, const juce::MouseEvent&) override;

    // QSOnlineManager::Listener
    void userLoggedIn() override { buildOptionsMenu(); }
    void userLoggedOut() override { buildOptionsMenu(); }

    // QSRecentFiles::Listener
    void recentFilesChanged() override { buildOptionsMenu(); }

    // QSDatabase::Listener
    void favoritesChanged() override { buildOptionsMenu(); }

    void handleOptionsMenuResult (const OptionsMenu& shown, int itemId);
    void runMidiLearnEntry (const OptionsMenu& shown, const QSMenuEntry& entry);
    void addFavourites (juce::PopupMenu& favourites);
    bool isLearning (const juce::ValueTree& tree) const;
    juce::ValueTree getFirstTab() const;
    static bool isKnob (const juce::ValueTree& node);

    // The dialogs and choosers the menu opens.
    void showA4Dialog();
    void chooseTuningFile (bool keyboardMapping);
    void chooseFileToImport();
    void saveScreenshot (bool withoutBackground);
    bool writeScreenshot (const juce::File& file, bool withoutBackground);
    void showTuningError (const juce::String& prefix, const juce::String& error);
    /** The store's login and account dialogs, over the other dialogs. */
    void showLoginDialog();
    void showAccountDialog();
    void showPreferencesDialog();

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handlePropertyChange (const juce::ValueTree& tree, const juce::Identifier& property);

    /** The header's numeric inputs: two decimals, double-click back to 0, caption 20 high. */
    void setUpInput (QSNumericInput& input, const juce::String& label, juce::NormalisableRange<double> range,
                     const juce::String& suffix);
    void refreshBackgroundImage();
    void loadBackgroundImage();
    void dropBackgroundImages();
    void scrollKeyboardToSampledKeys();
    juce::ValueTree getGroupsTree() const;

    QSAudioProcessor& processor;
    QSAudioProcessorEditor& editor;
    QSModalManager& modalManager;
    std::shared_ptr<QSSampleLoadingModal> sampleLoadingModal;
    bool forceBarebonesLayout = false;

    juce::OwnedArray<QSKeyboardColourRange> keyboardColourRanges;
    juce::ValueTree uiTree;
    juce::ValueTree groupsTree;
    juce::String backgroundPath;
    juce::MD5 backgroundDigest;
    juce::Image loadedImage, sharpImage, blurredImage;
    juce::Point<int> scrollPosition;
    bool drawingWithoutBackground = false;

    std::shared_ptr<OptionsMenu> optionsMenu = std::make_shared<OptionsMenu>();
    /** The build that addMenuEntry fills; only set during buildOptionsMenu. */
    OptionsMenu* menuBeingBuilt = nullptr;

    JUCE_DECLARE_WEAK_REFERENCEABLE (QSMainViewScreen)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMainViewScreen)
};
