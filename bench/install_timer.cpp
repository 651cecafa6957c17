// install_timer: times one install under Wine (or Windows) for the install
// benchmark and prints the figures as one line of name=value pairs.
//
//   install_timer dialog PROGRAM [--target DIR]
//       starts PROGRAM, waits for its dialog, sets the target field (control
//       103) when asked, presses OK, waits for the message box that the
//       dialog opens, reads it, answers it and waits for the process's end.
//   install_timer silent PROGRAM [ARGUMENT...]
//       starts PROGRAM with the arguments and waits for its end.
//
// Figures (milliseconds of wall-clock and processor time, kilobytes of private
// memory):
//   launch_to_ready   start until the dialog has finished its start
//   ok_to_box         OK pressed until the message box is up (the install)
//   close_to_exit     message box answered until the process has ended
//   launch_to_exit    start until the process has ended
//   cpu_ok_to_box     the program's processor time from OK to the message box
//   cpu_total         the program's processor time from start to end
//   private_ready_kb  the program's private memory when the dialog is ready
//   private_peak_kb   the most private memory seen during the install (dialog:
//                     OK to the message box; silent: the whole run), sampled
//                     with every poll
// and box="..." (the message box's text) and exit=CODE.
#include <windows.h>

#include <psapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{
const int kOkId = 1;
const int kTargetFieldId = 103;
// Between two looks at the program's windows and figures.
const DWORD kPollMs = 10;
const DWORD kWaitLimitMs = 120000;
const UINT kMessageWaitMs = 10000;
// The dialog gets this long after its start to finish painting before OK is
// pressed, as a person would take at least.
const DWORD kReadyPauseMs = 300;
const char kDialogClass[] = "#32770";

LARGE_INTEGER ClockFrequency;

double NowMs()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart * 1000.0 / (double)ClockFrequency.QuadPart;
}

struct Run
{
    HANDLE process;
    DWORD processId;
    DWORD threadId;
    const char* program;
    // Under Wine: the host process's status files ("Z:\proc\PID\stat" and
    // "...\status"), kept open and read again from their start, which costs
    // no request to the Wine server; null until found.
    HANDLE hostStat;
    HANDLE hostStatus;
    int hostSearches;
    SIZE_T privatePeak;
    double processorSeen;
};

// Reads a small file from its start; the length read, 0 when nothing.
DWORD ReadFromStart(HANDLE file, char* buffer, DWORD capacity)
{
    DWORD got = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !ReadFile(file, buffer, capacity - 1, &got, nullptr))
        got = 0;
    buffer[got] = 0;
    return got;
}

