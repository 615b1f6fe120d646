#pragma once

#include <cstddef>

/** Counts the heap allocations made on the calling thread while a scope is open, for tests that
    check that audio-thread code allocates nothing. The program's operator new is replaced once,
    in QSAllocationCounter.cpp; outside a scope it only forwards to malloc. */
namespace qstest
{
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    std::size_t getCount() const;

private:
    std::size_t start;
};
} // namespace qstest
