/*
 * Drives the shared widgets and the look and feel by calling their methods and hand-made mouse
 * events, then checks values, layout and painted pixels. A fixture holds the shared look and feel,
 * which as JUCE's default styles what each test builds. Most tests walk a table of inputs and
 * expected results with a fresh widget for each row, so no state passes from one row to the next.
 * Painted results go through the qsui helpers, where alpha tells drawn pixels from clear ones.
 */
#include "QSUiTestSupport.h"

#include "support/QSTestEnvironment.h"
#include "ui/QSFontHolder.h"
#include "ui/QSLabel.h"
#include "ui/QSLookAndFeel.h"
#include "ui/QSNumericInput.h"
#include "ui/QSSlider.h"
#include "ui/QSTextButton.h"
#include "ui/QSWebLinkButton.h"

#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>

/*
    The shared widgets as a screen uses them: built, laid out, driven through their mouse and
    value API and painted into images that the tests measure (and save for people to look at).
*/
namespace
{
// Holding the shared pointer keeps the look and feel alive, and so the default, for the whole
// test. The font holder is a singleton that outlives the fixture, so a reference is enough.
class WidgetTest : public ::testing::Test
{
protected:
    std::shared_ptr<QSLookAndFeel> lookAndFeel = QSLookAndFeel::getSharedInstance();
    QSFontHolder& fonts = *QSFontHolder::getInstance();
};

//==============================================================================
// Fonts and labels

TEST_F (WidgetTest, FontHolderGivesTheThreeWorkSansFacesAtHeightFourteen)
{
    for (const auto* font : { &fonts.regularFont, &fonts.boldFont, &fonts.lightFont })
    {
        EXPECT_EQ (font->getTypefaceName(), "Work Sans");
        EXPECT_FLOAT_EQ (font->getHeight(), 14.0f);
    }

    EXPECT_EQ (fonts.regularFont.getTypefaceStyle(), "Regular");
    EXPECT_EQ (fonts.boldFont.getTypefaceStyle(), "Bold");
    EXPECT_EQ (fonts.lightFont.getTypefaceStyle(), "Light");
    // A second request must return the same object, or widgets would work with fonts of their own.
    EXPECT_EQ (QSFontHolder::getInstance(), &fonts);
}

TEST_F (WidgetTest, LabelStylesPickTheirFace)
{
    const struct
    {
        int style;
        // The styles 3 and -1 lie outside the known ones and fall back to Regular.
        const char* face;
    } cases[] = { { 0, "Regular" }, { 1, "Light" }, { 2, "Bold" }, { 3, "Regular" }, { -1, "Regular" } };

    for (const auto& c : cases)
    {
        QSLabel label;
        label.setFontStyle (c.style);
        EXPECT_EQ (label.getFont().getTypefaceStyle(), c.face) << "style " << c.style;
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), 14.0f);
    }

    // A label whose style was never set has to look like style 0.
    QSLabel fresh;
    EXPECT_EQ (fresh.getFont().getTypefaceStyle(), "Regular");
}

TEST_F (WidgetTest, LabelFixedHeightsAreClampedAndZeroGivesTheFontsOwn)
{
    const struct
    {
        float set;
        // Values are held between 0.1 and 10000. Zero and negative ones are not clamped to 0.1 but
        // mean no fixed height, which brings back the 14 of the font.
        float expected;
    } cases[] = { { 20000.0f, 10000.0f }, { 0.01f, 0.1f }, { 22.0f, 22.0f }, { 0.0f, 14.0f }, { -3.0f, 14.0f } };

    for (const auto& c : cases)
    {
        QSLabel label;
        // A different height goes in first, so that a result of 14 shows a real return and not a
        // font nobody touched.
        label.setFontHeight (30.0f);
        label.setFontHeight (c.set);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), c.expected) << "height " << c.set;
    }
}

TEST_F (WidgetTest, LabelAutomaticHeightFollowsItsOwnHeight)
{
    // 0.6 x height, at most 16, at least 0.1; a label first laid out at height 0 keeps its font.
    const struct
    {
        int height;
        // 20 gives 0.6 x 20 = 12, while 40 would give 24 and is held at 16. A size of 100 x 0 is
        // no change of height for a new label, so the font stays at 14.
        float expected;
    } cases[] = { { 20, 12.0f }, { 40, 16.0f }, { 10, 6.0f }, { 0, 14.0f } };

    for (const auto& c : cases)
    {
        QSLabel label;
        label.setSize (100, c.height);
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), c.expected) << "height " << c.height;
    }

    QSLabel fixed;
    fixed.setFontHeight (9.0f);
    // Automatic sizing would give 16 at this height; the fixed 9 has to win.
    fixed.setSize (100, 40);
    EXPECT_FLOAT_EQ (fixed.getFont().getHeight(), 9.0f);

    // Back to automatic: the style's own height now, the automatic one from the next layout.
    fixed.setFontHeight (0.0f);
    EXPECT_FLOAT_EQ (fixed.getFont().getHeight(), 14.0f);
    // The height is still 40 and only the width changes, yet the font moves from 14 to 16: the
    // first layout after the return to automatic recomputes in any case.
    fixed.setSize (200, 40);
    EXPECT_FLOAT_EQ (fixed.getFont().getHeight(), 16.0f);
    fixed.setSize (200, 20);
    EXPECT_FLOAT_EQ (fixed.getFont().getHeight(), 12.0f);

    // Only a change of height recomputes it: a font set by hand survives a change of width.
    fixed.setFont (fixed.getFont().withHeight (5.0f));
    // The height stays 20, so the automatic 12 is not put back over the 5.
    fixed.setSize (300, 20);
    EXPECT_FLOAT_EQ (fixed.getFont().getHeight(), 5.0f);
}

