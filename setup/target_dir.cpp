// The target directory: proposal, folder browser, remembered value.
#include "setup/target_dir.h"

#include <shlobj.h>
#include <string.h>

#include "common/build_settings.h"
#include "common/install_contract.h"
#include "common/paths.h"
#include "setup/language_boxes.h"
#include "common/text_buffers.h"

namespace
{
// Under HKLM; its ProgramFilesDir value names the system's program folder.
const char kSystemKey[] = "Software\\Microsoft\\Windows\\CurrentVersion";
const char kProgramFilesValue[] = "ProgramFilesDir";
const char kProgramFolderGerman[] = "Programme";
const char kProgramFolderEnglish[] = "Program Files";

// "Software\<compact product name>".
void ProductKeyName(char* out, size_t capacity)
{
    CopyText(out, capacity, kProductKeyParent);
    AppendText(out, capacity, kProductCompactName);
}

// Reads a string value into a 260-byte buffer; the buffer always ends up
// terminated, whatever the stored data hold.
bool ReadStringValue(HKEY root, const char* keyName, const char* valueName, char* out)
{
    out[0] = 0;
    HKEY key;
    if (RegOpenKeyExA(root, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // Size in bytes, both the room on entry and the stored length on return; a longer value fails
    // with ERROR_MORE_DATA, and the buffer is emptied.
    DWORD size = kPathBufferSize;
    LONG result = RegQueryValueExA(key, valueName, nullptr, nullptr, (BYTE*)out, &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS)
    {
        out[0] = 0;
        return false;
    }
    // Data with its terminator, like "C:\A" of size 5, get a second zero after it; data filling
    // all 260 bytes lose their last byte to the terminator.
    out[size < kPathBufferSize ? size : kPathBufferSize - 1] = 0;
    return true;
}

// The folder's item identifier list, or null when the desktop cannot parse it.
LPITEMIDLIST ParseFolder(IShellFolder* desktop, HWND owner, const char* path)
{
    WCHAR wide[kPathBufferSize];
    // Converted from the ANSI code page; a path wider than the buffer makes the conversion fail
    // and gives null.
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, kPathBufferSize) == 0)
        return nullptr;
    LPITEMIDLIST list = nullptr;
    if (FAILED(desktop->ParseDisplayName(owner, nullptr, wide, nullptr, &list, nullptr)))
        return nullptr;
    return list;
}
} // namespace

void QueryProgramFilesDir(char* out)
{
    ReadStringValue(HKEY_LOCAL_MACHINE, kSystemKey, kProgramFilesValue, out);
}

void GetDefaultTargetDir(char* out)
{
    char keyName[64];
    ProductKeyName(keyName, sizeof keyName);
    // A remembered directory is proposed as stored, without the product folder appended, and its
    // help files preset the languages.
    if (ReadStringValue(kRememberedDirRoot, keyName, kRememberedDirValue, out) && out[0] != 0)
    {
        DetectInstalledLanguages(out);
        return;
    }
    QueryProgramFilesDir(out);
    if (out[0] == 0)
    {
        // The Windows directory cut at its last backslash, with a backslash added, yields the
        // drive's root, like "C:\".
        GetWindowsDirectoryA(out, kPathBufferSize);
        TruncateAtLastBackslash(out);
        AppendBackslash(out);
        size_t root = strlen(out);
        AppendText(out, kPathBufferSize, kProgramFolderGerman);
        if (PathMissing(out))
        {
            // The root's length lets the German folder name be replaced by the English one in
            // place.
            out[root] = 0;
            AppendText(out, kPathBufferSize, kProgramFolderEnglish);
        }
    }
    // A program folder too long for the product folder is proposed as it is.
    if (AppendBackslashWithin(out, kPathBufferSize))
        AppendText(out, kPathBufferSize, kProductCompactName);
}

void RememberTargetDir(const char* dir)
{
    char keyName[64];
    ProductKeyName(keyName, sizeof keyName);
    HKEY key;
    if (RegCreateKeyExA(kRememberedDirRoot, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    // The length counts the terminator, as REG_SZ data need.
    RegSetValueExA(key, kRememberedDirValue, 0, REG_SZ, (const BYTE*)dir, (DWORD)strlen(dir) + 1);
    RegCloseKey(key);
}

int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data)
{
    if (message == BFFM_INITIALIZED)
        SendMessageA(window, BFFM_SETSELECTIONA, FALSE, data);
    return 0;
}

void BrowseForTargetDir(HWND window, int editId)
{
    char path[kPathBufferSize];
    path[0] = 0;
    GetDlgItemTextA(window, editId, path, kPathBufferSize);

    BROWSEINFOA browse;
    memset(&browse, 0, sizeof browse);
    browse.hwndOwner = window;
    browse.ulFlags = BIF_RETURNONLYFSDIRS;

    IMalloc* allocator = nullptr;
    IShellFolder* desktop = nullptr;
    // Without an allocator there is no start folder, and the picked list is not freed.
    if (SHGetMalloc(&allocator) != S_OK)
        allocator = nullptr;
    LPITEMIDLIST start = nullptr;
    if (path[0] != 0 && allocator && SHGetDesktopFolder(&desktop) == S_OK && desktop)
    {
        start = ParseFolder(desktop, window, path);
        // A folder that cannot be parsed, for example one not made yet, is replaced by its parent.
        if (!start)
        {
            char parent[kPathBufferSize];
            CopyText(parent, sizeof parent, path);
            TruncateAtLastSeparator(parent);
            start = ParseFolder(desktop, window, parent);
        }
        if (start)
        {
            browse.lpfn = BrowseCallback;
            browse.lParam = (LPARAM)start;
        }
    }

    LPITEMIDLIST picked = SHBrowseForFolderA(&browse);
    if (picked)
    {
        // The edit control is left unchanged when the picked item has no file-system path.
        if (SHGetPathFromIDListA(picked, path))
            SetDlgItemTextA(window, editId, path);
        if (allocator)
            allocator->Free(picked);
    }
    // The start list is freed only here, after the dialog has closed, because the callback selects
    // it while the dialog runs.
    if (start)
        allocator->Free(start);
    if (desktop)
        desktop->Release();
    if (allocator)
        allocator->Release();
}
