#include "QSAllocationCounter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <execinfo.h>
#include <unistd.h>

// GCC 12's preprocessor has no __has_feature, and cannot even parse it behind a false defined():
// each test stands in its own #if.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define QS_ALLOCATOR_SANITIZED 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
        #define QS_ALLOCATOR_SANITIZED 1
    #endif
#endif

#if defined(__SANITIZE_THREAD__)
    #define QS_ALLOCATOR_THREAD_SANITIZED 1
#elif defined(__has_feature)
    #if __has_feature(thread_sanitizer)
        #define QS_ALLOCATOR_THREAD_SANITIZED 1
    #endif
#endif

#if !defined(QS_ALLOCATOR_SANITIZED) && !defined(__GLIBC__)
    #error "Counting allocations needs the GNU C library's own allocator entry points, or a sanitizer's hooks"
#endif

// Plain thread-local integers in the program's static thread storage (initial-exec, because this
// code always lives in the executable): touching them inside malloc never allocates or recurses.
#define QS_ALLOCATION_TLS thread_local __attribute__ ((tls_model ("initial-exec")))

namespace
{
QS_ALLOCATION_TLS int countingDepth = 0;
QS_ALLOCATION_TLS std::size_t allocationCount = 0;
QS_ALLOCATION_TLS std::size_t freeCount = 0;
QS_ALLOCATION_TLS bool tracingArmed = false;
QS_ALLOCATION_TLS bool tracing = false;

constexpr int maxTraceCapacity = 64;
constexpr int maxTraceDepth = 24;

struct Trace
{
    std::array<void*, maxTraceDepth> frames {};
    int depth = 0;
};

std::array<Trace, maxTraceCapacity> traces;
std::atomic<int> traceLimit { 0 };
std::atomic<int> numTraces { 0 };

__attribute__ ((noinline)) void recordTrace() noexcept
{
    // The guard keeps an allocation inside backtrace from recursing.
    if (tracing || numTraces.load (std::memory_order_relaxed) >= traceLimit.load (std::memory_order_relaxed))
        return;

    const auto index = numTraces.fetch_add (1, std::memory_order_relaxed);
    if (index >= maxTraceCapacity)
        return;

    tracing = true;
    auto& trace = traces[(std::size_t) index];
    trace.depth = backtrace (trace.frames.data(), maxTraceDepth);
    tracing = false;
}

inline void noteAllocation() noexcept
{
    if (countingDepth > 0)
    {
        ++allocationCount;

        if (tracingArmed)
            recordTrace();
    }
}

inline void noteFree (const volatile void* p) noexcept
{
    if (countingDepth > 0 && p != nullptr)
        ++freeCount;
}
} // namespace

#if defined(QS_ALLOCATOR_SANITIZED)
// The sanitizer owns malloc and free; replacing them would hand its blocks to the C library. Its
// allocator reports every allocation (malloc, realloc, aligned and operator new alike) to a hook.
// Declared here: GCC ships no header for it, while every sanitizer runtime exports it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*mallocHook) (const volatile void*, std::size_t),
                                                          void (*freeHook) (const volatile void*));

namespace
{
void onAllocation (const volatile void*, std::size_t) noexcept
{
    noteAllocation();
}

void onFree (const volatile void* p) noexcept
{
    noteFree (p);
}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onFree);
} // namespace

    #if defined(QS_ALLOCATOR_THREAD_SANITIZED)
// ThreadSanitizer calls the hooks from its malloc, calloc, realloc, free and operator new, but not
// from its aligned allocators, whose blocks would go unseen. Its interceptors are weak and stay
// reachable under their own names, so these count and hand on to them.
extern "C"
{
    void* __interceptor_memalign (std::size_t alignment, std::size_t size);
    void* __interceptor_aligned_alloc (std::size_t alignment, std::size_t size);
    int __interceptor_posix_memalign (void** result, std::size_t alignment, std::size_t size);

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __interceptor_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __interceptor_aligned_alloc (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __interceptor_posix_memalign (result, alignment, size);
    }
}
    #endif
#else
// The C library's own entry points, which the replacements forward to. Blocks from any of them go
// back through __libc_free.
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* p, std::size_t size);
    void* __libc_memalign (std::size_t alignment, std::size_t size);
    void __libc_free (void* p);

    void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // Counted as the sanitizer's hooks see it: the old block freed, a new one allocated.
    void* realloc (void* p, std::size_t size) noexcept
    {
        noteFree (p);
        if (p == nullptr || size != 0)
            noteAllocation();

        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        noteFree (p);
        __libc_free (p);
    }

    // The C library's aligned allocators do not go through malloc, and aligned operator new uses
    // them, so they are counted here too.
    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
            return EINVAL;

        noteAllocation();
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }
}
#endif

namespace qsalloc
{
ScopedAllocationCounter::ScopedAllocationCounter() noexcept : startAllocations (allocationCount), startFrees (freeCount)
{
    ++countingDepth;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --countingDepth;
}

std::size_t ScopedAllocationCounter::getNumAllocations() const noexcept
{
    return allocationCount - startAllocations;
}

std::size_t ScopedAllocationCounter::getNumFrees() const noexcept
{
    return freeCount - startFrees;
}

const char* describeCountingMethod() noexcept
{
#if defined(QS_ALLOCATOR_SANITIZED)
    return "sanitizer malloc hooks";
#else
    return "replaced malloc";
#endif
}

void enableTracing (int maxTraces)
{
    // The first call of backtrace loads the unwinder, which allocates: do it here, not on the
    // traced thread.
    void* warmUp[2];
    backtrace (warmUp, 2);
    traceLimit = std::clamp (maxTraces, 0, maxTraceCapacity);
}

void armTracing (bool shouldTrace) noexcept
{
    tracingArmed = shouldTrace;
}

void writeTraces (int fd, const char* what)
{
    const auto count = std::min (numTraces.load(), std::min (traceLimit.load(), maxTraceCapacity));

    for (int i = 0; i < count; ++i)
    {
        char heading[128];
        const auto length = std::snprintf (heading, sizeof (heading), "%s %d:\n", what, i + 1);
        if (length < 0 || write (fd, heading, std::min ((std::size_t) length, sizeof (heading) - 1)) < 0)
            return;

        // Skips the frame of the tracer itself.
        const auto& trace = traces[(std::size_t) i];
        const int skip = std::min (trace.depth, 1);
        backtrace_symbols_fd (trace.frames.data() + skip, trace.depth - skip, fd);
    }
}
} // namespace qsalloc
