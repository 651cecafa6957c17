// What the uninstaller never does, tried as an attacker and as a careless
// user would: follow a link that stands where the list has a file or a
// folder (links made on the host's side, as Wine makes none), remove
// anything from a folder that is not the product's installation, delete a
// file that is not as the setup wrote it, remove a folder the system knows by
// name, or write its copy in the temporary folder through whatever is at the
// copy's name. Installs go through the setup program's own extraction
// (mksetup extract) and the remembered folder, without the dialog.
#include "tests/uninstall/uninstaller_fixture.h"

#include <knownfolders.h>

#include <functional>

#include "uninstall/protected_folders.h"

namespace
{
using namespace uninstall_tests;
using testing_support::WriteFileText;

// A folder with the folders it needs on its way.
void MakeDirectory(const std::string& path)
{
    size_t separator = path.rfind('\\');
    if (separator != std::string::npos && separator > 2 && !PathExists(path.substr(0, separator)))
        MakeDirectory(path.substr(0, separator));
    testing_support::MakeDirectory(path);
}

const char kCopyNamesVariable[] = "CORVANE_TEST_COPY_NAMES";
// In the system's 100 ns units.
const LONGLONG kSecond = 10000000;
const LONGLONG kHour = 3600 * kSecond;

std::string HookedUninstallerPath()
{
    return HostPathForWine(CORVANE_HOOKED_UNINSTALLER_EXE);
}

std::string KnownFolder(REFKNOWNFOLDERID id)
{
    PWSTR wide = nullptr;
    std::string path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &wide)))
    {
        char narrow[MAX_PATH] = "";
        WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow, MAX_PATH, nullptr, nullptr);
        path = narrow;
    }
    CoTaskMemFree(wide);
    return path;
}

// Every entry below `root` with its size, time and (for a file) its bytes:
// two equal states are the same tree.
std::vector<std::string> TreeState(const std::string& root)
{
    std::vector<std::string> state;
    for (const TreeEntry& entry : InstalledTree(root))
    {
        std::string line = entry.name;
        if (!entry.isDirectory)
            line += " " + std::to_string(entry.size) + " " + LocalTimeText(entry.lastWrite) + " " +
                    FileText(root + "\\" + entry.name);
        state.push_back(line);
    }
    return state;
}

// Copies a folder's tree as a user's copy does (files keep their times).
void CopyTree(const std::string& from, const std::string& to)
{
    MakeDirectory(to);
    for (const TreeEntry& entry : InstalledTree(from))
    {
        if (entry.isDirectory)
            MakeDirectory(to + "\\" + entry.name);
        else
            ASSERT_TRUE(CopyFileA((from + "\\" + entry.name).c_str(),
                                  (to + "\\" + entry.name).c_str(), TRUE))
                << entry.name;
    }
}

bool MoveWriteTime(const std::string& path, LONGLONG by)
{
    HANDLE file =
        CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME written;
    bool moved = GetFileTime(file, nullptr, nullptr, &written);
    ULARGE_INTEGER value;
    value.LowPart = written.dwLowDateTime;
    value.HighPart = written.dwHighDateTime;
    value.QuadPart += by;
    written.dwLowDateTime = value.LowPart;
    written.dwHighDateTime = value.HighPart;
    moved = moved && SetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    return moved;
}