HANDLE OpenForReading(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// Reads a whole small file; its length, 0 when it cannot be read.
DWORD ReadSmallFile(const char* path, char* buffer, DWORD capacity)
{
    HANDLE file = OpenForReading(path);
    if (!file)
        return 0;
    DWORD got = ReadFromStart(file, buffer, capacity);
    CloseHandle(file);
    return got;
}

// Fields of a host status line after the ")" that closes the command name:
// field 3 is the state, 14 and 15 user and system time in ticks, 22 the start.
bool StatFields(const char* stat, unsigned long long* ticks, unsigned long long* start)
{
    const char* p = strrchr(stat, ')');
    if (!p)
        return false;
    unsigned long long value[23] = {};
    int field = 2;
    for (++p; *p && field < 22;)
    {
        while (*p == ' ')
            ++p;
        ++field;
        value[field] = strtoull(p, (char**)&p, 10);
        while (*p && *p != ' ')
            ++p;
    }
    if (field < 22)
        return false;
    *ticks = value[14] + value[15];
    *start = value[22];
    return true;
}

// Under Wine a program's host process shows its Windows path as its command
// line; the newest host process with the program's path is the one started.
void FindHostProcess(Run* run)
{
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    unsigned long long newest = 0;
    char newestId[32] = "";
    do
    {
        if (found.cFileName[0] < '1' || found.cFileName[0] > '9')
            continue;
        char path[64], text[1024];
        snprintf(path, sizeof path, "Z:\\proc\\%s\\cmdline", found.cFileName);
        if (!ReadSmallFile(path, text, sizeof text) || _stricmp(text, run->program) != 0)
            continue;
        snprintf(path, sizeof path, "Z:\\proc\\%s\\stat", found.cFileName);
        unsigned long long ticks, start;
        if (!ReadSmallFile(path, text, sizeof text) || !StatFields(text, &ticks, &start))
            continue;
        if (start >= newest && strlen(found.cFileName) < sizeof newestId)
        {
            newest = start;
            strcpy(newestId, found.cFileName);
        }
    } while (FindNextFileA(find, &found));
    FindClose(find);
    if (!newestId[0])
        return;
    char path[64];
    snprintf(path, sizeof path, "Z:\\proc\\%s\\stat", newestId);
    run->hostStat = OpenForReading(path);
    snprintf(path, sizeof path, "Z:\\proc\\%s\\status", newestId);
    run->hostStatus = OpenForReading(path);
}

void CloseHostFiles(Run* run)
{
    if (run->hostStat)
        CloseHandle(run->hostStat);
    if (run->hostStatus)
        CloseHandle(run->hostStatus);
    run->hostStat = run->hostStatus = nullptr;
}

void LookForHostProcess(Run* run)
{
    // Away from Wine there is nothing to find; the search stops after a while.
    const int kHostSearchLimit = 50;
    if (!run->hostStat && run->hostSearches < kHostSearchLimit)
    {
        ++run->hostSearches;
        FindHostProcess(run);
    }
}

// A "Name:   N kB" line of the host's status file, in bytes; 0 when absent.
SIZE_T StatusBytes(const char* status, const char* name)
{
    const SIZE_T kBytesPerKb = 1024;
    const char* line = strstr(status, name);
    return line ? (SIZE_T)strtoull(line + strlen(name), nullptr, 10) * kBytesPerKb : 0;
}

// Private memory is the page-file usage (the commit charge) on Windows. Under
// Wine that figure is the host process's anonymous resident memory and swap,
// read here from its status file, and its peak is only the current value, so
// the peak is taken from the samples.
SIZE_T PrivateNow(Run* run, SIZE_T* peak)
{
    LookForHostProcess(run);
    if (run->hostStatus)
    {
        char status[4096];
        if (!ReadFromStart(run->hostStatus, status, sizeof status))
            return 0;
        return StatusBytes(status, "RssAnon:") + StatusBytes(status, "VmSwap:");
    }
    PROCESS_MEMORY_COUNTERS counters;
    memset(&counters, 0, sizeof counters);
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(run->process, &counters, sizeof counters))
        return 0;
    if (peak && counters.PeakPagefileUsage > *peak)
        *peak = counters.PeakPagefileUsage;
    return counters.PagefileUsage;
}

// Processor time (user and system) the process has used, in milliseconds:
// from the host process under Wine (whose own figures for another process
// fall short), else from the system; -1 when unknown.
double ProcessorMs(Run* run)
{
    const double kMsPerHostTick = 10.0;
    const double kFileTimeUnitsPerMs = 10000.0;
    LookForHostProcess(run);
    if (run->hostStat)
    {
        char text[1024];
        unsigned long long ticks, start;
        if (!ReadFromStart(run->hostStat, text, sizeof text) || !StatFields(text, &ticks, &start))
            return -1;
        return (double)ticks * kMsPerHostTick;
    }
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(run->process, &created, &ended, &kernel, &user))
        return -1;
    ULARGE_INTEGER k, u;
    k.LowPart = kernel.dwLowDateTime;
    k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) / kFileTimeUnitsPerMs;
}

void Sample(Run* run)
{
    SIZE_T now = PrivateNow(run, &run->privatePeak);
    if (now > run->privatePeak)
        run->privatePeak = now;
    double processor = ProcessorMs(run);
    if (processor > run->processorSeen)
        run->processorSeen = processor;
}

