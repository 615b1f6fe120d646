/*
 * Drives the real plugin editor in a desktop window and checks what a user would see: sizes,
 * views, dropped files, dialogs, saving and error messages. Presets are written into a scratch
 * folder, loaded by the processor, and the editor is then shown on top of that processor. Window
 * size, current view and the loaded preset live in the processor and its settings, so they outlast
 * an editor; several tests close one editor and read that state through the next. Loads and button
 * clicks finish on the message loop, so the tests pump messages until the outcome appears. An
 * editor has to be closed before its processor goes.
 */
#include "QSUiTestSupport.h"

#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "dialogs/QSYesNoModal.h"
#include "processor/QSAudioProcessor.h"
#include "sampleeditor/QSSampleEditor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSLookAndFeel.h"
#include "ui/QSMainViewScreen.h"
#include "ui/QSMidiKeyboardComponent.h"
#include "ui/QSModWheelSlider.h"
#include "ui/QSPitchBendSlider.h"
#include "ui/QSVolumeMeter.h"
#include "ui/browser/QSFileBrowser.h"
#include "ui/browser/QSLibraryBrowser.h"
#include "ui/store/QSLoginModal.h"
#include "ui/store/QSLoginPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

/*
    The editor window as a musician meets it: a preset opened through the library manager, the
    editor made by the processor and shown in a desktop window, then resized, switched to the
    preset editor, closed and made again, given files to drop and questions to answer.
*/
namespace
{
// The attributes are pasted in as they stand, so the caller supplies valid XML with its own
// quotes; an empty string gives a ui element with no size. The single sample covers notes 0 to 127
// with root note 69, which is A at 440 Hz, the pitch of the sine that writePreset puts in
// tone.wav.
juce::String presetWithUi (const juce::String& uiAttributes)
{
    return R"(<QuorelSampler>
  <ui )" + uiAttributes
           + R"(/>
  <groups>
    <group name="tone" attack="0" release="0.01">
      <sample path="tone.wav" loNote="0" hiNote="127" rootNote="69"/>
    </group>
  </groups>
</QuorelSampler>)";
}

using qsui::AnsweringChoosers;

// Gives each test its own processor, prepared for 256-sample blocks, and at most one editor that
// the fixture closes itself. A test that shows a second editor or makes a second processor has to
// take those down on its own.
class EditorTest : public ::testing::Test
{
protected:
    EditorTest() { processor->prepareToPlay (44100.0, 256); }

