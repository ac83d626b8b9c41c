#include "RoomConvolver.h"

#include <algorithm>
#include <cstring>

#include <pthread.h>
#include <sched.h>
#include <zita-convolver.h>

namespace
{
    constexpr int Q = RoomConvolver::headSize;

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
    Convproc tail;
    bool hasTail = false, tailStarted = false;
    int irSize = 0;
    float head[2][Q] {};
    // The previous quantum's input, then the current one's.
    float history[2 * Q] {};
    int pos = 0;
    // zita's output holds a finished quantum only after the first full one went in.
    bool tailReady = false;

    // n samples, all inside the current quantum.
    void run (const float* in, float* o0, float* o1, int n, bool wait)
    {
        float* x = history + Q + pos;
        std::copy (in, in + n, x);

        float* outs[2] = { o0, o1 };
        for (int c = 0; c < 2; ++c)
        {
            float* o = outs[c];
            // The tail for this quantum was finished at the end of the previous one.
            if (tailReady)
                std::copy (tail.outdata (static_cast<uint32_t> (c)) + pos, tail.outdata (static_cast<uint32_t> (c)) + pos + n, o);
            else
                std::fill (o, o + n, 0.0f);
            for (int k = 0; k < Q; ++k)
                juce::FloatVectorOperations::addWithMultiply (o, x - k, head[c][k], n);
        }

        if (hasTail)
            std::copy (in, in + n, tail.inpdata (0) + pos);

        pos += n;
        if (pos == Q)
        {
            if (hasTail)
            {
                tail.process (wait);
                tailReady = true;
            }
            std::copy (history + Q, history + 2 * Q, history);
            pos = 0;
        }
    }
};

RoomConvolver::EnginePtr RoomConvolver::build (const juce::AudioBuffer<float>& impulse)
{
    EnginePtr e (new Engine());
    const int n = impulse.getNumSamples();
    const int channels = impulse.getNumChannels();
    if (n < 1 || channels < 1)
        return e;

    e->irSize = n;
    for (int c = 0; c < 2; ++c)
    {
        const float* h = impulse.getReadPointer (std::min (c, channels - 1));
        std::copy (h, h + std::min (n, Q), e->head[c]);
    }

    if (n <= Q)
        return e;

    // Tap Q of the impulse is tap 0 of the tail: the tail's output for one quantum is the room's
    // for the next.
    const auto tailSize = static_cast<uint32_t> (n - Q);
    e->tail.set_options (Convproc::OPT_LATE_CONTIN);
    if (e->tail.configure (1, 2, tailSize, Q, Q, Convproc::MAXPART, 0.0f) != 0)
        return e;

    std::vector<float> taps (tailSize);
    for (int c = 0; c < 2; ++c)
    {
        const float* h = impulse.getReadPointer (std::min (c, channels - 1));
        std::copy (h + Q, h + n, taps.begin());
        e->tail.impdata_create (0, static_cast<uint32_t> (c), 1, taps.data(), 0, static_cast<int32_t> (tailSize));
    }

    const bool rt = realTimeGranted();
    const int policy = rt ? SCHED_FIFO : SCHED_OTHER;
    const int priority = rt ? sched_get_priority_min (SCHED_FIFO) + 8 : 0;
    if (e->tail.start_process (priority, policy) != 0)
    {
        e->tail.cleanup();
        return e;
    }
    e->tailStarted = true;

    // A worker marks itself running only once its thread has started: one driven or stopped
    // before then misses its turns (zita does not wait for it). Give the workers time to start,
    // then run a period of the longest partition on silence, waiting for each level.
    juce::Thread::sleep (30);
    for (uint32_t i = 0; i < 2 * Convproc::MAXPART / Q; ++i)
    {
        std::fill (e->tail.inpdata (0), e->tail.inpdata (0) + Q, 0.0f);
        e->tail.process (true);
    }
    e->tailReady = true;
    e->hasTail = true;
    return e;
}

void RoomConvolver::dispose (Engine* engine)
{
    if (engine == nullptr)
        return;

    if (engine->tailStarted)
    {
        engine->tail.stop_process();
        // The workers end at their next wake-up, which stop_process gives them.
        bool stopped = false;
        for (int i = 0; i < 2000 && ! (stopped = engine->tail.check_stop()); ++i)
            juce::Thread::sleep (1);
        // A worker that never ends would hang the caller in cleanup: leave it its memory instead.
        if (! stopped)
            return;
        engine->tail.cleanup();
    }
    delete engine;
}

void RoomConvolver::EngineDeleter::operator() (Engine* engine) const
{
    dispose (engine);
}

RoomConvolver::RoomConvolver() = default;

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
