#pragma once

#include "dialogs/QSModalManager.h"
#include "support/QSRecordingDesktop.h"
#include "ui/QSFileChoosers.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSAudioProcessorEditor;

namespace qsui
{
/** Paints the component into a PNG under the build folder's ui-screenshots/ and returns the
    image; the file is for people to look at, the image for the test to measure. */
juce::Image saveSnapshot (juce::Component& component, const juce::String& name);

/** Writes the image as a PNG under ui-screenshots/ and returns it. */
juce::Image savePicture (const juce::Image& image, const juce::String& name);

/** The component painted into an image of its size, with its children. */
juce::Image paintComponent (juce::Component& component);

/** The smallest rectangle holding every pixel whose alpha exceeds the threshold. */
juce::Rectangle<int> opaqueBounds (const juce::Image& image, juce::uint8 threshold = 0x40);

/** The pixels the X server shows in that area of the screen. */
juce::Image captureScreen (juce::Rectangle<int> screenArea);

/** The component as the X server shows it, once its window has painted (read again until two
    reads agree, at most 10 s), also written as a PNG under ui-screenshots/. */
juce::Image captureShown (juce::Component& component, const juce::String& name);

/** True when both images have the same size and the same pixels. */
bool samePixels (const juce::Image& a, const juce::Image& b);

/** WCAG 2 relative luminance of an opaque colour (0 black .. 1 white). */
double relativeLuminance (juce::Colour colour);

/** WCAG 2 contrast ratio of two opaque colours (1 .. 21). */
double contrastRatio (juce::Colour a, juce::Colour b);

/** The contrast of the text drawn inside the area of a screenshot against what lies behind it:
    the median luminance of the area is taken as the background, the pixel that differs from it
    most as the text's core. An area without text measures 1. */
double textContrast (const juce::Image& screenshot, juce::Rectangle<int> area);

/** The largest alpha of any pixel. */
juce::uint8 maxAlpha (const juce::Image& image);

/** The smallest alpha of any pixel. */
juce::uint8 minAlpha (const juce::Image& image);

/** A mouse event on the component at the position, as the mouse source would send it. */
juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::ModifierKeys mods, int clicks = 1,
                             bool dragged = false);

/** A mouse event of a press at down with the mouse now at position (a drag when they differ),
    both in the component's coordinates. */
juce::MouseEvent dragEvent (juce::Component& component, juce::Point<float> down, juce::Point<float> position,
                            juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);

/** The processor's editor made as a host makes it and shown in a desktop window. */
QSAudioProcessorEditor* showEditor (QSAudioProcessor& processor);

/** Pumps the message loop until the library manager's load has finished (at most 10 s). */
bool waitForLoad (QSAudioProcessor& processor);

/** Closes the editor as a host does (the processor hears first) and forgets it. */
void closeEditor (QSAudioProcessor& processor, QSAudioProcessorEditor*& editor);

/** Opens the preset file through the library manager as a user does and waits until its samples
    are loaded; false when it was refused or did not finish. */
bool openPresetAndWait (QSAudioProcessor& processor, const juce::File& preset);

/** Writes the settings of a user who has been greeted and uses the default library folder, as
    after a first start: editors then open without the welcome or the location question. Every
    UI test starts so; a test that deletes the settings file calls it again. */
void settleUser();

/** Answers the editor's file choosers as a user would: every request gets the set answer at once. */
struct AnsweringChoosers : QSFileChoosers
{
    void choose (const Request& request, Callback callback) override
    {
        requests.add (request);
        callback (answer);
    }

    juce::Array<Request> requests;
    juce::Array<juce::File> answer;
};

/** The top dialog of the overlay when it is of that kind, else null. */
template <typename Modal>
Modal* topModal (QSModalManager& modals)
{
    return modals.getNumModals() > 0 ? dynamic_cast<Modal*> (modals.getModal (modals.getNumModals() - 1)) : nullptr;
}

/** The text of the message dialog on top of the overlay; empty when the top one is none. */
juce::String topMessage (QSModalManager& modals);

/** The recording desktop of the other suites, under the name the UI tests use. */
using RecordingDesktop = qstest::RecordingDesktop;
} // namespace qsui
