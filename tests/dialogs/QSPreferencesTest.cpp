/*
 * Checks that the preferences dialog shows, validates, applies and stores its settings, using a
 * real processor and editor. The fixture starts from a deleted settings file, and tests drive the
 * dialog through openDialog, the tab helpers and closeDialog. The helpers pump the message loop,
 * because clicks and text changes take effect there and not inside the call that triggers them.
 * Results are read back from the settings file, by whole text to show that nothing was written or
 * by key to show that one value was. The file on disk is state shared between tests, so the
 * fixture removes it both before and after a run.
 */
#include "ui/QSUiTestSupport.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/preferences/QSEnginePreferencesScreen.h"
#include "dialogs/preferences/QSGeneralPreferencesScreen.h"
#include "dialogs/preferences/QSPreferencesModal.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSProcessorRender.h"
#include "support/QSRecordingDesktop.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSMainViewScreen.h"

#include <gtest/gtest.h>

/*
    The preferences dialog as a musician meets it: an editor for a processor with a preset
    opened through the library manager, the dialog opened on its overlay as the options menu's
    "Preferences..." opens it, its tabs and controls driven through their components, and the
    result checked in the settings file on disk, in the library manager, in the open editor's
    keyboard, in the sampler and in what a block returns.
*/
namespace
{
juce::File getSettingsFile()
{
    return getApplicationDataFolder().getChildFile (QSAudioProcessor::settingsFileName);
}

// Lets a test compare the file before and after an action. A missing file reads as empty text, so
// the comparison also works when nothing has been stored yet.
juce::String settingsFileText()
{
    return getSettingsFile().loadFileAsString();
}

// Returns the first VALUE element whose name matches, ignoring case. A missing file, unparsable
// XML and an absent key give the same empty string, so a check against a non-empty text also
// proves that the entry exists.
juce::String storedValue (const juce::String& key)
{
    if (const auto xml = juce::parseXML (getSettingsFile()))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name").equalsIgnoreCase (key))
                return value->getStringAttribute ("val");

    return {};
}

class PreferencesTest : public ::testing::Test
{
protected:
    // Uses EXPECT throughout because gtest's ASSERT macros return from the function and cannot be
    // used in a constructor. A failed step therefore does not stop the set-up.
    PreferencesTest()
    {
        // Must come before the processor is built, so that no values left by an earlier run are
        // there for it to find.
        getSettingsFile().deleteRecursively();
        qsui::settleUser();
        processor = std::make_unique<QSAudioProcessor>();
        processor->prepareToPlay (44100.0, 256);

        qstest::writeSineFile (folder.getChildFile ("tone.wav"), 44100.0, 44100, 440.0, 0.5f, 16);
        // Lies in the same folder as tone.wav, since the preset names its sample by a relative
        // path. Its range of 0 to 127 covers the whole MIDI keyboard, and root note 69 is the 440
        // Hz A that the sine is written at.
        auto preset = folder.getChildFile ("tone.qspreset");
        preset.replaceWithText (R"(<QuorelSampler>
  <groups>
    <group name="tone" attack="0" release="0.01">
      <sample path="tone.wav" loNote="0" hiNote="127" rootNote="69"/>
    </group>
  </groups>
</QuorelSampler>)");

        EXPECT_TRUE (qsui::openPresetAndWait (*processor, preset));

        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
    }

    // Takes things down in dependency order: the dialog, remaining modals, the editor, the preset,
    // then the processor. A test may end with its dialog still open, and this is where that dialog
    // goes away.
    ~PreferencesTest() override
    {
        dialog.reset();
        // The editor can be null here, because the constructor only records a failed showEditor
        // and carries on.
        if (editor != nullptr)
            editor->getModalManager().closeAllModals();
        qsui::closeEditor (*processor, editor);
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
        processor.reset();
        // Comes after the processor is destroyed, so that anything written while it shuts down is
        // removed as well.
        getSettingsFile().deleteRecursively();
        qsui::settleUser();
    }

