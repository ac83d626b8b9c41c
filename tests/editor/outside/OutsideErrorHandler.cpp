// Another module of the process with an X error handler of its own (another plug-in's toolkit):
// set over whatever handler is there, it passes every error on to the one it replaced, and puts
// that one back when it is done, before it is unloaded.
#include <X11/Xlib.h>

namespace
{
XErrorHandler replaced = nullptr;
int calls = 0;

int handler (Display* display, XErrorEvent* event)
{
    ++calls;
    return replaced != nullptr ? replaced (display, event) : 0;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) void outsideHandlerSet()
{
    replaced = XSetErrorHandler (handler);
}

extern "C" __attribute__ ((visibility ("default"))) void outsideHandlerPutBack()
{
    XSetErrorHandler (replaced);
}

extern "C" __attribute__ ((visibility ("default"))) int outsideHandlerCalls()
{
    return calls;
}
