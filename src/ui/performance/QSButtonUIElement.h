#pragma once

#include "ui/QSImageButton.h"
#include "ui/QSTextButton.h"
#include "ui/performance/QSUIElement.h"

#include <atomic>

class QSFileManager;

/** One `state` of a button: its name and the three images it gives (null where it gives none). */
struct QSButtonState
{
    juce::String name;
    juce::Image normalImage, overImage, downImage;
};

/*
    A `button` of the performance view: each click steps to the next of its `state` children and
    stores the state's index as the node's `value` through the processor's undo manager, from
    where the instrument applies the state's bindings. Style "text" shows the state's name,
    "image" its images (or the button's own where a state has none); any other style shows
    nothing and takes no clicks. It follows `value`, `enabled` and `visible`; the states are read
    once, when the button is made.
*/
class QSButtonUIElement : public QSUIElement,
                          private juce::ValueTree::Listener,
                          private juce::AsyncUpdater,
                          private juce::Button::Listener
{
public:
    static constexpr int styleUnset = 0;
    static constexpr int styleText = 1;
    static constexpr int styleImage = 2;
    static constexpr juce::uint32 hoverOverlay = 0x4c000000;

    QSButtonUIElement (juce::UndoManager* undoManager, QSFileManager* fileManager, const juce::ValueTree& node,
                       const bool* boundingBoxFlag);
    ~QSButtonUIElement() override;

    void setValueTree (const juce::ValueTree& newNode) override;
    void refreshFromModel() override;

    /** Shows the state of that index and stores it as `value`; other indices change nothing. */
    void setState (int index);

    int getStyle() const noexcept { return style; }
    int getCurrentState() const noexcept { return currentState; }
    const juce::Array<QSButtonState>& getStates() const noexcept { return states; }
    QSTextButton& getTextButton() noexcept { return textButton; }
    QSImageButton& getImageButton() noexcept { return imageButton; }

    void resized() override;
    /** The text button's caption may grow with the view beyond the look and feel's cap. */
    void setScale (float factor) override;

private:
    void applyAttribute (const juce::Identifier& name);
    void addState (const juce::String& name, const juce::String& mainPath, const juce::String& hoverPath,
                   const juce::String& clickPath);
    void updateImages();
    juce::Image loadImage (const juce::String& path) const;

    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;
    void buttonClicked (juce::Button* button) override;
    void buttonStateChanged (juce::Button*) override { }

    juce::UndoManager* undoManager;
    QSFileManager* fileManager;
    int style = styleUnset;
    juce::Image mainImage, hoverImage, clickImage;
    QSTextButton textButton;
    QSImageButton imageButton;
    juce::Array<QSButtonState> states;
    int currentState = 0;
    QSButtonState currentStateRecord;
    std::atomic<int> pendingState { -1 };
    std::atomic<bool> pendingVisible { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSButtonUIElement)
};
