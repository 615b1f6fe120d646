/*
 * The constructor reports at once, so the callback can run while its owner is still being built;
 * after that, update passes on only real changes.
 */
#include "ui/QSShowingWatcher.h"

QSShowingWatcher::QSShowingWatcher (juce::Component& component, std::function<void (bool showing)> callback) :
    juce::ComponentMovementWatcher (&component),
    watched (component),
    onChange (std::move (callback)),
    shown (component.isShowing())
{
    onChange (shown);
}

void QSShowingWatcher::update()
{
    const auto showing = watched.isShowing();

    if (showing != shown)
    {
        shown = showing;
        onChange (showing);
    }
}
