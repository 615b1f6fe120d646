/*
 * Exercises the options menu and the MIDI learn popups on a real processor, editor and preset
 * catalog. The fixture writes and loads one small preset, shows the editor and hands it file
 * choosers that answer from a queue. Most checks look a row up by its text in the latest build of
 * the menu and pass its id to the screen's handler; others open the menu and send keys to its
 * window. Results are then read from dialogs, the preset tree, files and rendered audio. Ids
 * belong to one build of the menu, so they are looked up again after anything that rebuilds it.
 */
#include "QSUiTestSupport.h"

#include "core/QSIdentifiers.h"
#include "core/QSLogger.h"
#include "dialogs/QSAboutBoxModal.h"
#include "dialogs/QSCodeViewerModal.h"
#include "dialogs/QSConsoleLogModal.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSSimpleTextboxModal.h"
#include "dialogs/preferences/QSGeneralPreferencesScreen.h"
#include "dialogs/preferences/QSPreferencesModal.h"
#include "engine/QSSignalMeasures.h"
#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"
#include "support/QSRecordingDesktop.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "support/QSTestServer.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSMainViewScreen.h"
#include "ui/QSSlider.h"
#include "ui/store/QSLoginModal.h"
#include "ui/store/QSLoginPanel.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

/*
    The FILE... menu and the MIDI learn menus as a musician meets them: an editor on a preset
    opened through the library manager, with a real catalog holding favourites, two recent files
    and a knob bound to the instrument's level. The menu is walked as built, shown for real and
    driven with the keys a user would press, and its actions are checked in the dialogs they
    open, the preset tree, the files they write and what processBlock renders.
*/
namespace
{
// Shared by prepareToPlay, render() and the frequency measurement, which have to agree: a
// different rate in one of them would shift each measured pitch.
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 256;
// The sign-in test registers this pair on its own test server before logging in with it.
constexpr const char* accountEmail = "player@example.com";
constexpr const char* accountPassword = "correct horse";

// A flat copy of one menu item, so a test can keep the rows of an earlier build while the menu
// itself is rebuilt.
struct MenuRow
{
    juce::String text;
    int id = 0;
    bool ticked = false;
    bool enabled = true;
    bool isSubMenu = false;
};

/** Every row of the menu and its submenus, in the order a reader meets them. */
std::vector<MenuRow> walk (const juce::PopupMenu& menu)
{
    std::vector<MenuRow> rows;

    // With `true` the iterator also enters submenus: a submenu's own row comes first, then its
    // contents, then the next row of the parent.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();

        if (!item.isSeparator)
            rows.push_back ({ item.text, item.itemID, item.isTicked, item.isEnabled, item.subMenu != nullptr });
    }

    return rows;
}

/** Chooses for the test: every chooser gets the next answer (or a cancel when none is left). */
struct AnsweringChoosers : QSFileChoosers
{
    // Calls back before it returns, so whatever the menu item does with the file is finished when
    // choose() comes back. An empty result is what a cancelled chooser reports.
    void choose (const Request& request, Callback callback) override
    {
        requests.push_back (request);
        juce::Array<juce::File> result;

        if (!answers.isEmpty())
            result.add (answers.removeAndReturn (0));

        callback (result);
    }

    // Used up from the front, one per request. A test must queue its answer before it picks the
    // menu item.
    juce::Array<juce::File> answers;
    std::vector<Request> requests;
};

