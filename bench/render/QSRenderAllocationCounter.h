#pragma once

#include <cstdint>

/*
    Counts the heap allocations and frees made on the render thread while counting is switched
    on. The renderer replaces the program's global operator new and delete and, where no
    sanitizer owns the allocator, malloc, calloc, realloc and free too, because JUCE's buffers
    and heap blocks take their memory from malloc rather than from operator new. Every other
    thread, and the render thread while counting is off, only pays for one thread-local test.
*/
namespace qsrender
{
/** Marks the calling thread as the render thread for as long as it lives. */
class RenderThreadScope
{
public:
    RenderThreadScope();
    ~RenderThreadScope();
};

/** Switches counting on or off for the render thread (call it from that thread). */
void setCounting (bool shouldCount) noexcept;

std::uint64_t getAllocationCount() noexcept;
std::uint64_t getFreeCount() noexcept;

/** True when malloc and friends are counted as well as operator new. */
bool countsMalloc() noexcept;

/** Keeps the call stacks of the next counted allocations, at most maxTraces (fixed storage, so
    tracing itself allocates nothing). Call before rendering. */
void enableTracing (int maxTraces);

/** Whether the render thread's counted allocations are traced from now on. */
void armTracing (bool shouldTrace) noexcept;

/** Writes the kept call stacks to the file descriptor, one numbered block each. */
void writeTraces (int fd);
} // namespace qsrender
