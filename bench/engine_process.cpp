// Speed of OcaEngine::process per instrument type: a held note, and a phrase of slurs (finger
// transitions, sweeps, register changes and jumps) that repeats. Blocks of 512 samples at 48 kHz
// with denormals flushed, as block processing runs it. Items are samples; the "alloc" counter
// counts heap allocations made while timing and must stay 0.

#include "OcaEngine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <xmmintrin.h>

namespace
{
std::atomic<long> allocations { 0 };
}

void* operator new(std::size_t n)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace
{

constexpr double rate = 48000.0;
constexpr int block = 512;

struct Flush
{
    unsigned saved = _mm_getcsr();
    Flush() { _mm_setcsr(saved | 0x8040u); }
    ~Flush() { _mm_setcsr(saved); }
};

void setUp(OcaEngine& eng, int type)
{
    eng.prepare(rate);
    for (int i = 0; i < numParams; ++i)
        eng.setParam(i, i == OcaEngine::pType ? type : paramSpecs[i].def);
}

void heldNote(benchmark::State& state)
{
    const int type = int(state.range(0));
    auto* eng = new OcaEngine;
    setUp(*eng, type);
    std::vector<float> l(block), r(block);
    Flush flush;
    eng->noteOn(TYPES[type].lo + 7, 0.8);
    for (int i = 0; i < 200; ++i)   // past the attack, into the vibrato
        eng->process(l.data(), r.data(), block);
    const long before = allocations.load();
    for (auto _ : state)
    {
        eng->process(l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["alloc"] = double(allocations.load() - before);
    state.SetItemsProcessed(state.iterations() * block);
    state.SetLabel(TYPES[type].name);
    delete eng;
}

// Every block of sixth block (64 ms) starts with one step of the phrase,
// as block processing applies events between calls.
void slurPhrase(benchmark::State& state)
{
    const int type = int(state.range(0));
    auto* eng = new OcaEngine;
    setUp(*eng, type);
    std::vector<float> l(block), r(block);
    Flush flush;
    const int lo = TYPES[type].lo;
    // Held note changes by slur: 1, 2 (soft), 12 up, 12 down, 9 up, 10 down (wide drop), 5 up.
    const int notes[] = { lo + 2, lo + 3, lo + 5, lo + 17, lo + 5, lo + 14, lo + 4, lo + 9 };
    const double vels[] = { 0.8, 0.9, 0.2, 0.9, 0.8, 0.9, 0.9, 0.7 };
    int step = 0, held = -1, blockIndex = 0;
    const long before = allocations.load();
    for (auto _ : state)
    {
        if (blockIndex % 6 == 0)
        {
            const int n = notes[step % 8];
            eng->noteOn(n, vels[step % 8]);
            if (held >= 0 && held != n)
                eng->noteOff(held);
            held = n;
            ++step;
        }
        ++blockIndex;
        eng->process(l.data(), r.data(), block);
        benchmark::DoNotOptimize(l.data());
    }
    state.counters["alloc"] = double(allocations.load() - before);
    state.SetItemsProcessed(state.iterations() * block);
    state.SetLabel(TYPES[type].name);
    delete eng;
}

} // namespace

BENCHMARK(heldNote)->DenseRange(0, numTypes - 1);
BENCHMARK(slurPhrase)->DenseRange(0, numTypes - 1);