// Holds one loaded preset with its editor. choose() goes from a row's text through idOf() to the
// screen's handler, top() reads the dialog that results, and render() with the helpers built on it
// plays MIDI through the processor.
class OptionsMenuTest : public ::testing::Test
{
protected:
    OptionsMenuTest()
    {
        processor->prepareToPlay (sampleRate, blockSize);

        qstest::writeSineFile (folder.getChildFile ("tone.wav"), sampleRate, 44100, 440.0, 0.5f, 16);
        // The order of the tab's children matters. The image is child 0, the Cutoff knob 1, the
        // label 2 and the Drive knob 3. The menu numbers controls by that position counted from
        // one, hence "Control #2" and "Control #4". Drive has no label and is listed by its
        // parameterName.
        preset = folder.getChildFile ("Menu.qspreset");
        preset.replaceWithText (R"(<QuorelSampler>
  <ui width="812" height="375" bgColor="FF203040">
    <tab>
      <image x="0" y="0" width="10" height="10"/>
      <labeled-knob label="Cutoff" x="20" y="20" minValue="0" maxValue="1" value="1">
        <binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="0" translation="linear"
                 translationOutputMin="0" translationOutputMax="1"/>
      </labeled-knob>
      <label text="hello" x="200" y="20" width="50" height="20"/>
      <labeled-knob parameterName="Drive" x="300" y="20"/>
    </tab>
  </ui>
  <groups volume="0dB">
    <group attack="0" release="0.01"><sample path="tone.wav" loNote="40" hiNote="90" rootNote="69"/></group>
  </groups>
  <midi/>
</QuorelSampler>)");

        auto& files = processor->fileManager;
        // The file is a single preset, so it is loaded directly, and the editor below is created
        // on a finished load.
        files.openFile (juce::URL (preset), false, false, QSLoadOrigin::user);
        EXPECT_TRUE (waitForLoad());

        // Loading may have entered the preset itself, so the list is emptied first. The menu shows
        // the latest addition on top, and neither of the two files has to exist for that.
        files.getRecentFiles().clear();
        files.getRecentFiles().addFile ("Older", juce::URL (folder.getChildFile ("Older.qspreset")), {});
        files.getRecentFiles().addFile ("Newer", juce::URL (folder.getChildFile ("Newer.qspreset")), {});

        // The settings file outlives a test; the menu's ticks start from the defaults.
        processor->setSelectSamplesBasedOnAdjustedTuning (false);

        editor = qsui::showEditor (*processor);
        editor->setSize (1000, 500);
        // The editor takes ownership. `choosers` remains as the tests' way to the queue and is
        // valid only while that editor keeps the object.
        editor->setFileChoosers (std::unique_ptr<QSFileChoosers> (choosers));

        // An open menu closes itself while no window of the program has the focus, as when the
        // user switches to another program: the editor's window takes it as a user's click would.
        editor->toFront (true);
        // The result is not checked: without the focus in time, the test goes on.
        qstest::pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 3000);
    }

    // Menus are dismissed first and messages pumped, so that an open one can close while the
    // editor it belongs to still exists. The editor goes next and the processor, which it refers
    // to, after it.
    ~OptionsMenuTest() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        qstest::pumpFor (50);
        qsui::closeEditor (*processor, editor);
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    bool waitForLoad() { return qsui::waitForLoad (*processor); }

    /** The catalog outlives a test: only the running test's favourites are marked. */
    void clearFavourites()
    {
        auto& db = processor->database;

        // The toggle flips the mark, so it may be applied only to rows that are favourites now; on
        // others it would set it.
        for (const auto& row : db.getFavoriteSampleLibraries())
            db.toggleSampleLibraryFavorite (row.sampleLibraryId);
        for (const auto& row : db.getFavoritePresets())
            db.togglePresetFavorite (row.presetId);
    }

    QSMainViewScreen& screen() { return editor->getMainScreen(); }
    QSModalManager& modals() { return editor->getModalManager(); }

    // Looks at the topmost dialog alone. The result is null both when no dialog is open and when
    // the top one has another type, so one non-null check covers both.
    template <typename Dialog>
    Dialog* top()
    {
        const int n = modals().getNumModals();
        return n > 0 ? dynamic_cast<Dialog*> (modals().getModal (n - 1)) : nullptr;
    }

    /** The id of the row with that text in the latest build; 0 when there is none. */
    int idOf (const juce::String& text)
    {
        // Walks the menu afresh for each call, because a rebuild can renumber the items. If a text
        // occurs twice, the first in reading order wins.
        for (const auto& row : walk (screen().getOptionsMenu().menu))
            if (row.text == text)
                return row.id;
        return 0;
    }

    // The result points into `rows`, so the vector must outlive it; do not pass a temporary.
    const MenuRow* rowOf (const std::vector<MenuRow>& rows, const juce::String& text)
    {
        for (const auto& row : rows)
            if (row.text == text)
                return &row;
        return nullptr;
    }

    // Takes the path of a picked item without opening a window. An unknown text fails here, but
    // the ASSERT leaves only this method.
    void choose (const juce::String& text)
    {
        const int id = idOf (text);
        ASSERT_GT (id, 0) << text;
        screen().handleOptionsMenuResult (id);
    }

    /** The window of the menu that is open, as the user's keys reach it. */
    static juce::Component* openMenuWindow() { return juce::Component::getCurrentlyModalComponent(); }

    /** The slider of the performance view's knob whose node has that `_uid`. */
    static QSSlider* findSlider (juce::Component& parent, const juce::String& uid)
    {
        // Searches depth first and stops at the first match.
        for (auto* child : parent.getChildren())
        {
            // An empty `uid` must match nothing; otherwise a slider without a name would be taken
            // for the knob.
            if (auto* slider = dynamic_cast<QSSlider*> (child); slider != nullptr && uid.isNotEmpty() && slider->getName() == uid)
                return slider;

            if (auto* found = findSlider (*child, uid))
                return found;
        }

        return nullptr;
    }

    // Calls the component directly, so the key does not depend on which window the system gives
    // its key events to.
    static void press (juce::Component& window, int key) { window.keyPressed (juce::KeyPress (key)); }

    // Gives `firstBlock` to the first processBlock call and empty MIDI to the rest, and returns
    // the left channel, `blockSize` samples a block.
    std::vector<float> render (int blocks, juce::MidiBuffer firstBlock = {})
    {
        std::vector<float> left;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), blockSize);

        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi = firstBlock;
            processor->processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
                left.push_back (buffer.getSample (0, i));
        }

        return left;
    }

    // Sends one controller event in a one-block render, then pumps messages so that what the audio
    // side passes to the message thread has arrived before the caller checks it.
    void sendController (int number, int value)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::controllerEvent (1, number, value), 3);
        render (1, midi);
        qstest::pumpFor (60);
    }

    // Plays 60 blocks, 15360 samples, and measures from sample 4096 on, so the first 93 ms with
    // the note's onset do not count. The note is then released for 20 blocks, about 116 ms, far
    // longer than the preset's 0.01 release, so the next measurement starts from silence.
    double playedFrequency (int note)
    {
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        const auto samples = render (60, midi);
        juce::MidiBuffer off;
        off.addEvent (juce::MidiMessage::noteOff (1, note), 0);
        render (20, off);
        return qsmeasure::zeroCrossingFrequency (std::vector<float> (samples.begin() + 4096, samples.end()), sampleRate);
    }

    // `position` counts the tab's children from zero, pictures and labels included: knob (1) is
    // Cutoff. The returned handle refers to the live node, so it shows later changes.
    juce::ValueTree knob (int position)
    {
        return processor->parameters.state.getChildWithName (QSIdentifiers::ui)
            .getChildWithName (QSIdentifiers::tab)
            .getChild (position);
    }

    juce::File folder = qstest::makeScratchFolder ("options-menu");
    juce::File preset;
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
    // Created here and handed to the editor in the constructor's body; the fixture does not delete
    // it.
    AnsweringChoosers* choosers = new AnsweringChoosers();
};

