// Folders that the uninstaller never removes. The known folders are asked of
// the shell's known-folder manager once, every one it has (also those that
// programs registered), rather than a list of some: what the system knows by
// name is the system's.
#include "uninstall/protected_folders.h"

#include <shlobj.h>
#include <shobjidl.h>
#include <stdint.h>

#include "uninstall/uninstall.h"

namespace
{
const GUID kKnownFolderManagerClass = {
    0x4DF0C730, 0xDF9D, 0x4AE3, {0x91, 0x53, 0xAA, 0x6B, 0x82, 0xE9, 0x79, 0x5A}};
const GUID kKnownFolderManagerInterface = {
    0x8BE2D872, 0x86AA, 0x4D47, {0xB7, 0x76, 0x32, 0xCC, 0xA4, 0x0C, 0x70, 0x18}};
// The user's profile folder (FOLDERID_Profile): its parent holds the
// profiles of all users.
const GUID kProfileFolder = {
    0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};

// A final path starts so; "UNC\server\share" then names a network volume,
// any other first component ("C:", "Volume{...}") a local one.
const char kFinalPrefix[] = "\\\\?\\";
const char kNetworkVolume[] = "UNC\\";
enum
{
    kLocalVolumeComponents = 1,
    kNetworkVolumeComponents = 3,
    // More known folders than any system has; more leave the list
    // incomplete, and then no folder goes.
    kKnownFoldersMax = 512,
    // A profile is a folder in the profiles' folder, and its direct children
    // are one level deeper.
    kProfileLevels = 2,
};

// What a folder is on the disk.
struct FolderId
{
    DWORD volume;
    DWORD indexHigh;
    DWORD indexLow;
};

struct KnownFolders
{
    // Every known folder with a path on the disk is in `ids`, and the
    // profiles' folder was found.
    bool complete;
    uint32_t count;
    FolderId ids[kKnownFoldersMax];
    FolderId profiles;
};
// Asked for once, when a folder is first about to go; zero-filled memory
// that lives until the process ends (null when none could be had).
KnownFolders* Known;
bool KnownAsked;

bool IdOfHandle(HANDLE handle, FolderId* id)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info))
        return false;
    id->volume = info.dwVolumeSerialNumber;
    id->indexHigh = info.nFileIndexHigh;
    id->indexLow = info.nFileIndexLow;
    return true;
}

bool IdOfOpened(HANDLE folder, FolderId* id)
{
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    bool known = IdOfHandle(folder, id);
    CloseHandle(folder);
    return known;
}

// A folder's id, links on its way followed (a known folder may be reached so).
bool IdOfFolder(const wchar_t* path, FolderId* id)
{
    return IdOfOpened(CreateFileW(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                      id);
}

bool IdOfFolder(const char* path, FolderId* id)
{
    return IdOfOpened(CreateFileA(path, FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                      id);
}

bool SameFolder(const FolderId* a, const FolderId* b)
{
    return a->volume == b->volume && a->indexHigh == b->indexHigh && a->indexLow == b->indexLow;
}

// Cuts a path at its last backslash; false when it has none.
bool CutAtLastBackslash(wchar_t* path)
{
    wchar_t* last = nullptr;
    for (wchar_t* p = path; *p; ++p)
        if (*p == L'\\')
            last = p;
    if (!last)
        return false;
    *last = 0;
    return true;
}

void CutAtLastBackslash(char* path)
{
    char* last = path;
    for (char* p = path; *p; ++p)
        if (*p == '\\')
            last = p;
    *last = 0;
}

bool StartsWith(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}

// How many folders below its volume's root a final path lies; -1 for a form
// that is not known.
int DepthBelowVolume(const char* finalPath)
{
    if (!StartsWith(finalPath, kFinalPrefix))
        return -1;
    const char* p = finalPath + sizeof kFinalPrefix - 1;
    int volumeComponents =
        StartsWith(p, kNetworkVolume) ? kNetworkVolumeComponents : kLocalVolumeComponents;
    int components = 0;
    bool inComponent = false;
    for (; *p; ++p)
    {
        if (*p == '\\')
            inComponent = false;
        else if (!inComponent)
        {
            inComponent = true;
            ++components;
        }
    }
    return components - volumeComponents;
}

void AskForKnownFolders(KnownFolders* known)
{
    bool complete = false, profilesFound = false;
    HRESULT com = CoInitialize(nullptr);
    IKnownFolderManager* manager = nullptr;
    if (SUCCEEDED(CoCreateInstance(kKnownFolderManagerClass, nullptr, CLSCTX_INPROC_SERVER,
                                   kKnownFolderManagerInterface, (void**)&manager)))
    {
        KNOWNFOLDERID* ids = nullptr;
        UINT count = 0;
        if (SUCCEEDED(manager->GetFolderIds(&ids, &count)) && ids)
        {
            complete = true;
            for (UINT i = 0; i < count; ++i)
            {
                IKnownFolder* folder = nullptr;
                if (FAILED(manager->GetFolder(ids[i], &folder)) || !folder)
                    continue;
                // Virtual folders have no path; one that does not exist is
                // not the folder being removed.
                PWSTR path = nullptr;
                if (SUCCEEDED(folder->GetPath(KF_FLAG_DONT_VERIFY, &path)) && path)
                {
                    FolderId id;
                    if (IdOfFolder(path, &id))
                    {
                        if (known->count < kKnownFoldersMax)
                            known->ids[known->count++] = id;
                        else
                            complete = false;
                    }
                    if (IsEqualGUID(ids[i], kProfileFolder) && CutAtLastBackslash(path) &&
                        IdOfFolder(path, &known->profiles))
                        profilesFound = true;
                    CoTaskMemFree(path);
                }
                folder->Release();
            }
            CoTaskMemFree(ids);
        }
        manager->Release();
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    known->complete = complete && profilesFound;
}
} // namespace

bool FolderMustStay(HANDLE folder, const char* finalPath)
{
    if (!KnownAsked)
    {
        KnownAsked = true;
        Known = (KnownFolders*)VirtualAlloc(nullptr, sizeof(KnownFolders), MEM_COMMIT | MEM_RESERVE,
                                            PAGE_READWRITE);
        if (Known)
            AskForKnownFolders(Known);
    }
    int depth = DepthBelowVolume(finalPath);
    FolderId id;
    if (!Known || !Known->complete || depth <= 0 || !IdOfHandle(folder, &id))
        return true;
    for (uint32_t i = 0; i < Known->count; ++i)
        if (SameFolder(&id, &Known->ids[i]))
            return true;
    // A profile, or a folder in one: the profiles' folder is its parent or
    // grandparent (never a volume's root).
    char above[kFinalPathSize];
    lstrcpynA(above, finalPath, kFinalPathSize);
    for (int level = 1; level <= kProfileLevels && depth - level > 0; ++level)
    {
        CutAtLastBackslash(above);
        FolderId aboveId;
        if (!IdOfFolder(above, &aboveId))
            return true; // cannot tell
        if (SameFolder(&aboveId, &Known->profiles))
            return true;
    }
    return false;
}