bool Ended(const Run& run)
{
    return WaitForSingleObject(run.process, 0) == WAIT_OBJECT_0;
}

bool IsDialogClass(HWND window)
{
    char name[32] = "";
    GetClassNameA(window, name, sizeof name);
    return strcmp(name, kDialogClass) == 0;
}

struct Search
{
    HWND owner; // the dialog whose box is sought; null: the dialog itself
    HWND found;
};

BOOL CALLBACK CheckWindow(HWND window, LPARAM data)
{
    Search* search = (Search*)data;
    if (!IsWindowVisible(window) || !IsDialogClass(window))
        return TRUE;
    if (GetWindow(window, GW_OWNER) != search->owner)
        return TRUE;
    search->found = window;
    return FALSE;
}

// A visible dialog-class window of the program's main thread owned by `owner`
// (none: a top-level dialog); polls until the wait limit or the program's end.
// A poll costs the Wine server requests that the install needs too: while the
// owner is enabled (a box disables its owner before it shows), one question
// does.
HWND WaitForWindow(Run* run, HWND owner)
{
    DWORD start = GetTickCount();
    while (owner && IsWindowEnabled(owner) && !Ended(*run) &&
           GetTickCount() - start < kWaitLimitMs)
    {
        Sample(run);
        Sleep(kPollMs);
    }
    for (;;)
    {
        Search search = {owner, nullptr};
        EnumThreadWindows(run->threadId, CheckWindow, (LPARAM)&search);
        Sample(run);
        if (search.found)
            return search.found;
        if (Ended(*run) || GetTickCount() - start >= kWaitLimitMs)
            return nullptr;
        Sleep(kPollMs);
    }
}

// Returns once the window's thread is back in its message loop.
bool Settle(HWND window)
{
    DWORD_PTR ignored;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kMessageWaitMs,
                               &ignored) != 0;
}

BOOL CALLBACK FindStaticText(HWND child, LPARAM data)
{
    char name[32] = "";
    GetClassNameA(child, name, sizeof name);
    if (strcmp(name, "Static") != 0)
        return TRUE;
    char text[512] = "";
    DWORD_PTR length = 0;
    SendMessageTimeoutA(child, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG,
                        kMessageWaitMs, &length);
    if (text[0])
        strcpy((char*)data, text);
    return TRUE;
}

// The message box's text; a box that has just appeared may not hold it yet.
void ReadBoxText(HWND box, char* text)
{
    const int kAttempts = 100;
    text[0] = 0;
    for (int i = 0; i < kAttempts && !text[0]; ++i)
    {
        Settle(box);
        EnumChildWindows(box, FindStaticText, (LPARAM)text);
        if (!text[0])
            Sleep(kPollMs);
    }
}

bool Start(char* commandLine, const char* program, Run* run)
{
    memset(run, 0, sizeof *run);
    run->program = program;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    CloseHandle(info.hThread);
    run->process = info.hProcess;
    run->processId = info.dwProcessId;
    run->threadId = info.dwThreadId;
    return true;
}

