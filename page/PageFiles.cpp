/*
 * Serves files embedded in pageFiles. A request path is reduced to its last segment and matched by
 * exact name, and a hit is returned as a byte copy along with the file's MIME type.
 */
#include "PageFiles.h"

namespace vorrelin
{

const PageFile* findPageFile (std::string_view path)
{
    // Example: "/ui/app.js?v=2" becomes "app.js", while "/" becomes empty and so selects
    // index.html.
    if (const auto query = path.find ('?'); query != std::string_view::npos)
        path = path.substr (0, query);

    if (const auto slash = path.rfind ('/'); slash != std::string_view::npos)
        path = path.substr (slash + 1);

    const std::string_view name = path.empty() ? std::string_view ("index.html") : path;

    for (const auto& file : pageFiles)
        if (name == file.fileName)
            return &file;

    return nullptr;
}

std::optional<PageResource> serveResource (std::string_view path)
{
    const auto* file = findPageFile (path);
    if (file == nullptr)
        return std::nullopt;

    const auto* first = reinterpret_cast<const std::byte*> (file->content);
    return PageResource { std::vector<std::byte> (first, first + file->size), file->mimeType };
}

} // namespace vorrelin