    QSModalManager& manager() { return editor->getModalManager(); }

    /** A click as the pointer gives it; its notification comes through the message loop. */
    static void click (juce::Button& button)
    {
        button.triggerClick();
        qstest::pumpFor (20);
    }

    // Keeps a share of the dialog so that tests can reach its panel and close button. general(),
    // showTab() and closeDialog() all dereference it, so this call has to come first.
    void openDialog()
    {
        dialog = QSPreferencesModal::show (*processor, manager());
        qstest::pumpFor (30);
    }

    // Waits for the manager to be empty, not just for the dialog to go, so a message left open on
    // top makes it fail. Call dismissMessages() first where one may be showing.
    void closeDialog()
    {
        dialog->closeButton.triggerClick();
        // In a helper, ASSERT leaves only the helper: on a timeout the calling test runs on and
        // the dialog pointer stays set.
        ASSERT_TRUE (qstest::pumpUntil ([&] { return manager().getNumModals() == 0; }));
        dialog.reset();
    }

    // Clicks the tab with this name and waits until the panel reports it as current. Screen has to
    // be the class shown under that tab, as the cast checks. Take a fresh reference after a switch
    // instead of relying on one from before it.
    template <typename Screen>
    Screen& showTab (const juce::String& name)
    {
        for (int i = 0; i < dialog->panel.getNumTabs(); ++i)
            if (dialog->panel.getTab (i)->getName() == name)
                dialog->panel.getTab (i)->triggerClick();

        EXPECT_TRUE (qstest::pumpUntil ([&] { return dialog->panel.getCurrentTabName() == name; }));
        auto* screen = dynamic_cast<Screen*> (dialog->panel.getCurrentScreen());
        EXPECT_NE (screen, nullptr);
        return *screen;
    }

    // Looks the screen up anew on each call, so it stays correct after tab changes and reopening.
    // The General tab must be the current one.
    QSGeneralPreferencesScreen& general()
    {
        auto* screen = dynamic_cast<QSGeneralPreferencesScreen*> (dialog->panel.getCurrentScreen());
        EXPECT_NE (screen, nullptr);
        return *screen;
    }

    // The last modal index is the topmost one. When the preferences dialog itself is on top the
    // cast fails and the result is empty, which differs from the message a test expects.
    juce::String topMessage()
    {
        auto* message = dynamic_cast<QSSimpleMessageModal*> (manager().getModal (manager().getNumModals() - 1));
        return message == nullptr ? juce::String() : message->messageLabel.getText();
    }

    // Closes simple messages from the top down and stops at the first modal of another kind, which
    // leaves the preferences dialog open. The loop relies on closeModal lowering the modal count
    // before it returns.
    void dismissMessages()
    {
        while (auto* message = dynamic_cast<QSSimpleMessageModal*> (manager().getModal (manager().getNumModals() - 1)))
            manager().closeModal (message);
        qstest::pumpFor (10);
    }

    /** Types into the library box as a user does: each character arrives as a key press. */
    void typeLibraryText (const juce::String& text)
    {
        auto& box = general().libraryTextBox;
        // With everything selected, the insert replaces the old text instead of adding to it, and
        // leaves the caret at the end. The editor's change notice is posted, hence the pump before
        // callers look at the Set button.
        box.selectAll();
        box.insertTextAtCaret (text);
        qstest::pumpFor (20);
    }

