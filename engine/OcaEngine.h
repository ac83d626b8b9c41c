#pragma once

#include <cstdint>

#include "Dsp.h"
#include "InstrumentTypes.h"
#include "ParamSpecs.h"
#include "SvfLanes.h"

// The whole state of the monophonic voice: one plain record, no virtual functions, no allocation,
// no locks. Events (noteOn ...) only set targets, counters and envelopes; process() plays them out.
// Every field is public because block processing reads the display fields and writes a few
// controllers directly.
struct OcaEngine
{
    static constexpr int NH = 16;    // partials at most
    static constexpr int NC = 8;     // harmonic resonators
    static constexpr int BLOCK = 16; // samples between control-rate updates
    static constexpr int maxHeld = 32;

    // Parameter indices used by the engine (rows of paramSpecs).
    enum Param
    {
        pType = 0, pBreathSrc, pFloor, pSens, pSkill, pVib, pVibRate, pAutoVib, pLegato, pTongue,
        pRelease, pSlop, pNoise, pChiff, pInc, pBendRange, pTuneA, pVol, pWet, pSize
    };

    // ---- setup and parameters
    double p[numParams] = {};
    double load = 0.0;
    double sr = 48000.0;
    std::uint32_t seed = 12345;
    InstrumentType T = TYPES[0];

    // ---- keys and controllers
    int held[maxHeld] = {};
    int heldCount = 0;
    bool pedal = false;
    double cc = 0.0;
    double at = 0.0;
    double bendV = 0.0;
    double vel = 0.0;

    // ---- breath and tongue gate
    double breathT = 0.0;
    double breathS = 0.0;
    double gate = 0.0;
    double gateT = 0.0;
    double gateK = 0.0;
    double pendingAttack = 0.0;
    int closure = 0;
    int pendingNote = 0;
    int note = 0;

    // ---- pitch and finger transitions
    double lfT = 0.0;
    double lf = 0.0;
    double tq[3] = {};
    int td[3] = {};
    int tn = 0;
    int ti = 0;
    int tTimer = 0;

    // ---- tone, performer and envelopes
    double amp = 0.0;
    double dip = 0.0;
    double phase = 0.0;
    double comp = 0.0;
    double vibPh = 0.0;
    double vibEnv = 0.0;
    double age = 0.0;
    bool sounding = false;
    double tSlow = 0.0, tMid = 0.0, tFast = 0.0;
    double chiffEnv = 0.0;
    double chR = 0.0;
    double neA = 0.0, neB = 0.0;
    double tgEnv = 0.0;
    double tgR = 0.0;
    double puffEnv = 0.0;
    double clickEnv = 0.0;
    double clackEnv = 0.0;

    // ---- filters (22)
    Svf comb[NC];
    Svf jetA, jetB, jetC;
    Svf res, res2;
    Svf bowl[3];
    Svf hissF;
    Svf chiffF, chiffLP, chiffT;
    Svf clickF;
    Svf clackF;

    // ---- slur sweep
    double gA = 0.0, gB = 0.0;
    double gHole = 0.0;
    double gW[5] = {};
    double gGam = 0.0;
    double gDip = 0.0;
    double gK = 0.0;
    double kF0 = 0.0;
    double kCur = 0.0;
    double gJq = 0.0, gJt = 0.0;
    double gOver = 0.0;
    double overC = 0.0;
    double sweepDip = 0.0;
    int gT = 0, gN = 0;
    int gSeg = 0;

    // ---- partials
    double gLp = 0.0;
    double hA[NH] = {};
    double tb[NH] = {};
    double tb2[NH] = {};

    // ---- register change
    int rgN = 0, rgP = 0, rgT = 0;
    int rgDir = 0;
    double rgA = 0.0, rgB = 0.0;
    double rgPushC = 0.0;
    double rgC = 0.0;
    double rgDip = 0.0;
    double rgR = 0.0;
    double rgG = 0.0;
    bool rgFall = false;
    bool forceUpd = false;
    double growA = 0.0;
    double rgSag = 0.0;
    double gsS = 0.0;
    double jN = 0.0;
    int rgNext = 0;
    int rgWait = 0, rgHoldS = 0;
    double rgHoldDip = 0.0;
    double rgLand = 0.0;
    double rgRise = 0.0;
    int rgMode = 0;
    double rgW = 0.0;
    double oPh = 0.0, oF = 0.0, oG = 0.0;
    double hB[NH] = {};

    // ---- output
    std::uint32_t cnt = 0; // only its low four bits matter; wraps freely
    double f = 0.0;
    double e = 0.0;
    double lastVoice = 0.0; // the last sample as the voice made it, before volume and fade
    int fadeLeft = 0;       // samples left of a panic's fade; the voice is reset when it ends
    int fadeLen = 0;        // length of that fade
    double outGain = 0.0;   // output scale of the sample, gliding to outTarget
    double outTarget = 0.0; // 0.8 * vol^2
    double outStep = 0.0;
    int outLeft = 0;        // samples left of the glide

