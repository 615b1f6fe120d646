/*
 * Drives a real processor and its editor in one process: it writes preset text, samples and
 * pictures into a scratch folder, opens the preset, shows the editor, and then checks layout,
 * drawing, node values and rendered audio. The shared fixture owns the folder and the processor,
 * while the editor exists only between showing and closing. Checks go both ways, from mouse and
 * click handlers to the preset's value tree and the sound, and from tree changes back to the
 * components. A preset has to be open before the editor is shown, and whatever arrives through the
 * message loop has to be pumped for before it is read. Child and element indices in the tests
 * follow the order of the XML in the preset strings.
 */
#include "QSUiTestSupport.h"

#include "core/QSIdentifiers.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSSampleFiles.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSMainViewScreen.h"
#include "ui/performance/QSButtonUIElement.h"
#include "ui/performance/QSImageUIElement.h"
#include "ui/performance/QSLabelUIElement.h"
#include "ui/performance/QSLabeledKnob.h"
#include "ui/performance/QSLineUIElement.h"
#include "ui/performance/QSMultiFrameImageUIElement.h"
#include "ui/performance/QSOptionsMenu.h"
#include "ui/performance/QSPerformanceViewTab.h"
#include "ui/performance/QSRectangleUIElement.h"
#include "ui/performance/QSXYPadUIElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

/*
    The performance view as a musician meets it: a preset with knobs opened through the library
    manager, the editor shown at the sizes a host gives it, the knobs turned by mouse drags and
    right-clicked, their nodes changed from elsewhere, and the result heard in what processBlock
    renders and seen in snapshots.
*/
namespace
{
// The tests rely on the order of this tab's children: 0 is Level, 1 Time, 2 Mode, 3 the
// captionless control and 4 the unknown type. Level is the one knob with a binding, from its 0 to
// 1 range straight onto the volume of group 0, so the knob's value is also the expected ratio of
// peaks. It starts at 1, snaps to tenths, and other tests replace parts of its attribute text
// literally.
const char* const knobPreset = R"(<QuorelSampler>
  <ui width="812" height="375" bgColor="FF202830" bgImage="Images\bg.png">
    <tab>
      <labeled-knob label="Level" x="100" y="100" minValue="0" maxValue="1" snapMode="tenths" value="1">
        <binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="0"
                 translation="linear" translationOutputMin="0" translationOutputMax="1"/>
      </labeled-knob>
      <labeledKnob label="Time" x="250" y="100" valueType="musical_time" value="0" trackForegroundColor="#E0A030"/>
      <labeled-knob label="Mode" x="400" y="100" valueType="multi_state" value="1" maxValue="9" textColor="#FFFFFF">
        <state name="Off"/><state name="Half"/><state name="Full"/>
      </labeled-knob>
      <control x="560" y="120" width="80" height="80" parameterName="Bare"/>
      <sparkle x="0" y="0" width="50" height="50"/>
    </tab>
    <tab><labeled-knob label="Second tab" x="700" y="10"/></tab>
  </ui>
  <groups volume="0dB">
    <group attack="0" release="0.01">
      <sample path="Samples/tone.wav" loNote="0" hiNote="127" rootNote="69"/>
    </group>
  </groups>
</QuorelSampler>)";

/** A background with a bright band across rows 100 to 140, so that its scrolling can be seen. */
void writeBackground (const juce::File& file)
{
    juce::Image image (juce::Image::ARGB, 812, 375, true);
    {
        // The block ends the Graphics object's life before the image is encoded, so that all
        // drawing has reached the image by then.
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff304060));
        g.setColour (juce::Colours::orange);
        g.fillRect (0, 100, 812, 40);
    }

    file.getParentDirectory().createDirectory();
    // A juce::FileOutputStream opened on an existing file continues at its end, so an older
    // picture is deleted first; otherwise the new bytes would follow the old ones.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // A fatal assertion leaves only the function it stands in. Here it marks the test as failed
    // and returns to the caller.
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

// Common ground of the tests here. Each test gets its own fixture object, and so its own
// processor, which is prepared and has its tone and background files on disk before the test body
// runs. The test opens a preset and shows the editor itself, because presets and sizes differ.
class PerformanceViewTest : public ::testing::Test
{
protected:
    PerformanceViewTest()
    {
        // The tests render their blocks as a bounce does: a stream fill that a loaded machine
        // delivers late is waited for, not heard as a gap in the level measured.
        processor->setNonRealtime (true);
        // The block size of 256 is the one notePeak renders with, so a change here has to be made
        // there too. At 44100 Hz one such block lasts about 5.8 ms.
        processor->prepareToPlay (44100.0, 256);
        // 440 Hz is the pitch of MIDI note 69, which the presets name as the sample's rootNote, so
        // note 69 plays the tone untransposed. The path matches the one in the presets' sample
        // elements.
        qstest::writeSineFile (folder.getChildFile ("Samples/tone.wav"), 44100.0, 44100, 440.0, 0.5f, 16);
        writeBackground (folder.getChildFile ("Images/bg.png"));
    }

    ~PerformanceViewTest() override
    {
        // The current modifiers are a static of JUCE shared by all tests in the process, so a
        // button or shift left set would be seen by the next test. After that the order matters:
        // the editor works on the processor and goes first, while the processor still exists, and
        // the preset is unloaded last. A test that stops early leaves editor null here, and a test
        // may have closed its editor already.
        juce::ModifierKeys::currentModifiers = {};
        qsui::closeEditor (*processor, editor);
        processor->releaseResources();
        processor->fileManager.unloadPreset (true, true);
    }

    // Writes the text to one fixed file name, so opening twice in a test replaces the first preset
    // on disk. Relative paths in the text, such as Samples/tone.wav, belong to the same scratch
    // folder. The assertion inside ends only this helper, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void openPreset (const juce::String& text)
    {
        const auto file = folder.getChildFile ("Knobs.qspreset");
        file.replaceWithText (text);
        ASSERT_TRUE (qsui::openPresetAndWait (*processor, file));
    }

    // Needs an open preset and replaces the stored editor pointer, so a test that shows a second
    // editor closes the first one beforehand. The size is set before the refresh. The null check
    // is an EXPECT because GoogleTest's fatal assertions cannot be used in a function that returns
    // a value.
    QSMainViewScreen& showEditor (int width, int height)
    {
        editor = qsui::showEditor (*processor);
        EXPECT_NE (editor, nullptr);
        editor->setSize (width, height);
        editor->refreshAfterPresetLoad();
        // The knobs' first change notifications, which write their values back, are delivered.
        qstest::pumpFor (50);
        return editor->getMainScreen();
    }

    // Asks the view for its tab at every call instead of keeping it, so the helpers built on it
    // stay right when a test closes one editor and opens another. References a test took from the
    // earlier tab do not survive that.
    QSPerformanceViewTab& tab()
    {
        auto* shown = editor->getMainScreen().performanceView.getTab();
        EXPECT_NE (shown, nullptr);
        return *shown;
    }

    // The index counts knobs only, not all elements, and has to name an existing one. In
    // knobPreset both counts agree because its four known children are all knobs; in displayPreset
    // the single knob is element 5 but knob 0.
    QSLabeledKnob& knob (int index) { return *tab().getKnobs()[index]; }

    // The first child of the ui node, which is the first tab in the presets written here. A
    // ValueTree is a handle to shared data, so setting a property on a child of the returned copy
    // changes the live preset and notifies its listeners.
    juce::ValueTree tabNode() { return processor->parameters.state.getChildWithName (QSIdentifiers::ui).getChild (0); }

    /** The peak of one note of the sample, after the tails of earlier notes have gone. */
    float notePeak (int velocity = 100, int note = 69)
    {
        // Renders 60 blocks, or 15360 samples, about 0.35 s. Blocks 0 to 19 give earlier notes
        // some 116 ms to die away, the note starts at block 20 and is released at block 50. The
        // peak is taken over blocks 25 to 49 only, which leaves out the first 1280 samples after
        // the note starts and everything after its release. Only channel 0 is measured.
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
        float peak = 0.0f;

        for (int b = 0; b < 60; ++b)
        {
            // A fresh MIDI buffer for each block, so that the note-on and the note-off are each
            // delivered exactly once.
            juce::MidiBuffer midi;

            if (b == 20)
                midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) velocity), 0);
            if (b == 50)
                midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);

            processor->processBlock (buffer, midi);

            if (b >= 25 && b < 50)
                peak = juce::jmax (peak, buffer.getMagnitude (0, 0, 256));
        }

        return peak;
    }

    /** Presses the knob's slider at its centre and drags it upwards by the distance. */
    void dragUp (QSLabeledKnob& target, float distance, juce::ModifierKeys keys = {})
    {
        // Calls the slider's mouse handlers directly, without a real pointer. Upwards means a
        // smaller y, hence the minus before the distance. The extra keys, such as shift, are held
        // from press to release, whereas the left button is part of the press and the drag only.
        auto& slider = target.getSlider();
        const auto start = slider.getLocalBounds().getCentre().toFloat();
        const auto end = start.translated (0.0f, -distance);
        const auto left = keys.withFlags (juce::ModifierKeys::leftButtonModifier);
        // The global state is set along with the events, so code that asks JUCE for the current
        // modifiers sees the same keys as code that reads them from the event. It is cleared again
        // after the release.
        juce::ModifierKeys::currentModifiers = left;
        slider.mouseDown (qsui::mouseEvent (slider, start, left));
        slider.mouseDrag (qsui::mouseEvent (slider, end, left, 1, true));
        slider.mouseUp (qsui::mouseEvent (slider, end, keys));
        juce::ModifierKeys::currentModifiers = {};
    }

    // The constructor body uses both the folder and the processor, which works because members are
    // initialised, in the order declared here, before that body runs.
    juce::File folder = qstest::makeScratchFolder ("performance-view");
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    // Null until showEditor has run, and not deleted by this member going away: the editor is
    // given up through qsui::closeEditor, which has to happen before the processor is destroyed.
    QSAudioProcessorEditor* editor = nullptr;
};

