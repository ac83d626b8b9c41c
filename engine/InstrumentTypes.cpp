/*
 * Reads per-note values out of an instrument type's constant tables by linear interpolation:
 * partial levels in dB, tone gain with breath-noise factor, and breath sensitivity. Note-keyed
 * tables (tabNotes, sensNotes) are scanned for the bracketing pair and held at their end values
 * outside their span, while the level tables are indexed by semitone offset from levLo. Missing
 * level or sensitivity tables give fixed fallbacks instead.
 */
#include "InstrumentTypes.h"

#include "Dsp.h"

void typeTabAt(const InstrumentType& t, double m, double* out)
{
    const int np = t.np;
    const double* rows = t.tabLevels;
    const int last = t.tabCount - 1;
    if (m <= t.tabNotes[0])
    {
        for (int i = 0; i < np; ++i)
            out[i] = rows[i];
        return;
    }
    if (m >= t.tabNotes[last])
    {
        for (int i = 0; i < np; ++i)
            out[i] = rows[last * np + i];
        return;
    }
    int j = 0;
    // tabNotes must ascend, and the two end checks above keep j + 1 at or below last. Example:
    // with notes 60 and 72, m = 63 gives j = 0 and w = 0.25, so out is a quarter of the way from
    // row 0 to row 1.
    while (m > t.tabNotes[j + 1])
        ++j;
    const double w = (m - t.tabNotes[j]) / (t.tabNotes[j + 1] - t.tabNotes[j]);
    const double* a = rows + j * np;
    const double* b = a + np;
    for (int i = 0; i < np; ++i)
        out[i] = a[i] + (b[i] - a[i]) * w;
}

double typeRangePos(const InstrumentType& t, double m)
{
    return clamp((m - t.lo) / (t.hi - t.lo), 0.0, 1.0);
}

namespace
{
// Index and weight into the per-semitone level tables.
inline void levIndex(const InstrumentType& t, double m, int& j, double& w)
{
    const double x = m - t.levLo;
    j = 0;
    if (x > 0.0)
    {
        const double fl = std::floor(x);
        // Capping j at levCount - 2 keeps j + 1 inside the table. With levLo 55, levCount 10 and m
        // 70.4, x is 15.4, j is 8 and w clamps to 1, giving the last entry. Below levLo, j stays 0
        // and w clamps to 0.
        const double top = t.levCount - 2;
        j = static_cast<int>(fl < top ? fl : top);
    }
    w = clamp(x - j, 0.0, 1.0);
}
} // namespace

// A type switch in the middle of a register change can land here on a type without level tables,
// so the no-table branch is taken whenever the table is missing, not only for the callers that
// expect it.
double typeLevAt(const InstrumentType& t, double m)
{
    if (t.levG == nullptr || t.levCount < 2)
        return 0.72 + 0.4 * typeRangePos(t, m);
    int j;
    double w;
    levIndex(t, m, j, w);
    return t.levG[j] + (t.levG[j + 1] - t.levG[j]) * w;
}

void typeLevelsAt(const InstrumentType& t, double m, double& gain, double& noise)
{
    if (t.levG == nullptr || t.levZ == nullptr || t.levCount < 2)
    {
        gain = 0.72 + 0.4 * typeRangePos(t, m);
        noise = 1.0;
        return;
    }
    int j;
    double w;
    levIndex(t, m, j, w);
    gain = t.levG[j] + (t.levG[j + 1] - t.levG[j]) * w;
    noise = t.levZ[j] + (t.levZ[j + 1] - t.levZ[j]) * w;
}

double typeSensAt(const InstrumentType& t, double m)
{
    const int n = t.sensCount;
    if (n <= 0 || t.sensNotes == nullptr || t.sensValues == nullptr)
        return 1.0;
    if (m <= t.sensNotes[0])
        return t.sensValues[0];
    if (m >= t.sensNotes[n - 1])
        return t.sensValues[n - 1];
    int j = 0;
    while (m > t.sensNotes[j + 1])
        ++j;
    const double w = (m - t.sensNotes[j]) / (t.sensNotes[j + 1] - t.sensNotes[j]);
    return t.sensValues[j] + (t.sensValues[j + 1] - t.sensValues[j]) * w;
}
