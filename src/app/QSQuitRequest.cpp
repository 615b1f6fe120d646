#include "app/QSQuitRequest.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#if JUCE_LINUX || JUCE_BSD
    #include <fcntl.h>
    #include <unistd.h>
#endif

namespace QSQuitRequest
{
namespace
{
std::atomic<bool> signalPending { false };
static_assert (std::atomic<bool>::is_always_lock_free);

void answerPendingSignal()
{
    if (!signalPending.exchange (false))
        return;

    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

#if JUCE_LINUX || JUCE_BSD
// The handler writes a byte into the pipe, which the message loop polls with its other files: the
// signal is answered at once, and an idle program is not woken to look for one. The pipe stays
// open for the process's life, so a late signal never writes into a descriptor reused meanwhile.
int signalPipe[2] = { -1, -1 };
bool watchingPipe = false;

extern "C" void noteQuitSignal (int)
{
    signalPending.store (true);

    const auto savedErrno = errno;
    const char byte = 'q';
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1); // full pipe: one is already waiting
    errno = savedErrno;
}

void readSignalPipe (int fd)
{
    char bytes[64];
    while (::read (fd, bytes, sizeof (bytes)) > 0)
    {
    }

    answerPendingSignal();
}
#else
extern "C" void noteQuitSignal (int)
{
    signalPending.store (true);
}

class SignalTimer : public juce::Timer
{
public:
    void timerCallback() override { answerPendingSignal(); }
};

std::unique_ptr<SignalTimer> signalTimer;
#endif
} // namespace

void watchSignals()
{
#if JUCE_LINUX || JUCE_BSD
    if (signalPipe[0] < 0 && ::pipe2 (signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        signalPipe[0] = signalPipe[1] = -1;
        return; // without the pipe the default handlers stay: the signals end the program unsaved
    }
#endif

    struct sigaction action
    {
    };
    action.sa_handler = noteQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);

#if JUCE_LINUX || JUCE_BSD
    if (!watchingPipe)
    {
        juce::LinuxEventLoop::registerFdCallback (signalPipe[0], readSignalPipe);
        watchingPipe = true;
    }
#else
    signalTimer = std::make_unique<SignalTimer>();
    signalTimer->startTimer (signalPollMs);
#endif
}

void stopWatchingSignals()
{
#if JUCE_LINUX || JUCE_BSD
    if (watchingPipe)
    {
        juce::LinuxEventLoop::unregisterFdCallback (signalPipe[0]);
        watchingPipe = false;
    }
#else
    signalTimer.reset();
#endif
}

bool isSignalPending()
{
    return signalPending.load();
}

void runQuitStep (const std::function<void()>& saveState, const std::function<void()>& quit, std::function<void()> repeatStep)
{
    saveState();

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        juce::Timer::callAfterDelay (retryDelayMs, std::move (repeatStep));
    else
        quit();
}
} // namespace QSQuitRequest