    // Initialised here so that the folder exists before the constructor body writes the sample and
    // preset into it.
    juce::File folder = qstest::makeScratchFolder ("preferences");
    std::unique_ptr<QSAudioProcessor> processor;
    // Not deleted through this pointer; the destructor hands it to closeEditor while the processor
    // is still alive.
    QSAudioProcessorEditor* editor = nullptr;
    std::shared_ptr<QSPreferencesModal> dialog;
};

TEST_F (PreferencesTest, OpensOnGeneralWithSetHiddenAndTypingShowsIt)
{
    openDialog();
    ASSERT_EQ (manager().getNumModals(), 1);
    EXPECT_EQ (dialog->getWidth(), 650);
    EXPECT_EQ (dialog->getHeight(), 260);
    // The button ends at 622 + 18 = 640, ten pixels from the right edge of the 650 wide dialog,
    // matching its ten pixels from the top.
    EXPECT_EQ (dialog->closeButton.getBounds(), juce::Rectangle<int> (622, 10, 18, 18));

    ASSERT_EQ (dialog->panel.getNumTabs(), 2);
    EXPECT_EQ (dialog->panel.getTab (0)->getName(), "General");
    EXPECT_TRUE (dialog->panel.getTab (0)->getToggleState());
    EXPECT_FALSE (dialog->panel.getTab (1)->getToggleState());
    // Tabs are 70 pixel squares stacked downwards, so the second starts at y = 70.
    EXPECT_EQ (dialog->panel.getTab (1)->getBounds(), juce::Rectangle<int> (0, 70, 70, 70));

    auto& screen = general();
    // The screen begins 5 pixels right of the 70 wide tab column and fills the rest: 75 + 575 =
    // 650.
    EXPECT_EQ (screen.getBounds(), juce::Rectangle<int> (75, 0, 575, 260));
    EXPECT_EQ (screen.libraryTextBox.getText(), juce::File (processor->fileManager.getLibraryFolderPath()).getFullPathName());
    EXPECT_FALSE (screen.setButton.isVisible());
    // Measured while Set is hidden. Showing the button takes 50 pixels from the box, and hiding it
    // must give them back.
    const int wideBox = screen.libraryTextBox.getWidth();

    typeLibraryText (screen.libraryTextBox.getText() + "x");
    EXPECT_TRUE (screen.setButton.isVisible());
    EXPECT_EQ (screen.libraryTextBox.getWidth(), wideBox - 50);
    qsui::saveSnapshot (*dialog, "preferences-general");

    // Dropping the added "x" brings back the stored text. Set has to vanish again, which shows
    // that it follows the difference from the stored value and not the mere fact of an edit.
    typeLibraryText (screen.libraryTextBox.getText().dropLastCharacters (1));
    EXPECT_FALSE (screen.setButton.isVisible());
    EXPECT_EQ (screen.libraryTextBox.getWidth(), wideBox);

    // Clicking the tab that is on keeps it and its screen.
    dialog->panel.getTab (0)->triggerClick();
    qstest::pumpFor (20);
    EXPECT_TRUE (dialog->panel.getTab (0)->getToggleState());
    // Compares addresses: the same object must still be current, so a screen rebuilt with equal
    // contents would fail.
    EXPECT_EQ (&general(), &screen);
}

TEST_F (PreferencesTest, OnlyAnAbsoluteExistingFolderIsTakenAndItsTextIsStoredAsTyped)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    ASSERT_TRUE (home.getChildFile ("Libs").createDirectory().wasOk());
    const auto aFile = folder.getChildFile ("tone.wav");
    // Makes sure that "." names a real folder, so its refusal below can only come from its being
    // relative. The other refused texts are a missing folder, an existing file, and a variable
    // that expands to a folder that is not there.
    ASSERT_TRUE (juce::File::getCurrentWorkingDirectory().isDirectory());

    openDialog();
    const auto before = general().libraryTextBox.getText();
    const auto fileBefore = settingsFileText();

