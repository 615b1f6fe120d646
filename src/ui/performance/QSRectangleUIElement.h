#pragma once

#include "ui/performance/QSUIElement.h"

#include <atomic>

/*
    A `rectangle` of the performance view: a box filled in `fillColor` (else `color`) with a
    border of `borderThickness` whole pixels in `borderColor`. Every change it follows is shown
    through its async update, whichever thread made it; clicks pass through it.
*/
class QSRectangleUIElement : public QSUIElement,
                             private juce::ValueTree::Listener,
                             private juce::AsyncUpdater,
                             public juce::SettableTooltipClient
{
public:
    explicit QSRectangleUIElement (const bool* boundingBoxFlag);
    ~QSRectangleUIElement() override;

    void setValueTree (const juce::ValueTree& newNode) override;

    juce::Colour getFillColour() const noexcept { return juce::Colour (fillColour.load()); }
    juce::Colour getBorderColour() const noexcept { return juce::Colour (borderColour.load()); }
    float getBorderThickness() const noexcept { return borderThickness; }

    void paint (juce::Graphics& g) override;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;
    void readAttributes (const juce::ValueTree& tree);

    std::atomic<juce::uint32> fillColour { 0xff808080 };
    std::atomic<juce::uint32> borderColour { 0 };
    std::atomic<float> borderThickness { 0.0f };
    std::atomic<bool> pendingVisible { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSRectangleUIElement)
};
