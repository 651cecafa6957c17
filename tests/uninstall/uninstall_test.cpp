// UnInst.exe as a user and a script meet it: a payload built with
// mksetup build --uninstaller is installed through the real setup dialog,
// then the installed uninstaller is run, its message boxes read and answered
// through window messages (or with /S, its standard error stream read), and
// the files, folders, shortcuts, registry values and the uninstaller itself
// checked afterwards.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/setup/setup_driver.h"
#include "tests/setup/setup_test_support.h"
#include "tests/support/test_support.h"
#include "tools/mksetup/commands.h"

using namespace setup_driver;
using namespace setup_tests;
using testing_support::TempDir;

namespace
{
enum
{
    kSetupOk = 1,
    kSetupTargetDir = 103,
    kSetupEnglish = 202,
};

const int kExitRemoved = 0;
const int kExitLeftSome = 1;
const int kExitNotRun = 2;
const int kExitNoList = 3;

// The uninstaller's copy removes the original's file right after the
// original ends; this long at most.
const DWORD kCleanUpWaitMs = 30000;

const char kCopyPattern[] = "cvu*.tmp";

std::string UninstallerPath()
{
    return HostPathForWine(CORVANE_UNINSTALLER_EXE);
}

std::string WideToUtf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

// A window's text in UTF-8, read as UTF-16 so that German letters survive
// whatever the code page.
std::string WideWindowText(HWND window)
{
    wchar_t text[4096] = L"";
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, (LPARAM)text, SMTO_ABORTIFHUNG, 10000, &length);
    return WideToUtf8(text);
}

BOOL CALLBACK CollectChild(HWND window, LPARAM data)
{
    ((std::vector<HWND>*)data)->push_back(window);
    return TRUE;
}

struct Box
{
    HWND window = nullptr;
    std::string caption, text; // UTF-8
};

// The uninstaller's message boxes have no owner.
bool WaitForBox(SetupProcess* run, Box* box)
{
    *box = Box();
    run->dialog = nullptr;
    HWND window = WaitForOwnedWindow(run, nullptr);
    if (!window || WindowClass(window) != "#32770")
        return false;
    Settle(window);
    box->window = window;
    box->caption = WideWindowText(window);
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, (LPARAM)&children);
    for (HWND child : children)
        if (WindowClass(child) == "Static" && !WideWindowText(child).empty())
            box->text = WideWindowText(child);
    return true;
}

bool Answer(const Box& box, int button)
{
    PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 (LPARAM)GetDlgItem(box.window, button));
    DWORD start = GetTickCount();
    while (IsWindow(box.window))
    {
        if (GetTickCount() - start >= kWindowWaitMs)
            return false;
        Sleep(20);
    }
    return true;
}

struct Captured
{
    long exitCode = -1;
    std::string errorStream;
};

// Runs a program with a pipe as its standard output and error streams and
// waits for it; the pipe is read until every process that holds it (the
// uninstaller's copy inherits it) has let go, or the wait limit.
Captured RunCaptured(const std::string& program, const std::string& arguments)
{
    Captured result;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0))
        return result;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    std::string commandLine = "\"" + program + "\" " + arguments;
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info = {};
    BOOL started = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &startup, &info);
    CloseHandle(writeEnd);
    if (!started)
    {
        CloseHandle(readEnd);
        return result;
    }
    CloseHandle(info.hThread);
    DWORD start = GetTickCount();
    for (;;)
    {
        DWORD available = 0;
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
            break; // every writer has gone
        if (available > 0)
        {
            char buffer[4096];
            DWORD got = 0;
            if (ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr))
                result.errorStream.append(buffer, got);
            continue;
        }
        if (GetTickCount() - start >= kWindowWaitMs)
            break;
        Sleep(20);
    }
    CloseHandle(readEnd);
    if (WaitForSingleObject(info.hProcess, kWindowWaitMs) == WAIT_OBJECT_0)
    {
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        result.exitCode = (long)code;
    }
    else
        TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    return result;
}

