// The instrument records and their tables: shapes, the given rows, and the look-ups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "InstrumentTypes.h"
#include "OcaEngine.h"

namespace
{
const double* row(const InstrumentType& t, int j)
{
    // Levels are stored row by row, np values per anchor, so row j starts at j * np.
    return t.tabLevels + j * t.np;
}

int anchorIndex(const InstrumentType& t, double n)
{
    // Anchors such as 72.3 are compared with a 1e-9 tolerance rather than exactly. The function
    // returns -1 when no anchor matches.
    for (int j = 0; j < t.tabCount; ++j)
        if (std::fabs(t.tabNotes[j] - n) < 1e-9)
            return j;
    return -1;
}

void expectRow(const InstrumentType& t, double anchor, std::initializer_list<double> levels)
{
    const int j = anchorIndex(t, anchor);
    // ASSERT inside a helper only leaves the helper; the calling test goes on with its next row.
    ASSERT_GE(j, 0) << t.name << " has no anchor " << anchor;
    // The expected list must have exactly np values, one per partial.
    ASSERT_EQ(static_cast<int>(levels.size()), t.np);
    int i = 0;
    for (double v : levels)
        EXPECT_DOUBLE_EQ(row(t, j)[i++], v) << t.name << " anchor " << anchor << " partial " << i;
}

OcaEngine engineOfType(int type)
{
    OcaEngine e;
    e.setParam(OcaEngine::pType, type);
    return e;
}

double lfOfNote(double m)
{
    // The log2 of the equal-tempered frequency with A at 440 Hz. For example, note 81 gives
    // log2(440) + 1 = log2(880).
    return std::log2(440.0) + (m - 69.0) / 12.0;
}
} // namespace

TEST(InstrumentTables, RecordsHaveTheirNamesRangesAndShapes)
{
    struct Case
    {
        const char* name;
        int lo, hi, tabCount, np, levLo, levCount, sensCount, reg, oct;
    };
    const Case cases[] = {
        { "Ocarina", 69, 89, 37, 8, 0, 0, 0, 999, 0 },
        { "Bass Ocarina", 58, 77, 30, 8, 58, 20, 0, 999, 0 },
        { "Tin Whistle in C", 72, 96, 30, 16, 72, 25, 4, 84, 1 },
        { "Tin Whistle in D", 74, 98, 30, 16, 74, 25, 4, 86, 1 },
        { "Conical Whistle in D", 72, 98, 30, 16, 72, 27, 4, 86, 1 },
        { "Conic Tin Whistle in C", 72, 98, 31, 16, 72, 27, 4, 84, 1 },
        { "Tenor Recorder", 60, 86, 32, 16, 60, 27, 4, 74, 1 },
    };
    for (int i = 0; i < numTypes; ++i)
    {
        const InstrumentType& t = TYPES[i];
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::string(t.name), c.name);
        EXPECT_EQ(t.lo, c.lo);
        EXPECT_EQ(t.hi, c.hi);
        EXPECT_EQ(t.tabCount, c.tabCount);
        EXPECT_EQ(t.np, c.np);
        EXPECT_EQ(t.levLo, c.levLo);
        EXPECT_EQ(t.levCount, c.levCount);
        EXPECT_EQ(t.sensCount, c.sensCount);
        EXPECT_EQ(t.reg, c.reg);
        EXPECT_EQ(t.oct, c.oct);
        // Both level tables are present exactly when levCount is non-zero, and sensNotes is
        // present exactly when sensCount is non-zero.
        EXPECT_EQ(t.levG == nullptr, c.levCount == 0);
        EXPECT_EQ(t.levZ == nullptr, c.levCount == 0);
        EXPECT_EQ(t.sensNotes == nullptr, c.sensCount == 0);
        if (c.levCount != 0)
        {
            // A type with level tables has one entry per playable note. Tin Whistle in C, for
            // example, covers 72..96, which is 25 entries.
            EXPECT_EQ(t.levLo, t.lo);
            EXPECT_EQ(t.levCount, t.hi - t.lo + 1);
        }
        ASSERT_NE(t.slope, nullptr);
        // every type with a second register has level tables (levAt relies on it)
        if (t.oct != 0)
        {
            EXPECT_NE(t.levG, nullptr);
        }
    }
}

