// What the uninstaller's suites share: running UnInst.exe and reading its
// message boxes or its standard error stream, links made on the host's side,
// and the fixture that builds a product with mksetup build --uninstaller and
// installs it.
#pragma once
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/setup/setup_driver.h"
#include "tests/setup/setup_test_support.h"
#include "tests/support/test_support.h"
#include "tools/mksetup/commands.h"

namespace uninstall_tests
{
using namespace setup_driver;
using namespace setup_tests;
using testing_support::TempDir;

enum
{
    kSetupOk = 1,
    kSetupTargetDir = 103,
    kSetupEnglish = 202,
};

constexpr int kExitRemoved = 0;
constexpr int kExitLeftSome = 1;
constexpr int kExitNotRun = 2;
constexpr int kExitNoList = 3;
constexpr int kExitNotInstalled = 4;

// The uninstaller's copy removes the original's file right after the
// original ends; this long at most.
constexpr DWORD kCleanUpWaitMs = 30000;

constexpr char kCopyPattern[] = "cvu*.tmp";

inline std::string UninstallerPath()
{
    return HostPathForWine(CORVANE_UNINSTALLER_EXE);
}

inline std::string WideToUtf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

// A window's text in UTF-8, read as UTF-16 so that German letters survive
// whatever the code page.
inline std::string WideWindowText(HWND window)
{
    wchar_t text[4096] = L"";
    DWORD_PTR length = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, (LPARAM)text, SMTO_ABORTIFHUNG, 10000, &length);
    return WideToUtf8(text);
}

inline BOOL CALLBACK CollectChild(HWND window, LPARAM data)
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
inline bool WaitForBox(SetupProcess* run, Box* box)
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

inline bool Answer(const Box& box, int button)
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
inline Captured RunCaptured(const std::string& program, const std::string& arguments)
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

inline bool WaitUntilGone(const std::string& path)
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

inline std::string TempFolder()
{
    char path[MAX_PATH] = "";
    GetTempPathA(sizeof path, path);
    return path;
}

// The uninstaller's copies in the temporary folder.
inline int CopiesInTemp()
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

inline std::vector<std::string> Names(const std::vector<TreeEntry>& tree)
{
    std::vector<std::string> names;
    for (const TreeEntry& entry : tree)
        names.push_back(entry.name);
    return names;
}

inline std::vector<std::string> Lines(const std::string& text)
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
inline std::string UnixPath(const std::string& path)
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

// A path for a shell script, in single quotes.
inline std::string Quoted(const std::string& unixPath)
{
    return "'" + unixPath + "'";
}

// Runs a shell script on the host's side, in `folder`: symbolic links are
// made there (Wine's own call makes none). Wine starts host programs given by
// their host path and splits their command line at blanks, so the folder's
// host path must hold none (the paths inside the script may). The process it
// hands back may end before the script has run, so the script's last step,
// moving its exit status into place, is waited for. Empty when the script
// ran to its end, else what went wrong and what it printed.
inline std::string RunOnHost(const std::string& folder, const std::string& script)
{
    const std::string scriptPath = folder + "\\host.sh", log = folder + "\\host.log";
    const std::string status = folder + "\\host.status", done = folder + "\\host.done";
    DeleteFileA(done.c_str());
    testing_support::WriteFileText(
        scriptPath, "(\nset -e\n" + script + "\n) > " + Quoted(UnixPath(log)) +
                        " 2>&1\necho $? > " + Quoted(UnixPath(status)) + "\nmv " +
                        Quoted(UnixPath(status)) + " " + Quoted(UnixPath(done)) + "\n");
    std::string commandLine = "/bin/sh " + UnixPath(scriptPath);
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
    while (!PathExists(done))
    {
        if (GetTickCount() - start >= kWindowWaitMs)
            return commandLine + ": did not finish\n" + script;
        Sleep(20);
    }
    std::string result = FileText(done);
    if (result != "0\n")
        return "exit status " + result + "of\n" + script + "\n" + FileText(log);
    return "";
}

