#include "sampleeditor/QSSampleEditor.h"

#include "processor/QSAudioProcessor.h"

QSSampleEditor::QSSampleEditor (QSAudioProcessor& owner, QSAudioProcessorEditor& window, QSModalManager& modals) :
    processor (owner), editor (window), modalManager (modals)
{
    juce::ignoreUnused (editor, modalManager);
}

QSSampleEditor::~QSSampleEditor() = default;

void QSSampleEditor::refresh()
{
    ++numRefreshes;
    repaint();
}

void QSSampleEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2b2b2b));
}

void QSSampleEditor::resized()
{
    // Only while shown: the editor window gives the hidden view its size too.
    if (!isVisible() || getWidth() <= 0 || getHeight() <= 0)
        return;

    if (auto* settings = processor.getUserSettings())
    {
        settings->setValue (widthKey, getWidth());
        settings->setValue (heightKey, getHeight());
    }
}