TEST(InstrumentTables, PartialRowsStartAtZeroStayAboveTheFloorAndAnchorsAscend)
{
    for (const InstrumentType& t : TYPES)
    {
        SCOPED_TRACE(t.name);
        for (int j = 0; j < t.tabCount; ++j)
        {
            if (j > 0)
            {
                EXPECT_LT(t.tabNotes[j - 1], t.tabNotes[j]);
            }
            // The first partial is the 0 dB reference. Every other partial lies between -90 dB and
            // 0 dB.
            EXPECT_EQ(row(t, j)[0], 0.0);
            for (int i = 1; i < t.np; ++i)
            {
                EXPECT_LE(row(t, j)[i], 0.0);
                EXPECT_GE(row(t, j)[i], -90.0);
            }
        }
        for (int j = 1; j < t.sensCount; ++j)
        {
            EXPECT_LT(t.sensNotes[j - 1], t.sensNotes[j]);
        }
    }
}

TEST(InstrumentTables, AnchorsAreTheGivenOnes)
{
    const InstrumentType& alto = TYPES[0];
    // Alto anchors 0..33 run in half steps from 70.5 to 87.0; indexes 34 and 36 are checked on
    // their own.
    for (int j = 0; j < 34; ++j)
        EXPECT_DOUBLE_EQ(alto.tabNotes[j], 70.5 + 0.5 * j);
    EXPECT_EQ(alto.tabNotes[34], 88.5);
    EXPECT_EQ(alto.tabNotes[36], 89.5);
    const InstrumentType& bass = TYPES[1];
    EXPECT_EQ(bass.tabNotes[0], 62.0);
    EXPECT_EQ(bass.tabNotes[22], 73.0);
    EXPECT_EQ(bass.tabNotes[29], 77.5);
    EXPECT_EQ(TYPES[2].tabNotes[29], 96.0);
    EXPECT_EQ(TYPES[5].tabNotes[29], 96.3);
    EXPECT_EQ(TYPES[5].tabNotes[30], 98.0);
    EXPECT_EQ(TYPES[3].tabNotes[0], 74.0);
    EXPECT_EQ(TYPES[4].tabNotes[29], 98.0);
    EXPECT_EQ(TYPES[6].tabNotes[28], 83.7);
    EXPECT_EQ(TYPES[6].tabNotes[31], 86.0);
}

TEST(InstrumentTables, GivenRowsAreKept)
{
    expectRow(TYPES[0], 70.5, { 0, -56.4, -56.7, -58, -72.5, -84.3, -76.9, -77.7 });
    // The three top alto anchors carry one identical row.
    for (double a : { 88.5, 89.0, 89.5 })
        expectRow(TYPES[0], a, { 0, -34.7, -46.7, -39.8, -58.7, -62.7, -64.4, -78.4 });
    expectRow(TYPES[1], 62, { 0, -23.3, -42.2, -47.8, -61.1, -57.3, -55.9, -59.8 });
    for (double a : { 72.0, 72.3 })
        expectRow(TYPES[2], a, { 0, -15.5, -9.5, -20.4, -17.6, -29.4, -31.2, -33.8, -48.7, -51.2, -58.8, -61.3, -64, -66.2, -66, -67.4 });
    for (double a : { 95.7, 96.0 })
        expectRow(TYPES[2], a, { 0, -13.1, -27.2, -28.5, -46.4, -52.8, -68, -77.5, -69.8, -83.5, -83.6, -81.3, -81.4, -90, -90, -90 });
    for (double a : { 96.7, 97.3, 97.7, 98.0 })
        expectRow(TYPES[3], a, { 0, -25.2, -32.4, -39.6, -52.8, -60.8, -73.3, -81.8, -90, -90, -90, -90, -90, -90, -90, -90 });
    // the recorder's top row is the measured one, unchanged by the adjustments
    expectRow(TYPES[6], 86, { 0, -33.4, -17.1, -27.6, -28.3, -43.3, -38.8, -49.6, -58, -63.5, -75, -70.3, -81.1, -84.5, -84.9, -83.3 });
}

