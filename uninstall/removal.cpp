// The removal steps: the listed files and the settings file, the listed
// folders, the shortcuts that point at this folder's program, and the
// registry values that name this folder.
#include <shlobj.h>
#include <string.h>

#include "common/build_settings.h"
#include "common/install_contract.h"
#include "uninstall/list_reader.h"
#include "uninstall/protected_folders.h"
#include "uninstall/uninstall.h"

namespace
{
enum
{
    kRegistryTextSize = 512,
};

// `a` + `b` + `c` into a buffer of kPathBufferSize; false when it does not fit.
bool JoinPath(char* out, const char* a, const char* b, const char* c)
{
    size_t la = lstrlenA(a), lb = lstrlenA(b), lc = lstrlenA(c);
    if (la + lb + lc >= kPathBufferSize)
        return false;
    lstrcpyA(out, a);
    lstrcpyA(out + la, b);
    lstrcpyA(out + la + lb, c);
    return true;
}

bool IsMissing(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether a file is as the setup wrote it: the archive's size, and the
// archive's time as the setup set it (the MS-DOS time, local time, turned
// into the system's time with the time zone's offset of then; a change to or
// from summer time since then moves that by an hour either way).
bool AsInstalled(const BY_HANDLE_FILE_INFORMATION* info, uint32_t size, uint32_t dosTime)
{
    const LONGLONG kHour = 36000000000LL; // in the system's 100 ns units
    FILETIME local, written;
    if (info->nFileSizeHigh != 0 || info->nFileSizeLow != size ||
        !DosDateTimeToFileTime((WORD)(dosTime >> 16), (WORD)dosTime, &local) ||
        !LocalFileTimeToFileTime(&local, &written))
        return false;
    LONGLONG expected = (LONGLONG)((ULONGLONG)written.dwHighDateTime << 32 | written.dwLowDateTime);
    LONGLONG actual = (LONGLONG)((ULONGLONG)info->ftLastWriteTime.dwHighDateTime << 32 |
                                 info->ftLastWriteTime.dwLowDateTime);
    LONGLONG moved = actual - expected;
    return moved == 0 || moved == kHour || moved == -kHour;
}

// Deletes an opened item and closes it; a failure is noted, a folder that
// holds something stays without a word.
void DeleteAndClose(HANDLE item, const char* path, RemovalReport* report)
{
    DWORD error = ERROR_SUCCESS;
    if (!DeleteOpenedItem(item, &error) && error != ERROR_DIR_NOT_EMPTY &&
        error != ERROR_DIRECTORY && !IsMissing(error))
        NoteLeft(report, path, error, kLeftError);
    CloseHandle(item);
}

// Opens a file for its deletion. It stays without a word (null) when it is
// gone, a link, reached through one, or a folder; it stays and is noted
// when it cannot be opened (in use), when the user made it read-only, and,
// for a listed file (`listed`; null for the settings file and shortcuts),
// when its size or time is not as the setup wrote it.
HANDLE OpenFileToRemove(const char* path, const char* expectedFinal, const UninstallItem* listed,
                        RemovalReport* report)
{
    HANDLE item;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error;
    switch (OpenItem(path, expectedFinal, false, &item, &info, &error))
    {
    case kItemOpened:
        break;
    case kItemFailed:
        NoteLeft(report, path, error, kLeftError);
        return nullptr;
    default:
        return nullptr;
    }
    bool installedReadOnly = listed && (listed->flags & kUninstallInstalledReadOnly);
    if (listed && !AsInstalled(&info, listed->size, listed->dosTime))
        NoteLeft(report, path, ERROR_SUCCESS, kLeftChanged);
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && !installedReadOnly)
        NoteLeft(report, path, ERROR_ACCESS_DENIED, kLeftReadOnly);
    else
        return item;
    CloseHandle(item);
    return nullptr;
}

// Removes an empty folder through a checked handle; one that holds
// something, is gone, is a link or must stay (protected_folders.h) stays.
void RemoveEmptyFolder(const char* path, const char* expectedFinal, RemovalReport* report)
{
    HANDLE item;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error;
    switch (OpenItem(path, expectedFinal, true, &item, &info, &error))
    {
    case kItemOpened:
        break;
    case kItemFailed:
        NoteLeft(report, path, error, kLeftError);
        return;
    default:
        return;
    }
    if (FolderMustStay(item, expectedFinal))
        CloseHandle(item);
    else
        DeleteAndClose(item, path, report);
}

bool ItemPath(const InstallPlace* place, const UninstallItem* item, char* path)
{
    size_t folderLength = lstrlenA(place->folder);
    if (folderLength + 1 + item->nameLength >= kPathBufferSize)
        return false; // no setup could have put it there
    lstrcpyA(path, place->folder);
    path[folderLength] = '\\';
    memcpy(path + folderLength + 1, item->name, item->nameLength);
    path[folderLength + 1 + item->nameLength] = 0;
    return true;
}

int Depth(const UninstallItem* item)
{
    int depth = 1;
    for (uint16_t i = 0; i < item->nameLength; ++i)
        depth += item->name[i] == '\\';
    return depth;
}

// The settings file's name: the language-file prefix and ".INI".
bool SettingsFileName(char* name)
{
    return JoinPath(name, kLanguagePrefix, kSettingsExtension, "");
}

// ---------------------------------------------------------------- shortcuts

void QueryFolder(int csidl, char* path)
{
    path[0] = 0;
    LPITEMIDLIST list = nullptr;
    if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != S_OK || !list)
        return;
    if (!SHGetPathFromIDListA(list, path))
        path[0] = 0;
    CoTaskMemFree(list);
}

