/*
 * Sets up a slider with a caption from codes and numbers, and keeps its value, enabled state and
 * visibility in step with a node. configureValueType chooses range, step, snapping and text
 * conversion; resized arranges caption and slider by style. A drag reaches the node through
 * sliderValueChanged. Node changes come in through valueTreePropertyChanged, which applies them at
 * once on the message thread and otherwise leaves them in atomics for handleAsyncUpdate. Range and
 * type changes go to applyConfigurationChange, which repeats the set-up from the stored fields.
 */
#include "ui/performance/QSLabeledKnob.h"

#include "core/QSIdentifiers.h"

namespace
{
struct Code
{
    const char* text;
    int code;
};

const Code valueTypeCodes[] = { { "float", QSLabeledKnob::typeFloat },
                                { "integer", QSLabeledKnob::typeInteger },
                                { "musical_time", QSLabeledKnob::typeMusicalTime },
                                { "multi_state", QSLabeledKnob::typeMultiState } };

const Code snapModeCodes[] = { { "no_snap", QSSlider::snapNone },
                               { "whole_numbers", QSSlider::snapWhole },
                               { "tenths", QSSlider::snapTenths },
                               { "hundredths", QSSlider::snapHundredths },
                               { "thousandths", QSSlider::snapThousandths },
                               { "stop_points", QSSlider::snapStopPoints } };

// The slider styles 0 to 12 carry juce::Slider::SliderStyle's own numbers.
const Code styleCodes[] = { { "linear_horizontal", 0 },
                            { "linear_vertical", 1 },
                            { "linear_bar", 2 },
                            { "linear_bar_vertical", 3 },
                            { "rotary", 4 },
                            { "rotary_horizontal_drag", 5 },
                            { "rotary_vertical_drag", 6 },
                            { "rotary_horizontal_vertical_drag", 7 },
                            { "inc_dec_buttons", 8 },
                            { "two_value_horizontal", 9 },
                            { "two_value_vertical", 10 },
                            { "three_value_horizontal", 11 },
                            { "three_value_vertical", 12 },
                            { "custom_skin_horizontal_drag", QSLabeledKnob::styleCustomSkinHorizontalDrag },
                            { "custom_skin_vertical_drag", QSLabeledKnob::styleCustomSkinVerticalDrag } };

constexpr int defaultStyle = juce::Slider::RotaryVerticalDrag;

template <size_t N>
int lookUp (const Code (&codes)[N], const juce::String& text, int otherwise)
{
    for (const auto& c : codes)
        if (text == c.text)
            return c.code;

    return otherwise;
}

// A tree listener also hears changes in child nodes, such as the states of a control; this test
// lets only the knob's own node types through.
bool isKnobType (const juce::ValueTree& tree)
{
    return tree.hasType (QSIdentifiers::labeled_knob) || tree.hasType (QSIdentifiers::labeledKnob)
           || tree.hasType (QSIdentifiers::control);
}

/** The slider's range; a range of no length pins the slider to its minimum, where the platform's
    linear mapping would divide by zero and hand the drawing and the node a NaN. */
void setSliderRange (QSSlider& slider, double minimum, double maximum, double step)
{
    // A reversed range takes the pinned path as well. When 0..1 becomes 5..10 and minValue arrives
    // first, the slider is given 5..1 and stays at 5 until maxValue 10 comes in.
    if (maximum > minimum)
    {
        slider.setNormalisableRange ({ minimum, maximum, step, 1.0 });
        return;
    }

    const auto start = [] (double from, double, double) { return from; };
    // The three functions turn a proportion into a value, a value into a proportion and a value
    // into a legal one: with a minimum of 5 they give 5, 0 and 5 whatever the input.
    slider.setNormalisableRange ({ minimum, minimum, start, [] (double, double, double) { return 0.0; }, start });
}

bool isRotaryStyle (int style)
{
    return style >= juce::Slider::Rotary && style <= juce::Slider::RotaryHorizontalVerticalDrag;
}

/** The text of an index into a list of names, cut towards zero; empty outside the list. */
juce::String nameAt (const juce::StringArray& names, double value)
{
    const auto index = (int) value;
    return juce::isPositiveAndBelow (index, names.size()) && value > -1.0 ? names[index] : juce::String();
}

/** The index of the first name equal to the text; 0 when none is. */
double indexOf (const juce::StringArray& names, const juce::String& text)
{
    return (double) juce::jmax (0, names.indexOf (text));
}
} // namespace

