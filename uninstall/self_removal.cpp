// The uninstaller's own file. A running program's file cannot be deleted, so
// the uninstaller copies itself into the temporary folder and starts the
// copy, which waits for the original process to end, deletes the original's
// file and then the install folder if it is empty, each through a handle the
// original opened and checked and handed over. The copy is a file the
// original created itself under a new name (the temporary folder is the
// user's, and the copy runs with the uninstaller's rights): nothing at a name
// is followed or written through. The original holds it open with
// delete-on-close and the copy inherits that handle: when the copy ends, the
// last handle closes and the system deletes the copy's file. It is also
// marked for deletion at the next restart, for a system that keeps the file
// of a program that has just ended.
#include <string.h>

#include "common/build_settings.h"
#include "uninstall/uninstall.h"

const char kCleanUpOption[] = "/cleanup=";

namespace
{
const char kCopyPrefix[] = "cvu";
const char kCopyExtension[] = ".tmp";
// A name that is taken (by anything: a file, a folder, a link) is given up
// for the next; so many names are tried.
const int kCopyNameAttempts = 64;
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
    // Copy path, option, three handles, flags, quoted original.
    kCommandLineSize = 3 * kPathBufferSize,
    kCopyChunk = 16384,
    kHexDigits = 8,
};

// Whether two files read from their starts to their ends hold the same bytes.
bool SameContents(HANDLE first, HANDLE second)
{
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(first, start, nullptr, FILE_BEGIN) ||
        !SetFilePointerEx(second, start, nullptr, FILE_BEGIN))
        return false;
    char a[kCopyChunk], b[kCopyChunk];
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

// Writes the whole of `from` into `to` at its position.
bool CopyContents(HANDLE from, HANDLE to)
{
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(from, start, nullptr, FILE_BEGIN))
        return false;
    char buffer[kCopyChunk];
    for (;;)
    {
        DWORD got = 0, written = 0;
        if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr))
            return false;
        if (got == 0)
            return true;
        if (!WriteFile(to, buffer, got, &written, nullptr) || written != got)
            return false;
    }
}

// Marks an opened file for deletion (it goes when the handle closes) and
// closes it, keeping the caller's error.
void DeleteAndClose(HANDLE file)
{
    DWORD error = GetLastError();
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(file);
    SetLastError(error);
}

// A name for the copy: "cvu", eight hexadecimal digits, ".tmp". The digits
// change with every attempt; they need not be secret, since a name that is
// taken is never used.
void CopyName(const char* tempFolder, int attempt, char* out)
{
    // The clock, the process and the attempt, stirred by the finishing steps
    // of a 64-bit hash (one step apart per attempt: the golden ratio).
    const uint64_t kAttemptStep = 0x9E3779B97F4A7C15ull, kStir = 0xFF51AFD7ED558CCDull;
    const int kStirShift = 33;
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t mixed = (uint64_t)counter.QuadPart ^ ((uint64_t)GetCurrentProcessId() << 32) ^
                     ((uint64_t)attempt * kAttemptStep);
    mixed ^= mixed >> kStirShift;
    mixed *= kStir;
    mixed ^= mixed >> kStirShift;
    char digits[kHexDigits + 1];
    for (int i = 0; i < kHexDigits; ++i)
        digits[i] = "0123456789abcdef"[(mixed >> (4 * i)) & 0xF];
    digits[kHexDigits] = 0;
    lstrcpyA(out, tempFolder);
    lstrcatA(out, kCopyPrefix);
    lstrcatA(out, digits);
    lstrcatA(out, kCopyExtension);
#if defined(CORVANE_TEST_HOOKS)
    // Test builds only: the first names come from the environment
    // (CORVANE_TEST_COPY_NAMES, names in the temporary folder separated by
    // ';'), so that a test can take them before the run.
    char names[kPathBufferSize];
    DWORD length = GetEnvironmentVariableA("CORVANE_TEST_COPY_NAMES", names, sizeof names);
    if (length == 0 || length >= sizeof names)
        return;
    const char* name = names;
    for (int skipped = 0; skipped < attempt && name; ++skipped)
    {
        while (*name && *name != ';')
            ++name;
        name = *name ? name + 1 : nullptr;
    }
    if (!name || !*name)
        return;
    int n = lstrlenA(tempFolder);
    lstrcpyA(out, tempFolder);
    while (*name && *name != ';' && n + 1 < kPathBufferSize)
        out[n++] = *name++;
    out[n] = 0;
#endif
}

