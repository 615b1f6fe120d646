#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/*
    Tells its owner whether a component is showing on the screen: not while the component or a
    parent is hidden, while its window is minimised, or while it is off the desktop. The editor's
    timers run only while it shows, so that a minimised program or an editor a host keeps behind a
    closed window costs no wake-ups. Message thread only.
*/
class QSShowingWatcher : private juce::ComponentMovementWatcher
{
public:
    /** Calls onChange (showing) now and whenever that changes. */
    QSShowingWatcher (juce::Component& component, std::function<void (bool showing)> onChange);

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override { }
    void componentPeerChanged() override { update(); }
    void componentVisibilityChanged() override { update(); }
    void update();

    juce::Component& watched;
    std::function<void (bool)> onChange;
    bool shown = false;
};
