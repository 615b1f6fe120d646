#pragma once

#include "engine/QSSamplerSound.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

class QSFileManager;

/*
    The lower pane of the sample list: the attributes of the selected sample nodes beside a
    waveform of the first one. It shows the first selected sample and writes an edit to every
    selected one through the processor's undo manager; the runtime sound of the first is kept
    only to hear when its file has loaded. Message thread only.
*/
class QSSampleEditorSampleDetails : public juce::Component
{
public:
    QSSampleEditorSampleDetails (juce::AudioFormatManager& formatManager, juce::UndoManager* undoManager,
                                 QSFileManager* fileManager);
    ~QSSampleEditorSampleDetails() override;

    /** Nothing when the nodes are the ones already shown. */
    void setSamples (const juce::Array<juce::ValueTree>& nodes, QSSamplerSound::Ptr soundOfFirst);
    void clear();
    /** An attribute of some sample node below `groups` changed. */
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property);

    const juce::Array<juce::ValueTree>& getSamples() const noexcept { return samples; }
    const QSSamplerSound::Ptr& getSound() const noexcept { return sound; }

    void paint (juce::Graphics& g) override;

private:
    juce::AudioFormatManager& formatManager;
    juce::Array<juce::ValueTree> samples;
    juce::UndoManager* undoManager;
    QSFileManager* fileManager;
    QSSamplerSound::Ptr sound;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorSampleDetails)
};
