#pragma once

#include <atomic>

/*
    Output levels and engine counters for the volume meter and the engine-status dialog.

    The audio thread writes the levels after every block and the sampler refreshes the counters
    whenever voices start or drop players; the user interface reads them on its timers. Every field
    is atomic, so readers never lock.
*/
struct QSEngineStatistics
{
    /** Peak of output channels 0 and 1 over the last block. */
    std::atomic<float> leftLevel { 0.0f };
    std::atomic<float> rightLevel { 0.0f };

    std::atomic<int> numNoteVoices { 0 };
    std::atomic<int> numControllerVoices { 0 };
    /** 0 or 1. */
    std::atomic<int> numContinuousVoices { 0 };
    std::atomic<int> numWavePlayersInUse { 0 };
    std::atomic<int> numOscillatorPlayersInUse { 0 };
};
