/*
 * Drives the main screen of a live processor and editor and checks it against the preset's value
 * tree, the preset database, snapshots and rendered sound. The fixture writes a scratch library of
 * three presets that share one sample and one background picture. A test opens that library first,
 * which loads a preset, and then shows the editor on it. The controls, `parameters.state` and the
 * instrument mirror each other's values, so a test changes one end and reads another. Changes that
 * travel by the message loop are awaited with pumpUntil, while synchronous ones are checked on the
 * next line.
 */
#include "QSUiTestSupport.h"

#include "core/QSIdentifiers.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioOutputNotice.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSMainViewScreen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <sys/stat.h>

/*
    The main screen as a musician meets it: a library of three presets opened through the library
    manager, the editor shown at 1200 x 554, then played from its keyboard, bent, set louder and
    softer, stepped to the next preset, marked as a favourite and photographed. The checks look at
    the preset tree, the catalog and what processBlock renders.
*/
namespace
{

/** A background with a bright band along its top, so that the sharp copy can be told from the blur. */
void writeBackground (const juce::File& file, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        // The inner block ends the Graphics object's life before the image is encoded, so no
        // drawing context is still open on it.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff304060));
        g.setColour (juce::Colours::orange);
        g.fillRect (0, 0, width, 40);
    }

    // FileOutputStream neither creates missing folders nor truncates: it appends to a file that
    // exists. So the folder is made and an old picture removed before the stream opens.
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // A failed ASSERT returns from this helper alone; the fixture's constructor would carry on
    // without a usable picture.
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

// Builds a preset whose ranges meet the sample's mapping exactly: keys 48 to 59 are red, 60 to 72
// green, and the one sample covers 48 to 72. The path is pasted into an XML attribute unescaped,
// so it must hold no quote or ampersand.
juce::String presetText (const juce::String& bgImage)
{
    return R"(<QuorelSampler>
  <ui width="812" height="375" bgColor="FF202830" bgImage=")"
           + bgImage + R"(">
    <keyboard>
      <color loNote="48" hiNote="59" color="#C03030"/>
      <color loNote="60" hiNote="72" color="#30A040"/>
    </keyboard>
    <tab/>
  </ui>
  <groups volume="0dB">
    <group attack="0" release="0.01">
      <sample path="Samples/tone.wav" loNote="48" hiNote="72" rootNote="69"/>
    </group>
  </groups>
</QuorelSampler>)";
}

// Owns the scratch library, the processor and the editor of one test. The members at the end are
// initialised before the constructor's body runs, so the body can already prepare the processor
// and write into the folder.
class MainScreenTest : public ::testing::Test
{
protected:
    MainScreenTest()
    {
        // The block size must stay in step with render(), which hands processBlock buffers of 256
        // samples.
        processor->prepareToPlay (44100.0, 256);
        library.getChildFile ("QSLibraryInfo.xml").replaceWithText ("<QuorelSamplerLibraryInfo name=\"Trio\"/>");
        qstest::writeSineFile (library.getChildFile ("Samples/tone.wav"), 44100.0, 22050, 440.0, 0.5f, 16);
        writeBackground (library.getChildFile ("Images/bg.png"), 812, 375);

        // The escaped literal holds a single backslash, so the presets name their picture in the
        // Windows manner; the background test depends on that being resolved to the file in
        // Images.
        for (const auto* name : { "A", "B", "C" })
            library.getChildFile (juce::String (name) + ".qspreset").replaceWithText (presetText ("Images\\bg.png"));
    }

