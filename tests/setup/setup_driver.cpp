/*
 * Drives a running setup process from outside through window messages and reads back what an
 * install left on the system. Start launches the process and records its handle and id in a
 * SetupProcess. WaitForDialog and WaitForOwnedWindow then poll the top-level windows of that
 * process id through WaitUntil, and the control helpers act on the dialog handle stored there.
 * Messages that must complete are sent with SendMessageTimeoutA under a ten-second bound, while
 * Press and PressKey post their messages and return at once. Stop closes the process handle that
 * Start opened, so it belongs after any WaitForExit.
 */
#include "tests/setup/setup_driver.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace setup_driver
{
namespace
{
// Matched exactly, leading spaces included, against the dialog's title in WaitForDialog; a title
// spaced differently makes that wait run to its limit.
const char kSetupCaption[] = "  Setup Corvane";
// Pause between polls in WaitUntil; each poll may enumerate every top-level window, so a shorter
// pause means more of that work.
const DWORD kPollMs = 20;
// Upper bound for each cross-process message; with SMTO_ABORTIFHUNG the call returns earlier when
// the target thread counts as hung.
const UINT kMessageWaitMs = 10000;

// Calls done at least once, even with a zero timeout, and then every kPollMs until it returns true
// or timeoutMs has passed. The unsigned DWORD subtraction keeps the elapsed time right across a
// GetTickCount wrap: start 0xFFFFFFF0 and now 0x10 give 0x20 ms.
bool WaitUntil(DWORD timeoutMs, const std::function<bool()>& done)
{
    DWORD start = GetTickCount();
    for (;;)
    {
        if (done())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(kPollMs);
    }
}

struct FindState
{
    std::function<bool(HWND)> accept;
    HWND found = nullptr;
    std::vector<HWND> all;
};

// Appends every window the filter accepts, in EnumWindows order; returning TRUE keeps the
// enumeration going to the end.
BOOL CALLBACK CollectWindow(HWND window, LPARAM data)
{
    FindState* state = (FindState*)data;
    if (state->accept(window))
    {
        state->all.push_back(window);
        if (!state->found)
            state->found = window;
    }
    return TRUE;
}

// A snapshot of the top-level windows that pass accept at this moment; the waits retake it on each
// poll, so windows opened later show up in a later call.
std::vector<HWND> TopLevelWindows(const std::function<bool(HWND)>& accept)
{
    FindState state;
    state.accept = accept;
    EnumWindows(CollectWindow, (LPARAM)&state);
    return state.all;
}

// The id of the process that created the window, compared with SetupProcess::processId to keep
// only the setup's own windows.
DWORD ProcessOf(HWND window)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return processId;
}

// A zero wait only asks whether the process has already exited, which lets the polling waits give
// up early instead of running to their limit; false when no handle is held.
bool ProcessEnded(const SetupProcess& run)
{
    return run.process && WaitForSingleObject(run.process, 0) == WAIT_OBJECT_0;
}

// Gathers every descendant handle, nested ones included, since EnumChildWindows walks
// grandchildren too.
BOOL CALLBACK CollectChild(HWND window, LPARAM data)
{
    ((std::vector<HWND>*)data)->push_back(window);
    return TRUE;
}
} // namespace

bool Start(const std::string& program, const std::string& arguments, SetupProcess* run)
{
    // The program path is quoted as the first token, so a path with spaces still parses as one
    // argument in the child.
    std::string commandLine = "\"" + program + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    // CreateProcessA may write into its command-line argument, so the text is copied into a
    // writable, zero-terminated buffer.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return false;
    // Only the process handle is kept; the thread handle is closed at once, and Stop is the call
    // that closes the process handle.
    CloseHandle(info.hThread);
    run->process = info.hProcess;
    run->processId = info.dwProcessId;
    run->dialog = nullptr;
    return true;
}

// Each poll looks for a visible standard dialog (class #32770) of this process whose title is the
// setup caption, and stops early if the process has ended. A found dialog must then answer Settle,
// so callers get it only once its thread is back in its message loop; a dialog that does not
// answer is dropped and null is returned.
HWND WaitForDialog(SetupProcess* run, DWORD timeoutMs)
{
    WaitUntil(timeoutMs, [run] {
        std::vector<HWND> found = TopLevelWindows([run](HWND w) {
            return ProcessOf(w) == run->processId && IsWindowVisible(w) &&
                   WindowClass(w) == "#32770" && WindowText(w) == kSetupCaption;
        });
        if (!found.empty())
            run->dialog = found.front();
        return run->dialog != nullptr || ProcessEnded(*run);
    });
    if (run->dialog && !Settle(run->dialog))
        run->dialog = nullptr;
    return run->dialog;
}

