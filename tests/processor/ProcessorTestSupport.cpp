/*
 * Support code for the processor tests. A global gtest environment keeps the framework initialised
 * for the whole test program. Allocation counting replaces the C allocator entry points and the
 * global new and delete, and counts only on a thread inside a ScopedAllocationCount. TestHost
 * wraps the processor, sets parameters in plain units and renders MIDI-driven audio block by
 * block. The free functions measure what it renders: pitch from zero crossings, level as RMS and
 * deviation in cents.
 */
#include "ProcessorTestSupport.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

//==============================================================================
// The framework's message manager for the whole test program (timers, parameter notifications).
namespace
{
    class JuceEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override { init = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
        void TearDown() override { init.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> init;
    };

    ::testing::Environment* const juceEnvironment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
}

//==============================================================================
namespace
{
    // Per thread, so allocations made on other threads are not counted; the depth lets scopes
    // nest.
    thread_local int countingDepth = 0;
    thread_local long allocationCount = 0;
    thread_local long freeCount = 0;

    inline void noteAllocation()
    {
        if (countingDepth > 0)
            ++allocationCount;
    }

    inline void noteFree (void* p)
    {
        // Freeing null is not counted.
        if (p != nullptr && countingDepth > 0)
            ++freeCount;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Under address or thread sanitizer malloc and free are left alone, and counting moves into
 // operator new and delete.
 #define VORRELIN_COUNT_MALLOC 0
#else
 #define VORRELIN_COUNT_MALLOC 1
#endif

#if VORRELIN_COUNT_MALLOC
// Each replacement notes the call and forwards to glibc's __libc_ entry points; realloc counts as
// an allocation whatever its arguments.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t n, size_t size)
    {
        noteAllocation();
        return __libc_calloc (n, size);
    }

    void* realloc (void* p, size_t size)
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
#endif

void* operator new (std::size_t size)
{
#if ! VORRELIN_COUNT_MALLOC
    // Counted here only when malloc is not replaced; otherwise std::malloc below already counts,
    // and counting both would report two allocations per new.
    noteAllocation();
#endif
    // A zero size is rounded up to one byte so each new returns a distinct non-null pointer; a
    // null from malloc becomes bad_alloc.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
#if ! VORRELIN_COUNT_MALLOC
    noteAllocation();
#endif
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t& t) noexcept
{
    return operator new (size, t);
}

void operator delete (void* p) noexcept
{
#if ! VORRELIN_COUNT_MALLOC
    noteFree (p);
#endif
    std::free (p);
}

void operator delete[] (void* p) noexcept { operator delete (p); }
void operator delete (void* p, std::size_t) noexcept { operator delete (p); }
void operator delete[] (void* p, std::size_t) noexcept { operator delete (p); }

ScopedAllocationCount::ScopedAllocationCount()
{
    // Starting a scope resets the thread's counts, including those an enclosing scope had
    // gathered.
    allocationCount = 0;
    freeCount = 0;
    ++countingDepth;
}

ScopedAllocationCount::~ScopedAllocationCount() { --countingDepth; }
long ScopedAllocationCount::allocations() const { return allocationCount; }
long ScopedAllocationCount::frees() const { return freeCount; }
// Lets a test know whether C allocations are seen, or only new and delete.
bool ScopedAllocationCount::countsMalloc() { return VORRELIN_COUNT_MALLOC != 0; }

//==============================================================================
TestHost::TestHost (double sampleRate, int blockSize, bool prepare)
    : rate (sampleRate), block (blockSize)
{
    // Tests render faster than real time, as a host's offline render does: the room waits for
    // its workers, so every render is exact and repeatable.
    proc->setNonRealtime (true);
    // With prepare false the host stays unprepared, for tests that prepare it themselves.
    if (prepare)
    {
        proc->setRateAndBufferSizeDetails (rate, block);
        proc->prepareToPlay (rate, block);
    }
}

void TestHost::setParam (int index, float plain)
{
    auto* p = proc->params[index];
    // The plain value goes through the parameter's own range.
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}

juce::AudioBuffer<float> TestHost::render (int n, juce::MidiBuffer midi, int channels)
{
    juce::AudioBuffer<float> buffer (channels, n);
    buffer.clear();
    proc->processBlock (buffer, midi);
    return buffer;
}

std::vector<float> TestHost::play (int total, const std::vector<std::pair<int, juce::MidiMessage>>& events, int channel)
{
    std::vector<float> out;
    out.reserve (static_cast<size_t> (total));
    // Blocks of block samples, the last one shorter: total 1000 with block 512 renders 512 then
    // 488. Each event lands in the block holding its absolute sample time, at its offset within
    // it, so sample 600 goes to the second block at 88; events at or past total are never sent.
    for (int start = 0; start < total; start += block)
    {
        const int n = std::min (block, total - start);
        juce::MidiBuffer midi;
        for (const auto& [at, msg] : events)
            if (at >= start && at < start + n)
                midi.addEvent (msg, at - start);
        auto buffer = render (n, midi);
        const float* x = buffer.getReadPointer (channel);
        out.insert (out.end(), x, x + n);
    }
    return out;
}

double zeroCrossingFrequency (const float* x, int n, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = 1; i < n; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + x[i - 1] / static_cast<double> (x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    // Fewer than two rising crossings give 0.
    if (crossings < 1)
        return 0.0;
    return sampleRate * crossings / (last - first);
}

double rms (const float* x, int n)
{
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += static_cast<double> (x[i]) * x[i];
    // A length of zero or less gives 0 instead of dividing by zero.
    return n > 0 ? std::sqrt (s / n) : 0.0;
}

double cents (double f, double ref)
{
    // One octave up, f = 2 * ref, gives 1200; f = ref gives 0.
    return 1200.0 * std::log2 (f / ref);
}
