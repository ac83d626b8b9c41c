// Moving from one note to the next without a new tongue stroke: register changes (the overblowing
// types), uneven finger-by-finger sweeps, and quick finger transitions. Every random value is one
// draw, taken in a fixed order, so the same events give the same voice.
#include "OcaEngine.h"

#include <cmath>

namespace
{
inline int samplesOf(double x)
{
    const double s = std::floor(x);
    return s < 0.0 ? 0 : (s > 1.0e9 ? 1000000000 : static_cast<int>(s));
}

inline double fracDb(double db)
{
    return 1.0 - std::pow(10.0, -db / 20.0);
}
} // namespace

void OcaEngine::slurTo(int n, double v)
{
    // A register change still running would leave the oscillator in the other octave (an upward
    // change sits an octave below its target); finish it so the slur starts from the sounding note.
    regFinish();

    const double a = lfT;
    const double b = noteLf(n);
    const double semis = 12.0 * std::fabs(b - lf);
    const int iv = std::abs(n - note);
    const double s = p[pSlop];

    if (rgNext != 0)
    {
        rgNext = 0;
        sweepDip = 0.0;
    }

    if (T.oct != 0 && (iv >= 12 || (iv >= 3 && v >= T.slideV)))
    {
        regTo(n, v, 0);
        return;
    }

    if (v < T.slideV || semis > 1.5)
    {
        const double sv = T.slideV;
        const double sw = T.slideW;
        const double tq = (0.022 + 0.018 * clamp((semis - 6.0) / 6.0, 0.0, 1.0))
                          * (1.0 - 0.4 * clamp((v - sv) / sw, 0.0, 1.0)) * T.slurK;
        const double ts = 0.9 * std::pow(std::fmax(semis, 1.0) / 12.0, 0.7);
        const double dur = v >= sv ? tq : tq * std::pow(ts / tq, (sv - v) / sv);

        gSeg = 2 + static_cast<int>(std::floor(3.0 * rnd()));
        tn = 0;
        lfT = b;
        gA = lf;
        gB = b;
        gT = samplesOf(sr * dur);
        if (gT < 1)
            gT = 1;
        gN = 0;

        gK = coef(clamp(0.12 * dur, 0.003, 0.03), sr);
        kCur = gK;

        double sum = 0.0;
        for (int i = 0; i < gSeg; ++i)
        {
            gW[i] = 0.35 + 1.3 * rnd();
            sum += gW[i];
        }
        for (int i = 0; i < gSeg; ++i)
            gW[i] /= sum;

        gGam = 0.6 + 0.7 * rnd();

        if (semis > 3.0)
        {
            gJq = (0.8 + 1.2 * rnd()) / semis;
            gJt = std::fmin(0.35, (0.012 + 0.012 * rnd()) / dur);
        }
        else
        {
            gJq = 0.0;
            gJt = 0.0;
        }

        gHole = 0.6 * clamp((sv - v) / 0.4, 0.0, 1.0);
        const double port = clamp((sv - v) / sv, 0.0, 1.0);
        const bool up = b > gA;
        const double pd = T.slurDip * (1.0 - port) * clamp((semis - 1.5) / 2.0, 0.0, 1.0);

        gOver = 8.0 + 17.0 * rnd();
        if (! up)
            gOver = -gOver;

        const double lvl = up ? 0.5 + 4.0 * port + 2.0 * clamp((semis - 9.0) / 3.0, 0.0, 1.0) + pd
                              : 6.0 + 3.0 * port + 0.5 * pd;
        gDip = fracDb(lvl);

        puffEnv = std::fmax(puffEnv, 0.3);
        if (b < gA)
        {
            clackEnv = p[pInc] * (0.4 + 0.4 * rnd());
            clackF.reset();
        }
        note = n;
        return;
    }

    // Quick narrow slur: fingers land out of step, so one or two passing pitches sound briefly.
    gT = 0;
    kCur = kF0;
    int k = 0;
    const double r = rnd();
    if (r < 0.25 + 0.6 * s)
        k = rnd() < 0.55 * s ? 2 : 1;
    for (int i = 0; i < k; ++i)
    {
        const double u = -0.3 + 1.6 * rnd();
        tq[i] = a + u * (b - a);
        td[i] = samplesOf(sr * (0.002 + 0.016 * s * rnd()));
    }
    tq[k] = b;
    td[k] = 0;
    tn = k + 1;
    ti = 0;
    tTimer = 0;

    dip = std::fmax(dip, 0.08 + 0.22 * s * std::fabs(b - a) * 3.0);
    puffEnv = std::fmax(puffEnv, 0.4 + 0.6 * s);
    if (b < a)
    {
        clackEnv = p[pInc] * (0.5 + 0.5 * rnd());
        clackF.reset();
    }
    note = n;
}

