#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A button with two centred lines: a bold caption above and a value below, in white. Setting
    either repaints it. Message thread only. */
class QSDualTextButton : public juce::Button
{
public:
    QSDualTextButton();

    void setCaption (const juce::String& text);
    void setValue (const juce::String& text);
    const juce::String& getCaption() const noexcept { return caption; }
    const juce::String& getValue() const noexcept { return value; }

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::String caption, value;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSDualTextButton)
};
