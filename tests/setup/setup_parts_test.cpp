// The setup program's Windows-side operations called directly, against the
// real system services: the settings file, the help-file detection, the
// proposed and remembered directory, shortcut files and registry entries.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "common/build_settings.h"
#include "setup/install.h"
#include "setup/language_boxes.h"
#include "setup/target_dir.h"
#include "shell/integration.h"
#include "tests/setup/setup_driver.h"
#include "tests/setup/setup_test_support.h"
#include "tests/support/test_support.h"

using namespace setup_driver;
using namespace setup_tests;
using testing_support::TempDir;

namespace
{
// One selected value per LanguageTable entry, in table order; these tests use 0, 1 and 2.
struct Selection
{
    int16_t german, english, more;
};

// Writes the process-wide LanguageTable directly, so any test that changes it must restore it; the
// fixture does this in both SetUp and TearDown.
void SetTable(Selection s)
{
    LanguageTable[0].selected = s.german;
    LanguageTable[1].selected = s.english;
    LanguageTable[2].selected = s.more;
}

Selection Table()
{
    return {LanguageTable[0].selected, LanguageTable[1].selected, LanguageTable[2].selected};
}

// The comma-joined form, e.g. {0,2,2} gives "0,2,2". It is used both in traces and in comparisons,
// so a mismatch shows all three values.
std::string Describe(Selection s)
{
    return std::to_string(s.german) + "," + std::to_string(s.english) + "," +
           std::to_string(s.more);
}

class SetupParts : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SetTable({1, 1, 1});
        // The dialog language starts as English for each test, since cases change the global
        // UiLanguage.
        UiLanguage = kUiLanguageEnglish;
        ResetProductTraces();
    }
    void TearDown() override
    {
        SetTable({1, 1, 1});
        ResetProductTraces();
    }
    // A fresh temporary folder per test for the files the cases write.
    TempDir work_;
};

TEST_F(SetupParts, LanguageSettingFollowsTheStoredValueAndTheChosenLanguages)
{
    struct Case
    {
        const char* stored; // null: no settings file yet
        Selection chosen;
        int32_t uiLanguage;
        const char* expected; // "<none>": nothing written
    };
    // Going by these expectations, with all three chosen and nothing stored, dialog language 1
    // gives "US" and 2 gives "DE".
    const Case cases[] = {
        {"GR", {1, 0, 0}, 2, "DE"},
        {"GR", {0, 1, 0}, 1, "US"},          // "DE" at once, then the one choice
        {"GRUEN", {1, 1, 1}, 1, "DE"},       // "GR..." is German, which is chosen
        {"", {0, 1, 0}, 1, "US"},
        {nullptr, {0, 1, 0}, 1, "US"},
        {"US", {1, 1, 0}, 2, "US"},          // a chosen value stays
        {"de", {1, 0, 0}, 2, "DE"},          // compared with case
        {"??", {1, 0, 1}, 1, "??"},          // the further languages' code
        {"DEUTSCH-SCHWEIZ-ALT", {1, 0, 0}, 2, "DE"}, // seen as its first 15 characters
        {nullptr, {0, 0, 0}, 1, "<none>"},
        // Several chosen, none stored: the dialog's language when chosen,
        // else the first chosen real language.
        {nullptr, {1, 1, 1}, 1, "US"},
        {nullptr, {1, 1, 1}, 2, "DE"},
        {"FR", {0, 1, 1}, 2, "US"},
        {"FR", {1, 0, 1}, 1, "DE"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("stored ") + (c.stored ? c.stored : "(no file)") + ", chosen " +
                     Describe(c.chosen) + ", dialog language " + std::to_string(c.uiLanguage));
        std::string file = work_.Join("CORVA.INI");
        // The file is deleted in each round, so a case with a null stored value really starts
        // without a settings file.
        DeleteFileA(file.c_str());
        if (c.stored)
            testing_support::WriteFileText(file, std::string("[Corvane]\r\nLanguage=") +
                                                     c.stored + "\r\n");
        SetTable(c.chosen);
        UiLanguage = c.uiLanguage;
        WriteLanguageSetting(file.c_str());
        EXPECT_EQ(c.expected, ReadIniValue(file, "Corvane", "Language"));
        // Only when nothing was stored and nothing is expected must the file itself be absent, not
        // just the key.
        if (!c.stored && std::string(c.expected) == "<none>")
        {
            EXPECT_FALSE(PathExists(file));
        }
    }
}

