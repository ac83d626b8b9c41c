#include "OcaEngine.h"

#include <algorithm>
#include <cmath>

// The control-rate update: partial amplitudes and resonator tunings, refreshed every 16th sample
// and at once when a register change asks for it.

namespace
{
// 10^(d/20) = exp(d * ln(10)/20): the exponential costs a third of the general power.
constexpr double dbToNeper = 0.11512925464970228420;
} // namespace

bool OcaEngine::controlStep()
{
    // Unsigned, so a standalone program left running for days wraps the counter harmlessly; only
    // the low four bits matter.
    const std::uint32_t taken = cnt;
    cnt = taken + 1u;
    if ((taken & static_cast<std::uint32_t>(BLOCK - 1)) == 0u || forceUpd)
    {
        forceUpd = false;
        updateBlock();
        return true;
    }
    return false;
}

void OcaEngine::updateBlock()
{
    const double ny = 0.45 * sr;
    const double u = typeRangePos(T, noteOfLf(lf));

    // Tone level in dB relative to its level at breath 0.55.
    const double toneDb = 14.0 * std::log10(std::max(e, 0.05) / 0.55);
    // Sounding pitch, this sample's cents included.
    const double m = 69.0 + 12.0 * std::log2(f / p[pTuneA]);
    const double ob = e > 0.85 ? (e - 0.85) * T.obDb : 0.0;
    // After a tongued attack the upper partials hold low for 20 ms and fill in by 65 ms.
    const double gr = growA != 0.0 ? growA * clamp((0.065 - age / sr) / 0.045, 0.0, 1.0) : 0.0;

    tabAt(m, tb);

    res.set(f, T.q * 1.6, sr);
    res2.set(2.0 * f, T.q * 0.7, sr);
    if (T.comb != 0)
        for (int i = 0; i < NC; ++i)
            comb[i].set(std::min((i + 1) * f, ny), T.combQ, sr);

    const double lower = 1.0 - rgR;
    const double slopeW = T.slopeFade != 0 ? 1.0 - u : 1.0;
    hA[0] = lower;
    for (int i = 1; i < NH; ++i)
    {
        if (i >= T.np || (i + 1) * f >= ny)
        {
            hA[i] = 0.0;
            continue;
        }
        const double d = tb[i] + T.slope[i] * slopeW * toneDb - gr + ob;
        hA[i] = lower * std::exp(d * dbToNeper);
    }

    // During an octave change the oscillator stays on the low note and the upper note is built
    // from its even partials, at the upper note's own table levels and relative level.
    if (rgR > 0.0)
    {
        tabAt(m + 12.0, tb2);
        rgG = levAt(lf + 1.0) / levAt(lf);
        for (int j = 1; 2 * j <= T.np; ++j)
        {
            const double a = j == 1 ? 1.0 : std::exp((tb2[j - 1] + ob - gr) * dbToNeper);
            if (2 * j * f < ny)
                hA[2 * j - 1] += rgR * rgG * a;
        }
    }

    // The oscillator's sum stops after the highest partial that sounds.
    hTop = 1;
    for (int i = NH - 1; i > 0; --i)
        if (hA[i] != 0.0)
        {
            hTop = i + 1;
            break;
        }
}
