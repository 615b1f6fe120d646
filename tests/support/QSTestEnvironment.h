#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace qstest
{
/** Pumps the message loop until the condition holds or the time-out passes; true when it held. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Pumps the message loop for about the given time, for work that has no condition to wait on. */
void pumpFor (int milliseconds);

/** The private folder that this test process uses as HOME; TMPDIR and XDG_CONFIG_HOME lie inside. */
juce::File getSandboxFolder();

/** A new empty folder inside the sandbox. */
juce::File makeScratchFolder (const juce::String& name = "scratch");
} // namespace qstest
