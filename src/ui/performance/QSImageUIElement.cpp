/*
 * Draws one picture with an opacity and a placement, following its node's path, opacity and
 * visibility. On the message thread a change is applied at once; on another thread it is stored in
 * pending fields and handleAsyncUpdate applies it later. That one update serves all three
 * attributes, so the setters keep the pending path and opacity equal to what is shown, and an
 * update for one does not bring back an old value of another.
 */
#include "ui/performance/QSImageUIElement.h"

#include "core/QSIdentifiers.h"
#include "ui/performance/QSElementImages.h"

QSImageUIElement::QSImageUIElement (QSFileManager* files, const bool* flag) : QSUIElement (flag), fileManager (files)
{
    setInterceptsMouseClicks (false, false);
}

QSImageUIElement::~QSImageUIElement()
{
    node.removeListener (this);
    cancelPendingUpdate();
}

void QSImageUIElement::setValueTree (const juce::ValueTree& newNode)
{
    followNode (newNode, *this);

    if (node.hasProperty (QSIdentifiers::path))
        loadImage (node[QSIdentifiers::path].toString());

    setTooltip (node[QSIdentifiers::tooltip].toString());

    // Tooltip and placement are read only here; later changes of these attributes are not
    // followed.
    placement = QSElementImages::placementFor (node.getProperty (QSIdentifiers::aspectRatioMode, "preserve").toString());
}

void QSImageUIElement::loadImage (const juce::String& path)
{
    if (path == currentPath)
        return;

    // The path is kept even when it finds no picture, so asking for the same path again does not
    // repeat the search.
    currentPath = path;
    image = QSElementImages::load (fileManager, path);

    // Mirrored for the async update, so that other threads never read currentPath.
    const juce::SpinLock::ScopedLockType lock (pendingLock);
    pendingPath = path;
}

void QSImageUIElement::setOpacity (float value)
{
    const auto clamped = juce::jlimit (0.0f, 1.0f, value);
    // Stored before the early return, because every async update ends by applying pendingOpacity.
    pendingOpacity = clamped;

    if (clamped == opacity)
        return;

    opacity = clamped;
    repaint();
}

void QSImageUIElement::paint (juce::Graphics& g)
{
    QSUIElement::paint (g);

    if (!image.isValid())
        return;

    g.setOpacity (opacity);
    g.drawImage (image, getLocalBounds().toFloat(), placement, false);
}

void QSImageUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (!tree.hasType (QSIdentifiers::image))
        return;

    if (property == QSIdentifiers::opacity)
    {
        const auto value = (float) (double) tree.getProperty (QSIdentifiers::opacity, 1.0);

        if (isOnMessageThread())
        {
            setOpacity (value);
            return;
        }

        pendingOpacity = juce::jlimit (0.0f, 1.0f, value);
        triggerAsyncUpdate();
        return;
    }

    if (property == QSIdentifiers::visible)
    {
        // A removed attribute counts as its default, as for the builder.
        pendingVisible = (bool) tree.getProperty (QSIdentifiers::visible, true);

        if (isOnMessageThread())
        {
            cancelPendingUpdate();
            visibilityPending = false;
            setVisible (pendingVisible);
            repaint();
            return;
        }

        // Raised after the value is stored, so an update that sees the flag also finds the new
        // visibility.
        visibilityPending = true;
        triggerAsyncUpdate();
        return;
    }

    if (property != QSIdentifiers::path)
        return;

    const auto newPath = tree[QSIdentifiers::path].toString();

    if (isOnMessageThread())
    {
        if (newPath == currentPath)
            return;

        cancelPendingUpdate();
        visibilityPending = false;
        loadImage (newPath);
        repaint();
        return;
    }

    {
        const juce::SpinLock::ScopedLockType lock (pendingLock);
        pendingPath = newPath;
    }
    triggerAsyncUpdate();
}

void QSImageUIElement::handleAsyncUpdate()
{
    juce::String path;
    {
        // Only the copy is made under the lock: loadImage takes the same lock, and a SpinLock
        // cannot be entered twice by one thread.
        const juce::SpinLock::ScopedLockType lock (pendingLock);
        path = pendingPath;
    }

    if (path != currentPath)
        loadImage (path);

    // Visibility needs a flag because setVisible does not update pendingVisible; without it, an
    // update for path or opacity could apply an outdated one.
    if (visibilityPending.exchange (false) && isVisible() != pendingVisible.load())
        setVisible (pendingVisible);

    setOpacity (pendingOpacity);
    repaint();
}
