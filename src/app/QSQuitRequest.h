#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/*
    The desktop program's way to end when the system asks it to.

    On Linux JUCE never calls systemRequestedQuit: SIGINT makes it quit without saving and SIGTERM
    ends the process outright. watchSignals puts handlers for both in place that only set a flag
    (nothing else is safe in a signal handler); a message-thread timer turns the flag into a call
    of the application's systemRequestedQuit.

    runQuitStep is that quit: it saves the state, asks JUCE to cancel every modal component and,
    while any was open, repeats itself after 100 ms (saving again); otherwise it quits.
*/
namespace QSQuitRequest
{
inline constexpr int retryDelayMs = 100;
inline constexpr int signalPollMs = 50;

/** Installs the SIGTERM and SIGINT handlers and starts the timer that answers them. [message] */
void watchSignals();

/** Stops the timer (the handlers stay: a late signal only sets the flag). [message] */
void stopWatchingSignals();

/** Whether a signal arrived that no quit has answered yet. [any] */
bool isSignalPending();

/** One quit step: saveState, then cancel the modal components; with none left, quit, otherwise
    repeatStep after retryDelayMs. [message] */
void runQuitStep (const std::function<void()>& saveState, const std::function<void()>& quit, std::function<void()> repeatStep);
} // namespace QSQuitRequest
