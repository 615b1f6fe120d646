#pragma once

#include "ui/performance/QSUIElement.h"

class QSFileManager;

/*
    A `multiFrameImage` of the performance view: one frame of a picture strip (frames stacked top
    to bottom, or side by side), drawn stretched over the element. A timer of 1000 / frameRate ms
    (integer division, rate 1 to 24; 0 stops it) steps the frames in one of six playback modes, or
    `currentFrame` names the frame, which lets a binding turn a value into a frame. The
    aspectRatioMode is recorded but the frame is always stretched. Clicks pass through it.

    A change from another thread is applied on the message thread, where the image is loaded and
    the timer runs.
*/
class QSMultiFrameImageUIElement : public QSUIElement,
                                   private juce::ValueTree::Listener,
                                   private juce::AsyncUpdater,
                                   public juce::SettableTooltipClient,
                                   private juce::Timer
{
public:
    static constexpr int modeStopped = 0;
    static constexpr int modeForwardLoop = 1;
    static constexpr int modeForwardOnce = 2;
    static constexpr int modeReverseLoop = 3;
    static constexpr int modeReverseOnce = 4;
    static constexpr int modePingPongLoop = 5;
    static constexpr int maximumFrames = 1000;
    static constexpr int maximumFrameRate = 24;

    static int playbackModeFromText (const juce::String& text);

    QSMultiFrameImageUIElement (QSFileManager* fileManager, const bool* boundingBoxFlag);
    ~QSMultiFrameImageUIElement() override;

    void setValueTree (const juce::ValueTree& newNode) override;

    void loadImage (const juce::String& path);
    void setCurrentFrame (int frame);
    /** One step of the animation, as the timer takes it. */
    void advanceFrame();

    int getCurrentFrame() const noexcept { return currentFrame; }
    int getNumFrames() const noexcept { return numFrames; }
    int getFrameRate() const noexcept { return frameRate; }
    int getPlaybackMode() const noexcept { return playbackMode; }
    int getTimerPeriod() const noexcept { return isTimerRunning() ? getTimerInterval() : 0; }
    juce::RectanglePlacement getPlacement() const noexcept { return placement; }
    /** The area of the strip the current frame takes; empty when nothing is drawn. */
    juce::Rectangle<int> getSourceArea() const;

    void paint (juce::Graphics& g) override;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void applyChange (const juce::ValueTree& tree, const juce::Identifier& property);

    juce::Image image;
    float opacity = 1.0f;
    int currentFrame = 0;
    int numFrames = 1;
    int frameRate = -1;
    bool vertical = true;
    int playbackMode = modeForwardLoop;
    bool pingPongForward = true;
    QSFileManager* fileManager;
    juce::RectanglePlacement placement { juce::RectanglePlacement::centred };
    juce::String currentPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSMultiFrameImageUIElement)
};