    // Each is refused: the message, the old text back, nothing stored.
    for (const auto& typed : { folder.getChildFile ("missing").getFullPathName(), juce::String ("."), aFile.getFullPathName(),
                               juce::String ("%USERPROFILE%/none") })
    {
        typeLibraryText (typed);
        click (general().setButton);
        qstest::pumpFor (20);

        EXPECT_EQ (topMessage(), "The directory you entered does not exist. Reverting to previous value.") << typed;
        EXPECT_EQ (general().libraryTextBox.getText(), before) << typed;
        EXPECT_EQ (settingsFileText(), fileBefore) << typed;
        // Putting the old text back changes the box once more, so the loop gets another turn
        // before the Set button is checked.
        qstest::pumpFor (20);
        EXPECT_FALSE (general().setButton.isVisible()) << typed;
        // The next round reads the topmost message, so this one must be gone or it could be
        // mistaken for the new one.
        dismissMessages();
    }

    typeLibraryText ("%USERPROFILE%/Libs");
    // Takes the Return key route, where the refused texts went through the Set button.
    general().libraryTextBox.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    qstest::pumpFor (20);

    EXPECT_EQ (manager().getNumModals(), 1) << "no message";
    // The directory keeps the variable as typed, while the URL and the library manager hold the
    // expanded folder. For a home of /h, the first stays %USERPROFILE%/Libs and the manager
    // reports /h/Libs.
    EXPECT_EQ (storedValue ("sampleLibraryDirectory"), "%USERPROFILE%/Libs");
    EXPECT_EQ (storedValue ("sampleLibraryUrl"), juce::URL (home.getChildFile ("Libs")).toString (false));
    EXPECT_EQ (processor->fileManager.getLibraryFolderPath(), home.getChildFile ("Libs").getFullPathName());
    EXPECT_FALSE (general().setButton.isVisible());

    click (general().useDefaultButton);
    qstest::pumpFor (20);
    EXPECT_EQ (storedValue ("sampleLibraryDirectory"), getDefaultSampleLibraryFolder().getFullPathName());
    EXPECT_EQ (general().libraryTextBox.getText(), getDefaultSampleLibraryFolder().getFullPathName());
    EXPECT_EQ (processor->fileManager.getLibraryFolderPath(), getDefaultSampleLibraryFolder().getFullPathName());
    EXPECT_FALSE (general().setButton.isVisible());
}

TEST_F (PreferencesTest, TogglesReachTheOpenKeyboardTheLogAndTheBlocksMidi)
{
    // Has to exist before the log folder button is clicked, since the reveal request is read from
    // its list at the end.
    qstest::RecordingDesktop desktop;
    openDialog();
    // Fetched before the toggle is clicked, so the later check proves that the change reaches a
    // keyboard already on screen. Calling keyPressed directly makes its return value, whether the
    // key was used, visible without needing focus.
    auto& keyboard = editor->getMainScreen().keyboard;
    ASSERT_TRUE (general().keyboardToggle.getToggleState());
    EXPECT_TRUE (keyboard.keyPressed (juce::KeyPress ('z', {}, 'z')));

    click (general().keyboardToggle);
    EXPECT_EQ (storedValue ("onscreenKeyboardShouldRespondToComputerKeyboard"), "0");
    EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress ('z', {}, 'z'))) << "the open editor's keyboard ignores 'z'";

    // MIDI output: a block hands its MIDI to the host only once the toggle is on.
    const auto blockMidi = [&]
    {
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
        // The same buffer carries the note in and the block's output back. One event goes in, so a
        // count of 0 means that the processor removed it, not that there was none.
        auto midi = qstest::makeMidi ({ { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0 } });
        processor->processBlock (buffer, midi);
        const int events = midi.getNumEvents();
        // Ends the note in a block of its own, after the count is taken, so that it neither adds
        // to the result nor leaves a note sounding for the next call.
        auto off = qstest::makeMidi ({ { juce::MidiMessage::allNotesOff (1), 0 } });
        processor->processBlock (buffer, off);
        return events;
    };
    EXPECT_EQ (blockMidi(), 0);
    click (general().midiToggle);
    EXPECT_EQ (storedValue ("midiOutputEnabled"), "1");
    EXPECT_GT (blockMidi(), 0);

    auto* logger = QSLogger::getInstance();
    click (general().loggingToggle);
    // Detailed logging puts the threshold at 200, and switching it off again brings back 300.
    EXPECT_EQ (logger->getThreshold(), 200);
    EXPECT_EQ (storedValue ("detailedLoggingEnabled"), "1");
    click (general().loggingToggle);
    EXPECT_EQ (logger->getThreshold(), 300);

    click (general().openLogFolderButton);
    ASSERT_EQ (desktop.revealed.size(), 1);
    // What is revealed is an item inside the log folder, not the folder itself, hence the
    // comparison with its parent.
    EXPECT_EQ (desktop.revealed[0].getParentDirectory(), logger->getLogFolder());
}

