/*
 * Replaces the global operator new and delete with versions built on malloc and free, and counts
 * allocations on a thread while it has a ScopedAllocationCounter open. The running total is not
 * set back between scopes: a scope remembers the total at its start and reports the difference.
 */
#include "QSAllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// A depth and not a flag, so that closing an inner scope leaves the outer one counting. Being per
// thread, it ignores allocations made elsewhere.
thread_local int countingDepth = 0;
thread_local std::size_t allocationCount = 0;

void* allocate (std::size_t size)
{
    if (countingDepth > 0)
        ++allocationCount;

    // malloc (0) may return null, which would look like a failure here, so at least one byte is
    // requested.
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
    // This form reports failure as null; an exception leaving a noexcept function would end the
    // program.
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
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}

namespace qstest
{
ScopedAllocationCounter::ScopedAllocationCounter() : start (allocationCount)
{
    ++countingDepth;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --countingDepth;
}

std::size_t ScopedAllocationCounter::getCount() const
{
    return allocationCount - start;
}
} // namespace qstest
