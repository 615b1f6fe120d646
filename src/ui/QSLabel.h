#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The program's text label: a juce::Label whose font is one of the font holder's three faces,
    chosen by a style number, at a fixed height or at a height that follows the label's own
    (0.6 of it, at most maxFontHeight). It paints its own text as glyph paths so that it can turn
    the text a quarter turn for vertical captions.

    Message thread only.
*/
class QSLabel : public juce::Label
{
public:
    static constexpr int styleRegular = 0;
    static constexpr int styleLight = 1;
    static constexpr int styleBold = 2;

    static constexpr int horizontal = 0;
    /** Turned a quarter turn anticlockwise: the text reads upwards. */
    static constexpr int readsUpwards = 1;
    /** Turned a quarter turn clockwise: the text reads downwards. */
    static constexpr int readsDownwards = 2;

    explicit QSLabel (const juce::String& name = {}, const juce::String& text = {});

    /** 2 bold, 1 light, anything else regular. */
    void setFontStyle (int style);
    /** A height of 0 or less means automatic. */
    void setFontHeight (float height);

    void updateFont();
    void updateAutoFontHeight();

    void paint (juce::Graphics& g) override;
    void resized() override;

    int fontStyle = styleRegular;
    float maxFontHeight = 16.0f;
    int orientation = horizontal;

    float getFontHeightSetting() const noexcept { return fontHeight; }

private:
    static float clampHeight (float height) { return juce::jlimit (0.1f, 10000.0f, height); }

    float lastHeight = 0.0f;
    float fontHeight = -1.0f;
    bool fontApplied = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSLabel)
};
