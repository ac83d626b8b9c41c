// The editor's X error filter on a real X display (run under xvfb-run), with a host handler that
// counts what reaches it in place of Xlib's fatal one.

// GoogleTest first: Xlib's headers define None and Bool.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "desktop/WindowManagerAtoms.h"
#include "editor/PlugWindowErrors.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <optional>

namespace
{
int hostCalls = 0;
int hostHandler (::Display*, XErrorEvent*)
{
    ++hostCalls;
    return 0;
}

// Set after the editor's filter: passes every error on to the handler it replaced, as GTK's trap
// and many toolkits' handlers do. It gives up past a depth a loop would reach.
XErrorHandler replacedByOutside = nullptr;
int outsideCalls = 0, outsideDepth = 0, outsideMaxDepth = 0;
int outsideHandler (::Display* display, XErrorEvent* event)
{
    ++outsideCalls;
    outsideMaxDepth = std::max (outsideMaxDepth, ++outsideDepth);
    const auto result = outsideDepth < 50 && replacedByOutside != nullptr ? replacedByOutside (display, event) : 0;
    --outsideDepth;
    return result;
}

// A trap, as GDK's: set over whatever handler is there for a few requests, it keeps their errors
// from every other handler, and then puts back the one it replaced.
XErrorHandler replacedByTrap = nullptr;
int trapCalls = 0;
int trapHandler (::Display*, XErrorEvent*)
{
    ++trapCalls;
    return 0;
}

// The library of another module's handler that passes errors on (tests/editor/outside).
struct OutsideLibrary
{
    void* handle = ::dlopen (VORRELIN_OUTSIDE_ERROR_HANDLER, RTLD_NOW | RTLD_LOCAL);
    void (*set)() = nullptr;
    void (*putBack)() = nullptr;
    int (*calls)() = nullptr;

    OutsideLibrary()
    {
        if (handle == nullptr)
            return;
        set = reinterpret_cast<void (*)()> (::dlsym (handle, "outsideHandlerSet"));
        putBack = reinterpret_cast<void (*)()> (::dlsym (handle, "outsideHandlerPutBack"));
        calls = reinterpret_cast<int (*)()> (::dlsym (handle, "outsideHandlerCalls"));
    }

    ~OutsideLibrary()
    {
        if (handle != nullptr)
            ::dlclose (handle);
    }

    bool loaded() const { return set != nullptr && putBack != nullptr && calls != nullptr; }

    // Whether its code is unmapped now.
    bool unload()
    {
        ::dlclose (handle);
        handle = nullptr;
        auto* still = ::dlopen (VORRELIN_OUTSIDE_ERROR_HANDLER, RTLD_NOW | RTLD_NOLOAD);
        if (still != nullptr)
            ::dlclose (still);
        return still == nullptr;
    }
};

struct PlugWindowErrors : public ::testing::Test
{
    std::optional<juce::ScopedJuceInitialiser_GUI> gui { std::in_place };
    void* xlib = nullptr;
    juce::X11Symbols* x = nullptr;
    ::Display* ours = nullptr;
    ::Display* other = nullptr;
    ::Window gone = 0;
    ::Window unmapped = 0;

    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display";

        // Held, so that Xlib outlives JUCE's shutdown here.
        xlib = ::dlopen ("libX11.so.6", RTLD_LAZY);
        ASSERT_NE (xlib, nullptr);
        x = juce::X11Symbols::getInstance();
        ASSERT_TRUE (x->loadAllSymbols());

        // Another connection of the process, as a host's is.
        other = x->xOpenDisplay (nullptr);
        ASSERT_NE (other, nullptr);
        for (auto* name : windowManagerAtoms)
            x->xInternAtom (other, name, False);
        x->xSync (other, False);

        ours = juce::XWindowSystem::getInstance()->getDisplay();
        ASSERT_NE (ours, nullptr);

        const auto root = x->xRootWindow (other, x->xDefaultScreen (other));
        XSetWindowAttributes attributes {};
        gone = x->xCreateWindow (other, root, 0, 0, 50, 50, 0, CopyFromParent, InputOutput, nullptr, 0, &attributes);
        unmapped = x->xCreateWindow (other, root, 0, 0, 50, 50, 0, CopyFromParent, InputOutput, nullptr, 0, &attributes);
        x->xDestroyWindow (other, gone);
        x->xSync (other, False);

        hostCalls = outsideCalls = outsideDepth = outsideMaxDepth = trapCalls = 0;
        x->xSetErrorHandler (hostHandler);
    }

    void TearDown() override
    {
        if (other != nullptr)
            x->xCloseDisplay (other);
        gui.reset();
    }

    // How many calls of the host's handler the request's error made.
    int reachingHost (std::function<void()> request, ::Display* display)
    {
        const auto before = hostCalls;
        request();
        x->xSync (display, False);
        return hostCalls - before;
    }

    void queryTree (::Display* d, ::Window w)
    {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (x->xQueryTree (d, w, &root, &parent, &children, &n) != 0 && children != nullptr)
            x->xFree (children);
    }

    void getGeometry (::Display* d, ::Window w)
    {
        ::Window root = 0;
        int wx = 0, wy = 0;
        unsigned int ww = 0, wh = 0, bw = 0, depth = 0;
        x->xGetGeometry (d, w, &root, &wx, &wy, &ww, &wh, &bw, &depth);
    }
};
} // namespace

