// UnInst.exe as a user and a script meet it: a payload built with
// mksetup build --uninstaller is installed through the real setup dialog,
// then the installed uninstaller is run, its message boxes read and answered
// through window messages (or with /S, its standard error stream read), and
// the files, folders, shortcuts, registry values and the uninstaller itself
// checked afterwards.
#include "tests/uninstall/uninstaller_fixture.h"

namespace
{
using namespace uninstall_tests;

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
    MakeLinks(own, {target_ + "\\Html"});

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