TEST(InstrumentTables, WhistlePairsHoldOneColour)
{
    // Anchors 0.3 below and above a scale note carry equal rows in the four whistle tables.
    for (int ti = 2; ti <= 5; ++ti)
    {
        const InstrumentType& t = TYPES[ti];
        SCOPED_TRACE(t.name);
        int pairs = 0;
        for (int j = 0; j + 1 < t.tabCount; ++j)
        {
            // Neighbouring anchors that round to the same note form a pair. For example, 95.7 and
            // 96.0 both round to 96.
            if (std::lround(t.tabNotes[j]) != std::lround(t.tabNotes[j + 1]))
                continue;
            ++pairs;
            // The rows are compared byte for byte, so a pair must hold the same doubles.
            EXPECT_EQ(std::memcmp(row(t, j), row(t, j + 1), sizeof(double) * t.np), 0)
                << "anchors " << t.tabNotes[j] << " and " << t.tabNotes[j + 1];
        }
        // Each of the four whistle tables must have at least 15 such pairs.
        EXPECT_GE(pairs, 15);
    }
}

TEST(InstrumentTables, OcarinaStaysNearlySineAndWhistlesThinUpward)
{
    // Ocarina: upper partials far down, rising toward the top; whistles: bright bottom, thin top.
    const InstrumentType& alto = TYPES[0];
    for (int j = 0; j < alto.tabCount; ++j)
        for (int i = 1; i < alto.np; ++i)
            EXPECT_LE(row(alto, j)[i], -30.0);
    for (int j = 1; j < alto.tabCount; ++j)
        EXPECT_GE(row(alto, j)[1], row(alto, j - 1)[1]);
    for (int ti = 2; ti <= 5; ++ti)
    {
        const InstrumentType& t = TYPES[ti];
        double lowSum = 0, highSum = 0;
        for (int i = 1; i < t.np; ++i)
        {
            // dB values are turned into linear amplitudes (for example, -20 dB becomes 0.1) and
            // summed over partials 2..np, leaving out the 0 dB fundamental.
            lowSum += std::pow(10.0, row(t, 0)[i] / 20.0);
            highSum += std::pow(10.0, row(t, t.tabCount - 1)[i] / 20.0);
        }
        EXPECT_GT(lowSum, 1.5 * highSum) << t.name;
    }
}

TEST(InstrumentTables, RecorderRowsBelowTheBreakLoseTheirHighPartials)
{
    // After the adjustments, partials above 800 Hz in the low rows sit well below their neighbours'
    // level at the top; the rows at 71.7 and 72.3 share the measured row of 73.7, so partials under
    // 800 Hz in both are equal to 73.7's.
    const InstrumentType& rec = TYPES[6];
    const int j737 = anchorIndex(rec, 73.7);
    for (double a : { 71.7, 72.3 })
    {
        const int j = anchorIndex(rec, a);
        for (int k = 2; k <= 16; ++k)
        {
            // The frequency of partial k at each anchor with A at 440. For k = 2 this is about
            // 1028 Hz at 71.7 and about 1154 Hz at 73.7.
            const double fa = k * 440.0 * std::pow(2.0, (a - 69.0) / 12.0);
            const double fb = k * 440.0 * std::pow(2.0, (73.7 - 69.0) / 12.0);
            if (fa <= 800.0 && fb <= 800.0)
            {
                EXPECT_EQ(row(rec, j)[k - 1], row(rec, j737)[k - 1]);
            }
            else if (fa > 800.0 && fb > 800.0)
            {
                // the lower anchor is lowered less, since its partial is nearer 800 Hz
                EXPECT_GE(row(rec, j)[k - 1], row(rec, j737)[k - 1] - 1e-12) << a << " partial " << k;
            }
        }
    }
}