// Builds the menu from known favourites and recent files, then compares its texts, numbering,
// ticks and disabled rows, first filled and at last emptied.
TEST_F (OptionsMenuTest, TheMenuShowsItsItemsTicksAndFavouritesAndNumbersThemInBuildOrder)
{
    auto& db = processor->database;
    clearFavourites();

    const auto library = folder.getChildFile ("Keys Library");
    ASSERT_TRUE (library.createDirectory());
    library.getChildFile ("QSLibraryInfo.xml").replaceWithText ("<QuorelSamplerLibraryInfo name=\"Keys Library\"/>");
    juce::String libraryName ("Keys Library"), productId;
    const int libraryId = db.addOrUpdateSampleLibrary (library, libraryName, productId);
    ASSERT_GT (libraryId, 0);
    db.toggleSampleLibraryFavorite (libraryId);
    db.togglePresetFavorite (processor->fileManager.getCurrentPresetId());

    const auto gone = folder.getChildFile ("Gone.qspreset");
    // The file has to exist while it is entered and marked. Deleting it afterwards leaves a
    // favourite in the catalog with nothing on disk behind it.
    gone.replaceWithText (preset.loadFileAsString());
    juce::String goneLibrary, goneProduct;
    int goneLibraryId = -1;
    const int goneId = db.addPresetFile (gone, "Gone", goneLibrary, goneLibraryId, goneProduct);
    ASSERT_GT (goneId, 0);
    db.togglePresetFavorite (goneId);
    gone.deleteFile();
    qstest::pumpFor (50);

    // A new editor, as the user opens it after the file went.
    qsui::closeEditor (*processor, editor);
    // The queued choosers went to the editor just closed, so `choosers` must not be used from here
    // to the end of this test, which picks no item that asks for a file.
    editor = qsui::showEditor (*processor);
    editor->setSize (1000, 500);

    const auto rows = walk (screen().getOptionsMenu().menu);

    // The texts in the order a reader meets them.
    juce::StringArray texts;
    for (const auto& row : rows)
        texts.add (row.text);

    // A submenu's heading stands directly before its contents. "Gone" is missing although the
    // catalog still marks it, since its file was deleted.
    const juce::StringArray expected {
        "Load...",
        "Load Recent",
        "Newer",
        "Older",
        "Clear Menu",
        "Favorites",
        "Keys Library",
        "Menu",
        "Reload",
        "Browse Presets...",
        "Show Samples Folder...",
        "Login...",
        "MIDI Learn",
        "Global Volume",
        "Global Tuning",
        "Control #2: Cutoff",
        "Control #4: Drive",
        "MIDI Input Settings...",
        "Tuning Settings",
        "Revert to Default Tuning",
        "Remap A4 (Midi Note 69) to frequency...",
        "Load .kbm Keyboard Mapping...",
        "Load .scl Scale...",
        "Select samples based on scale tuning",
        "Act as MTS-ESP Client",
        "Preferences...",
        "About...",
        "Developer Tools",
        "Save Preset...",
        "Import EXS or SFZ File...",
        "Preset Editor (beta)...",
        "Show Preset XML...",
        "Show Bounding Boxes",
        "Save Screenshot...",
        "Save Screenshot without BG...",
        "Log Console...",
        "Random Notes Test...",
    };
    // Joined into one string, a wrong order, a missing row and an extra row show up in a single
    // comparison.
    EXPECT_EQ (texts.joinIntoString (" | "), expected.joinIntoString (" | "));

    // Ids count from 1 in the order of building: the submenus first, then the root's items.
    const struct
    {
        const char* text;
        int id;
    } ids[] = { { "Newer", 1 },
                { "Older", 2 },
                { "Clear Menu", 3 },
                { "Keys Library", 4 },
                { "Menu", 5 },
                { "Global Volume", 6 },
                { "Global Tuning", 7 },
                { "Control #2: Cutoff", 8 },
                { "Control #4: Drive", 9 },
                { "Save Preset...", 10 },
                { "Random Notes Test...", 18 },
                { "Load...", 19 },
                { "Login...", 23 },
                { "MIDI Input Settings...", 24 },
                { "Revert to Default Tuning", 25 },
                { "Act as MTS-ESP Client", 30 },
                { "About...", 32 } };

    // The ranges follow from the build order: recent files take 1 to 3, favourites 4 and 5, MIDI
    // learn 6 to 9, developer tools 10 to 18, and the root's own items 19 to 32. Headings such as
    // "Load Recent" take no number.
    for (const auto& c : ids)
        EXPECT_EQ (idOf (c.text), c.id) << c.text;

    // 32 distinct keys from 1 to 32 leave no gap. The menu has 37 rows, and the five headings make
    // up the difference.
    const auto& entries = screen().getOptionsMenu().entries;
    EXPECT_EQ ((int) entries.size(), 32);
    EXPECT_EQ (entries.begin()->first, 1);
    EXPECT_EQ (entries.rbegin()->first, 32);

    for (const auto& row : rows)
        if (!row.isSubMenu)
        {
            EXPECT_TRUE (row.enabled) << row.text.toStdString();

            // This tick is compared with the tuning manager's present state, since the fixture
            // does not set it; the other items must start unticked.
            if (row.text == "Act as MTS-ESP Client")
                EXPECT_EQ (row.ticked, processor->tuningManager.isMTSClientEnabled());
            else
                EXPECT_FALSE (row.ticked) << row.text.toStdString();
        }

    EXPECT_EQ (processor->fileManager.getMenuFileEntries().size(), 2) << "the deleted favourite is left out";

    // Ticks follow their settings, and the menu is rebuilt after each toggle.
    choose ("Select samples based on scale tuning");
    choose ("Show Bounding Boxes");
    // A toggle rebuilds the menu, so the rows are read again; `rows` still describes the build
    // before it.
    const auto toggled = walk (screen().getOptionsMenu().menu);
    EXPECT_TRUE (rowOf (toggled, "Select samples based on scale tuning")->ticked);
    EXPECT_TRUE (processor->getSelectSamplesBasedOnAdjustedTuning());
    EXPECT_TRUE (rowOf (toggled, "Show Bounding Boxes")->ticked);
    EXPECT_TRUE (screen().performanceView.getShowBoundingBoxes());

    // Clearing the recent files and the favourites rebuilds the menu: the notice's three lines.
    choose ("Clear Menu");
    // The same three toggles as at the start, now taking the marks away. The deleted preset is
    // among them, as its mark outlived its file.
    db.toggleSampleLibraryFavorite (libraryId);
    db.togglePresetFavorite (processor->fileManager.getCurrentPresetId());
    db.togglePresetFavorite (goneId);
    // The rebuild after a change of favourites comes through the message loop.
    qstest::pumpFor (50);

    const auto empty = walk (screen().getOptionsMenu().menu);
    EXPECT_EQ (rowOf (empty, "Newer"), nullptr);
    for (const auto* line : QSMainViewScreen::favouritesNotice)
    {
        const auto* row = rowOf (empty, line);
        ASSERT_NE (row, nullptr) << line;
        EXPECT_FALSE (row->enabled) << line;
    }
    // With no recent files before it, "Clear Menu" moves from 3 to 1.
    EXPECT_EQ (idOf ("Clear Menu"), 1);

    qsui::saveSnapshot (*editor, "options-menu-editor");
}

