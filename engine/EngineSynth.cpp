#include "OcaEngine.h"
#include "SoundMath.h"

#include <algorithm>
#include <cmath>

// Sample synthesis: tone amplitude, the phase-locked partial oscillator, the old note of a
// crossfading jump, breath noise through the type's resonances, hiss, chiff, clicks and taps.

namespace
{
constexpr double BW = 0.8; // gain of the inner cavity modes

double eased(double x)
{
    return x * x * (3.0 - 2.0 * x);
}

// The comb resonances in order, each scaled by its gain, added to sum one by one.
double combSum(SvfLanes& bank, int combs, double x, const double* gain, double sum)
{
    if (combs == OcaEngine::NC)
    {
        alignas(16) double o[SvfLanes::N];
        bank.bpAll(x, o);
        const double t0 = o[0] * gain[0] + o[1] * gain[1];
        const double t1 = o[2] * gain[2] + o[3] * gain[3];
        const double t2 = o[4] * gain[4] + o[5] * gain[5];
        const double t3 = o[6] * gain[6] + o[7] * gain[7];
        sum += (t0 + t1) + (t2 + t3);
    }
    else
    {
        for (int k = 0; k < combs; ++k)
            sum += bank.bp(k, x) * gain[k];
    }
    return sum;
}
} // namespace

void OcaEngine::makeLanes(NoiseLanes& nl)
{
    // The filters that the type's flags run, in the order their outputs are added.
    if (T.jet != 0 || T.comb != 0)
        for (int k = 0; k < NC; ++k)
            nl.comb.add(comb[k]);
    if (T.jet == 0 && T.comb == 0)
    {
        nl.res = nl.g.count;
        nl.g.add(res);
        nl.g.add(res2);
    }
    if (T.bowl != 0)
    {
        nl.bowl = nl.g.count;
        for (int k = 0; k < 3; ++k)
            nl.g.add(bowl[k]);
    }
    if (T.jet == 0)
    {
        nl.hiss = nl.g.count;
        nl.g.add(hissF);
    }
}