TEST(InstrumentTables, ModelValuesAreTheComposedDoubles)
{
    // Exact equality holds only if the record stores the double that evaluating the same product
    // gives, so the factors and their order matter.
    EXPECT_EQ(TYPES[1].noise, 2.6 * 0.73);
    EXPECT_EQ(TYPES[1].hiss, 2 * 0.73);
    EXPECT_EQ(TYPES[4].noise, 0.03 * 1.9 * 0.55);
    EXPECT_EQ(TYPES[6].noise, 0.03 * 1.9 * 0.55 * 0.7);
    EXPECT_EQ(TYPES[2].chB, 0.25 * 0.1);
    EXPECT_EQ(TYPES[6].vibK, 1.5);
    EXPECT_EQ(TYPES[5].vibK, 1.0);
    EXPECT_EQ(TYPES[6].body, 700.0);
    EXPECT_EQ(TYPES[0].obDb, 120.0);
    EXPECT_EQ(TYPES[3].obDb, 0.0);
    // Every record carries the same values for these six fields.
    for (const InstrumentType& t : TYPES)
    {
        EXPECT_EQ(t.sens, 1.0);
        EXPECT_EQ(t.dyn, 1.0);
        EXPECT_EQ(t.jetG, 1.0);
        EXPECT_EQ(t.combQ, 8.0);
        EXPECT_EQ(t.jitHz, 400.0);
        EXPECT_EQ(t.jit, 0.0);
    }
    EXPECT_EQ(TYPES[0].slope[1], 1.15);
    EXPECT_EQ(TYPES[0].slope[3], 0.0);
    EXPECT_EQ(TYPES[2].slope[3], 1.5);
    EXPECT_EQ(TYPES[2].slope[15], 1.0);
}

TEST(InstrumentLookups, PartialTableEdges)
{
    const InstrumentType& w = TYPES[2];
    double out[16];
    struct Case
    {
        double m;
        int rowA, rowB; // expected = mean-weighted blend of two rows
        double wgt;
    };
    // Notes below the first anchor or above the last use the edge row. 72.15 lies halfway inside
    // the 72.0/72.3 pair, whose rows are equal. 73.0 is the midpoint of 72.3 and 73.7, so the
    // expected result is their mean.
    const Case cases[] = {
        { 60.0, 0, 0, 0.0 },     // far below the first anchor
        { 72.0, 0, 0, 0.0 },     // on the first anchor
        { 72.15, 0, 1, 0.5 },    // inside a pair: the pair's common row
        { 73.0, 1, 2, 0.5 },     // between two scale notes: the mean of 72.3 and 73.7
        { 74.3, 3, 3, 0.0 },     // exactly on an inner anchor
        { 96.0, 29, 29, 0.0 },   // on the last anchor
        { 120.0, 29, 29, 0.0 },  // far above
    };
    for (const Case& c : cases)
    {
        typeTabAt(w, c.m, out);
        for (int i = 0; i < w.np; ++i)
        {
            const double a = row(w, c.rowA)[i], b = row(w, c.rowB)[i];
            // The expected value is the linear blend a + (b - a) * wgt, within 1e-12.
            EXPECT_NEAR(out[i], a + (b - a) * c.wgt, 1e-12) << "m " << c.m << " partial " << i;
        }
    }
}

TEST(InstrumentLookups, PartialTableWritesOnlyItsPartials)
{
    OcaEngine e = engineOfType(0);
    double out[16];
    for (double& v : out)
        v = 123.0;
    // The ocarina has np = 8, so only out[0..7] may be written; out[8..15] must keep the 123
    // sentinel.
    e.tabAt(80.0, out);
    for (int i = 8; i < 16; ++i)
        EXPECT_EQ(out[i], 123.0);
    EXPECT_EQ(out[0], 0.0);
}

