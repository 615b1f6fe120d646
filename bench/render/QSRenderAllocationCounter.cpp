/*
 * Counts the heap allocations and frees a render thread makes while it has counting switched on,
 * and can keep stack traces of the first few. The C++ allocation operators are replaced for the
 * whole program, and with glibc and no sanitizer so are malloc, calloc, realloc and free. A thread
 * enters a RenderThreadScope and then switches counting and tracing on for itself; the switches
 * are per thread, while the totals and traces are shared. Tracing also needs a limit set
 * beforehand through enableTracing.
 */
#include "QSRenderAllocationCounter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <execinfo.h>
#include <new>
#include <unistd.h>

#if defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
        // The test is nested because a compiler without __has_feature could not parse it in the
        // same condition as the defined check.
        #define QS_RENDER_SANITIZED 1
    #endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define QS_RENDER_SANITIZED 1
#endif

// Replacing malloc needs glibc's own entry points to forward to; sanitizers bring allocators of
// their own, which must not be bypassed.
#if defined(__GLIBC__) && !defined(QS_RENDER_SANITIZED)
    #define QS_RENDER_COUNT_MALLOC 1
#else
    #define QS_RENDER_COUNT_MALLOC 0
#endif

namespace
{
thread_local bool isRenderThread = false;
// Touched by its own thread alone, so a plain bool is enough; its constant initial value lets
// malloc read it at any time.
thread_local bool counting = false;
thread_local bool tracing = false;
thread_local bool tracingArmed = false;
// Nothing here resets the totals, so the cost of a span is the difference between two readings.
std::atomic<std::uint64_t> allocations { 0 };
std::atomic<std::uint64_t> frees { 0 };

constexpr int maxTraceCapacity = 64;
constexpr int maxTraceDepth = 24;

struct Trace
{
    std::array<void*, maxTraceDepth> frames {};
    int depth = 0;
};

// Fixed storage, so that keeping a trace does not itself allocate.
std::array<Trace, maxTraceCapacity> traces;
int traceLimit = 0;
int numTraces = 0;

// Keeps the first traceLimit traces; later allocations are still counted but leave no trace.
void recordTrace() noexcept
{
    // Only the render thread gets here, so the traces need no lock; the guard keeps an
    // allocation inside backtrace from recursing.
    if (numTraces >= traceLimit || tracing)
        return;

    tracing = true;
    auto& trace = traces[(size_t) numTraces++];
    trace.depth = backtrace (trace.frames.data(), maxTraceDepth);
    tracing = false;
}

// Runs before the request is forwarded, so a failed allocation counts too. Relaxed order is enough
// because no other data is published through the counter.
inline void noteAllocation() noexcept
{
    if (counting)
    {
        allocations.fetch_add (1, std::memory_order_relaxed);

        if (tracingArmed && traceLimit > 0)
            recordTrace();
    }
}

inline void noteFree (void* p) noexcept
{
    if (counting && p != nullptr)
        frees.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

#if QS_RENDER_COUNT_MALLOC
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* p, std::size_t size);
    void __libc_free (void* p);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // Counts as one allocation and no free, even when the block moves, so the two totals need not
    // balance.
    void* realloc (void* p, std::size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void free (void* p)
    {
        noteFree (p);
        __libc_free (p);
    }
}

namespace
{
// Goes past the replaced malloc, which would count an allocation by operator new a second time.
inline void* rawAllocate (std::size_t size) noexcept
{
    return __libc_malloc (size);
}

inline void rawFree (void* p) noexcept
{
    __libc_free (p);
}
} // namespace
#else
namespace
{
inline void* rawAllocate (std::size_t size) noexcept
{
    return std::malloc (size);
}

inline void rawFree (void* p) noexcept
{
    std::free (p);
}
} // namespace
#endif

namespace
{
void* allocate (std::size_t size)
{
    noteAllocation();

    // malloc may return null for zero bytes, which would look like a failure here, so at least one
    // byte is requested.
    if (auto* p = rawAllocate (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateNoThrow (std::size_t size) noexcept
{
    noteAllocation();
    return rawAllocate (size == 0 ? 1 : size);
}

void release (void* p) noexcept
{
    noteFree (p);
    rawFree (p);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    // posix_memalign rejects alignments below the size of a pointer: with 8-byte pointers, a
    // request for 4 becomes 8.
    const auto align = std::max ((std::size_t) alignment, sizeof (void*));
    void* p = nullptr;

    // posix_memalign is not replaced, so it is not counted a second time; free takes its blocks.
    if (posix_memalign (&p, align, size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();

    return p;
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
    return allocateNoThrow (size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocateNoThrow (size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAligned (size, alignment);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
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

namespace qsrender
{
// Marks the constructing thread, so it must be created on the render thread itself. Counting stays
// off until setCounting.
RenderThreadScope::RenderThreadScope()
{
    isRenderThread = true;
}

RenderThreadScope::~RenderThreadScope()
{
    // Clears the switches along with the mark, so scopes do not nest: the end of an inner one also
    // stops the outer one's counting.
    counting = false;
    tracingArmed = false;
    isRenderThread = false;
}

void setCounting (bool shouldCount) noexcept
{
    // On a thread without a RenderThreadScope a request to count is silently ignored.
    counting = shouldCount && isRenderThread;
}

std::uint64_t getAllocationCount() noexcept
{
    return allocations.load();
}

std::uint64_t getFreeCount() noexcept
{
    return frees.load();
}

// When false, only allocations through the C++ operators are counted, and direct calls of malloc
// are missed.
bool countsMalloc() noexcept
{
    return QS_RENDER_COUNT_MALLOC != 0;
}

void enableTracing (int maxTraces)
{
    // The first call of backtrace loads the unwinder, which allocates: do it here, not on the
    // render thread.
    void* warmUp[2];
    backtrace (warmUp, 2);
    // A limit of 100 becomes 64, and zero or less turns tracing off. The render thread reads it
    // without a lock, so it has to be set before tracing is armed.
    traceLimit = std::clamp (maxTraces, 0, maxTraceCapacity);
}

void armTracing (bool shouldTrace) noexcept
{
    tracingArmed = shouldTrace && isRenderThread;
}

// Reads the traces without a lock, so call it once the render thread has stopped recording.
// backtrace_symbols_fd writes straight to the descriptor without calling malloc.
void writeTraces (int fd)
{
    for (int i = 0; i < numTraces; ++i)
    {
        char heading[64];
        const auto length = std::snprintf (heading, sizeof (heading), "allocation %d on the render thread:\n", i + 1);
        if (write (fd, heading, (size_t) length) < 0)
            return;

        // Skips the frame of the counter itself.
        const auto& trace = traces[(size_t) i];
        // An empty trace skips nothing, which keeps the remaining depth from going negative; a
        // full one of 24 frames writes 23.
        const int skip = std::min (trace.depth, 1);
        backtrace_symbols_fd (trace.frames.data() + skip, trace.depth - skip, fd);
    }
}
} // namespace qsrender
