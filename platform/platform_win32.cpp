// Windows implementation of the system layer.
#include <windows.h>

#include <share.h>
#include <stdio.h>

#include "platform/platform.h"

namespace
{
// The progress line changes once per extracted entry. Its handle is kept
// rather than looked up among the dialog's controls each time, which asks the
// window manager for the list of children; it is checked against its parent
// and id, which the system answers from the program's own memory.
struct KeptControl
{
    HWND parent;
    int id;
    HWND control;
};
KeptControl LastControl;

// Every entry's name goes into the progress line, but drawing the control for
// each of thousands of small files costs more than writing them: a text is
// drawn at once only when the last drawing is this old, about as often as a
// screen shows a new picture.
const DWORD kItemRedrawMs = 15;
DWORD LastDrawnTicks;
// A text stored without drawing leaves the control invalid, so that the next
// pass of a message loop (a message box, the dialog's) draws the newest text;
// once invalid, it stays so until that pass or the next drawing.
bool ItemInvalid;

HWND ControlOf(HWND parent, int controlId)
{
    KeptControl& kept = LastControl;
    if (kept.control && kept.parent == parent && kept.id == controlId &&
        GetParent(kept.control) == parent && GetDlgCtrlID(kept.control) == controlId)
        return kept.control;
    kept.parent = parent;
    kept.id = controlId;
    kept.control = GetDlgItem(parent, controlId);
    return kept.control;
}
} // namespace

void PlatformSetItemText(WindowHandle window, int controlId, const char* text)
{
    if (SinkSetItemText(window, controlId, text))
        return;
    HWND control = ControlOf((HWND)window, controlId);
    if (!control)
        return;
    DWORD now = GetTickCount();
    if (now - LastDrawnTicks >= kItemRedrawMs)
    {
        SetWindowTextA(control, text); // the control draws the text at once
        LastDrawnTicks = now;
        ItemInvalid = false;
        return;
    }
    // The text alone, without the control's drawing.
    DefWindowProcA(control, WM_SETTEXT, 0, (LPARAM)text);
    if (!ItemInvalid)
        InvalidateRect(control, nullptr, TRUE);
    ItemInvalid = true;
}

void PlatformMessageBox(WindowHandle window, const char* text, const char* caption, unsigned flags)
{
    if (SinkMessageBox(window, text, caption, flags))
        return;
    ItemInvalid = false; // the box's message loop draws what is invalid
    MessageBoxA((HWND)window, text, caption, flags);
}

uint32_t PlatformGetFileAttributes(const char* path)
{
    return GetFileAttributesA(path);
}

uint32_t PlatformCreateDirectory(const char* path)
{
    if (CreateDirectoryA(path, nullptr))
        return kErrorSuccess;
    return GetLastError();
}

int PlatformRemoveFile(const char* path)
{
    return remove(path);
}

FILE* PlatformOpenShared(const char* path, const char* mode, int shareKind)
{
    static const int kShareFlags[4] = {_SH_DENYRD, _SH_DENYWR, _SH_DENYNO, _SH_DENYNO};
    return _fsopen(path, mode, kShareFlags[shareKind & 3]);
}

FILE* PlatformOpenFile(const char* path, const char* mode)
{
    return fopen(path, mode);
}

void PlatformSetFileTimeFromDos(const char* path, uint32_t dosDateTime)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FILETIME created, accessed, written, local;
    if (GetFileTime(file, &created, &accessed, &written))
    {
        FileTimeToLocalFileTime(&written, &local);
        DosDateTimeToFileTime((WORD)(dosDateTime >> 16), (WORD)dosDateTime, &local);
        LocalFileTimeToFileTime(&local, &written);
        SetFileTime(file, &created, &accessed, &written);
    }
    CloseHandle(file);
}

void PlatformSetFileAttributes(const char* path, uint32_t attributes)
{
    SetFileAttributesA(path, attributes);
}

void* PlatformAllocZero(size_t size)
{
    return calloc(1, size);
}

void PlatformFree(void* block)
{
    free(block);
}
