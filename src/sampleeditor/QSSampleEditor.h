#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSAudioProcessorEditor;
class QSModalManager;

/*
    The preset editor, the editor window's third view. The mapper, the group list and the region
    fields are built on this component; for now it is the view's frame: it fills its area and
    records the size the user gives it, which the editor window takes when the view opens again.
    Message thread only.
*/
class QSSampleEditor : public juce::Component
{
public:
    static constexpr const char* widthKey = "sampleEditorWidth";
    static constexpr const char* heightKey = "sampleEditorHeight";
    static constexpr int defaultWidth = 1024;
    static constexpr int defaultHeight = 768;

    QSSampleEditor (QSAudioProcessor& processor, QSAudioProcessorEditor& editor, QSModalManager& modalManager);
    ~QSSampleEditor() override;

    /** Brings the view up to date with the preset. */
    void refresh();
    int getNumRefreshes() const noexcept { return numRefreshes; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    QSAudioProcessor& processor;
    QSAudioProcessorEditor& editor;
    QSModalManager& modalManager;
    int numRefreshes = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditor)
};
