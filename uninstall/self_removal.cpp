// The uninstaller's own file. A running program's file cannot be deleted, so
// the uninstaller copies itself into the temporary folder and starts the
// copy, which waits for the original process to end, deletes the original's
// file and then the install folder if it is empty. The copy was opened with
// delete-on-close by the original and inherits that handle: when the copy
// ends, the last handle closes and the system deletes the copy's file. It is
// also marked for deletion at the next restart, for a system that keeps the
// file of a program that has just ended.
#include <string.h>

#include "common/build_settings.h"
#include "uninstall/uninstall.h"

const char kCleanUpOption[] = "/cleanup=";

namespace
{
const char kCopyPrefix[] = "cvu";
// After its process has ended, the original's image may stay mapped for a
// moment.
const int kDeleteAttempts = 50;
const DWORD kDeletePauseMs = 100;

enum CleanUpFlags
{
    kCleanUpSilent = 1,
    kCleanUpGerman = 2,
};

enum
{
    // Copy path, option, handle, flags, quoted original.
    kCommandLineSize = 3 * kPathBufferSize,
    kCompareChunk = 16384,
};

// Whether two files read from their current positions to their ends hold the
// same bytes.
bool SameContents(HANDLE first, HANDLE second)
{
    char a[kCompareChunk], b[kCompareChunk];
    for (;;)
    {
        DWORD gotA = 0, gotB = 0;
        if (!ReadFile(first, a, sizeof a, &gotA, nullptr) ||
            !ReadFile(second, b, sizeof b, &gotB, nullptr) || gotA != gotB ||
            memcmp(a, b, gotA) != 0)
            return false;
        if (gotA == 0)
            return true;
    }
}

// Opens the copy so that nobody can write, rename or delete it while this
// handle lives, and checks that it holds this program's bytes: the temporary
// folder is the user's, and the copy runs with the uninstaller's rights.
HANDLE OpenVerifiedCopy(const char* ownPath, const char* copy)
{
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE handle = CreateFileA(copy, GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    HANDLE own = CreateFileA(ownPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (own == INVALID_HANDLE_VALUE)
    {
        DWORD error = GetLastError();
        CloseHandle(handle);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    bool same = SameContents(own, handle);
    CloseHandle(own);
    if (same)
        return handle;
    CloseHandle(handle);
    SetLastError(ERROR_FILE_INVALID);
    return INVALID_HANDLE_VALUE;
}

char* AppendNumber(char* out, uint64_t value)
{
    char digits[24];
    int n = 0;
    do
    {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (n > 0)
        *out++ = digits[--n];
    *out = 0;
    return out;
}

const char* ReadNumber(const char* text, uint64_t* value)
{
    *value = 0;
    if (*text < '0' || *text > '9')
        return nullptr;
    for (; *text >= '0' && *text <= '9'; ++text)
        *value = *value * 10 + (uint64_t)(*text - '0');
    return text;
}
} // namespace

bool StartCleanUp(const InstallPlace* place, bool silent, UninstallLanguage language)
{
    char tempFolder[kPathBufferSize], copy[kPathBufferSize];
    DWORD length = GetTempPathA(kPathBufferSize, tempFolder);
    if (length == 0 || length >= kPathBufferSize)
        return false;
    if (!GetTempFileNameA(tempFolder, kCopyPrefix, 0, copy))
        return false;
    if (!CopyFileA(place->ownPath, copy, FALSE))
    {
        DWORD error = GetLastError();
        DeleteFileA(copy);
        SetLastError(error);
        return false;
    }
    HANDLE deleteOnClose = OpenVerifiedCopy(place->ownPath, copy);
    if (deleteOnClose == INVALID_HANDLE_VALUE)
    {
        DWORD error = GetLastError();
        DeleteFileA(copy);
        SetLastError(error);
        return false;
    }
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                         SYNCHRONIZE, TRUE, 0))
    {
        DWORD error = GetLastError();
        CloseHandle(deleteOnClose);
        SetLastError(error);
        return false;
    }

    // "COPY" /cleanup=HANDLE,FLAGS "ORIGINAL"
    char commandLine[kCommandLineSize];
    char* end = commandLine;
    *end++ = '"';
    lstrcpyA(end, copy);
    end += lstrlenA(end);
    *end++ = '"';
    *end++ = ' ';
    lstrcpyA(end, kCleanUpOption);
    end += lstrlenA(end);
    end = AppendNumber(end, (uint64_t)(ULONG_PTR)self);
    *end++ = ',';
    end = AppendNumber(end, (silent ? kCleanUpSilent : 0) |
                                (language == kLanguageGerman ? kCleanUpGerman : 0));
    *end++ = ' ';
    *end++ = '"';
    lstrcpyA(end, place->ownPath);
    end += lstrlenA(end);
    *end++ = '"';
    *end = 0;

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    BOOL started = CreateProcessA(copy, commandLine, nullptr, nullptr, TRUE, 0, nullptr, tempFolder,
                                  &startup, &process);
    DWORD error = GetLastError();
    // Not started: closing the last handle deletes the copy.
    CloseHandle(self);
    CloseHandle(deleteOnClose);
    if (!started)
    {
        SetLastError(error);
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    MoveFileExA(copy, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return true;
}

int RunCleanUp(const char* arguments)
{
    uint64_t handleValue = 0, flags = 0;
    const char* p = ReadNumber(arguments, &handleValue);
    if (!p || *p != ',' || !(p = ReadNumber(p + 1, &flags)) || p[0] != ' ' || p[1] != '"')
        return kUninstallNotRun;
    char original[kPathBufferSize];
    const char* start = p + 2;
    const char* end = start;
    while (*end && *end != '"')
        ++end;
    if (*end != '"' || end == start || end - start >= kPathBufferSize)
        return kUninstallNotRun;
    lstrcpynA(original, start, (int)(end - start + 1));

    // Only the process that started this copy hands over a handle to wait on.
    HANDLE originalProcess = (HANDLE)(ULONG_PTR)handleValue;
    if (WaitForSingleObject(originalProcess, INFINITE) != WAIT_OBJECT_0)
        return kUninstallNotRun;
    CloseHandle(originalProcess);

    RemovalReport report;
    report.count = 0;
    for (int attempt = 1;; ++attempt)
    {
        SetFileAttributesA(original, FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileA(original))
            break;
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            break;
        if (attempt == kDeleteAttempts)
        {
            NoteLeft(&report, original, error, false);
            break;
        }
        Sleep(kDeletePauseMs);
    }
    if (report.count == 0)
    {
        char folder[kPathBufferSize];
        lstrcpyA(folder, original);
        char* last = nullptr;
        for (char* q = folder; *q; ++q)
            if (*q == '\\')
                last = q;
        if (last)
        {
            *last = 0;
            if (!RemoveDirectoryA(folder))
            {
                DWORD error = GetLastError();
                // A folder that holds the user's files stays.
                if (error != ERROR_DIR_NOT_EMPTY && error != ERROR_FILE_NOT_FOUND)
                    NoteLeft(&report, folder, error, false);
            }
        }
    }
    if (report.count == 0)
        return kUninstallRemoved;
    ShowReport(&report, (flags & kCleanUpGerman) ? kLanguageGerman : kLanguageEnglish,
               (flags & kCleanUpSilent) != 0);
    return kUninstallLeftSome;
}
