#include "RoomConvolver.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <pthread.h>
#include <sched.h>
#include <zita-convolver.h>

namespace
{
    constexpr int Q = RoomConvolver::headSize;

    // FFTW's planner is one per process and not reentrant: zita plans and destroys on whatever
    // thread builds or frees a room, beside other instances and whatever else in the host uses
    // FFTW. Its threads library puts a lock around every planner call in the process.
    void makeFftwPlannerThreadSafe()
    {
        static std::once_flag once;
        std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
    }

    // Each zita worker gets a real-time priority where the system grants one (as a host's audio
    // thread usually has), otherwise the normal policy. zita does not report a refused thread, so
    // the grant is tried on a probe thread first.
    bool realTimeGranted()
    {
        pthread_attr_t attr;
        pthread_attr_init (&attr);
        sched_param param {};
        param.sched_priority = sched_get_priority_min (SCHED_FIFO);
        pthread_attr_setschedpolicy (&attr, SCHED_FIFO);
        pthread_attr_setschedparam (&attr, &param);
        pthread_attr_setinheritsched (&attr, PTHREAD_EXPLICIT_SCHED);
        pthread_t probe;
        const bool ok = pthread_create (&probe, &attr, [] (void*) -> void* { return nullptr; }, nullptr) == 0;
        if (ok)
            pthread_join (probe, nullptr);
        pthread_attr_destroy (&attr);
        return ok;
    }
}

struct RoomConvolver::Engine
{
    // near: taps Q to 2 * farPart, uniform partitions of Q, all in the caller's thread.
    // far: the taps after, from partitions of farPart up, on zita's workers; zita delays it by
    // 2 * farPart - Q, which the near part covers, so the smallest worker has a whole partition
    // of time (21 ms at 48 kHz) to deliver.
    static constexpr int farPart = 1024;
    Convproc near, far;
    bool hasNear = false, hasFar = false, farStarted = false;
    int irSize = 0;
    float head[2][Q] {};
    // The previous quantum's input, then the current one's.
    float history[2 * Q] {};
    int pos = 0;
    // zita's output holds a finished quantum only after the first full one went in.
    bool tailReady = false;
    // Samples for which the far part's output is left out (see clear).
    int farMuted = 0;

    // n samples, all inside the current quantum.
    void run (const float* in, float* o0, float* o1, int n, bool wait)
    {
        float* x = history + Q + pos;
        std::copy (in, in + n, x);

        float* outs[2] = { o0, o1 };
        for (int c = 0; c < 2; ++c)
        {
            const auto ch = static_cast<uint32_t> (c);
            float* o = outs[c];
            std::fill (o, o + n, 0.0f);
            // The tail for this quantum was finished at the end of the previous one.
            if (tailReady && hasNear)
                juce::FloatVectorOperations::add (o, near.outdata (ch) + pos, n);
            if (tailReady && hasFar && farMuted == 0)
                juce::FloatVectorOperations::add (o, far.outdata (ch) + pos, n);
            for (int k = 0; k < Q; ++k)
                juce::FloatVectorOperations::addWithMultiply (o, x - k, head[c][k], n);
        }

        if (hasNear)
            std::copy (in, in + n, near.inpdata (0) + pos);
        if (hasFar)
            std::copy (in, in + n, far.inpdata (0) + pos);

        farMuted = std::max (0, farMuted - n);
        pos += n;
        if (pos == Q)
        {
            if (hasNear)
                near.process (false);
            if (hasFar)
                far.process (wait);
            tailReady = true;
            std::copy (history + Q, history + 2 * Q, history);
            pos = 0;
        }
    }
};

