/*
 * Edits the processor's MPE curve settings in place; the inputs and graphs are views of that one
 * live object. A changed input goes through numericInputValueChanged to a setter and then a
 * redraw, while loading a preset or restoring defaults changes the settings first and then
 * refreshes inputs and graphs. A preset command travels from the menu as an id to
 * presetMenuResult, then to a dialog whose answer runs the file operation. The preset button's
 * text is the sole record of which preset is current, so rename and delete depend on it.
 */
#include "dialogs/settings/QSAdvancedMPESettingsScreen.h"

#include "core/QSFileUtilities.h"
#include "core/QSLogger.h"
#include "dialogs/QSModalManager.h"
#include "dialogs/QSSimpleTextboxModal.h"
#include "dialogs/settings/QSPerInstrumentUserSettingsModal.h"
#include "processor/QSAudioProcessor.h"

namespace
{
constexpr int dialogWidth = 300;
constexpr int dialogHeight = 110;

// One numeric field of a preset file. The same limits and default serve the on-screen input and
// the loading of a file, so the two cannot drift apart.
struct PresetAttribute
{
    const char* name;
    double minimum, maximum, defaultValue;
};

// In the order they are written.
constexpr PresetAttribute timbreSensitivityAttribute { "timbreSensitivity", -100.0, 100.0, 0.0 };
constexpr PresetAttribute pressureSensitivityAttribute { "pressureSensitivity", -100.0, 100.0, 0.0 };
constexpr PresetAttribute timbreMinAttribute { "timbreMin", 0.0, 1.0, 0.0 };
constexpr PresetAttribute timbreMaxAttribute { "timbreMax", 0.0, 1.0, 1.0 };
constexpr PresetAttribute pressureMinAttribute { "pressureMin", 0.0, 1.0, 0.0 };
constexpr PresetAttribute pressureMaxAttribute { "pressureMax", 0.0, 1.0, 1.0 };

// Gives an input its range, precision and double-click value from the attribute table.
// Sensitivities are shown as whole numbers from -100 to 100, the limits with two decimals from 0
// to 1.
void setUpInput (QSNumericInput& input, const juce::String& text, const PresetAttribute& range, int decimals, int labelHeight,
                 QSNumericInput::Listener* listener)
{
    input.setLabelText (text);
    input.setNormalisableRange ({ range.minimum, range.maximum });
    input.getSlider().setNumDecimalPlacesToDisplay (decimals);
    input.setDoubleClickReturnValue (range.defaultValue);
    input.setFontHeight (labelHeight);
    input.addListener (listener);
}

// Appends the extension instead of replacing one, so a name with a dot survives: "Soft 1.5"
// becomes "Soft 1.5.qsmpecurvesettings". The name is joined as it is; checkPresetName is what
// keeps typed names inside the folder.
juce::File presetFile (const juce::String& name)
{
    return QSAdvancedMPESettingsScreen::getPresetFolder().getChildFile (name + QSAdvancedMPESettingsScreen::presetExtension);
}

// Called before listing and again before saving, since the folder may have been removed while the
// screen was open.
void createFolderIfMissing (const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
        folder.createDirectory();
}
} // namespace