int QSLabeledKnob::valueTypeFromText (const juce::String& text)
{
    return lookUp (valueTypeCodes, text.toLowerCase(), typeFloat);
}

int QSLabeledKnob::snapModeFromText (const juce::String& text)
{
    return lookUp (snapModeCodes, text.toLowerCase(), QSSlider::snapNone);
}

int QSLabeledKnob::styleFromText (const juce::String& text)
{
    return lookUp (styleCodes, text, defaultStyle);
}

QSLabeledKnob::QSLabeledKnob (const bool* flag) : QSUIElement (flag)
{
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 0);
    slider.setPopupDisplayEnabled (true, false, this, 2000);
    addAndMakeVisible (slider);

    label.setColour (juce::Label::textColourId, juce::Colour (defaultTextColour));
    label.setFontHeight (defaultTextSize);
    label.maxFontHeight = defaultTextSize;
    label.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (label);

    slider.addListener (this);
}

QSLabeledKnob::~QSLabeledKnob()
{
    slider.removeListener (this);
    node.removeListener (this);
    cancelPendingUpdate();
}

//==============================================================================
void QSLabeledKnob::configureValueType (int type, double newMinimum, double newMaximum, int mode,
                                        const juce::Array<float>& points, bool shiftFlag)
{
    // The arguments are stored before the switch, even those the type ignores: musical time takes
    // its range from the names, yet a later return to float still finds the old minimum and
    // maximum here. An unlisted type is stored but leaves the slider as it was.
    valueType = type;
    minimum = newMinimum;
    maximum = newMaximum;
    snapMode = mode;
    shiftDefeatsSnap = shiftFlag;

    switch (type)
    {
        case typeFloat:
        {
            setSnapMode (mode);
            setShiftDefeatsSnap (shiftFlag);
            setStopPoints (points);
            // Steps of exact decimals: single-precision ones put the top of 0..1 at 0.99999998,
            // which the slider would write back into the node and the bindings would receive.
            const auto step = mode == QSSlider::snapThousandths ? 0.001 : 0.01;
            setSliderRange (slider, newMinimum, newMaximum, step);
            slider.setNumDecimalPlacesToDisplay (mode == QSSlider::snapThousandths ? 3 : 2);
            removeTextFunctions();
            break;
        }
        case typeInteger:
            setSliderRange (slider, newMinimum, newMaximum, 1.0);
            slider.snapMode = QSSlider::snapWhole;
            snapMode = QSSlider::snapWhole;
            slider.setNumDecimalPlacesToDisplay (0);
            setShiftDefeatsSnap (false);
            removeTextFunctions();
            break;
        case typeMusicalTime:
        {
            // A list of n names gives the positions 0 to n - 1 in steps of one. The node holds the
            // position; the text functions translate it for display and entry.
            setSliderRange (slider, 0.0, (double) (tempoDivisionNames.size() - 1), 1.0);
            slider.snapMode = QSSlider::snapWhole;
            snapMode = QSSlider::snapWhole;
            slider.setNumDecimalPlacesToDisplay (2);
            setShiftDefeatsSnap (shiftFlag);
            slider.textFromValueFunction = [] (double v) { return nameAt (tempoDivisionNames, v); };
            slider.valueFromTextFunction = [] (const juce::String& text) { return indexOf (tempoDivisionNames, text); };
            break;
        }
        case typeMultiState:
            setupMultiState();
            break;
        default:
            break;
    }
}

void QSLabeledKnob::setupMultiState()
{
    // Names and type may come in either order: names given before the type are only stored, and
    // configureValueType picks them up when it calls this.
    if (valueType != typeMultiState)
        return;

    // One state or none gives the single value 0.
    setSliderRange (slider, 0.0, juce::jmax (0.0, (double) (stateNames.size() - 1)), 1.0);

    slider.setNumDecimalPlacesToDisplay (0);
    slider.snapMode = QSSlider::snapWhole;
    snapMode = QSSlider::snapWhole;
    setShiftDefeatsSnap (false);

    // The functions hold their own copy of the names, so replacing stateNames does not reach them;
    // that is why setStateNames runs this set-up again. Three names give the range 0..2, and the
    // value 2 shows the third.
    const auto names = stateNames;
    slider.textFromValueFunction = [names] (double v) { return nameAt (names, v); };
    slider.valueFromTextFunction = [names] (const juce::String& text) { return indexOf (names, text); };
    slider.updateText();
}

