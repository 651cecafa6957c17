// setup_driver: installs a setup file the way a user would, through the
// dialog, and prints what the install left on the system.
//   setup_driver install SETUP_FILE [--target DIR] [--ready FILE --go FILE]
//       starts the setup file, prints the dialog, optionally sets the target
//       directory, presses OK, answers the message box and prints the result.
//       With --ready/--go it writes the dialog's screen rectangle ("left top
//       width height") to the ready file once the dialog is up and waits
//       (at most a minute) for the go file before pressing OK, so that a
//       screenshot can be taken meanwhile.
//   setup_driver report [DIR]
//       prints what an install into DIR (default: the remembered directory)
//       left: files, registry values, shortcuts, the language setting.
//   setup_driver write-product SETUP_FILE [--no-end-block]
//       writes the tests' product as a setup file (solid, compressed,
//       encrypted), for the steps that work on it outside Windows (signing);
//       with --no-end-block as other writers make archives, with an empty
//       file PAD*.TXT whose name brings the setup file's length to 3 past a
//       multiple of 8 (a signing tool then puts 5 zero bytes in front of its
//       table).
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <string>

#include "tests/setup/setup_driver.h"
#include "tests/setup/setup_test_support.h"
#include "tests/support/test_support.h"

using namespace setup_driver;

