/*
    qs_paced_control: the machine's own share of a paced render's slow tail.

    It paces blocks exactly as `qs_render --paced` does (real-time scheduling where permitted,
    each block started at its deadline and counted late when it ends after the next one), but a
    block is a fixed piece of arithmetic on a small buffer, the same work every time, that touches
    no lock, no other thread and no memory it has not touched before. Whatever tail and late
    blocks it shows come from the machine (other processes, the hypervisor, timer wake-ups), so a
    render's figures can be read against it.

    usage: qs_paced_control [--work-us US] [--blocks N] [--rate HZ] [--block N]
*/
#include "QSBlockPacing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
using Clock = qsbench::PaceClock;

/** The fixed work: a short recurrence over the buffer, repeated. */
float work (std::vector<float>& buffer, int repeats)
{
    for (int r = 0; r < repeats; ++r)
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = buffer[i] * 0.999f + 0.001f * (float) (i & 7);

    return buffer[buffer.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    double workMicroseconds = 200.0, sampleRate = 48000.0;
    int blocks = 8250, blockSize = 128;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--work-us") == 0)
            workMicroseconds = std::atof (argv[i + 1]);
        else if (std::strcmp (argv[i], "--blocks") == 0)
            blocks = std::atoi (argv[i + 1]);
        else if (std::strcmp (argv[i], "--rate") == 0)
            sampleRate = std::atof (argv[i + 1]);
        else if (std::strcmp (argv[i], "--block") == 0)
            blockSize = std::atoi (argv[i + 1]);
        else
        {
            std::fprintf (stderr, "usage: qs_paced_control [--work-us US] [--blocks N] [--rate HZ] [--block N]\n");
            return 2;
        }
    }

    if (!(workMicroseconds > 0.0) || blocks < 1 || blockSize < 1 || !(sampleRate >= 8000.0))
    {
        std::fprintf (stderr, "qs_paced_control: bad arguments\n");
        return 2;
    }

    std::vector<float> buffer (4096, 0.5f);
    volatile float sink = 0.0f;

    // How many repeats make the wanted time, from the fastest of a few tries.
    const auto timeRepeats = [&] (int repeats)
    {
        double best = 1.0e9;
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            const auto start = Clock::now();
            sink = work (buffer, repeats);
            best = std::min (best, std::chrono::duration<double, std::micro> (Clock::now() - start).count());
        }
        return best;
    };
    const auto repeats = std::max (1, (int) std::lround (workMicroseconds / std::max (1.0e-3, timeRepeats (16) / 16.0)));

    const bool realtime = qsbench::raiseToRealtimePriority();

    const auto budget = 1.0e6 * blockSize / sampleRate;
    std::vector<double> times;
    times.reserve ((size_t) blocks);
    int late = 0;
    const qsbench::BlockPacer pacer (Clock::now(), blockSize, sampleRate);

    for (int block = 0; block < blocks; ++block)
    {
        const auto blockStart = Clock::now();
        sink = work (buffer, repeats);
        times.push_back (std::chrono::duration<double, std::micro> (Clock::now() - blockStart).count());

        if (pacer.endBlock (block))
            ++late;
    }

    const auto overQuarter = std::count_if (times.begin(), times.end(), [budget] (double t) { return t > budget * 0.25; });
    std::printf (
        "blocks: %d\nblock_budget_us: %.1f\nblock_median_percent_of_budget: %.2f\nblock_p99_percent_of_budget: %.2f\n"
        "block_max_percent_of_budget: %.2f\nblocks_over_quarter_budget: %ld\nlate_blocks: %d\nrender_thread_scheduling: %s\n",
        blocks, budget, 100.0 * qsbench::percentile (times, 0.5) / budget, 100.0 * qsbench::percentile (times, 0.99) / budget,
        100.0 * qsbench::percentile (times, 1.0) / budget, (long) overQuarter, late,
        realtime ? "realtime (SCHED_FIFO)" : "normal (real-time scheduling not permitted)");
    (void) sink;
    return 0;
}
