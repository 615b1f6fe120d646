#pragma once

#include "ui/QSLabel.h"
#include "ui/performance/QSUIElement.h"

#include <atomic>

/*
    A `label` of the performance view: a text that bindings may change while the instrument plays.
    It follows its node's `text`, `visible` and `enabled`; clicks pass through it to what lies
    beneath. The tab's builder applies the text, colours, size, orientation and alignment.
*/
class QSLabelUIElement : public QSUIElement, private juce::ValueTree::Listener, private juce::AsyncUpdater
{
public:
    static constexpr juce::uint32 defaultTextColour = 0xff555555;
    static constexpr float defaultTextSize = 12.0f;

    explicit QSLabelUIElement (const bool* boundingBoxFlag);
    ~QSLabelUIElement() override;

    void setValueTree (const juce::ValueTree& newNode) override;

    /** The caption's font height, when it differs from the one it has. */
    void setTextSize (float size);
    float getTextSize() const noexcept { return textSize; }

    QSLabel& getLabel() noexcept { return label; }

    void resized() override;
    /** The text grows with the view: its size is the text size times the scale. */
    void setScale (float factor) override;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;
    void applyCachedValues();
    /** The label's font: the text size at the view's scale. */
    void applyTextSize();

    QSLabel label;
    juce::SpinLock textLock;
    juce::String cachedText;
    std::atomic<bool> cachedVisible { true }, cachedEnabled { true };
    float textSize = defaultTextSize;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSLabelUIElement)
};
