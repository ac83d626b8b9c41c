#pragma once

// Event scripts that walk a type through its paths: tongued and slurred notes, finger transitions,
// sweeps, register changes (octave, jump with a bend held, wide drop), a breath release in the
// upper register, controller breath, a tongued re-attack, a retune and a panic.

#include "Render.h"

namespace sound
{

inline std::vector<Ev> coverPhrase(const InstrumentType& t)
{
    const int lo = t.lo;
    return {
        on(0.00, lo + 2, 0.8),
        on(0.30, lo + 3, 0.9),   // one semitone: finger transitions
        off(0.32, lo + 2),
        on(0.60, lo + 15, 0.9),  // an octave up
        off(0.62, lo + 3),
        on(0.90, lo + 5, 0.2),   // soft and wide: a sweep
        off(0.92, lo + 15),
        bend(1.15, 0.5),
        on(1.20, lo + 14, 0.9),  // up nine with the bend held: a crossfading jump
        off(1.22, lo + 5),
        on(1.50, lo + 4, 0.9),   // down ten: a wide drop through the octave above
        off(1.52, lo + 14),
        bend(1.60, 0.0),
        touch(1.80, 0.5),
        on(2.00, lo + 16, 0.9),  // up an octave, then a breath release up there
        off(2.02, lo + 4),
        touch(2.10, 0.0),
        off(2.70, lo + 16),
        param(3.00, OcaEngine::pBreathSrc, 1.0),
        breath(3.00, 0.3),
        on(3.10, lo + 7, 0.7),
        breath(3.25, 0.6),
        breath(3.40, 1.0),
        breath(3.55, 0.8),
        param(3.60, OcaEngine::pLegato, 0.0),
        on(3.70, lo + 9, 0.8),   // legato off: a tongued re-attack
        off(3.90, lo + 7),
        off(4.00, lo + 9),
        param(4.05, OcaEngine::pBreathSrc, 0.0),
        on(4.10, lo + 2, 1.0),
        param(4.30, OcaEngine::pTuneA, 415.0),
        panic(4.60),
        on(4.70, lo, 0.5),
        off(5.00, lo),
    };
}

inline constexpr double coverSeconds = 5.6;

// A short tune for listening: tongued notes, slurs both ways, an octave leap and a long note with
// vibrato growing in, ending on a breath release.
inline std::vector<Ev> tunePhrase(const InstrumentType& t)
{
    const int r = t.lo + 3;
    std::vector<Ev> ev;
    auto note = [&](double a, double b, int n, double v) {
        ev.push_back(on(a, n, v));
        ev.push_back(off(b, n));
    };
    note(0.10, 0.40, r, 0.7);
    note(0.45, 0.75, r + 2, 0.7);
    note(0.80, 1.12, r + 4, 0.8);
    note(1.10, 1.44, r + 5, 0.8);        // slurred from the note before
    note(1.40, 1.74, r + 7, 0.8);        // slurred
    note(1.70, 2.40, r + 12, 0.9);       // slurred octave leap
    note(2.45, 2.77, r + 11, 0.6);
    note(2.75, 3.07, r + 9, 0.6);        // slurred down
    note(3.05, 3.35, r + 7, 0.6);        // slurred down
    note(3.40, 5.40, r + 4, 0.8);        // long note, vibrato grows in
    return ev;
}

inline constexpr double tuneSeconds = 6.2;

} // namespace sound
