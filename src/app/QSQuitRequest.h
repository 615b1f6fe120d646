#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/*
    The desktop program's way to end when the system asks it to.

    On Linux JUCE never calls systemRequestedQuit: SIGINT makes it quit without saving and SIGTERM
    ends the process outright. watchSignals puts handlers for both in place that only set a flag
    and write a byte into a pipe (nothing else is safe in a signal handler); the message loop polls
    the pipe with its other files and turns the flag into a call of the application's
    systemRequestedQuit, so nothing wakes to look for a signal. Where JUCE's loop takes no files, a
    message-thread timer looks every signalPollMs.

    runQuitStep is that quit: it saves the state, asks JUCE to cancel every modal component and,
    while any was open, repeats itself after 100 ms (saving again); otherwise it quits.
*/
namespace QSQuitRequest
{
inline constexpr int retryDelayMs = 100;
inline constexpr int signalPollMs = 50;

/** Installs the SIGTERM and SIGINT handlers and starts watching for them. [message] */
void watchSignals();

/** Stops watching (the handlers stay: a late signal only sets the flag). [message] */
void stopWatchingSignals();

/** Whether a signal arrived that no quit has answered yet. [any] */
bool isSignalPending();

/** One quit step: saveState, then cancel the modal components; with none left, quit, otherwise
    repeatStep after retryDelayMs. [message] */
void runQuitStep (const std::function<void()>& saveState, const std::function<void()>& quit, std::function<void()> repeatStep);
} // namespace QSQuitRequest
