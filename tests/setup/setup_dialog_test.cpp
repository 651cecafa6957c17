// The setup program as a user meets it: the real setup.exe with an archive
// appended, started under the system, its dialog worked through window
// messages, and the results checked on disk, in the registry, in the
// shortcut files and in the product's settings file.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

#include "tests/setup/setup_driver.h"
#include "tests/setup/setup_test_support.h"
#include "tests/support/test_support.h"

using namespace setup_driver;
using namespace setup_tests;
using testing_support::TempDir;

namespace
{
// The tests address each control of the setup dialog by these numbers. kOk and kExit share the
// values of IDOK and IDCANCEL, so they are the dialog's standard OK and cancel commands.
enum ControlId
{
    kOk = 1,
    kExit = 2,
    kBrowse = 7,
    kTitle = 101,
    kTargetLabel = 102,
    kTargetDir = 103,
    kLanguageFrame = 104,
    kStartMenu = 105,
    kDesktop = 106,
    kProgress = 107,
    kGerman = 201,
    kEnglish = 202,
    kMoreLanguages = 203,
};

// One row for each control whose caption follows the dialog language. ExpectTexts picks the
// English or the German column by a single flag.
struct LabelTexts
{
    int controlId;
    const char* english;
    const char* german;
};

// The controls that change with the language. The OK button, the browse button, the title and the
// two language box names read the same in both languages, and are checked once in the first test.
const LabelTexts kLabels[] = {
    {kTargetLabel, "Install to:", "Zielpfad:"},
    {kExit, "Exit", "Beenden"},
    {kLanguageFrame, "Language", "Sprache"},
    {kStartMenu, "Put entry to Start Menu", "Programmgruppe erstellen"},
    {kDesktop, "Put icon to Desktop", "Desktop-Icon erstellen"},
    {kMoreLanguages, "Additional languages", "Weitere Sprachen"},
};

// Text and caption of the box shown after a successful install. They are compared exactly, so the
// leading and trailing blanks of the caption count.
const char kSuccessText[] = "Corvane has been successfully installed.";
const char kSuccessCaption[] = "  Setup ";

// The expected state of the three language check boxes, in the order Deutsch, English, Additional
// languages.
struct Boxes
{
    bool german, english, more;
};

// Each box is checked on its own, so a failure names the box that differs instead of one combined
// mismatch.
void ExpectLanguageBoxes(HWND dialog, Boxes expected)
{
    EXPECT_EQ(expected.german, IsChecked(dialog, kGerman)) << "box Deutsch";
    EXPECT_EQ(expected.english, IsChecked(dialog, kEnglish)) << "box English";
    EXPECT_EQ(expected.more, IsChecked(dialog, kMoreLanguages)) << "box Additional languages";
}

// With german set, each listed control must show its German text, otherwise its English one; the
// streamed control id tells which control failed.
void ExpectTexts(HWND dialog, bool german)
{
    for (const LabelTexts& label : kLabels)
        EXPECT_EQ(german ? label.german : label.english, ControlText(dialog, label.controlId))
            << "control " << label.controlId;
}

// The dialog's default proposal is this folder with "\Corvan" appended, as the first test and the
// folder-browser test expect.
std::string ProgramFilesDir()
{
    std::string dir;
    ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                       "ProgramFilesDir", &dir);
    return dir;
}

std::string Remembered()
{
    std::string dir;
    if (!ReadRegistryString(HKEY_CURRENT_USER, kRememberedKey, "Dir", &dir))
        return "<none>";
    return dir;
}

// Stores dir as the remembered install folder before setup starts, so the next run proposes it.
// The byte count includes the terminating NUL, the same size the first test expects setup itself
// to write.
void Remember(const std::string& dir)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kRememberedKey, 0, nullptr, 0,
                                             KEY_WRITE, nullptr, &key, nullptr));
    RegSetValueExA(key, "Dir", 0, REG_SZ, (const BYTE*)dir.c_str(), (DWORD)dir.size() + 1);
    RegCloseKey(key);
}

// Level 5, solid, and encrypted only when asked, always with the test password. Solidity matters
// where entries are skipped: the stream must still be decoded through them.
pack::WriteOptions SolidCompressed(bool encrypt)
{
    pack::WriteOptions options;
    options.level = 5;
    options.solid = true;
    options.encrypt = encrypt;
    options.password = CORVANE_TEST_PASSWORD;
    return options;
}

// Default write options, the plain counterpart to SolidCompressed used wherever compression is not
// what the test is about.
pack::WriteOptions Stored()
{
    return pack::WriteOptions();
}

// Each test gets a fresh work folder, one setup process in run_, any extra running copies of the
// product in others_, and the dialog of the current run in dialog_. ResetProductTraces runs before
// and after each test so one test's registry keys, shortcuts and files are cleared before the next
// looks for them.
class SetupDialog : public ::testing::Test
{
  protected:
    void SetUp() override { ResetProductTraces(); }

    // Stops the setup run and every extra copy, also when a test ended early on a failed ASSERT,
    // so no process outlives its test.
    void TearDown() override
    {
        Stop(&run_);
        for (SetupProcess& other : others_)
            Stop(&other);
        ResetProductTraces();
    }

