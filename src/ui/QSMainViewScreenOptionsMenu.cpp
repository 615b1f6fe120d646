// The main screen's FILE... menu (building, showing and running it) and its MIDI learn menus.

#include "ui/QSMainViewScreen.h"

#include "core/QSFileUtilities.h"
#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "dialogs/QSAboutBoxModal.h"
#include "dialogs/QSConsoleLogModal.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleTextboxModal.h"
#include "dialogs/preferences/QSPreferencesModal.h"
#include "dialogs/settings/QSPerInstrumentUserSettingsModal.h"
#include "engine/Tunings.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSFileChoosers.h"
#include "ui/store/QSLoginModal.h"
#include "ui/store/QSMyAccountModal.h"

#include <algorithm>

// Turns the current state of the program into the FILE... menu and turns a chosen item id back
// into an action. buildOptionsMenu fills a fresh OptionsMenu through addMenuEntry, which hands out
// ids from one counter for the menu and its submenus, then publishes it as the latest build.
// showOptionsMenu passes that build to an asynchronous popup, and handleOptionsMenuResult looks
// the id up in the build that was shown and dispatches on its kind. Actions that outlive the call,
// such as dialogs and file choosers, hold the screen weakly and give up if it has gone. The
// right-click learn popup is separate: it uses fixed ids and its own list of mappings.
const char* const QSMainViewScreen::developerAccountEmail = QS_DEVELOPER_ACCOUNT_EMAIL;

namespace
{
// Entry kinds: the program's command vocabulary.
enum MenuKind
{
    // Stored in QSMenuEntry::kind and dispatched in handleOptionsMenuResult. A kind without a case
    // there falls to the default and does nothing, so a new one needs both an item and a case.
    openUrlKind = 1,
    commandKind = 2,
    beginLearnKind = 4,
    cancelLearnKind = 5,
    removeMappingKind = 6,
    presetEditorKind = 8,
    midiSettingsKind = 9,
    importKind = 11,
    aboutKind = 17,
    samplesFolderKind = 19,
    selectByTuningKind = 20,
    resetTuningKind = 21,
    a4Kind = 22,
    keyboardMappingKind = 23,
    scaleKind = 24,
    browseKind = 26,
    boundingBoxesKind = 27,
    accountKind = 28,
    screenshotKind = 29,
    screenshotWithoutBackgroundKind = 30,
    saveSfzKind = 31,
    presetXmlKind = 32,
    saveBundleKind = 33,
    mtsKind = 34
};

// The values of the command kind.
enum Command
{
    // These are read from QSMenuEntry::value only when the kind is commandKind. The learn kinds
    // use the same field for a child position, a negative target index or a position in
    // learnMappings, so a value means nothing without its kind.
    openCommand = -3,
    saveCommand = -4,
    reloadCommand = -5,
    randomNotesCommand = -6,
    preferencesCommand = -9,
    loginCommand = -10,
    logoutCommand = -12,
    clearRecentCommand = -14,
    consoleCommand = -15
};

// The right-click popup's ids.
constexpr int learnItemId = 1;
constexpr int cancelLearnItemId = 2;
// Removal items take this id plus the mapping's position, so it has to stay above the two fixed
// ids: the first mapping is 10, the third is 12.
constexpr int firstRemovalItemId = 10;

// Taken off both the width and the height of the screen: a screen 812 wide gives a console 792
// wide.
constexpr int consoleInset = 20;

// The common shape that lets favourite libraries and favourite presets be sorted as one list.
struct FavouriteEntry
{
    juce::String name;
    juce::URL url;
};
} // namespace