    // =====================================================================================
    // Setup and type selection (OcaEngine.cpp)

    OcaEngine();

    // Full reset: every field back to its start value, generator reseeded with 7.
    void prepare(double sampleRate);

    // Copies the record named by p[0] and retunes the type's own filters; a sounding note goes on.
    void setType();

    // Engine side of one changed parameter: non-finite values take the row's default, then the
    // value is clamped to the row; "type" reselects the record; "type" and "tuneA" retune the note.
    // Indices outside the table are ignored.
    void setParam(int index, double value);

    // log2 of the note's frequency at the current tuning.
    double noteLf(int n) const;

    // Generator draw in (0, 1); every random choice of the engine comes from here, in order.
    double rnd() { return ::rnd(seed); }

    // ---- table look-ups at the engine's type and tuning (InstrumentTables.cpp / OcaEngine.cpp)
    double noteOfLf(double l) const;             // 69 + 12 * (l - log2(tuneA))
    void tabAt(double m, double* out) const;      // m: fractional sounding note
    double levAt(double l) const;                 // l: log2 Hz; tone gain
    void levelAt(double l, double& gain, double& noise) const; // per-sample tone gain and noise factor
    double sensAt(double l) const;                // breath-sensitivity factor at log2 pitch l

    // =====================================================================================
    // Note and controller events (EngineEvents.cpp)

    void noteOn(int n, double velocity);
    void noteOff(int n);
    void attack(double v);
    void jumpTo(int n);
    bool inRange(int n) const { return n >= T.lo && n <= T.hi; }
    double velBreath(double v) const;
    double ctlBreath() const;
    void control(double value);
    void aftertouch(double value);
    void bend(double value);
    void sustain(bool on);
    // Drops every key at once; a voice that is heard fades over 5 ms before resetVoice() runs.
    void panic();
    // Panic's reset of the voice in one step, without a fade: for a voice that nobody hears.
    // The held keys stay.
    void resetVoice();

    // =====================================================================================
    // Slurs and register changes (EngineSlurs.cpp)

    void slurTo(int n, double v);
    void regTo(int n, double v, int stage);
    void regFinish();

    // =====================================================================================
    // Rendering (EnginePerformer.cpp, EngineControl.cpp, EngineSynth.cpp)

    // Renders n samples into L and, when R is not null, the same values into R. n <= 0 does nothing.
    void process(float* L, float* R, int n);
    // One stretch of process() in which no panic's fade ends before its last sample.
    void renderRun(float* L, float* R, int n);
    // The end of a panic's fade: reset, then the newest key pressed during the fade starts fresh.
    void endFade();

    // Control-rate refresh of the partial amplitudes and the noise resonators, from the current
    // sample's fields.
    void updateBlock();

    // ---- sound stages (engine-sound) ------------------------------------------------------
    // What one process() call computes once, and what each sample's performer layer hands on.
    struct CallCoefs
    {
        double kB, kSlow, kMid, kFast, nSlow, nMid, nFast, dVibIn, kGs, kComp, dOver, sensC, lfA,
            bendC, hole;
        double kUp, kDn, dDip, kG, kAirA, kAirR, kTg, dTg, kChR, dChiff, dPuff, dClick, dClack, kJ,
            nJ, out, ny;
        double invSr;   // 1 / sr: per-sample steps multiply rather than divide
        double noiseTK; // p.noise * T.noise
        double dynK;    // 0.7 * T.dyn
        double invThrW; // 1 / T.thrW
        double combGain[NC]; // comb gains: T.combG * T.combA^k on the jet chain, T.combA^k without
    };
    // The noise filters of the call as lanes: those fed the breath source, and the comb bank.
    struct NoiseLanes
    {
        SvfLanes g, comb;
        int res = -1, bowl = -1, hiss = -1;   // lane of res (res2 follows), bowl[0], hissF in g
    };
    struct SampleVals
    {
        double w, noteGain, nz, holeS;
    };
    void makeCoefs(CallCoefs& c) const;                          // EnginePerformer.cpp
    void performerStep(const CallCoefs& c, SampleVals& s);       // EnginePerformer.cpp
    bool controlStep();                                          // EngineControl.cpp: true on a refresh
    void makeLanes(NoiseLanes& nl);                              // EngineSynth.cpp
    double synthStep(const CallCoefs& c, const SampleVals& s, NoiseLanes& nl); // EngineSynth.cpp
    int hTop = NH; // partials above this index are 0 until the next refresh (set by updateBlock)
    // Level and sensitivity look-ups at the base pitch lookSm, cleared by every process() call.
    double lookSm = 0.0, lookSens = 1.0, lookGain = 0.0, lookNz = 1.0;
    // ---- end of sound stages (engine-sound) -----------------------------------------------
};
