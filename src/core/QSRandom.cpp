/*
 * Hands out a thread_local generator, whose reference stays valid only until its thread ends.
 */
#include "QSRandom.h"

juce::Random& getThreadRandom()
{
    thread_local juce::Random generator = []
    {
        juce::Random r;
        r.setSeedRandomly();
        return r;
    }();

    return generator;
}