    // The editor refers to the processor, so it goes first; the processor is told before the
    // delete so that it drops its pointer. The processor itself is destroyed with the members,
    // after this body.
    ~MainScreenTest() override
    {
        if (editor != nullptr)
        {
            processor->editorBeingDeleted (editor);
            delete editor;
        }

        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    bool waitForLoad() { return qsui::waitForLoad (*processor); }

    /** Opens the library (its three presets go to the chooser) and loads the first of its list. */
    void openLibrary()
    {
        auto& files = processor->fileManager;
        // Nothing loads yet: the library's three presets go to the preset chooser.
        files.openFile (juce::URL (library), false, false, QSLoadOrigin::user);
        // A failed ASSERT leaves this method only. ASSERT_NO_FATAL_FAILURE around the call is what
        // ends the calling test as well.
        ASSERT_EQ (files.getLibraryPresetList().size(), 3);
        files.loadLibraryPreset (0);
        ASSERT_TRUE (waitForLoad());
    }

    // Creates the editor, which the fixture then owns, puts it on the desktop without window
    // decorations and sizes it. Call it after openLibrary(): the preset was loaded before any
    // editor existed, so the refresh at the end is asked for by hand.
    QSMainViewScreen& showEditor (int width = 1200, int height = 554)
    {
        editor = dynamic_cast<QSAudioProcessorEditor*> (processor->createEditorIfNeeded());
        EXPECT_NE (editor, nullptr);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->setSize (width, height);
        editor->refreshAfterPresetLoad();
        return editor->getMainScreen();
    }

    // Runs processBlock with empty MIDI, so what sounds comes from notes held on the on-screen
    // keyboard. It returns the left channel, 256 samples a block: 20 blocks give 5120 samples,
    // about 116 ms at 44.1 kHz.
    std::vector<float> render (int blocks)
    {
        std::vector<float> left;
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);

        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            processor->processBlock (buffer, midi);
            for (int i = 0; i < 256; ++i)
                left.push_back (buffer.getSample (0, i));
        }

        return left;
    }

    static float peak (const std::vector<float>& samples)
    {
        float p = 0.0f;
        for (auto s : samples)
            p = juce::jmax (p, std::abs (s));
        return p;
    }

    // A ValueTree is a shared handle, so setting a property on the returned value edits the loaded
    // preset's own node and reaches its listeners.
    juce::ValueTree uiTree() { return processor->parameters.state.getChildWithName (QSIdentifiers::ui); }
    juce::ValueTree groupsTree() { return processor->parameters.state.getChildWithName (QSIdentifiers::groups); }

    juce::File library = qstest::makeScratchFolder ("main-screen").getChildFile ("Trio");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    // A raw pointer owned by the fixture; it stays null when a test ends before showEditor(),
    // which the destructor allows for.
    QSAudioProcessorEditor* editor = nullptr;
};

// The break lies at 812, the width the preset declares for its own interface.
TEST_F (MainScreenTest, LaysOutTheHeaderAndKeyboardRowAndDropsTuneAndStripsBelow812)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    auto& screen = showEditor();
    qsui::saveSnapshot (*editor, "main-screen-1200x554");

    EXPECT_EQ (screen.logoBox.getBounds(), juce::Rectangle<int> (0, 0, 46, 50));
    EXPECT_EQ (screen.volumeInput.getWidth(), 80);
    EXPECT_EQ (screen.meter.getWidth(), 15);
    EXPECT_EQ (screen.fileButton.getRight(), 1200);
    EXPECT_GE (screen.filenameBox.getWidth(), 100);
    EXPECT_GE (screen.keyboard.getWidth(), 300);
    // The margin under the keys grows with the preset's interface, as the whole row does.
    EXPECT_NEAR (screen.keyboard.getBottom(), 554.0f - 10.0f * screen.performanceView.getUiScale(), 1.0f);

    // 811 and 812 sit on either side of the break. Since the editor starts at 1200, the first case
    // must hide the controls and the second must bring them back.
    const struct
    {
        int width;
        bool full;
    } cases[] = { { 811, false }, { 812, true }, { 1200, true } };

    for (const auto& c : cases)
    {
        editor->setSize (c.width, 375);
        EXPECT_EQ (screen.tuneInput.isVisible(), c.full) << c.width;
        EXPECT_EQ (screen.pitchBendStrip.isVisible(), c.full) << c.width;
        EXPECT_EQ (screen.modWheelStrip.isVisible(), c.full) << c.width;

        // Positions are checked for visible controls only; a hidden one has no place in the row to
        // compare.
        if (c.full)
        {
            EXPECT_EQ (screen.tuneInput.getWidth(), 80) << c.width;
            EXPECT_EQ (screen.pitchBendStrip.getRight() + 5, screen.modWheelStrip.getX()) << c.width;
            EXPECT_GE (screen.pitchBendStrip.getWidth(), 20) << c.width;
        }

        if (c.width == 812)
            qsui::saveSnapshot (*editor, "main-screen-812x375");
    }
}

