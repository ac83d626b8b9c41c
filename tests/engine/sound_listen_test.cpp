// For listening: renders a short tune per instrument into 16-bit WAV files in the folder named by
// VORRELIN_LISTEN_DIR (skipped when it is not set) and prints what a listener would note: level,
// colour, breathiness, attack, vibrato and the release.

#include "harness/Analysis.h"
#include "harness/Phrases.h"
#include "harness/Render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace sound;

namespace
{

// Writes the value low byte first, the little-endian order WAV uses.
void put32(std::ofstream& o, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        o.put(char((v >> (8 * i)) & 0xff));
}

void put16(std::ofstream& o, std::uint16_t v)
{
    o.put(char(v & 0xff));
    o.put(char(v >> 8));
}

// Writes a 44-byte header followed by the samples. The RIFF size is 36 plus the data bytes, so one
// second at 48000 gives 96000 data bytes and a size of 96036. The byte rate of rate × 2 and the
// block size of 2 follow from mono 16-bit. The result is false if the file cannot be opened or a
// write fails.
bool writeWav(const std::string& path, const std::vector<float>& x, int rate)
{
    std::ofstream o(path, std::ios::binary);
    if (! o)
        return false;
    const std::uint32_t bytes = std::uint32_t(x.size() * 2);
    o.write("RIFF", 4);
    put32(o, 36 + bytes);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);   // PCM
    put16(o, 1);   // mono
    put32(o, std::uint32_t(rate));
    put32(o, std::uint32_t(rate * 2));
    put16(o, 2);
    put16(o, 16);
    o.write("data", 4);
    put32(o, bytes);
    for (float v : x)
    {
        const double c = std::max(-1.0, std::min(1.0, double(v)));
        // Samples are clamped to ±1 and scaled by 32767. Casting through int16 keeps the
        // two's-complement bits of negative values.
        put16(o, std::uint16_t(std::int16_t(std::lround(c * 32767.0))));
    }
    return bool(o);
}

// Spaces become underscores, so "Tin Whistle in C" is written to Tin_Whistle_in_C.wav.
std::string fileName(const char* name)
{
    std::string s;
    for (const char* p = name; *p != 0; ++p)
        s += (*p == ' ') ? '_' : *p;
    return s + ".wav";
}

} // namespace

TEST(Listen, TunePerInstrumentToWav)
{
    const char* dir = std::getenv("VORRELIN_LISTEN_DIR");
    // An empty value counts as unset.
    if (dir == nullptr || *dir == 0)
        GTEST_SKIP() << "set VORRELIN_LISTEN_DIR to write the WAV files";
    constexpr double sr = 48000.0;
    for (int type = 0; type < numTypes; ++type)
    {
        const InstrumentType& t = TYPES[type];
        auto eng = makeEngine(sr, type);
        const auto x = render(*eng, tunePhrase(t), tuneSeconds);
        ASSERT_TRUE(writeWav(std::string(dir) + "/" + fileName(t.name), x, int(sr)));

        // The long last note (3.40 .. 5.40 s) and the first attack at 0.10 s.
        const int longNote = t.lo + 3 + 4;
        // One second from 4.2 s, well inside the long note.
        const size_t a = size_t(4.2 * sr), n = size_t(1.0 * sr);
        const double f0 = steadyPitch(x, a, n, sr);
        Spectrum sp(x, a, n, sr);
        double tonePower = 0, centroid = 0;
        double h[9] = {};
        // Up to 16 harmonics below 0.45 of the rate. A sine of amplitude a has power a²/2, and the
        // centroid weights each harmonic's frequency by that power.
        for (int k = 1; k * f0 < 0.45 * sr && k <= 16; ++k)
        {
            const double amp = sp.amplitude(k * f0);
            if (k <= 8)
                h[k] = amp;
            tonePower += amp * amp / 2;
            centroid += k * f0 * amp * amp / 2;
        }
        const double total = rms(x, a, a + n);
        // The noise is what is left of the total power after the tone's. It is floored at 1e-30 so
        // the logarithm always has a positive argument.
        const double noiseDb = 10 * std::log10(std::max(1e-30, total * total - tonePower) / tonePower);
        const double steady = rms(x, size_t(0.25 * sr), size_t(0.38 * sr));
        double atkPeak = 0, t90 = -1;
        // 1 ms frames of 48 samples over 0.10 to 0.20 s. t90 is the first frame reaching 90% of
        // the steady level, in ms after 0.10 s, and stays -1 if none does.
        for (size_t i = size_t(0.10 * sr); i < size_t(0.20 * sr); i += 48)
        {
            const double r = rms(x, i, i + 48);
            atkPeak = std::max(atkPeak, r);
            if (t90 < 0 && r >= 0.9 * steady)
                t90 = (double(i) / sr - 0.10) * 1000;
        }
        // The first difference stresses the upper partials, so its level over the signal's level
        // serves as a brightness measure, compared between attack and steady sound.
        std::vector<float> diff(x.size());
        for (size_t i = 1; i < x.size(); ++i)
            diff[i] = x[i] - x[i - 1];
        const double brightAtk = rms(diff, size_t(0.10 * sr), size_t(0.13 * sr)) / rms(x, size_t(0.10 * sr), size_t(0.13 * sr));
        const double brightSteady = rms(diff, size_t(0.25 * sr), size_t(0.38 * sr)) / steady;
        // One value every 10 ms gives the 100 Hz rate that the vibrato search between 3 and 8 Hz
        // expects.
        const auto env = envelope(x, size_t(3.6 * sr), size_t(5.4 * sr), 480);
        const Modulation vib = modulation(env, 100.0, 3.0, 8.0);
        const size_t rel = size_t(5.40 * sr);
        // 0.30 to 0.35 s after the release at 5.40 s, taken relative to the long note's level.
        const double tail = rms(x, rel + size_t(0.3 * sr), rel + size_t(0.35 * sr));
        std::printf("%-24s peak %.3f  long note %.1f Hz (%+.1f c)  centroid %.0f Hz  H2..H8 dB:", t.name,
                    peak(x, 0, x.size()), f0, centsBetween(f0, noteHz(longNote)), centroid / tonePower);
        for (int k = 2; k <= 8; ++k)
            std::printf(" %.0f", toDb(h[k] / h[1]));
        std::printf("\n    noise/tone %.1f dB  attack to 90%% %.1f ms, peak %.2fx steady, attack brightness %.1fx steady"
                    "  vibrato %.2f Hz %.1f%%  300 ms after release %.0f dB\n",
                    noiseDb, t90, atkPeak / steady, brightAtk / brightSteady, vib.freq, 100 * vib.depth,
                    toDb(tail / total));
    }
}
