#include "RoomConvolver.h"

#include "RoomImpulse.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include <sched.h>

#include <fftw3.h>
#include <zita-convolver.h>

#include "RoomTail.h"

namespace
{
    constexpr int Q = RoomConvolver::headSize;
    // The far part's stages: partitions from the layout's worker partition, growing fourfold up
    // to the largest quantum zita takes.
    constexpr int maxFarStages = 3;
    constexpr int maxStagePartition = static_cast<int> (Convproc::MAXQUANT);

    // FFTW's planner is one per process and not reentrant: zita plans and destroys on whatever
    // thread builds or frees a room, beside other instances and whatever else in the host uses
    // FFTW. Its threads library puts a lock around every planner call in the process.
    void makeFftwPlannerThreadSafe()
    {
        static std::once_flag once;
        std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
    }

    int powerOfTwoAtLeast (double x)
    {
        int p = 1;
        while (p < x && p < maxStagePartition)
            p *= 2;
        return p;
    }
}

RoomConvolver::Layout RoomConvolver::layoutFor (int blockSize, double sampleRate)
{
    Layout l;
    const int block = std::clamp (blockSize, 1, maxStagePartition);
    // The smallest worker partition spans two host blocks and 10 ms: a block period at least
    // to finish, however the host paces its blocks.
    l.workerPart = std::max (1024, std::max (powerOfTwoAtLeast (2.0 * block), powerOfTwoAtLeast (0.01 * sampleRate)));
    // The caller's parts run in quanta no longer than a block, growing fourfold from the head's.
    int largest = Q;
    while (largest * 2 <= block && largest < l.workerPart)
        largest *= 2;
    for (int q = Q;; q = std::min (4 * q, largest))
    {
        l.callerQuanta[l.numCallerParts++] = q;
        if (q == largest)
            break;
    }
    return l;
}

struct RoomConvolver::Engine
{
    // One zita convolver fed in quanta of its own; its output for a quantum is the room's for
    // the next.
    struct Part
    {
        Convproc proc;
        int quantum = Q, firstOutput = Q, span = 0, fed = 0, pos = 0;
        bool ready = false;

        void add (float* o, int ch, int n) const
        {
            if (ready)
                juce::FloatVectorOperations::add (o, proc.outdata (static_cast<uint32_t> (ch)) + pos, n);
        }

        void feed (const float* in, int n)
        {
            std::copy (in, in + n, proc.inpdata (0) + pos);
            pos += n;
            if (pos == quantum)
            {
                endQuantum();
                pos = 0;
            }
        }

        // A whole quantum of silence, over what the current one holds so far; the place in it stays.
        void feedSilence()
        {
            std::fill (proc.inpdata (0), proc.inpdata (0) + quantum, 0.0f);
            endQuantum();
        }

        void endQuantum()
        {
            // One level as long as the quantum: computed here, at once.
            proc.process (true);
            fed = std::min (fed + quantum, firstOutput);
            ready = fed >= firstOutput;
        }
    };

    // The caller's parts, from the head up to the far part's first tap, then the far part in
    // stages of growing partitions, each on a thread of its own (see layoutFor and RoomTail).
    Part parts[Layout::maxCallerParts];
    RoomTail far[maxFarStages];
    int numParts = 0, numFar = 0;
    int irSize = 0;
    double size = -1.0; // the room size it was built for, if any
    float head[2][Q] {};
    // The previous quantum's input, then the current one's.
    float history[2 * Q] {};
    int pos = 0;
    // Samples for which the far part's output is left out (see clear).
    int farMuted = 0;

    // n samples, all inside the current head quantum (every part's quantum is a multiple of it).
    void run (const float* in, float* o0, float* o1, int n)
    {
        float* x = history + Q + pos;
        std::copy (in, in + n, x);

        float* outs[2] = { o0, o1 };
        for (int c = 0; c < 2; ++c)
        {
            float* o = outs[c];
            std::fill (o, o + n, 0.0f);
            for (int k = 0; k < numParts; ++k)
                parts[k].add (o, c, n);
            for (int k = 0; k < Q; ++k)
                juce::FloatVectorOperations::addWithMultiply (o, x - k, head[c][k], n);
        }

        for (int k = 0; k < numFar; ++k)
            far[k].process (in, o0, o1, n, farMuted == 0);
        for (int k = 0; k < numParts; ++k)
            parts[k].feed (in, n);

        farMuted = std::max (0, farMuted - n);
        pos += n;
        if (pos == Q)
        {
            std::copy (history + Q, history + 2 * Q, history);
            pos = 0;
        }
    }
};

