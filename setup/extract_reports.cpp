#include "setup/extract_reports.h"

#include "resources/resource_ids.h"

namespace
{
// The progress line changes once per extracted entry. Its handle is kept
// rather than looked up among the dialog's controls each time, which asks the
// window manager for the list of children; it is checked against its parent
// and id, which the system answers from the program's own memory.
struct KeptControl
{
    HWND parent;
    HWND control;
};
KeptControl ProgressLine;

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

HWND ProgressLineOf(HWND dialog)
{
    KeptControl& kept = ProgressLine;
    if (kept.control && kept.parent == dialog && GetParent(kept.control) == dialog &&
        GetDlgCtrlID(kept.control) == IDC_PROGRESS)
        return kept.control;
    kept.parent = dialog;
    kept.control = GetDlgItem(dialog, IDC_PROGRESS);
    return kept.control;
}

void ShowEntryName(void* view, const char* entryName)
{
    HWND control = ProgressLineOf(((ExtractionView*)view)->dialog);
    if (!control)
        return;
    DWORD now = GetTickCount();
    if (now - LastDrawnTicks >= kItemRedrawMs)
    {
        SetWindowTextA(control, entryName); // the control draws the text at once
        LastDrawnTicks = now;
        ItemInvalid = false;
        return;
    }
    // The text alone, without the control's drawing.
    DefWindowProcA(control, WM_SETTEXT, 0, (LPARAM)entryName);
    if (!ItemInvalid)
        InvalidateRect(control, nullptr, TRUE);
    ItemInvalid = true;
}

// The file error box, captioned with the path; every reason shows the same.
void ShowFileError(void* view, const char* path)
{
    const ExtractionView* v = (const ExtractionView*)view;
    if (!v->fileErrorText)
        return;
    ItemInvalid = false; // the box's message loop draws what is invalid
    MessageBoxA(v->dialog, v->fileErrorText, path, MB_OK | MB_ICONERROR);
}

void ShowEntryFailure(void* view, const char* path, EntryFailure)
{
    ShowFileError(view, path);
}
} // namespace

void ShowExtractionIn(ExtractionView* view, ExtractionSettings* settings)
{
    settings->entryStarted = ShowEntryName;
    settings->entryFailed = ShowEntryFailure;
    settings->archiveDamaged = ShowFileError;
    settings->listener = view;
}