QSAdvancedMPESettingsScreen::QSAdvancedMPESettingsScreen (QSAudioProcessor& processorToUse,
                                                          QSPerInstrumentUserSettingsModal& ownerModal) :
    processor (processorToUse), owner (ownerModal)
{
    titleLabel.setFontStyle (QSLabel::styleBold);
    titleLabel.setFontHeight (20.0f);
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (titleLabel);

    setUpInput (timbreCurveInput, "TIMBRE CURVE", timbreSensitivityAttribute, 0, 20, this);
    setUpInput (timbreMinInput, "MIN", timbreMinAttribute, 2, 16, this);
    setUpInput (timbreMaxInput, "MAX", timbreMaxAttribute, 2, 16, this);
    setUpInput (pressureCurveInput, "PRESSURE CURVE", pressureSensitivityAttribute, 0, 20, this);
    setUpInput (pressureMinInput, "MIN", pressureMinAttribute, 2, 16, this);
    setUpInput (pressureMaxInput, "MAX", pressureMaxAttribute, 2, 16, this);
    // The listeners are already attached here, which is why setInputsFromCurves sets its values
    // without notification.
    setInputsFromCurves();
    for (auto* input :
         { &timbreCurveInput, &timbreMinInput, &timbreMaxInput, &pressureCurveInput, &pressureMinInput, &pressureMaxInput })
        addAndMakeVisible (*input);

    timbreGraph.title = "TIMBRE";
    pressureGraph.title = "PRESSURE";
    redrawGraphs();
    addAndMakeVisible (timbreGraph);
    addAndMakeVisible (pressureGraph);

    saveButton.setTooltip (
        "Saves the current MPE settings\nso that they are used as default settings when the plugin is started up.");
    restoreButton.setTooltip ("Resets the MPE settings to their factory defaults.");
    saveButton.onClick = [this] { saveAsUserDefault(); };
    restoreButton.onClick = [this] { restoreFactorySettings(); };
    addAndMakeVisible (saveButton);
    addAndMakeVisible (restoreButton);

    presetButton.setTooltip ("Load, save, or manage MPE curve presets");
    presetButton.onClick = [this] { showPresetMenu(); };
    addAndMakeVisible (presetButton);

    // Fills presetNames so that the first menu already lists what is on disk. No preset is loaded:
    // the button starts with the default name while the inputs show the processor's current
    // curves.
    scanPresets();
}

QSAdvancedMPESettingsScreen::~QSAdvancedMPESettingsScreen()
{
    for (auto* input :
         { &timbreCurveInput, &timbreMinInput, &timbreMaxInput, &pressureCurveInput, &pressureMinInput, &pressureMaxInput })
        input->removeListener (this);
}

// Copies the live settings into the six inputs. Sending no notification matters: otherwise each
// value set would come back through numericInputValueChanged and be written to the curves again.
void QSAdvancedMPESettingsScreen::setInputsFromCurves()
{
    const auto& curves = processor.mpeCurveSettings;
    timbreCurveInput.setValue (curves.getTimbreSensitivity(), juce::dontSendNotification);
    timbreMinInput.setValue (curves.getTimbreMin(), juce::dontSendNotification);
    timbreMaxInput.setValue (curves.getTimbreMax(), juce::dontSendNotification);
    pressureCurveInput.setValue (curves.getPressureSensitivity(), juce::dontSendNotification);
    pressureMinInput.setValue (curves.getPressureMin(), juce::dontSendNotification);
    pressureMaxInput.setValue (curves.getPressureMax(), juce::dontSendNotification);
}

void QSAdvancedMPESettingsScreen::redrawGraphs()
{
    auto& curves = processor.mpeCurveSettings;
    // The functions hold a reference to the processor's settings, not a snapshot, so each
    // evaluation uses the values of that moment. The processor must therefore outlive the graphs.
    timbreGraph.setCurveFunction ([&curves] (float x) { return curves.applyTimbreCurve (x); });
    pressureGraph.setCurveFunction ([&curves] (float x) { return curves.applyPressureCurve (x); });
}

// The address of the input decides which curve field is written. The change is live but not
// stored; closing without saving leaves the user default on disk as it was.
void QSAdvancedMPESettingsScreen::numericInputValueChanged (QSNumericInput* input, double newValue)
{
    // The curve settings' setters clamp each field to its range.
    auto& curves = processor.mpeCurveSettings;
    const auto value = (float) newValue;

    if (input == &timbreCurveInput)
        curves.setTimbreSensitivity (value);
    else if (input == &timbreMinInput)
        curves.setTimbreMin (value);
    else if (input == &timbreMaxInput)
        curves.setTimbreMax (value);
    else if (input == &pressureCurveInput)
        curves.setPressureSensitivity (value);
    else if (input == &pressureMinInput)
        curves.setPressureMin (value);
    else if (input == &pressureMaxInput)
        curves.setPressureMax (value);

    redrawGraphs();
}

