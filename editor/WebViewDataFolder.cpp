#include "WebViewDataFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webViewDataFolder
{
juce::File prepare (const juce::File& parent)
{
    if (! parent.isDirectory() && ! parent.createDirectory())
        return {};

    const auto folder = parent.getChildFile ("Vorrelin.webview");
    const auto path = folder.getFullPathName().toStdString();

    // mkdir never follows a link by that name; whatever is there already is judged through a
    // descriptor that cannot be one, so the checks and the mode change act on the same folder.
    if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
        return {};

    const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};

    struct stat st {};
    bool ok = ::fstat (fd, &st) == 0 && S_ISDIR (st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & 07777) != 0700)
        ok = ::fchmod (fd, 0700) == 0;
    ::close (fd);

    return ok ? folder : juce::File();
}
} // namespace webViewDataFolder
