/*
 * Tests the parts of the keyboard row one at a time, without the editor around them. The blur is
 * compared byte for byte with a slow direct calculation; the keyboard is fed made-up key states
 * and read back through its octave, its lowest key and its painted pixels. The two strips share
 * one processor's state, so a move of a strip is checked in the MIDI of the next block, and
 * incoming MIDI in the strips' values. The meter is stepped by calling its timer callback by hand.
 */
#include "QSUiTestSupport.h"

#include "core/QSIdentifiers.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSProcessorRender.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSKeyboardColourRange.h"
#include "ui/QSLookAndFeel.h"
#include "ui/QSMidiKeyboardComponent.h"
#include "ui/QSModWheelSlider.h"
#include "ui/QSPitchBendSlider.h"
#include "ui/QSStackBlur.h"
#include "ui/QSVolumeMeter.h"

#include <gtest/gtest.h>

#include <vector>

/*
    The pieces of the main screen's keyboard row and header that stand on their own: the keyboard
    with its colours and octave keys, the pitch-bend and mod-wheel strips on the processor's shared
    state (checked in the MIDI its blocks carry), the level meter and the background blur.
*/
namespace
{
//==============================================================================
// Background blur

/** What a stack blur of radius 100 computes, written the slow way: each output is the
    triangle-weighted sum of the line's pixels within 100 of it (ends repeated), divided as the
    blur divides. Rows first, then columns of the result. */
std::vector<juce::uint8> referenceBlur (std::vector<juce::uint8> pixels, int width, int height, int channels)
{
    // The window is 201 pixels wide with weights 1 up to 101 and down to 1 again, which add up to
    // 101 x 101 = 10201.
    constexpr int r = 100;
    // Returns a reference, so the same lambda serves for reading and writing. Pixels lie row by
    // row with their channels side by side.
    auto at = [&] (int x, int y, int c) -> juce::uint8& { return pixels[(size_t) ((y * width + x) * channels + c)]; };

    // get maps a line, a position on it and a channel to a byte, which lets one loop blur rows and
    // columns alike.
    auto blurLines = [&] (int lines, int length, auto&& get)
    {
        // Results are written back in place, so each line is copied first; otherwise later pixels
        // would average neighbours that are already blurred.
        std::vector<juce::uint8> line ((size_t) length);

        for (int l = 0; l < lines; ++l)
            for (int c = 0; c < channels; ++c)
            {
                for (int i = 0; i < length; ++i)
                    line[(size_t) i] = get (l, i, c);

                for (int i = 0; i < length; ++i)
                {
                    juce::uint32 sum = 0;

                    // Positions beyond an end are clamped to the end pixel. On a line of one pixel
                    // all 201 reads give that pixel.
                    for (int k = -r; k <= r; ++k)
                        sum += (juce::uint32) line[(size_t) juce::jlimit (0, length - 1, i + k)]
                               * (juce::uint32) (r + 1 - std::abs (k));

                    // Multiplying by 412 and shifting by 22 divides by about 10180, slightly less
                    // than the weight sum of 10201, so truncation does not darken an even area. At
                    // 255 the sum is 2601255 and the product 1071717060, which fits in 32 bits and
                    // shifts down to 255.
                    get (l, i, c) = (juce::uint8) ((sum * 412u) >> 22);
                }
            }
    };

    // The two passes cannot be swapped freely: each one truncates, so columns before rows could
    // give bytes that differ by one.
    blurLines (height, width, [&] (int y, int x, int c) -> juce::uint8& { return at (x, y, c); });
    blurLines (width, height, [&] (int x, int y, int c) -> juce::uint8& { return at (x, y, c); });
    return pixels;
}

// Copies the pixels into a tightly packed list. It goes through getPixelPointer because rows in
// the image may be padded, and padding must not enter the comparison. channels has to match the
// image's bytes per pixel.
std::vector<juce::uint8> readPixels (const juce::Image& image, int channels)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    std::vector<juce::uint8> pixels;

    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels.push_back (data.getPixelPointer (x, y)[c]);