void QSAdvancedMPESettingsScreen::saveAsUserDefault()
{
    processor.saveMpeCurveSettings();
}

// Resets the live curves first, because the inputs and graphs read from them. The final save also
// replaces the stored user default, so this button affects later starts and not just the current
// session.
void QSAdvancedMPESettingsScreen::restoreFactorySettings()
{
    processor.mpeCurveSettings.resetToDefaults();
    setInputsFromCurves();
    redrawGraphs();
    processor.saveMpeCurveSettings();
}

juce::File QSAdvancedMPESettingsScreen::getPresetFolder()
{
    return getApplicationDataFolder().getChildFile ("Settings").getChildFile ("MPECurveSettings");
}

void QSAdvancedMPESettingsScreen::scanPresets()
{
    // Starting from an empty list lets this run again after every save, rename or delete without
    // duplicates.
    presetNames.clear();

    const auto folder = getPresetFolder();
    createFolderIfMissing (folder);

    // The extension is stripped for display, and presetFile adds it back:
    // "Soft.qsmpecurvesettings" is listed as "Soft".
    for (const auto& file : listFolder (folder, juce::File::findFiles, juce::String ("*") + presetExtension))
        presetNames.add (file.getFileNameWithoutExtension());

    // Case-sensitive, by character code: "A" < "a" < "b".
    std::sort (presetNames.begin(), presetNames.end(),
               [] (const juce::String& a, const juce::String& b) { return a.compare (b) < 0; });
}

juce::PopupMenu QSAdvancedMPESettingsScreen::createPresetMenu() const
{
    juce::PopupMenu menu;

    // Item ids are the list index plus one, because a PopupMenu reports 0 when it is dismissed
    // without a choice.
    for (int i = 0; i < presetNames.size(); ++i)
        menu.addItem (i + 1, presetNames[i]);

    if (!presetNames.isEmpty())
        menu.addSeparator();

    menu.addItem (savePresetId, "Save as Preset...");
    menu.addItem (renamePresetId, "Rename Preset...");
    menu.addItem (deletePresetId, "Delete Preset...");
    return menu;
}

void QSAdvancedMPESettingsScreen::showPresetMenu()
{
    // The call returns at once and the choice arrives later. The id is looked up in presetNames at
    // that time, so the list has to be unchanged since the menu was built.
    createPresetMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                                      [safeThis = juce::Component::SafePointer<QSAdvancedMPESettingsScreen> (this)] (int id)
                                      {
                                          if (safeThis != nullptr)
                                              safeThis->presetMenuResult (id);
                                      });
}

// Returns the first problem found. It runs on the text box's answer, to tell the user, and again
// inside save, rename and delete, which are public and can be called without a dialog.
juce::String QSAdvancedMPESettingsScreen::checkPresetName (const juce::String& name)
{
    if (name.isEmpty())
        return "Preset name cannot be empty.";

    // The name is joined to the preset folder: a separator, "." or ".." would reach another folder.
    if (name.containsChar ('/') || name == "." || name == "..")
        return "Preset name cannot contain \"/\".";

    return {};
}

