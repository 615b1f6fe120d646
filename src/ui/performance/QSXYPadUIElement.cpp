/*
 * Binds a pad to its node in both directions. Pad changes come in through xyPadValueChanged and
 * are written to the node; node changes go through the cached atomics to the pad, at once on the
 * message thread and otherwise by handleAsyncUpdate. Two things stop the echo: the write leaves
 * out this element's own listener, and the pad ignores values it already has.
 */
#include "ui/performance/QSXYPadUIElement.h"

#include "core/QSIdentifiers.h"
#include "ui/performance/QSOptionsMenu.h"

QSXYPadUIElement::QSXYPadUIElement (const bool* flag) : QSUIElement (flag)
{
    pad.addListener (this);
    addAndMakeVisible (pad);
}

QSXYPadUIElement::~QSXYPadUIElement()
{
    pad.removeListener (this);
    node.removeListener (this);
    cancelPendingUpdate();
}

void QSXYPadUIElement::setValueTree (const juce::ValueTree& newNode)
{
    using namespace QSIdentifiers;

    // The listener comes back last: what this writes into the node must not return here.
    node.removeListener (this);
    node = newNode;

    const auto takeColour = [this] (const juce::Identifier& name, juce::Colour& target)
    {
        // A missing property leaves the pad's current colour as it is.
        if (!node.hasProperty (name))
            return;

        const auto colour = QSOptionsMenu::parseHexColour (node[name].toString());

        if (colour != target)
        {
            target = colour;
            pad.repaint();
        }
    };

    takeColour (bgColor, pad.backgroundColour);
    cachedEnabled = (bool) node.getProperty (enabled, true);
    pad.setEnabledAndRepaint (cachedEnabled);

    if (node.hasProperty (markerDiameter))
    {
        const auto diameter = (float) (double) node[markerDiameter];

        if (diameter != pad.markerDiameter)
        {
            pad.markerDiameter = diameter;
            pad.repaint();
        }
    }

    takeColour (markerOutlineColor, pad.markerOutlineColour);
    takeColour (markerFillColor, pad.markerFillColour);
    takeColour (outlineColor, pad.outlineColour);
    pad.setTooltip (node[tooltip].toString());
    pad.setVisible ((bool) node.getProperty (visible, true));

    // A node without values puts the marker at the bottom left, not at the pad's initial centre.
    cachedX = (float) (double) node.getProperty (xValue, 0.0);
    cachedY = (float) (double) node.getProperty (yValue, 0.0);
    // When this moves the marker, xyPadValueChanged runs before the call returns and writes to the
    // node, which is why the listener is still detached.
    pad.setValues (cachedX, cachedY);
    node.addListener (this);
}

void QSXYPadUIElement::resized()
{
    pad.setBounds (getLocalBounds());
}

void QSXYPadUIElement::setScale (float factor)
{
    QSUIElement::setScale (factor);

    // The base has already stored the factor, so this compares the pad with the new scale.
    if (pad.markerScale != scale)
    {
        pad.markerScale = scale;
        pad.repaint();
    }
}

void QSXYPadUIElement::xyPadValueChanged (QSXYPad*, float x, float y)
{
    cachedX = x;
    cachedY = y;
    cachedEnabled = pad.isEnabled();
    cachedVisible = pad.isVisible();

    if (!node.isValid())
        return;

    // setPropertyExcludingListener tells the others (the instrument) only of a changed value.
    node.setPropertyExcludingListener (this, QSIdentifiers::xValue, x, nullptr);
    // The two writes are separate changes: in between, other listeners see the new x with the old
    // y.
    node.setPropertyExcludingListener (this, QSIdentifiers::yValue, y, nullptr);
}

void QSXYPadUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    using namespace QSIdentifiers;

    // Changes in the node's children are reported here too and are dropped.
    if (tree != node || !tree.hasType (xyPad))
        return;

    if (property != xValue && property != yValue && property != enabled && property != visible)
        return;

    // All four are read whichever one changed, so an update always applies a complete state.
    cachedX = (float) (double) tree.getProperty (xValue, 0.0);
    cachedY = (float) (double) tree.getProperty (yValue, 0.0);
    cachedEnabled = (bool) tree.getProperty (enabled, true);
    cachedVisible = (bool) tree.getProperty (visible, true);

    if (!isOnMessageThread())
    {
        // Only the atomics have been touched so far; the component calls have to wait for the
        // message thread.
        triggerAsyncUpdate();
        return;
    }

    // The cache is already up to date and applied below, so a pending update would only repeat it.
    cancelPendingUpdate();
    pad.setVisible (cachedVisible);
    pad.setEnabledAndRepaint (cachedEnabled);
    // With the pad at 0.5, an `xValue` of 1.5 is clamped to 1, and the callback writes that 1 into
    // the node.
    pad.setValues (cachedX, cachedY);
}

void QSXYPadUIElement::handleAsyncUpdate()
{
    pad.setEnabledAndRepaint (cachedEnabled);
    pad.setVisible (cachedVisible);
    pad.setValues (cachedX, cachedY);
}