TEST_F (MainScreenTest, SaysWhileNoAudioOutputDeviceIsOpenAndLeadsToTheAudioSettings)
{
    openLibrary();
    auto& screen = showEditor();
    auto& notice = screen.audioOutputNotice;

    // In a plug-in the host owns the device: there is nothing to say.
    EXPECT_FALSE (notice.isVisible());

    // The standalone program's device as its holder reports it: none opened.
    bool deviceOpen = false;
    int settingsShown = 0;
    notice.setOutput ({ [&] { return deviceOpen; }, [&] { ++settingsShown; } });

    // Nothing is pumped after setOutput, so the notice has to appear within that call.
    ASSERT_TRUE (notice.isShowing());
    EXPECT_EQ (notice.text.getText(), juce::String (QSAudioOutputNotice::message));
    EXPECT_EQ (notice.getBounds(),
               juce::Rectangle<int> (0, QSMainViewScreen::headerHeight, screen.getWidth(), QSAudioOutputNotice::height));
    // JUCE paints children in index order, so the higher index puts the notice above the
    // performance view instead of under it.
    EXPECT_GT (screen.getIndexOfChildComponent (&notice), screen.getIndexOfChildComponent (&screen.performanceView));

    const auto shot = qsui::saveSnapshot (*editor, "main-screen-no-audio-output");
    // The snapshot shows the whole editor, so the text's bounds are converted from the notice's
    // coordinates to the editor's.
    EXPECT_GE (qsui::textContrast (shot, editor->getLocalArea (&notice, notice.text.getBounds())), 4.5);

    // triggerClick posts the click to the message loop, hence the wait for the counter.
    notice.settingsButton.triggerClick();
    EXPECT_TRUE (qstest::pumpUntil ([&] { return settingsShown == 1; }));

    // A device chosen in the settings: the notice goes by itself.
    deviceOpen = true;
    // Just the captured flag has changed and nobody calls the notice, so it has to ask the
    // function again while messages are pumped.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return !notice.isVisible(); }));
}