TEST_F (PreferencesTest, EngineUntouchedOrMerelyPointedAtWritesNothing)
{
    // Sets the engine values before the file text is captured, so the comparison covers only what
    // the dialog does.
    processor->setEngineSettings (100, false, 2, 16384, 8192);
    const auto before = settingsFileText();

    openDialog();
    auto& engine = showTab<QSEnginePreferencesScreen> ("Engine");
    EXPECT_TRUE (dialog->panel.getTab (1)->getToggleState());
    EXPECT_FALSE (dialog->panel.getTab (0)->getToggleState());
    showTab<QSGeneralPreferencesScreen> ("General");
    // Leaving the Engine tab is one of the two moments when its changes are applied; closing the
    // dialog, tested further down, is the other.
    EXPECT_EQ (settingsFileText(), before);

    // Setting button states directly sends state notices without a click. The toggle's value stays
    // the same, so hovering and pressing must not count as a change.
    auto& again = showTab<QSEnginePreferencesScreen> ("Engine");
    juce::ignoreUnused (engine);
    // The pointer enters, presses without releasing over it, and leaves.
    for (auto state : { juce::Button::buttonOver, juce::Button::buttonDown, juce::Button::buttonNormal })
        again.effectsToggle.setState (state);
    EXPECT_FALSE (again.hasChanges());
    closeDialog();
    EXPECT_EQ (settingsFileText(), before);
}

TEST_F (PreferencesTest, EngineAppliesOnLeavingTheTabAndNothingMoreOnClosing)
{
    openDialog();
    auto& engine = showTab<QSEnginePreferencesScreen> ("Engine");
    EXPECT_EQ (engine.voicesSlider.getValue(), 100.0);

    // Automatic mode disables the RAM and disk toggles, and a disabled JUCE button ignores
    // triggerClick. It has to be off before the RAM click below can work.
    if (engine.autoToggle.getToggleState())
        click (engine.autoToggle);
    engine.voicesSlider.setValue (8.0);
    click (engine.ramToggle);
    // RAM and disk exclude each other, so choosing one clears the other.
    EXPECT_FALSE (engine.diskToggle.getToggleState());
    qsui::saveSnapshot (*dialog, "preferences-engine");

    showTab<QSGeneralPreferencesScreen> ("General");
    EXPECT_EQ (processor->sampler.getMaxVoices(), 8);
    EXPECT_EQ (processor->sampler.getEngineMode(), 1);
    EXPECT_FALSE (processor->sampler.getAutoEngineMode());
    EXPECT_EQ (storedValue ("maxVoices"), "8");
    EXPECT_EQ (storedValue ("sampleEngineMode"), "1");
    // This toggle was not touched, yet its value is in the file: applying writes it along with the
    // settings that changed.
    EXPECT_EQ (storedValue ("disableEffectsWhenNotInUse"), "0");

    // Taken after the tab change has applied the values, so any difference after closing would be
    // a second, unneeded write.
    const auto applied = settingsFileText();
    closeDialog();
    EXPECT_EQ (settingsFileText(), applied);

    // A new Engine screen reads the applied values.
    openDialog();
    auto& reopened = showTab<QSEnginePreferencesScreen> ("Engine");
    EXPECT_EQ (reopened.voicesSlider.getValue(), 8.0);
    EXPECT_TRUE (reopened.ramToggle.getToggleState());
    EXPECT_FALSE (reopened.autoToggle.getToggleState());
}

