/*
 * Builds the plug-in's window and switches it between view 1, the main screen, view 2, the library
 * browser, and view 3, the preset editor. The view number is kept in the processor, so a new
 * editor comes up in the view last used. showView puts the right component on top,
 * updateSizeForView chooses the window's ratio and size, and resized stores the sizes and lays the
 * children over the whole window. File choosers and the version check answer later, so their
 * callbacks hold a weak reference to the editor and do nothing once it is gone.
 */
#include "ui/QSAudioProcessorEditor.h"

#include "core/QSIdentifiers.h"
#include "dialogs/QSCodeViewerModal.h"
#include "dialogs/QSFindMissingSampleLibraryModal.h"
#include "dialogs/QSMinVersionModal.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSequenceManagerModal.h"
#include "dialogs/QSSpecifySampleLibraryLocationModal.h"
#include "dialogs/QSWelcomeModal.h"
#include "dialogs/choosers/QSChooseLibraryPresetModal.h"
#include "dialogs/choosers/QSChooseProductLibraryModal.h"
#include "engine/Tunings.h"
#include "processor/QSAudioProcessor.h"
#include "sampleeditor/QSSampleEditor.h"
#include "store/QSVersionChecker.h"
#include "ui/QSFontHolder.h"
#include "ui/QSLookAndFeel.h"
#include "ui/QSMainViewScreen.h"
#include "ui/QSShowingWatcher.h"
#include "ui/browser/QSLibraryBrowser.h"

#include <BinaryData.h>

namespace
{
const juce::StringArray openableExtensions { "qspreset", "qslibrary", "qsbundle", "zip", "exs", "sfz" };

// Gives the form used in openableExtensions, without the dot and in lower case: "Kit.SFZ" becomes
// "sfz". StringArray::contains minds the case by default, so the lower case is needed for a match.
juce::String extensionOf (const juce::File& file)
{
    return file.getFileExtension().fromFirstOccurrenceOf (".", false, false).toLowerCase();
}
} // namespace

QSAudioProcessorEditor::QSAudioProcessorEditor (QSAudioProcessor& owner, juce::AudioProcessorValueTreeState& state) :
    juce::AudioProcessorEditor (owner),
    processor (owner),
    valueTreeState (state),
    modalManager (std::make_unique<QSModalManager>()),
    lookAndFeel (QSLookAndFeel::getSharedInstance()),
    fileChoosers (QSFileChoosers::createDefault())
{
    // Both screens are handed the modal manager, so it has to exist before them; the destructor
    // drops it after them for the same reason.
    mainScreen = std::make_unique<QSMainViewScreen> (processor, *this, *modalManager);
    presetEditor = std::make_unique<QSSampleEditor> (processor, *this, *modalManager);
    taskRunner = std::make_unique<TaskRunner> ("Editor Tasks");

    addAndMakeVisible (*mainScreen);
    addChildComponent (*modalManager);

    // Works on both screens, so it cannot move above the lines that make them.
    refreshAfterPresetLoad();

    setResizable (true, true);

    if (processor.lastEditorWidth > 0 && processor.lastEditorHeight > 0)
    {
        setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
        setSize (processor.lastEditorWidth, processor.lastEditorHeight);
    }

    // Forced, because the view asked for is already the current one and showView would otherwise
    // return at once.
    showView (processor.currentView, true);

    startTimer (startupTimerMs);
    processor.fileManager.addListener (this);
    processor.fileManager.setDialogs (this);
    // Failures of what this editor's processor asked for are told here first.
    QSDesktopServices::addFailureListener (this, &processor);

    showingWatcher = std::make_unique<QSShowingWatcher> (*this,
                                                         [this] (bool showing)
                                                         {
                                                             // The tooltip window is made when the editor comes
                                                             // on screen and dropped when it leaves, so a hidden
                                                             // editor holds none.
                                                             if (!showing)
                                                                 tooltipWindow.reset();
                                                             else if (tooltipWindow == nullptr)
                                                             {
                                                                 tooltipWindow = std::make_unique<juce::TooltipWindow>();
                                                                 addAndMakeVisible (*tooltipWindow);
                                                             }
                                                         });
}