    return pixels;
}

// The counterpart of readPixels, in the same order. The list must hold width x height x channels
// bytes; the length is not checked here.
void writePixels (juce::Image& image, const std::vector<juce::uint8>& pixels, int channels)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    size_t i = 0;

    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            for (int c = 0; c < channels; ++c)
                data.getPixelPointer (x, y)[c] = pixels[i++];
}

// Runs each of the three formats at each of the five sizes, 15 images in all, and asks for exact
// equality with the reference.
TEST (StackBlur, MatchesTheTriangleWindowInEveryPixelFormatAndSize)
{
    const struct
    {
        juce::Image::PixelFormat format;
        int channels;
    } formats[] = { { juce::Image::ARGB, 4 }, { juce::Image::RGB, 3 }, { juce::Image::SingleChannel, 1 } };

    // Wider and narrower than the window, and lines of one pixel, which every read clamps to.
    const juce::Point<int> sizes[] = { { 260, 230 }, { 37, 5 }, { 1, 50 }, { 50, 1 }, { 1, 1 } };
    // A fixed seed, so that a failure comes back with the same pixels.
    juce::Random random (1234);

    for (const auto& f : formats)
        for (const auto size : sizes)
        {
            // A software image keeps its pixels in plain memory on every platform. It is not
            // cleared, since writePixels fills every byte.
            juce::Image image (f.format, size.x, size.y, false, juce::SoftwareImageType());
            std::vector<juce::uint8> pixels ((size_t) (size.x * size.y * f.channels));

            for (size_t i = 0; i < pixels.size(); i += (size_t) f.channels)
            {
                // Premultiplied ARGB keeps its colour channels at or below alpha.
                const auto alpha = (juce::uint8) random.nextInt (256);

                // nextInt leaves out its upper bound, so alpha + 1 allows colour values from 0 up
                // to alpha itself.
                for (int c = 0; c < f.channels; ++c)
                    pixels[i + (size_t) c] = (juce::uint8) (f.channels == 4 ? random.nextInt (alpha + 1) : random.nextInt (256));

                // The loop has put a random value into the fourth byte as well; the real alpha
                // replaces it.
                if (f.channels == 4)
                    pixels[i + 3] = alpha;
            }

            writePixels (image, pixels, f.channels);
            applyStackBlur (image);

            const auto expected = referenceBlur (pixels, size.x, size.y, f.channels);
            const auto blurred = readPixels (image, f.channels);
            ASSERT_EQ (blurred.size(), expected.size());

            // Differences are counted instead of comparing the lists directly, which on failure
            // could print lists of up to 260 x 230 x 4 = 239200 bytes.
            int differing = 0;
            for (size_t i = 0; i < expected.size(); ++i)
                differing += blurred[i] != expected[i] ? 1 : 0;

            EXPECT_EQ (differing, 0) << "format " << f.channels << " bytes, " << size.x << " x " << size.y;

            // Shows that the blur did something. Thin images are left out, because a single pixel
            // rightly comes back unchanged.
            if (size.x > 1 && size.y > 1)
            {
                EXPECT_NE (blurred, pixels) << "a noisy image is smoothed";
            }
        }
}

// Rounding must not shift an even area. The division gives back about 1.002 times the value: 1
// becomes 1.002 and 255 becomes 255.5, and both truncate to where they started, in the row pass
// and again in the column pass.
TEST (StackBlur, KeepsAnImageOfOneValueForEveryValue)
{
    juce::Image image (juce::Image::SingleChannel, 120, 3, false, juce::SoftwareImageType());

    for (int v = 0; v < 256; ++v)
    {
        // 360 bytes are 120 x 3 pixels of one channel.
        writePixels (image, std::vector<juce::uint8> (360, (juce::uint8) v), 1);
        applyStackBlur (image);
        EXPECT_EQ (readPixels (image, 1), std::vector<juce::uint8> (360, (juce::uint8) v)) << "value " << v;
    }
}

