// Program entry of the setup program.
#include <windows.h>

#include "resources/resource_ids.h"
#include "setup/dialog.h"
#include "shell/program.h"

#if defined(CORVANE_TEST_HOOKS)
#include <stdlib.h>

#include "platform/platform.h"

namespace
{
const char kTestDiskVariable[] = "CORVANE_TEST_DISK";

// Test builds: the target's disk as CORVANE_TEST_DISK gives it, "FREE UNIT"
// in bytes (the system's when the variable is not set).
bool DiskOfTheTest(const char*, uint64_t* freeBytes, uint32_t* unitBytes)
{
    char text[64];
    DWORD length = GetEnvironmentVariableA(kTestDiskVariable, text, sizeof text);
    if (length == 0 || length >= sizeof text)
        return false;
    char* unit;
    *freeBytes = strtoull(text, &unit, 10);
    *unitBytes = (uint32_t)strtoul(unit, nullptr, 10);
    return true;
}
} // namespace
#endif

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
#if defined(CORVANE_TEST_HOOKS)
    if (GetEnvironmentVariableA(kTestDiskVariable, nullptr, 0) != 0)
        PlatformDiskSpaceHook = DiskOfTheTest;
#endif
    PrepareProgramStart();
    ModuleInstance = instance;
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SETUP), nullptr, SetupDialogProc, 0);
    return 0;
}

// The program's entry (the link names it): the C runtime's start-up code is
// left out, which keeps about 10 KB of code, tables and sections out of the
// file. Nothing here needs it: no static constructors, no arguments, no
// thread-local data; the runtime library prepares itself when it is loaded.
extern "C" void SetupStart()
{
    ExitProcess((UINT)WinMain(GetModuleHandleA(nullptr), nullptr, nullptr, SW_SHOWDEFAULT));
}
