#include "shell/program.h"

#include "common/build_settings.h"

namespace
{
// A product window that ignores WM_DESTROY must not keep the caller waiting:
// the closing rounds stop after this time.
const DWORD kCloseCopiesLimitMs = 5000;
// Between two rounds the closed copy gets time to take its window away.
const DWORD kCloseCopiesPauseMs = 10;
} // namespace

void PrepareProgramStart()
{
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    if (!kernel)
        return;
    typedef BOOL(WINAPI * SetDefaultDllDirectoriesProc)(DWORD);
    SetDefaultDllDirectoriesProc setDirectories =
        (SetDefaultDllDirectoriesProc)(void*)GetProcAddress(kernel, "SetDefaultDllDirectories");
    if (setDirectories)
        setDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    typedef BOOL(WINAPI * SetMitigationProc)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
    SetMitigationProc setMitigation =
        (SetMitigationProc)(void*)GetProcAddress(kernel, "SetProcessMitigationPolicy");
    static_assert(ProcessRedirectionTrustPolicy == 16, "the policy's number in the system");
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY redirection = {};
    redirection.EnforceRedirectionTrust = 1;
    if (setMitigation)
        setMitigation(ProcessRedirectionTrustPolicy, &redirection, sizeof redirection);
}

void CloseRunningCopies()
{
    DWORD start = GetTickCount();
    for (;;)
    {
        HWND copy = FindWindowA(kProductWindowClass, nullptr);
        if (!copy)
            return;
        DWORD elapsed = GetTickCount() - start;
        if (elapsed >= kCloseCopiesLimitMs)
            return;
        DWORD_PTR ignored;
        SendMessageTimeoutA(copy, WM_DESTROY, 0, 0, SMTO_NORMAL, kCloseCopiesLimitMs - elapsed,
                            &ignored);
        if (FindWindowA(kProductWindowClass, nullptr) == copy)
            Sleep(kCloseCopiesPauseMs);
    }
}
