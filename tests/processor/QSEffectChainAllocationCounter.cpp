/*
 * Sends the replaced forms of new and delete through allocate and release, which sit on malloc and
 * free and add to per-thread totals while countingDepth is above zero. A ScopedHeapCounter raises
 * the depth and notes the totals at its start, so its getters return differences and the totals
 * never need a reset.
 */
#include "QSEffectChainAllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// A depth rather than a flag, so an inner scope can close without ending the count of the outer
// one.
thread_local int countingDepth = 0;
thread_local std::size_t allocationCount = 0;
thread_local std::size_t freeCount = 0;

void release (void* p) noexcept
{
    if (p != nullptr && countingDepth > 0)
        ++freeCount;

    std::free (p);
}

void* allocate (std::size_t size)
{
    if (countingDepth > 0)
        ++allocationCount;

    // malloc (0) may return null, which would look like a failure, so a zero size asks for one
    // byte.
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}

void* operator new[] (std::size_t size)
{
    return allocate (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function ends the program, so bad_alloc becomes null here.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete (void* p) noexcept
{
    release (p);
}

void operator delete[] (void* p) noexcept
{
    release (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}

void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}

void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}

namespace qstest
{
ScopedHeapCounter::ScopedHeapCounter() : startAllocations (allocationCount), startFrees (freeCount)
{
    ++countingDepth;
}

ScopedHeapCounter::~ScopedHeapCounter()
{
    --countingDepth;
}

std::size_t ScopedHeapCounter::getNumAllocations() const
{
    return allocationCount - startAllocations;
}

std::size_t ScopedHeapCounter::getNumFrees() const
{
    return freeCount - startFrees;
}
} // namespace qstest