//==============================================================================
void QSMainViewScreen::addMenuEntry (juce::PopupMenu& menu, const juce::String& text, int kind, int value, const juce::URL& url,
                                     const juce::MemoryBlock& bookmark, const juce::String& shortcut, bool ticked)
{
    // Valid only while buildOptionsMenu runs, because the id and the entry both go to the build
    // this pointer names, whichever submenu receives the item.
    jassert (menuBeingBuilt != nullptr);
    // Counting starts at 1 because a popup reports 0 when it is dismissed without a choice. The
    // counter belongs to the build and not to the submenu, so ids stay distinct across the whole
    // menu tree.
    const int id = menuBeingBuilt->nextId++;

    juce::PopupMenu::Item item (text);
    item.itemID = id;
    item.isTicked = ticked;
    item.shortcutKeyDescription = shortcut;
    menu.addItem (item);

    // The item itself carries only the id, so this record is what makes it do something: an item
    // added to the menu without it would be ignored when clicked.
    menuBeingBuilt->entries[id] = QSMenuEntry { kind, value, url, bookmark };
}

// Reads the recent files, favourites, learn state, login and toggles afresh and replaces the whole
// menu, never patching the old one. Submenus are filled before they are attached, since addSubMenu
// takes the PopupMenu by value and items added to the local afterwards would not appear.
void QSMainViewScreen::buildOptionsMenu()
{
    // A new build in a new object: a menu that is open keeps the one it was shown with.
    auto built = std::make_shared<OptionsMenu>();
    // A borrowed pointer that lets the helpers reach the build without a parameter. The shared
    // pointer above owns the object, and the pointer is cleared before that ownership moves to
    // optionsMenu.
    menuBeingBuilt = built.get();

    auto& files = processor.fileManager;

    juce::PopupMenu recent;
    for (const auto& entry : files.getRecentFiles().getEntries())
        addMenuEntry (recent, entry.friendlyName, openUrlKind, 0, entry.url, entry.bookmark);
    // Added even when there are no recent files, so the submenu always holds at least the clearing
    // item.
    recent.addSeparator();
    addMenuEntry (recent, "Clear Menu", commandKind, clearRecentCommand);

    juce::PopupMenu favourites;
    addFavourites (favourites);

    juce::PopupMenu learn;
    // Volume and tuning hang on the same groups tree, so only the negative index (-2 or -1) tells
    // the two entries apart. If the preset has no groups tree, addMidiLearnEntry adds neither.
    addMidiLearnEntry (learn, getGroupsTree(), QSAudioProcessor::midiLearnMainVolume);
    addMidiLearnEntry (learn, getGroupsTree(), QSAudioProcessor::midiLearnMainTuning);

    // Without a ui or tab node this is an invalid tree with no children, and the loop below adds
    // nothing.
    const auto tab = getFirstTab();
    // The index is the position among all children of the tab, not among the knobs. With a label
    // at 0 and knobs at 1 and 2, the knobs become Control #2 and Control #3, and the same
    // positions find them again when clicked.
    for (int i = 0; i < tab.getNumChildren(); ++i)
        addMidiLearnEntry (learn, tab.getChild (i), i);

    // Cancelling concerns the processor's one running learn, whichever target it has, so there is
    // one item for the whole submenu and not one for each control.
    if (processor.isMidiLearnActive())
    {
        learn.addSeparator();
        addMenuEntry (learn, "Cancel MIDI Learn", cancelLearnKind);
    }

    auto& online = processor.onlineManager;
    const bool signedIn = online.isLoggedIn();
    const juce::String developer (developerAccountEmail);

    juce::PopupMenu developerTools;
    addMenuEntry (developerTools, "Save Preset...", commandKind, saveCommand);

    // The check for an empty constant comes on its own so that an unset developer account can
    // never match an empty login email.
    if (signedIn && developer.isNotEmpty() && online.getLoginEmail() == developer)
    {
        addMenuEntry (developerTools, "Save as .qsbundle...", saveBundleKind);
        addMenuEntry (developerTools, "Save as SFZ...", saveSfzKind);
    }

    addMenuEntry (developerTools, "Import EXS or SFZ File...", importKind);
    developerTools.addSeparator();
    addMenuEntry (developerTools, "Preset Editor (beta)...", presetEditorKind, 0, {}, {}, "F12");
    addMenuEntry (developerTools, "Show Preset XML...", presetXmlKind, 0, {}, {}, "F11");
    developerTools.addSeparator();
    // The tick is a copy of the state at build time and does not follow it later, so the code that
    // flips such a setting has to rebuild the menu afterwards.
    addMenuEntry (developerTools, "Show Bounding Boxes", boundingBoxesKind, 0, {}, {}, {},
                  performanceView.getShowBoundingBoxes());
    addMenuEntry (developerTools, "Save Screenshot...", screenshotKind);
    addMenuEntry (developerTools, "Save Screenshot without BG...", screenshotWithoutBackgroundKind);
    addMenuEntry (developerTools, "Log Console...", commandKind, consoleCommand);
    addMenuEntry (developerTools, "Random Notes Test...", commandKind, randomNotesCommand);

    auto& menu = built->menu;
    addMenuEntry (menu, "Load...", commandKind, openCommand);
    menu.addSubMenu ("Load Recent", recent);
    menu.addSubMenu ("Favorites", favourites);
    addMenuEntry (menu, "Reload", commandKind, reloadCommand);
    addMenuEntry (menu, "Browse Presets...", browseKind);
    addMenuEntry (menu, "Show Samples Folder...", samplesFolderKind);
    menu.addSeparator();

    if (signedIn)
    {
        addMenuEntry (menu, "My Account...", accountKind);
        addMenuEntry (menu, "Logout...", commandKind, logoutCommand);
    }
    else
    {
        addMenuEntry (menu, "Login...", commandKind, loginCommand);
    }

    menu.addSeparator();
    menu.addSubMenu ("MIDI Learn", learn);
    addMenuEntry (menu, "MIDI Input Settings...", midiSettingsKind);

    // Built here, after the items above, so that its ids follow theirs in the order of building.
    juce::PopupMenu tuning;
    addMenuEntry (tuning, "Revert to Default Tuning", resetTuningKind);
    addMenuEntry (tuning, "Remap A4 (Midi Note 69) to frequency...", a4Kind);
    addMenuEntry (tuning, "Load .kbm Keyboard Mapping...", keyboardMappingKind);
    addMenuEntry (tuning, "Load .scl Scale...", scaleKind);
    addMenuEntry (tuning, "Select samples based on scale tuning", selectByTuningKind, 0, {}, {}, {},
                  processor.getSelectSamplesBasedOnAdjustedTuning());
    tuning.addSeparator();
    addMenuEntry (tuning, "Act as MTS-ESP Client", mtsKind, 0, {}, {}, {}, processor.tuningManager.isMTSClientEnabled());
    menu.addSubMenu ("Tuning Settings", tuning);

    addMenuEntry (menu, "Preferences...", commandKind, preferencesCommand);
    addMenuEntry (menu, "About...", aboutKind);
    menu.addSeparator();
    menu.addSubMenu ("Developer Tools", developerTools);

    // Cleared before the build is published, so that a stray addMenuEntry call trips the assertion
    // instead of changing a finished menu.
    menuBeingBuilt = nullptr;
    // Only this member's share of the previous build is dropped. A popup still on screen holds its
    // own share, so the old entries and learn mappings live until its callback has gone.
    optionsMenu = std::move (built);
}