namespace
{
const int kControlIds[] = {101, 102, 103, 7, 104, 201, 202, 203, 105, 106, 1, 2};

void PrintDialog(HWND dialog)
{
    std::printf("dialog \"%s\"\n", WindowText(dialog).c_str());
    for (int id : kControlIds)
    {
        HWND control = GetDlgItem(dialog, id);
        bool box = WindowClass(control) == "Button" &&
                   (GetWindowLongA(control, GWL_STYLE) & 0x0F) == BS_AUTOCHECKBOX;
        std::printf("  %3d %-24s%s\n", id, ("\"" + ControlText(dialog, id) + "\"").c_str(),
                    box ? (IsChecked(dialog, id) ? " [x]" : " [ ]") : "");
    }
}

std::string AttributeText(DWORD attributes)
{
    std::string text;
    text += attributes & FILE_ATTRIBUTE_DIRECTORY ? 'D' : '-';
    text += attributes & FILE_ATTRIBUTE_READONLY ? 'R' : '-';
    text += attributes & FILE_ATTRIBUTE_HIDDEN ? 'H' : '-';
    text += attributes & FILE_ATTRIBUTE_ARCHIVE ? 'A' : '-';
    return text;
}

void PrintValue(HKEY root, const char* rootName, const std::string& key, const char* value)
{
    std::string data;
    bool found = ReadRegistryString(root, key, value, &data);
    std::printf("  %s\\%s [%s] = %s\n", rootName, key.c_str(), value ? value : "(default)",
                found ? data.c_str() : "(none)");
}

void PrintShortcut(const std::string& path)
{
    ShortcutSeen link;
    if (!ReadShortcut(path, &link))
    {
        std::printf("  %s: (none)\n", path.c_str());
        return;
    }
    std::printf("  %s\n    target \"%s\"\n    working directory \"%s\"\n    description \"%s\"\n",
                path.c_str(), link.target.c_str(), link.workingDir.c_str(),
                link.description.c_str());
}

int Report(std::string dir)
{
    if (dir.empty() && !ReadRegistryString(HKEY_CURRENT_USER, setup_tests::kRememberedKey, "Dir",
                                           &dir))
    {
        std::printf("no remembered install directory\n");
        return 1;
    }
    if (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    std::printf("installed into %s:\n", dir.c_str());
    for (const TreeEntry& entry : InstalledTree(dir))
        std::printf("  %s %8llu  %s  %s\n", AttributeText(entry.attributes).c_str(),
                    (unsigned long long)entry.size, LocalTimeText(entry.lastWrite).c_str(),
                    entry.name.c_str());
    std::printf("registry:\n");
    PrintValue(HKEY_CURRENT_USER, "HKCU", setup_tests::kRememberedKey, "Dir");
    PrintValue(HKEY_LOCAL_MACHINE, "HKLM", setup_tests::kUninstallKey, "DisplayName");
    PrintValue(HKEY_LOCAL_MACHINE, "HKLM", setup_tests::kUninstallKey, "UninstallString");
    PrintValue(HKEY_CLASSES_ROOT, "HKCR", setup_tests::kFindVerbKey, nullptr);
    std::printf("shortcuts:\n");
    CoInitialize(nullptr);
    PrintShortcut(setup_tests::CommonGroupLink());
    PrintShortcut(setup_tests::DesktopLink());
    CoUninitialize();
    std::string ini = dir + "\\CORVA.INI";
    std::printf("settings file %s: [Corvane] Language=%s\n", ini.c_str(),
                ReadIniValue(ini, "Corvane", "Language").c_str());
    return 0;
}

bool WaitForFile(const std::string& path, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(50);
    }
    return true;
}

int Install(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    std::string setupFile = argv[2], target, ready, go;
    for (int i = 3; i + 1 < argc; i += 2)
    {
        std::string option = argv[i];
        if (option == "--target")
            target = argv[i + 1];
        else if (option == "--ready")
            ready = argv[i + 1];
        else if (option == "--go")
            go = argv[i + 1];
    }
    SetupProcess run;
    if (!Start(setupFile, "", &run))
    {
        std::printf("cannot start %s\n", setupFile.c_str());
        return 1;
    }
    HWND dialog = WaitForDialog(&run);
    if (!dialog)
    {
        std::printf("no setup dialog appeared\n");
        Stop(&run);
        return 1;
    }
    PrintDialog(dialog);
    if (!ready.empty())
    {
        // The dialog's place on the screen: left, top, width, height.
        RECT area;
        GetWindowRect(dialog, &area);
        FILE* flag = std::fopen(ready.c_str(), "w");
        if (flag)
        {
            std::fprintf(flag, "%ld %ld %ld %ld\n", area.left, area.top, area.right - area.left,
                         area.bottom - area.top);
            std::fclose(flag);
        }
        std::fflush(stdout);
        if (!WaitForFile(go, 60000))
            std::printf("no go signal; going on\n");
    }
    if (!target.empty())
        SetControlText(dialog, 103, target);
    std::printf("pressing OK (target \"%s\")\n", ControlText(dialog, 103).c_str());
    Press(dialog, 1);
    MessageBoxSeen box;
    if (!WaitForMessageBox(&run, &box))
    {
        std::printf("no message box appeared\n");
        Stop(&run);
        return 1;
    }
    std::printf("message box \"%s\": %s\n", box.caption.c_str(), box.text.c_str());
    AnswerMessageBox(box);
    long exitCode = WaitForExit(&run);
    std::printf("setup ended with exit code %ld\n", exitCode);
    Stop(&run);
    if (exitCode != 0)
        return 1;
    return Report("");
}
} // namespace

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "install")
        return Install(argc, argv);
    if (command == "report")
        return Report(argc > 2 ? argv[2] : "");
    bool noEndBlock = argc == 4 && std::string(argv[3]) == "--no-end-block";
    if (command == "write-product" && (argc == 3 || noEndBlock))
    {
        pack::WriteOptions options;
        options.level = 5;
        options.solid = true;
        options.encrypt = true;
        options.password = CORVANE_TEST_PASSWORD;
        std::vector<pack::SourceEntry> entries = setup_tests::ProductEntries();
        std::vector<uint8_t> archive = setup_tests::ArchiveOf(entries, options);
        const size_t kLengthMod8 = 3;
        size_t stub = testing_support::FileBytes(setup_tests::SetupExePath()).size();
        // Enciphered data grows in 16-byte blocks: the length is set by the
        // name of an empty file, which its header carries as it is.
        for (size_t pad = 0; noEndBlock && pad < 8; ++pad)
        {
            std::vector<pack::SourceEntry> padded = entries;
            padded.push_back(setup_tests::FileEntry("PAD" + std::string(pad, 'P') + ".TXT", ""));
            archive = testing_support::WithoutEndBlock(setup_tests::ArchiveOf(padded, options));
            if ((stub + archive.size()) % 8 == kLengthMod8)
                break;
        }
        setup_tests::WriteSetupFile(argv[2], archive);
        return 0;
    }
    std::fprintf(stderr, "usage: setup_driver install SETUP_FILE [--target DIR] [--ready FILE "
                         "--go FILE]\n       setup_driver report [DIR]\n"
                         "       setup_driver write-product SETUP_FILE [--no-end-block]\n");
    return 2;
}