TEST_F (PerformanceViewTest, FirstTabsKnownChildrenBecomeKnobsPlacedAtTheViewsScale)
{
    ASSERT_NO_FATAL_FAILURE (openPreset (knobPreset));
    // 1624 x 750 is exactly twice the preset's 812 x 375, so width and height give the same factor
    // of 2.
    auto& screen = showEditor (1624, 750);
    auto& view = screen.performanceView;
    ASSERT_FLOAT_EQ (view.getUiScale(), 2.0f);

    // The unknown type and the second tab build nothing.
    ASSERT_EQ (tab().getElements().size(), 4);
    ASSERT_EQ (tab().getKnobs().size(), 4);
    // Both lists hold the same object, not a copy, so moving or repainting an element is seen
    // through either one.
    EXPECT_EQ (tab().getElements()[0].get(), static_cast<QSUIElement*> (tab().getKnobs()[0].get()));
    EXPECT_EQ (knob (0).getValueTree(), tabNode().getChild (0));

    // About a point 50 pixels above the tab, the main screen's header.
    EXPECT_EQ (knob (0).getBounds(), juce::Rectangle<int> (200, 250, 220, 260));
    // The caption starts 5 * 2 = 10 down and is 12 * 2 = 24 high. The slider begins where it ends,
    // at 10 + 24 = 34, and is 90 * 2 = 180 on each side.
    EXPECT_EQ (knob (0).getLabel().getBounds(), juce::Rectangle<int> (0, 10, 220, 24));
    EXPECT_EQ (knob (0).getSlider().getBounds(), juce::Rectangle<int> (20, 34, 180, 180));
    EXPECT_FLOAT_EQ (knob (0).getSlider().drawingScale, 2.0f);
    qsui::saveSnapshot (*editor, "performance-view-knobs-scale-2");

    // The scale is the smaller of width / 812 and height / 375. For 1624 x 700 these are 2 and
    // about 1.87, so the height decides; for 1218 x 1000 they are 1.5 and about 2.67, so the width
    // decides.
    const struct
    {
        int width, height;
        float scale;
    } sizes[] = { { 1624, 700, 700.0f / 375.0f }, { 1218, 1000, 1.5f }, { 812, 375, 1.0f } };

    for (const auto& size : sizes)
    {
        editor->setSize (size.width, size.height);
        const auto s = view.getUiScale();
        EXPECT_FLOAT_EQ (s, size.scale) << size.width << " x " << size.height;
        // Each coordinate is cut down to a whole pixel separately. At a scale of about 1.867 the x
        // of 186.67 becomes 186 and the width of 205.33 becomes 205, so an expectation that rounds
        // to nearest would be off by one.
        EXPECT_EQ (knob (0).getBounds(),
                   juce::Rectangle<int> ((int) (100.0f * s), (int) (150.0f * s - 50.0f), (int) (110.0f * s), (int) (130.0f * s)))
            << size.width << " x " << size.height;
        qsui::saveSnapshot (*editor, "performance-view-knobs-" + juce::String (size.width) + "x" + juce::String (size.height));
    }

    // At scale 1 the default knob's caption and knob sit as the layout rule says.
    EXPECT_EQ (knob (0).getLabel().getBounds(), juce::Rectangle<int> (0, 5, 110, 12));
    EXPECT_EQ (knob (0).getSlider().getBounds(), juce::Rectangle<int> (10, 17, 90, 90));

    // A `control` without showLabel has no caption; its slider fills it.
    EXPECT_FALSE (knob (3).getLabel().isVisible());
    EXPECT_EQ (knob (3).getSlider().getBounds(), knob (3).getLocalBounds());
    EXPECT_TRUE (knob (0).getLabel().isVisible());
    EXPECT_EQ (knob (0).getLabel().getText(), "Level");

    // Any coordinate re-places the elements; other attributes do not.
    tabNode().getChild (1).setProperty (QSIdentifiers::x, 300, nullptr);
    EXPECT_EQ (knob (1).getX(), 300);
    // Moving the knob by hand makes a layout pass visible: any pass would put it back at 300. It
    // is still at 0 after the lineThickness change, so none ran, and it returns to 300 when the
    // height of child 3 changes.
    knob (1).setTopLeftPosition (0, 0);
    tabNode().getChild (1).setProperty (QSIdentifiers::lineThickness, 5, nullptr);
    EXPECT_EQ (knob (1).getX(), 0);
    tabNode().getChild (3).setProperty (QSIdentifiers::height, 60, nullptr);
    EXPECT_EQ (knob (1).getX(), 300) << "a change on another element re-places all";
    EXPECT_EQ (knob (3).getHeight(), 60);
}

TEST_F (PerformanceViewTest, BuilderGivesNodesAnIdentifierAndAValueWithoutUndo)
{
    // The knobs preset leaves child 3 without a value and child 4 with a type the builder does not
    // know, so one tab covers both the nodes that are completed and the one that is left
    // untouched.
    ASSERT_NO_FATAL_FAILURE (openPreset (knobPreset));
    showEditor (1624, 750);

    // Undoing whatever the load and the bindings wrote takes neither back.
    while (processor->undoManager.undo())
        ;

    for (int i = 0; i < 4; ++i)
    {
        // The slider's name repeats the node's identifier, which links a component to its node.
        // Had the identifier been written through the undo manager, the undo loop above would have
        // removed it and the length here would be 0.
        const auto uid = tabNode().getChild (i)[QSIdentifiers::_uid].toString();
        EXPECT_EQ (uid.length(), 11) << i;
        EXPECT_EQ (knob (i).getSlider().getName(), uid) << i;
    }

    EXPECT_NE (knob (0).getSlider().getName(), knob (1).getSlider().getName());
    // Presence is asserted separately because a missing property reads as 0.0 when cast to double,
    // so the comparison on the next line alone would also pass for a node that never got a value.
    ASSERT_TRUE (tabNode().getChild (3).hasProperty (QSIdentifiers::value)) << "a node without value gets its minimum";
    EXPECT_EQ ((double) tabNode().getChild (3)[QSIdentifiers::value], 0.0);
    EXPECT_FALSE (tabNode().getChild (4).hasProperty (QSIdentifiers::_uid)) << "unknown types are left alone";
}

TEST_F (PerformanceViewTest, ValueTypesShowTheirTexts)
{
    ASSERT_NO_FATAL_FAILURE (openPreset (knobPreset));
    showEditor (1624, 750);

    // The musical time value is an index into the table of divisions, 0 for the shortest shown
    // here and 20 for the last.
    auto& time = knob (1).getSlider();
    EXPECT_EQ (knob (1).getValueType(), QSLabeledKnob::typeMusicalTime);
    EXPECT_EQ (time.getMaximum(), 20.0);
    EXPECT_EQ (time.getTextFromValue (time.getValue()), "1/64 triplet");
    EXPECT_EQ (time.getTextFromValue (20.0), "1/1 dotted");
    // A value between two divisions is cut down, not rounded: 7.9 gives entry 7, where rounding
    // would give entry 8.
    EXPECT_EQ (time.getTextFromValue (7.9), tempoDivisionNames[7]);
    // Text that names no division falls back to 0, which is also the index of the first real
    // division.
    EXPECT_EQ (time.getValueFromText ("no such division"), 0.0);

    // The state names give the range, whatever maxValue says.
    auto& mode = knob (2).getSlider();
    // Three state names give the values 0, 1 and 2, so the node's maxValue of 9 has no effect. The
    // conversion works in both directions through the position of the name: 1 is Half, and Full is
    // 2.
    EXPECT_EQ (mode.getMinimum(), 0.0);
    EXPECT_EQ (mode.getMaximum(), 2.0);
    EXPECT_EQ (mode.getValue(), 1.0);
    EXPECT_EQ (mode.getTextFromValue (mode.getValue()), "Half");
    EXPECT_EQ (mode.getValueFromText ("Full"), 2.0);
    EXPECT_FALSE (mode.defeatSnapWithShift);

    // A float changed to an integer snaps to whole numbers and shows no decimals.
    tabNode().getChild (0).setProperty (QSIdentifiers::valueType, "Integer", nullptr);
    EXPECT_EQ (knob (0).getValueType(), QSLabeledKnob::typeInteger);
    EXPECT_EQ (knob (0).getSlider().getTextFromValue (1.0), "1");
    EXPECT_FALSE (knob (0).getSlider().defeatSnapWithShift);
    tabNode().getChild (0).setProperty (QSIdentifiers::valueType, "float", nullptr);
    // The preset gave this knob tenths. Passing through integer and back to float does not restore
    // that mode, so the snapping set in the preset holds only until the type changes.
    EXPECT_EQ (knob (0).getSnapMode(), QSSlider::snapNone) << "a float by change drops its snapping";
}