// Fills the submenu and the file manager's list of menu files together. That list is emptied
// first, so a rebuild replaces the earlier favourites and does not append to them.
void QSMainViewScreen::addFavourites (juce::PopupMenu& favourites)
{
    auto& files = processor.fileManager;
    files.clearMenuFileEntries();

    std::vector<FavouriteEntry> entries;

    for (const auto& library : processor.database.getFavoriteSampleLibraries())
        entries.push_back ({ library.name, library.fileUrl });

    for (const auto& preset : processor.database.getFavoritePresets())
        if (!preset.fileUrl.isEmpty())
            entries.push_back ({ preset.name, preset.fileUrl });

    // The comparison is case-sensitive, so "Zither" comes before "alto". Because the sort is
    // stable, a library and a preset of the same name keep the order of collection, library first.
    std::stable_sort (entries.begin(), entries.end(),
                      [] (const FavouriteEntry& a, const FavouriteEntry& b) { return a.name.compare (b.name) < 0; });

    // Tests the favourites as recorded, before files are checked for existence. Favourites whose
    // files are all missing therefore leave the submenu without items and do not bring up the
    // notice. The notice lines are disabled and take no id.
    if (entries.empty())
    {
        for (const auto* line : favouritesNotice)
            favourites.addItem (juce::PopupMenu::Item (line).setEnabled (false));

        return;
    }

    for (const auto& entry : entries)
    {
        // A favourite whose file has gone is left out without a word.
        if (!entry.url.isLocalFile() || !entry.url.getLocalFile().exists())
            continue;

        addMenuEntry (favourites, entry.name, openUrlKind, 0, entry.url);
        // Added in the same pass as the menu item, so both lists hold the same favourites in the
        // same order, without those skipped above.
        files.addMenuFileEntry ({ entry.name, entry.url, {} });
    }
}

