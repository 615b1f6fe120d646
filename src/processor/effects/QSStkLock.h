#pragma once

#include <mutex>

/*
    STK keeps one sample rate for the whole process, and a process-wide list of the objects it
    tells when that rate changes: constructing or destroying an STK oscillator edits the list,
    and setting the rate walks it. Neither is guarded by STK itself.

    So everything in this program that constructs, configures or destroys STK objects holds this
    lock while it does, sets the rate it builds for right before (STK's constructors read it),
    and never relies on the global rate afterwards: the effects keep their own rate-dependent
    values and tell their STK oscillators to ignore later changes of the global rate. Two
    instances running at different rates then never detune each other.

    Never take it on the audio thread: prepare and construction hold it while they allocate.
*/
class QSStkLock
{
public:
    /** Takes the lock; with a rate above 0, also sets STK's sample rate to it. [not on the audio thread] */
    explicit QSStkLock (double sampleRate = 0.0);

    /** The rate STK holds now; meaningful only while a QSStkLock is held. [not on the audio thread] */
    static double getStkSampleRate() noexcept;

private:
    static std::mutex& getMutex() noexcept;

    std::lock_guard<std::mutex> hold;
};