TEST_F (WidgetTest, TurnedLabelsDrawTheirTextAcrossTheirLength)
{
    const struct
    {
        int orientation;
        int width;
        int height;
        // Tells whether the drawn text should be taller than wide, which is how a quarter turn
        // shows in the pixels.
        bool tall;
    } cases[] = { { QSLabel::horizontal, 100, 20, false },
                  { QSLabel::readsUpwards, 20, 100, true },
                  { QSLabel::readsDownwards, 20, 100, true } };

    juce::Component strip;
    strip.setSize (260, 100);
    int x = 0;

    for (const auto& c : cases)
    {
        // The strip keeps plain pointers to its children and does not own them; deleteAllChildren
        // at the end frees these labels.
        auto* label = new QSLabel ({}, "CUTOFF");
        label->orientation = c.orientation;
        label->setColour (juce::Label::textColourId, juce::Colours::white);
        label->setJustificationType (juce::Justification::centred);
        label->setBounds (x, 0, c.width, c.height);
        strip.addAndMakeVisible (label);
        // Leaves a gap of 20, so the labels start at 0, 120 and 160 and end at 180, inside the 260
        // of the strip.
        x += c.width + 20;

        // Each label is painted by itself, so the bounds are in its own coordinates and its
        // neighbours cannot add pixels.
        const auto text = qsui::opaqueBounds (qsui::paintComponent (*label));
        ASSERT_FALSE (text.isEmpty());
        EXPECT_EQ (text.getHeight() > text.getWidth(), c.tall) << "orientation " << c.orientation << " " << text.toString();
        // Centred in the label in both directions, within two pixels.
        EXPECT_NEAR (text.getCentreX(), c.width / 2, 2) << "orientation " << c.orientation;
        EXPECT_NEAR (text.getCentreY(), c.height / 2, 2) << "orientation " << c.orientation;
    }

    qsui::saveSnapshot (strip, "labels-orientations");
    strip.deleteAllChildren();
}

TEST_F (WidgetTest, DisabledLabelDrawsItsTextAtHalfAlphaAndAnEmptyOneOnlyItsFrame)
{
    QSLabel label ({}, "VOLUME");
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setSize (100, 30);

    // The bound is a little under 0xff, since smoothed letters need not contain a fully opaque
    // pixel.
    EXPECT_GE (qsui::maxAlpha (qsui::paintComponent (label)), 0xf0);
    label.setEnabled (false);
    // Half of 0xff is about 0x80; the 2 allows for rounding while blending.
    EXPECT_NEAR (qsui::maxAlpha (qsui::paintComponent (label)), 0x80, 2);

    QSLabel empty;
    empty.setColour (juce::Label::outlineColourId, juce::Colours::red);
    empty.setSize (50, 20);
    const auto image = qsui::paintComponent (empty);
    // The first column at mid height belongs to the frame, and the centre must stay clear as there
    // is no text or fill.
    EXPECT_EQ (image.getPixelAt (0, 10).getRed(), 0xff);
    EXPECT_EQ (image.getPixelAt (25, 10).getAlpha(), 0);
}

//==============================================================================
// Slider