long WaitForExit(SetupProcess* run, DWORD timeoutMs)
{
    // -1 both when no handle is held and when the process is still running after timeoutMs.
    if (!run->process || WaitForSingleObject(run->process, timeoutMs) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(run->process, &code);
    return (long)code;
}

// A process still running is killed with exit code 1 and given up to 5000 ms to end before its
// handle is closed. Nulling the handle makes a second Stop do nothing and makes WaitForExit return
// -1.
void Stop(SetupProcess* run)
{
    if (!run->process)
        return;
    if (WaitForSingleObject(run->process, 0) != WAIT_OBJECT_0)
    {
        TerminateProcess(run->process, 1);
        WaitForSingleObject(run->process, 5000);
    }
    CloseHandle(run->process);
    run->process = nullptr;
}

// Reads up to 1023 characters through WM_GETTEXT under the message bound, so a hung window yields
// the marker "<no answer>" instead of blocking. The returned length is clamped to the buffer, so
// the string never reaches past the copied text.
std::string WindowText(HWND window)
{
    char text[1024] = "";
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_ABORTIFHUNG,
                             kMessageWaitMs, &length))
        return "<no answer>";
    return std::string(text, std::min<size_t>(length, sizeof text - 1));
}

std::string WindowClass(HWND window)
{
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

// "<no control>" marks a missing id, distinct from a control whose text is empty.
std::string ControlText(HWND dialog, int controlId)
{
    HWND control = GetDlgItem(dialog, controlId);
    return control ? WindowText(control) : "<no control>";
}

// The send result is ignored, so a text that was not set is not reported to the caller.
void SetControlText(HWND dialog, int controlId, const std::string& text)
{
    DWORD_PTR ignored;
    SendMessageTimeoutA(GetDlgItem(dialog, controlId), WM_SETTEXT, 0, (LPARAM)text.c_str(),
                        SMTO_ABORTIFHUNG, kMessageWaitMs, &ignored);
}

// state stays zero when the send fails or times out, so an unanswered box reads as unchecked.
bool IsChecked(HWND dialog, int controlId)
{
    DWORD_PTR state = 0;
    SendMessageTimeoutA(GetDlgItem(dialog, controlId), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG,
                        kMessageWaitMs, &state);
    return state == BST_CHECKED;
}

// Reads only the control's own WS_VISIBLE style bit, not its parents' visibility, so a control
// counts as visible even while its dialog is hidden.
bool IsControlVisible(HWND dialog, int controlId)
{
    HWND control = GetDlgItem(dialog, controlId);
    return control && (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

// BM_CLICK is sent, not posted, so the call returns only after the dialog has run the button's
// handler. A handler that opens a modal window keeps the send waiting until the message bound
// expires, which is the case Press is for.
bool Click(HWND dialog, int controlId)
{
    DWORD_PTR ignored;
    return SendMessageTimeoutA(GetDlgItem(dialog, controlId), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG,
                               kMessageWaitMs, &ignored) != 0;
}

// Posting returns before the click is handled, so callers wait for its effect themselves, for
// example with WaitForMessageBox or WaitForExit.
void Press(HWND dialog, int controlId)
{
    PostMessageA(GetDlgItem(dialog, controlId), BM_CLICK, 0, 0);
}

// Builds lParam as a keyboard would: repeat count 1 in the low bits and the scan code from
// MapVirtualKeyA at bit 16. The key-up adds bits 30 and 31 (0xC0000000), marking the key as
// previously down and now being released.
void PressKey(HWND dialog, int controlId, WPARAM virtualKey)
{
    HWND control = GetDlgItem(dialog, controlId);
    UINT scan = MapVirtualKeyA((UINT)virtualKey, 0);
    PostMessageA(control, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
    PostMessageA(control, WM_KEYUP, virtualKey, 1 | (scan << 16) | 0xC0000000u);
}

bool Settle(HWND window)
{
    // A message sent from another thread is handled only when the window's
    // thread next reads its queue.
    DWORD_PTR ignored;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kMessageWaitMs,
                               &ignored) != 0;
}

// Copies the control's screen rectangle into a 32-bit top-down DIB (negative height, so row 0 is
// the top). It counts the rows holding at least one pixel whose channel sum is more than 200 below
// that of the top-left pixel, which is taken as the background. Example: on white (765) a pixel
// needs a sum under 565, so grey 180,180,180 (540) counts and 200,200,200 (600) does not. Because
// the screen is read, anything covering the control is counted too.
int InkRows(HWND control)
{
    RECT area;
    if (!GetWindowRect(control, &area))
        return -1;
    int width = area.right - area.left, height = area.bottom - area.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // -1 stays when the bitmap cannot be made or the copy fails; 0 means the screen was read and
    // no dark row was found.
    int rows = -1;
    if (picture)
    {
        HGDIOBJ old = SelectObject(memory, picture);
        if (BitBlt(memory, 0, 0, width, height, screen, area.left, area.top, SRCCOPY))
        {
            const uint32_t* pixels = (const uint32_t*)bits;
            auto brightness = [](uint32_t p) {
                return (int)((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF));
            };
            int background = brightness(pixels[0]);
            rows = 0;
            for (int y = 0; y < height; ++y)
            {
                for (int x = 0; x < width; ++x)
                {
                    if (brightness(pixels[y * width + x]) < background - 200)
                    {
                        ++rows;
                        break;
                    }
                }
            }
        }
        // The old bitmap is selected back before DeleteObject, since a bitmap still selected into
        // a DC cannot be deleted.
        SelectObject(memory, old);
        DeleteObject(picture);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return rows;
}

// Same polling as WaitForDialog, but it accepts any visible top-level window of the process that
// the given window owns. The owner itself is excluded, and no Settle is done here.
HWND WaitForOwnedWindow(SetupProcess* run, HWND owner, DWORD timeoutMs)
{
    HWND found = nullptr;
    WaitUntil(timeoutMs, [&] {
        std::vector<HWND> windows = TopLevelWindows([&](HWND w) {
            return ProcessOf(w) == run->processId && w != owner && IsWindowVisible(w) &&
                   GetWindow(w, GW_OWNER) == owner;
        });
        if (!windows.empty())
            found = windows.front();
        return found != nullptr || ProcessEnded(*run);
    });
    return found;
}

// The box is cleared first, so its fields are empty on false. Only a standard dialog class counts
// as a message box, and its caption is read after Settle. Of its Static children, the last one
// with non-empty text becomes box->text, so empty statics never overwrite the message.
bool WaitForMessageBox(SetupProcess* run, MessageBoxSeen* box, DWORD timeoutMs)
{
    *box = MessageBoxSeen();
    HWND window = WaitForOwnedWindow(run, run->dialog, timeoutMs);
    if (!window || WindowClass(window) != "#32770")
        return false;
    Settle(window);
    box->window = window;
    box->caption = WindowText(window);
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, (LPARAM)&children);
    for (HWND child : children)
    {
        if (WindowClass(child) != "Static")
            continue;
        std::string text = WindowText(child);
        if (!text.empty())
            box->text = text;
    }
    return true;
}

// The OK command is posted with the button's handle, as a real click would send it. The wait then
// lasts until the window has been destroyed, at most kWindowWaitMs; false means the box was still
// there.
bool AnswerMessageBox(const MessageBoxSeen& box)
{
    HWND ok = GetDlgItem(box.window, IDOK);
    PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)ok);
    return WaitUntil(kWindowWaitMs, [&] { return !IsWindow(box.window); });
}

// Looks at the windows of every process, not just the setup's, so leftovers of earlier runs are
// found too.
std::vector<HWND> WindowsOfClass(const char* className)
{
    return TopLevelWindows([className](HWND w) { return WindowClass(w) == className; });
}

// A value over 2048 bytes makes the query fail, and false is returned. byteCount receives the
// stored size including any terminator, while data drops one trailing zero: a REG_SZ "Corvane"
// gives 8 bytes and the 7-character text.
bool ReadRegistryString(HKEY root, const std::string& key, const char* value, std::string* data,
                        DWORD* type, DWORD* byteCount)
{
    HKEY opened;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    char buffer[2048];
    DWORD size = sizeof buffer, kind = 0;
    LONG result = RegQueryValueExA(opened, value, nullptr, &kind, (BYTE*)buffer, &size);
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS)
        return false;
    if (type)
        *type = kind;
    if (byteCount)
        *byteCount = size;
    data->assign(buffer, size);
    // The stored terminator is not part of the text.
    if (!data->empty() && data->back() == 0)
        data->pop_back();
    return true;
}

