// bare_dialog: the smallest dialog program, the install benchmark's baseline
// for what starting and ending a dialog program costs under the system that
// runs it. It shows a dialog from a template in memory; OK opens a message
// box, and answering it ends the dialog and the program, as an install does.
// With the argument "--none" it ends at once without a window (the cost of a
// process start and end alone).
#include <windows.h>

#include <stddef.h>
#include <string.h>

namespace
{
const int kOkId = 1;

// DLGTEMPLATE, its menu, class and caption, then one DLGITEMTEMPLATE for the
// OK button; the item starts on a DWORD boundary.
struct DialogTemplate
{
    DLGTEMPLATE dialog;
    WORD menu, windowClass;
    WCHAR caption[5];
    DLGITEMTEMPLATE button;
    WORD buttonClassMarker, buttonClass;
    WCHAR buttonText[3];
    WORD extraBytes;
};

INT_PTR CALLBACK BareDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && LOWORD(wParam) == kOkId)
    {
        MessageBoxA(window, "done", "bare", MB_OK | MB_ICONINFORMATION);
        EndDialog(window, 0);
        return TRUE;
    }
    return FALSE;
}
} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    if (strstr(commandLine, "--none"))
        return 0;
    static DialogTemplate form;
    memset(&form, 0, sizeof form);
    form.dialog.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME;
    form.dialog.cdit = 1;
    form.dialog.cx = 120;
    form.dialog.cy = 60;
    memcpy(form.caption, L"bare", sizeof form.caption);
    form.button.style = WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON;
    form.button.x = 35;
    form.button.y = 20;
    form.button.cx = 50;
    form.button.cy = 14;
    form.button.id = kOkId;
    form.buttonClassMarker = 0xFFFF;
    form.buttonClass = 0x0080; // the button class
    memcpy(form.buttonText, L"OK", sizeof form.buttonText);
    static_assert(offsetof(DialogTemplate, button) % sizeof(DWORD) == 0,
                  "dialog items start on a DWORD boundary");
    DialogBoxIndirectParamA(instance, &form.dialog, nullptr, BareDialogProc, 0);
    return 0;
}