// Opens the real menu and its favourites submenu and measures the contrast of the text rows twice:
// as they appear on screen and as the window paints itself.
TEST_F (OptionsMenuTest, EveryRowOfTheOpenMenuAndItsDisabledNoticeReadsOnScreen)
{
    // Without favourites their submenu holds only its disabled notice.
    clearFavourites();
    // Built by hand, so that the menu about to open surely reflects the favourites cleared above.
    screen().buildOptionsMenu();
    screen().fileButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([] { return openMenuWindow() != nullptr; }, 10000));
    auto* window = openMenuWindow();
    // Down three times passes "Load..." and "Load Recent" and stops on "Favorites"; Right opens
    // its submenu.
    press (*window, juce::KeyPress::downKey);
    press (*window, juce::KeyPress::downKey);
    press (*window, juce::KeyPress::downKey);
    press (*window, juce::KeyPress::rightKey);

    // The menu windows are the desktop windows other than the editor's.
    auto menuWindows = [&]
    {
        std::vector<juce::Component*> found;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* c = desktop.getComponent (i); c != editor && c->isShowing())
                found.push_back (c);

        return found;
    };

    // Two windows are expected, the menu itself and the submenu opened beside it.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return menuWindows().size() == 2; }, 10000));
    int rows = 0, disabledRows = 0;

    for (auto* menuWindow : menuWindows())
    {
        const auto name = "options-menu-screen-" + juce::String (menuWindow == window ? "top" : "favourites");
        const auto shown = qsui::captureShown (*menuWindow, name);
        ASSERT_TRUE (shown.isValid());

        // Whatever lies under the window, a compositor shows the menu as it paints itself.
        const auto painted = qsui::paintComponent (*menuWindow);
        // A fully opaque window lets nothing beneath it show through, so its contrast does not
        // depend on what it covers.
        EXPECT_EQ (qsui::minAlpha (painted), 255) << name;

        for (auto* row : menuWindow->getChildren())
        {
            // Separators are the short rows without text.
            if (row->getHeight() < 12)
                continue;

            // A row neither run nor opened is a disabled one.
            auto* handler = row->getAccessibilityHandler();
            ASSERT_NE (handler, nullptr);
            const auto& actions = handler->getActions();
            const bool enabled = actions.contains (juce::AccessibilityActionType::press)
                                 || actions.contains (juce::AccessibilityActionType::showMenu);
            const auto label = name + " \"" + handler->getTitle() + "\"" + (enabled ? "" : " (disabled)");
            ++rows;
            disabledRows += enabled ? 0 : 1;

            // One pixel is taken off each side, which keeps the edge shared with a neighbouring
            // row out of the measurement.
            const auto area = row->getBoundsInParent().reduced (1);
            EXPECT_GE (qsui::textContrast (shown, area), 4.5) << label;
            EXPECT_GE (qsui::textContrast (painted, area), 4.5) << label;
        }
    }

    // Without these counts the loop would also pass if it had found no rows to measure.
    EXPECT_GT (rows, 10);
    EXPECT_GT (disabledRows, 0) << "the favourites notice";
}

