// Note and controller events: they only set targets, counters and envelopes; the renderer plays
// them out sample by sample.
#include "OcaEngine.h"

#include <algorithm>
#include <cmath>

namespace
{
// Velocity and controller values come from a host or a page; anything non-finite counts as 0.
inline double unitValue(double v)
{
    return std::isfinite(v) ? clamp(v, 0.0, 1.0) : 0.0;
}

inline int samplesOf(double x)
{
    const double s = std::floor(x);
    return s < 0.0 ? 0 : (s > 1.0e9 ? 1000000000 : static_cast<int>(s));
}
} // namespace

double OcaEngine::velBreath(double v) const
{
    return 0.26 + 0.58 * std::pow(clamp(v, 0.0, 1.0), 0.8);
}

double OcaEngine::ctlBreath() const
{
    return p[pFloor] + (1.0 - p[pFloor]) * cc;
}

void OcaEngine::noteOn(int n, double velocity)
{
    if (! inRange(n))
        return;
    const double v = unitValue(velocity);

    const bool wasHeld = heldCount > 0;
    if (heldCount < maxHeld)
        held[heldCount++] = n;

    vel = v;
    if (p[pBreathSrc] < 0.5)
        breathT = velBreath(v);
    if (fadeLeft > 0)
        return; // the newest key starts when the panic's fade is over (endFade)

    if (wasHeld && (p[pLegato] >= 0.5 || pedal))
    {
        slurTo(n, v);
        age = std::fmin(age, 0.25 * sr);
        // A tongue stop still closing re-attacks the newest key, not the one it was set up for.
        if (closure > 0)
            pendingNote = n;
        return;
    }

    if (gate > 0.03)
    {
        gateT = 0.0;
        gateK = coef(0.003, sr);
        closure = samplesOf(sr * (0.01 + 0.01 * (1.0 - p[pTongue])));
        pendingAttack = v;
        pendingNote = n;
        clickEnv = std::fmax(clickEnv, 0.4 * p[pInc]);
        return;
    }

    // A tongue stop that has nearly closed gives way to this attack: the newest key sounds, and
    // the stop must not re-attack its own note over it.
    closure = 0;
    pendingAttack = 0.0;
    jumpTo(n);
    breathS = p[pBreathSrc] < 0.5 ? breathT : ctlBreath();
    attack(v);
}

void OcaEngine::noteOff(int n)
{
    int idx = -1;
    for (int i = heldCount - 1; i >= 0; --i)
    {
        if (held[i] == n)
        {
            idx = i;
            break;
        }
    }
    if (idx < 0)
        return;

    const bool wasTop = idx == heldCount - 1;
    for (int i = idx; i < heldCount - 1; ++i)
        held[i] = held[i + 1];
    --heldCount;
    if (fadeLeft > 0)
        return; // the fading voice is neither slurred nor released

    if (heldCount > 0)
    {
        // Releasing the key a pending tongue stop is for must not bring it back when the stop ends.
        if (closure > 0 && pendingNote == n)
        {
            bool stillHeld = false;
            for (int i = 0; i < heldCount; ++i)
                stillHeld = stillHeld || held[i] == n;
            if (! stillHeld)
                pendingNote = held[heldCount - 1];
        }
        if (wasTop)
            slurTo(held[heldCount - 1], vel);
        return;
    }

    if (closure > 0)
    {
        closure = 0;
        pendingAttack = 0.0;
    }

    const double dur = age / sr;
    double tau;
    if (dur < 0.18 || p[pRelease] < 0.05)
    {
        tau = 0.004;
        clickEnv = std::fmax(clickEnv, 0.5 * p[pInc]);
    }
    else
    {
        tau = 0.01 + 0.13 * p[pRelease] * std::fmin(1.0, dur / 0.6);
    }
    gateT = 0.0;
    gateK = 1.0 - std::exp(-1.0 / (sr * tau));

    if (tau > 0.005 && T.oct != 0 && note >= T.reg && note - 12 >= T.lo)
        rgFall = true;
}