void QSLabeledKnob::removeTextFunctions()
{
    // With both functions empty the slider formats plain numbers again. Assigning them does not
    // refresh the text already shown, hence updateText.
    slider.textFromValueFunction = nullptr;
    slider.valueFromTextFunction = nullptr;
    slider.updateText();
}

// Sets the snapping and the decimals but not the range's step. That is chosen in
// configureValueType, which has to run for thousandths to get a step of 0.001 instead of 0.01.
void QSLabeledKnob::setSnapMode (int mode)
{
    slider.snapMode = mode;
    snapMode = mode;
    slider.setNumDecimalPlacesToDisplay (mode == QSSlider::snapThousandths ? 3 : 2);
}

void QSLabeledKnob::setStopPoints (const juce::Array<float>& points)
{
    // Kept so that a later range change can hand the points on again. applyConfigurationChange
    // passes this very field, which makes this a self-assignment; juce::Array allows that.
    stopPoints = points;
    slider.setSnapStopPoints (points);
}

void QSLabeledKnob::setStateNames (const juce::StringArray& names)
{
    stateNames = names;
    setupMultiState();
}

void QSLabeledKnob::setShiftDefeatsSnap (bool shouldDefeat)
{
    slider.defeatSnapWithShift = shouldDefeat;
    shiftDefeatsSnap = shouldDefeat;
}

void QSLabeledKnob::setStyle (int code)
{
    // The field keeps the code asked for, not the slider's own style. The vertical custom skin
    // drags as LinearVertical, yet resized sees 14 instead of 1 and gives it the general layout,
    // not the fader's.
    style = code;

    if (code == styleCustomSkinHorizontalDrag || code == styleCustomSkinVerticalDrag)
    {
        slider.setSliderStyle (code == styleCustomSkinHorizontalDrag ? juce::Slider::LinearHorizontal
                                                                     : juce::Slider::LinearVertical);
        // A press leaves the value where it is and the drag moves it from there, rather than
        // jumping to the pointer.
        slider.setSliderSnapsToMousePosition (false);
        slider.setUseCustomSkin (true);
    }
    else
    {
        const bool known = code >= 0 && code <= juce::Slider::ThreeValueVertical;
        slider.setSliderStyle (known ? (juce::Slider::SliderStyle) code : juce::Slider::RotaryVerticalDrag);
        slider.setUseCustomSkin (false);
    }

    // The layout depends on the style, and a style change alone does not alter the bounds, so
    // nothing else would call this.
    resized();
}

void QSLabeledKnob::loadCustomSkinImage (const juce::File& file)
{
    if (file == juce::File() || !file.existsAsFile())
        return;

    slider.customSkinImage = juce::ImageCache::getFromFile (file);
    slider.repaint();
}

void QSLabeledKnob::setCustomSkinNumFrames (int frames)
{
    if (frames == slider.customSkinNumFrames || frames < 0 || frames > maximumSkinFrames)
        return;

    slider.customSkinNumFrames = frames;
    slider.repaint();
}

void QSLabeledKnob::setCustomSkinOrientation (const juce::String& text)
{
    const bool horizontal = text.equalsIgnoreCase ("horizontal");

    if (horizontal == slider.customSkinHorizontal)
        return;

    slider.customSkinHorizontal = horizontal;
    slider.repaint();
}

void QSLabeledKnob::setMouseDragSensitivity (int pixels)
{
    // The platform slider asserts on no travel at all; such a value leaves its own.
    if (pixels > 0)
        slider.setMouseDragSensitivity (pixels);
}

void QSLabeledKnob::setDefaultValue (double defaultValue)
{
    // A double-click returns to this value, and so does a single click with Ctrl and Alt held
    // together.
    slider.setDoubleClickReturnValue (true, defaultValue, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier);
}

void QSLabeledKnob::setValue (double newValue)
{
    // The notification comes later on the message thread, where sliderValueChanged copies the
    // slider's value to the node. The slider limits the number to its range, so with 0..1 a call
    // with 2 makes the node receive 1.
    slider.setValue (newValue, juce::sendNotificationAsync);
    value = (float) newValue;
}

