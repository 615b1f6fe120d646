#pragma once

#include "ui/performance/QSUIElement.h"

#include <atomic>

class QSFileManager;

/*
    An `image` of the performance view: a picture file drawn stretched ("stretch") or only ever
    reduced and centred (anything else), at an opacity of 0 to 1. It follows its node's `path`,
    `opacity` and `visible`; clicks pass through it. Its path is found as every asset path of a
    preset is ("\" read as "/", the preset folder before the sample folder, regular files only);
    a path that gives no picture leaves the element empty and is not tried again until it changes.
*/
class QSImageUIElement : public QSUIElement,
                         private juce::ValueTree::Listener,
                         private juce::AsyncUpdater,
                         public juce::SettableTooltipClient
{
public:
    QSImageUIElement (QSFileManager* fileManager, const bool* boundingBoxFlag);
    ~QSImageUIElement() override;

    void setValueTree (const juce::ValueTree& newNode) override;

    void loadImage (const juce::String& path);
    /** Clamped to 0..1; a change repaints. */
    void setOpacity (float value);

    float getOpacity() const noexcept { return opacity; }
    juce::RectanglePlacement getPlacement() const noexcept { return placement; }
    const juce::Image& getImage() const noexcept { return image; }

    void paint (juce::Graphics& g) override;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;

    juce::Image image;
    QSFileManager* fileManager;
    juce::RectanglePlacement placement { juce::RectanglePlacement::centred };
    juce::String currentPath;
    juce::SpinLock pendingLock;
    juce::String pendingPath;
    std::atomic<bool> pendingVisible { true };
    /** Set by a `visible` change from another thread: only then does the async update touch the
        visibility, which other threads never read. */
    std::atomic<bool> visibilityPending { false };
    std::atomic<float> pendingOpacity { 1.0f };
    float opacity = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSImageUIElement)
};