// Signing in rebuilds the menu with one more numbered item while the old one is still on screen.
// The choice must be read against the build the user sees, not the latest one.
TEST_F (OptionsMenuTest, TheOpenMenuRunsWhatItShowedAfterASignInRenumberedTheItems)
{
    qstest::TestServer server;
    ASSERT_TRUE (server.isRunning());
    // juce::DynamicObject is reference counted: the juce::var made from it below takes charge of
    // it, so it is not deleted here.
    auto* store = new juce::DynamicObject();
    store->setProperty ("op", "store");
    store->setProperty ("email", accountEmail);
    store->setProperty ("password", accountPassword);
    store->setProperty ("expires_in", 7200);
    ASSERT_EQ (server.command (juce::var (store)), "ok");
    // Set before the login, so that the request goes to the test server.
    processor->getUserSettings()->setValue (QSSettingKeys::storeSiteAddress, server.getAddress());

    // The id in the build about to be shown; after the sign-in the same number belongs to another
    // item.
    const int aboutId = idOf ("About...");
    ASSERT_GT (aboutId, 0);

    screen().fileButton.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([] { return openMenuWindow() != nullptr; }, 10000));
    qstest::pumpFor (100);
    qsui::saveSnapshot (*openMenuWindow(), "options-menu-open");

    processor->onlineManager.login (accountEmail, accountPassword);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->onlineManager.isLoggedIn(); }, 10000));
    qstest::pumpFor (100);

    ASSERT_GT (idOf ("Logout..."), 0) << "the build follows the sign-in while the menu is open";
    EXPECT_EQ (idOf ("Login..."), 0);
    // "Logout..." takes the place of "Login...", and the signed-in menu numbers one more item
    // ahead of "About...", so its id rises by one.
    EXPECT_EQ (idOf ("About..."), aboutId + 1);
    EXPECT_NE (screen().getOptionsMenu().entries.at (aboutId).kind, 17) << "another item holds the shown About's id now";

    // The user presses Up twice (past Developer Tools) and Return on "About...".
    auto* window = openMenuWindow();
    // The window has to have survived the rebuild, since the keys below go to the menu that was
    // opened before it.
    ASSERT_NE (window, nullptr);
    press (*window, juce::KeyPress::upKey);
    press (*window, juce::KeyPress::upKey);
    press (*window, juce::KeyPress::returnKey);

    ASSERT_TRUE (qstest::pumpUntil ([&] { return modals().getNumModals() > 0; }, 10000));
    ASSERT_NE (top<QSAboutBoxModal>(), nullptr) << "the about box, not what the new build holds under its id";
    EXPECT_EQ (top<QSAboutBoxModal>()->getBounds().getWidth(), 300);
    EXPECT_EQ (top<QSAboutBoxModal>()->getBounds().getHeight(), 190);
    qsui::saveSnapshot (*editor, "about-box-over-editor");

    // choose() works on the latest build, the only one that has a "Logout..." row.
    choose ("Logout...");
    EXPECT_FALSE (processor->onlineManager.isLoggedIn());
    EXPECT_GT (idOf ("Login..."), 0);
}

// Checks the entered frequency by what note 69 really sounds like, not just by the stored value.
TEST_F (OptionsMenuTest, TheA4DialogRetunesNote69AndIgnoresValuesOutsideItsRange)
{
    EXPECT_NEAR (playedFrequency (69), 440.0, 2.0);

    const struct
    {
        const char* text;
        double frequency;
    } cases[] = { { "432", 432.0 }, { "49", 432.0 }, { "abc", 432.0 }, { "12001", 432.0 } };

    // The order matters: the first case sets 432, and the other three are refused and must leave
    // it. Going back to 440 on a refused value would fail the test.
    for (const auto& c : cases)
    {
        choose ("Remap A4 (Midi Note 69) to frequency...");
        auto* dialog = top<QSSimpleTextboxModal>();
        ASSERT_NE (dialog, nullptr) << c.text;
        EXPECT_EQ (dialog->titleLabel.getText(), "Frequency for A 69");
        // The dialog opens with 440.0 in each round, also after 432 has been set.
        EXPECT_EQ (dialog->textEditor.getText(), "440.0");
        EXPECT_EQ (dialog->getWidth(), 300);
        EXPECT_EQ (dialog->getHeight(), 110);

        if (juce::String (c.text) == "432")
            qsui::saveSnapshot (*editor, "a4-dialog");

        dialog->textEditor.setText (c.text);
        dialog->okButton.triggerClick();
        // OK closes the dialog for a refused value too, so closing alone does not show that it was
        // taken.
        ASSERT_TRUE (qstest::pumpUntil ([&] { return modals().getNumModals() == 0; }, 10000)) << c.text;

        EXPECT_FLOAT_EQ (processor->tuningManager.getA4Frequency(), (float) c.frequency) << c.text;
        // The tolerance is 0.4 percent, about 1.7 Hz at 432, which is narrow enough to tell it
        // from 440, 8 Hz away.
        EXPECT_NEAR (playedFrequency (69), c.frequency, c.frequency * 0.004) << c.text;
    }

    choose ("Revert to Default Tuning");
    EXPECT_NEAR (playedFrequency (69), 440.0, 2.0);
}

