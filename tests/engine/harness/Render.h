#pragma once

// Renders the engine from a script of timed events, the way block processing drives it: calls are
// split at every event, and denormal results are flushed to zero for the whole render.

#include "OcaEngine.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include <xmmintrin.h>

namespace sound
{

// Flush-to-zero and denormals-are-zero while alive, as the block's denormal guard does.
struct NoDenormals
{
    unsigned saved;
    NoDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); }
    ~NoDenormals() { _mm_setcsr(saved); }
    NoDenormals(const NoDenormals&) = delete;
    NoDenormals& operator=(const NoDenormals&) = delete;
};

struct Ev
{
    enum Kind { On, Off, Cc, At, Bend, Sus, Panic, Param };
    double t;   // seconds from the start of the render
    Kind kind;
    int n;      // note or parameter index
    double v;   // velocity or value
};

inline Ev on(double t, int n, double v = 0.8) { return { t, Ev::On, n, v }; }
inline Ev off(double t, int n) { return { t, Ev::Off, n, 0.0 }; }
inline Ev breath(double t, double v) { return { t, Ev::Cc, 0, v }; }
inline Ev touch(double t, double v) { return { t, Ev::At, 0, v }; }
inline Ev bend(double t, double v) { return { t, Ev::Bend, 0, v }; }
inline Ev pedal(double t, bool down) { return { t, Ev::Sus, 0, down ? 1.0 : 0.0 }; }
inline Ev panic(double t) { return { t, Ev::Panic, 0, 0.0 }; }
inline Ev param(double t, int index, double v) { return { t, Ev::Param, index, v }; }

inline void apply(OcaEngine& eng, const Ev& ev)
{
    switch (ev.kind)
    {
        case Ev::On: eng.noteOn(ev.n, ev.v); break;
        case Ev::Off: eng.noteOff(ev.n); break;
        case Ev::Cc: eng.control(ev.v); break;
        case Ev::At: eng.aftertouch(ev.v); break;
        case Ev::Bend: eng.bend(ev.v); break;
        case Ev::Sus: eng.sustain(ev.v > 0.5); break;
        case Ev::Panic: eng.panic(); break;
        case Ev::Param: eng.setParam(ev.n, ev.v); break;
    }
}

using Params = std::vector<std::pair<int, double>>;

// A prepared engine with every parameter applied once in table order, as the processor's first
// block after prepareToPlay does; `over` replaces defaults.
inline std::unique_ptr<OcaEngine> makeEngine(double sr, int type, const Params& over = {})
{
    auto eng = std::make_unique<OcaEngine>();
    eng->prepare(sr);
    double v[numParams];
    for (int i = 0; i < numParams; ++i)
        v[i] = paramSpecs[i].def;
    v[OcaEngine::pType] = type;
    for (const auto& [i, x] : over)
        v[i] = x;
    for (int i = 0; i < numParams; ++i)
        eng->setParam(i, v[i]);
    return eng;
}

// Events by time, those at the same time in script order.
inline void sortEvents(std::vector<Ev>& events)
{
    std::vector<std::pair<size_t, Ev>> keyed;
    for (size_t i = 0; i < events.size(); ++i)
        keyed.push_back({ i, events[i] });
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return a.second.t < b.second.t || (a.second.t == b.second.t && a.first < b.first);
    });
    for (size_t i = 0; i < events.size(); ++i)
        events[i] = keyed[i].second;
}

inline int samplePos(const OcaEngine& eng, double t)
{
    return static_cast<int>(std::lround(t * eng.sr));
}

// Renders `seconds` of audio. Events apply at their own sample; `chunk` > 0 additionally splits the
// calls every `chunk` samples. With `right` the right channel is rendered too.
inline std::vector<float> render(OcaEngine& eng, std::vector<Ev> events, double seconds, int chunk = 0,
                                 std::vector<float>* right = nullptr)
{
    NoDenormals guard;
    sortEvents(events);
    const int total = samplePos(eng, seconds);
    std::vector<float> out(static_cast<size_t>(total), 0.0f);
    if (right != nullptr)
        right->assign(static_cast<size_t>(total), 0.0f);
    size_t next = 0;
    int pos = 0;
    while (pos < total)
    {
        while (next < events.size() && samplePos(eng, events[next].t) <= pos)
            apply(eng, events[next++]);
        int end = total;
        if (next < events.size())
            end = std::min(end, samplePos(eng, events[next].t));
        if (chunk > 0)
            end = std::min(end, pos + chunk);
        eng.process(out.data() + pos, right != nullptr ? right->data() + pos : nullptr, end - pos);
        pos = end;
    }
    return out;
}

// Renders sample by sample, calling `before(index)` and `after(index)` around each one, for checks
// of engine state.
template <typename Before, typename After>
std::vector<float> renderProbed(OcaEngine& eng, std::vector<Ev> events, double seconds, Before before,
                                After after)
{
    NoDenormals guard;
    sortEvents(events);
    const int total = samplePos(eng, seconds);
    std::vector<float> out(static_cast<size_t>(total), 0.0f);
    size_t next = 0;
    for (int pos = 0; pos < total; ++pos)
    {
        while (next < events.size() && samplePos(eng, events[next].t) <= pos)
            apply(eng, events[next++]);
        before(pos);
        eng.process(out.data() + pos, nullptr, 1);
        after(pos);
    }
    return out;
}

} // namespace sound
