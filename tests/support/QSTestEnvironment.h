#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// GCC 12's preprocessor has no __has_feature, and cannot even parse it behind a false defined().
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define QS_TEST_SANITIZED_BUILD 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define QS_TEST_SANITIZED_BUILD 1
    #endif
#endif

namespace qstest
{
/** Whether the tests run instrumented by a sanitizer, whose builds run all code several times
    slower: a bound on how long something takes is wider there. */
#if QS_TEST_SANITIZED_BUILD
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

/** Pumps the message loop until the condition holds or the time-out passes; true when it held. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

/** Pumps the message loop for about the given time, for work that has no condition to wait on. */
void pumpFor (int milliseconds);

/** The private folder that this test process uses as HOME; TMPDIR and XDG_CONFIG_HOME lie inside. */
juce::File getSandboxFolder();

/** A new empty folder inside the sandbox. */
juce::File makeScratchFolder (const juce::String& name = "scratch");
} // namespace qstest
