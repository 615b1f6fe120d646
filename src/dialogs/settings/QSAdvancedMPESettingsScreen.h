#pragma once

#include "dialogs/settings/QSGenericGraph.h"
#include "ui/QSLabel.h"
#include "ui/QSNumericInput.h"

class QSAudioProcessor;
class QSPerInstrumentUserSettingsModal;

/*
    The per-instrument settings' "MPE" tab: the sensitivity, minimum and maximum of the MPE timbre
    and pressure curves, a graph of each, and named curve presets kept as small XML files in the
    application-data folder. Changes act on the live curves at once; only the two buttons write
    the user settings. The preset dialogs answer later, so their callbacks hold a safe pointer and
    do nothing once the screen is gone. A typed preset name becomes a file name in the preset
    folder and nothing else: one that names another folder is refused. Message thread only.
*/
class QSAdvancedMPESettingsScreen : public juce::Component, public QSNumericInput::Listener
{
public:
    static constexpr const char* presetExtension = ".qsmpecurvesettings";
    static constexpr const char* presetRootTag = "MPECurveSettings";
    static constexpr const char* defaultPresetName = "Default";
    static constexpr int graphSize = 120;

    enum MenuIds
    {
        savePresetId = 1000,
        renamePresetId = 1001,
        deletePresetId = 1002
    };

    QSAdvancedMPESettingsScreen (QSAudioProcessor& processor, QSPerInstrumentUserSettingsModal& owner);
    ~QSAdvancedMPESettingsScreen() override;

    void numericInputValueChanged (QSNumericInput* input, double newValue) override;
    void numericInputRightClicked (QSNumericInput*, const juce::MouseEvent&) override { }

    /** The application-data folder's Settings/MPECurveSettings. */
    static juce::File getPresetFolder();

    void scanPresets();
    /** The preset menu: the presets as items 1..N, a separator when there are any, the commands. */
    juce::PopupMenu createPresetMenu() const;
    void showPresetMenu();
    void presetMenuResult (int id);

    void loadPreset (const juce::String& name);
    void savePreset (const juce::String& name);
    void renamePreset (const juce::String& oldName, const juce::String& newName);
    void deletePreset (const juce::String& name);

    void saveAsUserDefault();
    void restoreFactorySettings();

    /** The message for a typed name that cannot be a preset's, or an empty string for one that can. */
    static juce::String checkPresetName (const juce::String& name);

    void paint (juce::Graphics& g) override;
    void resized() override;

    const juce::StringArray& getPresetNames() const noexcept { return presetNames; }

    QSAudioProcessor& processor;
    QSPerInstrumentUserSettingsModal& owner;

    QSLabel titleLabel { "MPE Sensitivity Settings", "MPE Settings" };
    QSNumericInput timbreCurveInput, timbreMinInput, timbreMaxInput;
    QSNumericInput pressureCurveInput, pressureMinInput, pressureMaxInput;
    QSGenericGraph timbreGraph, pressureGraph;
    juce::TextButton saveButton { "Save as User Default" };
    juce::TextButton restoreButton { "Restore Factory Settings" };
    juce::TextButton presetButton { defaultPresetName };

private:
    void setInputsFromCurves();
    void redrawGraphs();
    /** Shows a message on the owning dialog's overlay. */
    void showMessage (const juce::String& message);
    void showTextbox (const juce::String& title, const juce::String& text, std::function<void (juce::String)> onOk);
    void showQuestion (const juce::String& question, std::function<void()> onYes);

    juce::StringArray presetNames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSAdvancedMPESettingsScreen)
};