bool WaitUntilGone(const std::string& path)
{
    DWORD start = GetTickCount();
    while (PathExists(path))
    {
        if (GetTickCount() - start >= kCleanUpWaitMs)
            return false;
        Sleep(50);
    }
    return true;
}

std::string TempFolder()
{
    char path[MAX_PATH] = "";
    GetTempPathA(sizeof path, path);
    return path;
}

// The uninstaller's copies in the temporary folder.
int CopiesInTemp()
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((TempFolder() + kCopyPattern).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    do
        ++count;
    while (FindNextFileA(find, &data));
    FindClose(find);
    return count;
}

std::vector<std::string> Names(const std::vector<TreeEntry>& tree)
{
    std::vector<std::string> names;
    for (const TreeEntry& entry : tree)
        names.push_back(entry.name);
    return names;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Where Wine keeps a file on the host; empty when not under Wine.
std::string UnixPath(const std::string& path)
{
    typedef char*(CDECL * UnixNameProc)(const WCHAR*);
    UnixNameProc unixName = (UnixNameProc)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"),
                                                                "wine_get_unix_file_name");
    if (!unixName)
        return "";
    WCHAR wide[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH);
    char* name = unixName(wide);
    std::string result = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// A symbolic link made on the host's side (Wine's own call makes none): Wine
// starts host programs given by their host path, and splits their command
// line at blanks, so the paths must hold none. The process it hands back may
// end before the host program has run, so the link is waited for. Empty when
// made, else what went wrong.
std::string MakeHostLink(const std::string& target, const std::string& link)
{
    size_t separator = link.rfind('\\');
    std::string commandLine = "/bin/ln -s " + UnixPath(target) + " " +
                              UnixPath(link.substr(0, separator)) + "/" +
                              link.substr(separator + 1);
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info))
        return commandLine + ": not started, error " + std::to_string(GetLastError());
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    DWORD start = GetTickCount();
    for (;;)
    {
        DWORD attributes = GetFileAttributesA(link.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return "";
        if (GetTickCount() - start >= kWindowWaitMs)
            return commandLine + ": no link";
        Sleep(20);
    }
}

bool WriteShortcut(const std::string& linkPath, const std::string& target)
{
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                (void**)&link)))
        return false;
    link->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    bool saved = false;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, (void**)&file)))
    {
        WCHAR wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, linkPath.c_str(), -1, wide, MAX_PATH);
        saved = SUCCEEDED(file->Save(wide, TRUE));
        file->Release();
    }
    link->Release();
    return saved;
}

void SetString(HKEY root, const std::string& key, const char* value, const std::string& data)
{
    HKEY opened;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &opened, nullptr));
    RegSetValueExA(opened, value, 0, REG_SZ, (const BYTE*)data.c_str(), (DWORD)data.size() + 1);
    RegCloseKey(opened);
}

