// The web view's data folder: the user's own, mode 0700, and never one that someone else made or
// pointed elsewhere.

#include "editor/WebViewDataFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// lstat reports a link itself rather than its target, and the mask keeps only permission and
// special bits; an unreadable path gives 0, which never equals 0700.
mode_t modeOf (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
} // namespace

TEST (WebViewDataFolder, MadeOrTightenedWhenTheUsersOwnAndRefusedOtherwise)
{
    const auto root = juce::File::createTempFile ("data-folder");
    ASSERT_TRUE (root.createDirectory());
    // The links point at this folder, and its 0755 mode is checked at the end to show that prepare
    // never chmods or creates through a link.
    const auto elsewhere = root.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0755);

    struct Case
    {
        const char* name;
        std::function<void (const juce::File& parent)> arrange;
        bool usable;
    };
    // Each arrange builds the state of the .config parent before prepare runs; the first case
    // leaves even the parent missing, so prepare must make both levels.
    const Case cases[] = {
        { "missing, with its parent", [] (const juce::File&) {}, true },
        { "the user's own, too open",
          [] (const juce::File& p) {
              p.getChildFile ("Vorrelin.webview").createDirectory();
              ::chmod (p.getChildFile ("Vorrelin.webview").getFullPathName().toRawUTF8(), 0777);
          },
          true },
        { "a link to a folder",
          [&] (const juce::File& p) { p.createDirectory(); elsewhere.createSymbolicLink (p.getChildFile ("Vorrelin.webview"), true); },
          false },
        { "a link to nothing",
          [&] (const juce::File& p) { p.createDirectory(); elsewhere.getChildFile ("none").createSymbolicLink (p.getChildFile ("Vorrelin.webview"), true); },
          false },
        { "a file", [] (const juce::File& p) { p.getChildFile ("Vorrelin.webview").create(); }, false },
        { "another user's",
          [] (const juce::File& p) {
              p.getChildFile ("Vorrelin.webview").createDirectory();
              ::chown (p.getChildFile ("Vorrelin.webview").getFullPathName().toRawUTF8(), 65534, 65534);
          },
          false },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        // Handing the folder to uid 65534 with chown works only as root.
        if (juce::String (c.name) == "another user's" && ::geteuid() != 0)
            continue; // only root can give a folder away

        // Each case gets its own home, such as home0/.config and then home1/.config, so no case
        // sees another's folder.
        const auto parent = root.getChildFile ("home" + juce::String (n++)).getChildFile (".config");
        c.arrange (parent);
        const auto got = webViewDataFolder::prepare (parent);

        if (c.usable)
        {
            EXPECT_EQ (got, parent.getChildFile ("Vorrelin.webview")) << c.name;
            EXPECT_TRUE (got.isDirectory()) << c.name;
            // In the 0777 case this shows that an existing folder of the user's own is tightened
            // to 0700, not merely accepted.
            EXPECT_EQ (modeOf (got), 0700u) << c.name;
        }
        else
        {
            // A refused folder comes back as an empty File.
            EXPECT_EQ (got, juce::File()) << c.name;
        }
    }

    // Nothing was made or changed where the links pointed.
    EXPECT_EQ (modeOf (elsewhere), 0755u);
    EXPECT_FALSE (elsewhere.getChildFile ("none").exists());
    // Following the dangling link would have made elsewhere/none; no children there shows nothing
    // was created.
    EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    root.deleteRecursively (false);
}
