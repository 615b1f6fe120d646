/*
 * Edits how MIDI is received and how the instrument is tuned, with the MPE toggle deciding which
 * rows appear. The constructor fills the controls from the user settings and the instrument; after
 * that each change goes through a listener callback to the processor, or for the tuning to the
 * instrument. The toggle's state drives both updateMpeVisibility and resized, so both have to run
 * after it changes.
 */
#include "dialogs/settings/QSMainMIDISettingsScreen.h"

#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"

namespace
{
constexpr int textBoxWidth = 90;
constexpr int textBoxHeight = 20;

// Gives the sliders one common look and an editable text box on the left. An interval of 0 leaves
// the slider continuous, while 1 restricts it to whole numbers.
void styleSlider (juce::Slider& slider, double minimum, double maximum, double interval)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setRange (minimum, maximum, interval);
    slider.setTextBoxStyle (juce::Slider::TextBoxLeft, false, textBoxWidth, textBoxHeight);
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::white);
}
} // namespace

QSMainMIDISettingsScreen::QSMainMIDISettingsScreen (QSAudioProcessor& processorToUse) :
    processor (processorToUse), instrument (processorToUse.instrument)
{
    const QSProcessorSettings settings (processor.getUserSettings());

    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFontHeight (20.0f);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (tuningLabel);

    styleSlider (tuningSlider, -36.0, 36.0, 0.0);
    tuningSlider.setNumDecimalPlacesToDisplay (2);
    // A double click, or a single click with Alt held, returns the tuning to 0.
    tuningSlider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    tuningSlider.setValue (instrument.getGlobalTuning(), juce::dontSendNotification);
    tuningSlider.snapMode = QSSlider::snapWhole;
    // The cast names the QSSlider listener type explicitly, and the destructor removes the
    // listener with the same cast. The two plain juce sliders further down take this object
    // without one. All five end up in sliderValueChanged.
    tuningSlider.addListener (static_cast<QSSlider::Listener*> (this));
    addAndMakeVisible (tuningSlider);

    addAndMakeVisible (mpeLabel);
    mpeToggle.setToggleState (settings.getMpeEnabled(), juce::dontSendNotification);
    mpeToggle.addListener (this);
    addAndMakeVisible (mpeToggle);

    styleSlider (mpeChannelsSlider, 1.0, 15.0, 1.0);
    mpeChannelsSlider.setPopupDisplayEnabled (true, false, this, 2000);
    // The value is a count of member channels, which start at channel 2 because channel 1 is the
    // zone's master: 15 reads "Channels: 2 - 16".
    mpeChannelsSlider.textFromValueFunction = [] (double value) { return "Channels: 2 - " + juce::String ((int) value + 1); };
    mpeChannelsSlider.addListener (static_cast<QSSlider::Listener*> (this));
    mpeChannelsSlider.setValue (settings.getNumMPEChannels(), juce::dontSendNotification);
    // Assigning textFromValueFunction does not refresh the text box, and setValue does nothing
    // when the value is already the current one, so the text is rebuilt explicitly.
    mpeChannelsSlider.updateText();

    styleSlider (inputChannelSlider, 0.0, 16.0, 1.0);
    inputChannelSlider.setPopupDisplayEnabled (true, false, this, 2000);
    // 0 is no channel number but means every channel; 1 to 16 name a single one.
    inputChannelSlider.textFromValueFunction = [] (double value)
    { return (int) value == 0 ? juce::String ("All Channels") : "Channel " + juce::String ((int) value); };
    inputChannelSlider.addListener (static_cast<QSSlider::Listener*> (this));
    inputChannelSlider.setValue (settings.getMidiInputChannel(), juce::dontSendNotification);
    inputChannelSlider.updateText();

    for (auto* label : { &mpeLabel, &mpeChannelsLabel, &inputChannelLabel, &pitchBendLabel, &notePitchBendLabel, &tuningLabel })
        label->setJustificationType (juce::Justification::centredRight);

    // addChildComponent leaves these four hidden; updateMpeVisibility at the end of the
    // constructor shows the pair that fits the toggle.
    addChildComponent (mpeChannelsLabel);
    addChildComponent (mpeChannelsSlider);
    addChildComponent (inputChannelLabel);
    addChildComponent (inputChannelSlider);

    styleSlider (pitchBendSlider, 0.0, 48.0, 1.0);
    pitchBendSlider.setNumDecimalPlacesToDisplay (0);
    // The instrument's own range is passed to the getter, so the value shown can depend on the
    // instrument as well as on the user settings.
    pitchBendSlider.setValue (settings.getMasterPitchBendRange (instrument.getPitchBendRange()), juce::dontSendNotification);
    pitchBendSlider.addListener (this);
    addAndMakeVisible (pitchBendLabel);
    addAndMakeVisible (pitchBendSlider);

    styleSlider (notePitchBendSlider, 0.0, 48.0, 1.0);
    notePitchBendSlider.setNumDecimalPlacesToDisplay (0);
    notePitchBendSlider.setValue (settings.getNotePitchBendRange(), juce::dontSendNotification);
    notePitchBendSlider.addListener (this);
    addChildComponent (notePitchBendLabel);
    addChildComponent (notePitchBendSlider);

    // Has to come after the toggle has its stored state, since that is all it looks at.
    updateMpeVisibility();
}

