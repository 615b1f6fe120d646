/*
 * Shows a bend of -1..1 as a thin bar, with positive values towards the top. Drags and releases
 * pass through setBendValue, which also informs the state; timerCallback sets the value directly
 * and so bypasses that route.
 */
#include "ui/QSPitchBendSlider.h"

QSPitchBendSlider::QSPitchBendSlider (QSPitchBendModWheelState& s) : state (s)
{
    state.addListener (this);
}

QSPitchBendSlider::~QSPitchBendSlider()
{
    stopTimer();
    state.removeListener (this);
}

void QSPitchBendSlider::setBendValue (float newValue, bool send)
{
    newValue = juce::jlimit (-1.0f, 1.0f, newValue);

    // Releasing the mouse with the bend already at 0 ends here, with no repaint and nothing sent.
    if (newValue == value)
        return;

    value = newValue;
    repaint();

    // The state sends nothing when the value is already its own.
    if (send)
        state.setPitchBendFromUser (value);
}

void QSPitchBendSlider::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.fillAll (findColour (juce::KeyboardComponentBase::upDownButtonBackgroundColourId));
    g.setColour (findColour (juce::MidiKeyboardComponent::keySeparatorLineColourId));
    g.drawRect (0, 0, w, h, 1);

    // At a height of 106 the bar's top lies at 52 for a bend of 0, at 2 for 1 and at 102 for -1.
    const int y = (int) ((float) ((h - 4) / 2) - (float) (h - 6) * 0.5f * value) + 1;
    g.setColour (findColour (juce::KeyboardComponentBase::upDownButtonArrowColourId).withAlpha ((juce::uint8) 0x66));
    g.fillRect (2, y, w - 4, 2);
}

void QSPitchBendSlider::mouseDrag (const juce::MouseEvent& e)
{
    const int a = getHeight() - 6;

    if (a == 0)
        return;

    // The inverse of the position in paint: at a height of 106, a is 100 and y = 52 gives 0, y = 2
    // gives 1. A height of 6 would divide by zero, hence the check above.
    const float dragged = (float) (a / 2 - e.getPosition().y + 2) / ((float) a * 0.5f);
    setBendValue (juce::jlimit (-1.0f, 1.0f, dragged), true);
}

void QSPitchBendSlider::mouseUp (const juce::MouseEvent&)
{
    setBendValue (0.0f, true);
}

void QSPitchBendSlider::pitchBendChanged (int, float)
{
    pending = true;
}

void QSPitchBendSlider::timerCallback()
{
    if (!pending.exchange (false))
        return;

    // Shown only: the bend came from the state, so nothing goes back to it.
    const float fromState = juce::jlimit (-1.0f, 1.0f, state.getPitchBend());

    if (fromState != value)
    {
        value = fromState;
        repaint();
    }
}
