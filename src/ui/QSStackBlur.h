#pragma once

#include <juce_graphics/juce_graphics.h>

/*
    Stack blur at a fixed radius of 100 pixels, in place. Each row and then each column is run
    through a window of 201 pixels whose weights rise linearly to the centre and fall again; the
    window moves one pixel at a time by adding the entry that comes in and removing the one that
    leaves, so the cost per pixel does not depend on the radius. Pixels beyond a line's ends count
    as copies of the end pixel. Every channel is filtered alike (premultiplied ARGB stays
    consistent). Nothing is allocated.
*/

/** Blurs an ARGB, RGB or single-channel image; a null image or another format is left alone. [any] */
void applyStackBlur (juce::Image& image);

/** The variants for one pixel format each; the image must be valid and of that format. [any] */
void applyStackBlurARGB (juce::Image& image);
void applyStackBlurRGB (juce::Image& image);
void applyStackBlurSingleChannel (juce::Image& image);
