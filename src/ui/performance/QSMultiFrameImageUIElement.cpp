/*
 * Shows one frame of a picture strip and steps through the frames on a timer. A property change
 * ends in applyChange on the message thread, directly if it was made there and by a posted message
 * otherwise. applyChange sets the strip's direction, frame count, rate and mode; the timer then
 * moves currentFrame through advanceFrame, and paint asks getSourceArea which part of the strip
 * that frame covers. Frame numbers are clamped against numFrames when they are set, so the count
 * has to be known first.
 */
#include "ui/performance/QSMultiFrameImageUIElement.h"

#include "core/QSIdentifiers.h"
#include "ui/performance/QSElementImages.h"

int QSMultiFrameImageUIElement::playbackModeFromText (const juce::String& text)
{
    const auto mode = text.toLowerCase().trim();

    if (mode == "stopped")
        return modeStopped;
    if (mode == "forward_once")
        return modeForwardOnce;
    if (mode == "reverse_loop")
        return modeReverseLoop;
    if (mode == "reverse_once")
        return modeReverseOnce;
    if (mode == "ping_pong_loop")
        return modePingPongLoop;

    // Any other text plays as a forward loop, so standing still needs an explicit "stopped" or a
    // frame rate of 0.
    return modeForwardLoop;
}

QSMultiFrameImageUIElement::QSMultiFrameImageUIElement (QSFileManager* files, const bool* flag) :
    QSUIElement (flag), fileManager (files)
{
    setInterceptsMouseClicks (false, false);
}

QSMultiFrameImageUIElement::~QSMultiFrameImageUIElement()
{
    // The timer, the tree and the async updater can each call back into this object, so all three
    // are silenced before its members go.
    stopTimer();
    node.removeListener (this);
    cancelPendingUpdate();
}

void QSMultiFrameImageUIElement::setValueTree (const juce::ValueTree& newNode)
{
    followNode (newNode, *this);

    namespace id = QSIdentifiers;

    // The order matters: numFrames comes before currentFrame, because a stored frame 7 would be
    // clamped to 0 while the count is still 1. Visibility is not in the list; the tab sets it when
    // it adds the element.
    for (const auto* attribute : { &id::path, &id::sourceFormat, &id::numFrames, &id::frameRate, &id::playbackMode,
                                   &id::currentFrame, &id::tooltip, &id::aspectRatioMode, &id::opacity })
        applyChange (node, *attribute);
}

void QSMultiFrameImageUIElement::loadImage (const juce::String& path)
{
    // The same path is not read again, so a file replaced on disk under its old name keeps showing
    // the old picture.
    if (path == currentPath)
        return;

    currentPath = path;
    image = QSElementImages::load (fileManager, path);
}

void QSMultiFrameImageUIElement::setCurrentFrame (int frame)
{
    // With no frames the upper limit is -1, and the outer jmax still gives frame 0.
    currentFrame = juce::jmax (0, juce::jmin (frame, numFrames - 1));
    repaint();
}

void QSMultiFrameImageUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A tree listener also hears changes in the node's children; those of another type are
    // ignored.
    if (!tree.hasType (QSIdentifiers::multiFrameImage))
        return;

    if (isOnMessageThread())
    {
        applyChange (tree, property);
        return;
    }

    // The image, the timer and the frame live on the message thread.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<QSMultiFrameImageUIElement> (this), tree, property]
        {
            // The element may be deleted before the message runs. The captured tree shares the
            // node, so the value read is the one current then, not the one at the time of the
            // change.
            if (safe != nullptr)
                safe->applyChange (tree, property);
        });
}