// Follows one mapping through its life: learned from the popup, used by the controller, removed
// through the options menu and restored by undo.
TEST_F (OptionsMenuTest, AKnobLearnsController20ThroughItsPopupAndTheSubmenuRemovesIt)
{
    // A live handle on the knob's node, used both as the expected learn target and to read the
    // value the controller writes.
    const auto cutoff = knob (1);
    ASSERT_TRUE (cutoff.hasType (QSIdentifiers::labeled_knob));

    // A right-click on the knob: pressed and released with the right button on its slider, which
    // the performance view names after the knob's node.
    auto* slider = findSlider (screen(), cutoff[QSIdentifiers::_uid].toString());
    ASSERT_NE (slider, nullptr);
    const auto middle = slider->getLocalBounds().getCentre().toFloat();
    slider->mouseDown (qsui::mouseEvent (*slider, middle, juce::ModifierKeys::rightButtonModifier));
    slider->mouseUp (qsui::mouseEvent (*slider, middle, juce::ModifierKeys::rightButtonModifier));
    ASSERT_TRUE (qstest::pumpUntil ([] { return openMenuWindow() != nullptr; }, 10000));
    qstest::pumpFor (100);
    qsui::saveSnapshot (screen(), "midi-learn-popup");
    auto* window = openMenuWindow();
    // Down highlights the popup's first row, "MIDI Learn", and Return picks it.
    press (*window, juce::KeyPress::downKey);
    press (*window, juce::KeyPress::returnKey);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->isMidiLearnActive(); }, 10000));
    // ValueTree's == asks whether both handles refer to the same node, not whether two nodes look
    // alike.
    EXPECT_EQ (processor->midiLearnTarget, cutoff);

    // While it learns, the submenu marks it and offers the cancel.
    auto learning = walk (screen().getOptionsMenu().menu);
    EXPECT_NE (rowOf (learning, "Control #2: Cutoff (learn in progress)"), nullptr);
    EXPECT_NE (rowOf (learning, "Cancel MIDI Learn"), nullptr);

    juce::Array<QSMidiMappingInfo> listed;
    auto popup = walk (screen().buildMidiLearnMenu (0, cutoff, listed));
    ASSERT_EQ (popup.size(), 2u);
    EXPECT_EQ (popup[0].text, "MIDI Learn in progress");
    EXPECT_FALSE (popup[0].enabled);
    EXPECT_EQ (popup[1].text, "Cancel MIDI Learn");

    processor->undoManager.beginNewTransaction();
    // The first controller event after learning starts is spent on the learning itself: it ends
    // the mode and leaves one <cc> node numbered 20 with one binding.
    sendController (20, 0);
    EXPECT_FALSE (processor->isMidiLearnActive());
    const auto midi = processor->parameters.state.getChildWithName (QSIdentifiers::midi);
    ASSERT_EQ (midi.getNumChildren(), 1);
    EXPECT_EQ ((int) midi.getChild (0)[QSIdentifiers::number], 20);
    EXPECT_EQ (midi.getChild (0).getNumChildren(), 1);

    sendController (20, 64);
    // The knob runs from 0 to 1, so controller value 64 of 127 sets it to about 0.504.
    EXPECT_NEAR ((double) cutoff[QSIdentifiers::value], 64.0 / 127.0, 1.0e-6);

    popup = walk (screen().buildMidiLearnMenu (0, cutoff, listed));
    ASSERT_EQ (popup.size(), 2u);
    EXPECT_EQ (popup[0].text, "MIDI Learn");
    EXPECT_EQ (popup[1].text, "Remove MIDI Automation: CC# 20");
    EXPECT_EQ (popup[1].id, 10);

    // The options menu's submenu for the knob: learn again, or remove the mapping.
    const auto rows = walk (screen().getOptionsMenu().menu);
    const auto* submenu = rowOf (rows, "Control #2: Cutoff");
    ASSERT_NE (submenu, nullptr);
    // Without a mapping the same text was an item of its own with an id. Once a mapping exists it
    // becomes a submenu, which offers learning again and the removal.
    EXPECT_TRUE (submenu->isSubMenu);
    EXPECT_NE (rowOf (rows, "Begin MIDI Learn"), nullptr);
    EXPECT_EQ (screen().getOptionsMenu().learnMappings.size(), 1);

    // A new transaction keeps the removal apart from the learning, so the single undo() below
    // brings back the binding and does not also take back what was learned.
    processor->undoManager.beginNewTransaction();
    choose ("Remove MIDI Mapping: CC# 20");
    EXPECT_EQ (midi.getChild (0).getNumChildren(), 0) << "the binding goes, its <cc> stays";
    EXPECT_EQ (idOf ("Remove MIDI Mapping: CC# 20"), 0);
    // The knob stands at 64/127, so a controller value of 0 would move it visibly if a binding
    // were left.
    sendController (20, 0);
    EXPECT_NEAR ((double) cutoff[QSIdentifiers::value], 64.0 / 127.0, 1.0e-6) << "the controller moves nothing now";

    ASSERT_TRUE (processor->undoManager.undo());
    // `midi` refers to the live node, so it shows the undone state without being fetched again.
    EXPECT_EQ (midi.getChild (0).getNumChildren(), 1) << "the removal is undoable";
}

// Volume and tuning are both properties of the one groups node. A learn for either has that node
// as its target, so the menus mark both rows as learning.
TEST_F (OptionsMenuTest, VolumeAndTuneShareTheGroupsTargetWhileEitherLearns)
{
    // A right-click on VOLUME: released with the right button on its slider.
    auto& slider = screen().volumeInput.getSlider();
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    slider.mouseDown (qsui::mouseEvent (slider, centre, juce::ModifierKeys::rightButtonModifier));
    slider.mouseUp (qsui::mouseEvent (slider, centre, juce::ModifierKeys::rightButtonModifier));
    ASSERT_TRUE (qstest::pumpUntil ([] { return openMenuWindow() != nullptr; }, 10000));
    auto* window = openMenuWindow();
    press (*window, juce::KeyPress::downKey);
    press (*window, juce::KeyPress::returnKey);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->isMidiLearnActive(); }, 10000));
    // The node is the same for both controls, so midiLearnValue is what tells volume from tuning.
    EXPECT_EQ (processor->midiLearnValue, QSAudioProcessor::midiLearnMainVolume);

    const auto rows = walk (screen().getOptionsMenu().menu);
    EXPECT_NE (rowOf (rows, "Global Volume (learn in progress)"), nullptr);
    EXPECT_NE (rowOf (rows, "Global Tuning (learn in progress)"), nullptr);
    // The knob has a node of its own and keeps its plain text.
    EXPECT_NE (rowOf (rows, "Control #2: Cutoff"), nullptr);

    juce::Array<QSMidiMappingInfo> listed;
    const auto groups = processor->parameters.state.getChildWithName (QSIdentifiers::groups);
    // The popup for tuning is built while volume is learning, and it too shows the learning as in
    // progress.
    const auto tune = walk (screen().buildMidiLearnMenu (QSAudioProcessor::midiLearnMainTuning, groups, listed));
    ASSERT_FALSE (tune.empty());
    EXPECT_EQ (tune[0].text, "MIDI Learn in progress");
    EXPECT_FALSE (tune[0].enabled);

    choose ("Cancel MIDI Learn");
    EXPECT_FALSE (processor->isMidiLearnActive());
    // The row exists only while something is learning, so its absence shows that the menu was
    // rebuilt after the cancel.
    EXPECT_EQ (idOf ("Cancel MIDI Learn"), 0);
}