// A null image has no pixel data to lock, so the blur has to return before it touches any.
TEST (StackBlur, LeavesANullImageAlone)
{
    juce::Image none;
    applyStackBlur (none);
    EXPECT_FALSE (none.isValid());
}

//==============================================================================
// Keyboard colour ranges

TEST (KeyboardColourRange, ReadsNotesColourAndEnabledFromItsNode)
{
    // Notes may be names or numbers, with C3 as 60 and upper or lower case alike. Six colour
    // digits get full alpha, eight begin with the alpha. Left out, a note reads as -1, the colour
    // as transparent white and enabled as true.
    const struct
    {
        const char* xml;
        int lo, hi;
        juce::uint32 argb;
        bool enabled;
    } cases[] = {
        { R"(<color loNote="C3" hiNote="72" color="#FF0000"/>)", 60, 72, 0xffff0000, true },
        { R"(<color color="80112233"/>)", -1, -1, 0x80112233, true },
        { R"(<color loNote="10" hiNote="20" color="00FFFFFF" enabled="0"/>)", 10, 20, 0x00ffffff, false },
        { R"(<color loNote="c#3" hiNote="d3"/>)", 61, 62, 0x00ffffff, true },
    };

    for (const auto& c : cases)
    {
        const QSKeyboardColourRange range (juce::ValueTree::fromXml (c.xml));
        EXPECT_EQ (range.loNote, c.lo) << c.xml;
        EXPECT_EQ (range.hiNote, c.hi) << c.xml;
        EXPECT_EQ (range.colour.getARGB(), c.argb) << c.xml;
        EXPECT_EQ (range.enabled, c.enabled) << c.xml;
    }

    // Key 64 lies within 0 to 127, so only the enabled flag can turn it away.
    const QSKeyboardColourRange off (juce::ValueTree::fromXml (R"(<color loNote="0" hiNote="127" enabled="0"/>)"));
    EXPECT_FALSE (off.covers (64)) << "a disabled range covers no key";
}

//==============================================================================
// On-screen keyboard

class KeyboardTest : public ::testing::Test
{
protected:
    // Replaces the two questions the keyboard asks of the real machine, which key is down and
    // which modifiers are held, with the fixture's own fields, so no test depends on the actual
    // keyboard.
    KeyboardTest()
    {
        keyboard.setLookAndFeel (lookAndFeel.get());
        keyboard.setSize (560, 100); // 35 white keys of 16 pixels: five octaves
        keyboard.setLowestVisibleKey (36);
        keyboard.isKeyCurrentlyDown = [this] (int code) { return code == held; };
        keyboard.currentModifiers = [this] { return modifiers; };
    }

    // The component keeps a plain pointer to the look and feel, which has to be cleared before
    // that object may go.
    ~KeyboardTest() override { keyboard.setLookAndFeel (nullptr); }

    /** One press of the letter (down, then up), as the window sends the key-state changes. */
    bool press (int letter, juce::ModifierKeys mods = {})
    {
        // Set before the calls below, because the keyboard asks for the held key and the modifiers
        // while it handles them.
        held = letter;
        modifiers = mods;
        const bool consumed = keyboard.keyPressed (juce::KeyPress (letter, mods, (juce::juce_wchar) letter));
        keyboard.keyStateChanged (true);
        // Let go before the second key-state change, so the keyboard sees the key up and the next
        // press counts as a new one.
        held = 0;
        keyboard.keyStateChanged (false);
        modifiers = {};
        return consumed;
    }

    std::shared_ptr<QSLookAndFeel> lookAndFeel = QSLookAndFeel::getSharedInstance();
    // Declared before the keyboard, which holds a reference to it, so it is built earlier and
    // destroyed later.
    juce::MidiKeyboardState state;
    QSMidiKeyboardComponent keyboard { state, juce::KeyboardComponentBase::horizontalKeyboard };
    int held = 0;
    juce::ModifierKeys modifiers;
};

// The octave stays within 0 and 10 and moves by one for each press, however many key-state changes
// arrive while the key is down.
TEST_F (KeyboardTest, ZAndXShiftTheOctaveOncePerPressWithinTheirLimits)
{
    EXPECT_EQ (keyboard.getKeyboardOctave(), 6);

    // Six presses go from 6 down to 0. The seventh changes nothing but still counts as handled, so
    // the letter does not travel on to another component.
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE (press ('z')) << "press " << i;

    EXPECT_EQ (keyboard.getKeyboardOctave(), 0) << "the seventh press is consumed but stays at 0";

    // Twelve presses from 0 would reach 12; the upper limit holds at 10.
    for (int i = 0; i < 12; ++i)
        press ('x');

    EXPECT_EQ (keyboard.getKeyboardOctave(), 10);

    // Held with key repeat: the window sends key-state changes while the key stays down.
    held = 'z';
    // Five changes with the key held count as one press, so the octave goes from 10 to 9 and not
    // to 5.
    for (int i = 0; i < 5; ++i)
        keyboard.keyStateChanged (true);
    held = 0;
    keyboard.keyStateChanged (false);
    EXPECT_EQ (keyboard.getKeyboardOctave(), 9);

    press ('z', juce::ModifierKeys::ctrlModifier);
    press ('x', juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (keyboard.getKeyboardOctave(), 9) << "with a modifier the letters do not shift";

    // Switched off, the keyboard leaves letters unconsumed, so they stay available to whatever
    // else listens.
    keyboard.respondToComputerKeyboard = false;
    EXPECT_FALSE (press ('z'));
    EXPECT_FALSE (keyboard.keyPressed (juce::KeyPress ('a')));
    EXPECT_EQ (keyboard.getKeyboardOctave(), 9);
}

TEST_F (KeyboardTest, ShowKeyRangeCentresTheSampledKeys)
{
    // Five octaves are visible and 48 to 72 takes two of them. Half of the remaining 36 semitones
    // goes below the range: 48 - 18 = 30.
    keyboard.showKeyRange (48, 72);
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 30) << "3 unused octaves: 18 semitones below";

    keyboard.showKeyRange (50, 50);
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 30) << "one key does not move the keyboard";

    // Centring this range would put the left edge well below key 0, so it stops there.
    keyboard.showKeyRange (5, 30);
    EXPECT_EQ (keyboard.getLowestVisibleKey(), 0) << "held at the bottom key";
}

// Checks painted pixels. Shaded areas are compared with wide margins, and only the flat edge of
// the black key with an exact colour.
TEST_F (KeyboardTest, KeysTakeTheirColoursAndHighlights)
{
    keyboard.setLowestVisibleKey (48);
    keyboard.keyColours[60] = juce::Colour (0xffff0000);
    keyboard.keyColours[61] = juce::Colour (0xffff0000);
    keyboard.highlightedKeys[64] = true;

    const auto image = qsui::saveSnapshot (keyboard, "keyboard-colours");
    // Takes the middle of a key, 5 pixels above its bottom edge, where no black key overlaps a
    // white one.
    auto pixelBelowBlackKeys = [&] (int note)
    {
        const auto area = keyboard.getRectangleForKey (note);
        return image.getPixelAt ((int) area.getCentreX(), (int) area.getBottom() - 5);
    };

    const auto red = pixelBelowBlackKeys (60);
    const auto plain = pixelBelowBlackKeys (62);
    const auto tinted = pixelBelowBlackKeys (64);
    EXPECT_GT (red.getRed(), 200);
    EXPECT_LT (red.getGreen(), 80);
    EXPECT_GT (plain.getGreen(), 200) << "an uncoloured white key stays light";
    EXPECT_LT (tinted.getRed(), plain.getRed() - 100) << "the highlight tints towards blue";
    EXPECT_GT (tinted.getBlue(), tinted.getRed());

    // The black key's lowest eighth shows its own fill, outside the brighter top face.
    const auto black = keyboard.getRectangleForKey (61);
    // The key's red is taken down to a third for this fill: 255 / 3 = 85, which is 0x55.
    EXPECT_EQ (image.getPixelAt ((int) black.getCentreX(), (int) black.getBottom() - 2).getARGB(), 0xff550000u);
}

//==============================================================================
// Strips and meter, on a processor's shared state

class StripTest : public ::testing::Test
{
protected:
    // MIDI output is switched on because the tests read what the strips send from the processed
    // block.
    StripTest()
    {
        processor->setMidiOutputEnabled (true);
        processor->prepareToPlay (44100.0, 256);
        pitchBend.setLookAndFeel (lookAndFeel.get());
        modWheel.setLookAndFeel (lookAndFeel.get());
        pitchBend.setSize (20, 106);
        modWheel.setSize (20, 106);

        // On the screen, as in the editor: the strips follow the state only while they show.
        for (auto* strip : { static_cast<juce::Component*> (&pitchBend), static_cast<juce::Component*> (&modWheel) })
        {
            // Both strips get a desktop window of their own, since there is no editor here to show
            // them.
            strip->addToDesktop (0);
            strip->setVisible (true);
        }
    }

    // The strips leave the desktop and drop their look and feel first, while the processor and the
    // state they refer to still exist.
    ~StripTest() override
    {
        pitchBend.removeFromDesktop();
        modWheel.removeFromDesktop();
        pitchBend.setLookAndFeel (nullptr);
        modWheel.setLookAndFeel (nullptr);
        processor->releaseResources();
    }

    /** The MIDI of one block through processBlock, as three-byte texts ("E0 7F 7F"). */
    juce::StringArray renderBlock (juce::MidiBuffer midi = {})
    {
        // The buffer is as long as the block size given to prepareToPlay. processBlock works on
        // this function's own copy of the MIDI: events go in with it, and what the processor sends
        // is read from it afterwards.
        juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), 256);
        processor->processBlock (buffer, midi);
        juce::StringArray messages;

        for (const auto metadata : midi)
            messages.add (juce::String::toHexString (metadata.data, metadata.numBytes).toUpperCase());

        return messages;
    }

    std::shared_ptr<QSLookAndFeel> lookAndFeel = QSLookAndFeel::getSharedInstance();
    // Declared before the strips, which are built from its state, so it also outlives them.
    std::unique_ptr<QSAudioProcessor> processor = std::make_unique<QSAudioProcessor>();
    QSPitchBendSlider pitchBend { processor->pitchBendModWheelState };
    QSModWheelSlider modWheel { processor->pitchBendModWheelState };
};