QSAudioProcessorEditor::~QSAudioProcessorEditor()
{
    // The watcher, the timer and the two listener lists all call back into this object and its
    // members, so they are cut off before any member goes.
    showingWatcher.reset();
    stopTimer();
    QSDesktopServices::removeFailureListener (this);
    processor.fileManager.removeListener (this);

    // Another editor may have put itself in this place since; only this editor's own entry is
    // cleared.
    if (processor.fileManager.getDialogs() == this)
        processor.fileManager.setDialogs (nullptr);

    setLookAndFeel (nullptr);

    // The update check's task reaches the version checker: the runner stops first.
    taskRunner.reset();
    versionChecker.reset();
    fileChoosers.reset();

    presetEditor.reset();
    libraryBrowser.reset();
    mainScreen.reset();
    tooltipWindow.reset();
    lookAndFeel.reset();
    modalManager.reset();
}

//==============================================================================
juce::Point<int> QSAudioProcessorEditor::getUiSize() const
{
    const auto ui = processor.parameters.state.getChildWithName (QSIdentifiers::ui);
    // A preset without a ui element gives an invalid tree here, and both values then fall back to
    // the smallest size.
    int width = ui.getProperty (QSIdentifiers::width, minimumWidth);
    int height = ui.getProperty (QSIdentifiers::height, minimumHeight);

    // A size of 0 or less would divide the ratio by zero or turn it over: the default stands in.
    if (width <= 0 || height <= 0 || processor.getForceBarebonesLayout())
        return { minimumWidth, minimumHeight };

    return { width, height };
}

void QSAudioProcessorEditor::setSizeConstraints (bool on)
{
    // Only records the choice. The constrainer changes when applySizeConstraints runs, so a caller
    // needs both, in this order.
    sizeConstraintsOn = on;
}

void QSAudioProcessorEditor::applySizeConstraints()
{
    auto* constrainer = getConstrainer();

    if (constrainer == nullptr)
        return;

    if (!sizeConstraintsOn)
    {
        // A ratio of 0 switches the constrainer's fixed ratio off.
        constrainer->setFixedAspectRatio (0.0);
        return;
    }

    // The preset's ratio does not bind the preset editor: the window may take any shape down to
    // the smallest size.
    if (processor.currentView == 3)
    {
        constrainer->setFixedAspectRatio (0.0);
        constrainer->setMinimumSize (minimumWidth, minimumHeight);
        return;
    }

    const auto ui = getUiSize();
    constrainer->setFixedAspectRatio ((double) ((float) ui.x / (float) ui.y));

    // An interface larger than the window in either direction makes the window grow to the
    // interface's own size, but only if that is smaller than the primary display both ways.
    // Otherwise the window keeps its size and just the ratio is set.
    if (ui.x > getWidth() || ui.y > getHeight())
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();

        if (display != nullptr && ui.x < display->totalArea.getWidth() && ui.y < display->totalArea.getHeight())
            setSize (ui.x, ui.y);

        return;
    }

    // The width stays and the height follows: with an interface of 800 x 400 the ratio is 2, so a
    // window of 1000 x 600 becomes 1000 x 500.
    setSize (getWidth(), (int) ((float) getWidth() / ((float) ui.x / (float) ui.y)));
}

void QSAudioProcessorEditor::applyUiSize()
{
    if (processor.currentView == 3)
        return;

    const auto ui = getUiSize();
    // Fits the height to the present width and nothing more, without the growth to the interface's
    // own size that applySizeConstraints may do.
    setSize (getWidth(), (int) ((float) getWidth() / ((float) ui.x / (float) ui.y)));
}

