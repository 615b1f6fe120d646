#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/*
    One sample's rectangle on the mapper's stage: its note range across, its velocity range up.
    A press on it tells its listeners (the stage), which select it. Message thread only.
*/
class QSSampleEditorSampleMapperRegion : public juce::Component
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
    };

    QSSampleEditorSampleMapperRegion();

    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;

    bool selected = false;
    juce::String name;
    /** Its position in the stage's list, which is the data source's order. */
    int index = 0;

private:
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QSSampleEditorSampleMapperRegion)
};
