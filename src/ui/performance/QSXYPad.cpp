/*
 * Turns drags into two values from 0 to 1 and draws the marker at them. Drags and outside callers
 * both end in setValues, the one place that stores, repaints and notifies. getMarkerCentre and
 * mouseDrag are inverse mappings, so a change to one needs the same change in the other.
 */
#include "ui/performance/QSXYPad.h"

void QSXYPad::setValues (float x, float y)
{
    x = juce::jlimit (0.0f, 1.0f, x);
    y = juce::jlimit (0.0f, 1.0f, y);

    // Equal values end here, so a listener that sets the same values again causes no endless
    // round.
    if (x == xValue && y == yValue)
        return;

    xValue = x;
    yValue = y;
    repaint();
    listeners.call ([this] (Listener& l) { l.xyPadValueChanged (this, xValue, yValue); });
}

void QSXYPad::setEnabledAndRepaint (bool shouldBeEnabled)
{
    if (shouldBeEnabled == isEnabled())
        return;

    setEnabled (shouldBeEnabled);
    repaint();
}

juce::Point<float> QSXYPad::getMarkerCentre() const
{
    const auto w = (float) getWidth(), h = (float) getHeight(), r = shownMarkerDiameter() / 2.0f;
    // With a 110 by 110 pad and a marker of 10, r is 5 and the travel 100: values of 0.25 and 0.25
    // give (30, 80).
    return { r + (w - 2.0f * r) * xValue, (h - r) - (h - 2.0f * r) * yValue };
}

void QSXYPad::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
    g.setColour (outlineColour);
    g.drawRect (getLocalBounds(), 1);

    const auto alpha = isEnabled() ? 1.0f : 0.5f;
    const auto centre = getMarkerCentre();
    const auto circle = juce::Rectangle<float> (shownMarkerDiameter(), shownMarkerDiameter()).withCentre (centre);

    g.setColour (markerOutlineColour.withAlpha (alpha));
    g.drawEllipse (circle, 1.0f);
    // The marker colours' own alpha does not count: the default fill draws white.
    g.setColour (markerFillColour.withAlpha (alpha));
    g.fillEllipse (circle);
}

void QSXYPad::mouseDown (const juce::MouseEvent& event)
{
    mouseDrag (event);
}

void QSXYPad::mouseDrag (const juce::MouseEvent& event)
{
    if (!isEnabled())
        return;

    const auto w = (float) getWidth(), h = (float) getHeight(), r = shownMarkerDiameter() / 2.0f;
    const auto travelX = w - 2.0f * r, travelY = h - 2.0f * r;

    // An axis without travel keeps its value instead of dividing by nothing.
    const auto x = travelX > 0.0f ? (juce::jlimit (r, w - r, event.position.x) - r) / travelX : xValue;
    // On a pad 110 high with r at 5, a pointer at 80 gives (105 - 80) / 100 = 0.25. The travel
    // test also keeps jlimit from getting crossed limits.
    const auto y = travelY > 0.0f ? ((h - r) - juce::jlimit (r, h - r, event.position.y)) / travelY : yValue;
    setValues (x, y);
}