void QSMainViewScreen::showOptionsMenu()
{
    // The popup answers after this method has returned, and the editor may have been closed by
    // then. The weak reference turns null in that case and the choice is dropped.
    juce::WeakReference<QSMainViewScreen> self (this);
    // The callback captures this share, which keeps the build alive and ties the chosen id to it
    // even if optionsMenu is replaced while the popup is open.
    std::shared_ptr<const OptionsMenu> shown = optionsMenu;
    // A copy, because the build is held as const and showMenuAsync is not a const method. The
    // copied items keep their ids, so they still match shown->entries.
    auto menu = shown->menu;

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&fileButton),
                        [self, shown] (int chosen)
                        {
                            if (self != nullptr)
                                self->handleOptionsMenuResult (*shown, chosen);
                        });
}

void QSMainViewScreen::handleOptionsMenuResult (int itemId)
{
    // The build is held here: the action may rebuild the menu while it runs.
    std::shared_ptr<const OptionsMenu> latest = optionsMenu;
    handleOptionsMenuResult (*latest, itemId);
}

void QSMainViewScreen::handleOptionsMenuResult (const OptionsMenu& shown, int itemId)
{
    // The lookup uses the build passed in and not optionsMenu, since the same id may belong to a
    // different item there.
    const auto found = shown.entries.find (itemId);

    if (itemId == 0 || found == shown.entries.end())
        return;

    const auto entry = found->second;
    auto& files = processor.fileManager;

    switch (entry.kind)
    {
        case openUrlKind:
            if (!entry.url.isEmpty())
                files.openFileWithInstallPrompt (entry.url, false, false, QSLoadOrigin::user);
            break;

        case commandKind:
            switch (entry.value)
            {
                case openCommand:
                    editor.chooseFileToOpen();
                    break;
                case saveCommand:
                    editor.choosePresetToSave();
                    break;
                case reloadCommand:
                    files.reloadCurrentPreset();
                    break;
                case randomNotesCommand:
                    processor.toggleRandomNotesTest();
                    break;
                case preferencesCommand:
                    showPreferencesDialog();
                    break;
                case loginCommand:
                    showLoginDialog();
                    break;
                case logoutCommand:
                    processor.onlineManager.logout();
                    break;
                case clearRecentCommand:
                    files.getRecentFiles().clear();
                    break;
                case consoleCommand:
                    modalManager.showModal (std::make_shared<QSConsoleLogModal>(), getWidth() - consoleInset,
                                            getHeight() - consoleInset, true);
                    break;
                default:
                    break;
            }
            break;

        // These need the build as well as the entry, because a removal's value is a position in
        // that build's learnMappings.
        case beginLearnKind:
        case cancelLearnKind:
        case removeMappingKind:
            runMidiLearnEntry (shown, entry);
            break;

        case presetEditorKind:
            editor.showView (3, false);
            break;
        case midiSettingsKind:
            QSPerInstrumentUserSettingsModal::show (processor, modalManager);
            break;
        case importKind:
            chooseFileToImport();
            break;
        case aboutKind:
            modalManager.showModal (std::make_shared<QSAboutBoxModal>(), aboutBoxWidth, aboutBoxHeight, true);
            break;
        case samplesFolderKind:
            files.showSampleLibraryFolder();
            break;

        // Flips the setting as it is now, not as the tick showed it, so a menu that has been open
        // for a while still toggles correctly. The rebuild then refreshes the tick; the bounding
        // box and MTS-ESP items work the same way.
        case selectByTuningKind:
            processor.setSelectSamplesBasedOnAdjustedTuning (!processor.getSelectSamplesBasedOnAdjustedTuning());
            buildOptionsMenu();
            break;

        case resetTuningKind:
            processor.tuningManager.reset();
            // Published after the reset, so that the state handed on already has the default
            // tuning.
            processor.fileManager.publishHostState();
            break;
        case a4Kind:
            showA4Dialog();
            break;
        case keyboardMappingKind:
            chooseTuningFile (true);
            break;
        case scaleKind:
            chooseTuningFile (false);
            break;
        case browseKind:
            editor.showView (2, false);
            break;

        case boundingBoxesKind:
            performanceView.setShowBoundingBoxes (!performanceView.getShowBoundingBoxes());
            buildOptionsMenu();
            break;

        case accountKind:
            showAccountDialog();
            break;
        case screenshotKind:
            saveScreenshot (false);
            break;
        case screenshotWithoutBackgroundKind:
            saveScreenshot (true);
            break;
        case saveSfzKind:
            editor.chooseSfzToSave();
            break;
        case presetXmlKind:
            editor.showPresetXml();
            break;
        case saveBundleKind:
            editor.chooseBundleToSave();
            break;

        case mtsKind:
            processor.setMTSClientEnabled (!processor.tuningManager.isMTSClientEnabled());
            buildOptionsMenu();
            break;

        default:
            break;
    }
}

