#pragma once

#include <juce_graphics/juce_graphics.h>

/*
    The process-wide holder of the three embedded Work Sans faces and a ready-made font of height
    14 on each. Every text the program draws itself copies one of these fonts (a cheap,
    reference-counted copy) instead of parsing a typeface again.

    Created by the first caller of getInstance, from any thread: the pointer is tested again inside
    the critical section, so two first uses create one holder. It lives until the last processor
    of the process is destroyed, which calls deleteInstance; a later editor creates a new one.
*/
class QSFontHolder
{
public:
    static constexpr float defaultFontHeight = 14.0f;

    /** The holder, created on first use; null only for a call made while the holder is being
        created (from inside its own construction). [any] */
    static QSFontHolder* getInstance();

    /** Deletes the holder. Only when no label or look and feel uses its fonts any more: the last
        processor's destructor. [message] */
    static void deleteInstance();

    juce::Typeface::Ptr regularTypeface;
    juce::Typeface::Ptr boldTypeface;
    juce::Typeface::Ptr lightTypeface;

    juce::Font regularFont;
    juce::Font boldFont;
    juce::Font lightFont;

private:
    QSFontHolder();

    static juce::Font makeFont (juce::Typeface::Ptr typeface);

    JUCE_DECLARE_NON_COPYABLE (QSFontHolder)
};
