#pragma once

#include <cstddef>

/** Counts the heap allocations and frees made on the calling thread while a scope is open, for
    tests that check that audio-thread code neither allocates nor frees. This program's operator
    new and delete are replaced once, in QSEffectChainAllocationCounter.cpp (a second replacement
    in the same program would clash at link time); outside a scope they only forward to malloc. */
namespace qstest
{
class ScopedHeapCounter
{
public:
    ScopedHeapCounter();
    ~ScopedHeapCounter();

    std::size_t getNumAllocations() const;
    std::size_t getNumFrees() const;

private:
    std::size_t startAllocations;
    std::size_t startFrees;
};
} // namespace qstest
