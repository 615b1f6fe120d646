/*
 * Takes one process-wide mutex before the constructor body touches STK's global rate, and holds it
 * until destruction.
 */
#include "QSStkLock.h"

#include <stk/Stk.h>

std::mutex& QSStkLock::getMutex() noexcept
{
    static std::mutex mutex;
    return mutex;
}

QSStkLock::QSStkLock (double sampleRate) : hold (getMutex())
{
    if (sampleRate > 0.0)
        stk::Stk::setSampleRate (sampleRate);
}

double QSStkLock::getStkSampleRate() noexcept
{
    return stk::Stk::sampleRate();
}
