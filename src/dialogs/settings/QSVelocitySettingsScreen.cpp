/*
 * Edits the processor's live velocity curve through five number inputs and plots the result. An
 * edit goes into the curve first and then triggers a repaint, and the graph asks the curve itself
 * for its points, so the plot shows what the processor holds and not what was typed. In the other
 * direction setInputsFromCurve copies the curve into the inputs, silently.
 */
#include "dialogs/settings/QSVelocitySettingsScreen.h"

#include "processor/QSAudioProcessor.h"

namespace
{
// Prepares one input. The listener is added last, so nothing done during the set-up can reach the
// curve. doubleClickValue is the value a double click returns the input to.
void setUpInput (QSNumericInput& input, const juce::String& text, double minimum, double maximum, int decimals,
                 double doubleClickValue, QSNumericInput::Listener* listener)
{
    input.setLabelText (text);
    input.setNormalisableRange ({ minimum, maximum });
    input.getSlider().setNumDecimalPlacesToDisplay (decimals);
    input.setDoubleClickReturnValue (doubleClickValue);
    input.setFontHeight (20);
    input.addListener (listener);
}
} // namespace

QSVelocitySettingsScreen::QSVelocitySettingsScreen (QSAudioProcessor& processorToUse) : processor (processorToUse)
{
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFontHeight (20.0f);
    addAndMakeVisible (titleLabel);

    setUpInput (outLowInput, "OUT LOW", 0.0, 127.0, 0, 0.0, this);
    setUpInput (outHighInput, "OUT HIGH", 0.0, 127.0, 0, 127.0, this);
    setUpInput (compressionInput, "COMPRESSION", -1.0, 1.0, 2, 0.0, this);
    setUpInput (driveInput, "DRIVE", -1.0, 1.0, 2, 0.0, this);
    setUpInput (randomInput, "RANDOM", 0.0, (double) QSVelocityPreprocessor::maxRandom, 0, 0.0, this);
    for (auto* input : { &outLowInput, &outHighInput, &compressionInput, &driveInput, &randomInput })
        addAndMakeVisible (*input);

    // The ranges are set by now, and the values go in without notification, so opening the tab
    // writes nothing back to the curve.
    setInputsFromCurve();

    // With x running from 0 to 127 and the graph's default 128 points, sample i falls exactly on x
    // = i, so each velocity is plotted once and the cast drops nothing. Capturing this is sound
    // because the graph is a member of the screen.
    graph.setCurveFunction ([this] (float x) { return (float) processor.velocityPreprocessor.process ((int) x); });
    graph.xMin = 0.0f;
    graph.xMax = 127.0f;
    graph.yMin = 0.0f;
    graph.yMax = 127.0f;
    graph.drawAsLine = true;
    graph.xLabel = "Input";
    graph.yLabel = "Output";
    // The ranges and labels are plain members, so changing them does not request a repaint by
    // itself.
    graph.repaint();
    addAndMakeVisible (graph);

    saveButton.setTooltip ("Saves the current velocity preprocessor settings\nso that they are used as default settings "
                           "when the plugin is started up.");
    restoreButton.setTooltip ("Resets the velocity preprocessor settings to their factory defaults.");
    saveButton.onClick = [this] { saveAsUserDefault(); };
    restoreButton.onClick = [this] { restoreFactorySettings(); };
    addAndMakeVisible (saveButton);
    addAndMakeVisible (restoreButton);
}

// The inputs hold a raw pointer to this screen as their listener, so it is taken out before the
// members are destroyed.
QSVelocitySettingsScreen::~QSVelocitySettingsScreen()
{
    for (auto* input : { &outLowInput, &outHighInput, &compressionInput, &driveInput, &randomInput })
        input->removeListener (this);
}

// Used on construction and after a reset. With notifications on, each setValue would come back
// through numericInputValueChanged and write to the curve that is being read.
void QSVelocitySettingsScreen::setInputsFromCurve()
{
    const auto& curve = processor.velocityPreprocessor;
    outLowInput.setValue (curve.getOutLow(), juce::dontSendNotification);
    outHighInput.setValue (curve.getOutHigh(), juce::dontSendNotification);
    compressionInput.setValue (curve.getCompression(), juce::dontSendNotification);
    driveInput.setValue (curve.getDrive(), juce::dontSendNotification);
    randomInput.setValue (curve.getRandom(), juce::dontSendNotification);
}

