#include "OcaEngine.h"
#include "SoundMath.h"

#include <algorithm>
#include <cmath>

// The performer layer: breath, tongue gate, turbulence, vibrato and pitch, one step per sample, and
// the block renderer that runs the three stages of every sample in order.

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

double eased(double x)
{
    return x * x * (3.0 - 2.0 * x);
}
} // namespace

void OcaEngine::process(float* L, float* R, int n)
{
    if (n <= 0 || L == nullptr)
        return;
    // A panic's fade resets the voice between two samples; what follows is rendered as a run of
    // its own, with its coefficients and filter lanes taken afresh.
    while (n > 0)
    {
        const bool fading = fadeLeft > 0;
        const int run = fading ? std::min(n, fadeLeft) : n;
        renderRun(L, R, run);
        if (fading && fadeLeft == 0)
            endFade();
        L += run;
        if (R != nullptr)
            R += run;
        n -= run;
    }
}

void OcaEngine::renderRun(float* L, float* R, int n)
{
    CallCoefs c;
    makeCoefs(c);
    if (c.out != outTarget)
    {
        // A new volume glides in over 20 ms rather than stepping at the block; a voice that makes
        // no sound takes it at once.
        outTarget = c.out;
        if (std::fabs(lastVoice) < 1e-6)
        {
            outGain = outTarget;
            outLeft = 0;
        }
        else
        {
            outLeft = std::max(1, static_cast<int>(std::lround(0.02 * sr)));
            outStep = (outTarget - outGain) / outLeft;
        }
    }
    lookSm = std::nan("");   // the type or tuning may have changed since the last call
    SampleVals s;
    NoiseLanes nl;
    makeLanes(nl);

    for (int i = 0; i < n; ++i)
    {
        performerStep(c, s);
        if (controlStep())
        {
            nl.g.loadTuning();
            nl.comb.loadTuning();
        }
        const double voice = synthStep(c, s, nl);
        lastVoice = voice;
        if (outLeft > 0)
        {
            --outLeft;
            outGain = outLeft > 0 ? outGain + outStep : outTarget;
        }
        double y = voice * outGain;
        if (fadeLeft > 0)
        {
            // Half a cosine from 1 to 0: no step at either end.
            --fadeLeft;
            y *= 0.5 * (1.0 + std::cos(pi * (fadeLen - fadeLeft) / fadeLen));
        }
        const float x = static_cast<float>(y);
        L[i] = x;
        if (R != nullptr)
            R[i] = x;
    }
    nl.g.store();
    nl.comb.store();
}

void OcaEngine::makeCoefs(CallCoefs& c) const
{
    // Parameters, bend and type are sampled once per call; block processing splits calls at
    // every event, so a controller still acts at its own sample.
    c.kB = coef(p[pBreathSrc] < 0.5 ? 0.05 : 0.012, sr);
    c.kSlow = coef(1.0 / (twoPi * 3.0), sr);
    c.kMid = coef(1.0 / (twoPi * 18.0), sr);
    c.kFast = coef(1.0 / (twoPi * 90.0), sr);
    // Each band's spread stays the same whatever its corner and the sample rate.
    c.nSlow = 0.58 * std::sqrt((2.0 - c.kSlow) / c.kSlow);
    c.nMid = 0.58 * std::sqrt((2.0 - c.kMid) / c.kMid);
    c.nFast = 0.58 * std::sqrt((2.0 - c.kFast) / c.kFast);
    c.dVibIn = coef(0.7, sr);
    c.kGs = coef(0.004, sr);
    c.kComp = coef(0.16, sr);
    c.dOver = std::exp(-1.0 / (0.07 * sr));
    c.sensC = 110.0 * p[pSens] * T.sens;
    c.lfA = std::log2(p[pTuneA]);
    c.bendC = 100.0 * bendV * p[pBendRange];
    c.hole = std::min(1.0, std::abs(c.bendC) / 200.0);

    c.kUp = coef(0.004, sr);
    c.kDn = coef(0.006, sr);
    c.dDip = std::exp(-1.0 / (0.018 * sr));
    c.kG = coef(1.0 / (twoPi * T.glp), sr);
    c.kAirA = coef(T.airAtk / 3.36, sr);
    c.kAirR = coef(0.003, sr);
    c.kTg = coef(0.0015 / 2.2, sr);
    c.dTg = std::exp(-1.0 / (T.tgD * sr + 1.0));
    c.kChR = coef(T.chAtk / 2.2, sr);
    c.dChiff = std::exp(-1.0 / (0.02 * sr));
    c.dPuff = std::exp(-1.0 / (0.025 * sr));
    c.dClick = std::exp(-1.0 / (0.0018 * sr));
    c.dClack = std::exp(-1.0 / (0.006 * sr));
    c.kJ = coef(1.0 / (twoPi * T.jitHz), sr);
    c.nJ = 1.73 * std::sqrt((2.0 - c.kJ) / c.kJ);
    c.out = 0.8 * p[pVol] * p[pVol];
    c.ny = 0.45 * sr;
    c.invSr = 1.0 / sr;
    c.noiseTK = p[pNoise] * T.noise;
    c.dynK = 0.7 * T.dyn;
    c.invThrW = 1.0 / T.thrW;
    double gain = T.jet != 0 ? T.combG : 1.0;
    for (int k = 0; k < NC; ++k)
    {
        c.combGain[k] = gain;
        gain *= T.combA;
    }
}