// Key colours come from three sources in turn: an enabled range of the preset, light blue for
// mapped keys when the preset has no ranges, and otherwise transparent white, 0x00ffffff, which
// stands for no colour.
TEST_F (MainScreenTest, TheKeyboardPlaysShiftsOctavesAndShowsThePresetsColours)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    auto& screen = showEditor();
    auto& keyboard = screen.keyboard;

    EXPECT_EQ (keyboard.keyColours[50].getARGB(), 0xffc03030u);
    EXPECT_EQ (keyboard.keyColours[65].getARGB(), 0xff30a040u);
    EXPECT_EQ (keyboard.keyColours[80].getARGB(), 0x00ffffffu) << "outside the ranges, mapped or not";
    qsui::saveSnapshot (keyboard, "main-screen-keyboard");

    // A disabled range lets the keys go uncoloured.
    uiTree().getChildWithName (QSIdentifiers::keyboard).getChild (0).setProperty (QSIdentifiers::enabled, false, nullptr);
    // Key 50 is still mapped by the sample, yet it does not turn light blue, because the keyboard
    // node still holds its ranges.
    EXPECT_EQ (keyboard.keyColours[50].getARGB(), 0x00ffffffu);

    // Without ranges the mapped keys are light blue.
    uiTree().getChildWithName (QSIdentifiers::keyboard).removeAllChildren (nullptr);
    // The removal is followed by an explicit update, whereas the property change above was picked
    // up without one.
    screen.updateKeyboardLayout();
    // 48 and 72 are the two ends of the sample's mapping, both included; 73 is the first key
    // beyond it.
    EXPECT_EQ (keyboard.keyColours[48].getARGB(), 0xffadd8e6u);
    EXPECT_EQ (keyboard.keyColours[72].getARGB(), 0xffadd8e6u);
    EXPECT_EQ (keyboard.keyColours[73].getARGB(), 0x00ffffffu);

    // A press on key 60 starts its note, which the next blocks play.
    const auto area = keyboard.getRectangleForKey (60);
    ASSERT_FALSE (area.isEmpty());
    // Five pixels above the bottom edge the point lies on the white key 60 itself, below the reach
    // of the black keys beside it.
    const auto where = juce::Point<float> (area.getCentreX(), area.getBottom() - 5.0f);
    keyboard.mouseDown (qsui::mouseEvent (keyboard, where, juce::ModifierKeys::leftButtonModifier));
    EXPECT_TRUE (processor->keyboardState.isNoteOn (1, 60));
    EXPECT_GT (peak (render (20)), 0.05f);
    keyboard.mouseUp (qsui::mouseEvent (keyboard, where, {}));
    EXPECT_FALSE (processor->keyboardState.isNoteOn (1, 60));

    // Keys reach the keyboard through the screen: 'x' shifts an octave per press, Ctrl+Z none.
    int held = 0;
    juce::ModifierKeys mods;
    // No physical key is down in a test, so the keyboard's two questions about the hardware are
    // answered from `held` and `mods`.
    keyboard.isKeyCurrentlyDown = [&] (int code) { return code == held; };
    keyboard.currentModifiers = [&] { return mods; };
    // Plays a whole keystroke: the press with `held` set, then the release with it cleared.
    // Without the release, a second 'x' would look like the same key still held and could not
    // count as a new press.
    auto press = [&] (int letter, juce::ModifierKeys withMods)
    {
        held = letter;
        mods = withMods;
        const bool consumed = screen.keyPressed (juce::KeyPress (letter, withMods, (juce::juce_wchar) letter));
        screen.keyStateChanged (true);
        held = 0;
        screen.keyStateChanged (false);
        mods = {};
        return consumed;
    };

    const int start = keyboard.getKeyboardOctave();
    EXPECT_TRUE (press ('x', {}));
    EXPECT_TRUE (press ('x', {}));
    EXPECT_EQ (keyboard.getKeyboardOctave(), start + 2);
    press ('z', juce::ModifierKeys::ctrlModifier);
    EXPECT_EQ (keyboard.getKeyboardOctave(), start + 2);
}

// The groups node holds the volume either as text in dB or as a plain linear gain, and the control
// must read both.
TEST_F (MainScreenTest, VolumeAndTuneWriteTheGroupsAndFollowThem)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    auto& screen = showEditor();
    auto& undo = processor->undoManager;

    undo.beginNewTransaction();
    // The count is taken inside the fresh transaction, so the difference after the slider moves is
    // what that one move recorded: a single undoable action.
    const int stepsBefore = undo.getNumActionsInCurrentTransaction();
    // The synchronous notification runs the listeners before setValue returns, so tree and
    // instrument can be checked without pumping.
    screen.volumeInput.getSlider().setValue (-6.0, juce::sendNotificationSync);
    EXPECT_EQ (groupsTree()[QSIdentifiers::volume].toString(), "-6dB");
    // -6 dB is a gain of 10^(-6/20) = 10^-0.3, about 0.501.
    EXPECT_NEAR (processor->instrument.getVolume(), std::pow (10.0f, -0.3f), 1.0e-4f);
    EXPECT_EQ (undo.getNumActionsInCurrentTransaction() - stepsBefore, 1);

    groupsTree().setProperty (QSIdentifiers::volume, 0.5, nullptr);
    // A bare 0.5 is a gain: 20 * log10(0.5) is about -6.02 dB.
    EXPECT_NEAR (screen.volumeInput.getValue(), -6.02, 0.005);
    groupsTree().setProperty (QSIdentifiers::volume, "-120dB", nullptr);
    // The control's range ends at -100 dB, so a lower value in the tree is shown as -100.
    EXPECT_DOUBLE_EQ (screen.volumeInput.getValue(), -100.0);

    screen.tuneInput.getSlider().setValue (2.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ ((float) groupsTree()[QSIdentifiers::globalTuning], 2.5f);
    EXPECT_FLOAT_EQ (processor->instrument.getGlobalTuning(), 2.5f);

    groupsTree().setProperty (QSIdentifiers::globalTuning, -3.0, nullptr);
    EXPECT_DOUBLE_EQ (screen.tuneInput.getValue(), -3.0);

    // A change made on another thread is shown once the message thread has it.
    std::thread ([&] { groupsTree().setProperty (QSIdentifiers::globalTuning, 7.0, nullptr); }).join();
    // The thread has been joined, so the tree already holds 7; what is awaited is the control
    // catching up on the message thread.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return screen.tuneInput.getValue() == 7.0; }, 10000));
}

