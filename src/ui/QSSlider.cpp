/*
 * Extends the platform slider with drag snapping, a skin drawn from an image strip, a text that
 * can be blanked and right-click reports. The base class calls snapValue and getTextFromValue
 * while it handles drags and text, so those two shape its behaviour without touching how the value
 * is stored.
 */
#include "ui/QSSlider.h"

#include <cmath>

QSSlider::QSSlider() = default;

QSSlider::~QSSlider() = default;

void QSSlider::addListener (Listener* listener)
{
    // The base list delivers the ordinary slider callbacks and the second one sliderRightClicked,
    // so a listener has to enter and leave both. Adding it through a juce::Slider reference would
    // reach only the first.
    juce::Slider::addListener (listener);
    qsListeners.add (listener);
}

void QSSlider::removeListener (Listener* listener)
{
    juce::Slider::removeListener (listener);
    qsListeners.remove (listener);
}

void QSSlider::setUseCustomSkin (bool shouldUse)
{
    if (useCustomSkin == shouldUse)
        return;

    useCustomSkin = shouldUse;
    repaint();
}

void QSSlider::setShowsValue (bool shouldShow)
{
    if (shouldShow == valueShown)
        return;

    valueShown = shouldShow;
    // The value itself stays as it is; only its text is rebuilt, empty or not.
    updateText();
}

juce::String QSSlider::getTextFromValue (double value)
{
    return valueShown ? juce::Slider::getTextFromValue (value) : juce::String();
}

double QSSlider::snapValue (double attemptedValue, DragMode dragMode)
{
    // Typed values and those set from code are not snapped.
    if (dragMode == notDragging)
        return attemptedValue;

    return snapDraggedValue (attemptedValue, juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown());
}

double QSSlider::snapDraggedValue (double value, bool shiftDown) const
{
    if (defeatSnapWithShift && shiftDown)
        return value;

    // Truncation goes towards zero, not to the nearest step: 2.9 becomes 2, -2.9 becomes -2, and
    // 0.37 in tenths becomes 0.3.
    switch (snapMode)
    {
        case snapWhole:
            return std::trunc (value);
        case snapTenths:
            return std::trunc (value * 10.0) / 10.0;
        case snapHundredths:
            return std::trunc (value * 100.0) / 100.0;
        case snapThousandths:
            return std::trunc (value * 1000.0) / 1000.0;
        case snapStopPoints:
        {
            // Without stop points a snapped drag gives 0, whatever the pointer's position.
            if (snapStopPointsList.isEmpty())
                return 0.0;

            // The earlier of two equally near points wins: a later one must be strictly nearer.
            float best = snapStopPointsList.getFirst();
            auto bestDistance = (float) std::abs (value - (double) best);

            for (int i = 1; i < snapStopPointsList.size(); ++i)
            {
                const auto point = snapStopPointsList.getUnchecked (i);
                const auto distance = (float) std::abs (value - (double) point);

                if (distance < bestDistance)
                {
                    best = point;
                    bestDistance = distance;
                }
            }

            return (double) best;
        }
        default:
            return value;
    }
}

juce::Rectangle<int> QSSlider::getCurrentSkinFrame()
{
    if (!useCustomSkin || !customSkinImage.isValid() || customSkinNumFrames < 1)
        return {};

    const auto proportion = juce::jlimit (0.0, 1.0, valueToProportionOfLength (getValue()));
    // Rounds down, so the last frame appears only at the very top of the range: with 64 frames, a
    // proportion of 0.5 gives 31.5 and so frame 31.
    const auto frame = (int) ((double) (customSkinNumFrames - 1) * proportion);

    // Integer division: a remainder row or column at the end of the strip is never shown.
    if (customSkinHorizontal)
    {
        const auto frameWidth = customSkinImage.getWidth() / customSkinNumFrames;
        return { frame * frameWidth, 0, frameWidth, customSkinImage.getHeight() };
    }

    const auto frameHeight = customSkinImage.getHeight() / customSkinNumFrames;
    return { 0, frame * frameHeight, customSkinImage.getWidth(), frameHeight };
}

void QSSlider::paint (juce::Graphics& g)
{
    const auto source = getCurrentSkinFrame();

    // Empty without a usable skin, and also when the strip has fewer pixels than frames, since the
    // frame size then divides to 0; the platform drawing takes over.
    if (source.isEmpty())
    {
        juce::Slider::paint (g);
        return;
    }

    g.drawImage (customSkinImage, 0, 0, getWidth(), getHeight(), source.getX(), source.getY(), source.getWidth(),
                 source.getHeight());
}

void QSSlider::mouseDown (const juce::MouseEvent& event)
{
    // Remembered until the release, so that the base class, which never saw this press, is not
    // handed its mouseUp either.
    rightButtonPressed = event.mods.isRightButtonDown();

    // No drag, no value change and no platform menu for the right button: it is MIDI learn's.
    if (rightButtonPressed)
        return;

    juce::Slider::mouseDown (event);
}

void QSSlider::mouseUp (const juce::MouseEvent& event)
{
    if (rightButtonPressed || event.mods.isRightButtonDown())
    {
        rightButtonPressed = false;
        // Reported on release rather than on press, and wherever the pointer is by then.
        qsListeners.call ([this, &event] (Listener& l) { l.sliderRightClicked (this, event); });
        return;
    }

    juce::Slider::mouseUp (event);
}