    // Writes Setup.exe with the archive and starts it; the dialog, or null.
    HWND StartSetup(const std::vector<uint8_t>& archive)
    {
        std::string path = work_.Join("Setup.exe");
        WriteSetupFile(path, archive);
        return StartSetupFile(path);
    }

    // Returns null when the process cannot be started. Otherwise dialog_ takes whatever
    // WaitForDialog finds, so all later helpers act on this run's dialog.
    HWND StartSetupFile(const std::string& path)
    {
        if (!Start(path, "", &run_))
            return nullptr;
        dialog_ = WaitForDialog(&run_);
        return dialog_;
    }

    // Presses OK and reads the message box that follows.
    MessageBoxSeen PressOk()
    {
        Press(dialog_, kOk);
        MessageBoxSeen box;
        // EXPECT rather than ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value; on failure the returned box is left default.
        EXPECT_TRUE(WaitForMessageBox(&run_, &box)) << "no message box after OK";
        return box;
    }

    // Presses OK, expects the success message, answers it, and expects the
    // program to end with exit code 0.
    void InstallAndExpectSuccess()
    {
        MessageBoxSeen box = PressOk();
        EXPECT_EQ(kSuccessCaption, box.caption);
        EXPECT_EQ(kSuccessText, box.text);
        // A failed ASSERT here leaves only this helper, not the calling test, so the exit code is
        // not awaited then.
        ASSERT_TRUE(AnswerMessageBox(box));
        EXPECT_EQ(0, WaitForExit(&run_));
    }

    // Exit ends the program without installing, and it must still finish with exit code 0.
    void CloseWithExit()
    {
        Press(dialog_, kExit);
        EXPECT_EQ(0, WaitForExit(&run_));
    }

    // Expects every file of the product that the chosen languages let in,
    // with its bytes, time and attributes, and no other file.
    void ExpectInstalledFiles(const std::string& target, const std::vector<std::string>& leftOut)
    {
        // Walks the product's entry list, not the target folder. Extra files are therefore not
        // found this way; left-out entries must be absent, and any other entry must exist.
        for (const pack::SourceEntry& entry : ProductEntries())
        {
            SCOPED_TRACE(entry.name);
            std::string path = target + "\\" + entry.name;
            DWORD attributes = GetFileAttributesA(path.c_str());
            // Matches by exact name, case included, so leftOut must spell each name as the entry
            // list does.
            bool wanted = std::find(leftOut.begin(), leftOut.end(), entry.name) == leftOut.end();
            if (!wanted)
            {
                EXPECT_EQ(INVALID_FILE_ATTRIBUTES, attributes) << "left-out file is present";
                continue;
            }
            ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes) << "missing";
            // A directory entry only needs to exist as a directory; content, time and the
            // read-only bit are checked for files alone.
            if (entry.isDirectory)
            {
                EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
                continue;
            }
            // The installed bytes must equal the product's own, and the modification time must
            // equal the DOS time stored in the archive entry.
            EXPECT_EQ(ProductText(entry.name), FileText(path));
            EXPECT_EQ(entry.dosTime, testing_support::ModifiedDosTime(path));
            // Only the read-only bit of the stored attributes is compared; other attribute bits
            // are not checked.
            EXPECT_EQ((entry.attributes & FILE_ATTRIBUTE_READONLY) != 0,
                      (attributes & FILE_ATTRIBUTE_READONLY) != 0);
        }
    }

    TempDir work_;
    SetupProcess run_;
    std::vector<SetupProcess> others_;
    HWND dialog_ = nullptr;
};