TEST_F (StripTest, PitchBendDraggedToTheTopSendsFullBendAndReleaseTheCentre)
{
    const auto top = juce::Point<float> (10.0f, 0.0f);
    pitchBend.mouseDrag (qsui::mouseEvent (pitchBend, top, juce::ModifierKeys::leftButtonModifier, 1, true));
    EXPECT_FLOAT_EQ (pitchBend.getBendValue(), 1.0f);
    // Bend is sent low seven bits first: 7F 7F is 127 + 127 x 128 = 16383, the top of the range.
    EXPECT_EQ (renderBlock(), juce::StringArray ("E0 7F 7F"));

    pitchBend.mouseUp (qsui::mouseEvent (pitchBend, top, {}));
    EXPECT_FLOAT_EQ (pitchBend.getBendValue(), 0.0f);
    // 7F 3F is 127 + 63 x 128 = 8191. Half of 16383 is 8191.5, and the fraction is dropped.
    EXPECT_EQ (renderBlock(), juce::StringArray ("E0 7F 3F")) << "8191, not 8192";
    EXPECT_TRUE (renderBlock().isEmpty()) << "sent once";

    const auto image = qsui::saveSnapshot (pitchBend, "pitch-bend-strip");
    EXPECT_GT (qsui::maxAlpha (image), 0);
}