// A key that exists but cannot be opened for reading also reports false.
bool RegistryKeyExists(HKEY root, const std::string& key)
{
    HKEY opened;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// Returns true only when the file loaded, and only then are the four fields filled.
bool ReadShortcut(const std::string& linkPath, ShortcutSeen* link)
{
    IShellLinkA* shellLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                (void**)&shellLink)))
        return false;
    bool ok = false;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, (void**)&file)))
    {
        WCHAR wide[MAX_PATH];
        // The path is converted from the ANSI code page because IPersistFile::Load takes a wide
        // name; a path longer than MAX_PATH characters does not fit the buffer.
        MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, wide, MAX_PATH);
        if (SUCCEEDED(file->Load(wide, STGM_READ)))
        {
            char text[MAX_PATH * 2];
            WIN32_FIND_DATAA found;
            // Each buffer is emptied before its getter, so a getter that fails leaves an empty
            // field rather than the previous field's text. SLGP_RAWPATH returns the target as
            // stored, without expanding environment strings.
            text[0] = 0;
            shellLink->GetPath(text, sizeof text, &found, SLGP_RAWPATH);
            link->target = text;
            text[0] = 0;
            shellLink->GetWorkingDirectory(text, sizeof text);
            link->workingDir = text;
            text[0] = 0;
            shellLink->GetDescription(text, sizeof text);
            link->description = text;
            text[0] = 0;
            shellLink->GetArguments(text, sizeof text);
            link->arguments = text;
            ok = true;
        }
        file->Release();
    }
    shellLink->Release();
    return ok;
}

