#pragma once

#include <cstddef>
#include <string_view>

// What a page message must pass before it is parsed. The page is ours, but its pipe is not
// trusted: a deep nesting would run the JSON parser off the stack, and a huge object costs it
// quadratic time on the message thread. Plain C++, one pass, no allocation.
namespace pageMessageGuard
{
// The largest real message is "copy" with the settings text, a few kilobytes.
inline constexpr std::size_t maxBytes = 64 * 1024;

// The wrapper {eventId, payload} and the payload object are two levels; no message needs more.
inline constexpr int maxDepth = 8;

inline bool accepts (std::string_view json)
{
    if (json.size() > maxBytes)
        return false;

    int depth = 0;
    bool inString = false;

    for (std::size_t i = 0; i < json.size(); ++i)
    {
        const char c = json[i];

        if (inString)
        {
            if (c == '\\')
                ++i; // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == '}' || c == ']')
            --depth;
    }

    return true;
}
} // namespace pageMessageGuard
