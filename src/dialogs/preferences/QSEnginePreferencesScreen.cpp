/*
 * Shows the engine settings as they stand and hands them back as one set when the screen goes
 * away. The constructor fills the controls from the processor and its sampler, the listener
 * callbacks merely raise the changed flag and refresh which controls are enabled, and the
 * destructor applies the values if the flag is up. The controls themselves are the only store of
 * the edited values in between, so the processor has to outlive the screen.
 */
#include "dialogs/preferences/QSEnginePreferencesScreen.h"

#include "processor/QSAudioProcessor.h"
#include "processor/QSProcessorSettings.h"

QSEnginePreferencesScreen::QSEnginePreferencesScreen (QSAudioProcessor& processorToUse) : processor (processorToUse)
{
    auto& sampler = processor.sampler;

    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setFontHeight (20.0f);
    addAndMakeVisible (titleLabel);

    for (auto* label : { &effectsLabel, &voicesLabel, &modeLabel, &preloadLabel, &readLabel, &ramLabel })
    {
        label->setJustificationType (juce::Justification::centredRight);
        addAndMakeVisible (label);
    }

    // Every initial value goes in without a notification, so building the screen changes nothing.
    voicesSlider.setRange (QSProcessorSettings::minimumMaxVoices, QSProcessorSettings::maximumMaxVoices, 1.0);
    voicesSlider.setNumDecimalPlacesToDisplay (0);
    // The slider limits the value to its range, so the range has to be set first.
    voicesSlider.setValue (processor.getMaxVoices(), juce::dontSendNotification);
    voicesSlider.addListener (this);
    addAndMakeVisible (voicesSlider);

    autoToggle.setToggleState (sampler.getAutoEngineMode(), juce::dontSendNotification);
    autoToggle.addListener (this);
    addAndMakeVisible (autoToggle);

    // "RAM" reaches the screen through the radio group: its click turns "Disk Streaming" off,
    // which sends that button's click.
    ramToggle.setRadioGroupId (modeRadioGroup);
    ramToggle.setToggleState (sampler.getEngineMode() == QSProcessorSettings::engineModeMemory, juce::dontSendNotification);
    addAndMakeVisible (ramToggle);

    diskToggle.setRadioGroupId (modeRadioGroup);
    diskToggle.setToggleState (sampler.getEngineMode() == QSProcessorSettings::engineModeStreaming, juce::dontSendNotification);
    diskToggle.addListener (this);
    addAndMakeVisible (diskToggle);

    // A size off the grid shows, and is applied, snapped to it.
    for (auto [slider, value] :
         { std::pair { &preloadSlider, sampler.getPreloadBufferSize() }, std::pair { &readSlider, sampler.getReadBufferSize() } })
    {
        // The grid starts at 4096 in steps of 1024: a stored 5000 shows as 5120, and anything
        // below 4096 shows as 4096.
        slider->setRange (minimumBufferSize, maximumBufferSize, bufferSizeStep);
        slider->setNumDecimalPlacesToDisplay (0);
        slider->setValue (value, juce::dontSendNotification);
        slider->addListener (this);
        addAndMakeVisible (slider);
    }

    ramBox.setReadOnly (true);
    // The estimate is taken once, while the screen is built; nothing here refreshes it later.
    ramBox.setText (formatMegabytes (processor.getEstimatedRamUsageMb()), false);
    addAndMakeVisible (ramBox);

    effectsToggle.setToggleState (processor.getDisableEffectsWhenNotInUse(), juce::dontSendNotification);
    effectsToggle.addListener (this);
    addAndMakeVisible (effectsToggle);

    // The listeners have not been called for the initial states, so the enabled states are worked
    // out once by hand.
    updateEnablement();
}

QSEnginePreferencesScreen::~QSEnginePreferencesScreen()
{
    for (auto* button : { &autoToggle, &diskToggle, &effectsToggle })
        button->removeListener (this);
    for (auto* slider : { &voicesSlider, &preloadSlider, &readSlider })
        slider->removeListener (this);

    // The controls are members and still alive in the destructor's body, so their values can be
    // read here.
    if (changed)
        applySettings();
}