TEST_F(SetupParts, HelpFilesOfAnEarlierInstallSelectTheirLanguages)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> files;
        Selection before, after;
    };
    // The result depends on the values before as well as on the files found: from {0,1,0} a German
    // help file leads to {1,0,1}, not {2,0,2}.
    const Case cases[] = {
        {"German", {"CORVA_DE.HLP"}, {1, 1, 1}, {2, 0, 2}},
        {"English in lower case", {"corva_us.hlp"}, {1, 1, 1}, {0, 2, 2}},
        {"French only", {"CORVA_FR.HLP"}, {1, 1, 1}, {0, 0, 2}},
        {"German from unselected", {"CORVA_DE.HLP"}, {0, 1, 0}, {1, 0, 1}},
        {"no help file", {"CORVA_DE.TXT", "CORVA.INI"}, {1, 1, 1}, {0, 0, 0}},
        {"code of three letters", {"CORVA_FRA.HLP"}, {1, 1, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case runs with and without a trailing backslash on the folder path, each time in a
        // new folder, so both forms must give the same table.
        for (bool trailingBackslash : {false, true})
        {
            TempDir folder;
            for (const std::string& name : c.files)
                testing_support::WriteFileText(folder.Join(name), "help\r\n");
            SetTable(c.before);
            DetectInstalledLanguages((folder.path() + (trailingBackslash ? "\\" : "")).c_str());
            EXPECT_EQ(Describe(c.after), Describe(Table()));
        }
    }
    SetTable({1, 0, 1});
    // A folder that does not exist must leave the table as it was.
    DetectInstalledLanguages(work_.Join("gone").c_str());
    EXPECT_EQ("1,0,1", Describe(Table())) << "a missing folder changes nothing";
}

// Puts a registry string back (or removes it) when the test ends.
class SavedRegistryString
{
  public:
    // Takes a snapshot of the value now. Key and value are kept as raw pointers, so the strings
    // they point to must outlive the object.
    SavedRegistryString(HKEY root, const char* key, const char* value)
        : root_(root), key_(key), value_(value)
    {
        existed_ = ReadRegistryString(root, key, value, &data_);
    }
    // On destruction the saved text is written back as REG_SZ with its terminator counted in the
    // size, or the value is deleted if it did not exist before. A key that cannot be opened for
    // writing is left alone.
    ~SavedRegistryString()
    {
        HKEY key;
        if (RegOpenKeyExA(root_, key_, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
            return;
        if (existed_)
            RegSetValueExA(key, value_, 0, REG_SZ, (const BYTE*)data_.c_str(),
                           (DWORD)data_.size() + 1);
        else
            RegDeleteValueA(key, value_);
        RegCloseKey(key);
    }
    void Delete()
    {
        HKEY key;
        if (RegOpenKeyExA(root_, key_, 0, KEY_WRITE, &key) == ERROR_SUCCESS)
        {
            RegDeleteValueA(key, value_);
            RegCloseKey(key);
        }
    }

  private:
    HKEY root_;
    const char* key_;
    const char* value_;
    bool existed_;
    std::string data_;
};

TEST_F(SetupParts, ProposedDirectoryComesFromTheRememberedOneOrTheProgramFolder)
{
    std::string programFiles;
    // The system's program folder is read first to build the expected default for the first two
    // cases.
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE,
                                   "Software\\Microsoft\\Windows\\CurrentVersion",
                                   "ProgramFilesDir", &programFiles));
    std::string earlier = work_.Join("Earlier");
    testing_support::MakeDirectory(earlier);
    // The English help file in Earlier is what makes the earlier-install case also change the
    // table to "0,2,2".
    testing_support::WriteFileText(earlier + "\\CORVA_US.HLP", "help\r\n");

    struct Case
    {
        const char* name;
        const char* remembered; // null: no value
        std::string expected;
        const char* table;
    };
    // A remembered folder that no longer exists is still proposed as stored, and the table stays
    // at 1,1,1.
    const Case cases[] = {
        {"first run", nullptr, programFiles + "\\Corvan", "1,1,1"},
        {"empty value", "", programFiles + "\\Corvan", "1,1,1"},
        {"earlier install", earlier.c_str(), earlier, "0,2,2"},
        {"folder gone", "D:\\Tools\\X", "D:\\Tools\\X", "1,1,1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ResetProductTraces();
        SetTable({1, 1, 1});
        if (c.remembered)
            RememberTargetDir(c.remembered);
        char out[260];
        GetDefaultTargetDir(out);
        EXPECT_EQ(c.expected, out);
        EXPECT_EQ(c.table, Describe(Table()));
    }

    // Without the system's program folder: the Windows drive's "Programme"
    // when it exists, else "Program Files".
    ResetProductTraces();
    // Removes ProgramFilesDir for the rest of the test. The destructor puts it back when the test
    // ends, after the Programme folder has been removed.
    SavedRegistryString saved(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                              "ProgramFilesDir");
    saved.Delete();
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    // The first three characters of the Windows folder, e.g. "C:\" from "C:\Windows".
    std::string drive = std::string(windows).substr(0, 3);
    std::string programme = drive + "Programme";
    bool hadProgramme = PathExists(programme);
    char out[260];
    // The fallback is checked only when Programme did not exist. The folder is then created to
    // show that it wins, and removed again at the end, so a machine that already had it is left as
    // it was.
    if (!hadProgramme)
    {
        GetDefaultTargetDir(out);
        EXPECT_EQ(drive + "Program Files\\Corvan", out);
        CreateDirectoryA(programme.c_str(), nullptr);
    }
    GetDefaultTargetDir(out);
    EXPECT_EQ(programme + "\\Corvan", out);
    if (!hadProgramme)
        RemoveDirectoryA(programme.c_str());
}

TEST_F(SetupParts, RememberedDirectoryIsStoredAsTyped)
{
    // A trailing backslash must survive: "C:\Some Place\" has 14 characters, so it must be stored
    // as 15 bytes with its terminator.
    for (std::string dir : {std::string("C:\\Some Place\\"), work_.Join("Corvan")})
    {
        RememberTargetDir(dir.c_str());
        std::string stored;
        DWORD type = 0, bytes = 0;
        ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, kRememberedKey, "Dir", &stored, &type,
                                       &bytes));
        EXPECT_EQ(dir, stored);
        EXPECT_EQ((DWORD)REG_SZ, type);
        EXPECT_EQ(dir.size() + 1, bytes);
    }
}

