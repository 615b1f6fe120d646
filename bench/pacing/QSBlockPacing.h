#pragma once

/*
    How the benchmarks pace blocks as an audio device does: the rendering thread asks for the
    real-time scheduling a device's thread gets, each block starts at its deadline, and a block
    counts as late when it ends after the next one should have started. qs_render --paced and
    qs_paced_control share it, so a render's slow tail can be read against the machine's own.
*/

#include <algorithm>
#include <chrono>
#include <cmath>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace qsbench
{
using PaceClock = std::chrono::steady_clock;

/** Asks for SCHED_FIFO for the calling thread; false when not permitted. */
inline bool raiseToRealtimePriority()
{
    sched_param parameters {};
    parameters.sched_priority = std::min (80, sched_get_priority_max (SCHED_FIFO));
    return pthread_setschedparam (pthread_self(), SCHED_FIFO, &parameters) == 0;
}

/** The deadlines of blocks of one size at one rate, from the start of a render. */
class BlockPacer
{
public:
    BlockPacer (PaceClock::time_point renderStart, int blockSize, double sampleRate) :
        start (renderStart), blockDuration ((double) blockSize / sampleRate)
    {
    }

    /** Ends the block of that index: true when it ended after the next block's deadline,
        otherwise false once that deadline has come. */
    bool endBlock (int blockIndex) const
    {
        const auto deadline = start + std::chrono::duration_cast<PaceClock::duration> (blockDuration * (blockIndex + 1));

        if (PaceClock::now() > deadline)
            return true;

        std::this_thread::sleep_until (deadline);
        return false;
    }

private:
    PaceClock::time_point start;
    std::chrono::duration<double> blockDuration;
};

/** The value below which that fraction of the values lie (the nearest rank); 0 for none. */
inline double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::clamp ((int) std::ceil (fraction * (double) values.size()) - 1, 0, (int) values.size() - 1);
    return values[index];
}
} // namespace qsbench
