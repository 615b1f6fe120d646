#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The program's slider. On top of juce::Slider it snaps dragged values (whole numbers, one to
    three decimals, or the nearest stop point) unless Shift is held, can draw its body from a
    film-strip image, carries the drawing scale the look and feel applies to rotary drawing, and
    turns a right-button click into sliderRightClicked for its own listeners instead of a drag or
    the platform's menu.

    Message thread only.
*/
class QSSlider : public juce::Slider
{
public:
    static constexpr int snapNone = 0;
    static constexpr int snapWhole = 1;
    static constexpr int snapTenths = 2;
    static constexpr int snapHundredths = 3;
    static constexpr int snapThousandths = 4;
    static constexpr int snapStopPoints = 5;

    class Listener : public juce::Slider::Listener
    {
    public:
        virtual void sliderRightClicked (QSSlider* slider, const juce::MouseEvent& event) = 0;
    };

    QSSlider();
    ~QSSlider() override;

    /** Adds the listener both to the platform slider's list and to this slider's own list. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    void setSnapStopPoints (juce::Array<float> points) { snapStopPointsList = std::move (points); }
    const juce::Array<float>& getSnapStopPoints() const noexcept { return snapStopPointsList; }

    void setUseCustomSkin (bool shouldUse);

    /** The source rectangle of the current frame of the film strip; empty when the slider does not
        draw from a strip. */
    juce::Rectangle<int> getCurrentSkinFrame();

    /** Off, the text box is empty: a field with nothing behind it shows no made-up number. The
        value itself is kept. */
    void setShowsValue (bool shouldShow);
    bool showsValue() const noexcept { return valueShown; }
    juce::String getTextFromValue (double value) override;

    double snapValue (double attemptedValue, DragMode dragMode) override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

    /** Snaps as a drag with the given Shift state would; the rule behind snapValue. */
    double snapDraggedValue (double value, bool shiftDown) const;

    int snapMode = snapNone;
    bool defeatSnapWithShift = true;
    float drawingScale = 1.0f;
    bool useCustomSkin = false;
    juce::Image customSkinImage;
    int customSkinNumFrames = 0;
    bool customSkinHorizontal = false;

private:
    juce::ListenerList<Listener> qsListeners;
    juce::Array<float> snapStopPointsList;
    bool rightButtonPressed = false;
    bool valueShown = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSlider)
};