// Every key and value below `key`, one a line ("key\value=data"), in the
// order the registry lists them; empty when the key is missing.
std::string RegistryTree(HKEY root, const std::string& key)
{
    HKEY opened;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return "";
    std::string tree = key + "\n";
    char name[256];
    BYTE data[512];
    for (DWORD i = 0;; ++i)
    {
        DWORD nameSize = sizeof name, dataSize = sizeof data - 1, type = 0;
        if (RegEnumValueA(opened, i, name, &nameSize, nullptr, &type, data, &dataSize) !=
            ERROR_SUCCESS)
            break;
        data[dataSize] = 0;
        tree += key + "\\" + (nameSize ? name : "(default)") + "=" + (const char*)data + "\n";
    }
    std::vector<std::string> subKeys;
    for (DWORD i = 0;; ++i)
    {
        DWORD nameSize = sizeof name;
        if (RegEnumKeyExA(opened, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subKeys.push_back(name);
    }
    RegCloseKey(opened);
    for (const std::string& subKey : subKeys)
        tree += RegistryTree(root, key + "\\" + subKey);
    return tree;
}

// A product folder, what mksetup makes of it with --uninstaller, and the
// setup dialog that installs it.
class Uninstaller : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ResetProductTraces();
        copiesBefore_ = CopiesInTemp();
        std::string product = work_.Join("product");
        for (const char* folder : {"", "\\Samples", "\\Html", "\\Html\\Images"})
            testing_support::MakeDirectory(product + folder);
        testing_support::WriteFileBytes(product + "\\Corvan.exe",
                                        testing_support::FileBytes(DemoProgramPath()));
        const char* const texts[][2] = {
            {"CORVA_DE.HLP", "Hilfe\r\n"},           {"CORVA_US.HLP", "Help\r\n"},
            {"CORVA_FR.LNG", "[Strings] fr\r\n"},    {"README.TXT", "Corvane 1.20\r\n"},
            {"Samples\\first.cvn", "one\r\n"},       {"Samples\\second.cvn", "two\r\n"},
            {"Html\\index.htm", "<p>index</p>\r\n"}, {"Html\\Images\\logo.img", "logo"},
        };
        for (const auto& text : texts)
            testing_support::WriteFileText(product + "\\" + text[0], text[1]);
        // Installed read-only: the uninstaller removes it all the same.
        testing_support::SetReadOnly(product + "\\Samples\\first.cvn", true);

        setupFile_ = work_.Join("Setup.exe");
        ::testing::internal::CaptureStdout();
        int built =
            mksetup::RunCommand({"build", "-m5", "--solid", "--encrypt", "--stub", SetupExePath(),
                                 "--uninstaller", UninstallerPath(), "-o", setupFile_, product});
        std::string output = ::testing::internal::GetCapturedStdout();
        testing_support::SetReadOnly(product + "\\Samples\\first.cvn", false);
        ASSERT_EQ(0, built) << output;
        target_ = work_.Join("Corvane Test\\Product");
    }

    void TearDown() override
    {
        Stop(&run_);
        Stop(&product_);
        testing_support::SetReadOnly(target_ + "\\README.TXT", false);
        ResetProductTraces();
    }

    // Installs through the dialog, with only German chosen when `german`.
    void Install(bool german)
    {
        SetupProcess setup;
        ASSERT_TRUE(Start(setupFile_, "", &setup));
        HWND dialog = WaitForDialog(&setup);
        ASSERT_NE(nullptr, dialog);
        SetControlText(dialog, kSetupTargetDir, target_);
        if (german)
        {
            ASSERT_TRUE(Click(dialog, kSetupEnglish));
        }
        Press(dialog, kSetupOk);
        MessageBoxSeen box;
        ASSERT_TRUE(WaitForMessageBox(&setup, &box));
        EXPECT_EQ("Corvane has been successfully installed.", box.text);
        ASSERT_TRUE(AnswerMessageBox(box));
        EXPECT_EQ(0, WaitForExit(&setup));
        Stop(&setup);
        ASSERT_TRUE(PathExists(InstalledUninstaller()));
    }

    std::string InstalledUninstaller() const
    {
        return target_ + "\\UnInst.exe";
    }

    // Starts the installed uninstaller without arguments and reads its
    // question.
    Box StartAndAsk()
    {
        Box box;
        EXPECT_TRUE(Start(InstalledUninstaller(), "", &run_));
        EXPECT_TRUE(WaitForBox(&run_, &box)) << "no question";
        return box;
    }

    // Waits for the uninstaller's own file to go (its copy removes it after
    // the uninstaller's end), and for the copy to go from the temporary
    // folder.
    void ExpectUninstallerGone()
    {
        EXPECT_TRUE(WaitUntilGone(InstalledUninstaller())) << "UnInst.exe stays";
        DWORD start = GetTickCount();
        while (CopiesInTemp() != copiesBefore_ && GetTickCount() - start < kCleanUpWaitMs)
            Sleep(50);
        EXPECT_EQ(copiesBefore_, CopiesInTemp())
            << "the uninstaller's copy stays in " << TempFolder();
    }

    void ExpectRegistrationsGone()
    {
        std::string value;
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kRememberedKey));
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        EXPECT_FALSE(ReadRegistryString(HKEY_CLASSES_ROOT, kFindVerbKey, nullptr, &value)) << value;
        EXPECT_FALSE(PathExists(CommonGroupLink()));
        std::string group = CommonGroupLink();
        EXPECT_FALSE(PathExists(group.substr(0, group.rfind('\\'))));
        EXPECT_FALSE(PathExists(DesktopLink()));
    }

    TempDir work_;
    std::string setupFile_, target_;
    SetupProcess run_, product_;
    int copiesBefore_ = 0;
};

