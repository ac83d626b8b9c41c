// Hands the page files to the browser tests through the same table and name rules the program uses.
//   page_files_tool get <request path>   the served bytes on stdout, the MIME type on stderr;
//                                        exit status 1 when the program would serve nothing
//   page_files_tool dump <folder>        writes the five files into the folder, by their names
#include <PageFiles.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

bool writeAll (std::FILE* out, const void* data, size_t size)
{
    return std::fwrite (data, 1, size, out) == size && std::fflush (out) == 0;
}

int get (const char* path)
{
    const auto resource = vorrelin::serveResource (path);
    if (! resource)
        return 1;

    std::fputs (resource->mimeType.c_str(), stderr);
    return writeAll (stdout, resource->data.data(), resource->data.size()) ? 0 : 2;
}

int dump (const std::string& folder)
{
    for (const auto& file : vorrelin::pageFiles)
    {
        const auto resource = vorrelin::serveResource (file.fileName);
        const auto target = folder + "/" + file.fileName;
        std::FILE* out = std::fopen (target.c_str(), "wb");
        if (out == nullptr || ! resource || ! writeAll (out, resource->data.data(), resource->data.size()))
        {
            std::fprintf (stderr, "cannot write %s\n", target.c_str());
            if (out != nullptr)
                std::fclose (out);
            return 2;
        }
        std::fclose (out);
        std::printf ("%s\t%s\t%zu\n", file.fileName, resource->mimeType.c_str(), resource->data.size());
    }
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc == 3 && std::strcmp (argv[1], "get") == 0)
        return get (argv[2]);
    if (argc == 3 && std::strcmp (argv[1], "dump") == 0)
        return dump (argv[2]);

    std::fputs ("usage: page_files_tool get <request path> | dump <folder>\n", stderr);
    return 64;
}
