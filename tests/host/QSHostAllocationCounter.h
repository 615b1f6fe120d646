#pragma once

#include <cstddef>

/** Counts the heap allocations made on the calling thread while a scope is open, at the level of
    the C allocator: the plug-in is a separate module whose JUCE containers allocate through
    malloc and realloc, not through operator new, so counting operator new alone would miss them.
    This program's malloc, calloc, realloc and free are replaced once, in
    QSHostAllocationCounter.cpp, and forward to the C library's own; operator new reaches them too.
    Under AddressSanitizer, which owns the allocator, its allocation hook counts instead. */
namespace qstest
{
class ScopedMallocCounter
{
public:
    ScopedMallocCounter();
    ~ScopedMallocCounter();

    std::size_t getNumAllocations() const;

private:
    std::size_t start;
};
} // namespace qstest
