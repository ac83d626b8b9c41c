#pragma once

#include <cstdint>

// Kinds of page event, named after the engine operation each one runs. Plain ints so that the
// editor can pass them to pushPageEvent as they are (PageEventKind::noteOn ...).
struct PageEventKind
{
    enum : std::int32_t
    {
        noteOn = 0,
        noteOff = 1,
        control = 2,
        aftertouch = 3,
        bend = 4,
        sustain = 5,
        panic = 6
    };
};

// One note, breath, bend, sustain or panic event from the page, queued for the audio thread.
struct PageEvent
{
    std::int32_t kind = 0;
    std::int32_t note = 0;  // sounding MIDI note for noteOn / noteOff, else 0
    float value = 0.0f;     // velocity, controller value, 1 / 0 for sustain
};
