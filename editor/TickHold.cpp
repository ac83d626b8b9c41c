/*
 * Tracks how many repeat ticks the page allows: allow sets the count for the last tick sent, holds
 * spends it one repeat at a time, and sent clears it, resetting the held count and advancing the
 * sequence only when the tick was handed on.
 */
#include "TickHold.h"

#include <algorithm>
#include <limits>

// Numbers stay positive and within what the page reads back exactly.
std::int32_t TickHold::nextSeq() const
{
    return lastSeq == std::numeric_limits<std::int32_t>::max() ? 1 : lastSeq + 1;
}

bool TickHold::holds (bool repeat)
{
    if (! repeat || held >= allowed)
        return false;

    ++held;
    return true;
}

void TickHold::sent (bool handedOn)
{
    allowed = 0;
    if (! handedOn)
        return;

    held = 0;
    lastSeq = nextSeq();
}

void TickHold::allow (std::int64_t seq, std::int64_t count)
{
    if (seq == lastSeq && held == 0)
        allowed = static_cast<std::int32_t> (std::clamp<std::int64_t> (count, 0, std::numeric_limits<std::int32_t>::max()));
}

void TickHold::reset()
{
    held = 0;
    allowed = 0;
}