// Saves with and without the background, then to a path that cannot be written, and finally with a
// cancelled chooser. The editor is the same throughout, so open dialogs add up.
TEST_F (OptionsMenuTest, ScreenshotsAreWrittenAtTwiceTheScreenAndAFailedWriteIsShown)
{
    const auto jpeg = folder.getChildFile ("shot.jpg");
    // The old text is 1.3 million characters long, so a picture appended to it or written over
    // just its beginning would leave old data in the file.
    jpeg.replaceWithText (juce::String::repeatedString ("old contents ", 100000));
    choosers->answers.add (jpeg);
    choose ("Save Screenshot...");

    ASSERT_EQ (choosers->requests.size(), 1u);
    EXPECT_EQ (choosers->requests[0].title, "Save Screenshot...");
    EXPECT_EQ (choosers->requests[0].patterns, "*.jpg");
    // The flags are a bit set; the chooser has to ask before replacing a file.
    EXPECT_NE (choosers->requests[0].flags & juce::FileBrowserComponent::warnAboutOverwriting, 0);

    juce::JPEGImageFormat jpegFormat;
    juce::FileInputStream jpegIn (jpeg);
    // The decoder judges by the first bytes, which would still be the old text if the picture had
    // been appended.
    ASSERT_TRUE (jpegFormat.canUnderstand (jpegIn)) << "the old contents are replaced";
    const auto shot = juce::ImageFileFormat::loadFrom (jpeg);
    EXPECT_EQ (shot.getWidth(), screen().getWidth() * 2);
    EXPECT_EQ (shot.getHeight(), screen().getHeight() * 2);
    // The preset's background colour fills the screen below the header.
    EXPECT_NEAR (shot.getPixelAt (shot.getWidth() / 2, 300).getBlue(), 0x40, 12);

    const auto png = folder.getChildFile ("bare.png");
    // This picture is a PNG because that format keeps alpha, which JPEG lacks; an undrawn
    // background can then be told by its transparency.
    choosers->answers.add (png);
    choose ("Save Screenshot without BG...");
    EXPECT_EQ (choosers->requests[1].title, "Save Screenshot (without Background Image)...");
    EXPECT_EQ (choosers->requests[1].patterns, "*.png");
    const auto bare = juce::ImageFileFormat::loadFrom (png);
    EXPECT_EQ (bare.getWidth(), screen().getWidth() * 2);
    EXPECT_EQ (bare.getPixelAt (bare.getWidth() / 2, 300).getAlpha(), 0) << "no background colour drawn";
    EXPECT_GT (qsui::opaqueBounds (bare).getHeight(), 0) << "the header and the keyboard are drawn";

    // A file that cannot be written: the log and a message say so.
    choosers->answers.add (folder.getChildFile ("no such folder/shot.jpg"));
    choose ("Save Screenshot...");
    // The folder named in the path was never made, so the file cannot be created there.
    ASSERT_NE (top<QSSimpleMessageModal>(), nullptr);
    EXPECT_TRUE (top<QSSimpleMessageModal>()->messageLabel.getText().contains ("no such folder"));
    EXPECT_TRUE (QSLogger::getInstance()->getLogText().contains ("Unable to save the screenshot"));

    // A cancelled chooser writes nothing.
    choose ("Save Screenshot...");
    // The one dialog is the message from the failed write before, still open: the cancel added
    // none, neither a success nor a failure.
    EXPECT_EQ (modals().getNumModals(), 1);
}

// Makes the write fail halfway with a limit on file size, and expects the old file untouched and
// no partial one left in the folder.
TEST_F (OptionsMenuTest, AScreenshotThatCannotBeWrittenWholeLeavesTheOldFile)
{
    const auto jpeg = folder.getChildFile ("kept.jpg");
    // 130 characters, so the old file itself fits under the limit set below.
    const auto oldContents = juce::String::repeatedString ("old contents ", 10);
    ASSERT_TRUE (jpeg.replaceWithText (oldContents));

    // A disk that fills up during the write: no file may grow past a few hundred bytes, far less
    // than a screenshot needs, while the menu item runs.
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    // A write past the limit raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write just returns an error, as it would on a full disk.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered. The hard limit keeps its value, so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 512;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    choosers->answers.add (jpeg);
    choose ("Save Screenshot...");

    // The limit counts for the whole process, so it is lifted before the checks, ahead of anything
    // else that writes a file. The signal handler comes back second, so that the small limit never
    // meets the default action.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    ASSERT_NE (top<QSSimpleMessageModal>(), nullptr) << "the failure is shown";
    EXPECT_TRUE (top<QSSimpleMessageModal>()->messageLabel.getText().contains ("kept.jpg"));
    EXPECT_EQ (jpeg.loadFileAsString(), oldContents) << "the old file is whole";
    // The pattern also matches a partial file with the picture's name inside its own; one hit
    // means that kept.jpg is alone.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*kept*").size(), 1) << "and nothing is left beside it";
}

