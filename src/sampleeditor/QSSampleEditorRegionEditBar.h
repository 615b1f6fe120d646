#pragma once

#include "ui/QSNumericInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The strip at the top of the mapper box: five fields for the root note, the key range and the
    velocity range of the selected samples. The fields show the first selected sample; an edit is
    written, as a whole number, to every selected sample through the processor's undo manager, in
    the transaction the screen has open. While values are shown the fields of a pair limit each
    other: the high field cannot go below the low one, nor the low one above the high one.

    The sample nodes are the model: the bar holds the selected ones, in the order the sample list
    hands them over, and hears of their attribute changes through the list. A sample without a
    high note or velocity shows 127, as the grid, the mapper and the engine read it.
    Message thread only.
*/
class QSSampleEditorRegionEditBar : public juce::Component, private QSSlider::Listener
{
public:
    static constexpr float captionFontHeight = 17.0f;
    static constexpr juce::uint32 fieldBackground = 0xbf000000;
    static constexpr int defaultRootNote = 48;

    explicit QSSampleEditorRegionEditBar (juce::UndoManager* undoManager);
    ~QSSampleEditorRegionEditBar() override;

    /** Nothing when the nodes are the ones already held. */
    void setSamples (const juce::Array<juce::ValueTree>& nodes);
    /** Forgets the samples and shows the values of a sample without attributes. */
    void clear();
    /** An attribute of some sample node below `groups` changed. */
    void valueTreePropertyChanged (juce::ValueTree& node, const juce::Identifier& property);

    const juce::Array<juce::ValueTree>& getSamples() const noexcept { return samples; }

    void resized() override;

    QSNumericInput rootNoteField;
    QSNumericInput lowNoteField;
    QSNumericInput hiNoteField;
    QSNumericInput lowVelField;
    QSNumericInput hiVelField;

private:
    struct Field
    {
        QSNumericInput* input;
        juce::Identifier attribute;
        double lowest;
    };

    void refreshAllFields();
    void refreshField (const juce::Identifier& attribute);
    void writeToSamples (const juce::Identifier& attribute, int value);
    const Field* findField (const juce::Slider* slider) const;

    void sliderValueChanged (juce::Slider* slider) override;
    void sliderRightClicked (QSSlider*, const juce::MouseEvent&) override { }

    juce::Array<juce::ValueTree> samples;
    juce::UndoManager* undoManager;
    std::vector<Field> fields;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorRegionEditBar)
};