TEST_F (WidgetTest, SliderSnapsDraggedValuesByMode)
{
    const struct
    {
        int mode;
        double value;
        bool shift;
        bool defeat;
        // The decimal modes cut towards zero: 3.99 gives 3, -0.5 gives 0 and -1.27 gives -1.2.
        // Stop points take the nearest one, with a tie going to the lower: 7.5 gives 5, 7.6 gives
        // 10. An unknown mode such as 9 leaves the value alone. Shift lifts the snapping only
        // where defeat is set.
        double expected;
    } cases[] = {
        { QSSlider::snapWhole, 3.99, false, true, 3.0 },
        { QSSlider::snapWhole, -0.5, false, true, 0.0 },
        { QSSlider::snapTenths, -1.27, false, true, -1.2 },
        { QSSlider::snapHundredths, 0.12999, false, true, 0.12 },
        { QSSlider::snapThousandths, 2.34567, false, true, 2.345 },
        { QSSlider::snapStopPoints, 7.5, false, true, 5.0 },
        { QSSlider::snapStopPoints, 7.6, false, true, 10.0 },
        { QSSlider::snapStopPoints, -40.0, false, true, 0.0 },
        { QSSlider::snapNone, 3.99, false, true, 3.99 },
        { 9, 3.99, false, true, 3.99 },
        { QSSlider::snapWhole, 3.99, true, true, 3.99 },
        { QSSlider::snapStopPoints, 7.6, true, true, 7.6 },
        { QSSlider::snapWhole, 3.99, true, false, 3.0 },
    };

    for (const auto& c : cases)
    {
        QSSlider slider;
        slider.snapMode = c.mode;
        slider.defeatSnapWithShift = c.defeat;
        // The stop points are set in every row, so the other modes must also prove that they
        // ignore them.
        slider.setSnapStopPoints ({ 0.0f, 5.0f, 10.0f });
        // Fractions such as 0.12 have no exact binary form, hence the tolerance.
        EXPECT_NEAR (slider.snapDraggedValue (c.value, c.shift), c.expected, 1e-9)
            << "mode " << c.mode << " value " << c.value << " shift " << c.shift;
    }

    // Without stop points the answer is 0, whatever the value; with a single one everything lands
    // on it, however far away.
    QSSlider empty;
    empty.snapMode = QSSlider::snapStopPoints;
    EXPECT_EQ (empty.snapDraggedValue (7.0, false), 0.0);
    empty.setSnapStopPoints ({ 3.0f });
    EXPECT_EQ (empty.snapDraggedValue (-70.0, false), 3.0);
}

TEST_F (WidgetTest, SliderSnapsADragButNotAValueSetFromCode)
{
    QSSlider slider;
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // No interval is given, so the range is continuous and a whole number after the drag can only
    // come from the snapping.
    slider.setRange (0.0, 10.0);
    slider.setBounds (0, 0, 110, 20);
    slider.snapMode = QSSlider::snapWhole;

    slider.setValue (2.5);
    // Code may set values between the steps; setValue must not pass through the drag snapping.
    EXPECT_EQ (slider.getValue(), 2.5);

    const auto none = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // Press, drag and release go in the order a mouse would send them; the drag relies on what the
    // press recorded.
    slider.mouseDown (qsui::mouseEvent (slider, { 10.0f, 10.0f }, none));
    slider.mouseDrag (qsui::mouseEvent (slider, { 73.0f, 10.0f }, none, 1, true));
    slider.mouseUp (qsui::mouseEvent (slider, { 73.0f, 10.0f }, none));

    // Shows that the drag moved the value at all; without it a slider that ignored the mouse could
    // pass the next check by chance. The exact value is left open, as it depends on the track's
    // margins.
    EXPECT_GT (slider.getValue(), 2.5);
    EXPECT_EQ (slider.getValue(), std::trunc (slider.getValue()));
}

TEST_F (WidgetTest, SliderRightClickTellsItsListenersOnReleaseAndLeavesTheValue)
{
    // Counts both kinds of call, so one gesture can show that it was reported as a right-click and
    // not as a change as well.
    struct Counter : QSSlider::Listener
    {
        void sliderValueChanged (juce::Slider*) override { ++changes; }
        void sliderRightClicked (QSSlider*, const juce::MouseEvent&) override { ++rightClicks; }
        int changes = 0;
        int rightClicks = 0;
    } counter;

    QSSlider slider;
    slider.setRange (0.0, 10.0);
    slider.setValue (4.0);
    slider.setBounds (0, 0, 110, 20);
    slider.addListener (&counter);

    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    slider.mouseDown (qsui::mouseEvent (slider, { 100.0f, 10.0f }, right));
    // The press alone reports nothing; the report belongs to the release.
    EXPECT_EQ (counter.rightClicks, 0);
    // The pointer crosses nearly the whole 110 wide slider, so a right drag taken for a left one
    // would move the value far from 4.
    slider.mouseDrag (qsui::mouseEvent (slider, { 5.0f, 10.0f }, right, 1, true));
    slider.mouseUp (qsui::mouseEvent (slider, { 5.0f, 10.0f }, right));

    EXPECT_EQ (counter.rightClicks, 1);
    EXPECT_EQ (counter.changes, 0);
    EXPECT_EQ (slider.getValue(), 4.0);
    // The slider holds the listener by pointer only, so it is taken off before the counter goes.
    slider.removeListener (&counter);
}

