#pragma once

#include "ui/performance/QSUIElement.h"

#include <atomic>

/*
    A `line` of the performance view, from (x1, y1) to (x2, y2) in `lineColor`, `lineThickness`
    wide (nothing at 0). The tab sizes the element to hold the line with half its thickness to
    spare on every side; the line is drawn inset by that much. Every change it follows is shown
    through its async update; clicks pass through it.
*/
class QSLineUIElement : public QSUIElement,
                        private juce::ValueTree::Listener,
                        private juce::AsyncUpdater,
                        public juce::SettableTooltipClient
{
public:
    explicit QSLineUIElement (const bool* boundingBoxFlag);
    ~QSLineUIElement() override;

    void setValueTree (const juce::ValueTree& newNode) override;

    /** The line's ends in the element's own coordinates. */
    juce::Line<float> getDrawnLine() const;
    float getLineThickness() const noexcept { return lineThickness; }

    void paint (juce::Graphics& g) override;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;
    void readAttributes (const juce::ValueTree& tree);

    std::atomic<int> x1 { 0 }, y1 { 0 }, x2 { 0 }, y2 { 0 };
    std::atomic<juce::uint32> lineColour { 0xff000000 };
    std::atomic<float> lineThickness { 1.0f };
    std::atomic<bool> pendingVisible { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSLineUIElement)
};