void OcaEngine::attack(double v)
{
    const double h = clamp(v * (0.35 + 1.1 * p[pTongue]), 0.0, 1.0);
    const double ta = 0.032 * (1.0 - h) + 0.003 * h;
    gateT = 1.0;
    gateK = coef(ta / 2.2, sr);

    chiffEnv = p[pChiff] * T.chK * (0.25 + 0.75 * h);
    if (T.chAtk > 0.0)
        chR = 0.0;
    if (T.airAtk > 0.0)
    {
        tgEnv = p[pChiff] * T.chK * 1.5 * h * h;
        tgR = 0.0;
    }
    clickEnv = p[pInc] * h * h;

    // Three draws in this order; chiffF is never heard but keeps the sequence of draws.
    const double r1 = rnd();
    chiffF.set(clamp(std::exp2(lfT) * (2.2 + 1.6 * r1), 1200.0, 8000.0), 1.6, sr);
    const double r2 = rnd();
    chiffLP.set(T.chFc * (0.85 + 0.3 * r2), 0.7, sr);
    const double r3 = rnd();
    chiffT.set(T.chTf * (0.8 + 0.4 * r3), T.chQ, sr);

    growA = T.grow * h;
    rgFall = false;
    gsS = 1.0;

    age = 0.0;
    vibEnv = 0.0;
    comp = 0.5 * comp;
    sounding = true;
}

void OcaEngine::jumpTo(int n)
{
    note = n;
    lfT = noteLf(n);
    lf = lfT;
    tn = 0;
    gT = 0;
    sweepDip = 0.0;
    overC = 0.0;
    kCur = kF0;
    rgN = 0;
    rgT = 0;
    rgR = 0.0;
    rgC = 0.0;
    rgFall = false;
    rgMode = 0;
    rgW = 1.0;
    rgNext = 0;
    rgLand = 0.0;
}

void OcaEngine::control(double value)
{
    cc = unitValue(value);
}

void OcaEngine::aftertouch(double value)
{
    at = unitValue(value);
}

void OcaEngine::bend(double value)
{
    bendV = std::isfinite(value) ? clamp(value, -1.0, 1.0) : 0.0;
}

void OcaEngine::sustain(bool on)
{
    pedal = on;
}

void OcaEngine::panic()
{
    heldCount = 0;
    closure = 0;
    if (fadeLeft > 0)
        return; // a fade that started again would jump back up
    // A voice that makes no sound now can be reset at once; one that is heard fades first, since
    // cutting it within a sample clicks.
    if (std::fabs(lastVoice) < 1e-6)
    {
        resetVoice();
        return;
    }
    fadeLen = std::max(1, static_cast<int>(std::lround(0.005 * sr)));
    fadeLeft = fadeLen;
}

void OcaEngine::endFade()
{
    resetVoice();
    if (heldCount > 0)
    {
        jumpTo(held[heldCount - 1]);
        breathS = p[pBreathSrc] < 0.5 ? breathT : ctlBreath();
        attack(vel);
    }
}

void OcaEngine::resetVoice()
{
    fadeLeft = 0;
    lastVoice = 0.0;
    gate = 0.0;
    gateT = 0.0;
    amp = 0.0;
    closure = 0;
    tn = 0;
    chiffEnv = 0.0;
    puffEnv = 0.0;
    clickEnv = 0.0;
    clackEnv = 0.0;
    chR = 1.0;
    neA = 0.0;
    neB = 0.0;
    tgEnv = 0.0;
    tgR = 1.0;
    sounding = false;

    res.reset();
    res2.reset();
    for (auto& b : bowl)
        b.reset();
    for (auto& c : comb)
        c.reset();
    jetA.reset();
    jetB.reset();
    jetC.reset();
    hissF.reset();
    chiffF.reset();
    chiffLP.reset();
    chiffT.reset();
    clickF.reset();
    clackF.reset();

    gT = 0;
    sweepDip = 0.0;
    overC = 0.0;
    rgN = 0;
    rgT = 0;
    rgR = 0.0;
    rgC = 0.0;
    rgFall = false;
    rgNext = 0;
}