TEST_F (WidgetTest, FilmStripSkinShowsTheFrameOfTheValue)
{
    const struct
    {
        int w;
        int h;
        bool horizontal;
        double proportion;
        // A strip of 5000 with 100 frames has frames of 50. The index is the proportion times 99,
        // cut to a whole number: 1.0 gives frame 99 at 4950, and 0.5 gives 49.5, so frame 49 at
        // 2450. The odd pixel in 5001 is left over at the end and moves nothing.
        juce::Rectangle<int> expected;
    } cases[] = {
        { 50, 5000, false, 1.0, { 0, 4950, 50, 50 } }, { 50, 5000, false, 0.5, { 0, 2450, 50, 50 } },
        { 50, 5000, false, 0.0, { 0, 0, 50, 50 } },    { 50, 5001, false, 1.0, { 0, 4950, 50, 50 } },
        { 5000, 40, true, 1.0, { 4950, 0, 50, 40 } },  { 5000, 40, true, 0.5, { 2450, 0, 50, 40 } },
    };

    for (const auto& c : cases)
    {
        QSSlider slider;
        slider.setRange (0.0, 1.0);
        slider.setValue (c.proportion);
        slider.customSkinImage = juce::Image (juce::Image::ARGB, c.w, c.h, true);
        slider.customSkinNumFrames = 100;
        slider.customSkinHorizontal = c.horizontal;
        // Image and frame count alone do not switch the skin on; setUseCustomSkin has to be called
        // as well.
        EXPECT_TRUE (slider.getCurrentSkinFrame().isEmpty());
        slider.setUseCustomSkin (true);
        EXPECT_EQ (slider.getCurrentSkinFrame(), c.expected) << c.w << "x" << c.h << " at " << c.proportion;
    }

    // No frames or no image: the look and feel draws.
    QSSlider noFrames;
    // The skin is on and has an image; only the frame count was left at its default, and that is
    // enough to give an empty frame.
    noFrames.setUseCustomSkin (true);
    noFrames.customSkinImage = juce::Image (juce::Image::ARGB, 50, 50, true);
    EXPECT_TRUE (noFrames.getCurrentSkinFrame().isEmpty());
}

TEST_F (WidgetTest, FilmStripFrameIsWhatThePaintShows)
{
    // Frame i of a strip is filled with grey level i: the painted slider shows exactly one.
    juce::Image strip (juce::Image::ARGB, 10, 100, true);
    {
        juce::Graphics g (strip);
        for (int i = 0; i < 10; ++i)
        {
            // Frame 0 is black and frame 9 is 9 / 9, so white; these are the two values read back
            // below.
            g.setColour (juce::Colour::greyLevel ((float) i / 9.0f));
            g.fillRect (0, i * 10, 10, 10);
        }
    }

    QSSlider slider;
    slider.setRange (0.0, 1.0);
    slider.setValue (1.0);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setSize (30, 30);
    slider.customSkinImage = strip;
    slider.customSkinNumFrames = 10;
    slider.setUseCustomSkin (true);

    // The frame of 10 x 10 is smaller than the slider of 30 x 30, so the centre is read, where the
    // skin has to cover it.
    EXPECT_EQ (qsui::paintComponent (slider).getPixelAt (15, 15).getRed(), 0xff);
    slider.setValue (0.0);
    EXPECT_EQ (qsui::paintComponent (slider).getPixelAt (15, 15).getRed(), 0x00);
}

//==============================================================================
// Numeric input

TEST_F (WidgetTest, NumericInputLaysOutItsCaptionAndValue)
{
    const struct
    {
        int w;
        int h;
        bool horizontal;
        juce::Rectangle<int> label;
        // Upright, two rows of 17 meet at half the height: for 60 the caption fills 13 to 30 and
        // the value 30 to 47. At 20 the caption starts at -7, so it is cut off and not squeezed.
        // Side by side, the value takes 100 but at most half the width, so 150 gives 75 each, and
        // the row sits at (40 - 17) / 2 = 11.
        juce::Rectangle<int> slider;
    } cases[] = {
        { 100, 60, false, { 0, 13, 100, 17 }, { 0, 30, 100, 17 } },
        { 100, 20, false, { 0, -7, 100, 17 }, { 0, 10, 100, 17 } },
        { 300, 40, true, { 0, 11, 200, 17 }, { 200, 11, 100, 17 } },
        { 150, 40, true, { 0, 11, 75, 17 }, { 75, 11, 75, 17 } },
    };

    for (const auto& c : cases)
    {
        QSNumericInput input;
        // The upright layout is the default, so it is left unset and thereby tested as well.
        if (c.horizontal)
            input.setLayoutStyle (QSNumericInput::layoutHorizontal);
        input.setSize (c.w, c.h);
        EXPECT_EQ (input.getLabel().getBounds(), c.label) << c.w << "x" << c.h;
        EXPECT_EQ (input.getSlider().getBounds(), c.slider) << c.w << "x" << c.h;
    }
}