TEST_F(SetupParts, TargetDirectoriesTooLongForTheProductFilesAreRefused)
{
    // "Corvan.exe" and "UnInst.exe" are the longest names: a directory may
    // take 259 - 10 characters with its backslash.
    struct Case
    {
        size_t length;
        bool trailingBackslash;
        bool tooLong;
    };
    // Traced: 248 without a backslash is accepted and 249 without is refused; 249 ending in a
    // backslash is accepted and 250 ending in one is refused; a bare "C:\" is accepted.
    const Case cases[] = {
        {248, false, false}, {249, false, true}, {249, true, false}, {250, true, true}, {3, true, false},
    };
    for (const Case& c : cases)
    {
        // "C:\" plus length-3 letters gives exactly length characters. The trailing-backslash case
        // overwrites the last letter, so the length stays the same.
        std::string dir = "C:\\" + std::string(c.length - 3, 'd');
        if (c.trailingBackslash)
            dir.back() = '\\';
        EXPECT_EQ(c.tooLong, TargetDirTooLong(dir.c_str())) << dir.size() << " " << dir;
    }
}

// Initialises OLE for the test's thread and undoes it at scope end, since the shell link objects
// used by the shortcut calls and by ReadShortcut are COM objects.
class OleScope
{
  public:
    OleScope() { OleInitialize(nullptr); }
    ~OleScope() { OleUninitialize(); }
};

