/*
 * Reports presses and releases of the resize frame to its listeners, around the base class's own
 * handling of them.
 */
#include "sampleeditor/QSSampleRegionResizableBorderComponent.h"

QSSampleRegionResizableBorderComponent::QSSampleRegionResizableBorderComponent (juce::Component* region,
                                                                                juce::ComponentBoundsConstrainer* constrainer) :
    juce::ResizableBorderComponent (region, constrainer)
{
}

void QSSampleRegionResizableBorderComponent::mouseDown (const juce::MouseEvent& event)
{
    // The base class takes the drag's starting bounds in its mouseDown, so whatever a listener
    // changes must come before it.
    listeners.call ([this] (Listener& l) { l.borderMouseDown (this); });
    juce::ResizableBorderComponent::mouseDown (event);
}

void QSSampleRegionResizableBorderComponent::mouseUp (const juce::MouseEvent& event)
{
    juce::ResizableBorderComponent::mouseUp (event);
    listeners.call ([this] (Listener& l) { l.borderMouseUp (this); });
}