TEST_F (WidgetTest, NumericInputDoubleClickReturnsToItsValueOnlyWhenGiven)
{
    struct Changes : QSNumericInput::Listener
    {
        void numericInputValueChanged (QSNumericInput*, double v) override { values.add (v); }
        void numericInputRightClicked (QSNumericInput*, const juce::MouseEvent&) override { ++rightClicks; }
        juce::Array<double> values;
        int rightClicks = 0;
    } changes;

    QSNumericInput input;
    input.setNormalisableRange ({ 0.0, 127.0 });
    input.setSize (100, 60);
    // Set silently and before the listener is added, so the list of changes starts empty.
    input.setValue (30.0, juce::dontSendNotification);
    input.addListener (&changes);

    auto& caption = input.getLabel();
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    // Called through the base class, where mouseDoubleClick is public; being virtual, it still
    // reaches the caption's own handler.
    static_cast<juce::Component&> (caption).mouseDoubleClick (qsui::mouseEvent (caption, { 5.0f, 5.0f }, left, 2));
    // The same double-click as the input itself sees it, with the position moved into its
    // coordinates.
    input.mouseDoubleClick (qsui::mouseEvent (caption, { 5.0f, 5.0f }, left, 2).getEventRelativeTo (&input));
    // A change may be reported through the message loop, so it gets time to arrive before its
    // absence is checked.
    qstest::pumpFor (20);
    EXPECT_EQ (input.getValue(), 30.0);
    EXPECT_TRUE (changes.values.isEmpty());

    input.setDoubleClickReturnValue (127.0);
    input.mouseDoubleClick (qsui::mouseEvent (input, { 5.0f, 20.0f }, left, 2));
    // Waits for the report and uses ASSERT, as the later count of 1 has no meaning if this one
    // never came.
    ASSERT_TRUE (qstest::pumpUntil ([&] { return changes.values.size() == 1; }, 10000));
    EXPECT_EQ (input.getValue(), 127.0);

    // Already there: no second change.
    input.mouseDoubleClick (qsui::mouseEvent (input, { 5.0f, 20.0f }, left, 2));
    qstest::pumpFor (20);
    EXPECT_EQ (changes.values.size(), 1);

    // A right-click on the value: one report, no change.
    auto& slider = input.getSlider();
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    // The right-click lands on the inner slider, so the input has to pass the report on to its own
    // listeners.
    slider.mouseDown (qsui::mouseEvent (slider, { 10.0f, 5.0f }, right));
    slider.mouseUp (qsui::mouseEvent (slider, { 10.0f, 5.0f }, right));
    EXPECT_EQ (changes.rightClicks, 1);
    EXPECT_EQ (input.getValue(), 127.0);
    input.removeListener (&changes);
}

TEST_F (WidgetTest, NumericInputWithIntegerSnappingIsNotSnappedWhileShiftIsHeld)
{
    QSNumericInput tune;
    tune.setNormalisableRange ({ -36.0, 36.0 });
    tune.setIntegerDragSnapping();
    tune.setDefeatSnapWithShift();

    // The inner slider is asked directly, which shows that both settings of the input reach it:
    // 2.7 is cut to 2, and with Shift it stays 2.7.
    EXPECT_EQ (tune.getSlider().snapDraggedValue (2.7, false), 2.0);
    EXPECT_EQ (tune.getSlider().snapDraggedValue (2.7, true), 2.7);
}

//==============================================================================
// Look and feel

TEST_F (WidgetTest, LookAndFeelColours)
{
    const struct
    {
        int id;
        // Written as alpha, red, green and blue, so 0x8c000000 is black at 140 of 255, and
        // 0x00000000 leaves the thumb and the combo box outline undrawn.
        juce::uint32 argb;
    } cases[] = {
        { juce::TextButton::buttonColourId, 0x8c000000 },
        { juce::TooltipWindow::backgroundColourId, 0xffe3e3e3 },
        { juce::TooltipWindow::outlineColourId, 0xffb2b2b2 },
        { juce::Slider::thumbColourId, 0x00000000 },
        { juce::Slider::rotarySliderFillColourId, 0xff808080 },
        { juce::ComboBox::backgroundColourId, 0x8c000000 },
        { juce::ComboBox::outlineColourId, 0x00000000 },
        { juce::KeyboardComponentBase::upDownButtonBackgroundColourId, 0xffd9d9d9 },
        { juce::PopupMenu::backgroundColourId, 0x8c000000 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x8c484848 },
        { juce::ListBox::backgroundColourId, 0xd0000000 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lookAndFeel->findColour (c.id).getARGB(), c.argb) << std::hex << "colour id 0x" << c.id;
}

TEST_F (WidgetTest, SharedLookAndFeelLivesAsLongAsItsHoldersAndIsTheDefault)
{
    // Asking again must join the living instance, not make a second one.
    auto second = QSLookAndFeel::getSharedInstance();
    EXPECT_EQ (second.get(), lookAndFeel.get());
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), lookAndFeel.get());

    // A weak pointer does not count as a holder, so it can tell when the object is gone without
    // keeping it alive.
    std::weak_ptr<QSLookAndFeel> watch = lookAndFeel;
    lookAndFeel.reset();
    EXPECT_FALSE (watch.expired());
    // This was the last holder. The test builds no widgets, since one that held a reference of its
    // own would keep the object alive here.
    second.reset();
    EXPECT_TRUE (watch.expired());
    // The default must not go on pointing at the destroyed object. The cast asks for the kind and
    // not the address, as a new object could get the old address.
    EXPECT_EQ (dynamic_cast<QSLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    // Gives the fixture a holder again and shows that a new instance can be made after the old one
    // died, and becomes the default.
    lookAndFeel = QSLookAndFeel::getSharedInstance();
    EXPECT_NE (lookAndFeel, nullptr);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), lookAndFeel.get());
}

