#pragma once

#include "ui/performance/QSUIElement.h"
#include "ui/performance/QSXYPad.h"

#include <atomic>

/*
    An `xyPad` of the performance view: one QSXYPad bound to its node. A drag writes `xValue` and
    `yValue` without undo, each only when it changed, and the instrument carries them to the
    bindings of the node's `x` and `y` children. The values, `enabled` and `visible` are followed;
    the colours (plain hexadecimal ARGB, so "#808080" is transparent) and the marker size are
    taken when the node is assigned. A value written from outside 0..1 is clamped by the pad,
    which writes the clamped value back.
*/
class QSXYPadUIElement : public QSUIElement,
                         private juce::ValueTree::Listener,
                         private juce::AsyncUpdater,
                         private QSXYPad::Listener
{
public:
    explicit QSXYPadUIElement (const bool* boundingBoxFlag);
    ~QSXYPadUIElement() override;

    void setValueTree (const juce::ValueTree& newNode) override;

    QSXYPad& getPad() noexcept { return pad; }

    void resized() override;
    /** The marker grows with the view as the pad does. */
    void setScale (float factor) override;

private:
    void xyPadValueChanged (QSXYPad*, float x, float y) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

    QSXYPad pad;
    std::atomic<float> cachedX { 0.0f }, cachedY { 0.0f };
    std::atomic<bool> cachedEnabled { true }, cachedVisible { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSXYPadUIElement)
};