// While an editor exists, errors of the editor's own display on windows that went under it are
// ignored; its other errors and every error of the host's connections reach the host's handler.
TEST_F (PlugWindowErrors, OnlyTheEditorsDisplayMeetingVanishedWindowsIsKeptFromTheHost)
{
    plugWindowErrors::install();

    struct Case
    {
        const char* what;
        bool onOurs;
        std::function<void (::Display*)> request;
        int reaching;
    };
    const Case cases[] = {
        { "walking up through a frame that went", true, [&] (::Display* d) { queryTree (d, gone); }, 0 },
        { "drawing into a window that went", true, [&] (::Display* d) { getGeometry (d, gone); }, 0 },
        { "focusing a window just hidden", true,
          [&] (::Display* d) { x->xSetInputFocus (d, unmapped, RevertToParent, CurrentTime); }, 0 },
        { "a bad atom", true, [&] (::Display* d) { x->xFree (x->xGetAtomName (d, 0x7fffff)); }, 1 },
        { "another connection: a window that went", false, [&] (::Display* d) { queryTree (d, gone); }, 1 },
        { "another connection: focusing a hidden window", false,
          [&] (::Display* d) { x->xSetInputFocus (d, unmapped, RevertToParent, CurrentTime); }, 1 },
    };

    for (const auto& c : cases)
    {
        auto* d = c.onOurs ? ours : other;
        EXPECT_EQ (reachingHost ([&] { c.request (d); }, d), c.reaching) << c.what;
    }

    // A plug that is forgotten leaves the rest as it was.
    plugWindowErrors::watch (unmapped);
    plugWindowErrors::forget (unmapped);
    EXPECT_EQ (reachingHost ([&] { queryTree (ours, gone); }, ours), 0);

    // After JUCE's shutdown the host's own handler is back.
    x->xCloseDisplay (other);
    other = nullptr;
    gui.reset();
    auto setHandler = reinterpret_cast<XErrorHandler (*) (XErrorHandler)> (::dlsym (xlib, "XSetErrorHandler"));
    ASSERT_NE (setHandler, nullptr);
    EXPECT_EQ (setHandler (hostHandler), &hostHandler);
}

// A handler set on top of the filter that passes errors on to the one it replaced, and the filter
// put in front again for a second plug (a second editor, or a new helper): an error of another
// connection reaches each handler once and the host's at the end, with nothing called round again.
TEST_F (PlugWindowErrors, AHandlerSetOnTopThatPassesErrorsOnNeverMakesALoop)
{
    plugWindowErrors::watch (unmapped);
    replacedByOutside = x->xSetErrorHandler (outsideHandler);
    plugWindowErrors::watch (gone);

    EXPECT_EQ (reachingHost ([&] { queryTree (other, gone); }, other), 1);
    EXPECT_EQ (outsideCalls, 1);
    EXPECT_EQ (outsideMaxDepth, 1);

    // The filter still works in front of it.
    EXPECT_EQ (reachingHost ([&] { queryTree (ours, gone); }, ours), 0);
    EXPECT_EQ (outsideCalls, 1);

    plugWindowErrors::forget (gone);
    plugWindowErrors::forget (unmapped);
}

// Another module's handler set over the filter, and the filter put in front again for a second
// plug; then that module puts back the handler it replaced. While it is set, it has each error of
// another connection once, as it would without the filter; once it has put back its predecessor,
// the filter never calls it again, and the host's handler has each error once.
TEST_F (PlugWindowErrors, AHandlerPutBackIsNotCalledAfter)
{
    OutsideLibrary library;
    ASSERT_TRUE (library.loaded()) << ::dlerror();

    struct Case
    {
        const char* what;
        std::function<void()> set, putBack;
        std::function<int()> calls;
        int reachingHostWhileSet;
    };
    const Case cases[] = {
        { "a library's handler that passes errors on", library.set, library.putBack, library.calls, 1 },
        { "a trap", [&] { replacedByTrap = x->xSetErrorHandler (trapHandler); },
          [&] { x->xSetErrorHandler (replacedByTrap); }, [] { return trapCalls; }, 0 },
    };

    for (const auto& c : cases)
    {
        plugWindowErrors::watch (unmapped);
        c.set();
        plugWindowErrors::watch (gone);

        const auto callsBefore = c.calls();
        EXPECT_EQ (reachingHost ([&] { queryTree (other, gone); }, other), c.reachingHostWhileSet) << c.what;
        EXPECT_EQ (c.calls() - callsBefore, 1) << c.what;

        c.putBack();
        EXPECT_EQ (reachingHost ([&] { queryTree (other, gone); }, other), 1) << c.what;
        EXPECT_EQ (c.calls() - callsBefore, 1) << c.what;

        plugWindowErrors::forget (gone);
        plugWindowErrors::forget (unmapped);
    }
}

// The same, and the library is unloaded then: the next error of the host's connection calls
// nothing of it. In a child process, so that a call into code that has gone fails this test alone.
TEST_F (PlugWindowErrors, AHandlerPutBackAndUnloadedIsNeverCalled)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            OutsideLibrary library;
            if (! library.loaded())
            {
                std::fprintf (stderr, "library not loaded: %s\n", ::dlerror());
                std::_Exit (2);
            }

            plugWindowErrors::watch (unmapped);
            library.set();
            plugWindowErrors::watch (gone);
            library.putBack();
            if (! library.unload())
            {
                std::fprintf (stderr, "library not unloaded\n");
                std::_Exit (2);
            }

            const auto reaching = reachingHost ([&] { queryTree (other, gone); }, other);
            std::fprintf (stderr, "the host's handler had the error %d time(s)\n", reaching);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "had the error 1 time");
}