TEST_F (WidgetTest, ButtonsDrawFlatAndFadeByTheirDisabledOpacity)
{
    const struct
    {
        const char* what;
        bool qsButton;
        float opacity;
        bool enabled;
        // The fill has alpha 0x8c = 140. A plain disabled button halves it to 70 = 0x46; at an
        // opacity of 0.2 it is 28 = 0x1c. The opacity must have no effect while the button is
        // enabled.
        int expectedAlpha;
    } cases[] = {
        { "enabled", false, 0.5f, true, 0x8c },
        { "disabled plain", false, 0.5f, false, 0x46 },
        { "disabled QSTextButton at 0.2", true, 0.2f, false, 0x1c },
        { "enabled QSTextButton at 0.2", true, 0.2f, true, 0x8c },
    };

    for (const auto& c : cases)
    {
        std::unique_ptr<juce::TextButton> button;

        if (c.qsButton)
        {
            auto qs = std::make_unique<QSTextButton>();
            // Set before the move, as the base class pointer no longer gives access to this field.
            qs->disabledOpacity = c.opacity;
            button = std::move (qs);
        }
        else
        {
            button = std::make_unique<juce::TextButton>();
        }

        button->setSize (60, 30);
        button->setEnabled (c.enabled);
        const auto image = qsui::paintComponent (*button);

        // Square corners and no outline: the corner pixel is the fill itself.
        EXPECT_NEAR (image.getPixelAt (0, 0).getAlpha(), c.expectedAlpha, 2) << c.what;
        EXPECT_NEAR (image.getPixelAt (30, 15).getAlpha(), c.expectedAlpha, 2) << c.what;
    }

    // Hover and press contrast the dark fill: lighter, more so when pressed.
    juce::TextButton button;
    button.setSize (60, 30);
    // A juce::Image shares its pixels when copied, so createCopy is needed to get three pictures
    // and not one drawn over three times.
    juce::Image normal (juce::Image::ARGB, 60, 30, true), over (normal.createCopy()), down (normal.createCopy());
    {
        juce::Graphics g (normal);
        // The last two arguments are hover and press. The drawing method is called directly, so no
        // mouse is needed to bring the button into either state.
        lookAndFeel->drawButtonBackground (g, button, juce::Colour (0x8c000000), false, false);
    }
    {
        juce::Graphics g (over);
        lookAndFeel->drawButtonBackground (g, button, juce::Colour (0x8c000000), true, false);
    }
    {
        juce::Graphics g (down);
        lookAndFeel->drawButtonBackground (g, button, juce::Colour (0x8c000000), false, true);
    }
    EXPECT_LT (normal.getPixelAt (5, 5).getBrightness(), over.getPixelAt (5, 5).getBrightness());
    EXPECT_LT (over.getPixelAt (5, 5).getBrightness(), down.getPixelAt (5, 5).getBrightness());
}

TEST_F (WidgetTest, ButtonCaptionsAreBoldAndWebLinksRegularUnderlined)
{
    const struct
    {
        int height;
        // The caption follows the labels' rule: 0.6 of the height, at most 16.
        float expected;
    } cases[] = { { 20, 12.0f }, { 40, 16.0f }, { 10, 6.0f } };

    juce::TextButton plain;
    QSWebLinkButton link;

    for (const auto& c : cases)
    {
        const auto bold = lookAndFeel->getTextButtonFont (plain, c.height);
        EXPECT_FLOAT_EQ (bold.getHeight(), c.expected);
        EXPECT_EQ (bold.getTypefaceStyle(), "Bold");
        EXPECT_FALSE (bold.isUnderlined());

        // The same method gets both buttons, so the difference has to come from the kind of button
        // passed in.
        const auto web = lookAndFeel->getTextButtonFont (link, c.height);
        EXPECT_FLOAT_EQ (web.getHeight(), c.expected);
        EXPECT_EQ (web.getTypefaceStyle(), "Regular");
        EXPECT_TRUE (web.isUnderlined());
    }
}