void OcaEngine::performerStep(const CallCoefs& c, SampleVals& s)
{
    // Breath.
    const double bT = p[pBreathSrc] < 0.5 ? breathT : ctlBreath();
    breathS += (bT - breathS) * c.kB;

    // Tongue gate; a tongue stop closes whatever the target says and then starts its note.
    if (closure > 0)
    {
        gate += (0.0 - gate) * gateK;
        closure -= 1;
        if (closure == 0)
        {
            jumpTo(pendingNote);
            attack(pendingAttack);
        }
    }
    else
    {
        gate += (gateT - gate) * gateK;
    }
    if (gate < 1e-5 && gateT == 0.0)
    {
        gate = 0.0;
        sounding = false;
    }

    // Turbulence: three bands of smoothed noise from one draw.
    const double w = 2.0 * rnd() - 1.0;
    s.w = w;
    tSlow += (w - tSlow) * c.kSlow;
    tMid += (w - tMid) * c.kMid;
    tFast += (w - tFast) * c.kFast;

    // Vibrato: a pulsing of the breath, delayed on long notes.
    if (sounding)
        age += 1.0;
    const double vibTarget = age > 0.3 * sr ? p[pAutoVib] : 0.0;
    vibEnv += (vibTarget - vibEnv) * c.dVibIn;
    const double depth = std::min(1.0, p[pVib] + at + 0.6 * vibEnv);
    vibPh += p[pVibRate] * (1.0 + 0.06 * tSlow * c.nSlow) * c.invSr;
    if (vibPh >= 1.0)
        vibPh -= 1.0;
    double vibSin, vibCos;
    sinCos2Pi(vibPh, vibSin, vibCos);
    const double vib = (depth + (T.vibK - 1.0) * depth * depth * depth) * vibSin;
    const double mod = 1.0 + 0.09 * vib + 0.018 * tSlow * c.nSlow + 0.006 * tMid * c.nMid;
    e = std::max(0.0, breathS * gate * mod);

    // On a release only a share of the closing gate reaches the pitch.
    gsS += ((gateT > 0.0 ? 1.0 : T.relPitch) - gsS) * c.kGs;
    const double ep = gsS == 1.0 ? e : std::max(0.0, breathS * (1.0 - gsS * (1.0 - gate)) * mod);

    // Finger transitions: step the target through the queued passing pitches.
    if (tn > 0)
    {
        if (tTimer <= 0)
        {
            lfT = tq[ti];
            tTimer = td[ti];
            ti += 1;
            if (ti >= tn)
                tn = 0;
        }
        else
        {
            tTimer -= 1;
        }
    }

    // A note released in the upper register falls back an octave as the breath dies.
    if (rgFall && rgT == 0 && gateT == 0.0 && gate < 0.5)
    {
        rgFall = false;
        regTo(note - 12, 0.0, 0);
    }

    // Hold at the passing note of a wide drop, then the closing octave fall.
    if (rgNext != 0 && rgT == 0)
    {
        if (rgWait < rgHoldS)
        {
            rgWait += 1;
            sweepDip = rgHoldDip;
        }
        else
        {
            const int target = rgNext;
            rgNext = 0;
            regTo(target, vel, 2);
        }
    }

    // Pitch motion: a register change, else a sweep, else the glide.
    if (rgT > 0)
    {
        const int k = rgN + 1;
        rgN = k;
        if (k <= rgP)
        {
            const double x = static_cast<double>(k) / rgP;
            const double u2 = eased(x);
            rgC = rgPushC * u2;
            sweepDip = rgSag * u2;
        }
        else
        {
            if (rgMode != 0 && k == rgP + 1)
            {
                // Freeze the old note as a second voice at the frequency it last sounded (bend,
                // breath and push included), so that it does not jump at the freeze.
                oPh = phase;
                oF = f;
                oG = levAt(lf);
                for (int i = 0; i < NH; ++i)
                    hB[i] = hA[i];
                lf = rgB;
                rgC = 0.0;
                forceUpd = true;
            }
            const double x = static_cast<double>(k - rgP) / (rgT - rgP);
            const double u2 = eased(x);
            if (rgMode != 0)
            {
                rgW = u2;
            }
            else
            {
                rgR = rgDir > 0 ? u2 : 1.0 - u2;
                rgC = rgPushC * (1.0 - u2);
                lf = rgA + (rgB - rgA) * u2;
            }
            sweepDip = 1.0 - (1.0 - rgDip * std::sin(pi * x)) * (1.0 - rgSag * (1.0 - u2))
                                 * (1.0 - rgRise * u2);
            if (k >= rgT)
                regFinish();
        }
        s.holeS = c.hole;
    }
    else if (gT > 0)
    {
        gN += 1;
        const double x = static_cast<double>(gN) / gT;
        double q;
        if (x < gJt)
        {
            // The first finger's quick step off the note.
            const double u2 = x / gJt;
            q = gJq * eased(u2);
        }
        else
        {
            const double u2 = std::pow((x - gJt) / (1.0 - gJt), gGam);
            double acc = 0.0;
            q = 1.0;
            for (int sg = 0; sg < gSeg; ++sg)
            {
                if (u2 <= acc + gW[sg] || sg == gSeg - 1)
                {
                    q = (sg + std::min(1.0, (u2 - acc) / gW[sg])) / gSeg;
                    break;
                }
                acc += gW[sg];
            }
            q = gJq + (1.0 - gJq) * q;
        }
        lf += (gA + (gB - gA) * q - lf) * gK;
        const double arc = std::sin(pi * x);
        s.holeS = c.hole + gHole * arc;
        sweepDip = gDip * arc;
        const double x2 = x * x;
        overC = gOver * x2 * x2;
        if (gN >= gT)
        {
            gT = 0;
            sweepDip = 0.0;
        }
    }
    else
    {
        lf += (lfT - lf) * kCur;
        s.holeS = c.hole;
    }

    // Breath raises the pitch; the player corrects most of it, late and judged from the smoothed
    // breath.
    const double sm = 69.0 + 12.0 * (lf - c.lfA);
    if (sm != lookSm)
    {
        // The look-ups depend on the base pitch alone, which a held note keeps exactly.
        lookSm = sm;
        lookSens = T.sensCount == 0 ? 1.0 : typeSensAt(T, sm);
        typeLevelsAt(T, sm, lookGain, lookNz);
    }
    const double sc = T.sensCount == 0 ? c.sensC : c.sensC * lookSens;
    comp += (-sc * (breathS - T.bRef) * p[pSkill] * 0.85 - comp) * c.kComp;
    double cents = sc * (ep - T.bRef) + comp + c.bendC + overC + rgC;
    overC *= c.dOver;
    if (e > T.obE)
    {
        const double over = e - T.obE;
        cents += 900.0 * over * over + 25.0 * tFast * c.nFast * over;
    }
    cents += 1.2 * tMid * c.nMid;
    f = std::exp2(lf + cents * (1.0 / 1200.0));

    // The note's level factors, from the base pitch of this very sample.
    s.noteGain = lookGain;   // without a level table: 0.72 + 0.4 u and 1
    s.nz = lookNz;
}