//==============================================================================
void QSMainViewScreen::showTuningError (const juce::String& prefix, const juce::String& error)
{
    modalManager.showMessage (prefix + error);
}

void QSMainViewScreen::showA4Dialog()
{
    juce::WeakReference<QSMainViewScreen> self (this);
    auto dialog =
        std::make_shared<QSSimpleTextboxModal> ("Frequency for A 69", "Frequency for A", "440.0",
                                                [self] (bool accepted, juce::String text)
                                                {
                                                    if (self == nullptr || !accepted)
                                                        return;

                                                    // Text that is no number reads as 0, which the range refuses like any other
                                                    // value.
                                                    const float hz = text.getFloatValue();

                                                    // Both limits are allowed: 50 and 12000 are applied,
                                                    // while 49.9 leaves the tuning as it was and shows
                                                    // no message.
                                                    if (hz < lowestA4Entry || hz > highestA4Entry)
                                                        return;

                                                    // A refused frequency arrives as an exception.
                                                    // Publishing comes second inside the block, so it is
                                                    // skipped when the change did not go through.
                                                    try
                                                    {
                                                        self->processor.tuningManager.setA4Frequency (hz);
                                                        self->processor.fileManager.publishHostState();
                                                    }
                                                    catch (const Tunings::TuningError& error)
                                                    {
                                                        self->showTuningError ("Keyboard Mapping error: ", error.getMessage());
                                                    }
                                                });

    modalManager.showModal (dialog, a4DialogWidth, a4DialogHeight, true);
}

// Serves both tuning formats; the flag picks the title, the pattern, the loader and the error
// prefix, and is captured because the chooser answers later.
void QSMainViewScreen::chooseTuningFile (bool keyboardMapping)
{
    QSFileChoosers::Request request;
    request.title = keyboardMapping ? "Select a Keyboard Mapping (.kbm) file..." : "Select a Scala (.scl) file...";
    request.patterns = keyboardMapping ? "*.kbm" : "*.scl";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    juce::WeakReference<QSMainViewScreen> self (this);
    editor.getFileChoosers().chooseFile (
        request,
        [self, keyboardMapping] (const juce::File& file)
        {
            if (self == nullptr)
                return;

            auto& tuning = self->processor.tuningManager;

            // The chooser's pattern is only a filter, so the extension is checked again.
            // hasFileExtension ignores case, so "Just.SCL" passes, while an empty File has no
            // extension and stops here.
            if (!file.hasFileExtension (keyboardMapping ? "kbm" : "scl"))
                return;

            try
            {
                if (keyboardMapping)
                    tuning.loadKeyboardMappingFile (file);
                else
                    tuning.loadScaleFile (file);
            }
            catch (const Tunings::TuningError& error)
            {
                self->showTuningError (keyboardMapping ? "Keyboard Mapping error: " : "Scale error: ", error.getMessage());
            }
        });
}

