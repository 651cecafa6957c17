// What every program shipped with the product does at its start: load the
// system's DLLs only from the system directory, and close running copies of
// the product before it touches the product's files.
#pragma once
#include <windows.h>

// DLLs that the system loads on demand come from the system directory only,
// never from beside the program (a downloads folder) or the temporary folder.
// Looked up at run time, so that systems without the call still start.
void RestrictDllSearchToSystem();
// Sends WM_DESTROY to running copies of the product (top-level windows of
// the product's class) until none is left, for at most a few seconds: a copy
// that survives does not keep the caller waiting.
void CloseRunningCopies();