void QSAdvancedMPESettingsScreen::presetMenuResult (int id)
{
    // With three presets, id 2 loads presetNames[1]. Id 0, a dismissed menu, fits no branch and
    // does nothing.
    if (id >= 1 && id <= presetNames.size())
    {
        loadPreset (presetNames[id - 1]);
    }
    else if (id == savePresetId)
    {
        // The plain this is usable here because showTextbox checks its safe pointer before it
        // calls the function. The same holds for the callbacks given to showQuestion.
        showTextbox ("Save MPE Preset:", {}, [this] (juce::String name) { savePreset (name); });
    }
    else if (id == renamePresetId)
    {
        // The name is read now and captured, so the dialog's answer applies to the preset that was
        // current when the command was chosen, even if the button's text changes meanwhile.
        const auto oldName = presetButton.getButtonText();
        showTextbox ("Rename Preset:", oldName, [this, oldName] (juce::String name) { renamePreset (oldName, name); });
    }
    else if (id == deletePresetId)
    {
        const auto name = presetButton.getButtonText();
        showQuestion ("Are you sure you want to delete\n this preset?", [this, name] { deletePreset (name); });
    }
}

void QSAdvancedMPESettingsScreen::showMessage (const juce::String& message)
{
    // Without a manager there is no overlay to show anything on, so the message is dropped.
    if (owner.modalManager != nullptr)
        owner.modalManager->showMessage (message);
}

// Asks for a preset name and passes it to onOk only if the user confirmed, the screen still exists
// and the name is acceptable. A refused name brings up the message, and the user has to choose the
// command again.
void QSAdvancedMPESettingsScreen::showTextbox (const juce::String& title, const juce::String& text,
                                               std::function<void (juce::String)> onOk)
{
    if (owner.modalManager == nullptr)
        return;

    juce::Component::SafePointer<QSAdvancedMPESettingsScreen> safeThis (this);
    auto dialog =
        std::make_shared<QSSimpleTextboxModal> (title, "Preset name", text,
                                                [safeThis, onOk] (bool confirmed, juce::String name)
                                                {
                                                    if (safeThis == nullptr || !confirmed)
                                                        return;

                                                    if (const auto problem = checkPresetName (name); problem.isNotEmpty())
                                                        safeThis->showMessage (problem);
                                                    else
                                                        onOk (name);
                                                });
    owner.modalManager->showModal (dialog, dialogWidth, dialogHeight, true);
}

// Runs onYes for a "Yes" while the screen still exists. A "No" has no callback, so callers must
// change nothing before they ask.
void QSAdvancedMPESettingsScreen::showQuestion (const juce::String& question, std::function<void()> onYes)
{
    if (owner.modalManager == nullptr)
        return;

    juce::Component::SafePointer<QSAdvancedMPESettingsScreen> safeThis (this);
    owner.modalManager->showYesNo (question, "Yes", "No",
                                   [safeThis, onYes] (bool yes)
                                   {
                                       if (safeThis != nullptr && yes)
                                           onYes();
                                   });
}

// A missing file or one that is not well-formed XML returns before anything is touched, leaving
// curves, inputs and button text as they were.
void QSAdvancedMPESettingsScreen::loadPreset (const juce::String& name)
{
    const auto file = presetFile (name);
    if (!file.existsAsFile())
        return;

    const auto xml = juce::XmlDocument::parse (file);
    if (xml == nullptr)
        return;

    auto read = [&xml] (const PresetAttribute& attribute)
    {
        // An absent attribute takes its default, and a value out of range is pulled to the nearest
        // limit: timbreMax="1.7" loads as 1.0, and without the attribute it is also 1.0.
        return (float) juce::jlimit (attribute.minimum, attribute.maximum,
                                     xml->getDoubleAttribute (attribute.name, attribute.defaultValue));
    };

    auto& curves = processor.mpeCurveSettings;
    curves.setTimbreSensitivity (read (timbreSensitivityAttribute));
    curves.setPressureSensitivity (read (pressureSensitivityAttribute));
    curves.setTimbreMin (read (timbreMinAttribute));
    curves.setTimbreMax (read (timbreMaxAttribute));
    curves.setPressureMin (read (pressureMinAttribute));
    curves.setPressureMax (read (pressureMaxAttribute));

    // All six fields are set by now, so the inputs and graphs show the complete preset and not a
    // mixture with the previous one.
    setInputsFromCurves();
    redrawGraphs();
    presetButton.setButtonText (name);
}