    // Runs even when an ASSERT has left the test body early. The editor goes first because it
    // refers to the processor; audio is released next, and the preset is unloaded last.
    ~EditorTest() override
    {
        closeEditor();
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    // Every preset of a test refers to the same tone.wav, rewritten here with identical content:
    // 4410 frames at 44100 Hz, a tenth of a second. A repeated name overwrites the earlier preset,
    // which the loop over unusable sizes relies on.
    juce::File writePreset (const juce::String& name, const juce::String& uiAttributes)
    {
        qstest::writeSineFile (folder.getChildFile ("tone.wav"), 44100.0, 4410, 440.0, 0.5f, 16);
        auto file = folder.getChildFile (name + ".qspreset");
        file.replaceWithText (presetWithUi (uiAttributes));
        return file;
    }

    // Tests wrap this in ASSERT_TRUE, because what they check afterwards means nothing without the
    // loaded preset.
    bool open (const juce::File& file) { return qsui::openPresetAndWait (*processor, file); }

    // Keeps the pointer in the fixture so that the destructor can close the window after a failed
    // ASSERT. The returned reference is good until closeEditor.
    QSAudioProcessorEditor& showEditor()
    {
        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    // The destructor calls this too, also after a test that has already closed its editor, so a
    // second call in a row has to do no harm.
    void closeEditor() { qsui::closeEditor (*processor, editor); }

    juce::File folder = qstest::makeScratchFolder ("editor");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSAudioProcessorEditor* editor = nullptr;
};

// Follows one window through a drag, a switch to the preset editor, closing and reopening, to show
// which sizes belong to the preset, which to the processor, and which limits apply in which view.
TEST_F (EditorTest, OpensAtThePresetsUiSizeKeepsItsRatioAndReopensInThePresetEditor)
{
    ASSERT_TRUE (open (writePreset ("wide", "width=\"1000\" height=\"500\"")));
    EXPECT_TRUE (processor->hasEditor());

    auto& window = showEditor();
    EXPECT_EQ (window.getWidth(), 1000);
    EXPECT_EQ (window.getHeight(), 500);
    ASSERT_NE (window.getPeer(), nullptr);
    // While it is open, the editor itself is what the library manager asks its questions through;
    // the check after closeEditor shows that the manager lets go of it.
    EXPECT_EQ (processor->fileManager.getDialogs(), &window);
    qsui::saveSnapshot (window, "editor-main-view");

    // A drag of the right edge keeps 2:1.
    window.getConstrainer()->setBoundsForComponent (&window, { 0, 0, 1200, 700 }, false, false, false, true);
    // The last flag says that the right edge is being dragged, so the width of 1200 stands and the
    // height follows from the ratio: 1200 / 2 = 600, not the 700 asked for.
    EXPECT_EQ (window.getWidth(), 1200);
    EXPECT_EQ (window.getHeight(), 600);
    // The processor remembers the size the main view was dragged to. The reopened editor goes back
    // to it at the end of this test, instead of to the preset's 1000 x 500.
    EXPECT_EQ (processor->lastMainViewWidth, 1200);
    EXPECT_EQ (processor->lastMainViewHeight, 600);

    // F12 opens the preset editor at least 800 x 600, with any ratio.
    EXPECT_TRUE (window.getMainScreen().keyPressed (juce::KeyPress (juce::KeyPress::F12Key)));
    // View 3 is the preset editor and view 1 the main screen; the number is kept in the processor,
    // so the next editor opens in the same view.
    EXPECT_EQ (processor->currentView, 3);
    EXPECT_TRUE (window.getPresetEditor().isShowing());
    EXPECT_GE (window.getWidth(), 800);
    EXPECT_GE (window.getHeight(), 600);
    // Dragged by its bottom right corner to 900 x 300. The width is taken as asked, so the 2:1
    // ratio no longer binds, while the height is raised to the minimum of 375.
    window.getConstrainer()->setBoundsForComponent (&window, { 0, 0, 900, 300 }, false, false, true, true);
    EXPECT_EQ (window.getWidth(), 900);
    EXPECT_EQ (window.getHeight(), 375);

    closeEditor();
    // A pointer left here would lead the library manager to a deleted window at its next question.
    EXPECT_EQ (processor->fileManager.getDialogs(), nullptr);

    auto& again = showEditor();
    EXPECT_EQ (processor->currentView, 3);
    EXPECT_TRUE (again.getPresetEditor().isShowing());
    EXPECT_GE (again.getWidth(), 800);
    EXPECT_GE (again.getHeight(), 600);

    // Back to the main screen at the size it was left at.
    EXPECT_TRUE (again.getMainScreen().keyPressed (juce::KeyPress (juce::KeyPress::F12Key)));
    EXPECT_EQ (processor->currentView, 1);
    EXPECT_FALSE (again.getPresetEditor().isShowing());
    EXPECT_EQ (again.getWidth(), 1200);
    EXPECT_EQ (again.getHeight(), 600);
}

// Switching from the small main view to the larger preset editor grows the window, so it may have
// to move or shrink to stay on the screen. A window that already fits must not move.
TEST_F (EditorTest, ThePresetEditorOpensInsideTheScreenWhereverTheWindowWasAndHoweverLargeItWasLeft)
{
    ASSERT_TRUE (open (writePreset ("small", "width=\"812\" height=\"375\"")));

    // The area left over by task bars and docks, which is where a window has to fit. The positions
    // below are measured from it, so the test suits whatever screen it runs on.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    const auto screen = display->userArea;

    // windowAt is the top left corner given to the main view before the switch; the stored size is
    // written to the user settings as the one the preset editor was left at.
    struct Case
    {
        const char* name;
        juce::Point<int> windowAt;
        int storedWidth, storedHeight;
    };

    // The main view is 812 x 375.
    const Case cases[] = { { "near the bottom right", screen.getBottomRight() - juce::Point<int> (850, 400), 1024, 768 },
                           { "taller and wider than the screen", screen.getPosition() + juce::Point<int> (200, 300),
                             screen.getWidth() + 500, screen.getHeight() + 400 },
                           { "already inside", screen.getPosition() + juce::Point<int> (20, 30), 1024, 768 } };

    // In the first case the 812 x 375 window starts 850 and 400 pixels from the bottom right
    // corner, leaving 38 and 25 to spare. Grown to 1024 x 768 in place it would stick out by 174
    // and 368, so it has to move up and left.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Written before the editor exists, so the size is there whether it is read when the
        // editor is made or when the view changes.
        processor->getUserSettings()->setValue (QSSampleEditor::widthKey, c.storedWidth);
        processor->getUserSettings()->setValue (QSSampleEditor::heightKey, c.storedHeight);
        auto& window = showEditor();
        // The main view comes first, so the window has its small size when it is positioned and
        // the switch below really has to enlarge it.
        window.showView (1, false);
        window.setTopLeftPosition (c.windowAt);
        // Guards the starting point: if the small window were already off the screen, the result
        // would not tell anything about the switch.
        ASSERT_TRUE (screen.contains (window.getScreenBounds())) << window.getScreenBounds().toString();

        window.showView (3, false);
        ASSERT_TRUE (window.getPresetEditor().isShowing());
        EXPECT_TRUE (screen.contains (window.getScreenBounds())) << window.getScreenBounds().toString();

        // It keeps the size it was left at where the screen has room for it.
        EXPECT_EQ (window.getWidth(), juce::jmin (c.storedWidth, screen.getWidth()));
        // In the oversized case the stored size is 500 wider and 400 taller than the screen's
        // area, so both limits come into play and the window fills that area exactly.
        EXPECT_EQ (window.getHeight(), juce::jmin (c.storedHeight, screen.getHeight()));

        // One side is made a juce::String so that the texts are compared; two plain char pointers
        // would compare by address.
        if (c.name == juce::String ("already inside"))
        {
            EXPECT_EQ (window.getScreenPosition(), c.windowAt);
        }

        closeEditor();
        // The view outlasts the editor in the processor, so without this the next case would open
        // in the preset editor at once.
        processor->currentView = 1;
    }
}

// An idle editor wakes the program only while a person can see it: the keyboard, the wheels, the
// meter and the tooltips stop polling while its window is hidden and start again when it shows.
TEST_F (EditorTest, TimersRunOnlyWhileTheEditorShows)
{
    ASSERT_TRUE (open (writePreset ("plain", "")));
    auto& window = showEditor();

    // The four component types are reached through separate casts, so each is kept as a name and a
    // closure around its pointer. The pointers hold as long as the window, which stays open for
    // the whole test.
    std::vector<std::pair<juce::String, std::function<bool()>>> timers;
    // Declared as a std::function, not auto, because the lambda has to call itself to walk down
    // the component tree.
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c)
    {
        if (auto* k = dynamic_cast<QSMidiKeyboardComponent*> (&c))
            timers.emplace_back ("keyboard", [k] { return k->isTicking(); });
        else if (auto* m = dynamic_cast<QSModWheelSlider*> (&c))
            timers.emplace_back ("mod wheel", [m] { return m->isTicking(); });
        else if (auto* p = dynamic_cast<QSPitchBendSlider*> (&c))
            timers.emplace_back ("pitch bend", [p] { return p->isTicking(); });
        else if (auto* v = dynamic_cast<QSVolumeMeter*> (&c))
            timers.emplace_back ("meter", [v] { return v->isTicking(); });

        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (window);
    // Guards against an empty or short list, with which the ticking checks below would pass
    // without having looked at anything.
    ASSERT_EQ (timers.size(), 4u);

    // The tooltip window has no ticking state to ask for; its presence among the editor's direct
    // children is the sign that tooltips are active.
    const auto tooltipShown = [&]
    {
        for (auto* child : window.getChildren())
            if (dynamic_cast<juce::TooltipWindow*> (child) != nullptr)
                return true;
        return false;
    };
    // True when every collected timer and the tooltip window are in the wanted state. That makes
    // allTicking (false) stricter than !allTicking (true), which one stopped timer would satisfy.
    const auto allTicking = [&] (bool ticking)
    {
        for (const auto& [name, isTicking] : timers)
            if (isTicking() != ticking)
                return false;
        return tooltipShown() == ticking;
    };
    // Names the state of each timer for the failure message, since allTicking says only yes or no.
    // It runs only when an expectation fails.
    const auto describe = [&]
    {
        juce::String text;
        for (const auto& [name, isTicking] : timers)
            text << name << (isTicking() ? " runs, " : " stopped, ");
        return text + (tooltipShown() ? "tooltips shown" : "no tooltips");
    };

    EXPECT_TRUE (qstest::pumpUntil ([&] { return allTicking (true); }, 10000)) << describe();

    window.setVisible (false);
    EXPECT_TRUE (qstest::pumpUntil ([&] { return allTicking (false); }, 10000)) << describe();

    // Nor does the instance behind it wake while nothing plays or moves: its drains sleep, and
    // over a quiet stretch (a loaded machine only makes fewer ticks) nothing ticks.
    const QSOnDemandTimer* drains[] = { &processor->parameterMoveDrain, &processor->instrument.getQueuedBindingsTimer(),
                                        &processor->sampler.getMessageTimer() };
    // Asks for the state at this moment only. A drain that woke and slept again between two looks
    // would go unnoticed, which is why the tick counts are compared as well.
    const auto drainsSleep = [&]
    { return std::none_of (std::begin (drains), std::end (drains), [] (const auto* d) { return d->isRunning(); }); };
    const auto drainTicks = [&]
    {
        std::uint64_t sum = 0;
        for (const auto* drain : drains)
            sum += drain->getNumTicks();
        return sum;
    };
    // The drains may still be finishing work from the load. Counting starts once they sleep,
    // otherwise those late ticks would look like a wake-up.
    EXPECT_TRUE (qstest::pumpUntil (drainsSleep, 10000)) << "a drain of the hidden editor's instance keeps running";

    const auto before = drainTicks();
    // This count is static, shared by every instance in the process, so it can hold still only if
    // nothing else asks for a wake-up meanwhile; this test has just the one processor.
    const auto requestsBefore = QSOnDemandTimer::getNumWakeRequests();
    // The message loop has to run during the quiet stretch: with it blocked no timer could fire,
    // and the unchanged counts would prove nothing.
    qstest::pumpFor (300);
    EXPECT_EQ (drainTicks(), before) << "the hidden editor's instance woke";
    EXPECT_EQ (QSOnDemandTimer::getNumWakeRequests(), requestsBefore) << "the hidden editor's instance woke the message thread";
    EXPECT_TRUE (allTicking (false)) << describe();

    window.setVisible (true);
    EXPECT_TRUE (qstest::pumpUntil ([&] { return allTicking (true); }, 10000)) << describe();
}

TEST_F (EditorTest, PresetsWithoutAUsableUiSizeAreSizedAs812By375)
{
    // No size at all, a zero width, a negative height, and both unusable. One bad value discards
    // the good one beside it: the width of 1000 is not kept when the height is -20.
    const char* cases[] = { "", "width=\"0\" height=\"500\"", "width=\"1000\" height=\"-20\"", "width=\"-1\" height=\"0\"" };

    for (const auto* attributes : cases)
    {
        ASSERT_TRUE (open (writePreset ("plain", attributes))) << attributes;
        auto& window = showEditor();
        EXPECT_EQ (window.getUiSize(), juce::Point<int> (812, 375)) << attributes;
        // The height is worked out from the width by a float division and a truncation instead of
        // being written as 375, because a quotient a hair below 375 truncates to 374.
        EXPECT_EQ (window.getHeight(), (int) ((float) window.getWidth() / (812.0f / 375.0f))) << attributes;
        closeEditor();
    }
}

// Goes through a series of drops on one window. Each step starts from an overlay emptied by the
// step before, so the modal counts tell what that drop alone brought up.
TEST_F (EditorTest, DroppedTuningFilesReportTheirErrorsAndAMappingBeforeAPresetLoadsOnlyTheMapping)
{
    ASSERT_TRUE (open (writePreset ("first", "width=\"1000\" height=\"500\"")));
    const auto firstUrl = processor->fileManager.getCurrentPresetUrl();
    auto& window = showEditor();
    auto& overlay = window.getModalManager();

    const auto brokenScale = folder.getChildFile ("broken.scl");
    // In a Scala scale the line starting with an exclamation mark is a comment and the next one a
    // description. The number of notes should follow, and "third" is not a number.
    brokenScale.replaceWithText ("! broken\nnot a scale\nthird\n");
    EXPECT_TRUE (window.isInterestedInFileDrag ({ brokenScale.getFullPathName() }));
    window.filesDropped ({ brokenScale.getFullPathName() }, 10, 10);

    // An ASSERT, since the next lines take the modal at index 0.
    ASSERT_EQ (overlay.getNumModals(), 1);
    EXPECT_TRUE (overlay.isVisible());
    auto* message = dynamic_cast<QSSimpleMessageModal*> (overlay.getModal (0));
    ASSERT_NE (message, nullptr);
    EXPECT_TRUE (message->messageLabel.getText().startsWith ("Scale error: "));
    // Beyond the prefix there has to be a reason, so that the user learns what is wrong with the
    // file.
    EXPECT_GT (message->messageLabel.getText().length(), juce::String ("Scale error: ").length());
    qsui::saveSnapshot (window, "editor-scale-error");

    // triggerClick posts the click to the message loop, so the dialog is still there when the call
    // returns and the test has to wait for it to go.
    message->button.triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return overlay.getNumModals() == 0; }));
    EXPECT_FALSE (overlay.isVisible());

    // A mapping before a preset: the mapping only.
    const auto mapping = folder.getChildFile ("a440.kbm");
    // A complete Scala keyboard mapping: map size 0 for a plain one-to-one layout, notes 0 to 127,
    // middle note 60, reference note 69 at 440 Hz, and octave degree 0.
    mapping.replaceWithText ("0\n0\n127\n60\n69\n440.0\n0\n");
    const auto second = writePreset ("second", "width=\"1000\" height=\"500\"");
    window.filesDropped ({ mapping.getFullPathName(), second.getFullPathName() }, 10, 10);
    EXPECT_EQ (processor->tuningManager.getKeyboardMappingFile(), mapping);
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), firstUrl);
    EXPECT_EQ (overlay.getNumModals(), 0);

    // A text file and then the preset: the preset opens; a mapping after it is not read.
    processor->tuningManager.resetKeyboardMapping();
    const auto notes = folder.getChildFile ("notes.txt");
    notes.replaceWithText ("hello");
    EXPECT_FALSE (window.isInterestedInFileDrag ({ notes.getFullPathName() }));
    // The text file is passed over although it comes first, the preset is taken, and the mapping
    // behind it is left alone. The order of the list decides, as in the drop before.
    window.filesDropped ({ notes.getFullPathName(), second.getFullPathName(), mapping.getFullPathName() }, 10, 10);
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->fileManager.getCurrentPresetUrl() == juce::URL (second); }));
    // Empty because the mapping was reset before the drop. Checked after the preset has become
    // current, when a mapping read along with it would show.
    EXPECT_EQ (processor->tuningManager.getKeyboardMappingFile(), juce::File());
    // The load's progress dialog goes once every sample is in.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return overlay.getNumModals() == 0; }));

    // A broken mapping says so.
    const auto brokenMapping = folder.getChildFile ("short.kbm");
    // Map size 12 and the note range 0 to 127, then the file ends before the middle note and the
    // rest of the header.
    brokenMapping.replaceWithText ("12\n0\n127\n");
    window.filesDropped ({ brokenMapping.getFullPathName() }, 10, 10);
    ASSERT_EQ (overlay.getNumModals(), 1);
    auto* mappingMessage = dynamic_cast<QSSimpleMessageModal*> (overlay.getModal (0));
    ASSERT_NE (mappingMessage, nullptr);
    EXPECT_TRUE (mappingMessage->messageLabel.getText().startsWith ("Keyboard Mapping error: "));
}

