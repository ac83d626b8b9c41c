// The engine allocates nothing while it takes events and renders. This file replaces the global
// allocation functions of engine_tests to count the calls made while a test arms the counter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "OcaEngine.h"

namespace
{
// Thread-local, so only allocations made on the test's own thread count, and only while it sets
// `armed`.
thread_local bool armed = false;
thread_local long long allocations = 0;

void* allocate(std::size_t n)
{
    if (armed)
        ++allocations;
    // A zero-byte request asks malloc for one byte, so new of size 0 still yields a distinct
    // non-null pointer rather than a null that would be taken for failure and thrown.
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* allocateNoThrow(std::size_t n) noexcept
{
    if (armed)
        ++allocations;
    // Returns null on failure instead of throwing, as the nothrow forms must.
    return std::malloc(n == 0 ? 1 : n);
}

void* allocateAligned(std::size_t n, std::align_val_t a)
{
    if (armed)
        ++allocations;
    const std::size_t al = static_cast<std::size_t>(a);
    // aligned_alloc takes a size that is a multiple of the alignment, so n is rounded up: n = 100
    // with a = 64 asks for 128.
    if (void* p = std::aligned_alloc(al, (n + al - 1) / al * al))
        return p;
    throw std::bad_alloc();
}
} // namespace

// Reads the calling thread's counter: the count since the test last reset it.
long long engineTestAllocations()
{
    return allocations;
}

// Every form below allocates with malloc or aligned_alloc, so each delete form can release with
// free whichever new produced the block.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
// The nothrow forms too, or the library's own would pair with the free() below.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocateNoThrow(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocateNoThrow(n); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

TEST(EngineAllocation, EventsAndRenderingAllocateNothing)
{
    std::vector<float> left(512), right(512);
    // Constructed before arming, so the engine's own allocation is not counted; prepare and
    // setParam run armed and must allocate nothing.
    OcaEngine* e = new OcaEngine();

    armed = true;
    allocations = 0;
    for (int type = 0; type < numTypes; ++type)
    {
        // Odd types prepare at 44100 Hz and even ones at 48000 Hz, so each re-prepare also changes
        // the sample rate.
        e->prepare(type % 2 ? 44100.0 : 48000.0);
        for (int i = 0; i < numParams; ++i)
            e->setParam(i, paramSpecs[i].def);
        e->setParam(OcaEngine::pType, type);
        const InstrumentType& t = TYPES[type];
        const int notes[] = { t.lo + 2, t.lo + 14, t.lo + 4, t.hi - 1, t.lo + 1, t.lo + 12 };
        e->control(0.7);
        e->bend(0.2);
        e->aftertouch(0.3);
        for (int round = 0; round < 2; ++round)
        {
            // Round 0 plays the notes with legato off, round 1 with it on.
            e->setParam(OcaEngine::pLegato, round);
            for (int n : notes)
            {
                e->noteOn(n, 0.3 + 0.1 * (n % 6));
                e->process(left.data(), right.data(), 512);
            }
            for (int n : notes)
            {
                e->noteOff(n);
                // Only the left buffer here, so the mono path is driven too.
                e->process(left.data(), nullptr, 512);
            }
            e->setParam(OcaEngine::pTuneA, 430.0 + round);
        }
        // Two notes held by the pedal, then released, then a panic, each followed by a render.
        e->sustain(true);
        e->noteOn(t.lo + 3, 0.8);
        e->noteOn(t.lo + 5, 0.8);
        e->process(left.data(), right.data(), 512);
        e->sustain(false);
        e->panic();
        e->process(left.data(), right.data(), 512);
    }
    armed = false;
    // Compared after disarming, so anything EXPECT_EQ allocates is not counted.
    EXPECT_EQ(allocations, 0);
    delete e;
}
