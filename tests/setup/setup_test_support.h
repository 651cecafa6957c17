// What the setup program's tests share: the programs under test, setup files
// made from the real setup.exe and an archive, the product used by most
// cases, and the reset of everything an install leaves in the system.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/archive_writer.h"

namespace setup_tests
{

std::string SetupExePath();
std::string DemoProgramPath();
// The setup program's test build: with CORVANE_TEST_DISK ("FREE UNIT" in
// bytes) in its environment, that is the target's disk.
std::string HookedSetupExePath();

// A setup program (setup.exe unless given) followed by the archive bytes,
// written to `path`.
void WriteSetupFile(const std::string& path, const std::vector<uint8_t>& archive,
                    const std::string& program = SetupExePath());
std::vector<uint8_t> ArchiveOf(const std::vector<pack::SourceEntry>& entries,
                               const pack::WriteOptions& options);

pack::SourceEntry FileEntry(const std::string& name, const std::string& text,
                            uint32_t dosTime = 0x2B980000, uint32_t attributes = 0x20);
pack::SourceEntry FolderEntry(const std::string& name);

// A product in the order of the archive: the program, help and language files
// of three languages (one in lower case), a file whose name only starts like a
// language file, a folder with a page named like a help file, a read-only
// sample, the uninstaller.
std::vector<pack::SourceEntry> ProductEntries();
// The text that ProductEntries() stores for a name ("" when it has none).
std::string ProductText(const std::string& name);

// Registry places and files an install writes.
extern const char kRememberedKey[];       // HKCU
extern const char kUninstallKey[];        // HKLM
extern const char kFindVerbKey[];         // HKCR
std::string CommonGroupLink();            // ...\Programs\Corvan\Corvane.lnk (all users)
std::string UserGroupLink();              // the same in the user's Programs
std::string DesktopLink();

// Removes every trace of an install (remembered directory, uninstall entry,
// Start-menu groups, desktop shortcut) and sets the folder verb's command to
// kForeignFindCommand, so that each case starts from the same system.
extern const char kForeignFindCommand[];
void ResetProductTraces();
// Saves the folder verb as the prefix had it before the tests, and puts it
// back at the end.
void SaveFindVerb();
void RestoreFindVerb();

// Keeps the folder "find" verb of the prefix across a test program and wipes
// what the installs left when it ends. Register it once per test program.
class FindVerbEnvironment : public ::testing::Environment
{
  public:
    void SetUp() override { SaveFindVerb(); }
    void TearDown() override
    {
        ResetProductTraces();
        RestoreFindVerb();
    }
};

std::string FileText(const std::string& path);
bool PathExists(const std::string& path);

} // namespace setup_tests
