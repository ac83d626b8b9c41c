#pragma once

#include <string>

// Writes the "tick" object as JSON straight into a reused buffer, every 33 ms. Each number is
// written in its shortest form that reads back as the same float; a value that is not finite
// (which JSON cannot hold) is written as 0. The wave goes as one text, its floats little-endian in
// base64 (a script of 2048 number literals costs the web view many times more to take in), or as
// the empty text when the page already holds exactly these samples from the tick before. "peak"
// is the load's decaying peak, "seq" numbers the ticks handed on, and "held" counts the repeats
// of the one before that were held back (see TickHold).
namespace tickWriter
{
void write (std::string& out, float level, double rate, const float* viz, int numViz, const float* wave, int numWave,
            bool waveAsBefore = false, double loadPeak = 0.0, int seq = 0, int held = 0);
void appendNumber (std::string& out, float v);
void appendNumber (std::string& out, double v);
} // namespace tickWriter