TEST_F (StripTest, IncomingBendAndModWheelMoveTheStripsWithoutEcho)
{
    renderBlock (qstest::makeMidi (
        { { juce::MidiMessage::pitchWheel (1, 16383), 10 }, { juce::MidiMessage::controllerEvent (1, 1, 127), 20 } }));

    // The strips pick up the shared state while messages are pumped, not inside processBlock, so
    // the test has to wait. Comparing exactly with 1.0 works because both events carry their
    // highest value.
    EXPECT_TRUE (qstest::pumpUntil ([&] { return pitchBend.getBendValue() == 1.0f && modWheel.getValue() == 1.0; }, 10000));
    qstest::pumpFor (60); // the asynchronous valueChanged of the bar has run
    // Rendered after the late callback, since a value mistaken for the user's own move would be
    // sent from there.
    EXPECT_TRUE (renderBlock().isEmpty()) << "what came in is not sent back";
}

TEST_F (StripTest, ModWheelMovedByTheUserSendsControllerOne)
{
    // The synchronous notification runs the change handler within the call, so the very next block
    // carries the message. 0.5 x 127 = 63.5 is cut to 63, which is 3F.
    modWheel.setValue (0.5, juce::sendNotificationSync);
    EXPECT_EQ (renderBlock(), juce::StringArray ("B0 01 3F"));

    modWheel.setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (renderBlock(), juce::StringArray ("B0 01 00"));
    EXPECT_FLOAT_EQ (processor->pitchBendModWheelState.getModWheel(), 0.0f);
}