// Unregisters while the controls still exist; as members they are destroyed after this body.
QSMainMIDISettingsScreen::~QSMainMIDISettingsScreen()
{
    for (auto* slider : { &tuningSlider, &mpeChannelsSlider, &inputChannelSlider })
        slider->removeListener (static_cast<QSSlider::Listener*> (this));
    pitchBendSlider.removeListener (this);
    notePitchBendSlider.removeListener (this);
    mpeToggle.removeListener (this);
}

void QSMainMIDISettingsScreen::buttonClicked (juce::Button* button)
{
    if (button != &mpeToggle)
        return;

    // The toggle has already flipped when the callback arrives, so this is the new state.
    processor.setMpeEnabled (mpeToggle.getToggleState());
    updateMpeVisibility();
    // Changing a child's visibility does not lay out its parent again, and the set of rows has
    // just changed.
    resized();
}

void QSMainMIDISettingsScreen::sliderValueChanged (juce::Slider* slider)
{
    // The processor's setters clamp to the keys' ranges, write the key, apply the MIDI settings to
    // the sampler and save the settings file.
    const auto whole = (int) slider->getValue();

    if (slider == &tuningSlider)
        instrument.setGlobalTuning ((float) tuningSlider.getValue(), true);
    else if (slider == &mpeChannelsSlider)
        processor.setNumMPEChannels (whole);
    else if (slider == &inputChannelSlider)
        processor.setMidiInputChannel (whole);
    else if (slider == &pitchBendSlider)
        processor.setMasterPitchBendRange (whole);
    else if (slider == &notePitchBendSlider)
        processor.setNotePitchBendRange (whole);
}

// The member channels and the single input channel exclude each other, and the note-level bend
// range appears only with MPE. Positions are left alone, so a screen that already has its size
// also needs resized().
void QSMainMIDISettingsScreen::updateMpeVisibility()
{
    const bool mpe = mpeToggle.getToggleState();

    // With MPE two bend ranges are on show, so this one is called global to tell them apart.
    pitchBendLabel.setText (mpe ? "Global Pitch Bend Range:" : "Pitch Bend Range:", juce::dontSendNotification);
    mpeChannelsLabel.setVisible (mpe);
    mpeChannelsSlider.setVisible (mpe);
    inputChannelLabel.setVisible (!mpe);
    inputChannelSlider.setVisible (!mpe);
    notePitchBendLabel.setVisible (mpe);
    notePitchBendSlider.setVisible (mpe);
}

void QSMainMIDISettingsScreen::paint (juce::Graphics& g)
{
    // The cast selects the 8-bit overload of withAlpha; a plain int would be ambiguous between
    // that and the float one. 0xf7 is 247 of 255, almost opaque.
    g.fillAll (juce::Colour (0xff555555).withAlpha ((juce::uint8) 0xf7));
}

void QSMainMIDISettingsScreen::resized()
{
    // A FlexItem refers to a nested FlexBox by address. Holding each row through a unique_ptr
    // keeps that address valid while the vector grows, and the vector outlives the performLayout
    // call below.
    std::vector<std::unique_ptr<juce::FlexBox>> rows;

    auto makeRow = [&rows] (juce::Component& label, juce::Component& control)
    {
        auto row = std::make_unique<juce::FlexBox>();
        row->flexDirection = juce::FlexBox::Direction::row;
        // Margins are given as top, right, bottom, left, so this leaves 5 pixels between label and
        // control.
        row->items.add (juce::FlexItem (label).withWidth ((float) labelWidth).withMargin ({ 0, 5, 0, 0 }));
        row->items.add (juce::FlexItem (control).withFlex (1.0f));
        rows.push_back (std::move (row));
        return juce::FlexItem (*rows.back()).withHeight ((float) rowHeight);
    };

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (juce::FlexItem (titleLabel).withHeight (25.0f).withMargin ({ 5, 0, 15, 0 }));
    column.items.add (makeRow (tuningLabel, tuningSlider));
    column.items.add (makeRow (mpeLabel, mpeToggle));

    const bool mpe = mpeToggle.getToggleState();
    if (mpe)
        column.items.add (makeRow (mpeChannelsLabel, mpeChannelsSlider));
    else
        column.items.add (makeRow (inputChannelLabel, inputChannelSlider));

    column.items.add (makeRow (pitchBendLabel, pitchBendSlider));
    if (mpe)
        column.items.add (makeRow (notePitchBendLabel, notePitchBendSlider));

    // Takes up the height that is left: at 278 pixels the title uses 45 and five MPE rows 150,
    // which leaves 83.
    column.items.add (juce::FlexItem().withFlex (1.0f));
    column.performLayout (getLocalBounds());
}