TEST_F(SetupDialog, FirstRunShowsTheEnglishDialogAndInstallsEverything)
{
    // A solid, encrypted archive, and nothing remembered from earlier runs.
    ASSERT_NE(nullptr, StartSetup(ArchiveOf(ProductEntries(), SolidCompressed(true))));

    EXPECT_EQ("  Setup Corvane", WindowText(dialog_));
    EXPECT_EQ("Corvane  V.1.20", ControlText(dialog_, kTitle));
    EXPECT_EQ("OK", ControlText(dialog_, kOk));
    EXPECT_EQ("...", ControlText(dialog_, kBrowse));
    EXPECT_EQ("Deutsch", ControlText(dialog_, kGerman));
    EXPECT_EQ("English", ControlText(dialog_, kEnglish));
    ExpectTexts(dialog_, false);
    ExpectLanguageBoxes(dialog_, {true, true, true});
    EXPECT_TRUE(IsChecked(dialog_, kStartMenu));
    EXPECT_TRUE(IsChecked(dialog_, kDesktop));
    EXPECT_TRUE(IsControlVisible(dialog_, kStartMenu));
    EXPECT_FALSE(IsControlVisible(dialog_, kProgress));
    // With nothing remembered, the proposal is the Program Files folder read from the registry
    // with "\Corvan" appended.
    EXPECT_EQ(ProgramFilesDir() + "\\Corvan", ControlText(dialog_, kTargetDir));

    // No system menu and no close box; above other windows; in the middle of
    // the desktop; the title in its own large font.
    LONG style = GetWindowLongA(dialog_, GWL_STYLE);
    EXPECT_EQ(0, style & WS_SYSMENU);
    EXPECT_NE(0, GetWindowLongA(dialog_, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT desktop, window;
    GetWindowRect(GetDesktopWindow(), &desktop);
    GetWindowRect(dialog_, &window);
    // Centred means left = (desktop width - window width) / 2, rounded down by the shift. Example:
    // a desktop 1024 wide and a window 301 wide give (1024 - 301) >> 1 = 361.
    EXPECT_EQ((desktop.right - desktop.left + window.left - window.right) >> 1, window.left);
    EXPECT_EQ((desktop.bottom - desktop.top + window.top - window.bottom) >> 1, window.top);
    // A 24-point title: its letters stand far taller than the label's. The
    // screen is read once the dialog has painted its texts.
    int titleRows = 0, labelRows = 0;
    // Up to 50 tries with 100 ms between them, about five seconds in all, until both controls show
    // more than four rows of ink.
    for (int attempt = 0; attempt < 50 && (labelRows <= 4 || titleRows <= 4); ++attempt)
    {
        if (attempt > 0)
            Sleep(100);
        titleRows = InkRows(GetDlgItem(dialog_, kTitle));
        labelRows = InkRows(GetDlgItem(dialog_, kTargetLabel));
    }
    // The title must cover at least twice as many ink rows as the label, and the label more than
    // four, so the comparison is not between two blank controls.
    EXPECT_GE(titleRows, 2 * labelRows) << "title " << titleRows << ", label " << labelRows;
    EXPECT_GT(labelRows, 4);

    // Missing parents are created; the blank needs the quotes below.
    std::string target = work_.Join("Corvane Test\\Product");
    SetControlText(dialog_, kTargetDir, target);
    InstallAndExpectSuccess();

    ExpectInstalledFiles(target, {});
    DWORD type = 0, bytes = 0;
    std::string dir;
    // The remembered folder must be a REG_SZ whose size counts the terminating NUL: target.size()
    // + 1 bytes.
    ASSERT_TRUE(ReadRegistryString(HKEY_CURRENT_USER, kRememberedKey, "Dir", &dir, &type, &bytes));
    EXPECT_EQ(target, dir);
    EXPECT_EQ((DWORD)REG_SZ, type);
    EXPECT_EQ(target.size() + 1, bytes);

    std::string value;
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", &value));
    EXPECT_EQ("Corvane", value);
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &value,
                                   &type));
    // The uninstaller path is quoted because the target contains a blank.
    EXPECT_EQ("\"" + target + "\\UnInst.exe\"", value);
    EXPECT_EQ((DWORD)REG_SZ, type);
    // A null value name reads the key's default value: the program's command line, both the
    // program path and the %1 argument in quotes.
    ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, kFindVerbKey, nullptr, &value));
    EXPECT_EQ("\"" + target + "\\Corvan.exe\" \"%1\"", value);

    // The shortcut files are shell links, read through COM, so COM is set up around the reads.
    CoInitialize(nullptr);
    // Both shortcuts, the common Start Menu group entry and the desktop icon, must point at the
    // program and start in the target folder.
    for (const std::string& link : {CommonGroupLink(), DesktopLink()})
    {
        SCOPED_TRACE(link);
        ShortcutSeen shortcut;
        ASSERT_TRUE(ReadShortcut(link, &shortcut));
        EXPECT_EQ(target + "\\Corvan.exe", shortcut.target);
        EXPECT_EQ(target, shortcut.workingDir);
        EXPECT_EQ("Corvane", shortcut.description);
        EXPECT_EQ("", shortcut.arguments);
    }
    CoUninitialize();

    // Three languages chosen, none stored before: the dialog's language.
    EXPECT_EQ("US", ReadIniValue(target + "\\CORVA.INI", "Corvane", "Language"));
}

TEST_F(SetupDialog, LanguageBoxesSwitchTheTextsAndKeepARealLanguage)
{
    ASSERT_NE(nullptr, StartSetup(ArchiveOf(ProductEntries(), Stored())));
    // One click and its effect: which language boxes are checked afterwards and whether the texts
    // are German.
    struct Step
    {
        int click;
        Boxes after;
        bool german;
    };
    // Starts from all three boxes checked with English texts. The dialog is German only while
    // Deutsch is the one real language left; unchecking every real language brings English back.
    const Step steps[] = {
        {kEnglish, {true, false, true}, true},        // only Deutsch: German
        {kEnglish, {true, true, true}, false},        // and back
        {kMoreLanguages, {true, true, false}, false}, // runs no rule
        {kGerman, {false, true, false}, false},
        {kEnglish, {false, true, false}, false},      // the last real language comes back
        {kGerman, {true, true, false}, false},
        {kEnglish, {true, false, false}, true},
        {kGerman, {false, true, false}, false},       // none left: English again
    };
    int index = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE("step " + std::to_string(index++));
        Click(dialog_, step.click);
        ExpectLanguageBoxes(dialog_, step.after);
        ExpectTexts(dialog_, step.german);
    }
    CloseWithExit();
    // Leaving with Exit remembers no folder.
    EXPECT_EQ("<none>", Remembered());
}

