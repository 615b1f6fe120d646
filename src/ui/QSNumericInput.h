#pragma once

#include "ui/QSLabel.h"
#include "ui/QSSlider.h"

/*
    A small labelled number field: a caption above (or beside) a vertical bar slider that shows
    the value as text, dragged up or down or typed into. Value changes and right-clicks go to the
    input's own listeners. Message thread only.
*/
class QSNumericInput : public juce::Component, private QSSlider::Listener
{
public:
    static constexpr int layoutStacked = 0;
    static constexpr int layoutHorizontal = 1;
    static constexpr int sliderRowHeight = 17;
    static constexpr int horizontalSliderMaxWidth = 100;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void numericInputValueChanged (QSNumericInput* input, double newValue) = 0;
        virtual void numericInputRightClicked (QSNumericInput* input, const juce::MouseEvent& event) = 0;
    };

    QSNumericInput();
    ~QSNumericInput() override;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Height of the caption row; the caption's font is bold at that height until the row's own
        automatic height takes over. */
    void setFontHeight (int height);
    void setLabelFontHeight (float height);
    void setLabelText (const juce::String& text);
    void setLabelColour (juce::Colour colour);
    void setHorizontalLayout();
    /** 0 stacked, 1 horizontal. */
    void setLayoutStyle (int mode);
    int getLayoutStyle() const noexcept { return layoutMode; }
    void setBackgroundColour (juce::Colour colour);
    juce::Colour getBackgroundColour() const noexcept { return backgroundColour; }

    void setNormalisableRange (juce::NormalisableRange<double> range);
    void setTextValueSuffix (const juce::String& suffix);
    void setValueFromTextFunction (std::function<double (const juce::String&)> function);
    void setTextFromValueFunction (std::function<juce::String (double)> function);
    void setValue (double value, juce::NotificationType notification = juce::sendNotificationAsync);
    double getValue() const { return slider.getValue(); }
    /** Off, the field shows no value (nothing is selected behind it); on again, its value. */
    void setShowsValue (bool shouldShow) { slider.setShowsValue (shouldShow); }
    bool showsValue() const noexcept { return slider.showsValue(); }
    void setDoubleClickReturnValue (double value);
    void setIntegerDragSnapping();
    void setDefeatSnapWithShift();
    void addSliderListener (QSSlider::Listener* listener);
    void removeSliderListener (QSSlider::Listener* listener);

    QSSlider& getSlider() noexcept { return slider; }
    QSLabel& getLabel() noexcept { return label; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

private:
    void sliderValueChanged (juce::Slider* changed) override;
    void sliderRightClicked (QSSlider* clicked, const juce::MouseEvent& event) override;

    QSSlider slider;
    QSLabel label;
    juce::ListenerList<Listener> listeners;
    int labelHeight = 17;
    bool doubleClickResets = false;
    double defaultValue = 0.0;
    juce::Colour backgroundColour { 0x8c000000 };
    int layoutMode = layoutStacked;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSNumericInput)
};