TEST_F (PerformanceViewTest, DragWritesTheSnappedValueWithoutUndoAndTheNotePlaysAtTheBoundVolume)
{
    ASSERT_NO_FATAL_FAILURE (openPreset (knobPreset));
    showEditor (812, 375);
    auto level = tabNode().getChild (0);
    auto& undo = processor->undoManager;

    // The peak at the knob's initial value of 1 is the reference. Later peaks are divided by it,
    // which cancels the sample's level and the note's velocity and leaves just the factor from the
    // binding.
    const auto fullPeak = notePeak();
    ASSERT_GT (fullPeak, 0.05f);

    // From 0, 92.5 of the 250 pixels of a full drag propose 0.37; the tenths make it 0.3.
    level.setProperty (QSIdentifiers::value, 0.0, nullptr);
    ASSERT_EQ (knob (0).getSlider().getValue(), 0.0);
    // Empties the history so that the undo loop further down meets only what the drag caused, not
    // steps left over from loading the preset.
    undo.clearUndoHistory();
    dragUp (knob (0), 92.5f);

    // The nearest tenth to 0.37 would be 0.4, so 0.3 shows that this snapping goes down. The sound
    // is compared with the snapped value too, not with the one the pointer proposed.
    EXPECT_NEAR ((double) level[QSIdentifiers::value], 0.3, 1.0e-9);
    EXPECT_NEAR (notePeak() / fullPeak, 0.3f, 0.01f);
    // The bindings write their targets through the undo manager; the knob's own value is no step.
    while (undo.undo())
        ;
    EXPECT_NEAR ((double) level[QSIdentifiers::value], 0.3, 1.0e-9) << "turning a knob is no undo step";

    // Shift frees the drag from its snapping; the range's 0.01 steps remain.
    level.setProperty (QSIdentifiers::value, 0.0, nullptr);
    // The same 92.5 pixels from the same start, so shift is the only difference between 0.3 before
    // and 0.37 now: 92.5 / 250 = 0.37.
    dragUp (knob (0), 92.5f, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR ((double) level[QSIdentifiers::value], 0.37, 1.0e-9);
    EXPECT_NEAR (notePeak() / fullPeak, 0.37f, 0.01f);
}

TEST_F (PerformanceViewTest, DefeatSnapWithShiftFalseKeepsAFloatSnappedUnderShift)
{
    juce::String text (knobPreset);
    // The replacement works on literal text, so it matches only while Level's attributes in
    // knobPreset keep this exact order and spelling. It also starts the knob at 0: at the original
    // 1 the knob is already at its maximum and an upward drag could not move it.
    text = text.replace ("snapMode=\"tenths\" value=\"1\"", "snapMode=\"tenths\" value=\"0\" defeatSnapWithShift=\"false\"");
    ASSERT_NO_FATAL_FAILURE (openPreset (text));
    showEditor (812, 375);

    dragUp (knob (0), 92.5f, juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR ((double) tabNode().getChild (0)[QSIdentifiers::value], 0.3, 1.0e-6);
}

TEST_F (PerformanceViewTest, ValueFromAnotherThreadMovesTheKnobOnlyOnceTheMessageLoopRuns)
{
    ASSERT_NO_FATAL_FAILURE (openPreset (knobPreset));
    showEditor (812, 375);
    auto level = tabNode().getChild (0);
    auto& slider = knob (0).getSlider();

    // Joining at once means that the whole property change, including its listener calls, has
    // finished on the other thread before the next line reads the slider. The message loop has not
    // run in between, so the old value of 1 must still be there.
    std::thread ([&] { level.setProperty (QSIdentifiers::value, 0.8, nullptr); }).join();
    EXPECT_EQ (slider.getValue(), 1.0) << "nothing touched the slider on the other thread";
    EXPECT_TRUE (qstest::pumpUntil ([&] { return std::abs (slider.getValue() - 0.8) < 1.0e-6; }, 10000));

    std::thread ([&] { level.setProperty (QSIdentifiers::enabled, false, nullptr); }).join();
    // Still enabled right after the join, for the same reason as the value above: only pumping
    // lets the change reach the component.
    EXPECT_TRUE (knob (0).isEnabled());
    EXPECT_TRUE (qstest::pumpUntil ([&] { return !knob (0).isEnabled(); }, 10000));

    // The range too is changed where the slider lives.
    std::thread ([&] { level.setProperty (QSIdentifiers::maxValue, 4.0, nullptr); }).join();
    EXPECT_TRUE (qstest::pumpUntil ([&] { return slider.getMaximum() == 4.0; }, 10000));
    EXPECT_EQ (knob (0).getSnapMode(), QSSlider::snapTenths) << "a new maximum keeps the snap mode";
}

TEST_F (PerformanceViewTest, RightClickOnAKnobReachesTheMainScreenWithItsNode)
{
    ASSERT_NO_FATAL_FAILURE (openPreset (knobPreset));
    auto& screen = showEditor (812, 375);
    auto& slider = knob (0).getSlider();
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

    // Only the right button is in the event, and press and release fall on the same point, so this
    // is a click with no drag that could turn the knob.
    slider.mouseDown (qsui::mouseEvent (slider, centre, right));
    slider.mouseUp (qsui::mouseEvent (slider, centre, right));

    // The learn popup opens inside the main screen; its first item begins the learn.
    juce::Component* menu = nullptr;
    // JUCE keeps the popup's window class to itself, so the window is recognised by a part of its
    // run-time type name. This depends on that name inside the library. Only direct children of
    // the main screen are searched, which also checks that the popup opens within it and not as a
    // window of its own.
    ASSERT_TRUE (qstest::pumpUntil (
        [&]
        {
            for (auto* child : screen.getChildren())
                if (juce::String (typeid (*child).name()).contains ("MenuWindow"))
                    menu = child;
            return menu != nullptr;
        },
        10000));

    // The down key highlights the first item and return chooses it. Both go to the popup directly,
    // so the test needs no keyboard focus.
    menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (qstest::pumpUntil ([&] { return processor->isMidiLearnActive(); }, 10000));
    // ValueTree equality asks whether both handles refer to the same node, not whether their
    // contents match, so a copy of the knob's node would fail here.
    EXPECT_EQ (processor->midiLearnTarget, tabNode().getChild (0));
    // Ends the learn, so that the processor is not torn down while still waiting for a controller.
    processor->cancelMidiLearn();
}

TEST_F (PerformanceViewTest, NativeSizeScrollsTheContentAndTheBackgroundWithIt)
{
    ASSERT_NO_FATAL_FAILURE (openPreset (knobPreset));
    // The switch is on only while the editor is created and sized, and is turned off again right
    // after. The assertion on shouldUseNativeSize that follows shows that the view keeps what it
    // found at that time.
    processor->setForceBarebonesLayout (true);
    auto& screen = showEditor (812, 375);
    auto& view = screen.performanceView;
    processor->setForceBarebonesLayout (false);

    ASSERT_TRUE (view.shouldUseNativeSize());
    EXPECT_FLOAT_EQ (view.getUiScale(), 1.0f);
    EXPECT_EQ (tab().getContent().getWidth(), 812);
    EXPECT_EQ (tab().getContent().getHeight(), 375 - 133);
    // 242 is the 375 - 133 expected just above. If the tab were as tall as that, there would be
    // nothing to scroll and the rest of the test would prove nothing.
    ASSERT_LT (tab().getHeight(), 242) << "the content must be taller than the tab to scroll";
    EXPECT_EQ (tab().getScrollOnDragMode(), juce::Viewport::ScrollOnDragMode::nonHover);

    const auto before = qsui::saveSnapshot (screen, "performance-view-native");
    // Row 135 lies in the orange band of rows 100 to 139, whose red is 255. The plain background
    // around it has a red of 0x30, or 48, so the limits of 200 and 100 tell the two apart with
    // room to spare.
    EXPECT_GT (before.getPixelAt (400, 135).getRed(), 200) << "the band of the background";

    tab().setViewPosition (0, 20);
    // The main screen learns the new scroll position by way of the message loop, so it is awaited
    // before the second snapshot; a picture taken earlier could still show the old background.
    ASSERT_TRUE (
        qstest::pumpUntil ([&] { return screen.getPerformanceViewScrollPosition() == juce::Point<int> (0, 20); }, 10000));
    const auto after = qsui::saveSnapshot (screen, "performance-view-native-scrolled");
    // Scrolled by 20, the band covers rows 80 to 119. Row 135 is now below it and row 115 still
    // inside.
    EXPECT_LT (after.getPixelAt (400, 135).getRed(), 100) << "the band moved up with the content";
    EXPECT_GT (after.getPixelAt (400, 115).getRed(), 200);
    EXPECT_EQ (knob (0).getScreenY() - tab().getScreenY(), 100 - 20);
}

TEST_F (PerformanceViewTest, BoundingBoxesShowUnderEveryKnob)
{
    ASSERT_NO_FATAL_FAILURE (openPreset (knobPreset));
    auto& screen = showEditor (812, 375);
    auto& view = screen.performanceView;

    // Knob 3 is the control without a caption. Painted alone, it leaves its corner pixel fully
    // transparent, so anything found there later comes from the box.
    const auto plain = qsui::paintComponent (knob (3));
    view.setShowBoundingBoxes (true);
    qsui::saveSnapshot (*editor, "performance-view-bounding-boxes");
    const auto boxed = qsui::paintComponent (knob (3));
    view.setShowBoundingBoxes (false);

    // A corner that the knob's drawing leaves empty.
    EXPECT_EQ (plain.getPixelAt (1, 1).getAlpha(), 0);
    const auto pixel = boxed.getPixelAt (1, 1);
    // On an empty pixel the box leaves its own colour, red with an alpha of 0x80. With that alpha
    // multiplied into the stored channels, reading the red back can miss 0xff by a little, hence
    // the lower bound instead of equality.
    EXPECT_EQ (pixel.getAlpha(), 0x80);
    EXPECT_GE (pixel.getRed(), 0xfd) << "premultiplied storage rounds the red";
    EXPECT_EQ (pixel.getGreen(), 0);
    EXPECT_EQ (pixel.getBlue(), 0);
}

TEST_F (PerformanceViewTest, DemoInstrumentShowsItsKnobsAndTheyPlayIt)
{
    // This test builds a complete instrument on disk instead of using one of the preset strings,
    // so its counts of knobs and elements follow what makeDemoInstrument writes and change along
    // with it.
    const auto preset = qstest::makeDemoInstrument (folder);
    ASSERT_TRUE (preset.existsAsFile());

    auto& files = processor->fileManager;
    ASSERT_TRUE (files.openFile (juce::URL (preset), false, false, QSLoadOrigin::user).success);
    auto& state = files.getLoadingState();
    ASSERT_TRUE (qsui::waitForLoad (*processor));
    EXPECT_EQ (state.status.load(), 12);

    showEditor (1218, 562);
    ASSERT_EQ (tab().getKnobs().size(), 3);
    ASSERT_EQ (tab().getElements().size(), 11) << "every element type of the demo is built";
    EXPECT_EQ (knob (0).getLabel().getText(), "KEYS");
    EXPECT_EQ (knob (1).getLabel().getText(), "PAD");

    // The film-strip knob found its strip in the instrument's Images folder.
    auto& master = knob (2).getSlider();
    EXPECT_EQ (knob (2).getStyle(), QSLabeledKnob::styleCustomSkinVerticalDrag);
    EXPECT_TRUE (master.customSkinImage.isValid());
    EXPECT_EQ (master.customSkinNumFrames, 64);
    // The strip's 64 frames are 100 pixels high and stacked downwards. The value 1 selects index
    // 63, which starts at 63 * 100 = 6300.
    EXPECT_EQ (master.getCurrentSkinFrame(), juce::Rectangle<int> (0, 6300, 100, 100)) << "at 1, the last frame";
    qsui::saveSnapshot (*editor, "performance-view-demo");

    // With the PAD knob down only the Keys group sounds, at the level of the KEYS knob. A soft
    // note plays one Keys sample, with no round robin between notes.
    const auto both = notePeak (50);
    knob (1).getValueTree().setProperty (QSIdentifiers::value, 0.0, nullptr);
    const auto keys = notePeak (50);
    EXPECT_LT (keys, both * 0.9f);
    ASSERT_GT (keys, 0.01f);
    knob (0).getValueTree().setProperty (QSIdentifiers::value, 0.5, nullptr);
    EXPECT_NEAR (notePeak (50) / keys, 0.5f, 0.02f);

    // The switch turns the Pad group off and on again.
    QSButtonUIElement* padSwitch = nullptr;

    // Looks for the switch by type instead of index, so the order of the demo's elements does not
    // matter. With several buttons the last one would be kept.
    for (auto* element : tab().getElements())
        if (auto* found = dynamic_cast<QSButtonUIElement*> (element))
            padSwitch = found;

    ASSERT_NE (padSwitch, nullptr);
    const auto pad = processor->parameters.state.getChildWithName (QSIdentifiers::groups).getChild (1);
    // triggerClick posts the click instead of carrying it out at once, so the group's state is
    // waited for.
    padSwitch->getImageButton().triggerClick();
    // A missing property reads as false, so without the hasProperty check the wait would end
    // before the click had done anything if the group starts out with no enabled attribute.
    ASSERT_TRUE (qstest::pumpUntil (
        [&] { return pad.hasProperty (QSIdentifiers::enabled) && !(bool) pad[QSIdentifiers::enabled]; }, 10000));
    padSwitch->getImageButton().triggerClick();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return (bool) pad[QSIdentifiers::enabled]; }, 10000));
    // Closes the editor at the end of the test itself; the fixture's destructor then makes the
    // same call again.
    qsui::closeEditor (*processor, editor);
}

