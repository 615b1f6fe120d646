#pragma once

#include "sampleeditor/QSSampleRegionResizableBorderComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

/*
    One sample's rectangle on the mapper's stage: its note range across, its velocity range up.
    A press on it tells its listeners (the stage), which select it; a drag moves it and a drag at
    an edge resizes it, both through the stage's snapping constrainer. Message thread only.
*/
class QSSampleEditorSampleMapperRegion : public juce::Component, private QSSampleRegionResizableBorderComponent::Listener
{
public:
    static constexpr juce::uint32 fillColour = 0xff90ee90;
    static constexpr juce::uint32 outlineColour = 0xff008000;
    static constexpr float selectedAlpha = 0.8f;
    static constexpr float unselectedAlpha = 0.5f;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void regionMouseDown (QSSampleEditorSampleMapperRegion* region) = 0;
        /** The press that began a move or a resize is released. */
        virtual void regionMouseUp (QSSampleEditorSampleMapperRegion* region) = 0;
    };

    explicit QSSampleEditorSampleMapperRegion (juce::ComponentBoundsConstrainer* constrainer);
    ~QSSampleEditorSampleMapperRegion() override;

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Regions on exactly the same keys and velocities (round robins, say) share one rectangle:
        each is drawn and takes presses in its own part of it, the parts side by side along the
        rectangle's longer side, so that none hides the others. Its bounds stay the whole
        rectangle, which is what a drag or a resize snaps and writes back. */
    void setShare (int slot, int count);
    /** The part of the region this one draws in and answers presses in. */
    juce::Rectangle<int> getShareBounds() const;

    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void resized() override;

    bool selected = false;
    juce::String name;
    /** Its position in the stage's list, which is the data source's order. */
    int index = 0;

    QSSampleRegionResizableBorderComponent border;

private:
    int shareSlot = 0;
    int shareCount = 1;

    void borderMouseDown (QSSampleRegionResizableBorderComponent* border) override;
    void borderMouseUp (QSSampleRegionResizableBorderComponent* border) override;

    juce::ListenerList<Listener> listeners;
    juce::ComponentBoundsConstrainer* constrainer;
    juce::ComponentDragger dragger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorSampleMapperRegion)
};