RoomConvolver::EnginePtr RoomConvolver::build (const juce::AudioBuffer<float>& impulse, int blockSize, double sampleRate)
{
    makeFftwPlannerThreadSafe();
    EnginePtr e (new Engine());
    const int n = impulse.getNumSamples();
    const int channels = impulse.getNumChannels();
    if (n < 1 || channels < 1)
        return e;

    e->irSize = n;
    auto taps = [&] (int c) { return impulse.getReadPointer (std::min (c, channels - 1)); };
    for (int c = 0; c < 2; ++c)
        std::copy (taps (c), taps (c) + std::min (n, Q), e->head[c]);

    // A part fed in quanta of q plays its first tap q samples after the input (zita's output for
    // one quantum is ours for the next), so each part starts at its own delay and ends where the
    // next one starts.
    const auto layout = layoutFor (blockSize, sampleRate);
    const int farStart = 2 * layout.workerPart;
    for (int i = 0; i < layout.numCallerParts; ++i)
    {
        const int q = layout.callerQuanta[i];
        const int to = std::min (n, i + 1 < layout.numCallerParts ? layout.callerQuanta[i + 1] : farStart);
        auto& part = e->parts[e->numParts];
        const float* const from[2] = { taps (0) + q, taps (1) + q };
        if (q >= to || ! startOneLevel (part.proc, from, to - q, q))
            return e;
        part.quantum = q;
        part.firstOutput = q;
        part.span = to;
        ++e->numParts;
    }

    // The far part: stages whose partitions grow fourfold, each fed in blocks of its partition
    // and played 2 of them later (see RoomTail), so each starts at twice its partition and ends
    // where the next one starts. Each thread gets a real-time priority where the system grants
    // one (as a host's audio thread usually has), larger partitions below smaller ones.
    for (int from = farStart, p = layout.workerPart; from < n && e->numFar < maxFarStages;)
    {
        const int grown = std::min (4 * p, maxStagePartition);
        const bool last = grown == p || e->numFar + 1 == maxFarStages;
        const int to = last ? n : std::min (n, 2 * grown);
        const float* const at[2] = { taps (0) + from, taps (1) + from };
        const int priority = sched_get_priority_min (SCHED_FIFO) + 8 - e->numFar;
        if (! e->far[e->numFar].start (at, to - from, p, priority, sampleRate))
            return e;
        ++e->numFar;
        from = to;
        p = grown;
    }
    return e;
}

RoomConvolver::EnginePtr RoomConvolver::buildRoom (double size, int blockSize, double sampleRate)
{
    auto e = build (roomImpulse::make (size, sampleRate), blockSize, sampleRate);
    e->size = size;
    return e;
}

void RoomConvolver::dispose (Engine* engine)
{
    if (engine == nullptr)
        return;

    for (auto& stage : engine->far)
        stage.stop();
    delete engine;
}

void RoomConvolver::EngineDeleter::operator() (Engine* engine) const
{
    dispose (engine);
}

RoomConvolver::RoomConvolver()
{
    makeFftwPlannerThreadSafe();
    doomed.reserve (16); // handing over an engine allocates nothing
    builder = std::thread ([this] { builderLoop(); });
}

RoomConvolver::~RoomConvolver()
{
    release();
    {
        const std::lock_guard<std::mutex> lock (builderLock);
        quitting = true;
    }
    builderWake.notify_one();
    builder.join();
}

void RoomConvolver::doom (Engine* engine)
{
    if (engine != nullptr)
        doomed.push_back (engine);
}

void RoomConvolver::builderLoop()
{
    pthread_setname_np (pthread_self(), "Vorrelin build");
    std::unique_lock<std::mutex> lock (builderLock);
    for (;;)
    {
        builderWake.wait (lock, [this] { return quitting || request.has_value() || ! doomed.empty(); });
        if (! doomed.empty())
        {
            auto* e = doomed.back();
            doomed.pop_back();
            lock.unlock();
            dispose (e);
            lock.lock();
        }
        else if (request.has_value())
        {
            const auto r = *request;
            const auto asked = generation;
            request.reset();
            building = true;
            lock.unlock();
            auto e = buildRoom (r.size, r.blockSize, r.sampleRate);
            lock.lock();
            building = false;
            if (asked == generation)
                doom (incoming.exchange (e.release()));
            else
                doom (e.release());
        }
        else
        {
            break;
        }
        if (! building && ! request.has_value() && doomed.empty())
            builderIdle.notify_all();
    }
}

void RoomConvolver::waitForBuilder()
{
    std::unique_lock<std::mutex> lock (builderLock);
    builderIdle.wait (lock, [this] { return ! building && ! request.has_value() && doomed.empty(); });
}

void RoomConvolver::reset (EnginePtr engine, double sampleRate)
{
    release();
    // As the framework's convolution does: a new impulse takes over within 50 ms.
    fadeLength = std::max (1, static_cast<int> (0.05 * (sampleRate > 0.0 ? sampleRate : 48000.0)));
    current = engine.release();
    currentSize.store (current != nullptr ? current->irSize : 0);
}

void RoomConvolver::post (EnginePtr engine)
{
    {
        const std::lock_guard<std::mutex> lock (builderLock);
        doom (incoming.exchange (engine.release()));
    }
    builderWake.notify_one();
}

void RoomConvolver::requestBuild (double size, int blockSize, double sampleRate)
{
    {
        const std::lock_guard<std::mutex> lock (builderLock);
        request = Request { size, blockSize, sampleRate };
    }
    builderWake.notify_one();
}