TEST_F (MainScreenTest, TheArrowOpensTheNextPresetAndTheStarMarksAFavourite)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    auto& screen = showEditor();
    auto& files = processor->fileManager;
    auto& box = screen.filenameBox;
    // Taken before the arrow is pressed. The first entry is the loaded preset, so the arrow must
    // lead to list[1], and the later star click must leave it there.
    const auto list = files.getLibraryPresetList();

    EXPECT_TRUE (box.nameButton.isEnabled());
    EXPECT_TRUE (box.nameButton.isStarVisible());
    EXPECT_EQ (box.nameButton.getButtonText(), files.presetName.toString());
    EXPECT_TRUE (box.rightArrowButton.isVisible());

    box.rightArrowButton.triggerClick();
    // The current URL changes first and the load finishes later, so the two are awaited
    // separately.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return files.getCurrentPresetUrl() == list[1]; }, 5000));
    ASSERT_TRUE (waitForLoad());

    // The star: pressed and released on it without moving.
    ASSERT_GT (files.getCurrentPresetId(), 0);
    // A click toggles the mark, so the test has to start from an unmarked preset for the click to
    // set it.
    EXPECT_FALSE (processor->database.getPreset (files.getCurrentPresetId()).isFavorite);
    const auto unmarked = qsui::saveSnapshot (box, "name-box-outline-star");
    const auto star = box.nameButton.getStarArea();
    ASSERT_FALSE (star.isEmpty());
    const auto centre = star.getCentre();
    // Called through the Component base, where mouseDown is public.
    static_cast<juce::Component&> (box.nameButton)
        .mouseDown (qsui::mouseEvent (box.nameButton, centre, juce::ModifierKeys::leftButtonModifier));
    box.nameButton.mouseUp (qsui::mouseEvent (box.nameButton, centre, juce::ModifierKeys::leftButtonModifier));

    // The database has the mark as soon as the button is released; the button's own display
    // follows through the message loop.
    EXPECT_TRUE (processor->database.getPreset (files.getCurrentPresetId()).isFavorite);
    EXPECT_TRUE (qstest::pumpUntil ([&] { return box.nameButton.isFavourite(); }, 10000)) << "the box follows the value";
    EXPECT_EQ (files.getCurrentPresetUrl(), list[1]) << "a star click is no click on the name";

    // The star's centre: filled in the solid star, hollow in the outline.
    auto starCentre = [&] (const juce::Image& image)
    {
        // The snapshot is of the whole box, so the button's position is added to the star's. The
        // offset (7, 8) leads from the star's corner to its middle.
        const auto at = box.nameButton.getBounds().getPosition() + star.getPosition().toInt() + juce::Point<int> (7, 8);
        const auto pixel = image.getPixelAt (at.x, at.y);
        // Red is weighted by alpha, so a transparent pixel counts as dark whatever colour it
        // carries: 255 at alpha 0 gives 0, at alpha 255 it gives 255.
        return pixel.getRed() * pixel.getAlpha() / 255;
    };

    const auto marked = qsui::saveSnapshot (box, "name-box-solid-star");
    EXPECT_GT (starCentre (marked), 200);
    EXPECT_LT (starCentre (unmarked), 100);
}