FILETIME WriteTime(const std::string& path)
{
    FILETIME written = {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        written = data.ftLastWriteTime;
    return written;
}

class UninstallerSafety : public Uninstaller
{
  protected:
    // Runs an uninstaller with /S, or without it, answering its question
    // with Yes when `asks`, and reads the box after; the exit code and the
    // text (the box's, or the error stream's without its last line end).
    Captured RunAndRead(const std::string& uninstaller, bool silent, bool asks)
    {
        if (silent)
        {
            Captured run = RunCaptured(uninstaller, "/S");
            if (!run.errorStream.empty() && run.errorStream.back() == '\n')
                run.errorStream.pop_back();
            return run;
        }
        Captured run;
        EXPECT_TRUE(Start(uninstaller, "", &run_));
        Box box;
        if (asks)
        {
            EXPECT_TRUE(WaitForBox(&run_, &box));
            EXPECT_TRUE(Answer(box, IDYES)) << box.text;
        }
        EXPECT_TRUE(WaitForBox(&run_, &box));
        run.errorStream = box.text;
        EXPECT_TRUE(Answer(box, IDOK));
        run.exitCode = WaitForExit(&run_);
        Stop(&run_);
        return run;
    }

    // The uninstaller and its copy are gone, and so is the folder when
    // `folderGoes`.
    void ExpectCleanedUp(const std::string& folder, bool folderGoes)
    {
        EXPECT_TRUE(WaitUntilGone(folder + "\\UnInst.exe")) << folder;
        DWORD start = GetTickCount();
        while (CopiesInTemp() != copiesBefore_ && GetTickCount() - start < kCleanUpWaitMs)
            Sleep(50);
        EXPECT_EQ(copiesBefore_, CopiesInTemp());
        if (folderGoes)
        {
            EXPECT_TRUE(WaitUntilGone(folder)) << folder;
        }
        else
        {
            EXPECT_TRUE(PathExists(folder)) << folder;
        }
    }
};

// {file link, folder link, link to nothing} in place of {a listed file, a
// listed file in a folder, the settings file, a listed folder}: nothing
// outside changes, the links stay, everything else of the product goes.
TEST_F(UninstallerSafety, LinksInPlaceOfListedItemsAreNotFollowed)
{
    const std::string outside = work_.Join("outside");
    MakeDirectory(outside);
    MakeDirectory(outside + "\\folder");
    WriteFileText(outside + "\\file.txt", "outside file");
    WriteFileText(outside + "\\folder\\kept.txt", "outside folder");
    const std::vector<std::string> outsideBefore = TreeState(outside);
    struct Kind
    {
        const char* what;
        std::string target;
    } kinds[] = {
        {"file link", outside + "\\file.txt"},
        {"folder link", outside + "\\folder"},
        {"link to nothing", outside + "\\missing"},
    };
    const char* const replaced[] = {"README.TXT", "Samples\\second.cvn", "CORVA.INI",
                                    "Html\\Images"};
    const char* const removed[] = {"Corvan.exe", "CORVA_DE.HLP", "Samples\\first.cvn",
                                   "Html\\index.htm", "UnInst.exe"};
    int run = 0;
    for (const Kind& kind : kinds)
    {
        SCOPED_TRACE(kind.what);
        const std::string target = work_.Join("links " + std::to_string(++run) + "\\Product");
        InstallQuietly(target);
        std::vector<std::string> links;
        for (const char* name : replaced)
            links.push_back(target + "\\" + name);
        MakeLinks(kind.target, links);

        Captured result = RunCaptured(target + "\\UnInst.exe", "/S");
        EXPECT_EQ(kExitRemoved, result.exitCode) << result.errorStream;
        EXPECT_EQ("", result.errorStream);
        ExpectCleanedUp(target, false);
        EXPECT_EQ(outsideBefore, TreeState(outside));
        EXPECT_FALSE(PathExists(outside + "\\missing"));
        EXPECT_EQ(links, HostLinks(links, work_.path()));
        for (const char* name : removed)
            EXPECT_FALSE(PathExists(target + "\\" + name)) << name;
    }
}

// A copy of the uninstaller in a user's folder (holding the user's own
// README.TXT and Corvan.exe and an empty Samples) or on an otherwise empty
// desktop, while the product is installed elsewhere: it says so in the
// installed language and removes nothing, neither there nor from the
// installation.
TEST_F(UninstallerSafety, AFolderThatIsNotTheInstallationLosesNothing)
{
    InstallQuietly(target_);
    const std::vector<std::string> installed = TreeState(target_);
    struct Case
    {
        const char* what;
        std::string folder;
        const char* language; // the folder's settings file, if any
        bool silent;
        std::string message;
    };
    const std::string notes = work_.Join("Documents\\notes");
    const std::string german = work_.Join("Dokumente\\Notizen");
    const std::string desktop = SpecialFolder(CSIDL_DESKTOPDIRECTORY);
    const Case cases[] = {
        {"a user's folder, /S", notes, nullptr, true,
         "Corvane is not installed in\n" + notes + "\nNothing was removed."},
        {"a user's German folder, asked", german, "DE", false,
         "Corvane ist nicht in\n" + german + "\ninstalliert. Es wurde nichts entfernt."},
        {"the desktop, /S", desktop, nullptr, true,
         "Corvane is not installed in\n" + desktop + "\nNothing was removed."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.folder != desktop)
        {
            MakeDirectory(c.folder);
            MakeDirectory(c.folder + "\\Samples");
            WriteFileText(c.folder + "\\README.TXT", "my own notes");
            WriteFileText(c.folder + "\\Corvan.exe", "my own program");
        }
        if (c.language)
            WriteFileText(c.folder + "\\CORVA.INI",
                          std::string("[Corvane]\r\nLanguage=") + c.language + "\r\n");
        const std::string copy = c.folder + "\\UnInst.exe";
        ASSERT_TRUE(CopyFileA(InstalledUninstaller().c_str(), copy.c_str(), TRUE));
        const std::vector<std::string> before = TreeState(c.folder);

        Captured result = RunAndRead(copy, c.silent, false);
        EXPECT_EQ(kExitNotInstalled, result.exitCode);
        EXPECT_EQ(c.message, result.errorStream);
        EXPECT_EQ(before, TreeState(c.folder));
        EXPECT_EQ(installed, TreeState(target_));
        std::string remembered;
        EXPECT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, kRememberedKey, "Dir", &remembered));
        EXPECT_EQ(target_, remembered);
        EXPECT_TRUE(DeleteFileA(copy.c_str()));
    }
}

