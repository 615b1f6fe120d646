#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    The resize frame inside a mapper region: presses within 5 pixels of an edge resize the region
    through the stage's snapping constrainer; each press is told to the listeners first, so that
    it selects the region, and each release after it. Message thread only.
*/
class QSSampleRegionResizableBorderComponent : public juce::ResizableBorderComponent
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void borderMouseDown (QSSampleRegionResizableBorderComponent* border) = 0;
        virtual void borderMouseUp (QSSampleRegionResizableBorderComponent* border) = 0;
    };

    QSSampleRegionResizableBorderComponent (juce::Component* region, juce::ComponentBoundsConstrainer* constrainer);

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;

private:
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleRegionResizableBorderComponent)
};
