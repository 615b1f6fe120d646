#include "QSHostAllocationCounter.h"

#include <cstddef>

#if !defined(__SANITIZE_ADDRESS__)
// The C library's own allocator entry points, which the replacements below forward to.
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* p, std::size_t size);
    void __libc_free (void* p);
}
#endif

namespace
{
// Plain thread-local integers live in the program's static thread storage, so touching them
// inside malloc never allocates.
thread_local int countingDepth = 0;
thread_local std::size_t allocationCount = 0;

inline void count() noexcept
{
    if (countingDepth > 0)
        ++allocationCount;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer owns malloc and free; replacing them would hand its blocks to the C library.
// Its allocator reports every allocation (malloc, realloc and operator new alike) to a hook.
// Declared here: GCC ships no header for it, while its runtime library exports it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
void onAllocation (const volatile void*, std::size_t)
{
    count();
}
void onFree (const volatile void*) { }

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onFree);
} // namespace
#else
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        count();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t numElements, std::size_t size) noexcept
    {
        count();
        return __libc_calloc (numElements, size);
    }

    void* realloc (void* p, std::size_t size) noexcept
    {
        count();
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        __libc_free (p);
    }
}

#endif

namespace qstest
{
ScopedMallocCounter::ScopedMallocCounter() : start (allocationCount)
{
    ++countingDepth;
}

ScopedMallocCounter::~ScopedMallocCounter()
{
    --countingDepth;
}

std::size_t ScopedMallocCounter::getNumAllocations() const
{
    return allocationCount - start;
}
} // namespace qstest
