#pragma once

#include <string>

// Writes the "tick" object as JSON straight into a reused buffer: the wave alone is 2048 numbers
// every 33 ms, too many for a dynamic object and the generic writer on the message thread. Each
// float is written in its shortest form that reads back as the same float; a value that is not
// finite (which JSON cannot hold) is written as 0.
namespace tickWriter
{
void write (std::string& out, float level, double rate, const float* viz, int numViz, const float* wave, int numWave);
void appendNumber (std::string& out, float v);
void appendNumber (std::string& out, double v);
} // namespace tickWriter
