/*
 * Shows a node's text in a label and lets that text change from another thread.
 * valueTreePropertyChanged copies the text under a spin lock and the two flags into atomics, then
 * applies them at once on the message thread or through the async update otherwise. The font takes
 * a separate path: setTextSize and setScale both end in applyTextSize.
 */
#include "ui/performance/QSLabelUIElement.h"

#include "core/QSIdentifiers.h"

QSLabelUIElement::QSLabelUIElement (const bool* flag) : QSUIElement (flag)
{
    label.setFontHeight (defaultTextSize);
    label.maxFontHeight = defaultTextSize;
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, juce::Colour (defaultTextColour));
    addAndMakeVisible (label);
    setInterceptsMouseClicks (false, false);
}

QSLabelUIElement::~QSLabelUIElement()
{
    // The listener goes first, so that no later change can trigger the update cancelled next.
    node.removeListener (this);
    cancelPendingUpdate();
}

void QSLabelUIElement::setValueTree (const juce::ValueTree& newNode)
{
    followNode (newNode, *this);
}

void QSLabelUIElement::setTextSize (float size)
{
    if (size == textSize)
        return;

    textSize = size;
    applyTextSize();
}

void QSLabelUIElement::setScale (float factor)
{
    QSUIElement::setScale (factor);
    applyTextSize();
}

void QSLabelUIElement::applyTextSize()
{
    const auto shown = textSize * scale;

    // Both settings must match before the work is skipped; size 12 at scale 1.5 is shown as 18.
    if (label.maxFontHeight == shown && label.getFontHeightSetting() == shown)
        return;

    label.maxFontHeight = shown;
    label.setFontHeight (shown);
}

void QSLabelUIElement::resized()
{
    label.setBounds (getLocalBounds());
}

void QSLabelUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (!tree.hasType (QSIdentifiers::label)
        || (property != QSIdentifiers::text && property != QSIdentifiers::visible && property != QSIdentifiers::enabled))
        return;

    {
        const juce::SpinLock::ScopedLockType lock (textLock);
        cachedText = tree[QSIdentifiers::text].toString();
    }

    cachedEnabled = (bool) tree.getProperty (QSIdentifiers::enabled, true);
    cachedVisible = (bool) tree.getProperty (QSIdentifiers::visible, true);

    if (!isOnMessageThread())
    {
        triggerAsyncUpdate();
        return;
    }

    // The cache already holds the newest text and flags, so applying it now covers a pending
    // update too.
    cancelPendingUpdate();
    applyCachedValues();
}

void QSLabelUIElement::handleAsyncUpdate()
{
    applyCachedValues();
}

void QSLabelUIElement::applyCachedValues()
{
    juce::String text;
    {
        // Copied out so that a writing thread never waits while the label redraws.
        const juce::SpinLock::ScopedLockType lock (textLock);
        text = cachedText;
    }

    label.setText (text, juce::dontSendNotification);
    setEnabled (cachedEnabled);
    setVisible (cachedVisible);
}
