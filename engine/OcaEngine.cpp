/*
 * Sets up and retunes the voice. The constructor and prepare() put every field back to its start
 * state for a sample rate, setType() copies the chosen instrument record and retunes the filters
 * that depend on it, and setParam() stores clamped values and keeps the oscillator pitch in step
 * with type and tuning. Pitch is carried as log2 of frequency: noteLf and noteOfLf convert between
 * that and note numbers at the current tuning, and the level and sensitivity look-ups go through
 * noteOfLf into the type's tables. gateK, kF0 and the filter settings are computed from sr here.
 */
#include "OcaEngine.h"

#include <cmath>

OcaEngine::OcaEngine()
{
    for (int i = 0; i < numParams; ++i)
        p[i] = paramSpecs[i].def;
    // prepare() writes the defaults into p again and derives every rate-dependent coefficient, so
    // a freshly built engine is set for 48 kHz.
    prepare(48000.0);
}

void OcaEngine::prepare(double sampleRate)
{
    sr = sampleRate;
    // Parameter values set before a prepare() call are replaced by the defaults here.
    for (int i = 0; i < numParams; ++i)
        p[i] = paramSpecs[i].def;
    // A fixed seed makes rnd() repeat the same sequence after every prepare().
    seed = 7;

    heldCount = 0;
    pedal = false;
    cc = 0.5;
    at = 0.0;
    bendV = 0.0;
    vel = 0.7;

    breathT = 0.0;
    breathS = 0.0;
    gate = 0.0;
    gateT = 0.0;
    gateK = coef(0.01, sr);
    pendingAttack = 0.0;
    closure = 0;
    note = 72;

    // 523.25 Hz is note 72 at the default 440 Hz tuning (440 * 2^(3/12)), matching the note set
    // above.
    lfT = std::log2(523.25);
    lf = lfT;
    tn = 0;
    ti = 0;
    tTimer = 0;

    amp = 0.0;
    dip = 0.0;
    phase = 0.0;
    comp = 0.0;
    vibPh = 0.0;
    vibEnv = 0.0;
    age = 0.0;
    sounding = false;
    tSlow = tMid = tFast = 0.0;
    chiffEnv = 0.0;
    chR = 1.0;
    neA = neB = 0.0;
    tgEnv = 0.0;
    tgR = 1.0;
    puffEnv = 0.0;
    clickEnv = 0.0;
    clackEnv = 0.0;

    for (auto& c : comb)
        c.reset();
    jetA.reset();
    jetB.reset();
    jetC.reset();
    res.reset();
    res2.reset();
    for (auto& b : bowl)
        b.reset();
    hissF.reset();
    chiffF.reset();
    chiffLP.reset();
    chiffT.reset();
    clickF.reset();
    clackF.reset();

    gA = gB = 0.0;
    gHole = 0.0;
    for (auto& w : gW)
        w = 0.0;
    gGam = 1.0;
    gDip = 0.0;
    gK = 1.0;
    kF0 = coef(0.0022, sr);
    kCur = kF0;
    gJq = gJt = 0.0;
    gOver = 0.0;
    overC = 0.0;
    sweepDip = 0.0;
    gT = gN = 0;
    gSeg = 1;

    gLp = 0.0;
    for (int i = 0; i < NH; ++i)
    {
        hA[i] = 0.0;
        tb[i] = 0.0;
        hB[i] = 0.0;
    }

    rgN = rgP = rgT = 0;
    rgDir = 1;
    rgA = rgB = 0.0;
    rgPushC = 0.0;
    rgC = 0.0;
    rgDip = 0.0;
    rgR = 0.0;
    rgG = 1.0;
    rgFall = false;
    forceUpd = false;
    growA = 0.0;
    rgSag = 0.0;
    gsS = 1.0;
    jN = 0.0;
    rgNext = 0;
    rgWait = rgHoldS = 0;
    rgHoldDip = 0.0;
    rgLand = 0.0;
    rgRise = 0.0;
    rgMode = 0;
    rgW = 1.0;
    oPh = oF = oG = 0.0;

    cnt = 0;
    f = 523.25;
    e = 0.0;
    lastVoice = 0.0;
    fadeLeft = 0;
    fadeLen = 0;

    clickF.set(1800.0, 0.9, sr);
    setType();

    outTarget = 0.8 * p[pVol] * p[pVol];
    outGain = outTarget;
    outStep = 0.0;
    outLeft = 0;
}

void OcaEngine::setType()
{
    // A NaN index would make the integer conversion undefined; treat it as the first type.
    const double v = std::isnan(p[pType]) ? 0.0 : p[pType];
    // Rounds to the nearest record and clamps to 0..6, so 2.6 picks record 3 and 9 picks record 6.
    const double r = std::round(clamp(v, 0.0, numTypes - 1.0));
    T = TYPES[static_cast<int>(r)];

    clackF.set(T.body, 7.0, sr);
    hissF.set(T.hissFc, 0.7, sr);
    // Types without a jet keep whatever tuning the jet filters last had.
    if (T.jet != 0)
    {
        jetA.set(T.jetHp, T.jetHpQ, sr);
        jetB.set(T.jetHp2, 0.6, sr);
        jetC.set(T.jetLp, T.jetLpQ, sr);
    }
    bowl[0].set(T.body * 3.4, 14.0, sr);
    bowl[1].set(T.body * 5.3, 14.0, sr);
    bowl[2].set(T.body * 7.6, 14.0, sr);
}

void OcaEngine::setParam(int index, double value)
{
    if (index < 0 || index >= numParams)
        return;
    const ParamSpec& row = paramSpecs[index];
    const double v = std::isfinite(value) ? value : row.def;
    // Read before the write so that the tuning change can be measured in octaves below.
    const double oldTune = p[pTuneA];
    p[index] = v < row.min ? row.min : (v > row.max ? row.max : v);

    if (index == pType)
        setType();
    if (index == pType || index == pTuneA)
    {
        const double target = noteLf(note);
        if (rgT > 0)
        {
            // A register change keeps its own octave bookkeeping (the oscillator may sit an octave
            // below its target during an upward change); move it by the change of tuning instead of
            // jumping the oscillator to the note's pitch.
            const double d = std::log2(p[pTuneA]) - std::log2(oldTune);
            // Example: going from 440 to 466 Hz gives d = log2(466 / 440), about 0.083 octave or
            // one semitone, applied alike to lf, rgA and rgB.
            lf += d;
            rgA += d;
            rgB += d;
            lfT = target;
        }
        else
        {
            lfT = target;
            lf = target;
        }
        tn = 0;
    }
}

double OcaEngine::noteLf(int n) const
{
    // Counts octaves from the tuning A: n = 69 gives log2(tuneA), and n = 81 gives one more.
    return std::log2(p[pTuneA] * std::exp2((n - 69) / 12.0));
}

double OcaEngine::noteOfLf(double l) const
{
    return 69.0 + 12.0 * (l - std::log2(p[pTuneA]));
}

void OcaEngine::tabAt(double m, double* out) const
{
    typeTabAt(T, m, out);
}

double OcaEngine::levAt(double l) const
{
    // The level tables are keyed by note number, so the log2 pitch is turned back into a
    // fractional note first.
    return typeLevAt(T, noteOfLf(l));
}

void OcaEngine::levelAt(double l, double& gain, double& noise) const
{
    typeLevelsAt(T, noteOfLf(l), gain, noise);
}

double OcaEngine::sensAt(double l) const
{
    return typeSensAt(T, noteOfLf(l));
}