// Two questions are open at once, and answering one must neither answer nor close the other.
TEST_F (EditorTest, LibraryManagerQuestionsStackOnTheOverlay)
{
    ASSERT_TRUE (open (writePreset ("asks", "width=\"1000\" height=\"500\"")));
    auto& window = showEditor();
    auto& overlay = window.getModalManager();

    juce::Array<bool> answers;
    // Asked through the library manager's own pointer, so the questions take the way the manager's
    // do.
    auto* dialogs = processor->fileManager.getDialogs();
    ASSERT_NE (dialogs, nullptr);
    dialogs->askYesNo ("Would you like to install this preset\ninto your instrument library?",
                       [&] (bool yes) { answers.add (yes); });
    dialogs->askYesNo ("And this one?", [&] (bool yes) { answers.add (yes); });
    EXPECT_EQ (overlay.getNumModals(), 2);
    EXPECT_EQ (overlay.getModal (1)->getBounds().getWidth(), 300);
    EXPECT_EQ (overlay.getModal (1)->getBounds().getHeight(), 110);
    qsui::saveSnapshot (window, "editor-two-questions");

    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // A press near the overlay's corner, beside the questions. They need an answer, so a click
    // outside must not dismiss them.
    overlay.mouseDown (qsui::mouseEvent (overlay, { 3.0f, 3.0f }, left));
    EXPECT_EQ (overlay.getNumModals(), 2);

    overlay.getCurrentYesNoModal()->yesButton.triggerClick();
    // The click arrives through the message loop. Exactly one answer is recorded, and one question
    // remains open below.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return answers.size() == 1; }));
    EXPECT_TRUE (answers.getFirst());
    EXPECT_EQ (overlay.getNumModals(), 1);
}

