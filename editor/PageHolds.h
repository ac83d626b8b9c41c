#pragma once

#include <array>
#include <cstdint>

class OcaProcessor;

// What the page holds on in the processor, followed from the messages it sends: its notes (the
// engine keeps each "on" until an "off" of the same note), the pitch wheel's bend and the sustain
// pedal. A page that is lost (its helper or web process ends, it reloads, the editor closes) sends
// no releases of its own, so the editor sends them for it, as the page's own release would: an
// "off" for each note it holds and the bend back to none. The mod wheel and the pad hold nothing:
// with the page they stop following the pointer, and the breath stays where it was.
class PageHolds
{
public:
    void noteOn (int note);
    void noteOff (int note);
    void bend (float value);
    void sustain (bool down);
    // After a panic the page holds no note.
    void clearNotes();

    // Queues the page events that release everything held, and forgets it.
    void release (OcaProcessor& processor);

private:
    static constexpr int numNotes = 128;
    std::array<std::uint8_t, numNotes> notes {};
    bool bent = false;
    bool sustained = false;
};
