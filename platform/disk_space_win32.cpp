// Free space and file sizes on Windows.
#include <windows.h>

#include "platform/platform.h"

#if defined(CORVANE_TEST_HOOKS)
bool (*PlatformDiskSpaceHook)(const char* folder, uint64_t* freeBytes, uint32_t* unitBytes);
#endif

bool PlatformDiskSpace(const char* folder, uint64_t* freeBytes, uint32_t* unitBytes)
{
#if defined(CORVANE_TEST_HOOKS)
    if (PlatformDiskSpaceHook)
        return PlatformDiskSpaceHook(folder, freeBytes, unitBytes);
#endif
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr))
        return false;
    *freeBytes = available.QuadPart;
    // The cluster size is asked of the volume's root (a mounted folder's
    // own); a disk that does not tell it is taken to have clusters of 4 KiB.
    const uint32_t kCommonCluster = 4096;
    char root[MAX_PATH];
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, clusters;
    *unitBytes = GetVolumePathNameA(folder, root, sizeof root) &&
                         GetDiskFreeSpaceA(root, &sectorsPerCluster, &bytesPerSector,
                                           &freeClusters, &clusters)
                     ? sectorsPerCluster * bytesPerSector
                     : kCommonCluster;
    return true;
}

bool PlatformFileSize(const char* path, uint64_t* size)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    *size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    return true;
}