TEST_F(SetupParts, ShortcutsPointToTheProgramWithItsFolderAsWorkingDirectory)
{
    OleScope ole;
    std::string target = work_.Join("Product");
    testing_support::MakeDirectory(target);
    std::string group = work_.Join("Group");
    testing_support::MakeDirectory(group);

    // The group shortcut needs its program; the desktop shortcut does not.
    AddGroupShortcut("Corvane", "Corvan.exe", (group + "\\").c_str(), (target + "\\").c_str());
    // No program file exists yet in the target folder, so the group shortcut must not be written.
    EXPECT_FALSE(PathExists(group + "\\Corvane.lnk"));
    CreateDesktopShortcut((target + "\\Corvan.exe").c_str());
    ShortcutSeen link;
    ASSERT_TRUE(ReadShortcut(DesktopLink(), &link));
    EXPECT_EQ(target + "\\Corvan.exe", link.target);
    EXPECT_EQ(target, link.workingDir);
    EXPECT_EQ("Corvane", link.description);

    // An existing group folder is reused and an old shortcut saved over.
    testing_support::WriteFileText(target + "\\Corvan.exe", "program\r\n");
    std::string startMenuGroup = SpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Corvan";
    testing_support::MakeDirectory(startMenuGroup);
    testing_support::WriteFileText(startMenuGroup + "\\Notes.txt", "kept\r\n");
    // A file of garbage where the group link goes must be replaced by a real shortcut, while the
    // unrelated Notes.txt must be kept.
    testing_support::WriteFileText(CommonGroupLink(), "not a shortcut");
    CreateStartMenuGroup((target + "\\").c_str());
    ASSERT_TRUE(ReadShortcut(CommonGroupLink(), &link));
    EXPECT_EQ(target + "\\Corvan.exe", link.target);
    EXPECT_EQ(target, link.workingDir);
    EXPECT_EQ("Corvane", link.description);
    EXPECT_EQ("kept\r\n", FileText(startMenuGroup + "\\Notes.txt"));
    // Only the common group gets the link; none is made under the user's own programs.
    EXPECT_FALSE(PathExists(UserGroupLink()));

    // A program at a drive root: the root with its backslash as working folder.
    std::string rootProgram = "C:\\corvane-root-test.exe";
    testing_support::WriteFileText(rootProgram, "program\r\n");
    AddGroupShortcut("Root", "corvane-root-test.exe", (group + "\\").c_str(), "C:\\");
    bool made = ReadShortcut(group + "\\Root.lnk", &link);
    // The program file at the drive root is deleted before the ASSERT, so a failed read does not
    // leave it behind.
    DeleteFileA(rootProgram.c_str());
    ASSERT_TRUE(made);
    EXPECT_EQ(rootProgram, link.target);
    EXPECT_EQ("C:\\", link.workingDir);
    EXPECT_EQ("Root", link.description);
}

TEST_F(SetupParts, RegistrationKeepsOneEntryNamingTheLastInstall)
{
    // Two installs in a row; every value checked afterwards must name the second one, so the entry
    // is overwritten rather than added.
    for (const char* dir : {"C:\\First Place\\", "D:\\Second Place\\"})
    {
        RegisterUninstallEntry((std::string(dir) + "UnInst.exe").c_str());
        RegisterFolderFindVerb((std::string(dir) + "Corvan.exe").c_str());
    }
    std::string value;
    DWORD type = 0, bytes = 0;
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", &value, &type,
                                   &bytes));
    EXPECT_EQ("Corvane", value);
    // "Corvane" is 7 characters, plus the terminator that the registry counts.
    EXPECT_EQ(8u, bytes);
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &value,
                                   &type, &bytes));
    EXPECT_EQ("\"D:\\Second Place\\UnInst.exe\"", value);
    EXPECT_EQ((DWORD)REG_SZ, type);
    EXPECT_EQ(value.size() + 1, bytes);
    // A null value name reads the key's default value.
    ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, kFindVerbKey, nullptr, &value, &type, &bytes));
    EXPECT_EQ("\"D:\\Second Place\\Corvan.exe\" \"%1\"", value);
    EXPECT_EQ((DWORD)REG_SZ, type);
    EXPECT_EQ(value.size() + 1, bytes);
}

// Registered during static initialisation, so googletest owns the environment and runs its SetUp
// before the first test and its TearDown after the last.
const auto* const kFindVerbEnvironment =
    ::testing::AddGlobalTestEnvironment(new FindVerbEnvironment);

} // namespace