// The three whole-number fields are cut towards zero, so 63.9 becomes 63; compression and drive
// keep their fraction.
void QSVelocitySettingsScreen::numericInputValueChanged (QSNumericInput* input, double newValue)
{
    // The curve's setters clamp each field to its range.
    auto& curve = processor.velocityPreprocessor;

    if (input == &outLowInput)
        curve.setOutLow ((int) newValue);
    else if (input == &outHighInput)
        curve.setOutHigh ((int) newValue);
    else if (input == &compressionInput)
        curve.setCompression ((float) newValue);
    else if (input == &driveInput)
        curve.setDrive ((float) newValue);
    else if (input == &randomInput)
        curve.setRandom ((int) newValue);

    graph.repaint();
}

void QSVelocitySettingsScreen::saveAsUserDefault()
{
    processor.saveVelocitySettings();
}

// Also replaces what "Save as User Default" stored earlier. saveVelocitySettings is given no
// values, so the curve has to be reset before it is called. The inputs are refreshed without
// notification, which is why the graph needs its own repaint.
void QSVelocitySettingsScreen::restoreFactorySettings()
{
    auto& curve = processor.velocityPreprocessor;
    curve.resetToDefaults();
    setInputsFromCurve();
    graph.repaint();
    processor.saveVelocitySettings();
}

void QSVelocitySettingsScreen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff555555).withAlpha ((juce::uint8) 0xf7));
}

void QSVelocitySettingsScreen::resized()
{
    // Returns the box by value. The four results below must stay named locals, because the
    // FlexItems made from them refer to them by address until performLayout has run.
    auto row = [] (std::initializer_list<juce::FlexItem> items)
    {
        juce::FlexBox box;
        box.flexDirection = juce::FlexBox::Direction::row;
        for (const auto& item : items)
            box.items.add (item);
        return box;
    };

    auto row1 = row ({ juce::FlexItem (outLowInput).withFlex (1.0f),
                       juce::FlexItem (outHighInput).withFlex (1.0f).withMargin ({ 0, 0, 0, 5 }) });
    auto row2 = row ({ juce::FlexItem (compressionInput).withFlex (1.0f),
                       juce::FlexItem (driveInput).withFlex (1.0f).withMargin ({ 0, 0, 0, 5 }) });
    // The 100 pixels are only a starting width, and the space left over is shared equally by all
    // three items: in a row of 275 the input gets about 158, with about 58 free on either side.
    auto row3 = row ({ juce::FlexItem().withFlex (1.0f), juce::FlexItem (randomInput).withWidth (100.0f).withFlex (1.0f),
                       juce::FlexItem().withFlex (1.0f) });
    auto row4 = row ({ juce::FlexItem (saveButton).withFlex (1.0f),
                       juce::FlexItem (restoreButton).withFlex (1.0f).withMargin ({ 0, 0, 0, 5 }) });

    juce::FlexBox controls;
    controls.flexDirection = juce::FlexBox::Direction::column;
    controls.items.add (juce::FlexItem (row1).withHeight (40.0f).withMargin ({ 0, 0, 5, 0 }));
    controls.items.add (juce::FlexItem (row2).withHeight (40.0f).withMargin ({ 0, 0, 5, 0 }));
    controls.items.add (juce::FlexItem (row3).withHeight (40.0f).withMargin ({ 0, 0, 5, 0 }));
    // Pushes the buttons to the bottom: of the column's 200 pixels the three rows take 135, the
    // buttons 40 and this item's margin 5, which leaves 20 here.
    controls.items.add (juce::FlexItem().withFlex (1.0f).withMargin ({ 0, 0, 5, 0 }));
    controls.items.add (juce::FlexItem (row4).withHeight (40.0f));

    juce::FlexBox graphColumn;
    graphColumn.flexDirection = juce::FlexBox::Direction::column;
    graphColumn.items.add (juce::FlexItem (graph).withHeight ((float) graphSize));
    // Absorbs the height below the graph, so that the graph stays square at graphSize.
    graphColumn.items.add (juce::FlexItem().withFlex (1.0f));

    juce::FlexBox mainRow;
    mainRow.flexDirection = juce::FlexBox::Direction::row;
    mainRow.items.add (juce::FlexItem (graphColumn).withWidth ((float) graphSize));
    // The fixed height of 200 equals graphSize, so the controls take up the same height as the
    // graph beside them.
    mainRow.items.add (juce::FlexItem (controls).withFlex (1.0f).withHeight (200.0f).withMargin ({ 0, 0, 0, 5 }));

    juce::FlexBox outer;
    outer.flexDirection = juce::FlexBox::Direction::column;
    outer.items.add (juce::FlexItem (titleLabel).withHeight (25.0f).withMargin ({ 5, 0, 15, 0 }));
    outer.items.add (juce::FlexItem (mainRow).withFlex (1.0f).withMargin ({ 0, 0, 5, 0 }));
    // Lays out the nested boxes as well, so the inner ones need no call of their own.
    outer.performLayout (getLocalBounds());
}