TEST_F (WidgetTest, AWebLinkIsOnlyItsCaptionInItsLinkGrey)
{
    juce::TextButton plain ("Forgot password");
    QSWebLinkButton link;
    link.setButtonText ("Forgot password");
    EXPECT_EQ (link.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff808080));
    EXPECT_EQ (link.findColour (juce::TextButton::textColourOnId), juce::Colour (0xff555555));

    // The cast gives both entries one pointer type, which the braced list needs.
    for (auto* button : { &plain, static_cast<juce::TextButton*> (&link) })
    {
        button->setLookAndFeel (lookAndFeel.get());
        button->setBounds (0, 0, 150, 30);
    }

    // The plain button fills its face; the link leaves all but its letters clear, and those are
    // drawn in its grey.
    const auto face = qsui::paintComponent (plain);
    const auto caption = qsui::paintComponent (link);
    EXPECT_GT (face.getPixelAt (2, 2).getAlpha(), 0x40);
    // Exactly 0 is asked for near two opposite corners, so even a faint fill would fail.
    EXPECT_EQ (caption.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (caption.getPixelAt (148, 28).getAlpha(), 0);

    // The high threshold keeps the cores of the letters and drops their smoothed edges.
    const auto letters = qsui::opaqueBounds (caption, 0xc0);
    EXPECT_FALSE (letters.isEmpty());
    EXPECT_LT (letters.getWidth(), 150);
    // With a threshold of 0 every trace of drawing counts, so this height shows that nothing spans
    // the button from top to bottom.
    EXPECT_LT (qsui::opaqueBounds (caption, 0).getHeight(), 30);

    // Only fully opaque pixels are compared, since a smoothed edge need not read back as the exact
    // grey. One match is enough.
    bool foundLinkGrey = false;
    for (int y = letters.getY(); y < letters.getBottom(); ++y)
        for (int x = letters.getX(); x < letters.getRight(); ++x)
            if (const auto pixel = caption.getPixelAt (x, y); pixel.getAlpha() == 0xff)
                foundLinkGrey = foundLinkGrey || (pixel.getRed() == 0x80 && pixel.getGreen() == 0x80 && pixel.getBlue() == 0x80);
    EXPECT_TRUE (foundLinkGrey);

    // The buttons let go of the look and feel before it can be released; JUCE expects no component
    // to be using one that is deleted.
    for (auto* button : { &plain, static_cast<juce::TextButton*> (&link) })
        button->setLookAndFeel (nullptr);
}

TEST_F (WidgetTest, ComboBoxChevronSitsByItsJustification)
{
    const struct
    {
        juce::Justification justification;
        int left;
        // The chevron is 8 wide and sits opposite the text: right-justified text puts it at 8 to
        // 16, left-justified text at 181 to 189 of 200.
        int right;
    } cases[] = {
        { juce::Justification::centredRight, 8, 16 },
        { juce::Justification::centredLeft, 200 - 19, 200 - 11 },
    };

    for (const auto& c : cases)
    {
        juce::ComboBox box;
        box.setSize (200, 30);
        box.setJustificationType (c.justification);
        // A clear background leaves the chevron as the only thing opaqueBounds can find.
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colours::transparentBlack);
        box.setColour (juce::ComboBox::arrowColourId, juce::Colours::white);

        juce::Image image (juce::Image::ARGB, 200, 30, true);
        {
            juce::Graphics g (image);
            // The button rectangle is passed as zeros, so the place of the chevron has to come
            // from the width and the justification.
            lookAndFeel->drawComboBox (g, 200, 30, false, 0, 0, 0, 0, box);
        }

        const auto chevron = qsui::opaqueBounds (image);
        EXPECT_NEAR (chevron.getX(), c.left, 1);
        EXPECT_NEAR (chevron.getRight(), c.right, 1);
    }
}

TEST_F (WidgetTest, RotaryGeometryScalesWithTheDrawingScale)
{
    const struct
    {
        float scale;
        float bounds;
        float line;
        float arc;
    } cases[] = { { 1.0f, 80.0f, 8.0f, 36.0f }, { 2.0f, 60.0f, 16.0f, 22.0f }, { 6.0f, 0.0f, 0.0f, 0.0f } };

    for (const auto& c : cases)
    {
        const auto g = QSLookAndFeel::rotaryGeometry ({ 0.0f, 0.0f, 100.0f, 100.0f }, c.scale);
        EXPECT_FLOAT_EQ (g.bounds.getWidth(), c.bounds) << "scale " << c.scale;
        EXPECT_FLOAT_EQ (g.lineWidth, c.line) << "scale " << c.scale;
        EXPECT_FLOAT_EQ (g.arcRadius, c.arc) << "scale " << c.scale;
    }

    // The value arc is drawn in the fill colour: a knob at its top value shows grey on its right.
    QSSlider knob;
    knob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    knob.setRange (0.0, 1.0);
    knob.setValue (1.0);
    knob.setSize (100, 100);
    const auto image = qsui::saveSnapshot (knob, "rotary-knob");
    // With an arc radius of 36 around (50, 50), this pixel lies in the middle of the line, where
    // smoothing does not touch its colour.
    EXPECT_EQ (image.getPixelAt (86, 50).getARGB(), 0xff808080);
}

