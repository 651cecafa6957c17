/*
 * Helpers for the setup program's tests: they find the programs under test, build setup files by
 * appending an archive to a program image, describe a fixed product as archive entries, and put
 * back the registry keys and shortcuts an install writes. ProductEntries and ProductText read the
 * same kProductFiles table, so the stored text and the text a case expects always agree.
 * ResetProductTraces runs between cases. SaveFindVerb must run before RestoreFindVerb, and the
 * three file-local globals carry the saved verb between them.
 */
#include "tests/setup/setup_test_support.h"

#include <shlobj.h>

#include "tests/setup/setup_driver.h"
#include "tests/support/test_support.h"

namespace setup_tests
{
const char kRememberedKey[] = "Software\\Corvan";
const char kUninstallKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";
const char kFindVerbKey[] = "Folder\\shell\\find\\command";
// ResetProductTraces writes this command under kFindVerbKey, so each case starts with a folder
// find verb that is already set to some other program.
const char kForeignFindCommand[] = "\"C:\\Other\\finder.exe\" \"%1\"";

namespace
{
// Set only by SaveFindVerb; RestoreFindVerb does nothing while this is false, so restoring without
// a save leaves the registry as it is.
bool gFindVerbSaved = false;
// True when the key had a default value or existed without one; in that case RestoreFindVerb
// rewrites gFindVerbCommand instead of deleting the key.
bool gFindVerbExisted = false;
std::string gFindVerbCommand;

// Opens kFindVerbKey or creates it, then writes the key's default (unnamed) value as a string. If
// the key cannot be opened or created, it returns without writing anything.
void SetFindCommand(const std::string& command)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, kFindVerbKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // The length counts the terminating null, which the registry expects to be part of REG_SZ
    // data.
    RegSetValueExA(key, nullptr, 0, REG_SZ, (const BYTE*)command.c_str(),
                   (DWORD)command.size() + 1);
    RegCloseKey(key);
}

} // namespace

std::string SetupExePath()
{
    return setup_driver::HostPathForWine(CORVANE_SETUP_EXE);
}

std::string DemoProgramPath()
{
    return setup_driver::HostPathForWine(CORVANE_DEMO_PROGRAM);
}

std::string HookedSetupExePath()
{
    return setup_driver::HostPathForWine(CORVANE_HOOKED_SETUP_EXE);
}

// If `program` cannot be read, FileBytes returns nothing and the file then holds only the archive
// bytes.
void WriteSetupFile(const std::string& path, const std::vector<uint8_t>& archive,
                    const std::string& program)
{
    std::vector<uint8_t> bytes = testing_support::FileBytes(program);
    bytes.insert(bytes.end(), archive.begin(), archive.end());
    testing_support::WriteFileBytes(path, bytes);
}

std::vector<uint8_t> ArchiveOf(const std::vector<pack::SourceEntry>& entries,
                               const pack::WriteOptions& options)
{
    return testing_support::PackedArchive(entries, options);
}

pack::SourceEntry FileEntry(const std::string& name, const std::string& text, uint32_t dosTime,
                            uint32_t attributes)
{
    pack::SourceEntry entry;
    entry.name = name;
    entry.dosTime = dosTime;
    entry.attributes = attributes;
    entry.data.assign(text.begin(), text.end());
    return entry;
}

pack::SourceEntry FolderEntry(const std::string& name)
{
    pack::SourceEntry entry;
    entry.name = name;
    entry.isDirectory = true;
    entry.attributes = 0x10;
    entry.dosTime = 0x2B980000;
    return entry;
}