// A copy of the whole installed folder is not told apart from an install
// the system no longer names: its uninstaller removes from the copy what is
// exactly as the setup wrote it, keeps the user's change, and leaves the
// installation and its records alone.
TEST_F(UninstallerSafety, ACopyOfTheFolderGivesUpOnlyTheSetupsFiles)
{
    InstallQuietly(target_);
    const std::vector<std::string> installed = TreeState(target_);
    const std::string backup = work_.Join("Backup\\Product");
    CopyTree(target_, backup);
    WriteFileText(backup + "\\README.TXT", "Corvane 1.20, with the user's notes\r\n");

    Captured result = RunCaptured(backup + "\\UnInst.exe", "/S");
    EXPECT_EQ(kExitLeftSome, result.exitCode);
    EXPECT_EQ("Corvane has been removed, except for these items:\n" + backup +
                  "\\README.TXT (changed since the installation)\n",
              result.errorStream);
    ExpectCleanedUp(backup, false);
    EXPECT_EQ(std::vector<std::string>({"README.TXT"}), Names(InstalledTree(backup)));
    EXPECT_EQ(installed, TreeState(target_));
    std::string remembered;
    EXPECT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, kRememberedKey, "Dir", &remembered));
    EXPECT_EQ(target_, remembered);
}

// A listed file whose size or time is not what the setup wrote is the
// user's: it stays and is named. An hour either way is a change to or from
// summer time since the install, not the user's.
TEST_F(UninstallerSafety, FilesNotAsTheSetupWroteThemStayAndAreNamed)
{
    struct Change
    {
        const char* name;
        std::function<bool(const std::string& path)> make;
        bool stays;
    } changes[] = {
        {"README.TXT", // the same size, written now
         [](const std::string& path)
         {
             WriteFileText(path, "Corvane 1.2X\r\n");
             return true;
         },
         true},
        {"CORVA_US.HLP", // another size, the time put back
         [](const std::string& path)
         {
             FILETIME before = WriteTime(path);
             WriteFileText(path, "Help, with the user's notes\r\n");
             HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
             bool set = SetFileTime(file, nullptr, nullptr, &before);
             CloseHandle(file);
             return set;
         },
         true},
        {"Html\\index.htm", [](const std::string& path) { return MoveWriteTime(path, 2 * kHour); },
         true},
        {"Samples\\second.cvn",
         [](const std::string& path) { return MoveWriteTime(path, 2 * kSecond); }, true},
        {"CORVA_DE.HLP", [](const std::string& path) { return MoveWriteTime(path, kHour); }, false},
        {"CORVA_FR.LNG", [](const std::string& path) { return MoveWriteTime(path, -kHour); },
         false},
        {"Html\\Images\\logo.img", [](const std::string&) { return true; }, false},
    };
    struct Run
    {
        const char* language;
        bool silent;
        const char* intro;
        const char* reason;
    } runs[] = {
        {"US", true,
         "Corvane has been removed, except for these items:", " (changed since the installation)"},
        {"DE", false, "Corvane wurde entfernt, bis auf diese Eintr\xC3\xA4ge:",
         " (seit der Installation ge\xC3\xA4ndert)"},
    };
    int number = 0;
    for (const Run& run : runs)
    {
        SCOPED_TRACE(run.language);
        const std::string target = work_.Join("changed " + std::to_string(++number));
        InstallQuietly(target, run.language);
        std::vector<std::string> expected, left;
        for (const Change& change : changes)
        {
            ASSERT_TRUE(change.make(target + "\\" + change.name)) << change.name;
            if (change.stays)
            {
                expected.push_back(target + "\\" + change.name + run.reason);
                left.push_back(change.name);
            }
        }
        std::sort(expected.begin(), expected.end());
        expected.insert(expected.begin(), run.intro);
        std::vector<std::string> withFolders = {"Html",    "Html\\index.htm",     "README.TXT",
                                                "Samples", "Samples\\second.cvn", "CORVA_US.HLP"};
        std::sort(withFolders.begin(), withFolders.end());

        Captured result = RunAndRead(target + "\\UnInst.exe", run.silent, true);
        EXPECT_EQ(kExitLeftSome, result.exitCode);
        std::vector<std::string> lines = Lines(result.errorStream);
        std::sort(lines.begin() + 1, lines.end());
        EXPECT_EQ(expected, lines);
        ExpectCleanedUp(target, false);
        std::vector<std::string> names = Names(InstalledTree(target));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(withFolders, names);
    }
}