TEST_F(SetupDialog, ReinstallPreselectsTheLanguagesOfInstalledHelpFiles)
{
    // A remembered earlier install: whether its folder still exists, which help files lie in it,
    // and the boxes and text language the dialog must then preselect.
    struct Case
    {
        const char* name;
        bool folderExists;
        std::vector<std::string> helpFiles;
        Boxes boxes;
        bool german;
    };
    // A German help file gives Deutsch plus further languages, with German texts. English with
    // another help file gives English plus further languages. A folder without help files gives
    // English only. A remembered folder that is gone falls back to the first-run choice of all
    // three.
    const Case cases[] = {
        {"German help only", true, {"CORVA_DE.HLP"}, {true, false, true}, true},
        {"English and French help", true, {"CORVA_US.HLP", "CORVA_FR.HLP"}, {false, true, true},
         false},
        {"no help file", true, {}, {false, true, false}, false},
        {"remembered folder gone", false, {}, {true, true, true}, false},
    };
    std::vector<uint8_t> archive = ArchiveOf(ProductEntries(), Stored());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh temporary folder for each case. The help files are written only in the cases
        // whose folder exists.
        TempDir earlier;
        std::string folder = earlier.Join("Earlier Install");
        if (c.folderExists)
            testing_support::MakeDirectory(folder);
        for (const std::string& name : c.helpFiles)
            testing_support::WriteFileText(folder + "\\" + name, "old help\r\n");
        // Stored before setup starts, so the new run reads it.
        Remember(folder);
        ASSERT_NE(nullptr, StartSetup(archive));
        // The remembered folder is proposed even when it no longer exists.
        EXPECT_EQ(folder, ControlText(dialog_, kTargetDir));
        ExpectLanguageBoxes(dialog_, c.boxes);
        ExpectTexts(dialog_, c.german);
        CloseWithExit();
        // Each case ends its process so the next case starts a new run that reads the new
        // remembered folder.
        Stop(&run_);
    }
}

TEST_F(SetupDialog, UnchosenLanguageFilesAreLeftOutAndTheirOldCopiesDeleted)
{
    // An earlier install with German and French help, an old French language file and a settings
    // file naming "GR".
    std::string target = work_.Join("Corvane");
    testing_support::MakeDirectory(target);
    testing_support::WriteFileText(target + "\\CORVA_DE.HLP", "Hilfe (alt)\r\n");
    testing_support::WriteFileText(target + "\\CORVA_FR.HLP", "Aide (ancien)\r\n");
    testing_support::WriteFileText(target + "\\CORVA_FR.LNG", "[Strings] fr (ancien)\r\n");
    testing_support::WriteFileText(target + "\\CORVA.INI", "[Corvane]\r\nLanguage=GR\r\n");
    Remember(target);

    ASSERT_NE(nullptr, StartSetup(ArchiveOf(ProductEntries(), SolidCompressed(false))));
    // German help and French help found: Deutsch and the further languages.
    ExpectLanguageBoxes(dialog_, {true, false, true});
    // Unchecking Additional languages and checking English leaves Deutsch and English.
    Click(dialog_, kMoreLanguages);
    Click(dialog_, kEnglish);
    ExpectLanguageBoxes(dialog_, {true, true, false});
    InstallAndExpectSuccess();

    // The solid stream runs through the left-out files, so the files behind
    // them decode to their bytes.
    ExpectInstalledFiles(target, {"CORVA_FR.HLP", "CORVA_FR.LNG", "corva_it.lng"});
    // "GR" stands for German, which is among the chosen languages.
    EXPECT_EQ("DE", ReadIniValue(target + "\\CORVA.INI", "Corvane", "Language"));
}

TEST_F(SetupDialog, WithBothOptionsOffNoShortcutIsMadeButTheRestIsRegistered)
{
    // The texts below are English, as on a first run, so the settings file must name US.
    ASSERT_NE(nullptr, StartSetup(ArchiveOf(ProductEntries(), Stored())));
    // Typed with a trailing backslash: remembered so, one backslash before
    // every file name.
    std::string target = work_.Join("NoShortcuts");
    SetControlText(dialog_, kTargetDir, target + "\\");
    // Both options start checked, so one click each turns them off.
    Click(dialog_, kStartMenu);
    Click(dialog_, kDesktop);
    EXPECT_FALSE(IsChecked(dialog_, kStartMenu));
    EXPECT_FALSE(IsChecked(dialog_, kDesktop));
    InstallAndExpectSuccess();

    EXPECT_FALSE(PathExists(CommonGroupLink()));
    // No shortcut at all: neither the common group entry, nor a per-user one, nor the desktop
    // icon.
    EXPECT_FALSE(PathExists(UserGroupLink()));
    EXPECT_FALSE(PathExists(DesktopLink()));
    std::string value;
    ASSERT_TRUE(ReadRegistryString(HKEY_CLASSES_ROOT, kFindVerbKey, nullptr, &value));
    EXPECT_EQ("\"" + target + "\\Corvan.exe\" \"%1\"", value);
    ASSERT_TRUE(ReadRegistryString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &value));
    EXPECT_EQ("\"" + target + "\\UnInst.exe\"", value);
    EXPECT_EQ("US", ReadIniValue(target + "\\CORVA.INI", "Corvane", "Language"));
    // The remembered folder keeps the trailing backslash exactly as typed.
    EXPECT_EQ(target + "\\", Remembered());
    // The file lands under the folder with a single backslash between them.
    EXPECT_EQ(ProductText("Corvan.exe"), FileText(target + "\\Corvan.exe"));
}

