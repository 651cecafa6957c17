// Windows implementation of the system layer.
#include <windows.h>

#include <share.h>
#include <stdio.h>
#include <string.h>

#include "platform/platform.h"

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

FILE* PlatformOpenShared(const char* path, const char* mode, ShareKind shareKind)
{
    static const int kShareFlags[] = {_SH_DENYRD, _SH_DENYWR, _SH_DENYNO};
    static_assert(sizeof kShareFlags / sizeof *kShareFlags == kShareDenyNone + 1,
                  "one flag per share kind");
    return _fsopen(path, mode, kShareFlags[shareKind]);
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

namespace
{
// The MS-DOS date and time, local time, as the system's UTC file time; false
// for a value that is no valid date and time.
bool FileTimeFromDos(uint32_t dosDateTime, FILETIME* utc)
{
    FILETIME local;
    return DosDateTimeToFileTime((WORD)(dosDateTime >> 16), (WORD)dosDateTime, &local) &&
           LocalFileTimeToFileTime(&local, utc);
}
} // namespace

namespace
{
// Wine shows a symbolic link to a file as a plain file (no reparse-point
// attribute), and deleting it deletes what it points at.
bool RunningUnderWine()
{
    static int known = -1;
    if (known < 0)
    {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        known = ntdll && GetProcAddress(ntdll, "wine_get_version") ? 1 : 0;
    }
    return known == 1;
}

// Whether the file at `path` is really there, or reached through a link:
// the system's final path of the opened file must be the path itself (in its
// long, full form; letters compared without regard to case).
bool ReachedThroughLink(const char* path)
{
    char full[MAX_PATH], longForm[MAX_PATH], final[MAX_PATH + 8];
    if (!GetFullPathNameA(path, MAX_PATH, full, nullptr) ||
        !GetLongPathNameA(full, longForm, MAX_PATH))
        return true;
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return true;
    DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    const char kLongPrefix[] = "\\\\?\\";
    const char* real = final;
    if (length >= sizeof kLongPrefix - 1 && strncmp(final, kLongPrefix, sizeof kLongPrefix - 1) == 0)
        real += sizeof kLongPrefix - 1;
    return length == 0 || length >= sizeof final || lstrcmpiA(real, longForm) != 0;
}
} // namespace

PathKind PlatformPathKind(const char* path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return kPathNothing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return kPathLink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return kPathFolder;
    return RunningUnderWine() && ReachedThroughLink(path) ? kPathLink : kPathFile;
}

PlatformFile* PlatformCreateNewFile(const char* path, uint32_t* error)
{
    // CREATE_NEW fails on anything at the path, a link included: nothing is
    // followed or replaced.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        *error = GetLastError();
        return nullptr;
    }
    *error = kErrorSuccess;
    return (PlatformFile*)file;
}

int32_t PlatformWriteFile(PlatformFile* file, const void* bytes, int32_t count)
{
    int32_t done = 0;
    while (done < count)
    {
        DWORD written = 0;
        if (!WriteFile((HANDLE)file, (const char*)bytes + done, (DWORD)(count - done), &written,
                       nullptr) ||
            written == 0)
            break;
        done += (int32_t)written;
    }
    return done;
}

bool PlatformCloseFile(PlatformFile* file, bool setTime, uint32_t dosDateTime)
{
    FILETIME written;
    // Creation and last-access times stay as they are.
    if (setTime && FileTimeFromDos(dosDateTime, &written))
        SetFileTime((HANDLE)file, nullptr, nullptr, &written);
    return CloseHandle((HANDLE)file) != 0;
}

void PlatformSetFolderTimeFromDos(const char* path, uint32_t dosDateTime)
{
    FILETIME written;
    if (!FileTimeFromDos(dosDateTime, &written))
        return;
    HANDLE folder = CreateFileA(path, FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return;
    SetFileTime(folder, nullptr, nullptr, &written);
    CloseHandle(folder);
}

void* PlatformAllocZero(size_t size)
{
    return calloc(1, size);
}

void PlatformFree(void* block)
{
    free(block);
}