// Never removed, however empty: a drive's root, the profiles, their direct
// children, and every folder the system knows by name, also when reached
// through a link. Other folders go.
TEST_F(UninstallerSafety, FoldersTheSystemKnowsByNameStay)
{
    const std::string profile = KnownFolder(FOLDERID_Profile);
    ASSERT_FALSE(profile.empty());
    const std::string child = profile + "\\Corvane test child";
    const std::string programFiles = KnownFolder(FOLDERID_ProgramFiles);
    const std::string productFolder = programFiles + "\\Corvane test";
    for (const std::string& folder : {child, child + "\\deeper", productFolder})
        MakeDirectory(folder);
    const std::string documentsLink = work_.Join("documents-link");
    MakeLinks(KnownFolder(FOLDERID_Documents), {documentsLink});
    struct Case
    {
        std::string folder;
        bool stays;
    } cases[] = {
        {"C:\\", true},
        {"Z:\\", true},
        {profile, true},
        {profile.substr(0, profile.rfind('\\')), true}, // the profiles' folder
        {child, true},
        {child + "\\deeper", false},
        {KnownFolder(FOLDERID_SavedGames), true},
        {KnownFolder(FOLDERID_Documents), true},
        {documentsLink, true},
        {KnownFolder(FOLDERID_Desktop), true},
        {KnownFolder(FOLDERID_Downloads), true},
        {KnownFolder(FOLDERID_RoamingAppData), true},
        {KnownFolder(FOLDERID_LocalAppData), true},
        {KnownFolder(FOLDERID_Programs), true},
        {KnownFolder(FOLDERID_CommonPrograms), true},
        {KnownFolder(FOLDERID_StartMenu), true},
        {KnownFolder(FOLDERID_CommonStartMenu), true},
        {KnownFolder(FOLDERID_Windows), true},
        {KnownFolder(FOLDERID_System), true},
        {programFiles, true},
        {KnownFolder(FOLDERID_ProgramFilesX86), true},
        {KnownFolder(FOLDERID_ProgramFilesCommon), true},
        {KnownFolder(FOLDERID_ProgramData), true},
        {KnownFolder(FOLDERID_Public), true},
        {KnownFolder(FOLDERID_PublicDocuments), true},
        {productFolder, false},
        {work_.path(), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.folder);
        HANDLE folder = CreateFileA(c.folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        char final[1024] = "";
        DWORD length = folder == INVALID_HANDLE_VALUE
                           ? 0
                           : GetFinalPathNameByHandleA(folder, final, sizeof final, 0);
        EXPECT_TRUE(length > 0 && length < sizeof final) << "cannot be opened";
        if (length > 0 && length < sizeof final)
        {
            EXPECT_EQ(c.stays, FolderMustStay(folder, final)) << final;
        }
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
    }
    for (const std::string& folder : {child + "\\deeper", child, productFolder})
        RemoveDirectoryA(folder.c_str());
}

// A product installed into the existing, empty Saved Games leaves it there.
TEST_F(UninstallerSafety, AnInstallIntoAKnownFolderLeavesTheFolder)
{
    const std::string savedGames = KnownFolder(FOLDERID_SavedGames);
    ASSERT_TRUE(PathExists(savedGames));
    ASSERT_TRUE(InstalledTree(savedGames).empty()) << savedGames << " is not empty";
    InstallQuietly(savedGames);

    Captured result = RunCaptured(savedGames + "\\UnInst.exe", "/S");
    EXPECT_EQ(kExitRemoved, result.exitCode) << result.errorStream;
    ExpectCleanedUp(savedGames, false);
    EXPECT_TRUE(InstalledTree(savedGames).empty());
}

// The copy in the temporary folder goes only where nothing was: names taken
// by a link to a file outside, by a plain file, by a link to nothing and by
// a link to a folder are given up, and what was there stays as it was.
TEST_F(UninstallerSafety, TheCopyInTheTemporaryFolderIsAFileOfItsOwn)
{
    const std::string hookedSetup = work_.Join("Hooked.exe");
    BuildSetup(HookedUninstallerPath(), hookedSetup);
    InstallQuietly(target_, "US", hookedSetup);

    const std::string outside = work_.Join("outside");
    MakeDirectory(outside);
    MakeDirectory(outside + "\\folder");
    WriteFileText(outside + "\\file.txt", "outside file");
    const std::string temp = TempFolder();
    const std::string fileLink = temp + "corvane-test-file-link.tmp";
    const std::string plain = temp + "corvane-test-plain.tmp";
    const std::string dangling = temp + "corvane-test-dangling.tmp";
    const std::string folderLink = temp + "corvane-test-folder-link.tmp";
    const std::string free = temp + "corvane-test-free.tmp";
    const std::vector<std::string> links = {fileLink, dangling, folderLink};
    MakeLinks(outside + "\\file.txt", {fileLink});
    MakeLinks(outside + "\\new.tmp", {dangling});
    MakeLinks(outside + "\\folder", {folderLink});
    WriteFileText(plain, "the user's own");
    const std::vector<std::string> outsideBefore = TreeState(outside);
    const FILETIME plainTime = WriteTime(plain);

    std::string names;
    for (const std::string& path : {fileLink, plain, dangling, folderLink, free})
        names += path.substr(temp.size()) + ";";
    SetEnvironmentVariableA(kCopyNamesVariable, names.c_str());
    Captured result = RunCaptured(InstalledUninstaller(), "/S");
    SetEnvironmentVariableA(kCopyNamesVariable, nullptr);
    EXPECT_EQ(kExitRemoved, result.exitCode) << result.errorStream;
    ExpectCleanedUp(target_, true);
    EXPECT_TRUE(WaitUntilGone(free));

    EXPECT_EQ(outsideBefore, TreeState(outside));
    EXPECT_FALSE(PathExists(outside + "\\new.tmp"));
    EXPECT_EQ("the user's own", FileText(plain));
    const FILETIME plainTimeAfter = WriteTime(plain);
    EXPECT_EQ(0, CompareFileTime(&plainTime, &plainTimeAfter));
    EXPECT_EQ(links, HostLinks(links, work_.path()));
    DeleteFileA(plain.c_str());
}

const auto* const kFindVerbEnvironment =
    ::testing::AddGlobalTestEnvironment(new FindVerbEnvironment);

} // namespace