// The target of a shell link; false when it cannot be read.
bool ReadLinkTarget(const char* linkPath, char* target)
{
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, kShellLinkInterface,
                                (void**)&link)))
        return false;
    bool read = false;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(kPersistFileInterface, (void**)&file)))
    {
        WCHAR widePath[kPathBufferSize];
        if (MultiByteToWideChar(CP_ACP, 0, linkPath, -1, widePath, kPathBufferSize) &&
            SUCCEEDED(file->Load(widePath, STGM_READ)))
        {
            target[0] = 0;
            read = link->GetPath(target, kPathBufferSize, nullptr, SLGP_RAWPATH) == S_OK &&
                   target[0] != 0;
        }
        file->Release();
    }
    link->Release();
    return read;
}

// Deletes the shortcut "<product>.lnk" in `folder` when it points at this
// folder's program; true when it was there and went.
bool RemoveOwnLink(const char* folder, const InstallPlace* place, RemovalReport* report)
{
    char leaf[kPathBufferSize], linkPath[kPathBufferSize], target[kPathBufferSize];
    char folderFinal[kFinalPathSize], expected[kFinalPathSize];
    if (!JoinPath(leaf, kProductSystemName, kLinkExtension, "") ||
        !JoinPath(linkPath, folder, "\\", leaf) ||
        GetFileAttributesA(linkPath) == INVALID_FILE_ATTRIBUTES ||
        !ReadLinkTarget(linkPath, target) || !NamesFileInFolder(target, kProgramFileName, place) ||
        !FolderFinalPath(folder, folderFinal) ||
        !JoinFinal(expected, folderFinal, leaf, lstrlenA(leaf)))
        return false;
    HANDLE link = OpenFileToRemove(linkPath, expected, nullptr, report);
    if (!link)
        return false;
    uint32_t before = report->count;
    DeleteAndClose(link, linkPath, report);
    return report->count == before;
}

// ---------------------------------------------------------------- registry

const char* RootName(HKEY root)
{
    if (root == HKEY_CURRENT_USER)
        return "HKEY_CURRENT_USER\\";
    if (root == HKEY_LOCAL_MACHINE)
        return "HKEY_LOCAL_MACHINE\\";
    return "HKEY_CLASSES_ROOT\\";
}

void NoteRegistryLeft(HKEY root, const char* keyName, LONG error, RemovalReport* report)
{
    char name[kItemNameSize];
    lstrcpynA(name, RootName(root), sizeof name);
    lstrcpynA(name + lstrlenA(name), keyName, (int)(sizeof name - lstrlenA(name)));
    NoteLeft(report, name, (DWORD)error, kLeftError);
}