void QSLabeledKnob::setPopupParent (juce::Component* parent)
{
    slider.setPopupDisplayEnabled (true, false, parent, 2000);
}

void QSLabeledKnob::setTextSize (float size)
{
    if (size == textSize)
        return;

    textSize = size;
    label.maxFontHeight = size * scale;
    label.setFontHeight (size * scale);
    resized();
}

void QSLabeledKnob::setScale (float factor)
{
    if (factor == scale)
        return;

    QSUIElement::setScale (factor);
    label.maxFontHeight = textSize * scale;
    label.setFontHeight (textSize * scale);
    resized();
}

void QSLabeledKnob::setTextColour (juce::Colour colour)
{
    label.setColour (juce::Label::textColourId, colour);
}

void QSLabeledKnob::setTrackForegroundColour (juce::Colour colour)
{
    // Rotary styles draw their filled part with the first colour and linear ones with the second,
    // so setting both keeps the colour through a change of style.
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setColour (juce::Slider::trackColourId, colour);
}

void QSLabeledKnob::setTrackBackgroundColour (juce::Colour colour)
{
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, colour);
}

void QSLabeledKnob::setLabelText (const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
}

void QSLabeledKnob::setTooltip (const juce::String& text)
{
    slider.setTooltip (text);
}

void QSLabeledKnob::setEnabledState (bool shouldBeEnabled)
{
    setEnabled (shouldBeEnabled);
    enabled = shouldBeEnabled;
}

void QSLabeledKnob::setShowLabel (bool shouldShow)
{
    showLabel = shouldShow;
    resized();
}

void QSLabeledKnob::setVisible (bool shouldBeVisible)
{
    QSUIElement::setVisible (shouldBeVisible);
    visible = shouldBeVisible;
}

void QSLabeledKnob::setValueTree (const juce::ValueTree& newNode)
{
    followNode (newNode, *this);
}

juce::ValueTree QSLabeledKnob::getValueTree()
{
    return node;
}

void QSLabeledKnob::refreshFromModel()
{
    slider.setValue ((double) value.load(), juce::sendNotificationAsync);
}

//==============================================================================
void QSLabeledKnob::sliderValueChanged (juce::Slider*)
{
    // A value from the tree that the async update has yet to show is newer than the slider's.
    if (!node.isValid() || isUpdatePending())
        return;

    const auto newValue = slider.getValue();

    // An equal value is not written again, which spares the node's listeners a callback. A node
    // without a value would read as 0, so its presence is tested first: a slider at 0 must still
    // be written.
    if (node.hasProperty (QSIdentifiers::value) && (double) node[QSIdentifiers::value] == newValue)
        return;

    // The write comes back through valueTreePropertyChanged, which sets the slider without a
    // notification, and the circle ends there.
    node.setProperty (QSIdentifiers::value, newValue, nullptr);
}

void QSLabeledKnob::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (!isKnobType (tree))
        return;

    if (property == QSIdentifiers::enabled || property == QSIdentifiers::visible || property == QSIdentifiers::value)
    {
        if (property == QSIdentifiers::enabled)
            enabled = (bool) tree.getProperty (QSIdentifiers::enabled, true);
        else if (property == QSIdentifiers::visible)
            visible = (bool) tree.getProperty (QSIdentifiers::visible, true);
        else
            value = (float) (double) tree.getProperty (QSIdentifiers::value, 0.0);

        if (!isOnMessageThread())
        {
            triggerAsyncUpdate();
            return;
        }

        cancelPendingUpdate();

        if (property == QSIdentifiers::enabled)
            setEnabled (enabled);
        else if (property == QSIdentifiers::visible)
            QSUIElement::setVisible (visible);
        else
            slider.setValue ((double) value.load(), juce::dontSendNotification);

        return;
    }

    if (property != QSIdentifiers::maxValue && property != QSIdentifiers::minValue && property != QSIdentifiers::valueType)
        return;

    if (isOnMessageThread())
    {
        applyConfigurationChange (property);
        return;
    }

    // The slider is reconfigured where components live.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<QSLabeledKnob> (this), property]
        {
            // The knob may be deleted before this message is delivered; the pointer then reads
            // null. The message carries its own copy of the property name, which the async update
            // has no means to do.
            if (safe != nullptr)
                safe->applyConfigurationChange (property);
        });
}