//==============================================================================
// The display elements: labels, images, rectangles and lines.

const char* const displayPreset = R"(<QuorelSampler>
  <ui width="812" height="375" bgColor="FF202830">
    <tab>
      <rectangle x="10" y="10" width="100" height="60" color="#203040" borderColor="#FFFFFF" borderThickness="2.7"/>
      <line x1="10" y1="40" x2="50" y2="0" lineThickness="4" lineColor="#FF0000"/>
      <line x1="200" y1="100" x2="300" y2="100" lineThickness="0" lineColor="#FF0000"/>
      <image x="150" y="10" width="64" height="64" path="Images\dot.png" opacity="2" aspectRatioMode=" STRETCH "/>
      <label x="250" y="10" width="120" height="30" text="Soft" textColor="#FFFFFF" textSize="14"/>
      <labeled-knob label="Level" x="400" y="10" value="0">
        <binding level="ui" type="control" parameter="TEXT" controlIndex="4" translation="linear" translationOutputMin="0" translationOutputMax="10"/>
      </labeled-knob>
    </tab>
  </ui>
  <groups><group><sample path="Samples/tone.wav" loNote="0" hiNote="127" rootNote="69"/></group></groups>
</QuorelSampler>)";

/** A white disc on transparent, 32 x 32. */
void writeDot (const juce::File& file)
{
    // A disc instead of a full square leaves the corners transparent, while its widest row and
    // column still reach the edges. The width of the drawn pixels therefore tells whether it was
    // stretched.
    juce::Image image (juce::Image::ARGB, 32, 32, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.fillEllipse (0.0f, 0.0f, 32.0f, 32.0f);
    }

    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

// Fetches an element by its position in the tab and checks its concrete type. The index counts
// built elements, which equals the child index in the XML only while every child before it is of a
// known type. When a preset is reordered, the failure names the index that no longer fits.
template <typename Element>
Element& elementAt (QSPerformanceViewTab& tab, int index)
{
    auto* element = dynamic_cast<Element*> (tab.getElements()[index].get());
    EXPECT_NE (element, nullptr) << index;
    return *element;
}

TEST_F (PerformanceViewTest, DisplayElementsDrawTheirNodesAndLetClicksThrough)
{
    writeDot (folder.getChildFile ("Images/dot.png"));
    ASSERT_NO_FATAL_FAILURE (openPreset (displayPreset));
    showEditor (812, 375);
    ASSERT_EQ (tab().getElements().size(), 6);
    qsui::saveSnapshot (*editor, "performance-view-display-elements");

    // Elements 0 to 4 are the rectangle, the two lines, the image and the label. Element 5 is a
    // knob and has to take clicks, so the loop stops before it.
    for (int i = 0; i < 5; ++i)
    {
        // Both flags start as true, the opposite of what is expected, so a call that left them
        // unchanged would fail the check.
        bool children = true, self = true;
        tab().getElements()[i]->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self || children) << i;
    }

    // A border of 2.7 is two whole pixels; inside it the six-digit colour fills opaquely.
    auto& box = elementAt<QSRectangleUIElement> (tab(), 0);
    const auto boxPicture = qsui::paintComponent (box);
    // Columns 0 and 1 are border and column 2 is the first one inside. Rounding 2.7 up to 3 would
    // make column 2 white as well.
    EXPECT_EQ (boxPicture.getPixelAt (1, 30).getARGB(), 0xffffffffu);
    EXPECT_EQ (boxPicture.getPixelAt (2, 30).getARGB(), 0xff203040u);
    EXPECT_EQ (boxPicture.getPixelAt (50, 30).getARGB(), 0xff203040u);

    // A line is held with half its thickness to spare and drawn inset by as much.
    auto& slope = elementAt<QSLineUIElement> (tab(), 1);
    // The line runs from (10, 40) to (50, 0) and is 4 thick, so 2 is added on every side: x is 10
    // - 2 = 8, y is 0 - 2 = -2, and both extents are 40 + 4 = 44. Within the component the ends
    // then lie at (2, 42) and (42, 2). Without that margin the thick ends would be clipped.
    EXPECT_EQ (slope.getBounds(), juce::Rectangle<int> (8, -2, 44, 44));
    EXPECT_EQ (slope.getDrawnLine(), juce::Line<float> (2.0f, 42.0f, 42.0f, 2.0f));
    EXPECT_GT (qsui::paintComponent (slope).getPixelAt (22, 22).getRed(), 200);
    EXPECT_EQ (qsui::maxAlpha (qsui::paintComponent (elementAt<QSLineUIElement> (tab(), 2))), 0) << "thickness 0";

    // The path was written with a backslash; opacity 2 draws fully, -1 hides, " STRETCH " fills.
    auto& picture = elementAt<QSImageUIElement> (tab(), 3);
    ASSERT_TRUE (picture.getImage().isValid());
    EXPECT_EQ (picture.getPlacement().getFlags(), juce::RectanglePlacement::stretchToFit);
    EXPECT_EQ (picture.getOpacity(), 1.0f);
    EXPECT_EQ (qsui::paintComponent (picture).getPixelAt (32, 32).getAlpha(), 255);
    // The dot is 32 pixels wide and the element 64, so a drawn width of 64 means that the picture
    // was enlarged and not just centred at its own size.
    EXPECT_EQ (qsui::opaqueBounds (qsui::paintComponent (picture)).getWidth(), 64) << "stretched over the element";
    tabNode().getChild (3).setProperty (QSIdentifiers::opacity, -1, nullptr);
    EXPECT_EQ (qsui::maxAlpha (qsui::paintComponent (picture)), 0);

    // The label shows the text a knob's binding sets, and none once the attribute goes.
    auto& caption = elementAt<QSLabelUIElement> (tab(), 4);
    // Compared with the node and not with the literal Soft, because the knob's binding has this
    // very attribute as its target and may already have written to it.
    EXPECT_EQ (caption.getLabel().getText(), tabNode().getChild (4)[QSIdentifiers::text].toString());
    EXPECT_EQ (caption.getTextSize(), 14.0f);
    EXPECT_EQ (caption.getLabel().findColour (juce::Label::textColourId).getARGB(), 0xffffffffu);
    // The binding maps the knob's 0.5 onto the output range 0 to 10, giving 5, and writes it as
    // text with one decimal. The whole chain runs within this call: knob node, binding, label
    // node, label.
    tabNode().getChild (5).setProperty (QSIdentifiers::value, 0.5, nullptr);
    EXPECT_EQ (tabNode().getChild (4)[QSIdentifiers::text].toString(), "5.0");
    EXPECT_EQ (caption.getLabel().getText(), "5.0");
    tabNode().getChild (4).removeProperty (QSIdentifiers::text, nullptr);
    EXPECT_EQ (caption.getLabel().getText(), "");

    // From another thread, through the async update.
    std::thread ([&] { tabNode().getChild (4).setProperty (QSIdentifiers::text, "Later", nullptr); }).join();
    // The property is already set, but the label is still empty: a change made off the message
    // thread leaves the component alone until the loop runs.
    EXPECT_EQ (caption.getLabel().getText(), "");
    EXPECT_TRUE (qstest::pumpUntil ([&] { return caption.getLabel().getText() == "Later"; }, 10000));

    // A picture given a new path and then an opacity from another thread shows both.
    {
        // The inner block closes the stream, so the file is complete on disk before its path is
        // handed to the image.
        juce::Image square (juce::Image::ARGB, 8, 8, true);
        square.clear (square.getBounds(), juce::Colours::white);
        juce::FileOutputStream out (folder.getChildFile ("Images/square.png"));
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (square, out));
    }
    std::thread (
        [&]
        {
            tabNode().getChild (3).setProperty (QSIdentifiers::path, "Images/square.png", nullptr);
            tabNode().getChild (3).setProperty (QSIdentifiers::opacity, 0.5, nullptr);
        })
        .join();
    // Waits for the opacity, the later of the two changes, and only then looks at the picture. If
    // the pending updates overwrote each other, the opacity would arrive while the old 32 pixel
    // dot was still shown.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return picture.getOpacity() == 0.5f; }, 10000));
    EXPECT_EQ (picture.getImage().getWidth(), 8) << "the path posted before the opacity";

    // Rectangles and lines show every change through their async update.
    tabNode().getChild (0).setProperty (QSIdentifiers::fillColor, "FF00FF00", nullptr);
    // The rectangle's node now holds both color from the preset and the new fillColor, and the
    // green pixel shows that fillColor is the one used.
    EXPECT_TRUE (
        qstest::pumpUntil ([&] { return qsui::paintComponent (box).getPixelAt (50, 30).getARGB() == 0xff00ff00u; }, 10000));
    tabNode().getChild (1).setProperty (QSIdentifiers::visible, false, nullptr);
    EXPECT_TRUE (qstest::pumpUntil ([&] { return !slope.isVisible(); }, 10000));
}

