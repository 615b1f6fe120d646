/*
 * Keeps a node's fill, border and thickness in atomics and paints from them. setValueTree fills
 * them at once; a later change refills them on whichever thread made it, and handleAsyncUpdate
 * then repaints on the message thread.
 */
#include "ui/performance/QSRectangleUIElement.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"

QSRectangleUIElement::QSRectangleUIElement (const bool* flag) : QSUIElement (flag)
{
    setInterceptsMouseClicks (false, false);
}

QSRectangleUIElement::~QSRectangleUIElement()
{
    // Stop listening first: a change arriving after the cancel could otherwise trigger a fresh
    // update.
    node.removeListener (this);
    cancelPendingUpdate();
}

void QSRectangleUIElement::setValueTree (const juce::ValueTree& newNode)
{
    followNode (newNode, *this);
    readAttributes (node);
}

void QSRectangleUIElement::readAttributes (const juce::ValueTree& tree)
{
    // An empty `fillColor` counts as missing, so `color` decides, and grey if that is missing too.
    const auto fill = tree[QSIdentifiers::fillColor].toString();
    const auto colourText = fill.isNotEmpty() ? fill : tree.getProperty (QSIdentifiers::color, "#808080").toString();
    fillColour = parseColour (colourText).getARGB();
    borderColour = parseColour (tree.getProperty (QSIdentifiers::borderColor, "#00000000").toString()).getARGB();
    borderThickness = (float) (double) tree.getProperty (QSIdentifiers::borderThickness, 0.0);
}

void QSRectangleUIElement::paint (juce::Graphics& g)
{
    QSUIElement::paint (g);
    g.setColour (getFillColour());
    g.fillRect (getLocalBounds());

    // Whole pixels only: a border thinner than one is not drawn.
    const auto thickness = (int) borderThickness.load();

    // The cast truncates: 2.7 draws two pixels, 0.9 none.
    if (thickness > 0)
    {
        g.setColour (getBorderColour());
        g.drawRect (getLocalBounds(), thickness);
    }
}

void QSRectangleUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Changes in the node's descendants arrive here as well; this drops those of other types.
    if (!tree.hasType (QSIdentifiers::rectangle))
        return;

    if (property != QSIdentifiers::color && property != QSIdentifiers::fillColor && property != QSIdentifiers::borderColor
        && property != QSIdentifiers::borderThickness && property != QSIdentifiers::x && property != QSIdentifiers::y
        && property != QSIdentifiers::width && property != QSIdentifiers::height && property != QSIdentifiers::visible)
        return;

    readAttributes (tree);
    pendingVisible = (bool) tree.getProperty (QSIdentifiers::visible, true);
    // Several changes before the message loop runs collapse into one update, which shows the
    // latest values.
    triggerAsyncUpdate();
}

void QSRectangleUIElement::handleAsyncUpdate()
{
    setVisible (pendingVisible);
    repaint();
}
