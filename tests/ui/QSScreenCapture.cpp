/*
    What the X server shows, read back from its framebuffer: the pixels a user would see of a
    window, with whatever the server composed under and around it, rather than what the
    component paints into an image of its own.
*/

#include "QSUiTestSupport.h"

#include "support/QSTestEnvironment.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
int shiftOf (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    const auto bits = (pixel & mask) >> shiftOf (mask);
    const auto top = mask >> shiftOf (mask);
    return top == 0 ? (juce::uint8) 0 : (juce::uint8) (bits * 255 / top);
}
} // namespace

namespace qsui
{
juce::Image captureScreen (juce::Rectangle<int> area)
{
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return {};

    const auto screen = DefaultScreen (display);
    area = area.getIntersection ({ 0, 0, DisplayWidth (display, screen), DisplayHeight (display, screen) });
    juce::Image result;

    if (!area.isEmpty())
    {
        XSync (display, False);

        if (auto* pixels = XGetImage (display, RootWindow (display, screen), area.getX(), area.getY(),
                                      (unsigned int) area.getWidth(), (unsigned int) area.getHeight(), AllPlanes, ZPixmap))
        {
            result = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);

            for (int y = 0; y < area.getHeight(); ++y)
                for (int x = 0; x < area.getWidth(); ++x)
                {
                    const auto pixel = XGetPixel (pixels, x, y);
                    result.setPixelAt (x, y,
                                       juce::Colour (channel (pixel, pixels->red_mask), channel (pixel, pixels->green_mask),
                                                     channel (pixel, pixels->blue_mask)));
                }

            XDestroyImage (pixels);
        }
    }

    XCloseDisplay (display);
    return result;
}

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

juce::Image captureShown (juce::Component& component, const juce::String& name)
{
    juce::Image shot, previous;

    // The window paints on its peer's own timer: wait until two reads in a row agree and show
    // something other than one colour.
    qstest::pumpUntil (
        [&]
        {
            previous = shot;
            shot = captureScreen (component.getScreenBounds());

            if (!shot.isValid() || !samePixels (shot, previous))
                return false;

            const auto corner = shot.getPixelAt (0, 0);

            for (int y = 0; y < shot.getHeight(); ++y)
                for (int x = 0; x < shot.getWidth(); ++x)
                    if (shot.getPixelAt (x, y) != corner)
                        return true;

            return false;
        },
        10000);

    if (shot.isValid())
        savePicture (shot, name);

    return shot;
}
} // namespace qsui