//==============================================================================
// The elements that take input: buttons, menus and xy pads; and film strips.

const char* const interactivePreset = R"(<QuorelSampler>
  <ui width="812" height="375" bgColor="FF202830">
    <tab>
      <button x="10" y="10" width="100" height="40" value="2" style="text">
        <state name="Soft"><binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="0" translation="fixed_value" translationValue="0.25"/></state>
        <state name="Mid"><binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="0" translation="fixed_value" translationValue="0.5"/></state>
        <state name="Full"><binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="0" translation="fixed_value" translationValue="1"/></state>
      </button>
      <button x="120" y="10" width="100" height="40"/>
      <menu x="230" y="10" width="120" height="30" value="1">
        <option name="A"><binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="2" translation="fixed_value" translationValue="0.25"/></option>
        <option name=""/>
        <option name="C"><binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="2" translation="fixed_value" translationValue="0.75"/></option>
      </menu>
      <xyPad x="400" y="10" width="100" height="100" bgColor="#808080">
        <x><binding level="group" type="amp" parameter="AMP_VOLUME" groupIndex="1" translation="linear" translationOutputMin="0" translationOutputMax="1"/></x>
        <y/>
      </xyPad>
      <xyPad x="520" y="10" width="100" height="100" bgColor="FF808080" enabled="false"/>
      <multiFrameImage x="640" y="10" width="32" height="32" path="Images\strip.png" numFrames="10" frameRate="12" playbackMode="ping_pong_loop"/>
      <button x="10" y="60" width="60" height="60" style="IMAGE" mainImage="Images/square.png"><state name="On"/></button>
    </tab>
  </ui>
  <groups>
    <group name="one"><sample path="Samples/tone.wav" loNote="0" hiNote="63" rootNote="69"/></group>
    <group name="two"><sample path="Samples/tone.wav" loNote="0" hiNote="127" rootNote="69"/></group>
    <group name="three"><sample path="Samples/tone.wav" loNote="64" hiNote="127" rootNote="69"/></group>
  </groups>
</QuorelSampler>)";

/** Ten 32 x 32 frames, top to bottom, frame i filled with the grey 20 i + 20. */
void writeStrip (const juce::File& file)
{
    juce::Image image (juce::Image::ARGB, 32, 320, true);
    {
        juce::Graphics g (image);

        for (int i = 0; i < 10; ++i)
        {
            // greyLevel expects a proportion from 0 to 1, hence the division by 255. The greys run
            // from 20 for frame 0 to 200 for frame 9, so a single pixel tells which frame is
            // shown.
            g.setColour (juce::Colour::greyLevel ((float) (20 * i + 20) / 255.0f));
            g.fillRect (0, 32 * i, 32, 32);
        }
    }

    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

void writeSquare (const juce::File& file)
{
    juce::Image image (juce::Image::ARGB, 60, 60, true);
    // The Graphics object is a temporary and is gone at the end of this statement, before the
    // picture is written.
    juce::Graphics (image).fillAll (juce::Colours::white);
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.writeImageToStream (image, out));
}

// Adds one preset for all its tests, with note ranges chosen so that levels can be measured
// separately. Group 0 answers notes 0 to 63 and follows the button, group 2 answers 64 to 127 and
// follows the menu. Group 1 answers every note but follows the pad's x, which starts at 0, so it
// adds nothing to the button and menu measurements.
class InteractiveElementsTest : public PerformanceViewTest
{
protected:
    void SetUp() override
    {
        // The pictures are written before the preset that names them is opened. All this stands in
        // SetUp and not in a constructor because GoogleTest skips the test body after a fatal
        // failure in SetUp.
        writeStrip (folder.getChildFile ("Images/strip.png"));
        writeSquare (folder.getChildFile ("Images/square.png"));
        ASSERT_NO_FATAL_FAILURE (openPreset (interactivePreset));
        showEditor (812, 375);
        ASSERT_EQ (tab().getElements().size(), 7);
    }

    /** A group's level glides to a new value while its voices play, so after a change the note
        is played again until two notes in a row agree: the level the test compares is the one
        it settled at, however many notes the glide took. */
    float settledPeak (int note)
    {
        // Plays at most 21 notes. Two peaks agree when they differ by no more than one part in ten
        // thousand of the larger one, so the limit scales with the level, and two silent notes, 0
        // against 0, agree at once. If no pair agrees, the test is marked as failed and the last
        // peak is returned.
        auto previous = notePeak (100, note);

        for (int attempt = 0; attempt < 20; ++attempt)
        {
            const auto next = notePeak (100, note);

            if (std::abs (next - previous) <= 1.0e-4f * std::max (next, previous))
                return next;

            previous = next;
        }

        ADD_FAILURE() << "the level of note " << note << " never settled";
        return previous;
    }

    juce::ValueTree groupNode (int index)
    {
        return processor->parameters.state.getChildWithName (QSIdentifiers::groups).getChild (index);
    }
};

TEST_F (InteractiveElementsTest, ButtonStepsItsStatesInOneUndoStepEachAndTheStatePlays)
{
    auto& button = elementAt<QSButtonUIElement> (tab(), 0);
    auto node = tabNode().getChild (0);
    auto& undo = processor->undoManager;
    EXPECT_EQ (button.getStyle(), QSButtonUIElement::styleText);
    EXPECT_EQ (button.getTextButton().getButtonText(), "Full");
    EXPECT_TRUE (button.getTextButton().isVisible());
    EXPECT_FALSE (button.getImageButton().isVisible());

    // Starts a new transaction so that the undo below takes back the click alone and nothing that
    // came before it.
    undo.beginNewTransaction();
    button.getTextButton().triggerClick();
    // From value 2, the last of three states, the click wraps around to 0. The click is posted, so
    // the value is waited for.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return (int) node[QSIdentifiers::value] == 0; }, 10000));
    EXPECT_EQ (button.getTextButton().getButtonText(), "Soft");
    // Note 60 lies in the range of group 0, which this button controls, and outside that of group
    // 2. The assertion after it keeps the later division away from silence.
    const auto soft = settledPeak (60);
    ASSERT_GT (soft, 0.01f);

    ASSERT_TRUE (undo.undo());
    EXPECT_EQ ((int) node[QSIdentifiers::value], 2) << "one undo step";
    EXPECT_EQ (button.getTextButton().getButtonText(), "Full");
    // The undo has to reach the sound as well as the node: 1 / 0.25 = 4.
    EXPECT_NEAR (settledPeak (60) / soft, 4.0f, 0.1f) << "the Full state's 1 against Soft's 0.25";

    // A value that names no state changes nothing on screen.
    node.setProperty (QSIdentifiers::value, 7, nullptr);
    EXPECT_EQ (button.getCurrentState(), 2);

    // Without states a button ignores clicks.
    auto& empty = elementAt<QSButtonUIElement> (tab(), 1);
    empty.getTextButton().triggerClick();
    // Nothing is expected to happen, so there is no condition to wait for. The loop simply runs
    // for a while to give the posted click its chance to do something.
    qstest::pumpFor (50);
    EXPECT_FALSE (tabNode().getChild (1).hasProperty (QSIdentifiers::value));
}

TEST_F (InteractiveElementsTest, ImageButtonMarksHoverAndPressWithOverlayAndOpacity)
{
    auto& button = elementAt<QSButtonUIElement> (tab(), 6);
    ASSERT_EQ (button.getStyle(), QSButtonUIElement::styleImage) << "IMAGE in capitals";
    auto& image = button.getImageButton();
    ASSERT_TRUE (image.isVisible());

    const auto centre = [] (const juce::Image& picture) { return picture.getPixelAt (30, 30); };
    const auto normal = centre (qsui::saveSnapshot (image, "performance-view-image-button"));
    // Sets the states directly instead of moving a pointer over the button, and a picture is taken
    // in each. Pixel (30, 30) is the middle of the 60 x 60 white square.
    image.setState (juce::Button::buttonOver);
    const auto over = centre (qsui::saveSnapshot (image, "performance-view-image-button-hover"));
    image.setState (juce::Button::buttonDown);
    const auto down = centre (qsui::saveSnapshot (image, "performance-view-image-button-pressed"));
    image.setState (juce::Button::buttonNormal);

    // Without a hover or click image: black at 0x4c over the image, then half opacity as well.
    EXPECT_EQ (normal.getARGB(), 0xffffffffu);
    EXPECT_EQ (over.getAlpha(), 255);
    // White under black at an alpha of 0x4c, which is 76, leaves 255 - 76 = 179.
    EXPECT_NEAR (over.getRed(), 255 - 0x4c, 2);
    // The image's alpha of 0.5 shows through the overlay's 76 / 255 = 0.298, giving 0.298 + 0.5 *
    // 0.702 = 0.649, or about 165 of 255.
    EXPECT_NEAR (down.getAlpha(), 165, 3) << "the image at 0.5 with the black overlay over it";
    EXPECT_LT (down.getRed(), 200);
}