double OcaEngine::synthStep(const CallCoefs& c, const SampleVals& s, NoiseLanes& nl)
{
    // The tone speaks once the breath passes the threshold.
    const double xo = (e - T.thr) * c.invThrW;
    const double onset = xo <= 0.0 ? 0.0 : (xo >= 1.0 ? 1.0 : eased(xo));
    // The two powers of the breath from one logarithm.
    double eTone = 0.0, eNoise = 0.0;
    if (e > 0.0)
    {
        const double ln = std::log(e);
        eTone = std::exp(c.dynK * ln);
        eNoise = std::exp(1.3 * ln);
    }
    const double aT = onset * eTone * (1.0 - 0.25 * s.holeS) * (1.0 - dip) * (1.0 - sweepDip);
    amp += (aT - amp) * (aT > amp ? c.kUp : c.kDn);
    dip *= c.dDip;

    phase += f * c.invSr;
    if (phase >= 1.0)
        phase -= std::floor(phase);
    double s1, c1;
    sinCos2Pi(phase, s1, c1);

    // All partials from one sine and cosine: sin((k+1)x) = 2 cos(x) sin(kx) - sin((k-1)x).
    const double twoC1 = 2.0 * c1;
    double tone = hA[0] * s1;
    double sPrev = 0.0;
    double sCur = s1;
    if (T.jit == 0.0)
    {
        // Four interleaved runs of the same recurrence at four times the angle,
        // sin((k+4)x) = 2 cos(4x) sin(kx) - sin((k-4)x), started from sin(-3x) .. sin(4x): a
        // quarter of the dependent steps. Partials come in fours; those at and above hTop are 0.
        const double s2 = twoC1 * s1;
        const double s3 = twoC1 * s2 - s1;
        const double s4 = twoC1 * s3 - s2;
        const double twoC2 = twoC1 * twoC1 - 2.0;
        const double twoC4 = twoC2 * twoC2 - 2.0;
        const Pair c4 = { twoC4, twoC4 };
        Pair lo = { s1, s2 }, hi = { s3, s4 };         // sin x .. sin 4x
        Pair pLo = { -s3, -s2 }, pHi = { -s1, 0.0 };   // sin -3x .. sin 0
        Pair accLo = loadPair(hA) * lo;
        Pair accHi = loadPair(hA + 2) * hi;
        for (int k = 4; k < hTop; k += 4)
        {
            const Pair nLo = c4 * lo - pLo;
            const Pair nHi = c4 * hi - pHi;
            pLo = lo;
            pHi = hi;
            lo = nLo;
            hi = nHi;
            accLo += loadPair(hA + k) * lo;
            accHi += loadPair(hA + k + 2) * hi;
        }
        tone = (accLo[0] + accLo[1]) + (accHi[0] + accHi[1]);
    }
    else
    {
        jN += ((2.0 * rnd() - 1.0) - jN) * c.kJ;
        const double jn = jN * c.nJ * T.jit;
        for (int k = 1; k < hTop; ++k)
        {
            const double sNext = twoC1 * sCur - sPrev;
            sPrev = sCur;
            sCur = sNext;
            tone += hA[k] * sNext * (1.0 + jn * (k < 4 ? k / 4.0 : 1.0));
        }
    }
    tone *= amp * s.noteGain;

    // The old note of a jump keeps its frozen pitch, colour and level and shares the new note's
    // amplitude while the two crossfade.
    if (rgMode != 0 && rgT > 0 && rgN > rgP)
    {
        oPh += oF * c.invSr;
        if (oPh >= 1.0)
            oPh -= std::floor(oPh);
        double os, oc;
        sinCos2Pi(oPh, os, oc);
        const double twoOc = 2.0 * oc;
        double ot = hB[0] * os;
        double oPrev = 0.0;
        double oCur = os;
        for (int k = 1; k < NH; ++k)
        {
            const double oNext = twoOc * oCur - oPrev;
            oPrev = oCur;
            oCur = oNext;
            ot += hB[k] * oNext;
        }
        tone = tone * rgW + ot * amp * oG * (1.0 - rgW);
    }

    // Breath source: dense noise pulsed by the tone, or sparse grains whose density follows the
    // breath and stutters with the turbulence.
    double g;
    if (T.smooth != 0)
    {
        g = (2.0 * rnd() - 1.0) * (1.0 + T.smoothMod * s1);
    }
    else
    {
        const double prob =
            std::min(1.0, (350.0 + 2400.0 * e) * std::exp(1.4 * tMid * c.nMid) * c.invSr);
        g = 0.0;
        if (rnd() < prob)
            g = (2.0 * rnd() - 1.0) / std::sqrt(prob);
        g = (0.8 * g + 0.2 * s.w) * (1.0 + 0.75 * s1);
    }
    gLp += (g - gLp) * c.kG;
    g = gLp;

    const double noiseK = c.noiseTK * s.nz;
    double ne = eNoise * noiseK * (1.0 + 1.5 * s.holeS + 2.5 * puffEnv);
    if (T.airAtk > 0.0)
    {
        neA += (ne - neA) * (ne > neA ? c.kAirA : c.kAirR);
        neB += (neA - neB) * (neA > neB ? c.kAirA : c.kAirR);
        ne = neB;
        if (tgEnv > 1e-4)
        {
            ne += std::sqrt(e) * noiseK * T.tgK * tgEnv * tgR;
            tgEnv *= c.dTg;
            tgR += (1.0 - tgR) * c.kTg;
        }
    }

    // A resonance at or above the top frequency is neither run nor added; its state waits.
    int combs = NC;
    if (!(NC * f < c.ny))
    {
        combs = 0;
        while (combs < NC && (combs + 1) * f < c.ny)
            ++combs;
    }
    double sig = 0.0;
    if (T.jet != 0)
    {
        const double gj = jetC.lp(jetB.hp(jetA.bp(g)));
        double sum = gj * T.jetG;
        sum = combSum(nl.comb, combs, gj, c.combGain, sum);
        sig = sum * ne;
    }
    else if (T.comb != 0)
    {
        const double sum = combSum(nl.comb, combs, g, c.combGain, 0.0);
        sig = T.combG * ne * sum;
    }
    alignas(16) double gb[SvfLanes::N];
    if (nl.g.count > 0)
        nl.g.bpUsed(g, gb);
    if (nl.res >= 0)
        sig = gb[nl.res] * 1.3 * ne + gb[nl.res + 1] * 0.025 * ne;
    if (nl.bowl >= 0)
        sig += (gb[nl.bowl] * 0.12 + gb[nl.bowl + 1] * 0.07 + gb[nl.bowl + 2] * 0.04) * BW * ne;
    if (nl.hiss >= 0)
        sig += gb[nl.hiss] * 0.003 * p[pNoise] * T.hiss * e * e * (1.0 + puffEnv)
               * (T.hissNz != 0 ? s.nz : 1.0);

    // Chiff of a tongued attack.
    if (chiffEnv > 1e-4)
    {
        sig += chiffT.bp(chiffLP.lp(s.w)) * T.chB * chiffEnv * chR * std::min(1.0, 2.0 * e);
        chiffEnv *= c.dChiff;
        chR += (1.0 - chR) * c.kChR;
    }
    puffEnv *= c.dPuff;

    // Tongue click and finger tap on the body.
    double cl = 0.0;
    if (clickEnv > 1e-4)
    {
        cl += clickF.bp(s.w) * 0.05 * clickEnv;
        clickEnv *= c.dClick;
    }
    if (clackEnv > 1e-4)
    {
        cl += clackF.bp(s.w * clackEnv) * 0.25;
        clackEnv *= c.dClack;
    }

    return tone + sig + cl * T.incG;
}