TEST_F (WidgetTest, MenuRowsTakeTheHighlightOfTheirTargetComponent)
{
    juce::Component target;
    // The colour is set on the component the menu belongs to, not on the look and feel, so the row
    // must look it up there.
    target.setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colours::red);

    juce::PopupMenu::Item item ("Open...");
    juce::Image image (juce::Image::ARGB, 200, 24, true);
    {
        juce::Graphics g (image);
        lookAndFeel->drawPopupMenuItemWithOptions (g, { 0, 0, 200, 24 }, true, item,
                                                   juce::PopupMenu::Options().withTargetComponent (&target));
    }
    // Read near the right end, past the short caption, where only the highlight is drawn.
    EXPECT_EQ (image.getPixelAt (190, 12).getARGB(), juce::Colours::red.getARGB());
    // Red at full alpha reads back exactly, but a translucent colour does not: 0x48 = 72 at alpha
    // 140 is stored as 39 or 40 and comes back as 71 or 73.
    const auto sameColour = [] (juce::Colour a, juce::Colour b)
    {
        // Read back from a premultiplied image: each channel within one step.
        return std::abs (a.getRed() - b.getRed()) <= 1 && std::abs (a.getGreen() - b.getGreen()) <= 1
               && std::abs (a.getBlue() - b.getBlue()) <= 1 && a.getAlpha() == b.getAlpha();
    };

    juce::Image own (juce::Image::ARGB, 200, 24, true);
    {
        juce::Graphics g (own);
        // Without a target component the highlight comes from the look and feel itself.
        lookAndFeel->drawPopupMenuItemWithOptions (g, { 0, 0, 200, 24 }, true, item, juce::PopupMenu::Options());
    }
    EXPECT_TRUE (sameColour (own.getPixelAt (190, 12), juce::Colour (0x8c484848)));
}

TEST_F (WidgetTest, LongTooltipsBreakIntoBalancedLinesWithinTheirWidth)
{
    const auto text = juce::String ("Turns the filter's cutoff with the key played, so higher notes sound brighter. ")
                      + "Hold Shift while dragging to move it freely between the marks.";
    const auto layout = QSLookAndFeel::layoutTooltipText (text, juce::Colours::black);

    // The text is too long for one line, so this shows that it wraps; the next check alone would
    // not.
    EXPECT_GT (layout.getNumLines(), 1);
    EXPECT_LE (layout.getWidth(), QSLookAndFeel::tooltipMaxWidth);

    const auto shortLayout = QSLookAndFeel::layoutTooltipText ("Cutoff", juce::Colours::black);
    // A short text must stay on one line.
    EXPECT_EQ (shortLayout.getNumLines(), 1);
}

TEST_F (WidgetTest, WidgetSheetScreenshot)
{
    juce::Component sheet;
    sheet.setSize (420, 200);

    // An opaque ground behind the widgets, as most of them draw translucent fills that would be
    // hard to judge on a clear picture.
    struct Fill : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff3a4a5a)); }
    } fill;
    fill.setBounds (sheet.getLocalBounds());
    // Added first, so it lies behind everything that follows. The children live on the stack after
    // the sheet, so they are destroyed before it and take themselves out of it.
    sheet.addAndMakeVisible (fill);

    QSNumericInput volume;
    volume.setLabelText ("VOLUME");
    volume.setNormalisableRange ({ -100.0, 12.0 });
    volume.setTextValueSuffix (" dB");
    volume.getSlider().setNumDecimalPlacesToDisplay (2);
    volume.setFontHeight (20);
    volume.setValue (-6.0, juce::dontSendNotification);
    volume.setBounds (10, 10, 80, 50);
    sheet.addAndMakeVisible (volume);

    QSNumericInput region;
    region.setLabelText ("LOOP START");
    region.setHorizontalLayout();
    region.setLabelFontHeight (17.0f);
    region.setBounds (100, 10, 300, 40);
    sheet.addAndMakeVisible (region);

    juce::TextButton browse ("BROWSE");
    browse.setBounds (10, 80, 160, 50);
    sheet.addAndMakeVisible (browse);

    QSTextButton faded ("DISABLED");
    faded.disabledOpacity = 0.2f;
    faded.setEnabled (false);
    faded.setBounds (180, 80, 100, 30);
    sheet.addAndMakeVisible (faded);

    juce::ComboBox combo;
    combo.addItem ("Sine", 1);
    combo.addItem ("Saw", 2);
    combo.setSelectedId (2);
    combo.setBounds (290, 80, 120, 30);
    sheet.addAndMakeVisible (combo);

    QSLabel caption ({}, "Work Sans Light caption");
    caption.setFontStyle (QSLabel::styleLight);
    caption.setColour (juce::Label::textColourId, juce::Colours::white);
    caption.setBounds (10, 150, 300, 30);
    sheet.addAndMakeVisible (caption);

    const auto image = qsui::saveSnapshot (sheet, "widgets");
    // The sheet is made for the eye, so only its width is checked; the tests above measure the
    // details.
    EXPECT_EQ (image.getWidth(), 420);
}
} // namespace
