/*
 * Builds the page's tick message as JSON by hand into a reused string. Numbers go out in their
 * shortest round-trip form, the viz values as an array, and the wave samples as base64 of their
 * little-endian float bits. write clears and refills the string on each call, so the caller's
 * buffer keeps its capacity between ticks.
 */
#include "TickWriter.h"

#include <juce_core/juce_core.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace tickWriter
{
namespace
{
// Shortest form that reads back as the same value; JSON has no NaN or infinity.
template <typename Number>
void appendShortest (std::string& out, Number v)
{
    if (! std::isfinite (v))
    {
        out.push_back ('0');
        return;
    }
    char buffer[32];
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), v);
    out.append (buffer, r.ptr);
}
} // namespace

void appendNumber (std::string& out, float v) { appendShortest (out, v); }
void appendNumber (std::string& out, double v) { appendShortest (out, v); }

namespace
{
void appendArray (std::string& out, const float* values, int n)
{
    out.push_back ('[');
    for (int i = 0; i < n; ++i)
    {
        if (i > 0)
            out.push_back (',');
        appendNumber (out, values[i]);
    }
    out.push_back (']');
}

void appendWave (std::string& out, const float* wave, int numWave)
{
    std::vector<juce::uint32> bits (static_cast<size_t> (numWave));
    for (int i = 0; i < numWave; ++i)
    {
        const float v = std::isfinite (wave[i]) ? wave[i] : 0.0f;
        std::memcpy (&bits[static_cast<size_t> (i)], &v, sizeof (v));
        // Bytes go out little-endian on every host, so a sample of 1.0f (bits 0x3f800000) becomes
        // bytes 00 00 80 3f before encoding.
        bits[static_cast<size_t> (i)] = juce::ByteOrder::swapIfBigEndian (bits[static_cast<size_t> (i)]);
    }
    const auto text = juce::Base64::toBase64 (bits.data(), bits.size() * sizeof (juce::uint32));
    out.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

void write (std::string& out, float level, double rate, const float* viz, int numViz, const float* wave, int numWave,
            bool waveAsBefore, double loadPeak, int seq, int held)
{
    out.clear();
    // A size guess: about 16 characters per viz value and 6 base64 characters per 4-byte sample,
    // plus the fixed text.
    out.reserve (static_cast<size_t> (96 + 16 * numViz + 6 * numWave));
    out.append ("{\"t\":\"tick\",\"level\":");
    appendNumber (out, level);
    out.append (",\"rate\":");
    appendNumber (out, rate);
    out.append (",\"viz\":");
    appendArray (out, viz, numViz);
    out.append (",\"wave\":\"");
    // When the wave is as before, the "wave" field is sent as an empty string instead of repeating
    // the samples.
    if (! waveAsBefore)
        appendWave (out, wave, numWave);
    out.append ("\",\"peak\":");
    appendNumber (out, loadPeak);
    out.append (",\"seq\":");
    out.append (std::to_string (seq));
    out.append (",\"held\":");
    out.append (std::to_string (held));
    out.push_back ('}');
}
} // namespace tickWriter