TEST_F (InteractiveElementsTest, MenuWritesTheChosenIdInOneUndoStepAndFollowsItsValue)
{
    auto& menu = elementAt<QSOptionsMenu> (tab(), 2);
    auto& box = menu.getComboBox();
    auto node = tabNode().getChild (2);
    auto& undo = processor->undoManager;

    EXPECT_EQ (box.getNumItems(), 2) << "an option without a name shows no entry";
    // Item ids are the option's position counted from 1, including options without a name. The
    // second visible entry is the third option and so has id 3, and that id is what the node's
    // value holds.
    EXPECT_EQ (box.getItemId (1), 3) << "but uses its id up";
    EXPECT_EQ (box.getSelectedId(), 1);

    const auto quiet = settledPeak (69);
    undo.beginNewTransaction();
    // The synchronous notification runs the menu's change handler inside this call, so the node
    // can be read on the next line without pumping.
    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ ((int) node[QSIdentifiers::value], 3);
    EXPECT_NEAR (settledPeak (69) / quiet, 3.0f, 0.05f) << "option C's 0.75 against A's 0.25";

    ASSERT_TRUE (undo.undo());
    EXPECT_EQ ((int) node[QSIdentifiers::value], 1);
    EXPECT_EQ (box.getSelectedId(), 1);
    // Gives a change notification that the undo might have posted time to arrive, so that a second
    // write of the value would have happened before the checks.
    qstest::pumpFor (50);
    EXPECT_FALSE (undo.canUndo() && undo.getUndoDescription().isNotEmpty() && (int) node[QSIdentifiers::value] != 1)
        << "undo selects without writing value again";
    // Performing a new action clears JUCE's redo steps, so a redo that is still available shows
    // that following the undone value wrote nothing through the undo manager.
    EXPECT_TRUE (undo.canRedo());

    node.setProperty (QSIdentifiers::value, 0, nullptr);
    // 0 is the combo box's way of saying that nothing is selected. The value 9 names no option and
    // ends the same way, without an error.
    EXPECT_EQ (box.getSelectedId(), 0);
    node.setProperty (QSIdentifiers::value, 9, nullptr);
    EXPECT_EQ (box.getSelectedId(), 0);

    // Plain hexadecimal: "#FF0000" has no alpha, FFFF0000 is opaque red.
    node.setProperty (QSIdentifiers::textColor, "#FF0000", nullptr);
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId).getARGB(), 0x00ff0000u);
    node.setProperty (QSIdentifiers::textColor, "FFFF0000", nullptr);
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId).getARGB(), 0xffff0000u);
    node.removeProperty (QSIdentifiers::textColor, nullptr);
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId).getARGB(), 0xffff0000u) << "a removed colour stays";
}

TEST_F (InteractiveElementsTest, PadDragWritesItsValuesWithoutUndoAndTheBindingFollows)
{
    auto& element = elementAt<QSXYPadUIElement> (tab(), 3);
    auto& pad = element.getPad();
    auto node = tabNode().getChild (3);

    EXPECT_EQ ((double) node[QSIdentifiers::xValue], 0.0) << "a node without values gains 0 and 0";
    EXPECT_EQ ((double) node[QSIdentifiers::yValue], 0.0);

    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    pad.mouseDown (qsui::mouseEvent (pad, { 50.0f, 50.0f }, left));
    // The pointer leaves the pad to the right and over the top. Both values stop at 1, and since
    // the smaller y gives the larger yValue, the vertical axis points upwards.
    pad.mouseDrag (qsui::mouseEvent (pad, { 150.0f, -40.0f }, left, 1, true));
    pad.mouseUp (qsui::mouseEvent (pad, { 150.0f, -40.0f }, {}));
    EXPECT_EQ ((double) node[QSIdentifiers::xValue], 1.0);
    EXPECT_EQ ((double) node[QSIdentifiers::yValue], 1.0);
    EXPECT_DOUBLE_EQ ((double) groupNode (1)[QSIdentifiers::modVolume], 1.0) << "the x binding";
    const auto marker = pad.getMarkerCentre();
    // The centre stops five pixels short of the right and top edges of the 100 pixel pad, at 100 -
    // 5 = 95 and at 5.
    EXPECT_EQ (marker, juce::Point<float> (95.0f, 5.0f)) << "the marker stays inside the pad";

    while (processor->undoManager.undo())
        ;
    EXPECT_EQ ((double) node[QSIdentifiers::xValue], 1.0) << "a drag is no undo step";

    // A binding beyond the range: the marker at the edge and the node clamped.
    node.setProperty (QSIdentifiers::xValue, 0.5, nullptr);
    node.setProperty (QSIdentifiers::xValue, 1.5, nullptr);
    EXPECT_EQ (pad.getXValue(), 1.0f);
    EXPECT_EQ ((double) node[QSIdentifiers::xValue], 1.0);

    // "#808080" is transparent here; FF808080 opaque. A disabled pad takes no drags.
    const auto see = qsui::paintComponent (pad).getPixelAt (50, 80);
    EXPECT_EQ (see.getAlpha(), 0);
    auto& opaque = elementAt<QSXYPadUIElement> (tab(), 4).getPad();
    EXPECT_EQ (qsui::paintComponent (opaque).getPixelAt (50, 80).getARGB(), 0xff808080u);
    EXPECT_FALSE (opaque.isEnabled());
    opaque.mouseDown (qsui::mouseEvent (opaque, { 90.0f, 10.0f }, left));
    EXPECT_FALSE (tabNode().getChild (4)[QSIdentifiers::xValue].equalsWithSameType (juce::var (0.9f)));

    // A pad no wider than its marker keeps its x when dragged.
    node.setProperty (QSIdentifiers::xValue, 0.25, nullptr);
    node.setProperty (QSIdentifiers::width, 8, nullptr);
    // With five pixels kept free at either side, a pad 8 pixels wide leaves its marker no way to
    // travel. A position computed as a share of that travel would make no sense, so x keeps its
    // 0.25, while y, with the full height, stays a finite number.
    ASSERT_EQ (pad.getWidth(), 8);
    pad.mouseDown (qsui::mouseEvent (pad, { 4.0f, 50.0f }, left));
    EXPECT_EQ ((double) node[QSIdentifiers::xValue], 0.25);
    EXPECT_TRUE (std::isfinite (pad.getYValue()));
}

TEST_F (InteractiveElementsTest, FilmStripPingPongsOnItsTimerAndShowsTheFrameItIsGiven)
{
    auto& strip = elementAt<QSMultiFrameImageUIElement> (tab(), 5);
    bool self = true, children = true;
    strip.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self || children);
    EXPECT_EQ (strip.getNumFrames(), 10);
    // Integer division: 1000 / 12 gives a period of 83 ms.
    EXPECT_EQ (strip.getTimerPeriod(), 1000 / 12);

    // The timer runs; its steps, taken here one by one from frame 0, turn at the last frame.
    const int first = strip.getCurrentFrame();
    ASSERT_TRUE (qstest::pumpUntil ([&] { return strip.getCurrentFrame() != first; }, 10000));
    auto node = tabNode().getChild (5);
    // A rate of 0 stops the timer, so the steps counted below come from the loop alone. The frame
    // is then put back to 0, since the timer has moved it by an unknown number of steps.
    node.setProperty (QSIdentifiers::frameRate, 0, nullptr);
    node.setProperty (QSIdentifiers::currentFrame, 0, nullptr);

    std::vector<int> shown;

    // Nine steps lead from frame 0 to frame 9 and two more show the way back, 8 and 7. The last
    // frame appears once at the turn, not twice.
    for (int i = 0; i < 11; ++i)
    {
        strip.advanceFrame();
        shown.push_back (strip.getCurrentFrame());
    }

    EXPECT_EQ (shown, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 8, 7 }));

    // The frame shown is the frame's own grey; a frame beyond the strip is its last.
    node.setProperty (QSIdentifiers::currentFrame, 500, nullptr);
    // The index is held within 0 to 9. Frame 9 starts at 9 * 32 = 288 in the strip and has the
    // grey 20 * 9 + 20 = 200.
    EXPECT_EQ (strip.getCurrentFrame(), 9);
    EXPECT_EQ (strip.getSourceArea(), juce::Rectangle<int> (0, 288, 32, 32));
    EXPECT_EQ (qsui::paintComponent (strip).getPixelAt (16, 16).getRed(), 200);
    node.setProperty (QSIdentifiers::currentFrame, -3, nullptr);
    EXPECT_EQ (strip.getCurrentFrame(), 0);
    EXPECT_EQ (strip.getTimerPeriod(), 0) << "rate 0 stops";
    node.setProperty (QSIdentifiers::frameRate, 30, nullptr);
    // The rate is capped at 24 frames a second, so asking for 30 gives 1000 / 24, or 41 ms, and
    // not 33.
    EXPECT_EQ (strip.getTimerPeriod(), 1000 / 24);
}

TEST_F (InteractiveElementsTest, WholeViewScreenshotsWithAndWithoutBoundingBoxes)
{
    auto& view = editor->getMainScreen().performanceView;
    const auto plain = qsui::saveSnapshot (*editor, "performance-view-all-elements");
    view.setShowBoundingBoxes (true);
    const auto boxed = qsui::saveSnapshot (*editor, "performance-view-all-elements-bounding-boxes");
    view.setShowBoundingBoxes (false);

    // Under the transparent pad the box shows red.
    const auto at = tab().getElements()[3]->getScreenPosition() - editor->getScreenPosition() + juce::Point<int> (50, 80);
    // The pad's own background has no alpha, so without the box the view's dark backdrop shows at
    // this point. The position is turned into editor coordinates because both snapshots are of the
    // whole editor.
    EXPECT_GT (boxed.getPixelAt (at.x, at.y).getRed(), plain.getPixelAt (at.x, at.y).getRed() + 40);
}

/** One element of every kind, apart, none of them red. */
const char* const everyKindPreset = R"(<QuorelSampler>
  <ui width="812" height="375" bgColor="FF202830">
    <tab>
      <labeled-knob label="Level" x="10" y="10" value="0.5"/>
      <button x="150" y="10" width="100" height="40" style="text"><state name="On"/></button>
      <button x="270" y="10" width="60" height="60" style="IMAGE" mainImage="Images/square.png"><state name="On"/></button>
      <menu x="350" y="10" width="120" height="30" value="0"><option name="A"/><option name="B"/></menu>
      <xyPad x="490" y="10" width="100" height="100" bgColor="#808080"/>
      <rectangle x="610" y="10" width="100" height="60" color="#3060A0"/>
      <line x1="10" y1="160" x2="120" y2="160" lineThickness="6" lineColor="#20C020"/>
      <label x="150" y="130" width="120" height="30" text="Caption" textColor="#FFFFFF" textSize="14"/>
      <image x="290" y="120" width="60" height="60" path="Images/square.png"/>
      <multiFrameImage x="370" y="120" width="32" height="32" path="Images/strip.png" numFrames="10" frameRate="0"/>
    </tab>
  </ui>
  <groups><group><sample path="Samples/tone.wav" loNote="0" hiNote="127" rootNote="69"/></group></groups>