TEST_F (PreferencesTest, EngineControlsEnableByModeAndSizesSnapToTheGrid)
{
    processor->setEngineSettings (100, false, 2, 44000, 8192);
    openDialog();
    auto& engine = showTab<QSEnginePreferencesScreen> ("Engine");
    // 44000 is off the slider's grid, so the slider shows 44032, which is 43 × 1024.
    EXPECT_EQ (engine.readSlider.getValue(), 44032.0);

    // The table spells out two rules: the mode toggles are enabled when automatic is off, and the
    // size sliders when automatic is off and disk is chosen.
    const struct
    {
        bool autoOn, disk;
        bool modeTogglesEnabled, slidersEnabled;
    } cases[] = { { true, true, false, false },
                  { true, false, false, false },
                  { false, true, true, true },
                  { false, false, true, false } };

    for (const auto& c : cases)
    {
        // Clicks only if the state differs, because a click flips the toggle. With automatic on,
        // the mode click that follows lands on a disabled button and changes nothing.
        if (engine.autoToggle.getToggleState() != c.autoOn)
            click (engine.autoToggle);
        click (c.disk ? engine.diskToggle : engine.ramToggle);

        EXPECT_EQ (engine.ramToggle.isEnabled(), c.modeTogglesEnabled) << c.autoOn << c.disk;
        EXPECT_EQ (engine.diskToggle.isEnabled(), c.modeTogglesEnabled) << c.autoOn << c.disk;
        EXPECT_EQ (engine.readSlider.isEnabled(), c.slidersEnabled) << c.autoOn << c.disk;
        EXPECT_EQ (engine.preloadSlider.isEnabled(), c.slidersEnabled) << c.autoOn << c.disk;
    }

    // Back to manual streaming, the off-grid size untouched: it is applied snapped.
    click (engine.diskToggle);
    // Closing applies only when there are changes, so without this the checks below could fail for
    // the wrong reason.
    ASSERT_TRUE (engine.hasChanges());
    closeDialog();
    EXPECT_EQ (processor->sampler.getReadBufferSize(), 44032);
    EXPECT_EQ (storedValue ("diskStreamingReadBufferSize"), "44032");
}

TEST_F (PreferencesTest, EngineVoicesAtTheTopAndTheEffectsClickAreStored)
{
    openDialog();
    auto& engine = showTab<QSEnginePreferencesScreen> ("Engine");
    // A JUCE slider limits a value to its range, so 100000 ends at the maximum of 500, and that is
    // what gets stored.
    engine.voicesSlider.setValue (100000.0);
    click (engine.effectsToggle);
    closeDialog();

    EXPECT_EQ (storedValue ("maxVoices"), "500");
    EXPECT_EQ (storedValue ("disableEffectsWhenNotInUse"), "1");
    EXPECT_TRUE (processor->sampler.getDisableEffectsWhenNotInUse());
}

