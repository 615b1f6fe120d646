/*
 * Joins a slider and a caption into one field. Most setters pass straight through to the slider,
 * which owns the value, while labelHeight and layoutMode are kept here and drive resized. Slider
 * callbacks come back through sliderValueChanged and sliderRightClicked and go out again with this
 * field as the sender; listeners added through addSliderListener hear the slider itself instead.
 */
#include "ui/QSNumericInput.h"

namespace
{
// Derives the new font from the label's present one, so other font properties carry over, and sets
// it only when something differs. A height of 0 becomes 0.1.
void setBoldLabelFont (QSLabel& label, float height)
{
    auto font = label.getFont().boldened();
    font.setHeight (juce::jlimit (0.1f, 10000.0f, height));

    if (font != label.getFont())
    {
        label.setFont (font);
        label.repaint();
    }
}
} // namespace

QSNumericInput::QSNumericInput()
{
    slider.setSliderStyle (juce::Slider::LinearBarVertical);
    slider.setSliderSnapsToMousePosition (false);
    slider.setColour (juce::Slider::trackColourId, juce::Colour (0x00000000));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    slider.setSize (60, 20);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 60, 30);
    slider.setPopupDisplayEnabled (false, false, this, 2000);
    slider.addListener (this);
    addAndMakeVisible (slider);

    setBoldLabelFont (label, 17.0f);
    label.setColour (juce::Label::textColourId, juce::Colour (0xffffffff));
    label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (label);
    // Mouse events on a child do not reach its parent by themselves, so the field listens to the
    // caption for mouseDoubleClick to work there too.
    label.addMouseListener (this, false);
}

QSNumericInput::~QSNumericInput()
{
    label.removeMouseListener (this);
    slider.removeListener (this);
}

void QSNumericInput::setFontHeight (int height)
{
    labelHeight = height;
    setBoldLabelFont (label, (float) height);
    // The caption row changes height while the field's own size does not, so the layout has to be
    // run by hand.
    resized();
}

void QSNumericInput::setLabelFontHeight (float height)
{
    label.setFontHeight (height);
}

void QSNumericInput::setLabelText (const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
}

void QSNumericInput::setLabelColour (juce::Colour colour)
{
    label.setColour (juce::Label::textColourId, colour);
}

void QSNumericInput::setHorizontalLayout()
{
    setLayoutStyle (layoutHorizontal);
}

void QSNumericInput::setLayoutStyle (int mode)
{
    // Anything but layoutHorizontal counts as stacked, so a mode of 7 is stored as 0.
    const auto newMode = mode == layoutHorizontal ? layoutHorizontal : layoutStacked;

    if (newMode == layoutMode)
        return;

    layoutMode = newMode;
    resized();
}

void QSNumericInput::setBackgroundColour (juce::Colour colour)
{
    if (colour == backgroundColour)
        return;

    backgroundColour = colour;
    repaint();
}

void QSNumericInput::setNormalisableRange (juce::NormalisableRange<double> range)
{
    slider.setNormalisableRange (range);
}

void QSNumericInput::setTextValueSuffix (const juce::String& suffix)
{
    slider.setTextValueSuffix (suffix);
}

void QSNumericInput::setValueFromTextFunction (std::function<double (const juce::String&)> function)
{
    slider.valueFromTextFunction = std::move (function);
    slider.updateText();
}

void QSNumericInput::setTextFromValueFunction (std::function<juce::String (double)> function)
{
    slider.textFromValueFunction = std::move (function);
    // The value has not changed, so the text on show would stay in the old format until it is
    // rebuilt.
    slider.updateText();
}

void QSNumericInput::setValue (double value, juce::NotificationType notification)
{
    slider.setValue (value, notification);
}

void QSNumericInput::setDoubleClickReturnValue (double value)
{
    defaultValue = value;
    doubleClickResets = true;
    // The slider handles double-clicks on itself, and a single click with alt; the two members
    // above serve double-clicks that reach the field or its caption.
    slider.setDoubleClickReturnValue (true, value, juce::ModifierKeys::altModifier);
}

void QSNumericInput::setIntegerDragSnapping()
{
    slider.snapMode = QSSlider::snapWhole;
    // Only drags are cut to whole numbers, so a typed 2.75 can keep its fraction where the range
    // allows it, and two decimals leave room to show it.
    slider.setNumDecimalPlacesToDisplay (2);
}

void QSNumericInput::setDefeatSnapWithShift()
{
    slider.defeatSnapWithShift = true;
}

void QSNumericInput::addSliderListener (QSSlider::Listener* listener)
{
    slider.addListener (listener);
}

void QSNumericInput::removeSliderListener (QSSlider::Listener* listener)
{
    slider.removeListener (listener);
}

void QSNumericInput::paint (juce::Graphics& g)
{
    g.fillAll (backgroundColour);
}

void QSNumericInput::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    if (layoutMode == layoutHorizontal)
    {
        juce::FlexBox row;
        row.flexDirection = juce::FlexBox::Direction::row;
        row.items.add (juce::FlexItem (label).withFlex (1.0f));
        // Both halves grow equally until the slider meets its limit: a width of 160 gives 80 each,
        // while at 300 the slider stops at 100.
        row.items.add (juce::FlexItem (slider).withFlex (1.0f).withMaxWidth ((float) horizontalSliderMaxWidth));

        juce::FlexBox column;
        column.flexDirection = juce::FlexBox::Direction::column;
        // The empty flexible items above and below share the spare height and so centre the row.
        column.items.add (juce::FlexItem().withFlex (1.0f));
        column.items.add (juce::FlexItem (row).withHeight ((float) labelHeight));
        column.items.add (juce::FlexItem().withFlex (1.0f));
        column.performLayout (juce::Rectangle<int> (0, 0, w, h));
        return;
    }

    // Centres the two rows as one block: with a height of 50 and a caption of 17, y0 is (50 - 17 -
    // 17) / 2 = 8 and the slider starts at 25. In a field shorter than both rows y0 turns negative
    // and they overhang at top and bottom.
    const auto y0 = (h - labelHeight - sliderRowHeight) / 2;
    label.setBounds (0, y0, w, labelHeight);
    slider.setBounds (0, y0 + labelHeight, w, sliderRowHeight);
}

void QSNumericInput::mouseDoubleClick (const juce::MouseEvent&)
{
    if (doubleClickResets)
        slider.setValue (defaultValue, juce::sendNotificationAsync);
}

void QSNumericInput::sliderValueChanged (juce::Slider*)
{
    const auto value = slider.getValue();
    listeners.call ([this, value] (Listener& l) { l.numericInputValueChanged (this, value); });
}

void QSNumericInput::sliderRightClicked (QSSlider*, const juce::MouseEvent& event)
{
    listeners.call ([this, &event] (Listener& l) { l.numericInputRightClicked (this, event); });
}