</QuorelSampler>)";

/*
    The same interface at scale 1 and at scale 2: every caption and part of it, and the keyboard
    row under it, at twice the size, so the interface meets the keys as it does at its own size;
    the keyboard's octave buttons lie beside the keys, never over the lowest one and its name.
*/
TEST_F (PerformanceViewTest, EveryCaptionAndTheKeyboardRowGrowByTheViewsOneFactor)
{
    // The measurements below reach the elements by position: 0 and 1 are the knob and the fader, 2
    // the button, 3 the menu and 4 the label.
    ASSERT_NO_FATAL_FAILURE (openPreset (R"(<QuorelSampler>
  <ui width="812" height="375" bgColor="FF202830">
    <tab>
      <labeled-knob label="Level" x="10" y="10" value="0.5"/>
      <labeled-knob label="Fader" x="130" y="10" width="60" height="150" style="linear_vertical" textSize="14"/>
      <button x="210" y="10" width="100" height="40" style="text"><state name="Play"/></button>
      <menu x="330" y="10" width="120" height="40" value="0"><option name="Warm"/><option name="Cold"/></menu>
      <label x="470" y="10" width="120" height="30" text="Caption" textColor="#FFFFFF" textSize="14"/>
    </tab>
  </ui>
  <groups><group><sample path="Samples/tone.wav" loNote="0" hiNote="127" rootNote="69"/></group></groups>
</QuorelSampler>)"));

    // The sizes are a plain list so that two measurements can be compared entry by entry. Their
    // order has to match the names array below, which is used only to say which entry failed.
    struct Measures
    {
        float scale;
        std::vector<float> sizes; // every caption's font height and the keyboard row's parts
        juce::Rectangle<int> keyboard;
    };

    // Opens a new editor at the given size and reads everything from it. The result holds numbers
    // and no references to components, so it stays valid after that editor is closed, which has to
    // happen before the next call.
    const auto measure = [&] (int width, int height)
    {
        auto& screen = showEditor (width, height);
        auto& knobs = tab().getKnobs();
        auto& button = elementAt<QSButtonUIElement> (tab(), 2).getTextButton();
        auto& menu = elementAt<QSOptionsMenu> (tab(), 3).getComboBox();
        auto& caption = elementAt<QSLabelUIElement> (tab(), 4).getLabel();
        auto& keyboard = screen.keyboard;
        qsui::saveSnapshot (*editor, "performance-view-scaled-" + juce::String (width) + "x" + juce::String (height));

        // The octave buttons lie beside the keys; the keyboard's own, over its end keys, are hidden.
        keyboard.setLowestVisibleKey (48);
        const auto lowestKey = screen.getLocalArea (&keyboard, keyboard.getRectangleForKey (48).getSmallestIntegerContainer());
        EXPECT_TRUE (screen.keyboardDownButton.isShowing());
        EXPECT_FALSE (screen.keyboardDownButton.getBounds().intersects (lowestKey)) << lowestKey.toString();
        EXPECT_FALSE (
            screen.keyboardUpButton.getBounds().intersects (screen.getLocalArea (&keyboard, keyboard.getLocalBounds())));
        EXPECT_GE (lowestKey.getX(), keyboard.getX());

        for (auto* child : keyboard.getChildren())
            EXPECT_FALSE (child->isVisible()) << "a button of the keyboard's own";

        // Button and menu fonts are asked of the look and feel, which decides them when drawing,
        // while labels hold their own font. The last entry is the space left between the keyboard
        // and the bottom of the screen.
        return Measures { screen.performanceView.getUiScale(),
                          { knobs[0]->getLabel().getFontHeightSetting(), knobs[1]->getLabel().getFontHeightSetting(),
                            (float) knobs[1]->getLabel().getHeight(),
                            button.getLookAndFeel().getTextButtonFont (button, button.getHeight()).getHeight(),
                            menu.getLookAndFeel().getComboBoxFont (menu).getHeight(), caption.getFontHeightSetting(),
                            keyboard.getKeyWidth(), (float) screen.keyboardDownButton.getWidth(),
                            (float) (screen.getHeight() - keyboard.getBottom()) },
                          screen.getLocalArea (&keyboard, keyboard.getLocalBounds()) };
    };

    const auto native = measure (812, 375);
    qsui::closeEditor (*processor, editor);
    const auto doubled = measure (1624, 750);
    ASSERT_FLOAT_EQ (native.scale, 1.0f);
    ASSERT_FLOAT_EQ (doubled.scale, 2.0f);

    const char* const names[] = {
        "knob caption", "fader caption", "fader caption row", "button caption",        "menu caption",
        "label text",   "key width",     "octave button",     "margin under the keys",
    };

    // A tolerance of one pixel allows for sizes that are rounded to whole pixels at each scale
    // separately.
    for (size_t i = 0; i < native.sizes.size(); ++i)
        EXPECT_NEAR (doubled.sizes[i], 2.0f * native.sizes[i], 1.0f) << names[i] << " at scale 1: " << native.sizes[i];

    // No band opens between the interface and the keys: the row starts where twice its height says.
    EXPECT_NEAR (doubled.keyboard.getHeight(), 2 * native.keyboard.getHeight(), 1) << doubled.keyboard.toString();
    EXPECT_NEAR (doubled.keyboard.getY(), 2 * native.keyboard.getY(), 1) << doubled.keyboard.toString();
    EXPECT_EQ (native.keyboard.getY(), 375 - 110);

    // The lower octave button scrolls the keys as a click on it does, and stops at the bottom.
    auto& screen = editor->getMainScreen();
    // Continues with the second editor, brought back from 1624 x 750 to the preset's own size.
    editor->setSize (812, 375);
    screen.keyboard.setLowestVisibleKey (48);
    ASSERT_TRUE (screen.keyboardDownButton.isEnabled());
    screen.keyboardDownButton.triggerClick();
    // One octave is twelve keys, so the view moves from 48 to 36. The click is posted and
    // therefore awaited.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return screen.keyboard.getLowestVisibleKey() == 36; }, 10000));
    screen.keyboard.setLowestVisibleKey (0);
    // With key 0 at the left there is nothing further down, so the lower button is disabled while
    // the upper one still works.
    EXPECT_FALSE (screen.keyboardDownButton.isEnabled());
    EXPECT_TRUE (screen.keyboardUpButton.isEnabled());
}

/** The smallest rectangle holding the pixels of the area brighter than half white. */
juce::Rectangle<int> brightBounds (const juce::Image& image, juce::Rectangle<int> area)
{
    // Stays empty when no pixel is bright enough, so callers check for a minimum size before
    // comparing multiples. Every pixel of the area is visited, which suits the small pictures used
    // here. The coordinates are those of the image, not relative to the area.
    juce::Rectangle<int> found;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getPerceivedBrightness() > 0.5f)
                found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : found.getUnion ({ x, y, 1, 1 });

    return found;
}

