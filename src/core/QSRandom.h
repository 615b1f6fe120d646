#pragma once

#include <juce_core/juce_core.h>

/** A random generator of the calling thread's own, seeded randomly on its first use.

    JUCE's system random generator is one object shared by every thread without a lock; this one
    is never shared, so callers on any thread may draw from it freely. [any]
*/
juce::Random& getThreadRandom();
