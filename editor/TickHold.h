#pragma once

#include <cstdint>

// Which ticks the page is not handed. After a tick the page may say how many more ticks exactly
// like it it can take without anything it shows or holds changing ("hold"); that many repeats are
// held back here, and the next tick sent tells the page how many it missed, so that it can apply
// them (a decaying peak, say) before its own. An answer to an earlier tick than the last one
// sent is stale and ignored; a new page starts with nothing allowed.
class TickHold
{
public:
    // Whether the coming tick is held back; it repeats the last one handed on when `repeat`.
    bool holds (bool repeat);

    // What the coming tick carries: its number, and how many repeats were held back before it.
    std::int32_t nextSeq() const;
    std::int32_t getHeld() const { return held; }

    // After the tick was handed on, or refused (then the page missed it like any lost tick, but
    // still owes the repeats held back before it: the next tick carries them again).
    void sent (bool handedOn);

    // The page's answer to tick `seq`: it can take `count` repeats of it.
    void allow (std::int64_t seq, std::int64_t count);

    void reset();

private:
    std::int32_t lastSeq = 0;
    std::int32_t held = 0;
    std::int32_t allowed = 0;
};
