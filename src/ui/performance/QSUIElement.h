#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The base of every element of the performance view: one component bound to one node of the
    preset's `ui` tree. An element shows its node's attributes, follows later changes of them and
    writes the user's input back into the node; the instrument model listens to the same nodes
    and carries the values into its bindings, so elements never talk to the engine.

    Following a node: a change that arrives on the message thread is applied at once (cancelling
    any update still pending); one that arrives on another thread only stores the values in the
    element's cached fields and triggers the element's asynchronous update, which applies them on
    the message thread. The cached fields that a tree change on another thread writes are atomics.

    Message thread, except where an element's tree callbacks say otherwise.
*/
class QSUIElement : public juce::Component, public juce::ReferenceCountedObject
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<QSUIElement>;

    /** Red at alpha 0x80, filled over the element and its parts while the bounding boxes show. */
    static constexpr juce::uint32 boundingBoxColour = 0x80ff0000;
    /** The box's one-pixel edge, so that an element drawn in red still shows where it ends. */
    static constexpr juce::uint32 boundingBoxEdgeColour = 0xffff0000;

    /** The flag is the performance view's bounding-box switch, which outlives every element. */
    explicit QSUIElement (const bool* boundingBoxFlag);
    ~QSUIElement() override;

    /** Stores the view's scale factor, which the tab hands every element before placing it: the
        tab sizes the element, and the element draws its captions and parts at that factor. */
    virtual void setScale (float factor);
    /** The base only assigns the node; listening elements move their listener to it. */
    virtual void setValueTree (const juce::ValueTree& newNode);
    virtual juce::ValueTree getValueTree();
    /** Shows the cached state again; nothing in the base. */
    virtual void refreshFromModel() { }

    float getScale() const noexcept { return scale; }
    bool isShowingBoundingBox() const noexcept { return boundingBoxFlag != nullptr && *boundingBoxFlag; }

    void paint (juce::Graphics& g) override;
    /** The bounding box lies over the element's parts: a menu, a pad or a button is one opaque
        child, and a rectangle or a line fills what a box under it would show. */
    void paintOverChildren (juce::Graphics& g) override;

protected:
    /** Whether a tree change can be applied at once instead of through the async update. [any] */
    static bool isOnMessageThread();

    /** The listening form of setValueTree: the listener leaves the old node and follows the new
        one, registered once however often the same node is given. */
    void followNode (const juce::ValueTree& newNode, juce::ValueTree::Listener& listener);

    float scale = 1.0f;
    juce::ValueTree node;
    const bool* boundingBoxFlag = nullptr;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSUIElement)
};
