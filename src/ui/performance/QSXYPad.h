#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    A pad with a round marker that the user drags; the marker's position is two values from 0 to
    1, x from the left and y from the bottom. The marker's circle never leaves the pad. A pad not
    larger than its marker on an axis has no travel on it: a drag keeps that axis's value.
    Message thread only.
*/
class QSXYPad : public juce::Component, public juce::SettableTooltipClient
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void xyPadValueChanged (QSXYPad* pad, float x, float y) = 0;
    };

    QSXYPad() = default;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Both clamped to 0..1; a change repaints and tells the listeners. */
    void setValues (float x, float y);
    void setEnabledAndRepaint (bool shouldBeEnabled);

    float getXValue() const noexcept { return xValue; }
    float getYValue() const noexcept { return yValue; }
    /** The marker's centre in the pad's coordinates. */
    juce::Point<float> getMarkerCentre() const;

    /** The marker's size at the pad's own scale; markerScale is the factor it is drawn and
        travels at (the performance view's scale), so that it grows with the pad. */
    float markerDiameter = 10.0f;
    float markerScale = 1.0f;
    juce::Colour outlineColour { 0xffffffff };
    juce::Colour backgroundColour { 0xff808080 };
    juce::Colour markerFillColour { 0x00ffffff };
    juce::Colour markerOutlineColour { 0xffffffff };

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

private:
    float shownMarkerDiameter() const noexcept { return markerDiameter * markerScale; }

    juce::ListenerList<Listener> listeners;
    float xValue = 0.5f;
    float yValue = 0.5f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSXYPad)
};
