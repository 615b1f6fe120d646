#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QSMidiKeyboardComponent;

/*
    One of the keyboard's two octave buttons, beside the keys instead of over the end keys, where
    the platform keyboard puts its own: there they hid the lowest visible key and its note name.
    Drawn as the keyboard draws its buttons; a click scrolls the keyboard by an octave, and the
    button is disabled while the keyboard cannot go further that way. Message thread only.
*/
class QSKeyboardScrollButton : public juce::Button
{
public:
    QSKeyboardScrollButton (QSMidiKeyboardComponent& keyboard, bool movesUp);

    /** Enabled while the keyboard can scroll this button's way. */
    void update();

    void clicked() override;
    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

private:
    QSMidiKeyboardComponent& keyboard;
    const bool movesUp;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSKeyboardScrollButton)
};
