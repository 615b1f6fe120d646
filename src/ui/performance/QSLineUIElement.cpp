/*
 * Draws a straight line from a node's end points, colour and thickness, shifted to the element's
 * own corner. A new node and a changed property both go through readAttributes, whose results
 * paint picks up; visibility and repainting wait for the async update.
 */
#include "ui/performance/QSLineUIElement.h"

#include "core/QSIdentifiers.h"
#include "core/QSParsing.h"

#include <cmath>

QSLineUIElement::QSLineUIElement (const bool* flag) : QSUIElement (flag)
{
    setInterceptsMouseClicks (false, false);
}

QSLineUIElement::~QSLineUIElement()
{
    node.removeListener (this);
    cancelPendingUpdate();
}

void QSLineUIElement::setValueTree (const juce::ValueTree& newNode)
{
    followNode (newNode, *this);
    readAttributes (node);
}

void QSLineUIElement::readAttributes (const juce::ValueTree& tree)
{
    x1 = (int) tree.getProperty (QSIdentifiers::x1, 0);
    y1 = (int) tree.getProperty (QSIdentifiers::y1, 0);
    x2 = (int) tree.getProperty (QSIdentifiers::x2, 0);
    y2 = (int) tree.getProperty (QSIdentifiers::y2, 0);
    lineColour = parseColour (tree.getProperty (QSIdentifiers::lineColor, "#000000").toString()).getARGB();
    lineThickness = (float) (double) tree.getProperty (QSIdentifiers::lineThickness, 1.0);
}

juce::Line<float> QSLineUIElement::getDrawnLine() const
{
    const auto inset = (int) std::ceil (lineThickness.load() / 2.0f);
    // Half the thickness, rounded up, keeps the stroke's edge inside the element. With thickness 3
    // the inset is 2, so (40, 10) to (100, 30) moves by -38 and -8 and is drawn from (2, 2) to
    // (62, 22).
    const int dx = inset - juce::jmin (x1.load(), x2.load());
    const int dy = inset - juce::jmin (y1.load(), y2.load());
    return { (float) (x1 + dx), (float) (y1 + dy), (float) (x2 + dx), (float) (y2 + dy) };
}

void QSLineUIElement::paint (juce::Graphics& g)
{
    QSUIElement::paint (g);

    // Written as a negation so that a NaN thickness draws nothing either.
    if (!(lineThickness.load() > 0.0f))
        return;

    g.setColour (juce::Colour (lineColour.load()));
    g.drawLine (getDrawnLine(), lineThickness);
}

void QSLineUIElement::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (!tree.hasType (QSIdentifiers::line))
        return;

    if (property != QSIdentifiers::lineColor && property != QSIdentifiers::lineThickness && property != QSIdentifiers::x1
        && property != QSIdentifiers::y1 && property != QSIdentifiers::x2 && property != QSIdentifiers::y2
        && property != QSIdentifiers::visible)
        return;

    readAttributes (tree);
    pendingVisible = (bool) tree.getProperty (QSIdentifiers::visible, true);
    // Taken on the message thread too, so several changes in a row merge into one repaint.
    triggerAsyncUpdate();
}

void QSLineUIElement::handleAsyncUpdate()
{
    setVisible (pendingVisible);
    repaint();
}