void OcaEngine::regTo(int n, double v, int stage)
{
    const double b = noteLf(n);
    const bool up = n > note;
    const int iv = std::abs(n - note);

    regFinish();
    if (rgNext != 0)
    {
        rgNext = 0;
        sweepDip = 0.0;
    }
    tn = 0;
    gT = 0;
    kCur = kF0;
    overC = 0.0;
    rgLand = 0.0;
    rgRise = 0.0;

    const double c = clamp(v, 0.0, 1.0);

    // A wide drop the instrument can also play an octave higher: first to that octave, hold, then
    // fall by the octave (the second stage is started by the renderer after the hold).
    if (stage == 0 && ! up && iv >= T.leapLo && iv != 12 && n + 12 <= T.hi)
    {
        rgHoldDip = fracDb(10.0 + 4.0 * rnd());
        regTo(n + 12, v, 1);
        rgRise = rgHoldDip;
        rgNext = n;
        rgWait = 0;
        rgHoldS = samplesOf(sr * (0.012 + 0.02 * (1.0 - c)) * (0.7 + 0.6 * rnd()));
        return;
    }

    rgMode = iv != 12 ? 1 : 0;
    rgW = rgMode != 0 ? 0.0 : 1.0;

    double push = 0.0;
    double x = 0.0;
    if (rgMode != 0 && (iv < T.leapLo || (up && iv < 12)))
    {
        // Handover to a neighbouring register note.
        const bool big = iv >= T.leapLo;
        push = big ? 0.015 : 0.0;
        rgPushC = big ? 4.0 + 5.0 * rnd() : 0.0;
        rgSag = 0.0;
        const double d = big ? 4.0 + 3.0 * rnd() : 6.0 + 4.0 * rnd();
        rgDip = fracDb(d);
        x = big ? 0.015 + 0.025 * rnd() : 0.008 + 0.006 * rnd();
        rgDir = up ? 1 : -1;
        rgA = lf;
        rgB = b;
        rgR = 0.0;
    }
    else if (rgMode != 0)
    {
        // Wide leap up past the octave, or down without passing through the upper octave.
        if (up)
        {
            push = (0.008 + 0.045 * (1.0 - c)) * (0.7 + 0.6 * rnd());
            rgPushC = 30.0 + 30.0 * rnd();
            rgSag = 0.0;
            rgDip = 0.0;
        }
        else
        {
            push = (0.012 + 0.08 * (1.0 - c)) * (0.7 + 0.6 * rnd());
            rgPushC = -(25.0 + 25.0 * rnd());
            rgSag = fracDb(T.sagDb);
            rgDip = fracDb(3.0 + 3.0 * rnd());
        }
        x = 0.025 + 0.015 * rnd();
        rgDir = up ? 1 : -1;
        rgA = lf;
        rgB = b;
        rgR = 0.0;
    }
    else if (up)
    {
        // Octave up: the oscillator stays an octave below the target and the even partials take over.
        push = (0.008 + 0.045 * (1.0 - c)) * (0.7 + 0.6 * rnd());
        x = 0.025 + 0.015 * rnd();
        rgDir = 1;
        rgA = lf;
        rgB = b - 1.0;
        rgPushC = 30.0 + 30.0 * rnd();
        rgDip = 0.0;
        rgSag = 0.0;
        rgR = 0.0;
    }
    else
    {
        // Octave down: the oscillator drops at once, phase-continuous, and the upper series fades.
        const bool sag = v > 0.0 && stage != 2;
        push = sag ? (0.012 + 0.08 * (1.0 - c)) * (0.7 + 0.6 * rnd()) : 0.0;
        x = (0.03 + 0.015 * rnd()) * (v > 0.0 ? 1.0 : 0.8);
        lf = lf - 1.0;
        phase = 0.5 * phase;
        rgDir = -1;
        rgA = lf;
        rgB = b;
        rgPushC = sag ? -(25.0 + 25.0 * rnd()) : 0.0;
        rgR = 1.0;
        rgSag = sag ? fracDb(T.sagDb) : (stage == 2 ? rgHoldDip : 0.0);
        if (v > 0.0)
        {
            const double d = stage == 2 ? 2.0 + 3.0 * rnd() : 3.0 + 3.0 * rnd();
            rgDip = fracDb(d);
        }
        else
        {
            rgDip = 0.0;
        }
        if (stage == 2)
            rgLand = -(30.0 + 60.0 * rnd());
        forceUpd = true;
    }

    rgP = samplesOf(sr * push);
    int len = samplesOf(sr * x);
    if (len < 1)
        len = 1;
    rgT = rgP + len;
    rgN = 0;
    rgC = 0.0;
    lfT = b;
    note = n;
}

void OcaEngine::regFinish()
{
    if (rgT == 0)
        return;
    if (rgMode != 0)
    {
        lf = rgB;
        rgMode = 0;
        rgW = 1.0;
    }
    else if (rgDir > 0)
    {
        lf = rgB + 1.0;
        const double ph = 2.0 * phase;
        phase = ph - std::floor(ph);
    }
    else
    {
        lf = rgB;
    }
    rgN = 0;
    rgT = 0;
    rgR = 0.0;
    rgC = 0.0;
    sweepDip = rgNext != 0 ? rgHoldDip : 0.0;
    forceUpd = true;
    if (rgLand != 0.0)
    {
        overC = rgLand;
        rgLand = 0.0;
    }
}
