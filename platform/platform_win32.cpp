// Windows implementation of the system layer.
#include <windows.h>

#include <share.h>
#include <stdio.h>

#include "platform/platform.h"

void PlatformSetItemText(WindowHandle window, int controlId, const char* text)
{
    if (!SinkSetItemText(window, controlId, text))
        SetDlgItemTextA((HWND)window, controlId, text);
}

void PlatformMessageBox(WindowHandle window, const char* text, const char* caption, unsigned flags)
{
    if (!SinkMessageBox(window, text, caption, flags))
        MessageBoxA((HWND)window, text, caption, flags);
}

uint32_t PlatformGetFileAttributes(const char* path)
{
    return GetFileAttributesA(path);
}

uint32_t PlatformCreateDirectory(const char* path)
{
    if (CreateDirectoryA(path, nullptr))
        return kErrorSuccess;
    return GetLastError();
}

int PlatformRemoveFile(const char* path)
{
    return remove(path);
}

FILE* PlatformOpenShared(const char* path, const char* mode, int shareKind)
{
    static const int kShareFlags[4] = {_SH_DENYRD, _SH_DENYWR, _SH_DENYNO, _SH_DENYNO};
    return _fsopen(path, mode, kShareFlags[shareKind & 3]);
}

FILE* PlatformOpenFile(const char* path, const char* mode)
{
    return fopen(path, mode);
}

void PlatformSetFileTimeFromDos(const char* path, uint32_t dosDateTime)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    FILETIME created, accessed, written, local;
    if (GetFileTime(file, &created, &accessed, &written))
    {
        FileTimeToLocalFileTime(&written, &local);
        DosDateTimeToFileTime((WORD)(dosDateTime >> 16), (WORD)dosDateTime, &local);
        LocalFileTimeToFileTime(&local, &written);
        SetFileTime(file, &created, &accessed, &written);
    }
    CloseHandle(file);
}

void PlatformSetFileAttributes(const char* path, uint32_t attributes)
{
    SetFileAttributesA(path, attributes);
}

void* PlatformAllocZero(size_t size)
{
    return calloc(1, size);
}

void PlatformFree(void* block)
{
    free(block);
}