// A string value; false when the key or the value is missing or no string.
bool ReadString(HKEY root, const char* keyName, const char* valueName, char* out, DWORD capacity)
{
    HKEY key;
    if (RegOpenKeyExA(root, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, size = capacity - 1;
    LONG result = RegQueryValueExA(key, valueName, nullptr, &type, (BYTE*)out, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    out[size < capacity ? size : capacity - 1] = 0;
    return true;
}

// Deletes the named values of a key (null: the default value), then the key
// when nothing is left in it.
void DeleteValues(HKEY root, const char* keyName, const char* const* valueNames, int count,
                  RemovalReport* report)
{
    HKEY key;
    LONG result = RegOpenKeyExA(root, keyName, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key);
    if (result != ERROR_SUCCESS)
    {
        if (result != ERROR_FILE_NOT_FOUND)
            NoteRegistryLeft(root, keyName, result, report);
        return;
    }
    for (int i = 0; i < count; ++i)
    {
        result = RegDeleteValueA(key, valueNames[i]);
        if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        {
            NoteRegistryLeft(root, keyName, result, report);
            break;
        }
    }
    DWORD subKeys = 1, values = 1;
    result = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (result == ERROR_SUCCESS && subKeys == 0 && values == 0)
        RegDeleteKeyA(root, keyName);
}

// A key that the setup may have created on the way to its value goes when
// it holds nothing.
void DeleteKeyIfEmpty(HKEY root, const char* keyName)
{
    HKEY key;
    if (RegOpenKeyExA(root, keyName, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD subKeys = 1, values = 1;
    LONG result = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                   &values, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (result == ERROR_SUCCESS && subKeys == 0 && values == 0)
        RegDeleteKeyA(root, keyName);
}

// The path inside the leading double quotes of a command, and where the rest
// begins; false when the command does not start with a quoted path.
bool QuotedPath(const char* command, char* path, const char** rest)
{
    if (command[0] != '"')
        return false;
    const char* end = command + 1;
    while (*end && *end != '"')
        ++end;
    if (*end != '"' || end - command - 1 >= kPathBufferSize)
        return false;
    lstrcpynA(path, command + 1, (int)(end - command));
    *rest = end + 1;
    return true;
}

// Whether the setup's remembered folder (HKCU "Software\<compact name>"
// "Dir", whose key name goes into `keyName`) is this folder.
bool RemembersThisFolder(const InstallPlace* place, char* keyName)
{
    char value[kRegistryTextSize];
    lstrcpyA(keyName, kProductKeyParent);
    lstrcatA(keyName, kProductCompactName);
    return ReadString(kRememberedDirRoot, keyName, kRememberedDirValue, value, sizeof value) &&
           NamesInstallFolder(value, place);
}

// Whether the uninstall entry (its key name goes into `keyName`) starts this
// folder's uninstaller.
bool UninstallEntryStartsThis(const InstallPlace* place, char* keyName)
{
    char value[kRegistryTextSize], path[kPathBufferSize];
    const char* rest = nullptr;
    lstrcpyA(keyName, kUninstallKeyParent);
    lstrcatA(keyName, kProductSystemName);
    return ReadString(kUninstallEntryRoot, keyName, kUninstallStringValue, value, sizeof value) &&
           QuotedPath(value, path, &rest) && *rest == 0 &&
           NamesFileInFolder(path, kUninstallerFileName, place);
}
} // namespace

bool CanonicalPath(const char* path, char* out)
{
    char full[kPathBufferSize];
    DWORD length = GetFullPathNameA(path, kPathBufferSize, full, nullptr);
    if (length == 0 || length >= kPathBufferSize)
        return false;
    length = GetLongPathNameA(full, out, kPathBufferSize);
    if (length == 0 || length >= kPathBufferSize)
        lstrcpyA(out, full); // a path that is gone keeps its full form
    size_t n = lstrlenA(out);
    // "X:\" keeps its backslash.
    while (n > 3 && (out[n - 1] == '\\' || out[n - 1] == '/'))
        out[--n] = 0;
    return true;
}

bool FindInstallPlace(InstallPlace* place)
{
    place->ownFile = INVALID_HANDLE_VALUE;
    DWORD length = GetModuleFileNameA(nullptr, place->ownPath, kPathBufferSize);
    if (length == 0 || length >= kPathBufferSize)
        return false;
    lstrcpyA(place->folder, place->ownPath);
    char* last = place->folder;
    for (char* p = place->folder; *p; ++p)
        if (*p == '\\')
            last = p;
    *last = 0;
    const char* leaf = last + 1;
    char expected[kFinalPathSize], final[kFinalPathSize];
    if (!place->folder[0] || !CanonicalPath(place->folder, place->canonical) ||
        !FolderFinalPath(place->folder, place->final) ||
        !JoinFinal(expected, place->final, leaf, lstrlenA(leaf)))
        return false;
    // Sharing only reading: from now on nobody renames, replaces or deletes
    // the file, and the handle goes to the copy that deletes it.
    HANDLE own =
        CreateFileA(place->ownPath, GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (own == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(own, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
        !FinalPathOf(own, final) || lstrcmpiA(final, expected) != 0)
    {
        CloseHandle(own);
        return false;
    }
    place->ownFile = own;
    return true;
}

bool NamesInstallFolder(const char* path, const InstallPlace* place)
{
    char canonical[kPathBufferSize], final[kFinalPathSize];
    if (!path[0])
        return false;
    if (CanonicalPath(path, canonical) && lstrcmpiA(canonical, place->canonical) == 0)
        return true;
    return FolderFinalPath(path, final) && lstrcmpiA(final, place->final) == 0;
}

bool NamesFileInFolder(const char* path, const char* leaf, const InstallPlace* place)
{
    char folder[kPathBufferSize];
    lstrcpynA(folder, path, kPathBufferSize);
    char* separator = nullptr;
    for (char* p = folder; *p; ++p)
        if (*p == '\\' || *p == '/')
            separator = p;
    if (!separator || lstrcmpiA(separator + 1, leaf) != 0)
        return false;
    *separator = 0;
    return NamesInstallFolder(folder, place);
}

bool IsProductInstallation(const InstallPlace* place, const uint8_t* records, uint32_t size)
{
    char keyName[kRegistryTextSize];
    if (RemembersThisFolder(place, keyName) || UninstallEntryStartsThis(place, keyName))
        return true;
    // An earlier install into another folder: the settings file, which the
    // setup writes into the folder after the files, and the program as the
    // setup wrote it.
    char name[kPathBufferSize], path[kPathBufferSize], expected[kFinalPathSize];
    HANDLE item;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error;
    if (!SettingsFileName(name) || !JoinPath(path, place->folder, "\\", name) ||
        !JoinFinal(expected, place->final, name, lstrlenA(name)) ||
        OpenItem(path, expected, false, &item, &info, &error) != kItemOpened)
        return false;
    CloseHandle(item);
    uint32_t offset = 0;
    UninstallItem listed;
    while (NextUninstallItem(records, size, &offset, &listed))
    {
        if (listed.kind != kUninstallFile || !ItemPath(place, &listed, path) ||
            lstrcmpiA(path + lstrlenA(place->folder) + 1, kProgramFileName) != 0 ||
            !JoinFinal(expected, place->final, listed.name, listed.nameLength))
            continue;
        if (OpenItem(path, expected, false, &item, &info, &error) != kItemOpened)
            return false;
        CloseHandle(item);
        return AsInstalled(&info, listed.size, listed.dosTime);
    }
    return false;
}

void RemoveListedFiles(const InstallPlace* place, const uint8_t* records, uint32_t size,
                       RemovalReport* report)
{
    char settings[kPathBufferSize];
    if (!SettingsFileName(settings))
        settings[0] = 0;
    uint32_t offset = 0;
    UninstallItem item;
    char path[kPathBufferSize];
    while (NextUninstallItem(records, size, &offset, &item))
    {
        if (item.kind != kUninstallFile || !ItemPath(place, &item, path))
            continue;
        // The running uninstaller goes last, through its copy; the settings
        // file, which the setup wrote after the files, goes as such.
        const char* name = path + lstrlenA(place->folder) + 1;
        if (lstrcmpiA(path, place->ownPath) == 0 || lstrcmpiA(name, settings) == 0)
            continue;
        char expected[kFinalPathSize];
        if (!JoinFinal(expected, place->final, item.name, item.nameLength))
        {
            NoteLeft(report, path, ERROR_FILENAME_EXCED_RANGE, kLeftError);
            continue;
        }
        HANDLE file = OpenFileToRemove(path, expected, &item, report);
        if (file)
            DeleteAndClose(file, path, report);
    }
}

void RemoveSettingsFile(const InstallPlace* place, RemovalReport* report)
{
    char name[kPathBufferSize], path[kPathBufferSize], expected[kFinalPathSize];
    if (!SettingsFileName(name) || !JoinPath(path, place->folder, "\\", name) ||
        !JoinFinal(expected, place->final, name, lstrlenA(name)))
        return;
    HANDLE file = OpenFileToRemove(path, expected, nullptr, report);
    if (file)
        DeleteAndClose(file, path, report);
}

void RemoveListedFolders(const InstallPlace* place, const uint8_t* records, uint32_t size,
                         RemovalReport* report)
{
    // Deepest first, so that a folder whose subfolders went can go too.
    int deepest = 0;
    uint32_t offset = 0;
    UninstallItem item;
    while (NextUninstallItem(records, size, &offset, &item))
        if (item.kind == kUninstallFolder && Depth(&item) > deepest)
            deepest = Depth(&item);
    char path[kPathBufferSize], expected[kFinalPathSize];
    for (int depth = deepest; depth > 0; --depth)
    {
        offset = 0;
        while (NextUninstallItem(records, size, &offset, &item))
            if (item.kind == kUninstallFolder && Depth(&item) == depth &&
                ItemPath(place, &item, path) &&
                JoinFinal(expected, place->final, item.name, item.nameLength))
                RemoveEmptyFolder(path, expected, report);
    }
}

bool OwnFileMayGo(const InstallPlace* place, const uint8_t* records, uint32_t size,
                  RemovalReport* report)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(place->ownFile, &info))
    {
        NoteLeft(report, place->ownPath, GetLastError(), kLeftError);
        return false;
    }
    // Its record, if the list has one under the name it runs as.
    uint32_t offset = 0;
    UninstallItem item;
    char path[kPathBufferSize];
    bool listed = false, installedReadOnly = false;
    while (!listed && NextUninstallItem(records, size, &offset, &item))
        listed = item.kind == kUninstallFile && ItemPath(place, &item, path) &&
                 lstrcmpiA(path, place->ownPath) == 0;
    if (listed)
    {
        installedReadOnly = (item.flags & kUninstallInstalledReadOnly) != 0;
        if (!AsInstalled(&info, item.size, item.dosTime))
        {
            NoteLeft(report, place->ownPath, ERROR_SUCCESS, kLeftChanged);
            return false;
        }
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && !installedReadOnly)
    {
        NoteLeft(report, place->ownPath, ERROR_ACCESS_DENIED, kLeftReadOnly);
        return false;
    }
    return true;
}

HANDLE OpenInstallFolder(const InstallPlace* place)
{
    // A link in the folder's place is not followed (Wine shows a link to a
    // folder with the reparse-point attribute, and opens what it points at).
    DWORD attributes = GetFileAttributesA(place->folder);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return nullptr;
    HANDLE folder =
        CreateFileA(place->folder, DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    char final[kFinalPathSize];
    if (GetFileInformationByHandle(folder, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && FinalPathOf(folder, final) &&
        lstrcmpiA(final, place->final) == 0 && !FolderMustStay(folder, final))
        return folder;
    CloseHandle(folder);
    return nullptr;
}

void RemoveShortcuts(const InstallPlace* place, RemovalReport* report)
{
    HRESULT com = CoInitialize(nullptr);
    char group[kPathBufferSize], folder[kPathBufferSize];
    char folderFinal[kFinalPathSize], groupFinal[kFinalPathSize];
    // The setup puts its group among all users' programs, else the user's.
    for (int csidl : kStartMenuParents)
    {
        QueryFolder(csidl, folder);
        if (folder[0] && JoinPath(group, folder, "\\", kProductCompactName) &&
            RemoveOwnLink(group, place, report) && FolderFinalPath(folder, folderFinal) &&
            JoinFinal(groupFinal, folderFinal, kProductCompactName, lstrlenA(kProductCompactName)))
            RemoveEmptyFolder(group, groupFinal, report);
    }
    QueryFolder(kDesktopFolder, folder);
    if (folder[0])
        RemoveOwnLink(folder, place, report);
    if (SUCCEEDED(com))
        CoUninitialize();
}

void RemoveRegistryValues(const InstallPlace* place, RemovalReport* report)
{
    char keyName[kRegistryTextSize], value[kRegistryTextSize], path[kPathBufferSize];
    const char* rest = nullptr;

    // The folder the setup proposes next time, when it is this one.
    if (RemembersThisFolder(place, keyName))
    {
        static const char* const kDir[] = {kRememberedDirValue};
        DeleteValues(kRememberedDirRoot, keyName, kDir, 1, report);
    }

    // The uninstall entry, when it starts this uninstaller.
    if (UninstallEntryStartsThis(place, keyName))
    {
        static const char* const kEntry[] = {kUninstallStringValue, kDisplayNameValue};
        DeleteValues(kUninstallEntryRoot, keyName, kEntry, 2, report);
    }

    // The folder "find" verb, when its command starts this folder's program.
    if (ReadString(kFindVerbRoot, kFindVerbCommandKey, nullptr, value, sizeof value) &&
        QuotedPath(value, path, &rest) && lstrcmpA(rest, kFindVerbArguments) == 0 &&
        NamesFileInFolder(path, kProgramFileName, place))
    {
        static const char* const kCommand[] = {nullptr};
        DeleteValues(kFindVerbRoot, kFindVerbCommandKey, kCommand, 1, report);
        DeleteKeyIfEmpty(kFindVerbRoot, kFindVerbKey);
    }
}
