#pragma once

#include "ui/QSSlider.h"
#include "ui/performance/QSLabeledKnob.h"
#include "ui/performance/QSUIElement.h"

#include <juce_gui_basics/juce_gui_basics.h>

class QSAudioProcessor;
class QSLabelUIElement;
class QSMainViewScreen;
class QSPerformanceView;

/*
    One `tab` of the preset's `ui` section as live components. The tab walks its node's children
    once, in document order, makes one element of each type it knows (unknown types are skipped)
    and keeps them in that order, which is also their z-order. It places every element at its
    node's coordinates times the view's scale, and places them all again when any coordinate in
    the tab changes. Elements other than lines are scaled about a point 50 pixels above the tab
    (the main screen's header), so they keep their place over the `ui` background image the main
    screen draws from its own top edge; lines are scaled about the tab's top edge.

    At the native size the content takes the `ui` section's width and its height less 133 pixels
    and scrolls; the scroll offset goes to the main screen, which moves the background image with
    it. Drag-to-scroll is for input that cannot hover (touch, pens).

    A right-click released on a knob asks the main screen for its MIDI-learn menu, with the node
    whose `_uid` is the knob slider's name.

    Message thread only.
*/
class QSPerformanceViewTab : public juce::Viewport, private QSSlider::Listener, private juce::ValueTree::Listener
{
public:
    /** The height of the main screen's header and keyboard row that a native-size tab leaves out
        of the `ui` height. */
    static constexpr int nativeHeightReduction = 133;
    static constexpr int defaultElementWidth = 110;
    static constexpr int defaultElementHeight = 130;

    QSPerformanceViewTab (const juce::ValueTree& tabNode, QSMainViewScreen* mainScreen, QSPerformanceView* view,
                          QSAudioProcessor* processor, const bool* boundingBoxFlag);
    ~QSPerformanceViewTab() override;

    void buildElements();

    void addControl (juce::ValueTree node);
    void addImage (const juce::ValueTree& node);
    void addRectangle (const juce::ValueTree& node);
    void addLine (const juce::ValueTree& node);
    void addLabel (const juce::ValueTree& node);
    void addButton (const juce::ValueTree& node);
    void addMenu (const juce::ValueTree& node);
    void addMultiFrameImage (const juce::ValueTree& node);
    void addXYPad (const juce::ValueTree& node);

    void paint (juce::Graphics&) override { }
    void resized() override;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;

    /** Every element in build order (the knobs among them). */
    const juce::ReferenceCountedArray<QSUIElement>& getElements() const noexcept { return elements; }
    const juce::ReferenceCountedArray<QSLabeledKnob>& getKnobs() const noexcept { return knobs; }
    juce::Component& getContent() noexcept { return content; }
    juce::ValueTree getTabNode() const { return tabNode; }

    /** True while nothing of the preset's own is drawn behind the tab (no background image):
        knobs and labels then take the look and feel's readable colours instead of the preset's,
        which return when it is false again. */
    void setReadableColours (bool shouldUseThem);
    bool usesReadableColours() const noexcept { return readableColours; }

    /** The bounds of the element of that node at the view's current scale. */
    static juce::Rectangle<int> elementBounds (const juce::ValueTree& node, float scale);

private:
    void sliderValueChanged (juce::Slider*) override { }
    void sliderRightClicked (QSSlider* slider, const juce::MouseEvent& event) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    void applyKnobColours (QSLabeledKnob& knob, const juce::ValueTree& node) const;
    void applyLabelColour (QSLabelUIElement& element, const juce::ValueTree& node) const;

    /** The steps every builder ends with: the list, the builder's "visible", the content. */
    void addElement (QSUIElement* element, const juce::ValueTree& node);

    QSMainViewScreen* mainScreen;
    QSPerformanceView* performanceView;
    QSAudioProcessor* processor;
    juce::Component content;
    juce::ValueTree tabNode;
    juce::ReferenceCountedArray<QSLabeledKnob> knobs;
    juce::ReferenceCountedArray<QSUIElement> elements;
    const bool* boundingBoxFlag;
    bool readableColours = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSPerformanceViewTab)
};
