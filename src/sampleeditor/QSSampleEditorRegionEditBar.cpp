#include "sampleeditor/QSSampleEditorRegionEditBar.h"

QSSampleEditorRegionEditBar::QSSampleEditorRegionEditBar (juce::UndoManager* undo) : undoManager (undo)
{
    juce::ignoreUnused (undoManager);
}

void QSSampleEditorRegionEditBar::setSamples (const juce::Array<juce::ValueTree>& nodes)
{
    if (nodes == samples)
        return;

    clear();
    samples = nodes;
}

void QSSampleEditorRegionEditBar::clear()
{
    samples.clear();
}

void QSSampleEditorRegionEditBar::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) { }

void QSSampleEditorRegionEditBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white);
}
