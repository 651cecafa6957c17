// The removal steps: the listed files and the settings file, the listed
// folders, the shortcuts that point at this folder's program, and the
// registry values that name this folder.
#include <shlobj.h>
#include <string.h>

#include "common/build_settings.h"
#include "common/install_contract.h"
#include "uninstall/list_reader.h"
#include "uninstall/uninstall.h"

namespace
{
const GUID kShellLinkClass = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kShellLinkInterface = {
    0x000214EE, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID kPersistFileInterface = {
    0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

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

// Deletes a file; a file that is already gone is fine. A read-only file is
// deleted only when the setup made it so (`installedReadOnly`).
void RemoveFile(const char* path, bool installedReadOnly, RemovalReport* report)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        DWORD error = GetLastError();
        if (!IsMissing(error))
            NoteLeft(report, path, error, false);
        return;
    }
    // A folder that the user put in the file's place is not the product's.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return;
    bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !installedReadOnly)
    {
        NoteLeft(report, path, ERROR_ACCESS_DENIED, true);
        return;
    }
    if (readOnly)
        SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY);
    if (DeleteFileA(path))
        return;
    DWORD error = GetLastError();
    if (IsMissing(error))
        return;
    if (readOnly)
        SetFileAttributesA(path, attributes);
    NoteLeft(report, path, error, false);
}

// Removes an empty folder; one that holds something, or is gone, is fine.
bool RemoveEmptyFolder(const char* path, RemovalReport* report)
{
    if (RemoveDirectoryA(path))
        return true;
    DWORD error = GetLastError();
    if (error != ERROR_DIR_NOT_EMPTY && error != ERROR_DIRECTORY && !IsMissing(error))
        NoteLeft(report, path, error, false);
    return false;
}

// Whether the path below the install folder passes through a link (a
// junction or symbolic link that the user put there): what lies behind it is
// not the product's, and an uninstaller that runs with raised rights must not
// be led by it.
bool PassesThroughLink(const InstallPlace* place, char* path)
{
    size_t folderLength = lstrlenA(place->folder);
    for (size_t i = folderLength + 1;; ++i)
    {
        char c = path[i];
        if (c != '\\' && c != 0)
            continue;
        path[i] = 0;
        DWORD attributes = GetFileAttributesA(path);
        path[i] = c;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return true;
        if (c == 0)
            return false;
    }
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

// Deletes the link when it points at this folder's program; true when it
// was there and went.
bool RemoveOwnLink(const char* linkPath, const InstallPlace* place, RemovalReport* report)
{
    char target[kPathBufferSize];
    if (GetFileAttributesA(linkPath) == INVALID_FILE_ATTRIBUTES ||
        !ReadLinkTarget(linkPath, target) || !NamesFileInFolder(target, kProgramFileName, place))
        return false;
    uint32_t before = report->count;
    RemoveFile(linkPath, false, report);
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
    NoteLeft(report, name, (DWORD)error, false);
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
    DWORD length = GetModuleFileNameA(nullptr, place->ownPath, kPathBufferSize);
    if (length == 0 || length >= kPathBufferSize)
        return false;
    lstrcpyA(place->folder, place->ownPath);
    char* last = place->folder;
    for (char* p = place->folder; *p; ++p)
        if (*p == '\\')
            last = p;
    *last = 0;
    return place->folder[0] && CanonicalPath(place->folder, place->canonical);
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
    char canonical[kPathBufferSize];
    return folder[0] && CanonicalPath(folder, canonical) &&
           lstrcmpiA(canonical, place->canonical) == 0;
}

void RemoveListedFiles(const InstallPlace* place, const uint8_t* records, uint32_t size,
                       RemovalReport* report)
{
    uint32_t offset = 0;
    UninstallItem item;
    char path[kPathBufferSize];
    while (NextUninstallItem(records, size, &offset, &item))
    {
        if (item.kind != kUninstallFile || !ItemPath(place, &item, path) ||
            PassesThroughLink(place, path))
            continue;
        // The running uninstaller goes last, through its copy.
        if (lstrcmpiA(path, place->ownPath) == 0)
            continue;
        RemoveFile(path, (item.flags & kUninstallInstalledReadOnly) != 0, report);
    }
}

void RemoveSettingsFile(const InstallPlace* place, RemovalReport* report)
{
    char path[kPathBufferSize];
    if (JoinPath(path, place->folder, "\\", kLanguagePrefix) &&
        lstrlenA(path) + sizeof kSettingsExtension <= kPathBufferSize)
    {
        lstrcatA(path, kSettingsExtension);
        RemoveFile(path, false, report);
    }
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
    char path[kPathBufferSize];
    for (int depth = deepest; depth > 0; --depth)
    {
        offset = 0;
        while (NextUninstallItem(records, size, &offset, &item))
            if (item.kind == kUninstallFolder && Depth(&item) == depth &&
                ItemPath(place, &item, path) && !PassesThroughLink(place, path))
                RemoveEmptyFolder(path, report);
    }
}

void RemoveShortcuts(const InstallPlace* place, RemovalReport* report)
{
    HRESULT com = CoInitialize(nullptr);
    char link[kPathBufferSize], group[kPathBufferSize], folder[kPathBufferSize];
    // The setup puts its group among all users' programs, else the user's.
    for (int csidl : kStartMenuParents)
    {
        QueryFolder(csidl, folder);
        if (folder[0] && JoinPath(group, folder, "\\", kProductCompactName) &&
            JoinPath(link, group, "\\", kProductSystemName) &&
            lstrlenA(link) + sizeof kLinkExtension <= kPathBufferSize)
        {
            lstrcatA(link, kLinkExtension);
            if (RemoveOwnLink(link, place, report))
                RemoveEmptyFolder(group, report);
        }
    }
    QueryFolder(kDesktopFolder, folder);
    if (folder[0] && JoinPath(link, folder, "\\", kProductSystemName) &&
        lstrlenA(link) + sizeof kLinkExtension <= kPathBufferSize)
    {
        lstrcatA(link, kLinkExtension);
        RemoveOwnLink(link, place, report);
    }
    if (SUCCEEDED(com))
        CoUninitialize();
}

void RemoveRegistryValues(const InstallPlace* place, RemovalReport* report)
{
    char keyName[kRegistryTextSize], value[kRegistryTextSize], path[kPathBufferSize];
    char canonical[kPathBufferSize];
    const char* rest = nullptr;

    // The folder the setup proposes next time, when it is this one.
    lstrcpyA(keyName, kProductKeyParent);
    lstrcatA(keyName, kProductCompactName);
    if (ReadString(kRememberedDirRoot, keyName, kRememberedDirValue, value, sizeof value) &&
        CanonicalPath(value, canonical) && lstrcmpiA(canonical, place->canonical) == 0)
    {
        static const char* const kDir[] = {kRememberedDirValue};
        DeleteValues(kRememberedDirRoot, keyName, kDir, 1, report);
    }

    // The uninstall entry, when it starts this uninstaller.
    lstrcpyA(keyName, kUninstallKeyParent);
    lstrcatA(keyName, kProductSystemName);
    if (ReadString(kUninstallEntryRoot, keyName, kUninstallStringValue, value, sizeof value) &&
        QuotedPath(value, path, &rest) && *rest == 0 &&
        NamesFileInFolder(path, kUninstallerFileName, place))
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
