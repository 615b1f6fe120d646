/*
 * Checks that a scoped counter sees the heap calls made on its own thread while it is open, and
 * nothing made earlier or elsewhere. The first test walks a table of allocation routes and opens a
 * fresh counter around each, so one entry's counts cannot spill into the next. The second nests
 * two counters while another thread allocates, with an atomic stage number fixing the order of
 * events.
 */
#include "QSAllocationCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

namespace
{
// Each way code on the audio path could reach the heap must be seen, one allocation and one free
// per round trip. The calls are made through volatile pointers so that none can be elided.
struct HeapRoundTrip
{
    const char* name;
    std::function<void()> run;
};

void* volatile kept = nullptr;

const HeapRoundTrip roundTrips[] = {
    { "malloc",
      []
      {
          kept = std::malloc (24);
          std::free (kept);
      } },
    { "calloc",
      []
      {
          kept = std::calloc (3, 8);
          std::free (kept);
      } },
    { "realloc of null",
      []
      {
          kept = std::realloc (nullptr, 24);
          std::free (kept);
      } },
    { "operator new",
      []
      {
          kept = ::operator new (16);
          ::operator delete (kept);
      } },
    { "operator new[]",
      []
      {
          kept = ::operator new[] (16);
          ::operator delete[] (kept);
      } },
    { "aligned operator new",
      []
      {
          kept = ::operator new (64, std::align_val_t { 64 });
          ::operator delete (kept, std::align_val_t { 64 });
      } },
    { "aligned_alloc",
      []
      {
          // The size has to fit the alignment: 128 is two times 64.
          kept = std::aligned_alloc (64, 128);
          std::free (kept);
      } },
    { "posix_memalign",
      []
      {
          void* p = nullptr;
          // On failure this returns from the lambda alone, so the test still goes on to compare
          // the counts.
          ASSERT_EQ (posix_memalign (&p, 64, 128), 0);
          kept = p;
          std::free (kept);
      } },
    { "juce::HeapBlock",
      []
      {
          // The destructor frees the block when the lambda returns, which is before the counts are
          // read.
          juce::HeapBlock<float> block (256);
          kept = block.get();
      } },
};

TEST (ScopedAllocationCounter, SeesEveryWayToTheHeapOnItsThread)
{
    for (const auto& trip : roundTrips)
    {
        const qsalloc::ScopedAllocationCounter counter;
        trip.run();
        EXPECT_EQ (counter.getNumAllocations(), 1u) << trip.name;
        EXPECT_EQ (counter.getNumFrees(), 1u) << trip.name;
    }
}

TEST (ScopedAllocationCounter, IgnoresOtherThreadsAndCountsOnlySinceItOpened)
{
    // The other thread exists before the scope opens, because starting a thread allocates on the
    // starting thread; it allocates while the scope is open.
    std::atomic<int> stage { 0 };
    std::thread other (
        [&stage]
        {
            while (stage.load() == 0)
                std::this_thread::yield();

            std::free (std::malloc (32));
            stage = 2;
        });

    kept = std::malloc (8);
    // The counts are copied here and checked after both scopes have closed, so the assertions stay
    // outside the counted region.
    std::size_t allocations = 0, frees = 0, innerAllocations = 0, innerFrees = 0;
    {
        const qsalloc::ScopedAllocationCounter outer;
        // Its malloc came before outer opened, which is why outer ends with two frees against one
        // allocation.
        std::free (kept);

        // Waiting for stage 2 guarantees that the other thread's malloc and free both fall within
        // outer's lifetime.
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();

        {
            const qsalloc::ScopedAllocationCounter inner;
            // Both scopes count this allocation, but its free comes after inner has closed.
            kept = std::malloc (8);
            innerAllocations = inner.getNumAllocations();
            innerFrees = inner.getNumFrees();
        }

        std::free (kept);
        allocations = outer.getNumAllocations();
        frees = outer.getNumFrees();
    }
    other.join();

    EXPECT_EQ (innerAllocations, 1u);
    EXPECT_EQ (innerFrees, 0u) << "the free before the inner scope opened";
    EXPECT_EQ (allocations, 1u) << "not the other thread's allocation";
    EXPECT_EQ (frees, 2u);
}
} // namespace
