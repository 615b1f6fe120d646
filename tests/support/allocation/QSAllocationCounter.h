#pragma once

#include <cstddef>
#include <cstdint>

/*
    Counts heap allocations and frees made on one thread, for tests and tools that check that
    audio-thread code neither allocates nor frees.

    Counting happens at the level of the C allocator: malloc, calloc, realloc, the aligned
    allocators and free are replaced for the whole program (operator new and JUCE's HeapBlock both
    reach them), forwarding to the C library's own. Under a sanitizer, which owns the allocator and
    must not be bypassed, the sanitizer's allocation hooks count instead, and see every allocation
    too. Outside a counting scope each allocation only pays for one thread-local test.

    Because it replaces malloc, link the qs_allocation_counter library only into programs that
    count, and at most once per program.
*/
namespace qsalloc
{
/** Counts the allocations and frees made on the calling thread while it lives. Scopes nest; each
    one reports only what happened since it was opened. Opening and closing one allocates nothing,
    so a scope may be opened on the audio thread around a single block. [any] */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter() noexcept;
    ~ScopedAllocationCounter();

    ScopedAllocationCounter (const ScopedAllocationCounter&) = delete;
    ScopedAllocationCounter& operator= (const ScopedAllocationCounter&) = delete;

    /** malloc, calloc, realloc, aligned and operator new allocations since the scope opened. */
    std::size_t getNumAllocations() const noexcept;

    /** Frees of non-null blocks since the scope opened. */
    std::size_t getNumFrees() const noexcept;

private:
    std::size_t startAllocations;
    std::size_t startFrees;
};

/** "sanitizer malloc hooks" or "replaced malloc", for tools that print how they count. */
const char* describeCountingMethod() noexcept;

/** Keeps the call stacks of the next counted allocations made while tracing is armed, at most
    maxTraces (fixed storage, so tracing itself allocates nothing). Call before the thread to be
    traced starts; it loads the unwinder, which allocates. Only one thread should trace. [any] */
void enableTracing (int maxTraces);

/** Whether the calling thread's counted allocations are traced from now on. [any] */
void armTracing (bool shouldTrace) noexcept;

/** Writes the kept call stacks to the file descriptor, one numbered block each, every heading
    beginning with what. Call after the traced thread has finished. [any] */
void writeTraces (int fd, const char* what);
} // namespace qsalloc