TEST_F (EditorTest, OpenChooserTakesFilesAndFoldersAndOpensTheChoice)
{
    ASSERT_TRUE (open (writePreset ("before", "width=\"1000\" height=\"500\"")));
    auto& window = showEditor();
    auto choosers = std::make_unique<AnsweringChoosers>();
    // The editor takes ownership of the choosers in the next step, so a plain pointer is kept to
    // set answers and read the recorded requests. It must not be used once the window is closed.
    auto* answering = choosers.get();
    window.setFileChoosers (std::move (choosers));

    // Cancelled: nothing changes.
    const auto before = processor->fileManager.getCurrentPresetUrl();
    window.chooseFileToOpen();
    ASSERT_EQ (answering->requests.size(), 1);
    const auto& request = answering->requests.getFirst();
    EXPECT_EQ (request.title, "Select a preset file...");
    EXPECT_EQ (request.patterns, "*.qspreset;*.qslibrary;*.qsbundle;*.zip");
    EXPECT_FALSE (request.useNativeDialog);
    // The flags are bits in one number, so each is masked out by itself. Both are needed for one
    // dialog to offer single files as well as folders.
    EXPECT_NE (request.flags & juce::FileBrowserComponent::canSelectDirectories, 0);
    EXPECT_NE (request.flags & juce::FileBrowserComponent::canSelectFiles, 0);
    EXPECT_EQ (processor->fileManager.getCurrentPresetUrl(), before);

    const auto chosen = writePreset ("chosen", "width=\"900\" height=\"450\"");
    answering->answer = { chosen };
    window.chooseFileToOpen();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->fileManager.getCurrentPresetUrl() == juce::URL (chosen); }));
}

