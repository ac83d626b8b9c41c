// Letting go of JUCE's XEmbed component on a real X display (run under xvfb-run): a resize of the
// plug queues a message that points into the embed, so the embed must outlive it.

// GoogleTest first: Xlib's headers define None and Bool.
#include <gtest/gtest.h>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_extra/juce_gui_extra.h>

#include "desktop/WindowManagerAtoms.h"
#include "editor/PlugWindowErrors.h"
#include "editor/RetiredEmbeds.h"

#include <cstdlib>
#include <dlfcn.h>
#include <optional>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
void runMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// A window on the desktop embedding a plug that another X client owns, as a helper does; it lets
// the embed go when it is resized, if asked to.
struct EmbeddingWindow : public juce::Component
{
    std::unique_ptr<juce::XEmbedComponent> embed;
    unsigned long plug = 0;
    bool dropOnResize = false;

    void resized() override
    {
        if (embed != nullptr && dropOnResize)
            retiredEmbeds::retire (std::move (embed), plug);
        else if (embed != nullptr)
            embed->setBounds (getLocalBounds());
    }
};

struct RetiredEmbed : public ::testing::Test
{
    std::optional<juce::ScopedJuceInitialiser_GUI> gui { std::in_place };
    juce::X11Symbols* x = nullptr;
    ::Display* helper = nullptr;
    ::Window root = 0;
    ::Window plug = 0;
    std::unique_ptr<EmbeddingWindow> window;

    void SetUp() override
    {
        if (std::getenv ("DISPLAY") == nullptr)
            GTEST_SKIP() << "needs an X display";

        // JUCE unloads Xlib at its shutdown; held here, what Xlib keeps is still seen by the
        // leak checker.
        static auto* const xlib = ::dlopen ("libX11.so.6", RTLD_LAZY);
        static auto* const xext = ::dlopen ("libXext.so.6", RTLD_LAZY);
        ASSERT_NE (xlib, nullptr);
        ASSERT_NE (xext, nullptr);

        x = juce::X11Symbols::getInstance();
        ASSERT_TRUE (x->loadAllSymbols());
        helper = x->xOpenDisplay (nullptr);
        ASSERT_NE (helper, nullptr);

        // Made as a window manager would have made them: JUCE, opening its display next, uses atom
        // 0 for any of them that does not exist yet, and Xlib's error handler is the fatal one here.
        for (auto* name : windowManagerAtoms)
            x->xInternAtom (helper, name, False);
        x->xSync (helper, False);
        ASSERT_NE (juce::XWindowSystem::getInstance()->getDisplay(), nullptr);
        root = x->xRootWindow (helper, x->xDefaultScreen (helper));
        XSetWindowAttributes attributes {};
        plug = x->xCreateWindow (helper, root, 0, 0, 200, 100, 0, CopyFromParent, InputOutput, nullptr, 0, &attributes);
        x->xSync (helper, False);

        window = std::make_unique<EmbeddingWindow>();
        window->plug = plug;
        window->setSize (400, 300);
        window->addToDesktop (0);
        window->setVisible (true);

        plugWindowErrors::watch (plug);
        window->embed = std::make_unique<juce::XEmbedComponent> (plug, false, false);
        window->addAndMakeVisible (*window->embed);
        window->embed->setBounds (window->getLocalBounds());
        runMessages (200);
        ASSERT_NE (parentOfPlug(), root);
    }

    void TearDown() override
    {
        window.reset();
        if (helper != nullptr)
            x->xCloseDisplay (helper);
    }

    ::Window parentOfPlug() const
    {
        ::Window r = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (x->xQueryTree (helper, plug, &r, &parent, &children, &n) == 0)
            return 0;
        if (children != nullptr)
            x->xFree (children);
        return parent;
    }
};
} // namespace

// The plug's resize and then the window's arrive in one read from the X server: the embed queues a
// message at the first, and the window lets it go at the second, before that message runs.
TEST_F (RetiredEmbed, ItOutlivesTheMessageThatAResizeOfItsPlugQueued)
{
    window->dropOnResize = true;
    x->xResizeWindow (helper, plug, 300, 200);
    x->xResizeWindow (helper, (::Window) window->getPeer()->getNativeHandle(), 420, 320);
    x->xSync (helper, False);
    runMessages (400);

    EXPECT_EQ (window->embed, nullptr);
    EXPECT_EQ (window->getNumChildComponents(), 0);
    EXPECT_EQ (retiredEmbeds::numWaiting(), 0);
    EXPECT_EQ (parentOfPlug(), root);
}

// The plug is back on the root at once, while its owner still has it (a closing editor's helper
// then quits with its socket); the embed itself goes at JUCE's shutdown if it is still waiting.
TEST_F (RetiredEmbed, GivesThePlugBackAtOnceAndGoesAtShutdownAtTheLatest)
{
    juce::Component::SafePointer<juce::Component> embed (window->embed.get());
    retiredEmbeds::retire (std::move (window->embed), plug);

    EXPECT_EQ (parentOfPlug(), root);
    EXPECT_EQ (retiredEmbeds::numWaiting(), 1);
    ASSERT_NE (embed, nullptr);
    EXPECT_FALSE (embed->isVisible());
    EXPECT_EQ (embed->getParentComponent(), nullptr);

    window.reset();
    x->xCloseDisplay (helper);
    helper = nullptr;
    gui.reset();
    EXPECT_EQ (embed, nullptr);
}
