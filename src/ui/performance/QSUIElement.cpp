/*
 * Holds what the elements share: the bound node, the scale and the bounding-box overlay, which is
 * drawn after the children and so covers them.
 */
#include "ui/performance/QSUIElement.h"

QSUIElement::QSUIElement (const bool* flag) : boundingBoxFlag (flag) { }

QSUIElement::~QSUIElement() = default;

void QSUIElement::setScale (float factor)
{
    if (factor != scale)
        scale = factor;
}

void QSUIElement::setValueTree (const juce::ValueTree& newNode)
{
    node = newNode;
}

juce::ValueTree QSUIElement::getValueTree()
{
    return node;
}

void QSUIElement::paint (juce::Graphics&) { }

void QSUIElement::paintOverChildren (juce::Graphics& g)
{
    if (!isShowingBoundingBox())
        return;

    g.fillAll (juce::Colour (boundingBoxColour));
    g.setColour (juce::Colour (boundingBoxEdgeColour));
    g.drawRect (getLocalBounds(), 1);
}

bool QSUIElement::isOnMessageThread()
{
    // Without a message manager the answer is false, which sends callers down the asynchronous
    // path.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

void QSUIElement::followNode (const juce::ValueTree& newNode, juce::ValueTree::Listener& listener)
{
    // Listeners are registered with this ValueTree object, so removal has to go through the same
    // member.
    node.removeListener (&listener);
    node = newNode;
    node.addListener (&listener);
}