// Writes the live curves, including changes not saved as user default. An existing preset of the
// same name is replaced without a question, unlike in renamePreset.
void QSAdvancedMPESettingsScreen::savePreset (const juce::String& name)
{
    if (checkPresetName (name).isNotEmpty())
        return;

    createFolderIfMissing (getPresetFolder());

    const auto& curves = processor.mpeCurveSettings;
    juce::XmlElement root (presetRootTag);
    root.setAttribute (timbreSensitivityAttribute.name, (double) curves.getTimbreSensitivity());
    root.setAttribute (pressureSensitivityAttribute.name, (double) curves.getPressureSensitivity());
    root.setAttribute (timbreMinAttribute.name, (double) curves.getTimbreMin());
    root.setAttribute (timbreMaxAttribute.name, (double) curves.getTimbreMax());
    root.setAttribute (pressureMinAttribute.name, (double) curves.getPressureMin());
    root.setAttribute (pressureMaxAttribute.name, (double) curves.getPressureMax());

    // The default format: the XML declaration, lines wrapped at 60 characters, CRLF line ends.
    juce::XmlElement::TextFormat format;
    format.lineWrapLength = 60;
    format.newLineChars = "\r\n";
    root.writeTo (presetFile (name), format);

    // Rescanning puts the new name in its sorted place in the next menu; the button text then
    // makes it the current preset for rename and delete.
    scanPresets();
    presetButton.setButtonText (name);
}

void QSAdvancedMPESettingsScreen::renamePreset (const juce::String& oldName, const juce::String& newName)
{
    if (checkPresetName (oldName).isNotEmpty() || checkPresetName (newName).isNotEmpty())
        return;

    const auto oldFile = presetFile (oldName);
    const auto newFile = getPresetFolder().getChildFile (newName).withFileExtension (presetExtension);

    // The files are captured by value because this may run long after renamePreset has returned,
    // when the overwrite question is answered. A failed move returns before the list or the button
    // changes.
    auto move = [this, oldFile, newFile]
    {
        if (!oldFile.moveFileTo (newFile))
            return false;

        scanPresets();
        presetButton.setButtonText (newFile.getFileNameWithoutExtension());
        return true;
    };

    // A taken name is moved over only after a "Yes"; a free one is moved at once. Failure is
    // logged in the first case and shown to the user in the second.
    if (newFile.exists())
    {
        showQuestion ("A preset with that name already exists.\nDo you want to overwrite it?",
                      [move]
                      {
                          if (!move())
                              qsLogError ("Could not move an MPE curve preset over another one");
                      });
    }
    else if (!move())
    {
        showMessage ("Failed to rename preset.");
    }
}

// Deletes the file but leaves the live curves alone, so the sound settings stay as they are. A
// name without a file, which the initial "Default" may be, ends here quietly.
void QSAdvancedMPESettingsScreen::deletePreset (const juce::String& name)
{
    if (checkPresetName (name).isNotEmpty())
        return;

    const auto file = presetFile (name);
    if (!file.existsAsFile())
        return;

    file.deleteFile();
    scanPresets();

    // Only when the deleted preset was the current one does the button fall back to the default
    // name; otherwise it goes on naming the preset in use.
    if (name == presetButton.getButtonText())
        presetButton.setButtonText (defaultPresetName);
}

void QSAdvancedMPESettingsScreen::paint (juce::Graphics& g)
{
    // The alpha 0xf7 is 247 of 255, about 97 percent, so a trace of what lies behind shows
    // through.
    g.fillAll (juce::Colour (0xff555555).withAlpha ((juce::uint8) 0xf7));
}

