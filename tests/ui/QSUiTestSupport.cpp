/*
 * Sets up what the UI tests share: a settled user's settings, editors in desktop windows,
 * hand-made mouse events and measurements of painted pictures. Two global environments frame the
 * whole run, one writing the settings file before the first test, the other releasing the fonts
 * after the last. A picture is painted at one pixel per component unit, may pass through
 * savePicture into a PNG, and comes back to be measured by alpha or contrast. An editor from
 * showEditor must end in closeEditor, which tells the processor before the window is deleted.
 */
#include "QSUiTestSupport.h"

#include "core/QSFileUtilities.h"
#include "core/QSSettingsStore.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleMessageModal.h"
#include "processor/QSAudioProcessor.h"
#include "support/QSTestEnvironment.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSFontHolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
/** The fonts outlive every test of the program; they go before JUCE shuts down. */
class FontHolderRelease : public ::testing::Environment
{
public:
    void TearDown() override { QSFontHolder::deleteInstance(); }
};

// The initialiser registers the environment before main runs; the pointer serves nothing else.
// GoogleTest takes ownership, so nothing here deletes it.
[[maybe_unused]] auto* const fontHolderRelease = ::testing::AddGlobalTestEnvironment (new FontHolderRelease());

/** Otherwise every editor would open with the welcome or the location question over what its
    test looks at. The start-up tests take these settings away for themselves. */
class SettledUser : public ::testing::Environment
{
public:
    void SetUp() override { qsui::settleUser(); }
};

[[maybe_unused]] auto* const settledUser = ::testing::AddGlobalTestEnvironment (new SettledUser());
} // namespace

namespace qsui
{
void settleUser()
{
    QSSettingsStore store (QSAudioProcessor::settingsFileName);
    store.getUserSettings()->setValue (QSAudioProcessorEditor::welcomeShownKey, true);
    store.getUserSettings()->setValue (QSFileManager::libraryFolderSettingKey, getDefaultSampleLibraryFolder().getFullPathName());
    // The store is local, so the values have to reach the file before it goes; the file is what
    // outlives this call.
    store.saveIfNeeded();
}

juce::Image paintComponent (juce::Component& component)
{
    // At scale 1 a component coordinate is also a pixel coordinate, which the tests rely on when
    // they look up single pixels.
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

juce::Image saveSnapshot (juce::Component& component, const juce::String& name)
{
    return savePicture (paintComponent (component), name);
}

juce::Image savePicture (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::File (QS_TEST_BINARY_DIR).getChildFile ("ui-screenshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // A juce::FileOutputStream appends to a file that exists, so a picture left by an earlier run
    // has to go first.
    file.deleteFile();

    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. The
    // image is returned even when the write fails, so measuring goes on.
    EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
    return image;
}

juce::Rectangle<int> opaqueBounds (const juce::Image& image, juce::uint8 threshold)
{
    // The edges start inverted, so the first matching pixel sets all four; right stays -1 when no
    // pixel matches.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > threshold)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    // Right and bottom are the last matching pixels, hence the + 1: a single pixel at (3, 4) gives
    // a rectangle at 3, 4 of size 1 x 1.
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int> (left, top, right - left + 1, bottom - top + 1);
}

double relativeLuminance (juce::Colour colour)
{
    auto linear = [] (juce::uint8 channel)
    {
        // Undoes the sRGB curve before weighting, as luminance adds up only in linear light. The
        // three weights sum to 1, so white gives 1; alpha plays no part.
        const auto c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
    };

    return 0.2126 * linear (colour.getRed()) + 0.7152 * linear (colour.getGreen()) + 0.0722 * linear (colour.getBlue());
}

double contrastRatio (juce::Colour a, juce::Colour b)
{
    const auto la = relativeLuminance (a), lb = relativeLuminance (b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black on
    // white gives 1.05 / 0.05 = 21, and the 0.05 keeps the divisor above zero.
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

double textContrast (const juce::Image& screenshot, juce::Rectangle<int> area)
{
    // Clipping keeps the loops on real pixels; an area wholly outside the picture leaves no levels
    // and measures 1.
    area = area.getIntersection (screenshot.getBounds());
    std::vector<double> levels;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            levels.push_back (relativeLuminance (screenshot.getPixelAt (x, y)));

    if (levels.empty())
        return 1.0;

    // nth_element reorders its range, so it works on a copy. For 4 levels index 2 is taken, the
    // upper of the two middle ones.
    auto sorted = levels;
    std::nth_element (sorted.begin(), sorted.begin() + (long) sorted.size() / 2, sorted.end());
    const auto background = sorted[sorted.size() / 2];
    double text = background;

    // The search goes both ways from the background, so light text on dark counts like dark text
    // on light. With equal levels everywhere text stays at the background and the ratio is 1.
    for (auto level : levels)
        if (std::abs (level - background) > std::abs (text - background))
            text = level;

    return (juce::jmax (text, background) + 0.05) / (juce::jmin (text, background) + 0.05);
}

juce::uint8 maxAlpha (const juce::Image& image)
{
    // Starting at the lowest value means an image without pixels gives 0; minAlpha starts at the
    // other end and gives 255.
    juce::uint8 best = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            best = juce::jmax (best, image.getPixelAt (x, y).getAlpha());

    return best;
}

juce::uint8 minAlpha (const juce::Image& image)
{
    juce::uint8 least = 255;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            least = juce::jmin (least, image.getPixelAt (x, y).getAlpha());

    return least;
}

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods, int clicks,
                             bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    // The press position equals the current one, so the event has travelled no distance; whether
    // it counts as a drag rests on the dragged argument alone.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, clicks, dragged);
}

juce::MouseEvent dragEvent (juce::Component& component, juce::Point<float> down, juce::Point<float> position,
                            juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &component, &component, now, down, now, 1, down != position);
}

QSAudioProcessorEditor* showEditor (QSAudioProcessor& processor)
{
    auto* made = dynamic_cast<QSAudioProcessorEditor*> (processor.createEditorIfNeeded());

    if (made != nullptr)
    {
        made->addToDesktop (juce::ComponentPeer::windowIsResizable);
        made->setVisible (true);
    }

    return made;
}

bool waitForLoad (QSAudioProcessor& processor)
{
    auto& state = processor.fileManager.getLoadingState();
    return qstest::pumpUntil ([&] { return state.status.load() == QSSampleLoadingState::statusComplete && !state.isLoading(); },
                              10000);
}

void closeEditor (QSAudioProcessor& processor, QSAudioProcessorEditor*& editor)
{
    if (editor == nullptr)
        return;

    // The processor must drop its pointer to the editor while the object still exists. Clearing
    // the caller's pointer afterwards makes a second call do nothing, which test fixtures use in
    // their destructors.
    processor.editorBeingDeleted (editor);
    delete editor;
    editor = nullptr;
}
bool openPresetAndWait (QSAudioProcessor& processor, const juce::File& preset)
{
    // A refused file ends the expression here, without spending the wait on a load that never
    // started.
    return processor.fileManager.openFile (juce::URL (preset), false, false, QSLoadOrigin::user).success
           && waitForLoad (processor);
}
juce::String topMessage (QSModalManager& modals)
{
    auto* message = topModal<QSSimpleMessageModal> (modals);
    return message != nullptr ? message->messageLabel.getText() : juce::String();
}
} // namespace qsui
