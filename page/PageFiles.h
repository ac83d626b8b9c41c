#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The five texts of the page, compiled into the program and served to its own web view by name.
// Plain C++ with no JUCE, so that the editor, the tests and the page tools share one table.
namespace vorrelin
{

struct PageFile
{
    const char* fileName; // the last segment of the path it is served under
    const char* content;  // plain ASCII, LF line ends, NUL-terminated (the NUL is never served)
    std::int32_t size;    // bytes of content that are served
    const char* mimeType;
};

inline constexpr int numPageFiles = 5;

// In lookup order: index.html, style.css, bridge.js, core.js, ui.js. Generated at build time
// from the files in page/ and page/js/, so each size is the file's own length.
extern const PageFile pageFiles[numPageFiles];

// What the web view receives for one request.
struct PageResource
{
    std::vector<std::byte> data;
    std::string mimeType;
};

// The row a request path names, or nullptr: the query is cut at the first "?", only the text after
// the last "/" counts, an empty name means "index.html", and names compare exactly (case matters).
const PageFile* findPageFile (std::string_view path);

// A fresh copy of exactly size bytes of the named file with its MIME type, or nothing.
std::optional<PageResource> serveResource (std::string_view path);

} // namespace vorrelin
