// Works the setup program as a user would, from another process: starts a
// setup file, finds its dialog by caption, reads control texts and check
// states, clicks buttons and boxes, answers message boxes, all through window
// messages. Every wait is bounded. Also reads back what an install leaves:
// registry values, shortcut files, the settings file, the installed tree.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace setup_driver
{

// How long a wait for a window or a process may take before it fails.
const DWORD kWindowWaitMs = 30000;

struct SetupProcess
{
    HANDLE process = nullptr;
    DWORD processId = 0;
    HWND dialog = nullptr;
};

// Starts a program with its arguments (none: the setup file as a user starts
// it); false when it cannot be started.
bool Start(const std::string& program, const std::string& arguments, SetupProcess* run);
// Waits for the process's visible dialog with the setup caption and for the
// end of its start; null after the wait limit.
HWND WaitForDialog(SetupProcess* run, DWORD timeoutMs = kWindowWaitMs);
// The process's exit code, or -1 when it has not ended within the limit.
long WaitForExit(SetupProcess* run, DWORD timeoutMs = kWindowWaitMs);
// Ends a process that is still running and closes its handle.
void Stop(SetupProcess* run);

std::string WindowText(HWND window);
std::string WindowClass(HWND window);
std::string ControlText(HWND dialog, int controlId);
void SetControlText(HWND dialog, int controlId, const std::string& text);
bool IsChecked(HWND dialog, int controlId);
bool IsControlVisible(HWND dialog, int controlId);
// Clicks a box or button and returns when the dialog has handled the click;
// false when it has not within the wait limit (its command opened a window).
bool Click(HWND dialog, int controlId);
// Clicks a button without waiting for its command to finish (OK, Exit, "...").
void Press(HWND dialog, int controlId);
// Presses a key in the focused edit field, as the keyboard would.
void PressKey(HWND dialog, int controlId, WPARAM virtualKey);
// Returns once the window's thread is back in its message loop (the
// handling of the current message is over); false when it does not answer.
bool Settle(HWND window);

// How many pixel rows of a control, as the screen shows it, hold text (pixels
// much darker than the control's background); -1 when the screen cannot be read.
int InkRows(HWND control);

// A window that an owner opened on top of itself (a message box, the folder
// browser); null after the wait limit or when the owner's process ends.
HWND WaitForOwnedWindow(SetupProcess* run, HWND owner, DWORD timeoutMs = kWindowWaitMs);

struct MessageBoxSeen
{
    HWND window = nullptr;
    std::string caption;
    std::string text;
};
// Waits for a message box owned by the dialog and reads it.
bool WaitForMessageBox(SetupProcess* run, MessageBoxSeen* box, DWORD timeoutMs = kWindowWaitMs);
// Presses OK in the message box and waits until it has gone.
bool AnswerMessageBox(const MessageBoxSeen& box);

// Top-level windows of a class, in any process.
std::vector<HWND> WindowsOfClass(const char* className);

// Read-back of an install.
bool ReadRegistryString(HKEY root, const std::string& key, const char* value, std::string* data,
                        DWORD* type = nullptr, DWORD* byteCount = nullptr);
bool RegistryKeyExists(HKEY root, const std::string& key);
struct ShortcutSeen
{
    std::string target, workingDir, description, arguments;
};
// Loads a .lnk file through the shell link object (COM must be initialised).
bool ReadShortcut(const std::string& linkPath, ShortcutSeen* link);
std::string ReadIniValue(const std::string& file, const char* section, const char* key);
std::string SpecialFolder(int csidl);

struct TreeEntry
{
    std::string name; // relative, '\' separated
    bool isDirectory = false;
    DWORD attributes = 0;
    uint64_t size = 0;
    FILETIME lastWrite = {};
};
std::vector<TreeEntry> InstalledTree(const std::string& root);
// Local time of a file time as "YYYY-MM-DD hh:mm:ss".
std::string LocalTimeText(const FILETIME& time);

// "Z:" + the host path with backslashes: how Wine sees a host file.
std::string HostPathForWine(const std::string& hostPath);

} // namespace setup_driver