void QSAudioProcessorEditor::updateSizeForView()
{
    if (processor.currentView == 3)
    {
        int width = QSSampleEditor::defaultWidth;
        int height = QSSampleEditor::defaultHeight;

        // The stored size of the preset editor wins over its defaults; without user settings, or
        // without the keys, the defaults hold.
        if (auto* settings = processor.getUserSettings())
        {
            width = settings->getIntValue (QSSampleEditor::widthKey, width);
            height = settings->getIntValue (QSSampleEditor::heightKey, height);
        }

        // The constrainer gets the rules of view 3 before the size changes. keepWindowOnScreen
        // comes last because it measures the window at its new size.
        setSizeConstraints (true);
        applySizeConstraints();
        setSize (juce::jmax (presetEditorMinimumWidth, width), juce::jmax (presetEditorMinimumHeight, height));
        keepWindowOnScreen();
        return;
    }

    // The library browser takes any ratio while it is shown.
    if (isLibraryBrowserShown())
    {
        // showLibraryBrowserView may have lifted the constraints already, so they are changed only
        // if they are still on.
        if (sizeConstraintsOn)
        {
            setSizeConstraints (false);
            applySizeConstraints();
        }

        return;
    }

    setSizeConstraints (true);
    applySizeConstraints();
    applyUiSize();
}

void QSAudioProcessorEditor::keepWindowOnScreen()
{
    // In a plug-in the window belongs to the host, so only the standalone program and an editor
    // without a wrapper may move it.
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone
        && processor.wrapperType != juce::AudioProcessor::wrapperType_Undefined)
        return;

    auto* window = getTopLevelComponent();

    if (window == nullptr || !window->isOnDesktop())
        return;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());

    if (display == nullptr)
        return;

    auto area = display->userArea;

    // The window's bounds leave out the border and title bar that the system draws, so their size,
    // when known, is taken off the usable area first.
    if (auto* peer = window->getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            area = frame->subtractedFrom (area);

    // The window holds the editor and, in the program, its title bar: the editor gives up what
    // the window is too large by, down to the view's smallest size.
    const int tooWide = window->getWidth() - area.getWidth();
    const int tooHigh = window->getHeight() - area.getHeight();

    // A window 1000 wide on an area of 900 is 100 too wide, so an editor 1000 wide shrinks to 900,
    // or to the view's smallest width if that is larger. A negative excess counts as 0, so a
    // direction that fits is not enlarged to fill the area.
    if (tooWide > 0 || tooHigh > 0)
        setSize (juce::jmax (presetEditorMinimumWidth, getWidth() - juce::jmax (0, tooWide)),
                 juce::jmax (presetEditorMinimumHeight, getHeight() - juce::jmax (0, tooHigh)));

    // Read again, since the change of the editor's size may have changed the window.
    // constrainedWithin can also shrink the rectangle, but only its position is used; the size was
    // settled above.
    const auto bounds = window->getBounds();
    const auto placed = bounds.constrainedWithin (area);

    if (placed.getPosition() != bounds.getPosition())
        window->setTopLeftPosition (placed.getPosition());
}

void QSAudioProcessorEditor::showPresetEditorView()
{
    presetEditor->setVisible (true);
    addAndMakeVisible (*presetEditor);
    presetEditor->toFront (false);
    // Raised after the preset editor, so that a dialog on show stays above the view.
    modalManager->toFront (false);
    presetEditor->setBounds (getLocalBounds());
    presetEditor->refresh();
    updateSizeForView();
}

bool QSAudioProcessorEditor::isLibraryBrowserShown() const
{
    // The browser object outlives a visit, so a pointer that is not null does not yet mean that it
    // is shown.
    return libraryBrowser != nullptr && libraryBrowser->isVisible() && libraryBrowser->getParentComponent() == this;
}

