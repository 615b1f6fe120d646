/*
 * Everything here works on one value held in the shared state. A user's move is written there from
 * valueChanged, while changes from elsewhere only raise pending, which carries no value:
 * timerCallback fetches the newest one, so several changes between two ticks cost a single update.
 */
#include "ui/QSModWheelSlider.h"

QSModWheelSlider::QSModWheelSlider (QSPitchBendModWheelState& s) : state (s)
{
    setValue (0.0, juce::sendNotificationAsync);
    setRange (0.0, 1.0, 0.0);
    setSliderStyle (juce::Slider::LinearBarVertical);
    setTextBoxStyle (juce::Slider::NoTextBox, true, 10, 10);
    setPopupDisplayEnabled (false, false, nullptr, 2000);
    setColour (juce::Slider::trackColourId,
               findColour (juce::KeyboardComponentBase::upDownButtonArrowColourId).withAlpha ((juce::uint8) 0x66));
    setColour (juce::Slider::textBoxOutlineColourId, findColour (juce::MidiKeyboardComponent::keySeparatorLineColourId));

    state.addListener (this);
}

QSModWheelSlider::~QSModWheelSlider()
{
    state.removeListener (this);
    stopTimer();
}

void QSModWheelSlider::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::KeyboardComponentBase::upDownButtonBackgroundColourId));
    juce::Slider::paint (g);
}

void QSModWheelSlider::valueChanged()
{
    // The state ignores a value it already holds, so the bar following incoming MIDI echoes nothing.
    state.setModWheelFromUser ((float) getValue());
}

void QSModWheelSlider::modWheelChanged (int, float)
{
    pending = true;
}

void QSModWheelSlider::timerCallback()
{
    // The flag is cleared before the value is read, so a change arriving in between raises it
    // again and is picked up at the next tick.
    if (!pending.exchange (false))
        return;

    const float fromState = state.getModWheel();

    // Setting the bar runs valueChanged as well, which hands the state the value it has just given
    // out.
    if ((double) fromState != getValue())
        setValue (fromState, juce::sendNotificationAsync);
}
