// The registered UiSink, shared by both implementations of the system layer.
#include "platform/platform.h"

namespace
{
// Routes item-text and message-box requests to one registered UiSink, and only when the window
// handle equals that sink's pointer; for any other window the Sink functions return false.
UiSink* registeredSink;

UiSink* SinkOf(WindowHandle window)
{
    // A null window never matches, so registering null disables every route.
    return window != nullptr && window == registeredSink ? registeredSink : nullptr;
}
} // namespace

void PlatformRegisterUiSink(UiSink* sink)
{
    registeredSink = sink;
}

bool SinkSetItemText(WindowHandle window, int controlId, const char* text)
{
    UiSink* sink = SinkOf(window);
    if (!sink)
        return false;
    // A sink without this callback still counts as handled and returns true.
    if (sink->setItemText)
        sink->setItemText(sink->user, controlId, text);
    return true;
}

bool SinkMessageBox(WindowHandle window, const char* text, const char* caption, unsigned flags)
{
    UiSink* sink = SinkOf(window);
    if (!sink)
        return false;
    if (sink->messageBox)
        sink->messageBox(sink->user, text, caption, flags);
    return true;
}
