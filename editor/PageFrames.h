#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// Frames between the editor and its web-view helper program. Plain C++ with no JUCE, GTK or
// WebKit, so that both sides share one encoding.
//
// A frame is a 4-byte little-endian payload length, then the payload: one type byte followed by
// the type's fields. Integers are little-endian; a text is a 4-byte length and its bytes.
namespace pageframes
{

enum class FrameType : std::uint8_t
{
    // editor -> helper
    init = 1,     // text start URL, text user script, text data folder, u32 ARGB background
    script = 2,   // u32 id (0: no result wanted), text script
    response = 3, // u64 request id, u32 status, text MIME type, text body
    navigate = 4, // text URL
    shown = 5,    // u32 1 while the editor shows the page, 0 while it is hidden

    // helper -> editor
    plug = 101,    // u64 X window id of the plug to embed
    request = 102, // u64 request id, text URI
    message = 103, // text JSON posted by the page
    result = 104,  // u32 script id, u32 ok (1) or failed (0), text result as JSON
    pageGone = 105, // nothing: the web process ended and the page is being loaded afresh
    pageStopped = 106, // nothing: the web process keeps ending, and the page is not loaded again
    pageShown = 107, // u32 1 when the page is shown again, 0 when it is hidden (by the editor, or
                     // by a window above the plug that was unmapped)
};

inline constexpr std::size_t headerSize = 4;

// A larger announced length means the stream is corrupt, not that a big frame is coming.
inline constexpr std::uint32_t maxPayloadSize = 64u << 20;

// Appends one frame to a byte string; the length is filled in by end().
class FrameWriter
{
public:
    FrameWriter (std::string& destination, FrameType type) : out (destination), start (destination.size())
    {
        out.append (headerSize, '\0');
        out.push_back (static_cast<char> (type));
    }

    FrameWriter& u32 (std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out.push_back (static_cast<char> ((v >> (8 * i)) & 0xffu));
        return *this;
    }

    FrameWriter& u64 (std::uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            out.push_back (static_cast<char> ((v >> (8 * i)) & 0xffu));
        return *this;
    }

    FrameWriter& text (std::string_view s)
    {
        u32 (static_cast<std::uint32_t> (s.size()));
        out.append (s.data(), s.size());
        return *this;
    }

    // Raw bytes with no length, for callers that build one text in pieces: beginText, raw..., endText.
    FrameWriter& beginText()
    {
        textStart = out.size();
        return u32 (0);
    }

    FrameWriter& raw (std::string_view s)
    {
        out.append (s.data(), s.size());
        return *this;
    }

    FrameWriter& endText()
    {
        patch (textStart, static_cast<std::uint32_t> (out.size() - textStart - 4));
        return *this;
    }

    void end() { patch (start, static_cast<std::uint32_t> (out.size() - start - headerSize)); }

private:
    void patch (std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<std::size_t> (i)] = static_cast<char> ((v >> (8 * i)) & 0xffu);
    }

    std::string& out;
    std::size_t start;
    std::size_t textStart = 0;
};

// Reads the fields of one payload. A read past the end yields zero or an empty text and clears ok.
class FrameReader
{
public:
    explicit FrameReader (std::string_view framePayload) : p (framePayload)
    {
        if (p.empty())
            ok = false;
        else
            type = static_cast<FrameType> (static_cast<std::uint8_t> (p[0]));
        pos = 1;
    }

    std::uint32_t u32() { return static_cast<std::uint32_t> (readLE (4)); }
    std::uint64_t u64() { return readLE (8); }

    std::string_view text()
    {
        const auto n = u32();
        if (! ok || n > p.size() - pos)
        {
            ok = false;
            return {};
        }
        auto s = p.substr (pos, n);
        pos += n;
        return s;
    }

    FrameType type {};
    bool ok = true;

private:
    std::uint64_t readLE (std::size_t bytes)
    {
        if (! ok || p.size() < pos + bytes)
        {
            ok = false;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            v |= static_cast<std::uint64_t> (static_cast<std::uint8_t> (p[pos + i])) << (8 * i);
        pos += bytes;
        return v;
    }

    std::string_view p;
    std::size_t pos = 0;
};

// Collects bytes as they arrive and hands out whole payloads.
class FrameDecoder
{
public:
    void append (const char* data, std::size_t n) { buffer.append (data, n); }

    // The next whole payload, valid until the next call; false when none is complete yet or the
    // stream is corrupt (see failed).
    bool next (std::string_view& payload)
    {
        if (consumed > 0 && consumed == buffer.size())
        {
            buffer.clear();
            consumed = 0;
        }
        else if (consumed > (1u << 20) && consumed * 2 > buffer.size())
        {
            buffer.erase (0, consumed);
            consumed = 0;
        }

        if (corrupt || buffer.size() - consumed < headerSize)
            return false;

        std::uint32_t n = 0;
        for (std::size_t i = 0; i < 4; ++i)
            n |= static_cast<std::uint32_t> (static_cast<std::uint8_t> (buffer[consumed + i])) << (8 * i);

        if (n == 0 || n > maxPayloadSize)
        {
            corrupt = true;
            return false;
        }

        if (buffer.size() - consumed - headerSize < n)
            return false;

        payload = std::string_view (buffer).substr (consumed + headerSize, n);
        consumed += headerSize + n;
        return true;
    }

    bool failed() const { return corrupt; }

private:
    std::string buffer;
    std::size_t consumed = 0;
    bool corrupt = false;
};

} // namespace pageframes
