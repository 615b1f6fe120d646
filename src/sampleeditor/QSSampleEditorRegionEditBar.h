#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The strip at the top of the mapper box that shows and edits the note and velocity ranges and
    the root note of the selected samples. The sample nodes are its model: it holds the selected
    ones, in the order the sample list hands them over, and hears of their attribute changes
    through the list. Message thread only.
*/
class QSSampleEditorRegionEditBar : public juce::Component
{
public:
    explicit QSSampleEditorRegionEditBar (juce::UndoManager* undoManager);

    /** Nothing when the nodes are the ones already held. */
    void setSamples (const juce::Array<juce::ValueTree>& nodes);
    void clear();
    /** An attribute of some sample node below `groups` changed. */
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property);

    const juce::Array<juce::ValueTree>& getSamples() const noexcept { return samples; }

    void paint (juce::Graphics& g) override;

private:
    juce::Array<juce::ValueTree> samples;
    juce::UndoManager* undoManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorRegionEditBar)
};