TEST_F(Uninstaller, RemovesWhatTheSetupInstalledAndKeepsTheUsersFile)
{
    Install(false);
    CoInitialize(nullptr);
    for (const std::string& link : {CommonGroupLink(), DesktopLink()})
    {
        ShortcutSeen shortcut;
        ASSERT_TRUE(ReadShortcut(link, &shortcut)) << link;
        EXPECT_EQ(target_ + "\\Corvan.exe", shortcut.target) << link;
    }
    CoUninitialize();
    std::string value;
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &value));
    EXPECT_EQ("\"" + InstalledUninstaller() + "\"", value);
    testing_support::WriteFileText(target_ + "\\Samples\\notes.txt", "the user's own");
    // A running copy of the installed product is closed first.
    ASSERT_TRUE(Start(target_ + "\\Corvan.exe", "", &product_));
    DWORD start = GetTickCount();
    while (WindowsOfClass("Corvane").empty() && GetTickCount() - start < kWindowWaitMs)
        Sleep(20);
    ASSERT_FALSE(WindowsOfClass("Corvane").empty());

    Box question = StartAndAsk();
    EXPECT_EQ("Corvane Uninstall", question.caption);
    EXPECT_EQ("Do you want to remove Corvane and all of its components from\n" + target_ + "?",
              question.text);
    ASSERT_TRUE(Answer(question, IDYES));
    Box done;
    ASSERT_TRUE(WaitForBox(&run_, &done));
    EXPECT_EQ("Corvane Uninstall", done.caption);
    EXPECT_EQ("Corvane has been removed from your computer.", done.text);
    ASSERT_TRUE(Answer(done, IDOK));
    EXPECT_EQ(kExitRemoved, WaitForExit(&run_));
    EXPECT_EQ(0, WaitForExit(&product_)) << "the product still runs";

    ExpectUninstallerGone();
    EXPECT_EQ(std::vector<std::string>({"Samples", "Samples\\notes.txt"}),
              Names(InstalledTree(target_)));
    ExpectRegistrationsGone();
}

TEST_F(Uninstaller, AsksInGermanAfterAGermanInstallAndNoKeepsEverything)
{
    Install(true);
    ASSERT_EQ("DE", ReadIniValue(target_ + "\\CORVA.INI", "Corvane", "Language"));
    std::vector<std::string> installed = Names(InstalledTree(target_));

    Box question = StartAndAsk();
    EXPECT_EQ("Corvane deinstallieren", question.caption);
    EXPECT_EQ("M\xC3\xB6"
              "chten Sie Corvane und alle zugeh\xC3\xB6rigen Komponenten aus\n" +
                  target_ + "\nentfernen?",
              question.text);
    ASSERT_TRUE(Answer(question, IDNO));
    EXPECT_EQ(kExitNotRun, WaitForExit(&run_));
    Stop(&run_);
    EXPECT_EQ(installed, Names(InstalledTree(target_)));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    EXPECT_TRUE(PathExists(DesktopLink()));

    question = StartAndAsk();
    ASSERT_TRUE(Answer(question, IDYES));
    Box done;
    ASSERT_TRUE(WaitForBox(&run_, &done));
    EXPECT_EQ("Corvane deinstallieren", done.caption);
    EXPECT_EQ("Corvane wurde von Ihrem Computer entfernt.", done.text);
    ASSERT_TRUE(Answer(done, IDOK));
    EXPECT_EQ(kExitRemoved, WaitForExit(&run_));
    ExpectUninstallerGone();
    // Nothing of the user's was in it: the install folder goes too.
    EXPECT_TRUE(WaitUntilGone(target_)) << "the install folder stays";
    ExpectRegistrationsGone();
}