TEST_F (MainScreenTest, BackgroundImageIsBlurredBehindTheViewAndBadPathsLeaveNone)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    auto& screen = showEditor();

    ASSERT_TRUE (screen.hasBackgroundImage())
        << "\\ read as / inside the preset folder " << processor->fileManager.getPresetFolder().getFullPathName() << " -> "
        << processor->fileManager.resolveAssetPath ("Images\\bg.png");
    EXPECT_EQ (screen.getSharpBackground().getWidth(), 812);
    EXPECT_EQ (screen.getBlurredBackground().getWidth(), 812);
    // The blur spreads the orange band downwards; the sharp copy keeps it 40 rows high.
    EXPECT_NE (screen.getSharpBackground().getPixelAt (400, 80), screen.getBlurredBackground().getPixelAt (400, 80));
    const auto picture = qsui::saveSnapshot (screen, "main-screen-background");
    // From 375 rows to 554 the band of 40 rows grows to about 59, so row 55 still lies inside it.
    // Orange has a red of 255.
    EXPECT_GT (picture.getPixelAt (600, 55).getRed(), 200) << "the sharp band, scaled with the view, reaches below the header";

    const auto fifo = library.getChildFile ("Images/pipe");
    // A pipe without a writer: a plain open for reading would block and hang the program.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Besides a missing file, the list has a device whose data never ends, the pipe and a folder.
    // The setter must come back from each without a picture.
    const char* badPaths[] = { "Images/missing.png", "", "/dev/zero", "Images/pipe", "Images" };

    for (const auto* path : badPaths)
    {
        // A good picture is put back before each bad path, so that its disappearance is the work
        // of this path and not left over from the round before.
        uiTree().setProperty (QSIdentifiers::bgImage, "Images/bg.png", nullptr);
        ASSERT_TRUE (screen.hasBackgroundImage()) << path;
        uiTree().setProperty (QSIdentifiers::bgImage, path, nullptr);
        EXPECT_FALSE (screen.hasBackgroundImage()) << path;
        EXPECT_FALSE (screen.getBlurredBackground().isValid()) << path;
    }

    qsui::saveSnapshot (screen, "main-screen-no-background");
}
} // namespace

namespace
{
TEST_F (MainScreenTest, PerformanceViewScalesUpEvenlyAndUsesTheNativeSizeWhenTooSmall)
{
    ASSERT_NO_FATAL_FAILURE (openLibrary());
    auto& screen = showEditor();
    auto& view = screen.performanceView;
    EXPECT_TRUE (view.isBuilt());
    EXPECT_EQ (view.getUiWidth(), 812);
    EXPECT_EQ (view.getUiHeight(), 375);

    // The scale is the smaller of width / 812 and height / 375: 1218 x 1000 gives min(1.5, 2.67) =
    // 1.5, and 1624 x 700 gives min(2, 1.87). At 1000 x 375 the scale is 1 without the native
    // size, while 800 is narrower than 812 and falls back to it.
    const struct
    {
        int width, height;
        float scale;
        bool native;
    } cases[] = {
        { 1624, 750, 2.0f, false }, { 1218, 1000, 1.5f, false },           { 1000, 375, 1.0f, false },
        { 800, 600, 1.0f, true },   { 1624, 700, 700.0f / 375.0f, false },
    };

    for (const auto& c : cases)
    {
        // As a host imposes it: the main screen takes the editor's size.
        editor->setSize (c.width, c.height);
        EXPECT_EQ (view.shouldUseNativeSize(), c.native) << c.width << " x " << c.height;
        EXPECT_FLOAT_EQ (view.getUiScale(), c.scale) << c.width << " x " << c.height;
    }

    // The forced bare-bones layout keeps the native size however large the screen.
    processor->setForceBarebonesLayout (true);
    editor->setSize (1624, 750);
    screen.updateLayout();
    EXPECT_TRUE (view.shouldUseNativeSize());
    // Unforced, 1624 x 750 gave a scale of 2 in the first case above.
    EXPECT_FLOAT_EQ (view.getUiScale(), 1.0f);
    EXPECT_EQ (view.getWidth(), 812) << "centred at its own width";
    EXPECT_EQ (view.getX(), (1624 - 812) / 2);
    processor->setForceBarebonesLayout (false);

    // Clearing leaves the view unbuilt until the next rebuild.
    view.clear();
    EXPECT_FALSE (view.isBuilt());
    view.rebuild();
    EXPECT_TRUE (view.isBuilt());
}
} // namespace