void QSMainViewScreen::chooseFileToImport()
{
    QSFileChoosers::Request request;
    request.title = "Select an EXS or SFZ file to import...";
    request.patterns = "*.exs,*.sfz";
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    juce::WeakReference<QSMainViewScreen> self (this);
    editor.getFileChoosers().chooseFile (request,
                                         [self] (const juce::File& file)
                                         {
                                             if (self == nullptr)
                                                 return;

                                             // Exactly as written, as the library manager dispatches them.
                                             const auto extension = file.getFileExtension();
                                             auto& files = self->processor.fileManager;

                                             // A plain string comparison, unlike the tuning
                                             // chooser's check: "Piano.sfz" is imported,
                                             // "Piano.SFZ" matches neither branch and nothing
                                             // happens.
                                             if (extension == ".exs")
                                                 files.importExs (juce::URL (file));
                                             else if (extension == ".sfz")
                                                 files.importSfz (juce::URL (file));
                                         });
}

void QSMainViewScreen::saveScreenshot (bool withoutBackground)
{
    QSFileChoosers::Request request;
    request.title = withoutBackground ? "Save Screenshot (without Background Image)..." : "Save Screenshot...";
    // PNG can store transparency and JPEG cannot, so the picture without its background goes to
    // PNG. writeScreenshot picks the encoder from the same flag and not from the file name, so the
    // two choices have to agree.
    request.patterns = withoutBackground ? "*.png" : "*.jpg";
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting;

    juce::WeakReference<QSMainViewScreen> self (this);
    editor.getFileChoosers().chooseFile (request,
                                         [self, withoutBackground] (const juce::File& file)
                                         {
                                             if (self == nullptr)
                                                 return;

                                             if (!self->writeScreenshot (file, withoutBackground))
                                             {
                                                 const auto message =
                                                     "Unable to save the screenshot to " + file.getFullPathName();
                                                 QSLogger::getInstance()->logError (message);
                                                 self->modalManager.showMessage (message);
                                             }
                                         });
}

bool QSMainViewScreen::writeScreenshot (const juce::File& file, bool withoutBackground)
{
    // Set just around the snapshot, which draws the component before it returns. It is cleared
    // before encoding, so that ordinary repaints are not affected by it.
    drawingWithoutBackground = withoutBackground;
    // The scale doubles each side: an 812 by 600 screen gives an image of 1624 by 1200 pixels.
    const auto image = createComponentSnapshot (getLocalBounds(), true, screenshotScale);
    drawingWithoutBackground = false;

    juce::JPEGImageFormat jpeg;
    juce::PNGImageFormat png;
    // The cast gives both branches the common base type; the conditional operator cannot combine
    // the two unrelated format classes by itself.
    juce::ImageFileFormat& format = withoutBackground ? static_cast<juce::ImageFileFormat&> (png) : jpeg;

    // Encoded in memory first: the JPEG encoder does not survive a stream that fails under it
    // (a full disk). Then written beside the file and moved over it, so that a write that fails
    // leaves the old file whole.
    juce::MemoryOutputStream encoded;

    if (!format.writeImageToStream (image, encoded))
        return false;

    return replaceFileByWriting (file, [&encoded] (juce::OutputStream& out)
                                 { return out.write (encoded.getData(), encoded.getDataSize()); });
}

void QSMainViewScreen::showLoginDialog()
{
    QSLoginModal::show (processor, modalManager, false);
}

void QSMainViewScreen::showAccountDialog()
{
    modalManager.showModal (std::make_shared<QSMyAccountModal> (&processor.onlineManager), QSMyAccountModal::width,
                            QSMyAccountModal::height, true);
}

