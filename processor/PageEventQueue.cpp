#include "OcaProcessor.h"

#include <cmath>

void OcaProcessor::pushPageEvent (int kind, int note, float value)
{
    const auto scope = pageFifo.write (1);
    if (scope.blockSize1 > 0)
        pageEvents[scope.startIndex1] = PageEvent { kind, note, value };
    // A full ring grants nothing: the event is dropped.
}

void OcaProcessor::applyPageEvent (const PageEvent& event)
{
    // The page's numbers come from text; a non-finite one must not reach the voice.
    const double v = std::isfinite (event.value) ? static_cast<double> (event.value) : 0.0;

    switch (event.kind)
    {
        case PageEventKind::noteOn:     engine.noteOn (event.note, v); break;
        case PageEventKind::noteOff:    engine.noteOff (event.note); break;
        case PageEventKind::control:    engine.control (v); break;
        case PageEventKind::aftertouch: engine.aftertouch (v); break;
        case PageEventKind::bend:       engine.bend (v); break;
        case PageEventKind::sustain:    engine.sustain (v > 0.5); break;
        case PageEventKind::panic:      engine.panic(); break;
        default: break;
    }
}
