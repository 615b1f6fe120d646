#pragma once

#include "ui/QSLabel.h"
#include "ui/QSSlider.h"
#include "ui/performance/QSUIElement.h"

#include <atomic>

/*
    The performance view's control (`labeled-knob`, `labeledKnob` or `control` in a preset): one
    QSSlider, drawn as a rotary knob, a fader, a bar, buttons or a film strip, with an optional
    caption above it. Its value is the node's `value`: the slider writes it without undo, and the
    instrument's bindings take it from there; a `value` set elsewhere (a binding, a host
    parameter, undo) moves the slider.

    A value is a plain number, a whole number, an index into the musical time divisions or an index
    into the names of the node's `state` children. Dragged values snap as the snap mode says;
    Shift frees a float or musical-time drag from snapping unless `defeatSnapWithShift` is false.
    Whole numbers and states show no decimals. A multi-state control without states has the one
    value 0 and shows no text.

    "enabled", "visible" and "value" changes from another thread are stored and applied by the
    async update; so is a change of range or value type, which must reconfigure the slider on the
    message thread.
*/
class QSLabeledKnob : public QSUIElement,
                      private juce::ValueTree::Listener,
                      private juce::AsyncUpdater,
                      private QSSlider::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSLabeledKnob>;

    static constexpr int typeFloat = 0;
    static constexpr int typeInteger = 1;
    static constexpr int typeMusicalTime = 2;
    static constexpr int typeMultiState = 3;

    static constexpr int styleCustomSkinHorizontalDrag = 13;
    static constexpr int styleCustomSkinVerticalDrag = 14;
    static constexpr int maximumSkinFrames = 1000;

    static constexpr juce::uint32 defaultTextColour = 0xff555555;
    static constexpr juce::uint32 defaultTrackForegroundColour = 0xff808080;
    static constexpr juce::uint32 defaultTrackBackgroundColour = 0xffcccccc;
    static constexpr float defaultTextSize = 12.0f;

    /** The value-type code of a "valueType" text (any letter case); float for anything else. */
    static int valueTypeFromText (const juce::String& text);
    /** The snap-mode code of a "snapMode" text (any letter case); no snapping for anything else. */
    static int snapModeFromText (const juce::String& text);
    /** The style code of a "style" text (exact); the rotary vertical drag for anything else. */
    static int styleFromText (const juce::String& text);

    explicit QSLabeledKnob (const bool* boundingBoxFlag);
    ~QSLabeledKnob() override;

    void configureValueType (int valueType, double minimum, double maximum, int snapMode, const juce::Array<float>& stopPoints,
                             bool shiftDefeatsSnap);
    void setSnapMode (int mode);
    void setStopPoints (const juce::Array<float>& points);
    void setStateNames (const juce::StringArray& names);
    void setupMultiState();
    void setShiftDefeatsSnap (bool shouldDefeat);
    void setStyle (int code);
    void loadCustomSkinImage (const juce::File& file);
    void setCustomSkinNumFrames (int frames);
    void setCustomSkinOrientation (const juce::String& text);
    void setMouseDragSensitivity (int pixels);
    void setDefaultValue (double value);
    /** The slider's value, with an asynchronous change notification. */
    void setValue (double value);
    void setPopupParent (juce::Component* parent);
    void setTextSize (float size);
    void setTextColour (juce::Colour colour);
    void setTrackForegroundColour (juce::Colour colour);
    void setTrackBackgroundColour (juce::Colour colour);
    void setLabelText (const juce::String& text);
    void setTooltip (const juce::String& text);
    void setEnabledState (bool shouldBeEnabled);
    void setShowLabel (bool shouldShow);

    void setVisible (bool shouldBeVisible) override;
    void setValueTree (const juce::ValueTree& newNode) override;
    juce::ValueTree getValueTree() override;
    void refreshFromModel() override;

    void resized() override;
    /** Lays the knob out again: a fader's or bar's caption is the text size times the scale. */
    void setScale (float factor) override;

    QSSlider& getSlider() noexcept { return slider; }
    QSLabel& getLabel() noexcept { return label; }
    int getValueType() const noexcept { return valueType; }
    int getSnapMode() const noexcept { return snapMode; }
    int getStyle() const noexcept { return style; }
    float getTextSize() const noexcept { return textSize; }
    bool getShowLabel() const noexcept { return showLabel; }
    const juce::StringArray& getStateNames() const noexcept { return stateNames; }

private:
    void sliderValueChanged (juce::Slider* changed) override;
    void sliderRightClicked (QSSlider*, const juce::MouseEvent&) override { }
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

    /** A change of "minValue", "maxValue" or "valueType" read from the node. [message] */
    void applyConfigurationChange (const juce::Identifier& property);
    void removeTextFunctions();

    QSSlider slider;
    QSLabel label;
    int snapMode = QSSlider::snapNone;
    juce::Array<float> stopPoints;
    juce::StringArray stateNames;
    bool shiftDefeatsSnap = true;
    float textSize = defaultTextSize;
    std::atomic<float> value { 0.0f };
    std::atomic<bool> enabled { true };
    std::atomic<bool> visible { true };
    int style = 6;
    bool showLabel = true;
    int valueType = typeFloat;
    double minimum = 0.0;
    double maximum = 1.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSLabeledKnob)
};
