/*
 * Scrolls the keyboard it refers to by an octave and borrows that keyboard's own drawing. The
 * enabled state is a snapshot taken by update, so it has to be refreshed after the keyboard moves.
 */
#include "ui/QSKeyboardScrollButton.h"

#include "ui/QSMidiKeyboardComponent.h"

QSKeyboardScrollButton::QSKeyboardScrollButton (QSMidiKeyboardComponent& owner, bool up) :
    juce::Button (up ? "Higher octave" : "Lower octave"), keyboard (owner), movesUp (up)
{
    setWantsKeyboardFocus (false);
    update();
}

void QSKeyboardScrollButton::update()
{
    setEnabled (movesUp ? keyboard.canScrollUp() : keyboard.canScrollDown());
}

void QSKeyboardScrollButton::clicked()
{
    keyboard.scrollOctave (movesUp);
}

void QSKeyboardScrollButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    // Masking with isEnabled keeps hover and press effects off a disabled button, which is then
    // washed over at 0.6 alpha.
    keyboard.paintScrollButton (g, getWidth(), getHeight(), isMouseOver && isEnabled(), isButtonDown && isEnabled(), movesUp);

    if (!isEnabled())
        g.fillAll (keyboard.findColour (juce::MidiKeyboardComponent::upDownButtonBackgroundColourId).withAlpha (0.6f));
}
