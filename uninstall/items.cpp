// Removing files and folders through handles that were checked, so that what
// was checked is what goes. A path is looked at once, when it is opened; from
// then on only the handle is used, whatever happens to the path.
#include "uninstall/uninstall.h"

namespace
{
// Sets a file's attributes through its handle; its times stay.
bool SetAttributes(HANDLE item, DWORD attributes)
{
    FILE_BASIC_INFO basic;
    ZeroMemory(&basic, sizeof basic);
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(item, FileBasicInfo, &basic, sizeof basic) != 0;
}
} // namespace

bool FinalPathOf(HANDLE handle, char* out)
{
    DWORD length = GetFinalPathNameByHandleA(handle, out, kFinalPathSize, FILE_NAME_NORMALIZED);
    return length > 0 && length < kFinalPathSize;
}

bool FolderFinalPath(const char* path, char* out)
{
    HANDLE folder = CreateFileA(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool found = GetFileInformationByHandle(folder, &info) &&
                 (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && FinalPathOf(folder, out);
    CloseHandle(folder);
    return found;
}

bool JoinFinal(char* out, const char* baseFinal, const char* name, size_t nameLength)
{
    size_t baseLength = lstrlenA(baseFinal);
    if (baseLength + 1 + nameLength >= kFinalPathSize)
        return false;
    CopyMemory(out, baseFinal, baseLength);
    out[baseLength] = '\\';
    CopyMemory(out + baseLength + 1, name, nameLength);
    out[baseLength + 1 + nameLength] = 0;
    return true;
}

ItemOpen OpenItem(const char* path, const char* expectedFinal, bool folder, HANDLE* item,
                  BY_HANDLE_FILE_INFORMATION* info, DWORD* error)
{
    *item = INVALID_HANDLE_VALUE;
    *error = ERROR_SUCCESS;
    // Others may go on reading and writing; a program that holds the file
    // without sharing its deletion makes this fail (it is in use).
    HANDLE handle =
        CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        // A folder on the way that is a file (or a link to one) holds
        // nothing of the product's either.
        DWORD failure = GetLastError();
        if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND ||
            failure == ERROR_DIRECTORY)
            return kItemMissing;
        *error = failure;
        return kItemFailed;
    }
    char final[kFinalPathSize];
    bool own = GetFileInformationByHandle(handle, info) &&
               !(info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
               ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder &&
               FinalPathOf(handle, final) && lstrcmpiA(final, expectedFinal) == 0;
    if (!own)
    {
        CloseHandle(handle);
        return kItemForeign;
    }
    *item = handle;
    return kItemOpened;
}

bool DeleteOpenedItem(HANDLE item, DWORD* error)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(item, &info))
    {
        *error = GetLastError();
        return false;
    }
    bool clearReadOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    if (clearReadOnly && !SetAttributes(item, info.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY))
    {
        *error = GetLastError();
        return false;
    }
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(item, FileDispositionInfo, &disposition, sizeof disposition))
        return true;
    *error = GetLastError();
    if (clearReadOnly)
        SetAttributes(item, info.dwFileAttributes);
    return false;
}
