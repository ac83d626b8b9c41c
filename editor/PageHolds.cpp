/*
 * Counts how many times the page holds each key down and records its bend and sustain as its
 * messages arrive, so that release can queue the matching note-offs, a zero bend and a zero
 * sustain to the processor.
 */
#include "PageHolds.h"

#include "processor/OcaProcessor.h"

void PageHolds::noteOn (int note)
{
    // Notes outside MIDI's range sound nowhere, and the voice holds no more keys than maxHeld.
    if (note >= 0 && note < numNotes && notes[(size_t) note] < OcaEngine::maxHeld)
        ++notes[(size_t) note];
}

void PageHolds::noteOff (int note)
{
    if (note >= 0 && note < numNotes && notes[(size_t) note] > 0)
        --notes[(size_t) note];
}

void PageHolds::bend (float value)
{
    bent = value != 0.0f;
}

void PageHolds::sustain (bool down)
{
    sustained = down;
}

void PageHolds::clearNotes()
{
    notes.fill (0);
}

void PageHolds::release (OcaProcessor& processor)
{
    // A key struck twice counts 2 and gets two noteOff events, one for each on the engine kept;
    // every count ends at zero.
    for (int n = 0; n < numNotes; ++n)
        for (; notes[(size_t) n] > 0; --notes[(size_t) n])
            processor.pushPageEvent (PageEventKind::noteOff, n, 0.0f);

    if (bent)
        processor.pushPageEvent (PageEventKind::bend, 0, 0.0f);
    if (sustained)
        processor.pushPageEvent (PageEventKind::sustain, 0, 0.0f);

    bent = false;
    sustained = false;
}