TEST_F(SetupDialog, TargetsThatCannotBeMadeGetTheDirectoryErrorInTheDialogLanguage)
{
    testing_support::WriteFileText(work_.Join("occupied"), "a file, not a folder\r\n");
    // Directory, backslash and "Corvan.exe" would take 260 characters.
    std::string tooLong = work_.Join(std::string(259 - 11 - work_.path().size(), 'x'));
    ASSERT_EQ(249u, tooLong.size());

    ASSERT_NE(nullptr, StartSetup(ArchiveOf(ProductEntries(), Stored())));
    // Kept to show afterwards that the empty-field OK created nothing at the proposed folder.
    std::string proposed = ControlText(dialog_, kTargetDir);
    // An empty field: OK does nothing and shows nothing.
    SetControlText(dialog_, kTargetDir, "");
    EXPECT_TRUE(Click(dialog_, kOk)) << "OK with an empty field opened a window";
    // A timeout of 0 checks at once that no window owned by the dialog is open.
    EXPECT_EQ(nullptr, WaitForOwnedWindow(&run_, dialog_, 0));
    EXPECT_TRUE(IsControlVisible(dialog_, kStartMenu));
    EXPECT_FALSE(PathExists(proposed));

    struct Case
    {
        const char* name;
        std::string target;
        bool german;
        const char* text;
    };
    const Case cases[] = {
        {"missing drive", "Q:\\Corvan", false, "Cannot create path."},
        {"below a file", work_.Join("occupied\\Corvan"), true, "Kann nicht Verzeichnis erstellen."},
        {"too long", tooLong, false, "Cannot create path."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clicking English while all three boxes are checked turns the texts German, and clicking
        // it again turns them back, so one click sets the case's language.
        if (c.german != (ControlText(dialog_, kExit) == "Beenden"))
            Click(dialog_, kEnglish);
        SetControlText(dialog_, kTargetDir, c.target);
        MessageBoxSeen box = PressOk();
        // For a target that cannot be made, the box's caption is the target as typed.
        EXPECT_EQ(c.target, box.caption);
        EXPECT_EQ(c.text, box.text);
        ASSERT_TRUE(AnswerMessageBox(box));
        // After the box is answered the dialog must still exist and show its options again, not
        // the progress line.
        ASSERT_TRUE(Settle(dialog_)) << "the dialog has gone";
        EXPECT_TRUE(IsControlVisible(dialog_, kStartMenu));
        EXPECT_FALSE(IsControlVisible(dialog_, kProgress));
        EXPECT_FALSE(PathExists(c.target));
    }
    EXPECT_EQ("<none>", Remembered());
    CloseWithExit();
}

TEST_F(SetupDialog, FailedExtractionKeepsTheDialogOpenAndOkRunsEverythingAgain)
{
    std::string target = work_.Join("Retry");
    std::string blocked = target + "\\README.TXT";
    testing_support::MakeDirectory(target);
    testing_support::WriteFileText(blocked, "old read-me\r\n");
    // While the blocker lives, the old README cannot be replaced, so extraction fails at that
    // entry.
    auto blocker = std::make_unique<testing_support::FileBlocker>(blocked);

    ASSERT_NE(nullptr, StartSetup(ArchiveOf(ProductEntries(), SolidCompressed(true))));
    SetControlText(dialog_, kTargetDir, target);
    MessageBoxSeen box = PressOk();
    // For a file that cannot be written, the caption is that file's full path.
    EXPECT_EQ(blocked, box.caption);
    EXPECT_EQ("Cannot install file.", box.text);
    ASSERT_TRUE(AnswerMessageBox(box));
    ASSERT_TRUE(Settle(dialog_)) << "the dialog has gone";
    // The install layout stays: options hidden, the last entry in the
    // progress line; the run ended after the blocked file.
    EXPECT_FALSE(IsControlVisible(dialog_, kStartMenu));
    EXPECT_FALSE(IsControlVisible(dialog_, kDesktop));
    EXPECT_TRUE(IsControlVisible(dialog_, kProgress));
    EXPECT_EQ("README.TXT", ControlText(dialog_, kProgress));
    // The folder is already remembered and the program file already written, but neither the
    // uninstaller nor its registry key exist, since the run stopped at README.
    EXPECT_EQ(target, Remembered());
    EXPECT_EQ(ProductText("Corvan.exe"), FileText(target + "\\Corvan.exe"));
    EXPECT_FALSE(PathExists(target + "\\UnInst.exe"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));

    // The blocker is released and the read-only bit cleared before OK is pressed again in the same
    // dialog.
    blocker.reset();
    testing_support::SetReadOnly(blocked, false);
    InstallAndExpectSuccess();
    ExpectInstalledFiles(target, {});
    EXPECT_TRUE(PathExists(CommonGroupLink()));
    EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

// Setup files signed by the standard tools (made by the test's fixture on the
// Unix side) install as the unsigned ones do: the certificate table behind
// the archive, and the zero bytes in front of it, are not read as part of
// it, whether the archive ends in an end block or not, signed once or twice.
TEST_F(SetupDialog, SignedSetupFilesInstallCleanly)
{
    // The folder is given by the environment, so the test fails outright instead of skipping when
    // it is not set.
    const char* signedDir = getenv("CORVANE_SIGNED_DIR");
    ASSERT_TRUE(signedDir && *signedDir) << "made by the test's fixture";
    for (const char* name : {"Signed.exe", "SignedNested.exe", "SignedNoEndBlock.exe",
                             "SignedNestedNoEndBlock.exe"})
    {
        SCOPED_TRACE(name);
        // Traces are cleared in each round, since every round installs.
        ResetProductTraces();
        std::string path = work_.Join(name);
        // The directory is read through drive Z:, with the Unix path appended as given.
        std::vector<uint8_t> bytes =
            testing_support::FileBytes(std::string("Z:") + signedDir + "/" + name);
        // An empty read means the signed file was not found.
        ASSERT_FALSE(bytes.empty());
        testing_support::WriteFileBytes(path, bytes);
        std::string target = work_.Join(std::string("Installed ") + name);
        ASSERT_NE(nullptr, StartSetupFile(path));
        SetControlText(dialog_, kTargetDir, target);
        InstallAndExpectSuccess();
        ExpectInstalledFiles(target, {});
        // The process of each round is ended before the next file is started.
        Stop(&run_);
    }
}

// Comments in the archive's main header and in file headers, as the format's
// own archiver embeds them, change nothing of what is installed.
TEST_F(SetupDialog, CommentsInTheArchiveChangeNothing)
{
    // One comment in the main header and one each on two file entries; the second file comment is
    // built with the flag set.
    std::vector<uint8_t> archive = testing_support::WithComments(
        ArchiveOf(ProductEntries(), SolidCompressed(true)),
        testing_support::CommentBlock("Corvane 1.20\r\nThe archive's comment"),
        {{"Corvan.exe", testing_support::CommentBlock("the program")},
         {"README.TXT", testing_support::CommentBlock("packed bytes", true)}});
    std::string target = work_.Join("Commented");
    ASSERT_NE(nullptr, StartSetup(archive));
    SetControlText(dialog_, kTargetDir, target);
    InstallAndExpectSuccess();
    ExpectInstalledFiles(target, {});
}

// Before anything is written the setup program walks every header of its
// archive and checks the target: a relative target, one too long for the
// deepest entry, a disk without the room, a cut download and a damaged header
// each show their box, and never success. Nothing is written or deleted (an
// old help file of the language not chosen stays), nothing remembered, and
// the dialog stays open with its options.
TEST_F(SetupDialog, RefusedTargetsAndDamagedSetupFilesLeaveEverythingAsItWas)
{
    std::vector<uint8_t> archive = ArchiveOf(ProductEntries(), SolidCompressed(true));
    // The offset of the third entry's header marks where the damaged copies differ from the good
    // archive.
    size_t third = testing_support::FindEntryHeader(archive, ProductEntries()[2].name);
    // The header must have been found inside the archive before any slices are built from that
    // offset.
    ASSERT_LT(third, archive.size());
    // cut stops 20 bytes into the third header; between stops exactly where it begins; flipped
    // changes one bit inside it.
    std::vector<uint8_t> cut(archive.begin(), archive.begin() + third + 20);
    std::vector<uint8_t> between(archive.begin(), archive.begin() + third);
    std::vector<uint8_t> flipped = archive;
    flipped[third + 33] ^= 0x04;
    // The deepest entries pass 259 characters by one below a folder this long
    // (the product's own file names still fit).
    const std::string deepest = "Html\\CORVA_DE.HTM";
    // deepest has 17 characters. With a work folder of P characters, the x run is 241 - P long, so
    // tooLong has 242 characters and tooLong + "\" + deepest has 260.
    std::string tooLong =
        work_.Join(std::string(260 - 1 - deepest.size() - work_.path().size() - 1, 'x'));
    ASSERT_EQ(tooLong.size() + 1 + deepest.size(), 260u);
    const char kSmallDisk[] = "1000 4096";
    struct Case
    {
        const char* what;
        const std::vector<uint8_t>* archive;
        // Only the hooked setup program reads this disk; it is passed on through
        // CORVANE_TEST_DISK.
        const char* disk;   // the hooked setup program on this disk; null: setup.exe
        std::string target; // empty: a folder of the case's own that exists
        bool german;
        const char* text;
        bool captionIsSetupFile; // else the target as typed
    };
    const Case cases[] = {
        {"relative", &archive, nullptr, "Corvan", false, "Cannot create path.", false},
        {"too long for the deepest entry", &archive, nullptr, tooLong, true,
         "Kann nicht Verzeichnis erstellen.", false},
        {"not enough space", &archive, kSmallDisk, "", false, "Not enough free disk space.", false},
        {"not enough space, German", &archive, kSmallDisk, "", true,
         "Nicht gen\xFCgend freier Speicherplatz.", false},
        {"cut inside a header", &cut, nullptr, "", false, "Cannot install file.", true},
        {"cut between two blocks", &between, nullptr, "", true,
         "Kann nicht die Datei installieren.", true},
        {"a bit flipped in a name", &flipped, nullptr, "", false, "Cannot install file.", true},
    };
    int round = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ResetProductTraces();
        std::string n = std::to_string(++round);
        std::string path = work_.Join("Setup" + n + ".exe");
        WriteSetupFile(path, *c.archive, c.disk ? HookedSetupExePath() : SetupExePath());
        // An empty target means a folder of this round, made beforehand and holding the old help
        // file.
        bool existing = c.target.empty();
        std::string target = existing ? work_.Join("Target " + n) : c.target;
        // The help file of the language that is not chosen: a successful
        // install would delete it.
        std::string oldHelp = c.german ? "CORVA_US.HLP" : "CORVA_DE.HLP";
        if (existing)
        {
            testing_support::MakeDirectory(target);
            testing_support::WriteFileText(target + "\\" + oldHelp, "old help\r\n");
        }
        // Set only around the start so the setup process inherits it; a null value removes the
        // variable, also for the cases without a disk.
        SetEnvironmentVariableA("CORVANE_TEST_DISK", c.disk);
        ASSERT_NE(nullptr, StartSetupFile(path));
        SetEnvironmentVariableA("CORVANE_TEST_DISK", nullptr);
        // German cases click English, which turns the texts German; the others click Deutsch,
        // which leaves them English.
        Click(dialog_, c.german ? kEnglish : kGerman);
        SetControlText(dialog_, kTargetDir, target);
        MessageBoxSeen box = PressOk();
        EXPECT_EQ(c.text, box.text);
        // Damage in the setup file is reported under the setup file's path, a refused target under
        // the target as typed.
        EXPECT_EQ(c.captionIsSetupFile ? path : target, box.caption);
        ASSERT_TRUE(AnswerMessageBox(box));
        ASSERT_TRUE(Settle(dialog_)) << "the dialog has gone";
        EXPECT_TRUE(IsControlVisible(dialog_, kStartMenu));
        EXPECT_FALSE(IsControlVisible(dialog_, kProgress));
        EXPECT_EQ("<none>", Remembered());
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
        if (existing)
        {
            // The existing folder must hold only the old help file, with its old content.
            EXPECT_EQ(testing_support::ListTree(target), std::vector<std::string>{oldHelp});
            EXPECT_EQ("old help\r\n", FileText(target + "\\" + oldHelp));
        }
        else
        {
            EXPECT_FALSE(PathExists(target));
        }
        // Each round leaves with Exit and ends its process so the next round starts clean.
        CloseWithExit();
        Stop(&run_);
    }
}

TEST_F(SetupDialog, DamagedEntryIsNamedInTheGermanFileErrorAndRemoved)
{
    using testing_support::RawEntry;
    RawEntry good = testing_support::StoredEntry("Corvan.exe", testing_support::Bytes("program"));
    RawEntry damaged = testing_support::StoredEntry("Data.bin", testing_support::Bytes("data"));
    // Only the CRC is changed, so the entry's bytes read fine but fail their check.
    damaged.crc ^= 1;
    std::string target = work_.Join("Damaged");

    ASSERT_NE(nullptr, StartSetup(testing_support::ArchiveOf({good, damaged})));
    // With all boxes checked, this click makes the dialog German.
    Click(dialog_, kEnglish);
    SetControlText(dialog_, kTargetDir, target);
    MessageBoxSeen box = PressOk();
    // The caption names the damaged entry; the text is the German file error.
    EXPECT_EQ("Data.bin", box.caption);
    EXPECT_EQ("Kann nicht die Datei installieren.", box.text);
    ASSERT_TRUE(AnswerMessageBox(box));
    ASSERT_TRUE(Settle(dialog_)) << "the dialog has gone";
    // The entry before the damaged one stays installed, while the damaged one is removed.
    EXPECT_EQ("program", FileText(target + "\\Corvan.exe"));
    EXPECT_FALSE(PathExists(target + "\\Data.bin"));
    CloseWithExit();
    // No uninstall key is written when an entry fails.
    EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
}

TEST_F(SetupDialog, ExitAndEscapeCloseWithoutInstalling)
{
    struct Case
    {
        const char* name;
        bool escape;
    };
    const Case cases[] = {{"Exit button", false}, {"Escape key", true}};
    std::vector<uint8_t> archive = ArchiveOf(ProductEntries(), Stored());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NE(nullptr, StartSetup(archive));
        std::string target = work_.Join(std::string("Closed ") + c.name);
        SetControlText(dialog_, kTargetDir, target);
        // Escape is sent to the target field, the control that has just received text.
        if (c.escape)
            PressKey(dialog_, kTargetDir, VK_ESCAPE);
        else
            Press(dialog_, kExit);
        // Both ways end the program with exit code 0, and nothing is installed or remembered.
        EXPECT_EQ(0, WaitForExit(&run_));
        Stop(&run_);
        EXPECT_FALSE(PathExists(target));
        EXPECT_EQ("<none>", Remembered());
        EXPECT_FALSE(RegistryKeyExists(HKEY_LOCAL_MACHINE, kUninstallKey));
    }
}

