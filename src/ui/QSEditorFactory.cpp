/*
 * Creates the editor over the processor's own parameter state and, on a separate call, deletes the
 * shared font holder instance.
 */
#include "processor/QSAudioProcessor.h"
#include "processor/QSEditorConnection.h"
#include "ui/QSAudioProcessorEditor.h"
#include "ui/QSFontHolder.h"

juce::AudioProcessorEditor* QSEditorFactory::createEditor (QSAudioProcessor& processor)
{
    return new QSAudioProcessorEditor (processor, processor.parameters);
}

void QSEditorFactory::releaseSharedResources()
{
    QSFontHolder::deleteInstance();
}