std::string ReadIniValue(const std::string& file, const char* section, const char* key)
{
    char value[256] = "";
    GetPrivateProfileStringA(section, key, "<none>", value, sizeof value, file.c_str());
    return value;
}

// Returns an empty string on failure, so a caller that appends a folder name gets a relative path.
std::string SpecialFolder(int csidl)
{
    char path[MAX_PATH] = "";
    if (FAILED(SHGetFolderPathA(nullptr, csidl, nullptr, 0, path)))
        return "";
    return path;
}

namespace
{
// Walks depth first, appending each directory's entry before its contents. Names are built
// relative to root and joined by backslashes, e.g. "sub\file.txt". A folder that cannot be listed
// is left out silently.
void ListInto(const std::string& root, const std::string& relative, std::vector<TreeEntry>* out)
{
    std::string pattern = root + (relative.empty() ? "" : "\\" + relative) + "\\*";
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do
    {
        std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        TreeEntry entry;
        entry.name = relative.empty() ? name : relative + "\\" + name;
        entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.attributes = data.dwFileAttributes;
        // Joins the two 32-bit halves, so files over 4 GiB keep their true size.
        entry.size = ((uint64_t)data.nFileSizeHigh << 32) | data.nFileSizeLow;
        entry.lastWrite = data.ftLastWriteTime;
        out->push_back(entry);
        if (entry.isDirectory)
            ListInto(root, entry.name, out);
    } while (FindNextFileA(find, &data));
    FindClose(find);
}
} // namespace

// Sorts by byte comparison of the relative names, so the result does not depend on the order in
// which the file system lists entries.
std::vector<TreeEntry> InstalledTree(const std::string& root)
{
    std::vector<TreeEntry> out;
    ListInto(root, "", &out);
    std::sort(out.begin(), out.end(),
              [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
    return out;
}

// File times are UTC, so the conversion to local time comes first and the text follows the
// machine's clock.
std::string LocalTimeText(const FILETIME& time)
{
    FILETIME local;
    SYSTEMTIME parts;
    FileTimeToLocalFileTime(&time, &local);
    FileTimeToSystemTime(&local, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", parts.wYear, parts.wMonth,
                  parts.wDay, parts.wHour, parts.wMinute, parts.wSecond);
    return text;
}

// Forward slashes become backslashes, and only a path starting with a separator gets the Z: drive:
// "/tmp/a.exe" gives "Z:\tmp\a.exe", while a relative path gets no drive.
std::string HostPathForWine(const std::string& hostPath)
{
    std::string path = hostPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    if (!path.empty() && path[0] == '\\')
        path = "Z:" + path;
    return path;
}

} // namespace setup_driver
