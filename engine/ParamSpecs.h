/*
 * Holds the parameter table as compile-time constant data, one row per parameter giving an
 * identifier, a display name, and the range and default of its plain value. The engine copies each
 * def into its parameter array on construction and in prepare(). setParam() clamps incoming values
 * into min..max and falls back to def for non-finite input.
 */
#pragma once

// The instrument's twenty parameters, in host order. Every party exchanges plain values in a row's
// unit and range; the row's index is the parameter's index everywhere.
struct ParamSpec
{
    const char* id;
    const char* name;
    double min;
    double max;
    double def;
};

inline constexpr int numParams = 20;

// The type row's 0..6 span covers exactly the numTypes record indices, and OcaEngine's Param enum
// follows this row order.
inline constexpr ParamSpec paramSpecs[numParams] = {
    { "type",      "Instrument",             0.0,   6.0,   0.0 },
    { "breathSrc", "Breath from controller", 0.0,   1.0,   0.0 },
    { "floor",     "Wheel at zero",          0.0,   0.6,   0.2 },
    { "sens",      "Pitch follows breath",   0.0,   2.0,   1.0 },
    { "skill",     "Player corrects pitch",  0.0,   1.0,   0.75 },
    { "vib",       "Vibrato depth",          0.0,   1.0,   0.15 },
    { "vibRate",   "Vibrato rate",           3.0,   8.0,   5.2 },
    { "autoVib",   "Vibrato on long notes",  0.0,   1.0,   0.5 },
    { "legato",    "Slur when overlapping",  0.0,   1.0,   1.0 },
    { "tongue",    "Tongue hardness",        0.0,   1.0,   0.6 },
    { "release",   "Release",                0.0,   1.0,   0.5 },
    { "slop",      "Finger spread on slurs", 0.0,   1.0,   0.5 },
    { "noise",     "Breath noise",           0.0,   2.0,   1.0 },
    { "chiff",     "Chiff",                  0.0,   2.0,   1.0 },
    { "inc",       "Clicks and finger taps", 0.0,   2.0,   1.0 },
    { "bendRange", "Bend range",             1.0,   12.0,  2.0 },
    { "tuneA",     "Tuning A",               415.0, 466.0, 440.0 },
    { "vol",       "Volume",                 0.0,   1.0,   0.7 },
    { "wet",       "Room",                   0.0,   1.0,   0.3 },
    { "size",      "Room size",              0.0,   1.0,   0.4 },
};
