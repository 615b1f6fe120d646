#pragma once

#include "processor/QSAudioProcessor.h"

#include <juce_events/juce_events.h>

namespace qsbench
{
/** Opens the file through the processor's library manager, as the user opens it, and pumps the
    message loop until the loading state reports a playable instrument; false on failure or when
    timeoutMs passed first. [message] */
inline bool openAndWaitUntilPlayable (QSAudioProcessor& processor, const juce::File& file, double timeoutMs)
{
    auto& manager = processor.fileManager;
    auto& loading = manager.getLoadingState();

    if (!manager.openFile (juce::URL (file), false, false, QSLoadOrigin::commandLine).success)
        return false;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (!(loading.status.load() == QSSampleLoadingState::statusComplete && !loading.isLoading()))
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    return true;
}
} // namespace qsbench