void QSAudioProcessorEditor::showLibraryBrowserView()
{
    // Made at the first visit and reused afterwards, which spares an editor that never opens the
    // browser the cost.
    if (libraryBrowser == nullptr)
        libraryBrowser = std::make_unique<QSLibraryBrowser> (processor, *this, *modalManager, processor.onlineManager);

    libraryBrowser->setVisible (true);
    addAndMakeVisible (*libraryBrowser);
    libraryBrowser->toFront (false);
    modalManager->toFront (false);
    libraryBrowser->setBounds (getLocalBounds());
    setSizeConstraints (false);
    applySizeConstraints();
    libraryBrowser->getStorePage().refresh();
    libraryBrowser->refreshFileBrowser();
}

void QSAudioProcessorEditor::showView (int view, bool force)
{
    const auto previous = processor.currentView;

    if (!force && view == previous)
        return;

    // Has to be set before any size changes: setSize leads to resized, which stores the main
    // view's size when currentView is 1. Set later, the preset editor's size would be stored as
    // the main view's.
    processor.currentView = view;

    // Leaving the library browser only takes it off the window; it is kept for the next visit.
    if (previous == 2 && view != 2 && libraryBrowser != nullptr)
    {
        libraryBrowser->setVisible (false);
        removeChildComponent (libraryBrowser.get());
    }

    if (previous == 3 && view != 3)
    {
        presetEditor->setVisible (false);
        showView (1, false);
        removeChildComponent (presetEditor.get());
    }

    if (view == 1)
    {
        if (previous == 2 || previous == 3)
        {
            // Brings back the size the main view last had, as the other views may have changed the
            // window. Zero means that none has been stored. updateSizeForView then fits this size
            // to the preset's ratio.
            if (processor.lastMainViewWidth > 0 && processor.lastMainViewHeight > 0)
                setSize (processor.lastMainViewWidth, processor.lastMainViewHeight);

            if (force)
                applyUiSize();

            updateSizeForView();
        }
    }
    else if (view == 2)
    {
        showLibraryBrowserView();
    }
    else if (view == 3)
    {
        showPresetEditorView();
    }
}

void QSAudioProcessorEditor::togglePresetEditor()
{
    // From any other view this leads to the preset editor, and from there back to the main view,
    // even when the library browser was open before.
    showView (presetEditor->isVisible() && presetEditor->getParentComponent() == this ? 1 : 3, false);
}

void QSAudioProcessorEditor::refreshAfterPresetLoad()
{
    presetEditor->refresh();
    // A new preset can bring another interface size, so the ratio is taken anew, the height
    // follows it, and the main screen lays itself out once the window has its size.
    setSizeConstraints (true);
    applySizeConstraints();
    applyUiSize();
    mainScreen->updateLayout();

    // An editor opened in the middle of a load has missed its beginning, so the main screen is
    // told of it here.
    if (processor.fileManager.getLoadingState().isLoading())
        mainScreen->sampleLibraryLoadingBegins ({});
}

void QSAudioProcessorEditor::showPresetXml()
{
    modalManager->showModal (std::make_shared<QSCodeViewerModal> (processor), getWidth() - presetXmlInset,
                             getHeight() - presetXmlInset, false);
}

void QSAudioProcessorEditor::showSampleLoadingModal()
{
    mainScreen->showSampleLoadingModal (true);
}

void QSAudioProcessorEditor::chooseFileToOpen()
{
    // Files and folders at once (a bundle is a folder): only JUCE's own dialog offers both.
    QSFileChoosers::Request request;
    request.title = openChooserTitle;
    request.patterns = openChooserPatterns;
    request.flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::canSelectDirectories;
    request.useNativeDialog = false;

    // The chooser can answer after the editor has gone; the weak reference is then null and the
    // choice is dropped.
    juce::WeakReference<QSAudioProcessorEditor> self (this);
    fileChoosers->chooseFile (request,
                              [self] (const juce::File& chosen)
                              {
                                  if (self != nullptr)
                                      self->processor.fileManager.openFileWithInstallPrompt (juce::URL (chosen), true, false,
                                                                                             QSLoadOrigin::user);
                              });
}

