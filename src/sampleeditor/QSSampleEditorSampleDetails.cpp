#include "sampleeditor/QSSampleEditorSampleDetails.h"

QSSampleEditorSampleDetails::QSSampleEditorSampleDetails (juce::AudioFormatManager& formats, juce::UndoManager* undo,
                                                          QSFileManager* files) :
    formatManager (formats), undoManager (undo), fileManager (files)
{
    juce::ignoreUnused (formatManager, undoManager, fileManager);
}

QSSampleEditorSampleDetails::~QSSampleEditorSampleDetails() = default;

void QSSampleEditorSampleDetails::setSamples (const juce::Array<juce::ValueTree>& nodes, QSSamplerSound::Ptr soundOfFirst)
{
    if (nodes == samples)
        return;

    clear();
    sound = std::move (soundOfFirst);
    samples = nodes;
}

void QSSampleEditorSampleDetails::clear()
{
    samples.clear();
    sound = nullptr;
}

void QSSampleEditorSampleDetails::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) { }

void QSSampleEditorSampleDetails::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}
