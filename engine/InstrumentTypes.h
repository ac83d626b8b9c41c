#pragma once

// The seven instrument types as constant data. Everything that makes one type sound unlike another
// is a value or a table reached from its record; the tables are shared constant arrays.
// The records and tables are written by scripts/gen-tables.mjs from engine/data/tables.json.

struct InstrumentType
{
    const char* name;
    int lo;
    int hi;
    double noise;
    double hiss;
    double q;
    double sens;
    double body;
    int tabCount;
    const double* tabNotes;
    const double* tabLevels;   // tabCount rows of np values, dB relative to the fundamental
    int np;
    int levLo;
    int levCount;
    const double* levG;        // linear tone gain per semitone from levLo (null: none)
    const double* levZ;        // linear breath-noise factor per semitone from levLo
    const double* slope;       // 16 values
    int hissNz;
    double hissFc;
    double glp;
    double dyn;
    double chFc;
    double chTf;
    double chQ;
    double chB;
    double grow;
    int oct;
    int reg;
    double slideV;
    double slideW;
    double slurK;
    double slurDip;
    double relPitch;
    double sagDb;
    int leapLo;
    int sensCount;
    const double* sensNotes;
    const double* sensValues;
    double obDb;
    double thr;
    double thrW;
    int slopeFade;
    double bRef;
    double obE;
    int smooth;
    double smoothMod;
    int bowl;
    int comb;
    double combQ;
    double combG;
    double combA;
    double incG;
    double jit;
    double jitHz;
    int jet;
    double jetHp;
    double jetHpQ;
    double jetHp2;
    double jetLp;
    double jetLpQ;
    double jetG;
    double airAtk;
    double chAtk;
    double tgK;
    double tgD;
    double chK;
    double vibK;
};

inline constexpr int numTypes = 7;

extern const InstrumentType TYPES[numTypes];

// Look-ups on a record. Pitches here are fractional sounding note numbers (69 = "Tuning A").

// Interpolated partial levels in dB at note m; writes out[0 .. np-1] only.
void typeTabAt(const InstrumentType& t, double m, double* out);

// Position of a note in the playable range, 0 at lo and 1 at hi.
double typeRangePos(const InstrumentType& t, double m);

// Tone gain at note m (no level table: 0.72 + 0.4 * range position).
double typeLevAt(const InstrumentType& t, double m);

// Tone gain and breath-noise factor at note m, with the same index and weight.
void typeLevelsAt(const InstrumentType& t, double m, double& gain, double& noise);

// Breath-sensitivity factor at note m (1 without a table).
double typeSensAt(const InstrumentType& t, double m);
