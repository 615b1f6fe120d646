#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QSAudioProcessor;

/*
    What the processor knows of its editor. The editor lives in src/ui, which the processor does
    not include: the processor creates it through QSEditorFactory, whose functions the UI side
    defines, and reaches the open editor through QSEditorControls, which the editor implements.
*/
class QSEditorControls
{
public:
    virtual ~QSEditorControls() = default;

    /** Passes the setting to the on-screen keyboard of the open editor. [message] */
    virtual void setKeyboardRespondsToComputerKeyboard (bool shouldRespond) = 0;
};

namespace QSEditorFactory
{
/** A new editor for the processor. [message] */
juce::AudioProcessorEditor* createEditor (QSAudioProcessor& processor);

/** Frees what the editors of the process share (the fonts); called when the last processor goes,
    when no editor can be left. [message] */
void releaseSharedResources();
} // namespace QSEditorFactory
