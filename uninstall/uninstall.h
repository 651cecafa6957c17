// What the parts of the uninstaller share: the place it runs from, the
// report of what could not be removed, and the texts.
#pragma once
#include <windows.h>

#include <stdint.h>

#include "common/paths.h"

// Exit codes.
enum UninstallResult
{
    // Everything went; the uninstaller's own file and the then empty install
    // folder follow a moment after the exit.
    kUninstallRemoved = 0,
    // Something stays; the report names it.
    kUninstallLeftSome = 1,
    // The user declined, or the command line holds an unknown argument.
    kUninstallNotRun = 2,
    // The uninstaller carries no list of installed files, or a damaged one.
    kUninstallNoList = 3,
};

enum UninstallLanguage
{
    kLanguageEnglish = 0,
    kLanguageGerman = 1,
};

// The install folder: where the uninstaller runs from.
struct InstallPlace
{
    char ownPath[kPathBufferSize]; // the uninstaller as it was started
    char folder[kPathBufferSize];  // its folder, without a trailing backslash
    // The folder in full, long form, for comparing paths that the setup
    // wrote (registry values, shortcut targets) with it.
    char canonical[kPathBufferSize];
};

// Fills `place` from the uninstaller's own path; false when it is too long.
bool FindInstallPlace(InstallPlace* place);
// The full, long form of a path without a trailing backslash (a drive root
// keeps its own); false when it does not fit.
bool CanonicalPath(const char* path, char* out);
// Whether `path` is `leaf` in the install folder.
bool NamesFileInFolder(const char* path, const char* leaf, const InstallPlace* place);

// What could not be removed. The first kReportedItemsMax are named.
enum
{
    kReportedItemsMax = 20,
    kItemNameSize = 320, // a path, or a registry root and key
};
struct LeftItem
{
    char name[kItemNameSize];
    DWORD error;   // the system's error code
    bool readOnly; // left because the user made it read-only
};
struct RemovalReport
{
    LeftItem items[kReportedItemsMax];
    uint32_t count; // every item, also those past kReportedItemsMax
};
void NoteLeft(RemovalReport* report, const char* name, DWORD error, bool readOnly);

// The removal steps, in the order the uninstaller runs them.
void CloseRunningCopies();
void RemoveListedFiles(const InstallPlace* place, const uint8_t* records, uint32_t size,
                       RemovalReport* report);
void RemoveSettingsFile(const InstallPlace* place, RemovalReport* report);
void RemoveListedFolders(const InstallPlace* place, const uint8_t* records, uint32_t size,
                         RemovalReport* report);
void RemoveShortcuts(const InstallPlace* place, RemovalReport* report);
void RemoveRegistryValues(const InstallPlace* place, RemovalReport* report);

// Removing the uninstaller's own file, which the running program cannot do:
// a copy in the temporary folder waits for this process to end, deletes the
// original and the install folder if it is empty, and goes itself when it
// ends. False (with the system's error) when the copy could not be started.
bool StartCleanUp(const InstallPlace* place, bool silent, UninstallLanguage language);
// The copy's side, with the rest of its command line after the option.
int RunCleanUp(const char* arguments);
// The option that starts the copy's side.
extern const char kCleanUpOption[];

// Messages: a box, or with /S the standard error stream when there is one.
bool AskToRemove(const InstallPlace* place, UninstallLanguage language);
void ShowReport(const RemovalReport* report, UninstallLanguage language, bool silent);
void ShowNoList(UninstallLanguage language, bool silent);
void ShowUsage(UninstallLanguage language);
