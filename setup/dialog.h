// The setup dialog (resource 100): its procedure, placement and texts.
#pragma once
#include <windows.h>

// The program's own module, kept by the entry; the install finds the program's
// own file through it.
extern HINSTANCE ModuleInstance;

INT_PTR CALLBACK SetupDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Moves the window to the middle of the desktop window.
void CenterDialogOnScreen(HWND window);
// Labels the language-dependent controls for UiLanguage 1 (English) or 2
// (German); any other value changes nothing.
void ApplyUiTexts(HWND window);