// Makes the copy: a file created under a new name (CREATE_NEW fails on
// anything at the name, a link included, and follows nothing), this
// program's bytes written through the handle that created it, and a handle
// reopened from that one (not by name) that reads, deletes on close, and
// shares only reading: from then on nobody writes, renames or deletes the
// copy. Then the copy is checked through that handle: at its own name
// (`copy`, in the temporary folder `tempFolder`) and holding this program's
// bytes. The handle, inheritable; INVALID_HANDLE_VALUE with the system's
// error when no copy could be made (one that was made is deleted).
HANDLE MakeCopy(HANDLE own, const char* tempFolder, char* copy)
{
    char tempFinal[kFinalPathSize], expected[kFinalPathSize], final[kFinalPathSize];
    if (!FolderFinalPath(tempFolder, tempFinal))
        return INVALID_HANDLE_VALUE;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kCopyNameAttempts && created == INVALID_HANDLE_VALUE; ++attempt)
    {
        CopyName(tempFolder, attempt, copy);
        created =
            CreateFileA(copy, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        DWORD error = GetLastError();
        if (created == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS &&
            error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
            return INVALID_HANDLE_VALUE;
    }
    if (created == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    if (!CopyContents(own, created))
    {
        DeleteAndClose(created);
        return INVALID_HANDLE_VALUE;
    }
    // A program cannot be started from a file that is open for writing: the
    // writing handle goes, one that reads keeps hold of the file meanwhile.
    HANDLE reading = ReOpenFile(created, GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reading == INVALID_HANDLE_VALUE)
    {
        DeleteAndClose(created);
        return INVALID_HANDLE_VALUE;
    }
    CloseHandle(created);
    HANDLE kept =
        ReOpenFile(reading, GENERIC_READ | DELETE, FILE_SHARE_READ, FILE_FLAG_DELETE_ON_CLOSE);
    DWORD error = GetLastError();
    if (kept == INVALID_HANDLE_VALUE)
    {
        // Someone else holds it open for writing or deleting.
        HANDLE deleting =
            ReOpenFile(reading, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
        if (deleting != INVALID_HANDLE_VALUE)
            DeleteAndClose(deleting);
        CloseHandle(reading);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    CloseHandle(reading);
    const char* leaf = copy + lstrlenA(tempFolder);
    if (!FinalPathOf(kept, final) || !JoinFinal(expected, tempFinal, leaf, lstrlenA(leaf)) ||
        lstrcmpiA(final, expected) != 0 || !SameContents(own, kept) ||
        !SetHandleInformation(kept, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    {
        // Moved or changed between the two handles: it is not started, and
        // closing the handle deletes it wherever it is.
        CloseHandle(kept);
        SetLastError(ERROR_FILE_INVALID);
        return INVALID_HANDLE_VALUE;
    }
    return kept;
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

bool StartCleanUp(const InstallPlace* place, HANDLE folder, bool silent, UninstallLanguage language)
{
    char tempFolder[kPathBufferSize], copy[kPathBufferSize];
    const size_t kCopyLeafLength = sizeof kCopyPrefix - 1 + kHexDigits + sizeof kCopyExtension - 1;
    DWORD length = GetTempPathA(kPathBufferSize, tempFolder);
    HANDLE deleteOnClose = INVALID_HANDLE_VALUE;
    HANDLE self = nullptr;
    if (length == 0 || length + kCopyLeafLength >= kPathBufferSize ||
        (deleteOnClose = MakeCopy(place->ownFile, tempFolder, copy)) == INVALID_HANDLE_VALUE ||
        !SetHandleInformation(place->ownFile, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
        (folder && !SetHandleInformation(folder, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) ||
        !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                         SYNCHRONIZE, TRUE, 0))
    {
        DWORD error = GetLastError();
        if (deleteOnClose != INVALID_HANDLE_VALUE)
            CloseHandle(deleteOnClose);
        if (folder)
            CloseHandle(folder);
        SetLastError(error);
        return false;
    }

    // "COPY" /cleanup=PROCESS,FILE,FOLDER,FLAGS "ORIGINAL"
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
    end = AppendNumber(end, (uint64_t)(ULONG_PTR)place->ownFile);
    *end++ = ',';
    end = AppendNumber(end, (uint64_t)(ULONG_PTR)folder);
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
    if (folder)
        CloseHandle(folder);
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
    uint64_t processValue = 0, fileValue = 0, folderValue = 0, flags = 0;
    const char* p = ReadNumber(arguments, &processValue);
    if (!p || *p != ',' || !(p = ReadNumber(p + 1, &fileValue)) || *p != ',' ||
        !(p = ReadNumber(p + 1, &folderValue)) || *p != ',' || !(p = ReadNumber(p + 1, &flags)) ||
        p[0] != ' ' || p[1] != '"')
        return kUninstallNotRun;
    char original[kPathBufferSize];
    const char* start = p + 2;
    const char* end = start;
    while (*end && *end != '"')
        ++end;
    if (*end != '"' || end == start || end - start >= kPathBufferSize)
        return kUninstallNotRun;
    lstrcpynA(original, start, (int)(end - start + 1));

    // Only the process that started this copy hands over the handles: its
    // own, its file's and its folder's, each checked before.
    HANDLE originalProcess = (HANDLE)(ULONG_PTR)processValue;
    HANDLE file = (HANDLE)(ULONG_PTR)fileValue;
    HANDLE folder = (HANDLE)(ULONG_PTR)folderValue;
    if (WaitForSingleObject(originalProcess, INFINITE) != WAIT_OBJECT_0)
        return kUninstallNotRun;
    CloseHandle(originalProcess);

    RemovalReport report;
    report.count = 0;
    for (int attempt = 1;; ++attempt)
    {
        DWORD error = ERROR_SUCCESS;
        if (DeleteOpenedItem(file, &error))
            break;
        if (attempt == kDeleteAttempts)
        {
            NoteLeft(&report, original, error, kLeftError);
            break;
        }
        Sleep(kDeletePauseMs);
    }
    CloseHandle(file);
    if (folder)
    {
        // A folder that holds the user's files stays.
        DWORD error = ERROR_SUCCESS;
        if (report.count == 0 && !DeleteOpenedItem(folder, &error) &&
            error != ERROR_DIR_NOT_EMPTY && error != ERROR_FILE_NOT_FOUND)
        {
            char path[kPathBufferSize];
            lstrcpyA(path, original);
            char* last = path;
            for (char* q = path; *q; ++q)
                if (*q == '\\')
                    last = q;
            *last = 0;
            NoteLeft(&report, path, error, kLeftError);
        }
        CloseHandle(folder);
    }
    if (report.count == 0)
        return kUninstallRemoved;
    ShowReport(&report, (flags & kCleanUpGerman) ? kLanguageGerman : kLanguageEnglish,
               (flags & kCleanUpSilent) != 0);
    return kUninstallLeftSome;
}
