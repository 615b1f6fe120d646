#pragma once

#include "engine/QSSamplerSound.h"
#include "sampleeditor/QSDualTextButton.h"
#include "sampleeditor/QSWaveformComponent.h"
#include "ui/QSNumericInput.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

/*
    The lower pane of the sample list: the attributes of the selected sample nodes beside a
    waveform of the first one. The fields show the first selected sample; an edit is written to
    every selected one through the processor's undo manager, in the transaction the screen has
    open. The runtime sound of the first is kept only to hear when its file has loaded.

    Derived values (length, loop length) and the limits of the fields follow the file's length
    and the sample's own points (updateRanges). They are shown only: a value that had to be
    limited for display is not written back; only a user's edit writes, at once, to the samples
    shown. A Volume edit is written as a linear gain. Message thread only.
*/
class QSSampleEditorSampleDetails : public juce::Component,
                                    private juce::Button::Listener,
                                    private QSSlider::Listener,
                                    private QSSamplerSound::Listener,
                                    public juce::FileDragAndDropTarget
{
public:
    static constexpr juce::uint32 fieldBackground = 0xbf000000;
    static constexpr const char* chooserTitle = "Select a WAV/AIFF file...";
    static constexpr const char* loadErrorText = "Load error...";

    QSSampleEditorSampleDetails (juce::AudioFormatManager& formatManager, juce::UndoManager* undoManager);
    ~QSSampleEditorSampleDetails() override;

    /** Nothing when the nodes are the ones already shown. */
    void setSamples (const juce::Array<juce::ValueTree>& nodes, QSSamplerSound::Ptr soundOfFirst);
    void clear();
    /** An attribute of some sample node below `groups` changed. */
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property);

    const juce::Array<juce::ValueTree>& getSamples() const noexcept { return samples; }
    const QSSamplerSound::Ptr& getSound() const noexcept { return sound; }

    /** Writes the new sample's full path and switches looping off, on every selected sample. */
    void setSamplePath (const juce::String& fullPath);

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void resized() override;

    QSWaveformComponent waveform;
    QSDualTextButton sampleButton, pitchTrackingButton;
    QSNumericInput rootNoteField, tuningField, seqPositionField, sampleStartField, sampleEndField, lengthField, volumeField,
        panField;
    QSDualTextButton loopModeButton;
    QSNumericInput loopStartField, loopEndField, loopLengthField, crossfadeField;

private:
    void setPropertyOnSamples (const juce::Identifier& attribute, const juce::var& value);
    void refreshAll();
    void refreshProperty (const juce::Identifier& attribute);
    void refreshSampleFile();
    void updateRanges();
    void listenToSound (QSSamplerSound::Ptr newSound);

    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderRightClicked (QSSlider*, const juce::MouseEvent&) override { }
    void sampleInfoLoaded (QSSamplerSound* loaded) override;

    juce::Array<juce::ValueTree> samples;
    juce::UndoManager* undoManager;
    QSSamplerSound::Ptr sound;
    int fileLength = -1, fileLoopStart = -1, fileLoopEnd = -1;
    int start = -1, end = -1, loopStart = -1, loopEnd = -1, loopCrossfade = -1;
    int loopEnabled = -1;
    std::unique_ptr<juce::FileChooser> chooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorSampleDetails)
};