void QSMultiFrameImageUIElement::applyChange (const juce::ValueTree& tree, const juce::Identifier& property)
{
    using namespace QSIdentifiers;

    if (property == QSIdentifiers::opacity)
    {
        const auto value = juce::jlimit (0.0f, 1.0f, (float) (double) tree.getProperty (QSIdentifiers::opacity, 1.0));

        if (value != opacity)
        {
            opacity = value;
            repaint();
        }
    }
    else if (property == visible)
    {
        setVisible ((bool) tree.getProperty (visible, true));
    }
    else if (property == path)
    {
        loadImage (tree[path].toString());
    }
    else if (property == QSIdentifiers::numFrames)
    {
        numFrames = juce::jlimit (0, maximumFrames, (int) tree.getProperty (QSIdentifiers::numFrames, 1));
    }
    else if (property == QSIdentifiers::currentFrame)
    {
        setCurrentFrame ((int) tree.getProperty (QSIdentifiers::currentFrame, 0));
    }
    else if (property == QSIdentifiers::frameRate)
    {
        const auto rate = juce::jlimit (0, maximumFrameRate, (int) tree.getProperty (QSIdentifiers::frameRate, 12));

        // Starting a running timer again would restart its wait, so an unchanged rate leaves it
        // alone. The field begins at -1, which no clamped rate equals, so the first rate read is
        // always applied: 12 gives a step every 83 ms.
        if (rate == frameRate)
            return;

        frameRate = rate;

        if (rate < 1)
            stopTimer();
        else
            startTimer (1000 / rate);
    }
    else if (property == sourceFormat)
    {
        // Only the exact horizontal text lays the frames side by side; anything else counts as
        // stacked.
        vertical = tree.getProperty (sourceFormat, "vertical_image_strip").toString() != "horizontal_image_strip";
    }
    else if (property == QSIdentifiers::playbackMode)
    {
        playbackMode = playbackModeFromText (tree.getProperty (QSIdentifiers::playbackMode, "forward_loop").toString());

        if (playbackMode == modeReverseLoop || playbackMode == modeReverseOnce)
            setCurrentFrame (numFrames - 1);
    }
    else if (property == tooltip)
    {
        setTooltip (tree[tooltip].toString());
    }
    else if (property == aspectRatioMode)
    {
        placement = QSElementImages::placementFor (tree.getProperty (aspectRatioMode, "preserve").toString());
    }
}

void QSMultiFrameImageUIElement::handleAsyncUpdate()
{
    repaint();
}

void QSMultiFrameImageUIElement::advanceFrame()
{
    const int last = numFrames - 1;
    int next = currentFrame;

    switch (playbackMode)
    {
        case modeForwardLoop:
            // With 4 frames, frame 3 is followed by frame 0.
            next = currentFrame + 1 > last ? 0 : currentFrame + 1;
            break;
        case modeForwardOnce:
            next = juce::jmin (currentFrame + 1, last);
            break;
        case modeReverseLoop:
            next = currentFrame - 1 < 0 ? last : currentFrame - 1;
            break;
        case modeReverseOnce:
            next = juce::jmax (currentFrame - 1, 0);
            break;
        case modePingPongLoop:
            // The end frames are not shown twice: 4 frames run 0, 1, 2, 3, 2, 1, 0, 1. A step past
            // either end flips the direction and is taken the other way instead.
            if (pingPongForward)
            {
                next = currentFrame + 1;

                if (next >= numFrames)
                {
                    pingPongForward = false;
                    next = currentFrame - 1;
                }
            }
            else
            {
                next = currentFrame - 1;

                if (next < 0)
                {
                    pingPongForward = true;
                    next = currentFrame + 1;
                }
            }
            break;
        default:
            break;
    }

    // This keeps a strip of one frame, or of none, at frame 0 whatever the mode computed.
    currentFrame = juce::jmax (0, juce::jmin (next, last));
    repaint();
}

void QSMultiFrameImageUIElement::timerCallback()
{
    advanceFrame();
}

juce::Rectangle<int> QSMultiFrameImageUIElement::getSourceArea() const
{
    // The count is checked before the divisions below, which would otherwise divide by zero.
    if (!image.isValid() || numFrames < 1)
        return {};

    if (vertical)
    {
        // Whole pixels only: a strip 100 high with 3 frames gives 33 each, and its last row is
        // never drawn.
        const int frameHeight = image.getHeight() / numFrames;
        return { 0, currentFrame * frameHeight, image.getWidth(), frameHeight };
    }

    const int frameWidth = image.getWidth() / numFrames;
    return { currentFrame * frameWidth, 0, frameWidth, image.getHeight() };
}

void QSMultiFrameImageUIElement::paint (juce::Graphics& g)
{
    QSUIElement::paint (g);
    const auto source = getSourceArea();

    // Also reached when the strip has fewer pixels than frames, as each frame then comes out 0
    // pixels long.
    if (source.isEmpty())
        return;

    g.setOpacity (opacity);
    g.drawImage (image, 0, 0, getWidth(), getHeight(), source.getX(), source.getY(), source.getWidth(), source.getHeight());
}
