// The setup dialog: start, texts, commands.
#include "setup/dialog.h"

#include "common/build_settings.h"
#include "common/ui_texts.h"
#include "resources/resource_ids.h"
#include "setup/install.h"
#include "setup/language_boxes.h"
#include "setup/target_dir.h"
#include "shell/program.h"
#include "common/text_buffers.h"
#include "setup/languages.h"

HINSTANCE ModuleInstance;

namespace
{
// The title's font; its height is set when the dialog starts.
LOGFONTA TitleFont = {
    0,                       // lfHeight
    0,                       // lfWidth
    0,                       // lfEscapement
    0,                       // lfOrientation
    FW_NORMAL,               // lfWeight
    0,                       // lfItalic
    0,                       // lfUnderline
    0,                       // lfStrikeOut
    ANSI_CHARSET,            // lfCharSet
    OUT_STRING_PRECIS,       // lfOutPrecision
    CLIP_STROKE_PRECIS,      // lfClipPrecision
    DRAFT_QUALITY,           // lfQuality
    VARIABLE_PITCH | FF_SWISS, // lfPitchAndFamily
    "MS Sans Serif",         // lfFaceName
};

struct ControlText
{
    int controlId;
    UiTextId text;
};

// The controls that speak the interface language, in the order in which
// they are set.
const ControlText kControlTexts[] = {
    {IDC_TARGET_LABEL, kTextTargetLabel}, {IDC_EXIT, kTextExit},
    {IDC_LANGUAGE_FRAME, kTextLanguageFrame}, {IDC_START_MENU, kTextStartMenu},
    {IDC_DESKTOP, kTextDesktop}, {IDC_MORE_LANGUAGES, kTextMoreLanguages},
};


// The progress line is drawn once per extracted entry: its colours are the
// ones the default handling gives a static control, without the default's
// look-up of a themed dialog background, which asks the window manager each
// time.
INT_PTR ProgressLineColors(HDC dc)
{
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_3DFACE));
    return (INT_PTR)GetSysColorBrush(COLOR_3DFACE);
}

void StartDialog(HWND window)
{
    CenterDialogOnScreen(window);

    char targetDir[260];
    GetDefaultTargetDir(targetDir);
    SetDlgItemTextA(window, IDC_TARGET_DIR, targetDir);

    HDC dc = GetDC(window);
    TitleFont.lfHeight = MulDiv(-24, GetDeviceCaps(dc, LOGPIXELSY), 72);
    ReleaseDC(window, dc);

    char text[64] = "";
    AppendText(text, sizeof text, kProductDisplayName);
    AppendText(text, sizeof text, kVersionSeparator);
    AppendText(text, sizeof text, kVersionText);
    SetDlgItemTextA(window, IDC_TITLE, text);

    text[0] = 0;
    AppendText(text, sizeof text, kCaptionPrefix);
    AppendText(text, sizeof text, kProductDisplayName);
    SetWindowTextA(window, text);

    // The font lives until the program ends.
    HFONT titleFont = CreateFontIndirectA(&TitleFont);
    if (titleFont)
        SendDlgItemMessageA(window, IDC_TITLE, WM_SETFONT, (WPARAM)titleFont, FALSE);

    CloseRunningCopies();

    ShowWindow(window, SW_SHOW);
    SetFocus(GetDlgItem(window, IDC_TARGET_DIR));
    CheckDlgButton(window, IDC_START_MENU, BST_CHECKED);
    CheckDlgButton(window, IDC_DESKTOP, BST_CHECKED);
    CheckLanguageBoxes(window);
    UpdateUiLanguage(window);
    EnsureRealLanguage(window);
}
} // namespace

void CenterDialogOnScreen(HWND window)
{
    RECT desktop, dialog;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(window, &dialog);
    // Arithmetic shifts: odd differences round down, negative ones towards
    // minus infinity.
    int x = (desktop.right - desktop.left + dialog.left - dialog.right) >> 1;
    int y = (desktop.bottom - desktop.top + dialog.top - dialog.bottom) >> 1;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ApplyUiTexts(HWND window)
{
    if (UiLanguage != kUiLanguageEnglish && UiLanguage != kUiLanguageGerman)
        return;
    for (const ControlText& control : kControlTexts)
        SetDlgItemTextA(window, control.controlId, UiText(control.text, UiLanguage));
}

INT_PTR CALLBACK SetupDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        StartDialog(window);
        return FALSE; // the focus was set above
    }
    if (message == WM_CTLCOLORSTATIC && GetDlgCtrlID((HWND)lParam) == IDC_PROGRESS)
        return ProgressLineColors((HDC)wParam);
    if (message != WM_COMMAND)
        return FALSE;
    switch (LOWORD(wParam))
    {
    case IDC_OK:
        ReadLanguageBoxes(window);
        if (InstallProduct(window) == kInstallDone)
            EndDialog(window, 0);
        break;
    case IDC_EXIT:
        EndDialog(window, 0);
        break;
    case IDC_BROWSE:
        BrowseForTargetDir(window, IDC_TARGET_DIR);
        break;
    case IDC_GERMAN:
    case IDC_ENGLISH:
        UpdateUiLanguage(window);
        ReadLanguageBoxes(window);
        EnsureRealLanguage(window);
        break;
    default:
        break;
    }
    return FALSE;
}