void RoomConvolver::collectGarbage()
{
    if (auto* e = retired.exchange (nullptr))
    {
        {
            const std::lock_guard<std::mutex> lock (builderLock);
            doom (e);
        }
        builderWake.notify_one();
    }
}

void RoomConvolver::release()
{
    {
        const std::lock_guard<std::mutex> lock (builderLock);
        ++generation;
        request.reset();
        doom (incoming.exchange (nullptr));
        doom (retired.exchange (nullptr));
        doom (next);
        doom (current);
    }
    builderWake.notify_one();
    if (afterHandOver != nullptr)
        afterHandOver();
    next = nullptr;
    current = nullptr;
    currentSize.store (0);
}

int RoomConvolver::getCurrentIRSize() const
{
    return currentSize.load();
}

RoomConvolver::FarBlocks RoomConvolver::getFarBlocks() const
{
    FarBlocks b;
    if (current != nullptr)
        for (int k = 0; k < current->numFar; ++k)
        {
            const auto& stage = current->far[k];
            b.played += stage.blocksPlayed();
            b.computedHere += stage.blocksComputedByCaller();
            b.longestWaitNs = std::max (b.longestWaitNs, stage.longestWaitNs());
            b.longestOwnBlockNs = std::max (b.longestOwnBlockNs, stage.longestOwnBlockNs());
        }
    return b;
}

int RoomConvolver::getPendingIRSize() const
{
    const auto* e = incoming.load();
    return e != nullptr ? e->irSize : 0;
}

void RoomConvolver::followOffline (double size, int blockSize, double sampleRate)
{
    holdPosts = true;
    // Offline the hand-over follows the blocks alone, never the wall clock.
    if (auto* e = retired.exchange (nullptr))
    {
        {
            const std::lock_guard<std::mutex> lock (builderLock);
            doom (e);
        }
        builderWake.notify_one();
    }
    if (next != nullptr || (current != nullptr && std::abs (current->size - size) <= 1e-6))
        return;

    takeOver (buildRoom (size, blockSize, sampleRate).release());
}

void RoomConvolver::takeOver (Engine* e)
{
    if (current == nullptr)
    {
        current = e;
        currentSize.store (e->irSize);
    }
    else
    {
        next = e;
        fadePos = 0;
    }
}

void RoomConvolver::process (const float* in, float* out0, float* out1, int n)
{
    // Take a waiting impulse once the previous hand-over is wholly done.
    if (! holdPosts && next == nullptr && retired.load() == nullptr)
        if (auto* e = incoming.exchange (nullptr))
            takeOver (e);

    if (current == nullptr)
    {
        std::fill (out0, out0 + n, 0.0f);
        std::fill (out1, out1 + n, 0.0f);
        return;
    }

    for (int done = 0; done < n;)
    {
        int len = std::min (n - done, Q - current->pos);
        if (next != nullptr)
            len = std::min (len, Q - next->pos);

        float* o0 = out0 + done;
        float* o1 = out1 + done;
        current->run (in + done, o0, o1, len);

        if (next != nullptr)
        {
            float b0[Q], b1[Q];
            next->run (in + done, b0, b1, len);
            const float step = 1.0f / static_cast<float> (fadeLength);
            for (int j = 0; j < len; ++j)
            {
                const float g = std::min (1.0f, static_cast<float> (fadePos + j + 1) * step);
                o0[j] += (b0[j] - o0[j]) * g;
                o1[j] += (b1[j] - o1[j]) * g;
            }
            fadePos += len;
            if (fadePos >= fadeLength)
            {
                auto* old = current;
                current = next;
                next = nullptr;
                currentSize.store (current->irSize);
                retired.store (old);
            }
        }
        done += len;
    }
}

namespace
{
    void clearEngine (RoomConvolver::Engine& e, bool offline)
    {
        std::fill (std::begin (e.history), std::end (e.history), 0.0f);

        // The caller's parts: enough silence empties each at once, its input ring included.
        for (int k = 0; k < e.numParts; ++k)
            for (int i = 0, quanta = e.parts[k].span / e.parts[k].quantum + 2; i < quanta; ++i)
                e.parts[k].feedSilence();

        if (e.numFar == 0)
            return;

        // The far part's state is shared with its threads, so it cannot be reset under them.
        // Offline, silence is run through it, waiting for them, until it holds no input; in real
        // time that would stall the block, so its output is left out until the earliest input
        // has passed its last tap.
        const int span = e.irSize + 4 * maxStagePartition;
        if (offline)
        {
            for (int k = 0; k < e.numFar; ++k)
                for (int i = 0; i < span / e.far[k].partition() + 1; ++i)
                    e.far[k].feedSilence();
        }
        else
        {
            e.farMuted = span;
        }
    }
}

void RoomConvolver::clear (bool offline)
{
    for (auto* e : { current, next })
        if (e != nullptr)
            clearEngine (*e, offline);
}