TEST_F (EditorTest, CtrlSOnTheMainScreenSavesThePresetWhereTheChooserSays)
{
    ASSERT_TRUE (open (writePreset ("kept", "width=\"1000\" height=\"500\"")));
    auto& window = showEditor();
    auto choosers = std::make_unique<AnsweringChoosers>();
    auto* answering = choosers.get();
    window.setFileChoosers (std::move (choosers));

    // The space in the name has to survive the conversion to a juce::URL that the comparison below
    // goes through.
    const auto target = folder.getChildFile ("saved as.qspreset");
    answering->answer = { target };
    EXPECT_TRUE (window.getMainScreen().keyPressed (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0)));

    ASSERT_EQ (answering->requests.size(), 1);
    EXPECT_NE (answering->requests.getFirst().flags & juce::FileBrowserComponent::saveMode, 0);
    // The saved file becomes the current preset. The test waits for that change before it reads
    // the file back.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->fileManager.getCurrentPresetUrl() == juce::URL (target); }));
    const auto saved = juce::parseXML (target);
    // parseXML gives null for a missing or malformed file, so this covers both the writing and the
    // form of what was written.
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->hasTagName ("QuorelSampler"));
}

// The look and feel is installed as JUCE's default while at least one editor is open, and taken
// out again when the last one closes, whichever processor that one belongs to.
TEST_F (EditorTest, EditorsShareOneLookAndFeelWhileAnyIsOpen)
{
    ASSERT_TRUE (open (writePreset ("shared", "width=\"1000\" height=\"500\"")));
    auto other = std::make_unique<QSAudioProcessor>();

    auto& window = showEditor();
    // Declared after its processor, so an early return destroys the editor first. It is never put
    // on the desktop; existing is enough to share the look and feel.
    std::unique_ptr<juce::AudioProcessorEditor> second (other->createEditor());
    auto* shared = dynamic_cast<QSLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (shared, nullptr);
    EXPECT_EQ (&window.getLookAndFeel(), shared);
    EXPECT_EQ (&second->getLookAndFeel(), shared);

    second.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), shared);
    closeEditor();
    // Cast afresh instead of compared with the earlier pointer, which may refer to a deleted
    // object by now.
    EXPECT_EQ (dynamic_cast<QSLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    other.reset();
}