// Of `paths`, those that are symbolic links on the host's side (a link to
// nothing, which Windows programs cannot see, included).
inline std::vector<std::string> HostLinks(const std::vector<std::string>& paths,
                                          const std::string& scriptFolder)
{
    const std::string listed = scriptFolder + "\\links.txt";
    std::string script = ": > " + Quoted(UnixPath(listed));
    for (size_t i = 0; i < paths.size(); ++i)
        script += "\nif [ -L " + Quoted(UnixPath(paths[i])) + " ]; then echo " + std::to_string(i) +
                  " >> " + Quoted(UnixPath(listed)) + "; fi";
    std::string failure = RunOnHost(scriptFolder, script);
    EXPECT_EQ("", failure);
    std::vector<std::string> links;
    for (const std::string& line : Lines(FileText(listed)))
        if (!line.empty())
            links.push_back(paths[std::stoul(line)]);
    return links;
}

inline bool WriteShortcut(const std::string& linkPath, const std::string& target)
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

inline void SetString(HKEY root, const std::string& key, const char* value, const std::string& data)
{
    HKEY opened;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &opened, nullptr));
    RegSetValueExA(opened, value, 0, REG_SZ, (const BYTE*)data.c_str(), (DWORD)data.size() + 1);
    RegCloseKey(opened);
}

// A product folder, what mksetup makes of it with --uninstaller, and the
// setup dialog that installs it.
class Uninstaller : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The first program of a Wine session that asks for the desktop
        // starts the desktop's process, which would inherit the handles that
        // program hands on (RunCaptured's pipe) and keep them: it is started
        // here.
        GetDesktopWindow();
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
        productFolder_ = product;
        setupFile_ = work_.Join("Setup.exe");
        BuildSetup(UninstallerPath(), setupFile_);
        target_ = work_.Join("Corvane Test\\Product");
    }

    // The product folder packed with `uninstaller` into `setupFile`.
    void BuildSetup(const std::string& uninstaller, const std::string& setupFile)
    {
        // Installed read-only: the uninstaller removes it all the same.
        testing_support::SetReadOnly(productFolder_ + "\\Samples\\first.cvn", true);
        ::testing::internal::CaptureStdout();
        int built =
            mksetup::RunCommand({"build", "-m5", "--solid", "--encrypt", "--stub", SetupExePath(),
                                 "--uninstaller", uninstaller, "-o", setupFile, productFolder_});
        std::string output = ::testing::internal::GetCapturedStdout();
        testing_support::SetReadOnly(productFolder_ + "\\Samples\\first.cvn", false);
        ASSERT_EQ(0, built) << output;
    }

    // Installs into `target` as the setup does without its dialog, shortcuts
    // and entries: the files through the setup program's own extraction (as
    // mksetup extract runs it), the remembered folder, the settings file in
    // `language` ("US" or "DE").
    void InstallQuietly(const std::string& target, const std::string& language = "US",
                        const std::string& setupFile = "")
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int extracted = mksetup::RunCommand(
            {"extract", "-q", setupFile.empty() ? setupFile_ : setupFile, target});
        std::string output = ::testing::internal::GetCapturedStdout();
        output += ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(0, extracted) << output;
        SetString(HKEY_CURRENT_USER, kRememberedKey, "Dir", target);
        testing_support::WriteFileText(target + "\\CORVA.INI",
                                       "[Corvane]\r\nLanguage=" + language + "\r\n");
    }

    void TearDown() override
    {
        Stop(&run_);
        Stop(&product_);
        // Under Wine only the host's side removes a link without what it
        // points at.
        std::string script;
        for (const std::string& link : hostLinks_)
            script += "rm -f " + Quoted(UnixPath(link)) + "\n";
        if (!script.empty())
        {
            EXPECT_EQ("", RunOnHost(work_.path(), script));
        }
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

    // Symbolic links at `links` (whatever is there goes first) to `target`,
    // made on the host's side, and removed there when the case ends.
    void MakeLinks(const std::string& target, const std::vector<std::string>& links)
    {
        std::string script;
        for (const std::string& link : links)
        {
            hostLinks_.push_back(link);
            script += "rm -rf " + Quoted(UnixPath(link)) + "\nln -s " + Quoted(UnixPath(target)) +
                      " " + Quoted(UnixPath(link)) + "\n";
        }
        ASSERT_EQ("", RunOnHost(work_.path(), script));
    }

    TempDir work_;
    std::string productFolder_, setupFile_, target_;
    std::vector<std::string> hostLinks_;
    SetupProcess run_, product_;
    int copiesBefore_ = 0;
};

} // namespace uninstall_tests
