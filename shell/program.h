// What every program shipped with the product does at its start: load the
// system's DLLs only from the system directory, follow no junction or link
// that a user without administrator rights made, and close running copies of
// the product before it touches the product's files.
#pragma once
#include <windows.h>

// The first call of every shipped program: DLLs that the system loads on
// demand come from the system directory only, never from beside the program
// (a downloads folder) or the temporary folder; and the system's redirection
// guard (Windows 10 22H2 and 11) stops this process from following junctions
// and symbolic links made by users without administrator rights. Both are
// looked up at run time, so that systems without them still start; a call
// that fails changes nothing (Wine has neither guard and checks paths itself).
void PrepareProgramStart();
// Sends WM_DESTROY to running copies of the product (top-level windows of
// the product's class) until none is left, for at most a few seconds: a copy
// that survives does not keep the caller waiting.
void CloseRunningCopies();
