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
    // The folder it runs from is not where the product is installed (a copy
    // of the uninstaller or of the folder): nothing was removed.
    kUninstallNotInstalled = 4,
};

enum UninstallLanguage
{
    kLanguageEnglish = 0,
    kLanguageGerman = 1,
};

enum
{
    // A final path (GetFinalPathNameByHandle: "\\?\" or "\\?\UNC\" in
    // front) of a folder reached through links, a backslash and a name.
    kFinalPathSize = 2 * kPathBufferSize + 16,
};

// The install folder: where the uninstaller runs from.
struct InstallPlace
{
    char ownPath[kPathBufferSize]; // the uninstaller as it was started
    char folder[kPathBufferSize];  // its folder, without a trailing backslash
    // The folder in full, long form, for comparing paths that the setup
    // wrote (registry values, shortcut targets) with it.
    char canonical[kPathBufferSize];
    // Where the system has the folder (links on its way resolved): every
    // file and folder removed from it must have this path, a backslash and
    // its name as its own final path, or it was reached through a link.
    char final[kFinalPathSize];
    // The uninstaller's own file, opened when the program starts and held
    // until it ends, sharing only reading: nobody renames, replaces or
    // deletes it meanwhile. Its list is read, its copy made and its
    // deletion done through this handle.
    HANDLE ownFile;
};

// Fills `place` from the uninstaller's own path and opens its own file;
// false when the path is too long, or the file or its folder cannot be
// opened as they are (the file reached through a link).
bool FindInstallPlace(InstallPlace* place);
// The full, long form of a path without a trailing backslash (a drive root
// keeps its own); false when it does not fit.
bool CanonicalPath(const char* path, char* out);
// Whether `path` names the install folder: the same full, long form, or the
// same folder on the disk.
bool NamesInstallFolder(const char* path, const InstallPlace* place);
// Whether `path` is `leaf` in the install folder.
bool NamesFileInFolder(const char* path, const char* leaf, const InstallPlace* place);
// Whether the folder is this product's installation: the system's records
// of the last install name it (the setup's remembered folder, HKCU
// "Software\<compact name>" "Dir", or the uninstall entry's
// UninstallString), or it holds what an install leaves there and a copy of
// the uninstaller does not find elsewhere: the settings file, which the
// setup writes into the folder after the files, and the program exactly as
// the setup wrote it (its size and time in `records`). So an earlier install
// into another folder is one, and a user's folder or the desktop with a copy
// of the uninstaller is not.
bool IsProductInstallation(const InstallPlace* place, const uint8_t* records, uint32_t size);

// Files and folders go through a handle that was checked, so that what was
// checked is what goes: opened without following a link at the path's end
// (FILE_FLAG_OPEN_REPARSE_POINT), no link (reparse point) itself, of the
// kind wanted, and with `expectedFinal` as its final path: the final path of
// the folder it lies in, a backslash and its name. That last test also tells
// apart a path that passes through a link on its way, and under Wine, which
// shows a link to a file as a plain file and opens what it points at, a link
// at the path's end.
enum ItemOpen
{
    kItemOpened,
    kItemMissing, // nothing there
    kItemForeign, // a link, reached through one, or a folder for a file
    kItemFailed,  // could not be opened (in use, access denied): *error
};
ItemOpen OpenItem(const char* path, const char* expectedFinal, bool folder, HANDLE* item,
                  BY_HANDLE_FILE_INFORMATION* info, DWORD* error);
// Marks an opened item for deletion, clearing a file's read-only attribute
// first (the caller has decided that it goes); it goes when the handle is
// closed. False with the system's error (a folder that is not empty:
// ERROR_DIR_NOT_EMPTY); the attribute is then as it was.
bool DeleteOpenedItem(HANDLE item, DWORD* error);
// The final path of an opened file or folder into kFinalPathSize bytes.
bool FinalPathOf(HANDLE handle, char* out);
// The final path of a folder, links on its way followed; false when it is no
// folder or cannot be opened.
bool FolderFinalPath(const char* path, char* out);
// `baseFinal`, a backslash and the `nameLength` bytes of `name` into kFinalPathSize
// bytes; false when it does not fit.
bool JoinFinal(char* out, const char* baseFinal, const char* name, size_t nameLength);

// What could not be removed. The first kReportedItemsMax are named.
enum
{
    kReportedItemsMax = 20,
    kItemNameSize = 320, // a path, or a registry root and key
};
enum LeftReason
{
    kLeftError,    // the system's error code says why
    kLeftReadOnly, // the user made it read-only
    kLeftChanged,  // its size or time is not what the setup wrote
};
struct LeftItem
{
    char name[kItemNameSize];
    DWORD error; // the system's error code
    LeftReason reason;
};
struct RemovalReport
{
    LeftItem items[kReportedItemsMax];
    uint32_t count; // every item, also those past kReportedItemsMax
};
void NoteLeft(RemovalReport* report, const char* name, DWORD error, LeftReason reason);

// The removal steps, in the order the uninstaller runs them.
void RemoveListedFiles(const InstallPlace* place, const uint8_t* records, uint32_t size,
                       RemovalReport* report);
void RemoveSettingsFile(const InstallPlace* place, RemovalReport* report);
void RemoveListedFolders(const InstallPlace* place, const uint8_t* records, uint32_t size,
                         RemovalReport* report);
void RemoveShortcuts(const InstallPlace* place, RemovalReport* report);
void RemoveRegistryValues(const InstallPlace* place, RemovalReport* report);

// Whether the uninstaller's own file goes, checked as a listed file: one
// that is not as the setup wrote it, or that the user made read-only, stays
// and is noted.
bool OwnFileMayGo(const InstallPlace* place, const uint8_t* records, uint32_t size,
                  RemovalReport* report);
// The install folder, opened for its removal when it may go (no link, not a
// folder that must stay); null otherwise.
HANDLE OpenInstallFolder(const InstallPlace* place);

// Removing the uninstaller's own file, which the running program cannot do:
// a copy in the temporary folder waits for this process to end, deletes the
// original through `place->ownFile` and then the install folder through
// `folder` (null: it stays) if it is empty, and goes itself when it ends.
// `folder` is closed here. False (with the system's error) when the copy
// could not be started.
bool StartCleanUp(const InstallPlace* place, HANDLE folder, bool silent,
                  UninstallLanguage language);
// The copy's side, with the rest of its command line after the option.
int RunCleanUp(const char* arguments);
// The option that starts the copy's side.
extern const char kCleanUpOption[];

// Messages: a box, or with /S the standard error stream when there is one.
bool AskToRemove(const InstallPlace* place, UninstallLanguage language);
void ShowReport(const RemovalReport* report, UninstallLanguage language, bool silent);
void ShowNoList(UninstallLanguage language, bool silent);
void ShowNotInstalled(const InstallPlace* place, UninstallLanguage language, bool silent);
void ShowUsage(UninstallLanguage language);