namespace
{
// One row of the product. A null text marks a folder, and folders take FolderEntry's fixed time
// and attributes instead of the row's.
struct ProductFile
{
    const char* name;
    const char* text;
    uint32_t dosTime;
    uint32_t attributes;
};

// 0x50B16DAF is 17 May 2020, 13:45:30; 0x2B980000 is 24 December 2001, 00:00:00.
const ProductFile kProductFiles[] = {
    {"Corvan.exe", "MZ stands for the program\r\n", 0x50B16DAF, 0x20},
    {"CORVA_DE.HLP", "Hilfe (neu)\r\n", 0x2B980000, 0x20},
    {"CORVA_FR.HLP", "Aide (nouveau)\r\n", 0x2B980000, 0x20},
    {"CORVA_FR.LNG", "[Strings] fr (nouveau)\r\n", 0x2B980000, 0x20},
    {"CORVA_US.HLP", "Help (new)\r\n", 0x2B980000, 0x20},
    {"CORVAPRP.DAT", "shared properties\r\n", 0x2B980000, 0x20},
    {"Html", nullptr, 0x2B980000, 0x10},
    {"Html\\CORVA_DE.HTM", "<p>Hilfe</p>\r\n", 0x2B980000, 0x20},
    {"README.TXT", "Corvane 1.20 read-me (new)\r\n", 0x50B16DAF, 0x20},
    {"Samples", nullptr, 0x2B980000, 0x10},
    {"Samples\\first.cvn", "sample one\r\n", 0x2B980000, 0x21},
    {"UnInst.exe", "MZ stands for the uninstaller\r\n", 0x50B16DAF, 0x20},
    {"corva_it.lng", "[Strings] it\r\n", 0x2B980000, 0x20},
};
} // namespace

// Builds the entries in table order. The header's description of the product depends on that
// order.
std::vector<pack::SourceEntry> ProductEntries()
{
    std::vector<pack::SourceEntry> entries;
    for (const ProductFile& file : kProductFiles)
    {
        if (!file.text)
            entries.push_back(FolderEntry(file.name));
        else
            entries.push_back(FileEntry(file.name, file.text, file.dosTime, file.attributes));
    }
    return entries;
}

std::string ProductText(const std::string& name)
{
    // The comparison is case-sensitive: "CORVA_IT.LNG" finds nothing because the table stores
    // "corva_it.lng", and the call returns "".
    for (const ProductFile& file : kProductFiles)
        if (file.text && name == file.name)
            return file.text;
    return "";
}

std::string CommonGroupLink()
{
    return setup_driver::SpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Corvan\\Corvane.lnk";
}

std::string UserGroupLink()
{
    return setup_driver::SpecialFolder(CSIDL_PROGRAMS) + "\\Corvan\\Corvane.lnk";
}

std::string DesktopLink()
{
    return setup_driver::SpecialFolder(CSIDL_DESKTOPDIRECTORY) + "\\Corvane.lnk";
}

void ResetProductTraces()
{
    // Each key goes through both a tree delete and a key delete. Their results are ignored, so a
    // key that is already gone is not an error.
    RegDeleteTreeA(HKEY_CURRENT_USER, kRememberedKey);
    RegDeleteKeyA(HKEY_CURRENT_USER, kRememberedKey);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kUninstallKey);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
    // The verb is overwritten with the foreign command instead of being deleted.
    SetFindCommand(kForeignFindCommand);
    testing_support::RemoveTree(setup_driver::SpecialFolder(CSIDL_COMMON_PROGRAMS) + "\\Corvan");
    testing_support::RemoveTree(setup_driver::SpecialFolder(CSIDL_PROGRAMS) + "\\Corvan");
    // Clears the read-only attribute first, because DeleteFileA does not remove a read-only file.
    SetFileAttributesA(DesktopLink().c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(DesktopLink().c_str());
}

void SaveFindVerb()
{
    // A key that exists but has no default value still counts as existing; gFindVerbCommand then
    // holds whatever ReadRegistryString left in it.
    gFindVerbExisted = setup_driver::ReadRegistryString(HKEY_CLASSES_ROOT, kFindVerbKey, nullptr,
                                                        &gFindVerbCommand) ||
                       setup_driver::RegistryKeyExists(HKEY_CLASSES_ROOT, kFindVerbKey);
    gFindVerbSaved = true;
}

void RestoreFindVerb()
{
    if (!gFindVerbSaved)
        return;
    if (gFindVerbExisted)
        SetFindCommand(gFindVerbCommand);
    else
    {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, kFindVerbKey);
        RegDeleteKeyA(HKEY_CLASSES_ROOT, kFindVerbKey);
    }
}

std::string FileText(const std::string& path)
{
    std::vector<uint8_t> bytes = testing_support::FileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// True for folders as well as files.
bool PathExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace setup_tests