void QSLabeledKnob::applyConfigurationChange (const juce::Identifier& property)
{
    if (property == QSIdentifiers::maxValue)
    {
        // One setting is replaced and the stored fields supply the rest: a float knob of 0..1 that
        // gets maxValue 10 is set up again as 0..10 with the same snap mode and stop points.
        configureValueType (valueType, minimum, (double) node.getProperty (QSIdentifiers::maxValue, 1.0), snapMode, stopPoints,
                            shiftDefeatsSnap);
    }
    else if (property == QSIdentifiers::minValue)
    {
        configureValueType (valueType, (double) node.getProperty (QSIdentifiers::minValue, 0.0), maximum, snapMode, stopPoints,
                            shiftDefeatsSnap);
    }
    else if (property == QSIdentifiers::valueType)
    {
        // Unlike valueTypeFromText, an unknown text changes nothing here. A change to float passes
        // snapNone, because an integer or multi-state set-up has left whole-number snapping in
        // snapMode, and a drag would then stop only at whole numbers.
        const auto text = node[QSIdentifiers::valueType].toString().toLowerCase();

        if (text == "musical_time")
            configureValueType (typeMusicalTime, minimum, maximum, snapMode, stopPoints, shiftDefeatsSnap);
        else if (text == "integer")
            configureValueType (typeInteger, minimum, maximum, snapMode, stopPoints, shiftDefeatsSnap);
        else if (text == "float")
            configureValueType (typeFloat, minimum, maximum, QSSlider::snapNone, stopPoints, shiftDefeatsSnap);
        else if (text == "multi_state")
        {
            valueType = typeMultiState;
            setupMultiState();
        }
    }
}

void QSLabeledKnob::handleAsyncUpdate()
{
    // Compared as floats: the slider's 0.1 is a double and does not equal 0.1f widened to double,
    // so a comparison of doubles would find a difference where there is none.
    if ((float) slider.getValue() != value.load())
        slider.setValue ((double) value.load(), juce::dontSendNotification);

    if (isEnabled() != enabled.load())
        setEnabled (enabled);

    // The base version leaves the atomic alone. The knob's own setVisible would write it, and
    // could overwrite a newer change from another thread.
    if (isVisible() != visible.load())
        QSUIElement::setVisible (visible);
}

//==============================================================================
void QSLabeledKnob::resized()
{
    const auto w = (double) getWidth();
    const auto h = (double) getHeight();

    if (w <= 0.0)
        return;

    label.setVisible (showLabel);

    if (!showLabel)
    {
        slider.setBounds (0, 0, (int) w, (int) h);
        return;
    }

    const auto e = (double) (textSize * scale);

    if (style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical)
    {
        label.maxFontHeight = (float) e;
        label.setFontHeight ((float) e);
        label.setBounds (0, 0, (int) w, (int) e);
        // With 60 by 200 pixels and a caption of 12, the slider sits at x 10, y 22 and is 40 wide
        // and 168 high, which leaves 10 pixels free at the bottom.
        slider.setBounds (10, (int) (e + 10.0), (int) (w - 20.0), (int) (h - 20.0 - e));
    }
    else if (isRotaryStyle (style))
    {
        // The tighter side sets one factor for margins, caption and drawing, relative to 110 by
        // 130; the caption follows it instead of the view's scale. At 220 by 130 with text size
        // 12, k is 1 and t is 12, so the square's side s is min (108, 200) = 108, placed at x 56,
        // y 17.
        const auto k = juce::jmin ((float) h / 130.0f, (float) w / 110.0f);
        const auto t = (double) (textSize * k);
        const auto s = juce::jmin (h - 10.0 * k - t, w - 20.0 * k);
        label.maxFontHeight = (float) t;
        label.setFontHeight ((float) t);
        label.setBounds (0, (int) (5.0 * k), (int) w, (int) t);
        slider.drawingScale = k;
        slider.setBounds ((int) ((w - s) / 2.0), (int) (5.0 * k + t), (int) s, (int) s);
    }
    else
    {
        // Horizontal faders and bars, buttons and custom skins are laid out here. With 200 by 40
        // pixels and a caption of 12, the slider sits at x 10, y 12 and measures 180 by 18.
        label.maxFontHeight = (float) e;
        label.setFontHeight ((float) e);
        label.setBounds (0, 0, (int) w, (int) e);
        slider.setBounds (10, (int) e, (int) (w - 20.0), (int) (h - 10.0 - e));
    }
}