juce::File QSAudioProcessorEditor::getInitialSaveFile (const juce::String& extension) const
{
    auto& files = processor.fileManager;
    const auto current = files.getCurrentPresetUrl();

    if (current.isLocalFile())
    {
        // Proposes the preset's own place and name with the new extension: Kit.qspreset saved as
        // "sfz" proposes Kit.sfz beside it. An existing file is proposed all the same, since the
        // chooser warns before overwriting.
        const auto file = current.getLocalFile().withFileExtension (extension);

        if (file.getParentDirectory().getFullPathName().isNotEmpty() && file.getParentDirectory().isDirectory())
            return file;
    }

    // Reached for a preset that is not a local file or whose folder no longer exists. A number in
    // brackets is added when the name is already taken on the desktop.
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    return desktop.getNonexistentChildFile (files.presetName.toString(), "." + extension, true);
}

void QSAudioProcessorEditor::chooseFileToSave (const juce::String& title, const juce::String& extension,
                                               std::function<void (const juce::File&)> save)
{
    QSFileChoosers::Request request;
    request.title = title;
    request.initialFileOrFolder = getInitialSaveFile (extension);
    request.patterns = "*." + extension;
    request.flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                    | juce::FileBrowserComponent::warnAboutOverwriting;

    // The callers' save functions capture the editor by its plain pointer, so this check protects
    // them too: save must not run once the editor has gone.
    juce::WeakReference<QSAudioProcessorEditor> self (this);
    fileChoosers->chooseFile (request,
                              [self, save] (const juce::File& chosen)
                              {
                                  if (self != nullptr)
                                      save (chosen);
                              });
}

void QSAudioProcessorEditor::choosePresetToSave()
{
    chooseFileToSave (saveChooserTitle, "qspreset",
                      [this] (const juce::File& file) { processor.fileManager.savePresetAs (file); });
}

void QSAudioProcessorEditor::showSequenceManager()
{
    QSSequenceManagerModal::show (processor, *modalManager);
}

void QSAudioProcessorEditor::chooseBundleToSave()
{
    chooseFileToSave ("Choose a .qsbundle directory name...", "qsbundle",
                      [this] (const juce::File& file) { processor.fileManager.saveAsBundle (file); });
}

void QSAudioProcessorEditor::chooseSfzToSave()
{
    chooseFileToSave ("Choose an SFZ file name...", "sfz",
                      [this] (const juce::File& file) { processor.fileManager.saveAsSfz (file); });
}

void QSAudioProcessorEditor::setFileChoosers (std::unique_ptr<QSFileChoosers> choosers)
{
    // Null is ignored, because the methods that open a chooser use fileChoosers without a check.
    if (choosers != nullptr)
        fileChoosers = std::move (choosers);
}

//==============================================================================
void QSAudioProcessorEditor::askYesNo (const juce::String& question, std::function<void (bool)> answer)
{
    modalManager->showYesNo (question, "Yes", "No", std::move (answer));
}

bool QSAudioProcessorEditor::showMinimumVersionIfNeeded (const juce::String& minimumVersion)
{
    // The dialog object also does the comparison, so it is made first and dropped unseen when the
    // running version will do.
    auto modal = std::make_shared<QSMinVersionModal> (processor);

    if (!modal->checkMinimumVersion (minimumVersion))
        return false;

    modalManager->showModal (modal, QSMinVersionModal::width, QSMinVersionModal::height, true);
    return true;
}

void QSAudioProcessorEditor::showSampleLoading()
{
    showSampleLoadingModal();
}

