#include "OcaProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
// The events whose loss would leave a note, the pedal or the whole voice sounding, or the next
// notes bent (the wheel springing back to centre).
bool isRelease (int kind, float value)
{
    return kind == PageEventKind::noteOff || kind == PageEventKind::panic
        || (kind == PageEventKind::sustain && ! (std::isfinite (value) && value > 0.5f))
        || (kind == PageEventKind::bend && value == 0.0f);
}
} // namespace

void OcaProcessor::pushPageEvent (int kind, int note, float value)
{
    if (heldBackSequence.load() == 0)
    {
        const auto scope = pageFifo.write (1);
        if (scope.blockSize1 > 0)
        {
            pageEvents[scope.startIndex1] = PageEvent { kind, note, value };
            return;
        }
    }

    // The ring is full, or releases already wait beside it: a note-on or controller move is
    // dropped, a release is held back (no page note outside 0..127 ever sounds).
    if (! isRelease (kind, value))
        return;

    if (kind == PageEventKind::noteOff)
    {
        if (note < 0 || note >= numPageNotes)
            return;
        heldBackReleases[note].fetch_add (1);
    }
    else if (kind == PageEventKind::panic)
        heldBackPanic.store (true);
    else if (kind == PageEventKind::bend)
        heldBackBendCentre.store (true);
    else
        heldBackSustainOff.store (true);

    if (heldBackSequence.fetch_add (1) + 1 == 0)
        heldBackSequence.fetch_add (1); // never 0 while something waits
}

void OcaProcessor::applyHeldBackReleases (std::uint32_t sequence)
{
    if (sequence == 0)
        return;

    for (int n = 0; n < numPageNotes; ++n)
    {
        // More releases than the voice can hold keys would all find nothing to release.
        const auto count = std::min (heldBackReleases[n].exchange (0), static_cast<std::uint32_t> (OcaEngine::maxHeld));
        forEachVoice ([n, count] (OcaEngine& voice) {
            for (std::uint32_t i = 0; i < count; ++i)
                voice.noteOff (n);
        });
    }

    const bool sustainOff = heldBackSustainOff.exchange (false);
    const bool panic = heldBackPanic.exchange (false);
    const bool bendCentre = heldBackBendCentre.exchange (false);
    forEachVoice ([=] (OcaEngine& voice) {
        if (sustainOff)
            voice.sustain (false);
        if (panic)
            voice.panic();
        if (bendCentre)
            voice.bend (0.0);
    });

    // A release held back meanwhile keeps the sequence moving: it is taken at the next block, and
    // until then the ring stays closed to the producer.
    heldBackSequence.compare_exchange_strong (sequence, 0);
}

void OcaProcessor::applyPageEvent (OcaEngine& voice, const PageEvent& event)
{
    // The page's numbers come from text; a non-finite one must not reach the voice.
    const double v = std::isfinite (event.value) ? static_cast<double> (event.value) : 0.0;

    switch (event.kind)
    {
        case PageEventKind::noteOn:     voice.noteOn (event.note, v); break;
        case PageEventKind::noteOff:    voice.noteOff (event.note); break;
        case PageEventKind::control:    voice.control (v); break;
        case PageEventKind::aftertouch: voice.aftertouch (v); break;
        case PageEventKind::bend:       voice.bend (v); break;
        case PageEventKind::sustain:    voice.sustain (v > 0.5); break;
        case PageEventKind::panic:      voice.panic(); break;
        default: break;
    }
}