void QSEnginePreferencesScreen::applySettings()
{
    // All values go along, including those of disabled controls: with "Auto" on, the mode and the
    // buffer sizes still arrive as they are set. If "RAM" is off the mode counts as disk
    // streaming.
    processor.setEngineSettings ((int) voicesSlider.getValue(), autoToggle.getToggleState(),
                                 ramToggle.getToggleState() ? QSProcessorSettings::engineModeMemory
                                                            : QSProcessorSettings::engineModeStreaming,
                                 (int) readSlider.getValue(), (int) preloadSlider.getValue());

    // Writes the key, saves, and hands the switch to the sampler.
    processor.setDisableEffectsWhenNotInUse (effectsToggle.getToggleState());
    changed = false;
}

juce::String QSEnginePreferencesScreen::formatMegabytes (float megabytes)
{
    // Two decimals are kept even when they are zeros: 12.5 gives "12.50 MB".
    return juce::String (megabytes, 2) + " MB";
}

void QSEnginePreferencesScreen::updateEnablement()
{
    // With "Auto" on, the mode toggles and both sliders are disabled. With it off, "RAM" enables
    // the toggles alone and "Disk Streaming" enables the sliders too. Disabling leaves the states
    // and values untouched, so they return when "Auto" goes off.
    const bool manual = !autoToggle.getToggleState();
    ramToggle.setEnabled (manual);
    diskToggle.setEnabled (manual);

    const bool streamingSizes = manual && diskToggle.getToggleState();
    preloadSlider.setEnabled (streamingSizes);
    readSlider.setEnabled (streamingSizes);
}

void QSEnginePreferencesScreen::buttonClicked (juce::Button* button)
{
    // A change to "RAM" arrives here as the click of diskToggle, whose state is already off by
    // then, so updateEnablement sees the new mode.
    if (button == &autoToggle || button == &diskToggle)
    {
        changed = true;
        updateEnablement();
    }
    else if (button == &effectsToggle)
    {
        changed = true;
    }
}

void QSEnginePreferencesScreen::sliderValueChanged (juce::Slider*)
{
    // Shared by all three sliders. Their values do not decide what is enabled, so the flag is
    // enough.
    changed = true;
}

void QSEnginePreferencesScreen::resized()
{
    using Item = juce::FlexItem;
    const auto label = [] (juce::Component& c) { return Item (c).withWidth ((float) labelWidth).withMargin ({ 0, 5, 0, 0 }); };
    const auto row = [] (std::initializer_list<Item> items)
    {
        juce::FlexBox box;
        box.flexDirection = juce::FlexBox::Direction::row;
        box.items.addArray (items);
        return box;
    };

    // A FlexItem built from a FlexBox keeps a pointer to it, so these rows must be named locals
    // that live until performLayout has run.
    auto voicesRow = row ({ label (voicesLabel), Item (voicesSlider).withFlex (1.0f) });
    // Label and toggles take 485 pixels, the label's margin included; the empty item at the end
    // absorbs the rest.
    auto modeRow = row ({ label (modeLabel), Item (autoToggle).withWidth (70.0f), Item (ramToggle).withWidth (70.0f),
                          Item (diskToggle).withWidth (140.0f), Item().withFlex (1.0f) });
    auto preloadRow = row ({ label (preloadLabel), Item (preloadSlider).withFlex (1.0f) });
    auto readRow = row ({ label (readLabel), Item (readSlider).withFlex (1.0f) });
    auto ramRow = row ({ label (ramLabel), Item (ramBox).withFlex (1.0f) });
    auto effectsRow = row ({ label (effectsLabel), Item (effectsToggle).withFlex (1.0f) });

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    column.items.add (Item (titleLabel).withHeight (25.0f).withMargin ({ 5, 0, 15, 0 }));

    // The title takes 45 pixels with its margins and each row 35, so 255 are needed in all; the
    // flexible item after the loop takes what is left.
    for (auto* box : { &voicesRow, &modeRow, &preloadRow, &readRow, &ramRow, &effectsRow })
        column.items.add (Item (*box).withHeight ((float) rowHeight).withMargin ({ 0, 0, 5, 0 }));

    column.items.add (Item().withFlex (1.0f));
    column.performLayout (getLocalBounds().toFloat());
}