TEST_F (PreferencesTest, RamBoxReadsTheEstimateOfTheLoadedSamples)
{
    // Memory mode with nothing loaded: the program's own ten megabytes.
    processor->setEngineSettings (100, false, 1, 16384, 8192);
    // Removes the fixture's tone, whose samples would otherwise count towards the estimate.
    processor->fileManager.unloadPreset (true, true);
    openDialog();
    EXPECT_EQ (showTab<QSEnginePreferencesScreen> ("Engine").ramBox.getText(), "10.00 MB");
    closeDialog();

    // Streaming with nothing loaded: one read buffer per note voice.
    processor->setEngineSettings (100, false, 2, 16384, 8192);
    // A 16384 byte buffer is 1/64 of a megabyte of 1048576 bytes. With 64 note voices, for
    // example, the sum would be 10 + 64 / 64 = 11 and the box would read "11.00 MB". The voice
    // count is read after the settings are applied, as it may depend on them.
    const auto expected = 10.0 + (double) processor->sampler.getNumNoteVoices() * 16384.0 / 1048576.0;
    openDialog();
    EXPECT_EQ (showTab<QSEnginePreferencesScreen> ("Engine").ramBox.getText(), juce::String (expected, 2) + " MB");
}
TEST_F (PreferencesTest, ALongLibraryPathShowsItsEndWhereTheFolderIsNamed)
{
    // Deep enough that the path is several times longer than the box.
    auto deep = folder;
    for (const auto* part : { "Users-shared-audio-collections", "instrument-sources-archive", "sampled-instruments" })
        deep = deep.getChildFile (part);
    const auto library = deep.getChildFile ("Upright Piano Library");
    ASSERT_TRUE (library.createDirectory().wasOk());

    // Asks the box which character lies three pixels inside each end at mid height. For a 100
    // character path the right probe must give 99 or more, and a left probe above 0 means that the
    // start has scrolled out.
    const auto expectEndShown = [] (juce::TextEditor& box, const juce::String& why)
    {
        const auto text = box.getText();
        const auto y = box.getHeight() / 2;
        const auto right = box.getWidth() - box.getBorder().getRight() - 3;
        const auto left = box.getBorder().getLeft() + 3;
        // The last characters, the folder's own name, sit inside the box; the start is what is cut.
        EXPECT_GE (box.getTextIndexAt (right, y), text.length() - 1) << why;
        EXPECT_GT (box.getTextIndexAt (left, y), 0) << why;
    };

    // Chosen through "Browse", as a user picks a folder.
    auto choosers = std::make_unique<qsui::AnsweringChoosers>();
    // The answer is added before ownership moves to the editor, and the choosers are in place
    // before Browse is clicked.
    choosers->answer.add (library);
    editor->setFileChoosers (std::move (choosers));
    openDialog();
    auto& screen = general();
    // The caret sits at the start of the text, as after the user's last click at its start.
    screen.libraryTextBox.setCaretPosition (0);
    click (screen.browseButton);
    ASSERT_EQ (screen.libraryTextBox.getText(), library.getFullPathName());
    // Guards the probes: a path that fitted the box would show its start and say nothing about
    // scrolling.
    ASSERT_GT (screen.libraryTextBox.getTextWidth(), 2 * screen.libraryTextBox.getWidth());
    expectEndShown (screen.libraryTextBox, "after Browse");
    const auto shot = qsui::saveSnapshot (*dialog, "preferences-long-library-path");
    EXPECT_TRUE (shot.isValid());
    closeDialog();

    // Shown again when the dialog opens on the stored folder.
    openDialog();
    expectEndShown (general().libraryTextBox, "on opening");

    // And after a typed folder that does not exist was refused and the stored one came back.
    general().libraryTextBox.setCaretPosition (0);
    typeLibraryText ("/no/such/folder");
    // Typing left the caret at the end. Moving it back to the start means that the restored path
    // can show its end only if the refusal itself scrolls there.
    general().libraryTextBox.setCaretPosition (0);
    click (general().setButton);
    dismissMessages();
    ASSERT_EQ (general().libraryTextBox.getText(), library.getFullPathName());
    expectEndShown (general().libraryTextBox, "after a refused folder");
}
TEST_F (PreferencesTest, TabGoesRoundTheDialogsControlsAndTheFocusedOneShowsARing)
{
    openDialog();
    auto& screen = general();
    // Keys are handed to the window's peer, so they take JUCE's normal route to the focused
    // component and on to its focus traversal.
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    // A click into the box gives it focus, as JUCE gives it to a text editor that is clicked.
    screen.libraryTextBox.grabKeyboardFocus();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return screen.libraryTextBox.hasKeyboardFocus (false); }));

    // Begins with the control after the library box and ends with the box, so the walk closes the
    // circle. The Set button is left out because it is hidden while the text is unchanged.
    const std::vector<juce::Component*> order { &screen.browseButton,  &screen.useDefaultButton,    &screen.keyboardToggle,
                                                &screen.loggingToggle, &screen.openLogFolderButton, &screen.midiToggle,
                                                &dialog->closeButton,  &screen.libraryTextBox };

    // The ring is looked for one pixel inside each edge, where the unfocused control shows its
    // fill or what lies behind it: on every side it must stand out from that, somewhere along
    // the side (text or an icon may reach the edge elsewhere), as a control's border should.
    const auto ringContrast = [&] (const juce::Image& focused, const juce::Image& unfocused, juce::Component& c)
    {
        // Converted to the dialog's coordinates, since both images are of the whole dialog.
        const auto r = dialog->getLocalArea (&c, c.getLocalBounds()).reduced (1);
        const auto at = [&] (juce::Point<int> p)
        {
            return qsui::contrastRatio (focused.getPixelAt (p.x, p.y).withAlpha (1.0f),
                                        unfocused.getPixelAt (p.x, p.y).withAlpha (1.0f));
        };
        // Contrast ratios run from 1 for equal colours to 21 for black on white, so 21 is a
        // neutral start for the minimum and 1 for the maximum. A side without a ring stays near 1
        // and decides the result, however strong the other three are.
        double weakestSide = 21.0;

        for (int side = 0; side < 4; ++side)
        {
            double best = 1.0;

            for (int i = 1; i < 8; ++i)
            {
                // Seven points at eighths of the side leave out the corners. On a side 81 pixels
                // long they lie 10, 20 and so on up to 70 pixels along.
                const auto x = r.getX() + (r.getWidth() - 1) * i / 8;
                const auto y = r.getY() + (r.getHeight() - 1) * i / 8;
                const juce::Point<int> p = side == 0   ? juce::Point<int> (x, r.getY())
                                           : side == 1 ? juce::Point<int> (x, r.getBottom() - 1)
                                           : side == 2 ? juce::Point<int> (r.getX(), y)
                                                       : juce::Point<int> (r.getRight() - 1, y);
                best = juce::jmax (best, at (p));
            }

            weakestSide = juce::jmin (weakestSide, best);
        }

        return weakestSide;
    };

    // Painted with focus in the library box. At each step the image from the step before shows the
    // next control unfocused, which is what its ring is compared with.
    auto previous = qsui::paintComponent (*dialog);
    const juce::Component* before = &screen.libraryTextBox;

    for (const auto& expected : order)
    {
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
        ASSERT_TRUE (qstest::pumpUntil ([&] { return expected->hasKeyboardFocus (false); }))
            << "after " << before->getName() << " came " << juce::Component::getCurrentlyFocusedComponent()->getName();

        const auto name = "preferences-focus-"
                          + juce::String (expected == &screen.keyboardToggle ? "toggle"
                                          : expected == &dialog->closeButton ? "close"
                                                                             : "button");
        const auto now =
            expected == &screen.keyboardToggle || expected == &screen.browseButton || expected == &dialog->closeButton
                ? qsui::saveSnapshot (*dialog, name)
                : qsui::paintComponent (*dialog);
        // The loop variable refers into the vector, so the subtraction gives the zero-based step
        // for the failure text.
        EXPECT_GE (ringContrast (now, previous, *expected), 3.0) << "focus step " << (&expected - order.data());

        previous = now;
        before = expected;
    }

    // Shift-Tab goes back the same way.
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_TRUE (qstest::pumpUntil ([&] { return dialog->closeButton.hasKeyboardFocus (false); }));
}
} // namespace