// Walks through the items that open something, closing each dialog before the next so that top()
// looks at the right one.
TEST_F (OptionsMenuTest, MenuActionsOpenTheirDialogsViewsAndTheSamplesFolder)
{
    qstest::RecordingDesktop desktop;

    choose ("Show Samples Folder...");
    // The folder may be opened or revealed; either way it is handed over exactly once.
    EXPECT_EQ (desktop.openedFolders.size() + desktop.revealed.size(), 1);

    choose ("Show Preset XML...");
    auto* viewer = top<QSCodeViewerModal>();
    ASSERT_NE (viewer, nullptr);
    EXPECT_TRUE (viewer->editor.isReadOnly());
    EXPECT_TRUE (viewer->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    // Escape closes the viewer within the key call, so nothing has to be pumped.
    EXPECT_EQ (modals().getNumModals(), 0);

    choose ("Log Console...");
    auto* console = top<QSConsoleLogModal>();
    ASSERT_NE (console, nullptr);
    // A margin of 10 pixels on each side of the screen.
    EXPECT_EQ (console->getWidth(), screen().getWidth() - 20);
    EXPECT_EQ (console->getHeight(), screen().getHeight() - 20);
    qstest::pumpFor (100);
    qsui::saveSnapshot (*editor, "console-over-editor");
    modals().closeAllModals();

    choose ("Preferences...");
    ASSERT_NE (top<QSPreferencesModal>(), nullptr);
    EXPECT_EQ (top<QSPreferencesModal>()->getWidth(), 650);
    EXPECT_EQ (top<QSPreferencesModal>()->getHeight(), 260);
    modals().closeAllModals();

    choose ("Random Notes Test...");
    EXPECT_TRUE (processor->isRandomNotesTestActive());
    // The same item starts the test and, chosen again, stops it.
    choose ("Random Notes Test...");
    EXPECT_FALSE (processor->isRandomNotesTestActive());

    choose ("Preset Editor (beta)...");
    EXPECT_EQ (processor->currentView, 3);
    // The preset editor is another view of the same window, so the editor goes back to view 1
    // before the next item is chosen.
    editor->showView (1, false);

    // Imports go by the extension exactly as written: ".SFZ" is not ".sfz".
    const auto upper = folder.getChildFile ("Upper.SFZ");
    upper.replaceWithText ("<region> sample=tone.wav\n");
    const auto before = processor->fileManager.getCurrentPresetUrl();
    // The queued chooser returns this file whatever patterns it was given, so it is the import
    // that has to pass it over.
    choosers->answers.add (upper);
    choose ("Import EXS or SFZ File...");
    EXPECT_EQ (choosers->requests.back().title, "Select an EXS or SFZ file to import...");
    EXPECT_EQ (choosers->requests.back().patterns, "*.exs,*.sfz");
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), before);
}

/*
    A desktop without a browser or a file manager: xdg-open starts and gives up. Each screen that
    hands a page or a folder over is used once while the desktop answers (no message), then once
    while nothing does: the message names what did not open, over the dialog the click came from,
    which stays below it.
*/
TEST_F (OptionsMenuTest, APageOrFolderThatNothingOpensIsToldOverTheScreenThatAskedForIt)
{
    // One way of handing something to the desktop. `use` runs twice in a round, so it must work
    // with its dialog closed or still open; `dialogsBelow` counts the dialogs that stay under the
    // failure message.
    struct Case
    {
        const char* name;
        std::function<void()> use;
        juce::String expectedStart;
        int dialogsBelow;
    };

    /** A click as the button delivers it, on the message loop; the button is on screen. */
    const auto click = [] (juce::Button& button)
    {
        EXPECT_TRUE (button.isShowing()) << button.getButtonText();
        button.triggerClick();
    };

    const std::vector<Case> cases {
        { "samples-folder", [this] { choose ("Show Samples Folder..."); }, "No file manager opened this folder:\n", 0 },
        { "log-folder",
          [this, click]
          {
              // The first use opens the dialog and the second finds it still open. Opening another
              // would raise the number of dialogs under the message.
              if (top<QSPreferencesModal>() == nullptr)
                  choose ("Preferences...");
              auto* dialog = top<QSPreferencesModal>();
              // An ASSERT in this lambda returns from the lambda alone; the loop then fails at its
              // wait for a launch.
              ASSERT_NE (dialog, nullptr);
              auto* general = dynamic_cast<QSGeneralPreferencesScreen*> (dialog->panel.getCurrentScreen());
              ASSERT_NE (general, nullptr);
              click (general->openLogFolderButton);
          },
          "No file manager opened this folder:\n", 1 },
        { "forgot-password",
          [this, click]
          {
              if (top<QSLoginModal>() == nullptr)
                  QSLoginModal::show (*processor, modals(), false)->showPage (QSLoginModal::loginPage);
              auto* dialog = top<QSLoginModal>();
              ASSERT_NE (dialog, nullptr);
              click (dialog->loginPanel->forgotPasswordLink);
          },
          "No web browser opened this page:\n", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears what the previous round left open, so that the counts below start from zero.
        modals().closeAllModals();
        qsui::RecordingDesktop desktop;

        c.use();
        // The launch follows the click through the message loop, so its arguments are awaited
        // before they are read.
        ASSERT_TRUE (qstest::pumpUntil ([&] { return desktop.allArguments().size() == 1; }, 10000));
        const auto handedOver = desktop.allArguments();
        ASSERT_EQ (modals().getNumModals(), c.dialogsBelow);

        desktop.nothingAnswers = true;
        c.use();
        ASSERT_TRUE (qstest::pumpUntil ([&] { return qsui::topMessage (modals()).isNotEmpty(); }, 10000));
        // One launch for each use: the first was answered, the second was not.
        EXPECT_EQ (desktop.allArguments().size(), 2);

        // The launch that the desktop answered told nothing: its report would have come first.
        EXPECT_EQ (modals().getNumModals(), c.dialogsBelow + 1);
        const auto message = qsui::topMessage (modals());
        EXPECT_TRUE (message.startsWith (c.expectedStart)) << message;
        // The message shows a page without its query, so the part from the "?" on is cut. A
        // folder's path has none and stays whole.
        const auto subject = handedOver[0].upToFirstOccurrenceOf ("?", false, false);
        // Where a file was revealed instead of a folder opened, the message names the folder that
        // holds it.
        const auto shownSubject =
            desktop.revealed.isEmpty() ? subject : juce::File (subject).getParentDirectory().getFullPathName();
        EXPECT_TRUE (message.endsWith (shownSubject)) << message;

        auto* dialog = qsui::topModal<QSSimpleMessageModal> (modals());
        EXPECT_TRUE (dialog->isShowing());
        EXPECT_TRUE (dialog->messageLabel.isShowing());
        qsui::saveSnapshot (*editor, juce::String ("desktop-failure-") + c.name);

        dialog->button.triggerClick();
        // The button takes away only the message; the dialog the click came from has to remain.
        ASSERT_TRUE (qstest::pumpUntil ([&] { return modals().getNumModals() == c.dialogsBelow; }, 10000));
    }
}
} // namespace
