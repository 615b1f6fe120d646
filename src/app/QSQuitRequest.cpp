#include "app/QSQuitRequest.h"

#include <atomic>
#include <csignal>

namespace QSQuitRequest
{
namespace
{
std::atomic<bool> signalPending { false };
static_assert (std::atomic<bool>::is_always_lock_free);

extern "C" void noteQuitSignal (int)
{
    signalPending.store (true);
}

class SignalTimer : public juce::Timer
{
public:
    void timerCallback() override
    {
        if (!signalPending.exchange (false))
            return;

        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
    }
};

std::unique_ptr<SignalTimer> signalTimer;
} // namespace

void watchSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = noteQuitSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);

    signalTimer = std::make_unique<SignalTimer>();
    signalTimer->startTimer (signalPollMs);
}

void stopWatchingSignals()
{
    signalTimer.reset();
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