void QSAdvancedMPESettingsScreen::resized()
{
    // A FlexItem keeps a pointer to its nested FlexBox, not a copy. The boxes are therefore held
    // in sections that live until performLayout at the end of resized, and the lambda fills them
    // by reference.
    struct Section
    {
        juce::FlexBox limits, column, row;
    };

    auto layoutSection =
        [] (Section& section, QSGenericGraph& graph, QSNumericInput& curve, QSNumericInput& minimum, QSNumericInput& maximum)
    {
        // Margins are given as top, right, bottom, left. The two halves of 2.5 make a gap of 5
        // between minimum and maximum, and likewise between the curve input and this row: in a
        // height of 120 each gets 57.5.
        section.limits.flexDirection = juce::FlexBox::Direction::row;
        section.limits.items.add (juce::FlexItem (minimum).withFlex (1.0f).withMargin ({ 0, 2.5f, 0, 0 }));
        section.limits.items.add (juce::FlexItem (maximum).withFlex (1.0f).withMargin ({ 0, 0, 0, 2.5f }));

        section.column.flexDirection = juce::FlexBox::Direction::column;
        section.column.items.add (juce::FlexItem (curve).withFlex (1.0f).withMargin ({ 0, 0, 2.5f, 0 }));
        section.column.items.add (juce::FlexItem (section.limits).withFlex (1.0f).withMargin ({ 2.5f, 0, 0, 0 }));

        section.row.flexDirection = juce::FlexBox::Direction::row;
        // The graph keeps its fixed square size, and the column of inputs takes the width that
        // remains, so a wider dialog widens the inputs.
        section.row.items.add (
            juce::FlexItem (graph).withWidth ((float) graphSize).withHeight ((float) graphSize).withMargin ({ 0, 5, 0, 0 }));
        section.row.items.add (juce::FlexItem (section.column).withFlex (1.0f).withHeight ((float) graphSize));
    };

    Section timbre, pressure;
    layoutSection (timbre, timbreGraph, timbreCurveInput, timbreMinInput, timbreMaxInput);
    layoutSection (pressure, pressureGraph, pressureCurveInput, pressureMinInput, pressureMaxInput);

    juce::FlexBox curves;
    curves.flexDirection = juce::FlexBox::Direction::row;
    curves.items.add (juce::FlexItem (timbre.row).withFlex (1.0f).withMargin ({ 0, 5, 0, 0 }));
    curves.items.add (juce::FlexItem (pressure.row).withFlex (1.0f).withMargin ({ 0, 0, 0, 5 }));

    juce::FlexBox buttons;
    buttons.flexDirection = juce::FlexBox::Direction::row;
    buttons.items.add (juce::FlexItem (saveButton).withFlex (1.0f));
    buttons.items.add (juce::FlexItem (restoreButton).withFlex (1.0f).withMargin ({ 0, 0, 0, 5 }));

    juce::FlexBox outer;
    outer.flexDirection = juce::FlexBox::Direction::column;
    // Heights and margins of the fixed rows add up to 35 + 40 + 130 + 5 + 50 = 260. The empty
    // flexible item takes the rest, which keeps the buttons at the bottom: at a height of 300 it
    // is 40 high.
    outer.items.add (juce::FlexItem (titleLabel).withHeight (25.0f).withMargin ({ 5, 0, 5, 0 }));
    outer.items.add (juce::FlexItem (presetButton).withHeight (35.0f).withMargin ({ 0, 0, 5, 10 }));
    outer.items.add (juce::FlexItem (curves).withHeight ((float) graphSize).withMargin ({ 0, 0, 10, 10 }));
    outer.items.add (juce::FlexItem().withFlex (1.0f).withMargin ({ 0, 0, 5, 0 }));
    outer.items.add (juce::FlexItem (buttons).withHeight (40.0f).withMargin ({ 0, 0, 10, 10 }));
    // One call on the outermost box places everything, since it lays out the nested boxes too.
    outer.performLayout (getLocalBounds());
}