TEST_F(Uninstaller, ReadOnlyAndOpenFilesAreNamedAtTheEnd)
{
    for (bool silent : {false, true})
    {
        SCOPED_TRACE(silent ? "/S" : "with the question");
        Install(false);
        // The user made one file read-only and holds another open.
        testing_support::SetReadOnly(target_ + "\\README.TXT", true);
        HANDLE held = CreateFileA((target_ + "\\CORVA_US.HLP").c_str(), GENERIC_READ, 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, held);

        std::string report;
        if (silent)
        {
            Captured run = RunCaptured(InstalledUninstaller(), "/S");
            EXPECT_EQ(kExitLeftSome, run.exitCode);
            ASSERT_FALSE(run.errorStream.empty());
            EXPECT_EQ('\n', run.errorStream.back());
            report = run.errorStream.substr(0, run.errorStream.size() - 1);
        }
        else
        {
            ASSERT_TRUE(Answer(StartAndAsk(), IDYES));
            Box done;
            ASSERT_TRUE(WaitForBox(&run_, &done));
            report = done.text;
            ASSERT_TRUE(Answer(done, IDOK));
            EXPECT_EQ(kExitLeftSome, WaitForExit(&run_));
            Stop(&run_);
        }
        CloseHandle(held);
        std::vector<std::string> lines = Lines(report);
        ASSERT_EQ(3u, lines.size()) << report;
        EXPECT_EQ("Corvane has been removed, except for these items:", lines[0]);
        std::sort(lines.begin() + 1, lines.end());
        EXPECT_EQ(target_ + "\\CORVA_US.HLP (in use)", lines[1]);
        EXPECT_EQ(target_ + "\\README.TXT (read-only)", lines[2]);

        ExpectUninstallerGone();
        EXPECT_EQ(std::vector<std::string>({"CORVA_US.HLP", "README.TXT"}),
                  Names(InstalledTree(target_)));
        ExpectRegistrationsGone();
        testing_support::SetReadOnly(target_ + "\\README.TXT", false);
        testing_support::RemoveTree(target_);
    }
}

TEST_F(Uninstaller, ShortcutsAndRegistryValuesOfAnotherFolderStay)
{
    Install(false);
    const std::string other = work_.Join("Elsewhere");
    struct Value
    {
        HKEY root;
        std::string key;
        const char* name;
        std::string data;
    };
    const std::vector<Value> others = {
        {HKEY_CURRENT_USER, kRememberedKey, "Dir", other},
        {HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", "\"" + other + "\\UnInst.exe\""},
        {HKEY_CLASSES_ROOT, kFindVerbKey, nullptr, "\"" + other + "\\Corvan.exe\" \"%1\""},
    };
    for (const Value& v : others)
        SetString(v.root, v.key, v.name, v.data);
    CoInitialize(nullptr);
    ASSERT_TRUE(WriteShortcut(DesktopLink(), other + "\\Corvan.exe"));
    CoUninitialize();

    Captured run = RunCaptured(InstalledUninstaller(), "/s");
    EXPECT_EQ(kExitRemoved, run.exitCode) << run.errorStream;
    EXPECT_EQ("", run.errorStream);
    ExpectUninstallerGone();
    for (const Value& v : others)
    {
        std::string data;
        EXPECT_TRUE(ReadRegistryString(v.root, v.key, v.name, &data)) << v.key;
        EXPECT_EQ(v.data, data) << v.key;
    }
    std::string displayName;
    EXPECT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", &displayName));
    CoInitialize(nullptr);
    ShortcutSeen desktop;
    EXPECT_TRUE(ReadShortcut(DesktopLink(), &desktop));
    EXPECT_EQ(other + "\\Corvan.exe", desktop.target);
    CoUninitialize();
    // This folder's group link went.
    EXPECT_FALSE(PathExists(CommonGroupLink()));
}

