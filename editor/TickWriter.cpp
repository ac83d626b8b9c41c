#include "TickWriter.h"

#include <charconv>
#include <cmath>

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
} // namespace

void write (std::string& out, float level, double rate, const float* viz, int numViz, const float* wave, int numWave)
{
    out.clear();
    out.reserve (static_cast<size_t> (64 + 16 * (numViz + numWave)));
    out.append ("{\"t\":\"tick\",\"level\":");
    appendNumber (out, level);
    out.append (",\"rate\":");
    appendNumber (out, rate);
    out.append (",\"viz\":");
    appendArray (out, viz, numViz);
    out.append (",\"wave\":");
    appendArray (out, wave, numWave);
    out.push_back ('}');
}
} // namespace tickWriter