TEST_F(SetupDialog, RunningCopiesOfTheProductAreSentDestroy)
{
    // Each copy writes the messages it receives to its own log.
    std::vector<std::string> logs = {work_.Join("first.log"), work_.Join("second.log")};
    for (const std::string& log : logs)
    {
        others_.emplace_back();
        ASSERT_TRUE(Start(DemoProgramPath(), "--log \"" + log + "\"", &others_.back()));
    }
    DWORD start = GetTickCount();
    // Waits until both copies show a window of the product's class, at most kWindowWaitMs.
    while (WindowsOfClass("Corvane").size() < 2 && GetTickCount() - start < kWindowWaitMs)
        Sleep(20);
    ASSERT_EQ(2u, WindowsOfClass("Corvane").size());

    ASSERT_NE(nullptr, StartSetup(ArchiveOf(ProductEntries(), Stored())));
    for (size_t i = 0; i < logs.size(); ++i)
    {
        EXPECT_EQ(0, WaitForExit(&others_[i])) << "copy " << i << " still runs";
        // "WM_DESTROY\r\n" is 12 characters, so each log must start with exactly that line.
        EXPECT_EQ("WM_DESTROY\r\n", FileText(logs[i]).substr(0, 12)) << "copy " << i;
    }
    EXPECT_TRUE(WindowsOfClass("Corvane").empty());
    CloseWithExit();
}