TEST_F(Uninstaller, TheSameFolderWrittenDifferentlyIsThisFolder)
{
    Install(false);
    // As a user may have typed it: other case, forward slashes, a trailing
    // backslash.
    std::string typed = target_;
    std::transform(typed.begin(), typed.end(), typed.begin(), ::tolower);
    std::replace(typed.begin(), typed.end(), '\\', '/');
    SetString(HKEY_CURRENT_USER, kRememberedKey, "Dir", typed + "\\");
    SetString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", "\"" + typed + "/uninst.exe\"");
    SetString(HKEY_CLASSES_ROOT, kFindVerbKey, nullptr, "\"" + typed + "/CORVAN.EXE\" \"%1\"");

    Captured run = RunCaptured(InstalledUninstaller(), "/S");
    EXPECT_EQ(kExitRemoved, run.exitCode) << run.errorStream;
    ExpectUninstallerGone();
    ExpectRegistrationsGone();
}

// The setup writes the default value of the folder verb's command key and
// creates the keys on the way; the uninstaller takes exactly that away, so
// the verb is as it was before the install, whatever else it holds.
TEST_F(Uninstaller, TheFindVerbIsLeftAsItWasBeforeTheInstall)
{
    const std::string verb = "Folder\\shell\\find";
    struct Value
    {
        const char* key;  // below the verb
        const char* name; // null: the key's default value
        const char* data;
    };
    struct Case
    {
        const char* what;
        std::vector<Value> before;
    };
    const Case cases[] = {
        {"no verb", {}},
        {"a verb of the user's, with a command key that holds another value",
         {{"", nullptr, "&Find..."},
          {"\\command", "DelegateExecute", "{00000000-0000-0000-0000-000000000000}"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RegDeleteTreeA(HKEY_CLASSES_ROOT, verb.c_str());
        RegDeleteKeyA(HKEY_CLASSES_ROOT, verb.c_str());
        for (const Value& value : c.before)
            SetString(HKEY_CLASSES_ROOT, verb + value.key, value.name, value.data);
        const std::string before = RegistryTree(HKEY_CLASSES_ROOT, verb);

        Install(false);
        std::string command;
        ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, kFindVerbKey, nullptr, &command));
        EXPECT_EQ("\"" + target_ + "\\Corvan.exe\" \"%1\"", command);
        Captured run = RunCaptured(InstalledUninstaller(), "/S");
        EXPECT_EQ(kExitRemoved, run.exitCode) << run.errorStream;
        ExpectUninstallerGone();
        EXPECT_EQ(before, RegistryTree(HKEY_CLASSES_ROOT, verb));
        EXPECT_TRUE(WaitUntilGone(target_)) << "the install folder stays";
    }
    RegDeleteTreeA(HKEY_CLASSES_ROOT, verb.c_str());
    RegDeleteKeyA(HKEY_CLASSES_ROOT, verb.c_str());
}

TEST_F(Uninstaller, ALinkInTheInstallFolderIsNotFollowed)
{
    target_ = work_.Join("Plain\\Product");
    Install(false);
    // The user moved the product's Html folder away, put pages of their own
    // into it, and left a link in its place.
    std::string own = work_.Join("pages");
    ASSERT_TRUE(MoveFileA((target_ + "\\Html").c_str(), own.c_str()));
    testing_support::WriteFileText(own + "\\index.htm", "the user's page");
    testing_support::WriteFileText(own + "\\Images\\logo.img", "the user's picture");
    ASSERT_EQ("", MakeHostLink(own, target_ + "\\Html"));

    Captured run = RunCaptured(InstalledUninstaller(), "/S");
    EXPECT_EQ(kExitRemoved, run.exitCode) << run.errorStream;
    ExpectUninstallerGone();
    EXPECT_EQ("the user's page", FileText(own + "\\index.htm"));
    EXPECT_EQ("the user's picture", FileText(own + "\\Images\\logo.img"));
    // Of the folder only the link stays (the listing goes through it).
    std::vector<std::string> left;
    for (const std::string& name : Names(InstalledTree(target_)))
        if (name.find('\\') == std::string::npos)
            left.push_back(name);
    EXPECT_EQ(std::vector<std::string>({"Html"}), left);
    EXPECT_NE(0u, GetFileAttributesA((target_ + "\\Html").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    ExpectRegistrationsGone();
}

TEST_F(Uninstaller, WithoutAListNothingIsRemovedAndUnknownArgumentsAreRefused)
{
    // The uninstaller as built, without the list that mksetup appends.
    std::string folder = work_.Join("bare");
    testing_support::MakeDirectory(folder);
    std::string bare = folder + "\\UnInst.exe";
    ASSERT_TRUE(CopyFileA(UninstallerPath().c_str(), bare.c_str(), FALSE));
    testing_support::WriteFileText(folder + "\\CORVA.INI", "[Corvane]\r\nLanguage=US\r\n");
    std::vector<std::string> before = Names(InstalledTree(folder));

    Captured silent = RunCaptured(bare, "/S");
    EXPECT_EQ(kExitNoList, silent.exitCode);
    EXPECT_EQ("This uninstaller carries no list of the installed files, or a damaged one. Nothing "
              "was removed.\n",
              silent.errorStream);

    ASSERT_TRUE(Start(bare, "", &run_));
    Box box;
    ASSERT_TRUE(WaitForBox(&run_, &box));
    EXPECT_EQ("Corvane Uninstall", box.caption);
    EXPECT_EQ(silent.errorStream.substr(0, silent.errorStream.size() - 1), box.text);
    ASSERT_TRUE(Answer(box, IDOK));
    EXPECT_EQ(kExitNoList, WaitForExit(&run_));
    EXPECT_EQ(before, Names(InstalledTree(folder)));

    for (const char* arguments : {"/X", "/S extra", "-S"})
    {
        Captured wrong = RunCaptured(bare, arguments);
        EXPECT_EQ(kExitNotRun, wrong.exitCode) << arguments;
        EXPECT_EQ("Usage: UnInst.exe [/S]\n\n/S removes Corvane without asking.\n",
                  wrong.errorStream)
            << arguments;
    }
    EXPECT_EQ(before, Names(InstalledTree(folder)));
}

// Wine links a prefix's Desktop and kin to the home folder it sees; the tests
// run with a home folder inside the build tree and real folders in place of
// those links, and without the menu builder, so that an install writes
// nothing outside the build tree and the temporary folder.
TEST_F(Uninstaller, WineWritesTheInstallsShortcutsInsideTheBuildTree)
{
    const std::string buildTree = std::string(CORVANE_BUILD_DIR) + "/";
    ASSERT_NE("", UnixPath("C:\\")) << "not running under Wine";
    // The home folder Wine uses, as the system sees it ("\\??\\Z:\\...").
    char wineHome[MAX_PATH] = "";
    GetEnvironmentVariableA("WINEHOMEDIR", wineHome, sizeof wineHome);
    std::string home = wineHome;
    if (home.compare(0, 4, "\\??\\") == 0)
        home = home.substr(4);
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(0u, UnixPath(home).find(buildTree)) << "home " << UnixPath(home);

    for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_PERSONAL, CSIDL_MYMUSIC, CSIDL_MYPICTURES,
                      CSIDL_MYVIDEO, CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS})
    {
        std::string folder = SpecialFolder(csidl);
        DWORD attributes = GetFileAttributesA(folder.c_str());
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << folder;
        EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_REPARSE_POINT) << folder << " is a link";
        EXPECT_EQ(0u, UnixPath(folder).find(buildTree)) << folder << " is " << UnixPath(folder);
    }

    Install(false);
    EXPECT_TRUE(PathExists(DesktopLink()));
    EXPECT_EQ(0u, UnixPath(DesktopLink()).find(buildTree)) << UnixPath(DesktopLink());
    // The menu builder would have turned the shortcuts into entries below
    // the home folder by now.
    for (const char* made : {"\\Corvane.lnk", "\\.local\\share\\applications\\wine",
                             "\\.config\\menus", "\\Desktop\\Corvane.desktop"})
        EXPECT_FALSE(PathExists(home + made)) << home + made;
}

const auto* const kFindVerbEnvironment =
    ::testing::AddGlobalTestEnvironment(new FindVerbEnvironment);

} // namespace
