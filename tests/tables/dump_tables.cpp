// Prints the engine's instrument records and parameter rows as JSON, so that the page's copy of the
// tables can be compared with what the C++ side was built with.
#include "InstrumentTypes.h"
#include "ParamSpecs.h"

#include <cstdio>

namespace
{

// The "%.17g" format gives enough significant digits that a double read back from the text has the
// same value, so the page's tables can be compared exactly.
void num (double v) { std::printf ("%.17g", v); }

// Writes n values as a JSON array, or null when the pointer is null; with n of 0 and a non-null
// pointer it writes [].
void list (const double* p, int n)
{
    if (p == nullptr) { std::printf ("null"); return; }
    std::printf ("[");
    for (int i = 0; i < n; ++i) { if (i) std::printf (","); num (p[i]); }
    std::printf ("]");
}

// Each overload writes a leading comma, so it may only follow the opening brace and "name" that
// type() writes first; the member names become the JSON keys.
void field (const char* name, double v) { std::printf (",\"%s\":", name); num (v); }
void field (const char* name, int v) { std::printf (",\"%s\":%d", name, v); }
void field (const char* name, const double* p, int n) { std::printf (",\"%s\":", name); list (p, n); }

void type (const InstrumentType& t)
{
    std::printf ("{\"name\":\"%s\"", t.name);
    field ("lo", t.lo); field ("hi", t.hi); field ("noise", t.noise); field ("hiss", t.hiss);
    field ("q", t.q); field ("sens", t.sens); field ("body", t.body);
    field ("tabCount", t.tabCount); field ("tabNotes", t.tabNotes, t.tabCount);
    std::printf (",\"tabLevels\":[");
    // tabLevels is read as tabCount rows of np values laid end to end: row r starts at r * np, so
    // with np of 3, row 2 is values 6 to 8.
    for (int r = 0; r < t.tabCount; ++r) { if (r) std::printf (","); list (t.tabLevels + r * t.np, t.np); }
    std::printf ("]");
    field ("np", t.np); field ("levLo", t.levLo); field ("levCount", t.levCount);
    // slope is always written as 16 values, whatever the record's counts say.
    field ("levG", t.levG, t.levCount); field ("levZ", t.levZ, t.levCount); field ("slope", t.slope, 16);
    field ("hissNz", t.hissNz); field ("hissFc", t.hissFc); field ("glp", t.glp); field ("dyn", t.dyn);
    field ("chFc", t.chFc); field ("chTf", t.chTf); field ("chQ", t.chQ); field ("chB", t.chB);
    field ("grow", t.grow); field ("oct", t.oct); field ("reg", t.reg); field ("slideV", t.slideV);
    field ("slideW", t.slideW); field ("slurK", t.slurK); field ("slurDip", t.slurDip);
    field ("relPitch", t.relPitch); field ("sagDb", t.sagDb); field ("leapLo", t.leapLo);
    field ("sensCount", t.sensCount); field ("sensNotes", t.sensNotes, t.sensCount);
    field ("sensValues", t.sensValues, t.sensCount); field ("obDb", t.obDb); field ("thr", t.thr);
    field ("thrW", t.thrW); field ("slopeFade", t.slopeFade); field ("bRef", t.bRef); field ("obE", t.obE);
    field ("smooth", t.smooth); field ("smoothMod", t.smoothMod); field ("bowl", t.bowl); field ("comb", t.comb);
    field ("combQ", t.combQ); field ("combG", t.combG); field ("combA", t.combA); field ("incG", t.incG);
    field ("jit", t.jit); field ("jitHz", t.jitHz); field ("jet", t.jet); field ("jetHp", t.jetHp);
    field ("jetHpQ", t.jetHpQ); field ("jetHp2", t.jetHp2); field ("jetLp", t.jetLp); field ("jetLpQ", t.jetLpQ);
    field ("jetG", t.jetG); field ("airAtk", t.airAtk); field ("chAtk", t.chAtk); field ("tgK", t.tgK);
    field ("tgD", t.tgD); field ("chK", t.chK); field ("vibK", t.vibK);
    std::printf ("}");
}

} // namespace

int main()
{
    std::printf ("{\"types\":[");
    // A comma goes before every element but the first, so the array carries no trailing comma.
    for (int i = 0; i < numTypes; ++i) { if (i) std::printf (","); type (TYPES[i]); }
    std::printf ("],\"params\":[");
    for (int i = 0; i < numParams; ++i)
    {
        const auto& p = paramSpecs[i];
        if (i) std::printf (",");
        // Each parameter becomes a four-element array: id, min, max and default, in that order.
        std::printf ("[\"%s\",", p.id); num (p.min); std::printf (","); num (p.max); std::printf (","); num (p.def);
        std::printf ("]");
    }
    // Closes the one JSON object on standard output with a newline; the program returns 0 in every
    // case.
    std::printf ("]}\n");
    return 0;
}
