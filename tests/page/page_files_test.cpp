/*
 * Checks the page files built into the program against their sources under VORRELIN_PAGE_DIR.
 * findPageFile maps a request path to an entry of pageFiles, and serveResource returns that
 * entry's bytes and mime type as a fresh object on each call. The tests require the two to agree
 * on every path and the served bytes to equal the source tree byte for byte. They also require the
 * text to be ASCII with LF line ends and every src or href in the markup to resolve to a served
 * file.
 */
#include <PageFiles.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace
{

// Reads a source file as raw bytes; a file that cannot be opened yields an empty string, which the
// callers reject.
std::string readSource (const std::string& relative)
{
    std::ifstream in (std::string (VORRELIN_PAGE_DIR) + "/" + relative, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// Empty when no resource matches, so an unknown path never equals a non-empty source.
std::string servedText (std::string_view path)
{
    const auto resource = vorrelin::serveResource (path);
    if (! resource)
        return {};
    return { reinterpret_cast<const char*> (resource->data.data()), resource->data.size() };
}

// One served file: its lookup name, its path below the page directory, and the mime type it must
// be served with.
struct Source
{
    const char* fileName;
    const char* sourcePath;
    const char* mimeType;
};

// The table order is the lookup order; the directory in the tree plays no part in serving.
constexpr Source sources[] = {
    { "index.html", "index.html", "text/html" },
    { "style.css", "style.css", "text/css" },
    { "bridge.js", "bridge.js", "text/javascript" },
    { "core.js", "js/core.js", "text/javascript" },
    { "ui.js", "js/ui.js", "text/javascript" },
};

} // namespace

TEST (PageFiles, TableHoldsTheFiveFilesInLookupOrder)
{
    // Entries are compared one by one with sources, so both the set of files and their order are
    // fixed.
    ASSERT_EQ (vorrelin::numPageFiles, 5);
    for (int i = 0; i < vorrelin::numPageFiles; ++i)
    {
        EXPECT_STREQ (vorrelin::pageFiles[i].fileName, sources[i].fileName);
        EXPECT_STREQ (vorrelin::pageFiles[i].mimeType, sources[i].mimeType);
    }
}

TEST (PageFiles, NameRules)
{
    struct Case
    {
        const char* path;
        const char* expected; // nullptr: no resource
    };
    // The cases fix the rules: an empty path or one ending in a slash gives index.html, everything
    // from '?' on is dropped, directories are ignored, and the last segment must match a file name
    // exactly and case-sensitively; '#', a trailing space or an unknown name finds nothing.
    const Case cases[] = {
        { "", "index.html" },
        { "/", "index.html" },
        { "/js/", "index.html" },
        { "/a/b/", "index.html" },
        { "/index.html", "index.html" },
        { "index.html", "index.html" },
        { "/index.html?v=2", "index.html" },
        { "/?v=2", "index.html" },
        { "/style.css", "style.css" },
        { "/style.css?x/y", "style.css" },
        { "/bridge.js", "bridge.js" },
        { "/js/core.js", "core.js" },
        { "/core.js", "core.js" },
        { "/a/b/core.js", "core.js" },
        { "/js/ui.js", "ui.js" },
        { "/js/ui.js?", "ui.js" },
        { "/Index.html", nullptr },
        { "/UI.JS", nullptr },
        { "/Style.css", nullptr },
        { "/favicon.ico", nullptr },
        { "/js", nullptr },
        { "/index.htm", nullptr },
        { "/index.html/", "index.html" },
        { "/ui.js ", nullptr },
        { "/core.js#x", nullptr },
        { "/js/core.js/x", nullptr },
    };
    // Each path goes to both functions, which must agree: both find nothing, or the same entry
    // with its mime type and its full size.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("path \"") + c.path + "\"");
        const auto* file = vorrelin::findPageFile (c.path);
        const auto resource = vorrelin::serveResource (c.path);
        if (c.expected == nullptr)
        {
            EXPECT_EQ (file, nullptr);
            EXPECT_FALSE (resource.has_value());
            continue;
        }
        ASSERT_NE (file, nullptr);
        EXPECT_STREQ (file->fileName, c.expected);
        ASSERT_TRUE (resource.has_value());
        EXPECT_EQ (resource->mimeType, file->mimeType);
        EXPECT_EQ (resource->data.size(), static_cast<size_t> (file->size));
    }
}

TEST (PageFiles, ServesEachSourceFileByteForByte)
{
    for (const auto& source : sources)
    {
        SCOPED_TRACE (source.sourcePath);
        const auto text = readSource (source.sourcePath);
        ASSERT_FALSE (text.empty());

        // Served under its tree path, such as "/js/core.js", and looked up again below by its bare
        // name, "core.js".
        const auto served = servedText (std::string ("/") + source.sourcePath);
        EXPECT_EQ (served.size(), text.size());
        EXPECT_EQ (served, text);

        const auto* file = vorrelin::findPageFile (source.fileName);
        ASSERT_NE (file, nullptr);
        EXPECT_EQ (static_cast<size_t> (file->size), text.size());
        EXPECT_EQ (vorrelin::serveResource (source.fileName)->mimeType, source.mimeType);
    }
}

TEST (PageFiles, EveryServedByteIsPlainAsciiAndTheTextEndsWithALineFeed)
{
    for (const auto& file : vorrelin::pageFiles)
    {
        SCOPED_TRACE (file.fileName);
        const auto resource = vorrelin::serveResource (file.fileName);
        ASSERT_TRUE (resource.has_value());
        ASSERT_FALSE (resource->data.empty());

        // Counts bytes at or above 0x80, NULs and carriage returns.
        int offenders = 0;
        for (const auto b : resource->data)
        {
            const auto c = static_cast<unsigned char> (b);
            offenders += (c >= 0x80 || c == 0 || c == '\r') ? 1 : 0;
        }
        EXPECT_EQ (offenders, 0) << "bytes that are not plain ASCII text with LF line ends";
        EXPECT_EQ (static_cast<char> (resource->data.back()), '\n');

        // The array stays NUL-terminated, but the NUL is never served.
        EXPECT_EQ (file.content[file.size], '\0');
    }
}

TEST (PageFiles, EachRequestGetsItsOwnCopy)
{
    auto first = vorrelin::serveResource ("/style.css");
    ASSERT_TRUE (first.has_value());
    // Changing the first byte of one result must leave the next request untouched, so results
    // cannot share storage.
    first->data[0] = std::byte { 'X' };
    EXPECT_EQ (servedText ("/style.css"), readSource ("style.css"));
}

TEST (PageFiles, EverySourceAndLinkOfTheMarkupResolves)
{
    const auto html = servedText ("/");
    ASSERT_FALSE (html.empty());

    // Captures the double-quoted value of each src or href attribute; single-quoted or unquoted
    // values are not matched.
    const std::regex reference (R"re(\b(src|href)\s*=\s*"([^"]*)")re");
    std::set<std::string> served;
    int references = 0;
    for (auto it = std::sregex_iterator (html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it)
    {
        const std::string target = (*it)[2];
        SCOPED_TRACE (target);
        ++references;
        // Relative to the root, as the web view resolves them from the page at "/".
        const auto* file = vorrelin::findPageFile ("/" + target);
        ASSERT_NE (file, nullptr);
        // A colon would mark a scheme such as http: or data:, naming something the program does
        // not serve.
        EXPECT_EQ (target.find (':'), std::string::npos) << "the page refers to nothing outside the program";
        served.insert (file->fileName);
    }
    // At least one reference is required, so markup that lost all its links fails.
    EXPECT_GE (references, 1);
}