RoomConvolver::EnginePtr RoomConvolver::build (const juce::AudioBuffer<float>& impulse)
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

    // Tap Q of the impulse is tap 0 of the parts after the head: their output for one quantum
    // is the room's for the next.
    std::vector<float> part (static_cast<size_t> (std::max (1, n)));
    auto load = [&] (Convproc& proc, int from, int to, uint32_t minPart, uint32_t maxPart) {
        const auto size = static_cast<uint32_t> (to - from);
        proc.set_options (Convproc::OPT_LATE_CONTIN);
        if (proc.configure (1, 2, size, Q, minPart, maxPart, 0.0f) != 0)
            return false;
        for (int c = 0; c < 2; ++c)
        {
            std::copy (taps (c) + from, taps (c) + to, part.begin());
            proc.impdata_create (0, static_cast<uint32_t> (c), 1, part.data(), 0, static_cast<int32_t> (size));
        }
        return true;
    };

    const int nearEnd = std::min (n, 2 * Engine::farPart);
    if (n > Q && load (e->near, Q, nearEnd, Q, Q))
        e->hasNear = e->near.start_process (0, SCHED_OTHER) == 0; // one level, no workers

    if (n <= nearEnd || ! load (e->far, nearEnd, n, Engine::farPart, Convproc::MAXPART))
        return e;

    const bool rt = realTimeGranted();
    const int policy = rt ? SCHED_FIFO : SCHED_OTHER;
    const int priority = rt ? sched_get_priority_min (SCHED_FIFO) + 8 : 0;
    if (e->far.start_process (priority, policy) != 0)
    {
        e->far.cleanup();
        return e;
    }
    e->farStarted = true;

    // A worker marks itself running only once its thread has started: one driven or stopped
    // before then misses its turns (zita does not wait for it). Give the workers time to start,
    // then run a period of the longest partition on silence, waiting for each level.
    juce::Thread::sleep (30);
    for (uint32_t i = 0; i < 2 * Convproc::MAXPART / Q; ++i)
    {
        std::fill (e->far.inpdata (0), e->far.inpdata (0) + Q, 0.0f);
        e->far.process (true);
    }
    e->hasFar = true;
    return e;
}

void RoomConvolver::dispose (Engine* engine)
{
    if (engine == nullptr)
        return;

    if (engine->farStarted)
    {
        engine->far.stop_process();
        // The workers end at their next wake-up, which stop_process gives them.
        bool stopped = false;
        for (int i = 0; i < 2000 && ! (stopped = engine->far.check_stop()); ++i)
            juce::Thread::sleep (1);
        // A worker that never ends would hang the caller in cleanup: leave it its memory instead.
        if (! stopped)
            return;
        engine->far.cleanup();
    }
    delete engine;
}

void RoomConvolver::EngineDeleter::operator() (Engine* engine) const
{
    dispose (engine);
}

RoomConvolver::RoomConvolver()
{
    makeFftwPlannerThreadSafe();
}

RoomConvolver::~RoomConvolver()
{
    release();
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
    dispose (incoming.exchange (engine.release()));
}

void RoomConvolver::collectGarbage()
{
    dispose (retired.exchange (nullptr));
}

void RoomConvolver::release()
{
    dispose (incoming.exchange (nullptr));
    dispose (retired.exchange (nullptr));
    dispose (next);
    next = nullptr;
    dispose (current);
    current = nullptr;
    currentSize.store (0);
}

int RoomConvolver::getCurrentIRSize() const
{
    return currentSize.load();
}

int RoomConvolver::getPendingIRSize() const
{
    const auto* e = incoming.load();
    return e != nullptr ? e->irSize : 0;
}

void RoomConvolver::process (const float* in, float* out0, float* out1, int n, bool offline)
{
    // Take a waiting impulse once the previous hand-over is wholly done.
    if (next == nullptr && retired.load() == nullptr)
        if (auto* e = incoming.exchange (nullptr))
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
        current->run (in + done, o0, o1, len, offline);

        if (next != nullptr)
        {
            float b0[Q], b1[Q];
            next->run (in + done, b0, b1, len, offline);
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
                retired.store (current);
                current = next;
                next = nullptr;
                currentSize.store (current->irSize);
            }
        }
        done += len;
    }
}

namespace
{
    // One quantum of silence through a part: its oldest input leaves it.
    void feedSilence (Convproc& proc, bool wait)
    {
        std::fill (proc.inpdata (0), proc.inpdata (0) + Q, 0.0f);
        proc.process (wait);
    }

    void clearEngine (RoomConvolver::Engine& e, bool offline)
    {
        std::fill (std::begin (e.history), std::end (e.history), 0.0f);

        // The near part runs in this thread: enough silence empties it at once. Its ring starts
        // over, so the quantum now being filled holds no earlier input either.
        if (e.hasNear)
            for (int i = 0, quanta = std::min (e.irSize, 2 * RoomConvolver::Engine::farPart) / Q + 2; i < quanta; ++i)
                feedSilence (e.near, false);

        if (! e.hasFar)
            return;

        // zita's workers own the far part's state, so it cannot be reset under them. Offline,
        // silence is run through it, waiting for the workers, until it holds no input; in real
        // time that would stall the block, so its output is left out until the earliest input
        // has passed its last tap (with room for a late worker's stale part).
        const int span = e.irSize + 4 * Convproc::MAXPART;
        if (offline)
            for (int i = 0; i < span / Q + 1; ++i)
                feedSilence (e.far, true);
        else
            e.farMuted = span;
    }
}

void RoomConvolver::clear (bool offline)
{
    for (auto* e : { current, next })
        if (e != nullptr)
            clearEngine (*e, offline);
}