DWORD WaitForEnd(Run* run)
{
    DWORD start = GetTickCount();
    while (WaitForSingleObject(run->process, kPollMs) == WAIT_TIMEOUT)
    {
        Sample(run);
        if (GetTickCount() - start >= kWaitLimitMs)
        {
            TerminateProcess(run->process, 1);
            WaitForSingleObject(run->process, kMessageWaitMs);
            return (DWORD)-1;
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(run->process, &code);
    return code;
}

// "PROGRAM" ARGUMENT... as one command line; arguments with blanks are quoted.
void JoinCommandLine(char* line, size_t capacity, int argc, char** argv, int first)
{
    line[0] = 0;
    for (int i = first; i < argc; ++i)
    {
        bool quote = i == first || strchr(argv[i], ' ') != nullptr;
        size_t used = strlen(line);
        snprintf(line + used, capacity - used, "%s%s%s%s", i == first ? "" : " ",
                 quote ? "\"" : "", argv[i], quote ? "\"" : "");
    }
}

int TimeDialogInstall(char* commandLine, const char* program, const char* target)
{
    Run run;
    double launched = NowMs();
    if (!Start(commandLine, program, &run))
    {
        printf("error=cannot-start\n");
        return 1;
    }
    HWND dialog = WaitForWindow(&run, nullptr);
    if (!dialog || !Settle(dialog))
    {
        printf("error=no-dialog\n");
        TerminateProcess(run.process, 1);
        return 1;
    }
    if (target)
    {
        DWORD_PTR ignored;
        SendMessageTimeoutA(GetDlgItem(dialog, kTargetFieldId), WM_SETTEXT, 0, (LPARAM)target,
                            SMTO_ABORTIFHUNG, kMessageWaitMs, &ignored);
    }
    Sleep(kReadyPauseMs);
    Settle(dialog);
    double ready = NowMs();
    SIZE_T privateReady = PrivateNow(&run, nullptr);
    run.privatePeak = privateReady;
    double processorReady = ProcessorMs(&run);

    double okPressed = NowMs();
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kOkId, BN_CLICKED),
                 (LPARAM)GetDlgItem(dialog, kOkId));
    HWND box = WaitForWindow(&run, dialog);
    double boxUp = NowMs();
    double processorBox = ProcessorMs(&run);
    SIZE_T privatePeakInstall = run.privatePeak;
    if (!box)
    {
        printf("error=no-message-box\n");
        TerminateProcess(run.process, 1);
        return 1;
    }
    char text[512];
    ReadBoxText(box, text);

    double closed = NowMs();
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(box, IDOK));
    DWORD code = WaitForEnd(&run);
    double ended = NowMs();
    CloseHostFiles(&run);
    CloseHandle(run.process);

    printf("launch_to_ready=%.1f ok_to_box=%.1f close_to_exit=%.1f launch_to_exit=%.1f "
           "cpu_ok_to_box=%.0f cpu_total=%.0f private_ready_kb=%lu private_peak_kb=%lu exit=%ld "
           "box=\"%s\"\n",
           ready - launched, boxUp - okPressed, ended - closed, ended - launched,
           processorBox - processorReady, run.processorSeen, (unsigned long)(privateReady / 1024),
           (unsigned long)(privatePeakInstall / 1024), (long)code, text);
    return 0;
}

int TimeSilentRun(char* commandLine, const char* program)
{
    Run run;
    double launched = NowMs();
    if (!Start(commandLine, program, &run))
    {
        printf("error=cannot-start\n");
        return 1;
    }
    DWORD code = WaitForEnd(&run);
    double ended = NowMs();
    CloseHostFiles(&run);
    CloseHandle(run.process);
    printf("launch_to_exit=%.1f cpu_total=%.0f private_peak_kb=%lu exit=%ld\n", ended - launched,
           run.processorSeen, (unsigned long)(run.privatePeak / 1024), (long)code);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QueryPerformanceFrequency(&ClockFrequency);
    static char commandLine[32768];
    const char* mode = argc > 2 ? argv[1] : "";
    if (strcmp(mode, "dialog") == 0)
    {
        const char* target = nullptr;
        if (argc > 4 && strcmp(argv[3], "--target") == 0)
            target = argv[4];
        JoinCommandLine(commandLine, sizeof commandLine, 3, argv, 2);
        return TimeDialogInstall(commandLine, argv[2], target);
    }
    if (strcmp(mode, "silent") == 0)
    {
        JoinCommandLine(commandLine, sizeof commandLine, argc, argv, 2);
        return TimeSilentRun(commandLine, argv[2]);
    }
    fprintf(stderr, "usage: install_timer dialog PROGRAM [--target DIR]\n"
                    "       install_timer silent PROGRAM [ARGUMENT...]\n");
    return 2;
}
