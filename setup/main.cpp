// Program entry of the setup program.
#include <windows.h>

#include "resources/resource_ids.h"
#include "setup/dialog.h"

namespace
{
// A setup file is often started from a downloads folder: DLLs that the
// system loads on demand come from the system directory only, never from
// beside the setup file. Looked up at run time, so that systems without the
// call still start.
void RestrictDllSearchToSystem()
{
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesProc)(DWORD);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel)
        return;
    SetDefaultDllDirectoriesProc setDirectories =
        (SetDefaultDllDirectoriesProc)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDirectories)
        setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    RestrictDllSearchToSystem();
    ModuleInstance = instance;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETUP), nullptr, SetupDialogProc, 0);
    return 0;
}