TEST(InstrumentLookups, LevelTableEdges)
{
    struct Case
    {
        int type;
        double note;
        double gain, noise;
    };
    // The whistle's top gain is 1.12 raised by 0.5 dB.
    const double whistleTop = 1.12 * std::pow(10.0, 0.5 / 20.0);
    // Bass at its lowest note gives gain 1.12 * 10^(-23/20) ≈ 0.079, and noise is that linear
    // factor to the power 0.6. Notes below the range give the same, and notes at 76 and above give
    // 1.12 and 1. The ocarina has no tables, so 0.72 + 0.4 * u applies, with u = (n - 69) / 20
    // clamped to [0, 1]: 69 gives 0.72, 79 gives 0.92, and 89 and above give 1.12.
    const Case cases[] = {
        { 1, 58.0, 1.12 * std::pow(10.0, -23.0 / 20.0), std::pow(std::pow(10.0, -23.0 / 20.0), 0.6) },
        { 1, 50.0, 1.12 * std::pow(10.0, -23.0 / 20.0), std::pow(std::pow(10.0, -23.0 / 20.0), 0.6) },
        { 1, 76.0, 1.12, 1.0 },
        { 1, 77.0, 1.12, 1.0 },
        { 1, 90.0, 1.12, 1.0 },
        { 0, 69.0, 0.72, 1.0 },
        { 0, 79.0, 0.92, 1.0 },
        { 0, 89.0, 1.12, 1.0 },
        { 0, 95.0, 1.12, 1.0 },
        { 0, 60.0, 0.72, 1.0 },
        { 2, 96.0, whistleTop, std::pow(10.0, 0.8 * 0.5 / 20.0) * std::pow(10.0, 5.0 / 20.0) },
    };
    for (const Case& c : cases)
    {
        OcaEngine e = engineOfType(c.type);
        double g = 0, z = 0;
        e.levelAt(lfOfNote(c.note), g, z);
        EXPECT_NEAR(g, c.gain, 1e-12) << TYPES[c.type].name << " " << c.note;
        EXPECT_NEAR(z, c.noise, 1e-12) << TYPES[c.type].name << " " << c.note;
        EXPECT_NEAR(e.levAt(lfOfNote(c.note)), c.gain, 1e-12);
    }
    // half a semitone above a note: the mean of its entry and the next
    OcaEngine e = engineOfType(6);
    // Recorder entries start at note 60, so entries 5 and 6 are notes 65 and 66. At 65.5 the
    // result is their mean.
    EXPECT_NEAR(e.levAt(lfOfNote(65.5)), 0.5 * (TYPES[6].levG[5] + TYPES[6].levG[6]), 1e-12);
}

TEST(InstrumentLookups, LevelLookUpOnATypeWithoutTablesIsSafe)
{
    // A type switch in the middle of a register change reaches the look-up on an ocarina.
    OcaEngine e = engineOfType(2);
    e.jumpTo(79);
    e.slurTo(91, 0.9);
    ASSERT_GT(e.rgT, 0);
    e.setParam(OcaEngine::pType, 0);
    ASSERT_EQ(e.T.levG, nullptr);
    // For note 91, (91 - 69) / 20 = 1.1 clamps to 1, so the expected gain is 1.12.
    const double u = clamp((91.0 - 69.0) / 20.0, 0.0, 1.0);
    EXPECT_NEAR(e.levAt(e.noteLf(91)), 0.72 + 0.4 * u, 1e-12);
    double g, z;
    e.levelAt(e.noteLf(79), g, z);
    EXPECT_NEAR(g, 0.72 + 0.4 * 0.5, 1e-12);
    EXPECT_EQ(z, 1.0);
    // a record whose table pointer is missing also takes the no-table branch
    InstrumentType t = TYPES[1];
    t.levG = nullptr;
    // Note 58 is below 69, so u clamps to 0 and the gain is 0.72.
    EXPECT_NEAR(typeLevAt(t, 58.0), 0.72, 1e-12);
}

TEST(InstrumentLookups, BreathSensitivity)
{
    struct Case
    {
        int type;
        double note, factor;
    };
    // Types with sensCount 0 (the ocarinas) give 1.0. The whistle gives 0.22 at and below 72, and
    // 0.36 at and above 86.
    const Case cases[] = {
        { 2, 60.0, 0.22 }, { 2, 72.0, 0.22 }, { 2, 80.0, 0.74 }, { 2, 83.0, 0.86 },
        { 2, 86.0, 0.36 }, { 2, 96.0, 0.36 }, { 3, 79.0, 0.62 }, { 6, 71.0, 0.86 },
        { 0, 70.0, 1.0 },  { 0, 89.0, 1.0 },  { 1, 60.0, 1.0 },
    };
    for (const Case& c : cases)
    {
        OcaEngine e = engineOfType(c.type);
        EXPECT_NEAR(e.sensAt(lfOfNote(c.note)), c.factor, 1e-12) << TYPES[c.type].name << " " << c.note;
    }
}

TEST(InstrumentLookups, LookUpsFollowTheTuning)
{
    // At 415 Hz the same sounding note number is found from a lower frequency.
    OcaEngine e = engineOfType(2);
    e.setParam(OcaEngine::pTuneA, 415.0);
    // noteOfLf inverts noteLf under the 415 tuning. The sensitivity found from note 80 then
    // matches the 0.74 found at 440.
    EXPECT_NEAR(e.noteOfLf(e.noteLf(80)), 80.0, 1e-9);
    EXPECT_NEAR(e.sensAt(e.noteLf(80)), 0.74, 1e-9);
}
