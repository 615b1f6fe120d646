#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text button that says how faint it draws while disabled; the look and feel reads the
    opacity. The button element of the performance view builds on it. */
class QSTextButton : public juce::TextButton
{
public:
    static constexpr float defaultDisabledOpacity = 0.5f;

    using juce::TextButton::TextButton;

    float disabledOpacity = defaultDisabledOpacity;
};