TEST (VolumeMeter, LightsItsBarsByTheLastBlocksPeaks)
{
    // Declared before the meter, which reads the levels from it, so it lives longer.
    QSEngineStatistics statistics;
    QSVolumeMeter meter (statistics);
    meter.setSize (15, 50);
    const int barHeight = 42; // 50 - 8, from y 4
    // Reads one column from y 4 to 45, the 42 rows of a bar, with index 0 at the top.
    auto barColumn = [] (const juce::Image& image, int x)
    {
        std::vector<juce::uint32> column;
        for (int y = 4; y < 46; ++y)
            column.push_back (image.getPixelAt (x, y).getARGB());
        return column;
    };

    statistics.leftLevel = 1.0f;
    statistics.rightLevel = 0.5f;
    // Called directly, so the levels are taken over at once without waiting for a running timer.
    meter.timerCallback();
    const auto image = qsui::saveSnapshot (meter, "volume-meter");

    const auto left = barColumn (image, 4); // x0 = 3, 4 wide
    const auto right = barColumn (image, 9); // x0 + 5 = 8
    const juce::uint32 white = 0xffffffff, red = 0xffff0000;

    // At full level the whole bar is lit: the top 8 rows in red, the other 34 in white.
    for (int i = 0; i < barHeight; ++i)
        EXPECT_EQ (left[(size_t) i], i < 8 ? red : white) << "left row " << i;

    int litRight = 0;
    for (int i = 0; i < barHeight; ++i)
        litRight += right[(size_t) i] == white ? 1 : 0;

    // The scale is linear in the level: 0.5 lights 21 of the 42 rows, counted from the bottom.
    EXPECT_EQ (litRight, barHeight / 2);
    EXPECT_NE (right[0], white) << "the upper half is dim";

    statistics.leftLevel = 0.0f;
    statistics.rightLevel = 0.0f;
    meter.timerCallback();
    const auto silent = qsui::paintComponent (meter);
    // One callback is enough to go dark; the bar does not sink slowly from its last level.
    EXPECT_NE (barColumn (silent, 4)[0], white);
    // Top and bottom rows have the same colour, so the red zone does not show while the bar is
    // unlit.
    EXPECT_EQ (barColumn (silent, 4)[0], barColumn (silent, 4)[41]) << "dim at full height";
}
} // namespace