void QSMainViewScreen::showPreferencesDialog()
{
    QSPreferencesModal::show (processor, modalManager);
}

//==============================================================================
bool QSMainViewScreen::isKnob (const juce::ValueTree& node)
{
    return node.hasType (QSIdentifiers::labeled_knob) || node.hasType (QSIdentifiers::labeledKnob)
           || node.hasType (QSIdentifiers::control);
}

juce::ValueTree QSMainViewScreen::getFirstTab() const
{
    // getChildWithName returns the first match, or an invalid tree when there is none, and the
    // second lookup works on an invalid tree too. The result can therefore be invalid but needs no
    // check between the steps.
    return processor.parameters.state.getChildWithName (QSIdentifiers::ui).getChildWithName (QSIdentifiers::tab);
}

// Comparing ValueTrees asks whether both refer to the same node, not whether their contents match,
// so two knobs with identical properties are still told apart.
bool QSMainViewScreen::isLearning (const juce::ValueTree& tree) const
{
    // The tree alone: volume and tuning share the groups tree, so both show as learning.
    return processor.isMidiLearnActive() && processor.midiLearnTarget == tree;
}

// Adds either a single item that starts a learn or, when the target already has mappings, a
// submenu that can also remove them. It must run inside a build, since it writes to
// menuBeingBuilt.
void QSMainViewScreen::addMidiLearnEntry (juce::PopupMenu& menu, const juce::ValueTree& tree, int index)
{
    juce::String name;
    // Stays 0 for a knob, whose node identifies it; its position is used only for the name and the
    // entry value.
    int mappingIndex = 0;

    if (tree.hasType (QSIdentifiers::groups)
        && (index == QSAudioProcessor::midiLearnMainVolume || index == QSAudioProcessor::midiLearnMainTuning))
    {
        name = index == QSAudioProcessor::midiLearnMainVolume ? "Global Volume" : "Global Tuning";
        mappingIndex = index;
    }
    else if (index >= 0 && isKnob (tree))
    {
        // The parameter name stands in only when the label property is absent; a label that is
        // present but empty stays empty. Child 2 labelled "Cutoff" reads "Control #3: Cutoff", and
        // without any text just "Control #3".
        const auto label = tree.getProperty (QSIdentifiers::label, tree.getProperty (QSIdentifiers::parameterName)).toString();
        name = "Control #" + juce::String (index + 1) + (label.isEmpty() ? juce::String() : ": " + label);
    }
    else
    {
        // Anything else in the tab is skipped without using an id, though its position still
        // counts in the numbering of the controls after it.
        return;
    }

    if (isLearning (tree))
        name << " (learn in progress)";

    juce::Array<QSMidiMappingInfo> mappings;
    processor.getMidiMappingsForControl (mappings, mappingIndex, tree);

    if (mappings.isEmpty())
    {
        addMenuEntry (menu, name, beginLearnKind, index);
        return;
    }

    juce::PopupMenu sub;
    addMenuEntry (sub, "Begin MIDI Learn", beginLearnKind, index);

    for (const auto& mapping : mappings)
    {
        // Taken before the add, so it is the index the mapping is about to get. The list runs
        // through the whole build: if the volume has two mappings at 0 and 1, the first mapping of
        // the next mapped control is 2.
        const int position = menuBeingBuilt->learnMappings.size();
        menuBeingBuilt->learnMappings.add (mapping);
        addMenuEntry (sub, "Remove MIDI Mapping: CC# " + juce::String (mapping.controllerNumber), removeMappingKind, position);
    }

    menu.addSubMenu (name, sub);
}