/*
    Two instruments with their editors on screen, as two instances in one host: a page or folder
    that the desktop did not open is told in the editor of the instrument that asked for it,
    whichever editor opened last, by each path a request takes: the library manager (the samples
    folder), a dialog of the editor (the sign-in's forgotten password page) and a row of the
    library browser, which has no instrument of its own. Only when that editor is hidden is the
    other one told.
*/
TEST_F (EditorTest, ADesktopFailureIsToldInTheEditorOfTheInstrumentThatAsked)
{
    auto secondProcessor = std::make_unique<QSAudioProcessor>();
    auto* first = &showEditor();
    auto* second = qsui::showEditor (*secondProcessor);
    ASSERT_NE (second, nullptr);

    struct Asker
    {
        QSAudioProcessor& processor;
        QSAudioProcessorEditor& editor;
    };
    const Asker askers[] = { { *processor, *first }, { *secondProcessor, *second } };

    // told is the start of the expected message; what follows it depends on the folder or page.
    struct Case
    {
        const char* name;
        std::function<void (const Asker&)> ask;
        const char* told;
    };

    // An ASSERT inside one of these lambdas leaves just the lambda. The loop below wraps the call
    // in ASSERT_NO_FATAL_FAILURE to end the test as well.
    const Case cases[] = {
        { "samples folder", [] (const Asker& a) { a.processor.fileManager.showSampleLibraryFolder(); },
          "No file manager opened this folder:\n" },
        { "forgotten password",
          [] (const Asker& a)
          {
              QSLoginModal::show (a.processor, a.editor.getModalManager(), false)->showPage (QSLoginModal::loginPage);
              auto* login = qsui::topModal<QSLoginModal> (a.editor.getModalManager());
              ASSERT_NE (login, nullptr);
              login->loginPanel->forgotPasswordLink.triggerClick();
          },
          "No web browser opened this page:\n" },
        { "library browser row",
          [] (const Asker& a)
          {
              // A folder of the library, the row's own; the browser reads the folder as it opens.
              ASSERT_TRUE (
                  juce::File (a.processor.fileManager.getLibraryFolderPath()).getChildFile ("Strings").createDirectory());
              a.editor.getMainScreen().browseButton.triggerClick();
              ASSERT_TRUE (qstest::pumpUntil ([&] { return a.editor.getLibraryBrowser() != nullptr; }, 10000));
              // Its rows show on the file browser's tab.
              a.editor.getLibraryBrowser()->tabs.setCurrentTabIndex (1);
              auto& tree = a.editor.getLibraryBrowser()->getFileBrowser().tree;
              QSFileBrowserTreeViewItem* row = nullptr;

              // Stops at the first match. Rows of another item type fail the cast and are skipped.
              for (int i = 0; i < tree.getNumRowsInTree() && row == nullptr; ++i)
                  if (auto* item = dynamic_cast<QSFileBrowserTreeViewItem*> (tree.getItemOnRow (i));
                      item->displayName == "Strings")
                      row = item;

              ASSERT_NE (row, nullptr);
              // Hands the row the menu's result directly, so no popup has to be opened and
              // clicked.
              row->handleMenuResult (QSFileBrowserTreeViewItem::menuReveal);
          },
          "No file manager opened this folder:\n" },
    };

    qsui::RecordingDesktop desktop;
    // Makes every page or folder count as not opened, which is what brings up the messages under
    // test.
    desktop.nothingAnswers = true;

    // Both editors take a turn at asking. A rule such as "the editor opened last tells" would pass
    // for the second one and fail for the first.
    for (const auto& c : cases)
        for (int asking = 0; asking < 2; ++asking)
        {
            SCOPED_TRACE (juce::String (c.name) + " from the " + (asking == 0 ? "first" : "second") + " editor");
            const auto& asker = askers[asking];
            auto& told = asker.editor.getModalManager();
            auto& other = askers[1 - asking].editor.getModalManager();
            // The sign-in dialog and the messages of the previous round are still open; left
            // there, they could pass for this round's result.
            told.closeAllModals();
            other.closeAllModals();

            ASSERT_NO_FATAL_FAILURE (c.ask (asker));
            ASSERT_TRUE (qstest::pumpUntil ([&] { return qsui::topMessage (told).isNotEmpty(); }, 10000));
            EXPECT_TRUE (qsui::topMessage (told).startsWith (c.told)) << qsui::topMessage (told);
            EXPECT_EQ (other.getNumModals(), 0) << qsui::topMessage (other);
        }

    // The first editor's window closed by its host: the second one tells what the first asked for.
    for (auto* editor : { first, second })
        editor->getModalManager().closeAllModals();

    // Hides the desktop window around the editor, not the editor itself. isShowing takes the
    // parents into account, so the editor counts as hidden although its own visible flag is
    // untouched.
    first->getTopLevelComponent()->setVisible (false);
    ASSERT_FALSE (first->isShowing());
    processor->fileManager.showSampleLibraryFolder();
    EXPECT_TRUE (qstest::pumpUntil ([&] { return qsui::topMessage (second->getModalManager()).isNotEmpty(); }, 10000));
    EXPECT_EQ (first->getModalManager().getNumModals(), 0);

    // The fixture knows only the first editor, so this one is closed by hand, before its processor
    // goes at the end of the scope.
    qsui::closeEditor (*secondProcessor, second);
}
} // namespace
