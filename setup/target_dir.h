// The proposed target directory, the folder browser, and the directory
// remembered for the next run.
#pragma once
#include <windows.h>

// Fills a 260-byte buffer with the directory to propose: the remembered one
// (which also pre-selects the languages of an earlier install), else the
// system's program folder, else "Programme" or "Program Files" on the Windows
// drive, followed by the product folder.
void GetDefaultTargetDir(char* out);
// The system's program-files folder into a 260-byte buffer; empty when unknown.
void QueryProgramFilesDir(char* out);
// Stores the directory, as typed, as value "Dir" of HKCU "Software\<product>".
void RememberTargetDir(const char* dir);
// Lets the user pick a folder, starting at the one in the edit control (or its
// parent), and puts the picked folder's path into the edit control.
void BrowseForTargetDir(HWND window, int editId);
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);