void QSAudioProcessorEditor::showFindMissingLibrary (const juce::URL& libraryUrl)
{
    modalManager->showModal (std::make_shared<QSFindMissingSampleLibraryModal> (processor, libraryUrl),
                             QSFindMissingSampleLibraryModal::width, QSFindMissingSampleLibraryModal::height, true);
}

void QSAudioProcessorEditor::showChooseLibraryPreset (const juce::Array<juce::URL>& presets, const juce::URL& libraryUrl)
{
    modalManager->showModal (std::make_shared<QSChooseLibraryPresetModal> (processor, presets, libraryUrl),
                             QSListChooserModal::width, QSListChooserModal::height, false);
}

void QSAudioProcessorEditor::showChooseProductLibrary (const juce::Array<QSDatabaseSampleLibrary>& libraries)
{
    modalManager->showModal (std::make_shared<QSChooseProductLibraryModal> (processor, libraries), QSListChooserModal::width,
                             QSListChooserModal::height, false);
}

void QSAudioProcessorEditor::setKeyboardRespondsToComputerKeyboard (bool shouldRespond)
{
    if (mainScreen != nullptr)
        mainScreen->setKeyboardRespondsToComputerKeyboard (shouldRespond);
}

//==============================================================================
void QSAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The image cache keeps the decoded picture, so a repaint normally does not decode the JPEG
    // again.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_jpg, BinaryData::background_jpgSize);
    g.drawImage (background, getLocalBounds().toFloat(), juce::RectanglePlacement::fillDestination);
}

void QSAudioProcessorEditor::resized()
{
    processor.lastEditorWidth = getWidth();
    processor.lastEditorHeight = getHeight();

    // Stored apart from the editor's last size, so that showView can bring it back after the other
    // views have resized the window.
    if (processor.currentView == 1)
    {
        processor.lastMainViewWidth = getWidth();
        processor.lastMainViewHeight = getHeight();
    }

    // The library browser is null until its first visit, and the destructor empties these pointers
    // one after another, so each is checked.
    if (mainScreen != nullptr)
        mainScreen->setBounds (getLocalBounds());

    if (libraryBrowser != nullptr)
        libraryBrowser->setBounds (getLocalBounds());

    if (presetEditor != nullptr)
        presetEditor->setBounds (getLocalBounds());

    if (modalManager != nullptr)
        modalManager->setBounds (getLocalBounds());
}

bool QSAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
    {
        const juce::File file (path);
        const auto extension = extensionOf (file);

        // One usable path is enough to accept the drag; filesDropped passes over unusable ones
        // before it. A folder counts whatever its name, as a bundle is a folder.
        if (openableExtensions.contains (extension) || extension == "kbm" || extension == "scl" || file.isDirectory())
            return true;
    }

    return false;
}

void QSAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // Only the first usable path is handled: the tuning branch and the open below both return, and
    // the loop goes on only past a file of an unknown kind.
    for (const auto& path : files)
    {
        const juce::File file (path);
        const auto extension = extensionOf (file);

        if (extension == "kbm" || extension == "scl")
        {
            const bool mapping = extension == "kbm";

            try
            {
                if (mapping)
                    processor.tuningManager.loadKeyboardMappingFile (file);
                else
                    processor.tuningManager.loadScaleFile (file);

                // A tuning error leaves the try block before this line, so the host gets a new
                // state only after a load that went through.
                processor.fileManager.publishHostState();
            }
            catch (const Tunings::TuningError& error)
            {
                modalManager->showMessage ((mapping ? "Keyboard Mapping error: " : "Scale error: ") + error.getMessage());
            }

            return;
        }

        if (!openableExtensions.contains (extension) && !file.isDirectory())
            continue;

        // A dropped zip or qslibrary asks for the prompt, while a preset, an sfz or a folder does
        // not. chooseFileToOpen asks for it whatever was chosen.
        const bool ask = extension == "zip" || extension == "qslibrary";
        processor.fileManager.openFileWithInstallPrompt (juce::URL (file), ask, false, QSLoadOrigin::user);
        return;
    }
}