TEST_F(SetupDialog, ACopyThatIgnoresDestroyDoesNotKeepTheDialogAway)
{
    std::string log = work_.Join("stubborn.log");
    others_.emplace_back();
    // With --stay the copy keeps running after it receives the message.
    ASSERT_TRUE(Start(DemoProgramPath(), "--stay --log \"" + log + "\"", &others_.back()));
    DWORD start = GetTickCount();
    while (WindowsOfClass("Corvane").empty() && GetTickCount() - start < kWindowWaitMs)
        Sleep(20);
    ASSERT_EQ(1u, WindowsOfClass("Corvane").size());

    // The dialog still appears while that copy runs.
    ASSERT_NE(nullptr, StartSetup(ArchiveOf(ProductEntries(), Stored())));
    // The stubborn copy's window stays, yet its log shows it received the message.
    EXPECT_EQ(1u, WindowsOfClass("Corvane").size());
    EXPECT_EQ("WM_DESTROY\r\n", FileText(log).substr(0, 12));
    CloseWithExit();
}

TEST_F(SetupDialog, FolderBrowserStartsAtTheNearestExistingFolder)
{
    ASSERT_NE(nullptr, StartSetup(ArchiveOf(ProductEntries(), Stored())));
    std::string programFiles = ProgramFilesDir();
    // The proposal names the product folder, which does not exist yet.
    ASSERT_EQ(programFiles + "\\Corvan", ControlText(dialog_, kTargetDir));
    ASSERT_FALSE(PathExists(programFiles + "\\Corvan"));

    struct Case
    {
        const char* name;
        int answer;
        std::string expected;
    };
    // Cancelling keeps the proposal. OK accepts the folder the browser started at, the nearest
    // existing one, which is Program Files itself.
    const Case cases[] = {
        {"cancelled", IDCANCEL, programFiles + "\\Corvan"},
        {"picked", IDOK, programFiles},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Press(dialog_, kBrowse);
        HWND browser = WaitForOwnedWindow(&run_, dialog_);
        ASSERT_NE(nullptr, browser);
        ASSERT_TRUE(Settle(browser));
        // The click is posted, not sent, so the test thread does not wait while the browser
        // handles it.
        PostMessageA(browser, WM_COMMAND, MAKEWPARAM(c.answer, BN_CLICKED),
                     (LPARAM)GetDlgItem(browser, c.answer));
        DWORD start = GetTickCount();
        // Waits for the browser to close, at most kWindowWaitMs, before the target field is read.
        while (IsWindow(browser) && GetTickCount() - start < kWindowWaitMs)
            Sleep(20);
        ASSERT_FALSE(IsWindow(browser));
        ASSERT_TRUE(Settle(dialog_));
        EXPECT_EQ(c.expected, ControlText(dialog_, kTargetDir));
    }
    CloseWithExit();
}

// gtest owns the registered environment and runs its SetUp before any test. The pointer is kept
// only so the registration runs during static initialization.
const auto* const kFindVerbEnvironment =
    ::testing::AddGlobalTestEnvironment(new FindVerbEnvironment);

} // namespace