/*
    The xy pad's marker and a menu's chevron and pop-up list at scale 1 and at scale 2: the
    marker twice as large, centred and, dragged into a corner, still whole inside the pad; the
    chevron twice as large, and the list's rows and the text in them twice as tall, as the box
    that opens it is.
*/
TEST_F (PerformanceViewTest, TheXyPadsMarkerAndAMenusChevronAndListGrowByTheViewsFactor)
{
    // Pad and outline are black and the marker is white, so the bright pixels of the pad's picture
    // are exactly the marker and their bounds are its size.
    ASSERT_NO_FATAL_FAILURE (openPreset (R"(<QuorelSampler>
  <ui width="812" height="375" bgColor="FF202830">
    <tab>
      <xyPad x="10" y="10" width="100" height="100" bgColor="FF000000" outlineColor="FF000000" markerDiameter="20"
             markerFillColor="FFFFFFFF" markerOutlineColor="FFFFFFFF" xValue="0.5" yValue="0.5"/>
      <menu x="130" y="10" width="120" height="40" value="0"><option name="Warm"/><option name="Cold"/></menu>
    </tab>
  </ui>
  <groups><group><sample path="Samples/tone.wav" loNote="0" hiNote="127" rootNote="69"/></group></groups>
</QuorelSampler>)"));

    // Bounds in pixels of the pictures at one scale. The row and text heights stay 0 if the menu's
    // list does not show the two rows expected.
    struct Measures
    {
        float scale;
        juce::Rectangle<int> pad, centred, cornered;
        juce::Rectangle<int> chevron;
        int rowHeight = 0, textHeight = 0;
    };

    const auto measure = [&] (int width, int height)
    {
        auto& screen = showEditor (width, height);
        Measures m { screen.performanceView.getUiScale(), {}, {}, {} };
        auto& pad = elementAt<QSXYPadUIElement> (tab(), 0).getPad();
        m.pad = pad.getLocalBounds();
        // The drag of the measure before moved it from the middle.
        auto values = tabNode().getChild (0);
        values.setProperty (QSIdentifiers::xValue, 0.5, nullptr);
        values.setProperty (QSIdentifiers::yValue, 0.5, nullptr);
        // Taken before the drag below, with the marker in the middle and nothing near it that
        // could cut it off.
        m.centred = brightBounds (qsui::paintComponent (pad), m.pad);
        qsui::saveSnapshot (*editor, "performance-view-pad-" + juce::String (width) + "x" + juce::String (height));

        // A drag beyond the pad's lower left corner takes the marker there, whole.
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        const juce::Point<float> beyond (-50.0f, (float) pad.getHeight() + 50.0f);
        // The press alone takes the marker to the corner; no drag event is needed between press
        // and release. The point lies 50 pixels outside at both sides, so both values are held at
        // 0.
        pad.mouseDown (qsui::mouseEvent (pad, beyond, left));
        pad.mouseUp (qsui::mouseEvent (pad, beyond, {}));
        EXPECT_EQ (pad.getXValue(), 0.0f);
        EXPECT_EQ (pad.getYValue(), 0.0f);
        m.cornered = brightBounds (qsui::paintComponent (pad), m.pad);

        // The menu's list, opened as a click on the box opens it.
        auto& box = elementAt<QSOptionsMenu> (tab(), 1).getComboBox();
        // Only the right half of the box is searched, which leaves the caption's bright text at
        // the left out of the chevron's bounds.
        m.chevron = brightBounds (qsui::paintComponent (box), box.getLocalBounds().withTrimmedLeft (box.getWidth() / 2));
        box.showPopup();
        // The popup opens as the current modal component, and its rows are its children, so the
        // wait lasts until at least two are there.
        EXPECT_TRUE (qstest::pumpUntil (
            []
            {
                auto* list = juce::Component::getCurrentlyModalComponent();
                return list != nullptr && list->getNumChildComponents() >= 2;
            },
            10000));

        if (auto* list = juce::Component::getCurrentlyModalComponent())
        {
            const auto picture =
                qsui::saveSnapshot (*list, "performance-view-menu-list-" + juce::String (width) + "x" + juce::String (height));
            std::vector<juce::Component*> rows;

            // Children less than 12 pixels high are not counted as rows.
            for (auto* row : list->getChildren())
                if (row->getHeight() >= 12)
                    rows.push_back (row);

            // Sorted from top to bottom, because the order of child components does not have to be
            // their order on screen. After this, index 1 is the second option.
            std::sort (rows.begin(), rows.end(), [] (auto* a, auto* b) { return a->getY() < b->getY(); });
            EXPECT_EQ (rows.size(), 2u);

            // "Cold", the row without the tick of the chosen one.
            if (rows.size() == 2)
            {
                m.rowHeight = rows[1]->getHeight();
                // Inside the list's outline, which runs down both its sides.
                m.textHeight = brightBounds (picture, rows[1]->getBoundsInParent().reduced (4, 0)).getHeight();
            }
        }

        juce::PopupMenu::dismissAllActiveMenus();
        // The next measurement looks for its list as the current modal component, so this one has
        // to be gone first; otherwise the old list could be measured again.
        EXPECT_TRUE (qstest::pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 10000));
        return m;
    };

    const auto native = measure (812, 375);
    qsui::closeEditor (*processor, editor);
    const auto doubled = measure (1624, 750);
    ASSERT_FLOAT_EQ (native.scale, 1.0f);
    ASSERT_FLOAT_EQ (doubled.scale, 2.0f);
    ASSERT_EQ (doubled.pad.getWidth(), 2 * native.pad.getWidth());

    // The marker: 20 pixels across at scale 1, drawn with a one-pixel line that it does not double.
    EXPECT_NEAR (native.centred.getWidth(), 21, 1) << native.centred.toString();
    EXPECT_NEAR (doubled.centred.getWidth(), 2 * native.centred.getWidth(), 2) << doubled.centred.toString();
    EXPECT_NEAR (doubled.centred.getHeight(), 2 * native.centred.getHeight(), 2) << doubled.centred.toString();
    EXPECT_NEAR (doubled.centred.getCentreX(), doubled.pad.getCentreX(), 1);

    for (const auto& m : { native, doubled })
    {
        SCOPED_TRACE (m.scale);
        // A marker cut off by the pad's edge would have smaller bounds here than in the middle, so
        // equal sizes mean that it is drawn whole. The two checks after these make sure that it
        // really went to the corner.
        EXPECT_EQ (m.cornered.getWidth(), m.centred.getWidth()) << m.cornered.toString();
        EXPECT_EQ (m.cornered.getHeight(), m.centred.getHeight()) << m.cornered.toString();
        EXPECT_LE (m.cornered.getX(), 1);
        EXPECT_GE (m.cornered.getBottom(), m.pad.getBottom() - 1);
    }

    // The box's chevron and its list.
    ASSERT_GT (native.chevron.getWidth(), 5);
    EXPECT_NEAR (doubled.chevron.getWidth(), 2 * native.chevron.getWidth(), 2) << native.chevron.toString();
    EXPECT_NEAR (doubled.chevron.getHeight(), 2 * native.chevron.getHeight(), 2) << native.chevron.toString();
    ASSERT_GT (native.textHeight, 5);
    EXPECT_NEAR (doubled.rowHeight, 2 * native.rowHeight, 3);
    EXPECT_NEAR (doubled.textHeight, 2 * native.textHeight, 2) << "at scale 1: " << native.textHeight;
}

TEST_F (PerformanceViewTest, ShowBoundingBoxesFromTheMenuBoxesEveryKindOfElementOverWhatItDraws)
{
    writeStrip (folder.getChildFile ("Images/strip.png"));
    writeSquare (folder.getChildFile ("Images/square.png"));
    ASSERT_NO_FATAL_FAILURE (openPreset (everyKindPreset));
    auto& screen = showEditor (812, 375);
    ASSERT_EQ (tab().getElements().size(), 10);

    // Finds the item by its text, submenus included, so the test does not depend on its id. The
    // result is 0 if there is no such item, which no selectable menu item uses.
    const auto menuItem = [&]
    {
        for (juce::PopupMenu::MenuItemIterator it (screen.getOptionsMenu().menu, true); it.next();)
            if (it.getItem().text == "Show Bounding Boxes")
                return it.getItem().itemID;
        return 0;
    };

    const auto plain = qsui::saveSnapshot (*editor, "performance-view-every-kind");
    ASSERT_GT (menuItem(), 0);
    // Hands the id to the handler as if the item had been chosen, without opening the menu. The
    // same call a second time switches the boxes off again.
    screen.handleOptionsMenuResult (menuItem());
    ASSERT_TRUE (screen.performanceView.getShowBoundingBoxes());
    const auto boxed = qsui::saveSnapshot (*editor, "performance-view-every-kind-bounding-boxes");

    // Inside, what the element drew shows through half red; its edge is red throughout.
    const auto halfRed = [] (juce::Colour under) { return under.interpolatedWith (juce::Colours::red, 0x80 / 255.0f); };
    // Allows three steps in each channel for the rounding of two separate ways of mixing the
    // colours.
    const auto near = [] (juce::Colour a, juce::Colour b)
    {
        return std::abs (a.getRed() - b.getRed()) <= 3 && std::abs (a.getGreen() - b.getGreen()) <= 3
               && std::abs (a.getBlue() - b.getBlue()) <= 3;
    };

    for (auto* element : tab().getElements())
    {
        const auto area = editor->getLocalArea (element, element->getLocalBounds());
        SCOPED_TRACE (element->getValueTree().getType().toString() + " at " + area.toString());
        // The inner sample point lies two pixels from the corner, so an element needs some width
        // and height for it to fall inside the edge.
        ASSERT_GE (area.getWidth(), 4);
        ASSERT_GE (area.getHeight(), 4);

        // A rectangle's bottom right corner lies just outside it, so one pixel is taken off in
        // both directions to reach the last pixel that belongs to the element.
        for (const auto& edge : { area.getTopLeft(), area.getBottomRight() - juce::Point<int> (1, 1),
                                  juce::Point<int> (area.getCentreX(), area.getY()) })
            EXPECT_EQ (boxed.getPixelAt (edge.x, edge.y).getARGB(), 0xffff0000u) << edge.toString();

        for (const auto& inside : { area.getCentre(), area.getTopLeft() + juce::Point<int> (2, 2) })
        {
            const auto under = plain.getPixelAt (inside.x, inside.y);
            const auto over = boxed.getPixelAt (inside.x, inside.y);
            EXPECT_TRUE (near (over, halfRed (under)))
                << inside.toString() << " under " << under.toDisplayString (true) << " boxed " << over.toDisplayString (true);
        }
    }

    screen.handleOptionsMenuResult (menuItem());
    EXPECT_FALSE (screen.performanceView.getShowBoundingBoxes());
    // The editor has to look exactly as it did before the boxes were first shown, pixel for pixel,
    // so nothing of them may be left behind.
    EXPECT_TRUE (qsui::samePixels (qsui::paintComponent (*editor), plain)) << "the boxes go again";
}
} // namespace

namespace
{
TEST_F (PerformanceViewTest, AnImportWithoutItsBackgroundImageReadsInTheLookAndFeelsColours)
{
    // An import names a background image that its folder does not have; its knobs' captions are
    // meant for that picture and would sit black on the editor's dark backdrop.
    const auto sfz = folder.getChildFile ("Imported.sfz");
    // A single region over all keys is enough for an import. The file has no interface of its own,
    // so the knobs counted below come from the import.
    sfz.replaceWithText ("<region> sample=Samples/tone.wav lokey=0 hikey=127 pitch_keycenter=69\n");
    ASSERT_TRUE (qsui::openPresetAndWait (*processor, sfz));
    auto& screen = showEditor (1000, 554);
    ASSERT_FALSE (screen.hasBackgroundImage());
    ASSERT_EQ (tab().getKnobs().size(), 7);

    const auto picture = qsui::saveSnapshot (*editor, "performance-view-imported-sfz");

    for (auto* k : tab().getKnobs())
    {
        // Caption and dial are turned into editor coordinates, because contrast is measured in the
        // picture of the whole editor, with the backdrop that actually lies behind them.
        const auto caption = editor->getLocalArea (&k->getLabel(), k->getLabel().getLocalBounds());
        const auto dial = editor->getLocalArea (&k->getSlider(), k->getSlider().getLocalBounds());
        EXPECT_GE (qsui::textContrast (picture, caption), 4.5) << k->getLabel().getText();
        EXPECT_GE (qsui::textContrast (picture, dial), 3.0) << k->getLabel().getText() << " dial";
    }

    // With a picture of its own behind it the preset's colours come back, and go again with it.
    const auto knobText = [&] { return knob (0).getLabel().findColour (juce::Label::textColourId).getARGB(); };
    auto ui = processor->parameters.state.getChildWithName (QSIdentifiers::ui);
    // The fixture's constructor has already written this picture, so the path leads to a real
    // file. The change is made on the message thread and is in effect on the next line.
    ui.setProperty (QSIdentifiers::bgImage, "Images/bg.png", nullptr);
    ASSERT_TRUE (screen.hasBackgroundImage());
    EXPECT_EQ (knobText(), 0xaa000000u);
    qsui::saveSnapshot (*editor, "performance-view-imported-sfz-own-background");
    ui.setProperty (QSIdentifiers::bgImage, "Images/none.png", nullptr);
    // No file of that name is written here, so the view is again without a picture and the caption
    // no longer has the preset's black at an alpha of 0xaa. The colour follows the picture really
    // found, not the mere presence of the attribute.
    EXPECT_NE (knobText(), 0xaa000000u);
}
} // namespace