void QSMainViewScreen::runMidiLearnEntry (const OptionsMenu& shown, const QSMenuEntry& entry)
{
    if (entry.kind == beginLearnKind)
    {
        // The sign separates the targets: zero and above is a child position in the first tab,
        // while the negative values are the volume and tuning targets and are passed on unchanged.
        if (entry.value >= 0)
        {
            // The position is looked up in the tab as it stands at the click. Past the end
            // getChild gives an invalid tree, and isKnob refuses that as well as a child of
            // another type.
            const auto child = getFirstTab().getChild (entry.value);

            if (!isKnob (child))
                return;

            processor.beginMidiLearn (child, QSAudioProcessor::midiLearnControl);
        }
        else
        {
            processor.beginMidiLearn (getGroupsTree(), entry.value);
        }
    }
    else if (entry.kind == cancelLearnKind)
    {
        processor.cancelMidiLearn();
    }
    else
    {
        if (!juce::isPositiveAndBelow (entry.value, shown.learnMappings.size()))
        {
            QSLogger::getInstance()->logError (midiLearnOutOfRangeError);
            return;
        }

        // The reference points into the build that was shown, which the caller keeps alive. It
        // stays valid even if removing the mapping sets off a rebuild before the call returns.
        processor.removeMidiMapping (shown.learnMappings.getReference (entry.value));
    }

    // Reached after a learn is started or cancelled or a mapping removed, so the progress text and
    // the removal items are current. The early returns above change nothing and skip it.
    buildOptionsMenu();
}

// Uses fixed ids and leaves menuBeingBuilt alone, so it can be called at any time. The caller must
// keep the filled mappings array with the menu, because the removal ids are positions in it.
juce::PopupMenu QSMainViewScreen::buildMidiLearnMenu (int parameterIndex, const juce::ValueTree& tree,
                                                      juce::Array<QSMidiMappingInfo>& mappings) const
{
    juce::PopupMenu menu;
    const bool learning = isLearning (tree);

    // Disabled while this target is learning, so the item then serves only as a status line and
    // cancelling has its own item.
    menu.addItem (learnItemId, learning ? "MIDI Learn in progress" : "MIDI Learn", !learning);

    if (learning)
        menu.addItem (cancelLearnItemId, "Cancel MIDI Learn");

    // Emptied first because positions have to start at 0 for the removal ids to match, even if the
    // caller passes an array that was used before.
    mappings.clear();
    processor.getMidiMappingsForControl (mappings, parameterIndex, tree);

    for (int i = 0; i < mappings.size(); ++i)
        menu.addItem (firstRemovalItemId + i, "Remove MIDI Automation: CC# " + juce::String (mappings[i].controllerNumber));

    return menu;
}

void QSMainViewScreen::showMidiLearnMenu (int parameterIndex, const juce::ValueTree& tree)
{
    juce::Array<QSMidiMappingInfo> mappings;
    auto menu = buildMidiLearnMenu (parameterIndex, tree, mappings);

    juce::WeakReference<QSMainViewScreen> self (this);
    // The callback owns copies of the index, the tree handle and the mappings, as the locals are
    // gone when it runs. The copied handle still refers to the same node, so a learn starts on the
    // original target.
    menu.showMenuAsync (juce::PopupMenu::Options().withParentComponent (this).withMousePosition(),
                        [self, parameterIndex, tree, mappings] (int chosen)
                        {
                            if (self == nullptr)
                                return;

                            auto& owner = self->processor;

                            // A dismissed popup gives 0, which matches neither fixed id and
                            // becomes -10 in the last test, so nothing is done. Id 12 becomes
                            // position 2, the third mapping.
                            if (chosen == learnItemId)
                                owner.beginMidiLearn (tree, parameterIndex);
                            else if (chosen == cancelLearnItemId)
                                owner.cancelMidiLearn();
                            else if (juce::isPositiveAndBelow (chosen - firstRemovalItemId, mappings.size()))
                                owner.removeMidiMapping (mappings[chosen - firstRemovalItemId]);
                        });
}

// Both inputs pass the same groups tree, and the index alone says which one was clicked. A
// right-click on another input is ignored.
void QSMainViewScreen::numericInputRightClicked (QSNumericInput* input, const juce::MouseEvent&)
{
    if (input == &volumeInput)
        showMidiLearnMenu (QSAudioProcessor::midiLearnMainVolume, getGroupsTree());
    else if (input == &tuneInput)
        showMidiLearnMenu (QSAudioProcessor::midiLearnMainTuning, getGroupsTree());
}