QSAudioProcessor* QSAudioProcessorEditor::processorHolding (const juce::Component* component)
{
    if (component == nullptr)
        return nullptr;

    // The component may be the editor itself, which findParentComponentOfClass would miss because
    // it starts at the parent.
    auto* editor = dynamic_cast<const QSAudioProcessorEditor*> (component);

    if (editor == nullptr)
        editor = component->findParentComponentOfClass<QSAudioProcessorEditor>();

    return editor != nullptr ? &editor->processor : nullptr;
}

//==============================================================================
bool QSAudioProcessorEditor::desktopOpenFailed (const juce::String& message)
{
    // A hidden editor (a host's closed window) leaves the message to one that shows.
    if (!isShowing())
        return false;

    modalManager->showMessage (message);
    return true;
}

void QSAudioProcessorEditor::timerCallback()
{
    // Until this editor is the processor's active one the timer keeps running and the next tick
    // tries again. After that it is stopped, so the work below is done once for each editor.
    if (processor.getActiveEditor() != this)
        return;

    stopTimer();

    versionChecker = std::make_shared<QSVersionChecker> (processor);
    juce::WeakReference<QSAudioProcessorEditor> self (this);
    std::weak_ptr<QSVersionChecker> checker = versionChecker;

    // The task holds only the query's state, never the dialog: a component must not be touched,
    // let alone destroyed, off the message thread, and the task may outlive the editor.
    taskRunner->addTask (
        [self, checker, query = versionChecker->getQuery()]
        {
            if (!QSVersionChecker::checkForNewVersion (*query))
                return;

            juce::MessageManager::callAsync (
                [self, checker]
                {
                    // Locked here and not in the worker, so that a last reference to the dialog
                    // can only be dropped on the message thread. The editor may have closed
                    // between the post and this call; then nothing is shown.
                    auto shown = checker.lock();

                    if (self == nullptr || shown == nullptr)
                        return;

                    shown->showAnswer();
                    self->modalManager->showModal (shown, versionCheckerWidth, versionCheckerHeight, false);
                });
        });

    auto& loading = processor.fileManager.getLoadingState();

    // Catches up on a preset that was loaded but not yet verified, now that the constructor has
    // given the file manager this editor for its dialogs. A load still under way is left alone.
    if (loading.isPresetLoaded() && !loading.verified.load() && !loading.isLoading())
    {
        processor.fileManager.verifyPreset (true);
        refreshAfterPresetLoad();
    }

    showStartupDialogs();
}

void QSAudioProcessorEditor::showStartupDialogs()
{
    auto* settings = processor.getUserSettings();

    // Without settings it cannot be known whether the user has been greeted, so no dialog is
    // shown.
    if (settings == nullptr)
        return;

    if (settings->getBoolValue (welcomeShownKey, false))
    {
        // Once the welcome has been shown, only a library folder that is not usable brings up a
        // dialog at the start. At the very first start the welcome comes alone.
        if (processor.fileManager.getLoadingState().libraryFolderStatus.load() != QSFileManager::libraryFolderUsable)
            modalManager->showModal (std::make_shared<QSSpecifySampleLibraryLocationModal> (processor, false),
                                     QSSpecifySampleLibraryLocationModal::width, QSSpecifySampleLibraryLocationModal::height,
                                     false);
        return;
    }

    modalManager->showModal (std::make_shared<QSWelcomeModal> (processor), QSWelcomeModal::width, QSWelcomeModal::height, false);

    // Saved at once: a program closed before "NEXT" has still greeted the user.
    settings->setValue (welcomeShownKey, true);
    processor.settingsStore.saveIfNeeded();
}

void QSAudioProcessorEditor::instrumentChanged()
{
    // Called by the file manager, where the constructor registered this editor. The destructor
    // ends that before it drops the screens used here.
    refreshAfterPresetLoad();
}
