// Free space and file sizes on POSIX, for the host build.
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "platform/platform.h"

#if defined(CORVANE_TEST_HOOKS)
// When set, PlatformDiskSpace returns the hook's answer without asking the system.
bool (*PlatformDiskSpaceHook)(const char* folder, uint64_t* freeBytes, uint32_t* unitBytes);
#endif

namespace
{
// Paths of the portable code use '\'; the host's use '/'.
bool HostPath(const char* path, char* out, size_t capacity)
{
    size_t length = strlen(path);
    // A path of capacity bytes or more leaves no room for its terminator, so it fails instead of
    // being cut.
    if (length >= capacity)
        return false;
    // The loop runs to i == length so that the terminating zero is copied too.
    for (size_t i = 0; i <= length; ++i)
        out[i] = path[i] == '\\' ? '/' : path[i];
    return true;
}

const size_t kHostPathSize = 1024;
} // namespace

bool PlatformDiskSpace(const char* folder, uint64_t* freeBytes, uint32_t* unitBytes)
{
#if defined(CORVANE_TEST_HOOKS)
    if (PlatformDiskSpaceHook)
        return PlatformDiskSpaceHook(folder, freeBytes, unitBytes);
#endif
    char host[kHostPathSize];
    struct statvfs disk;
    // A fragment size of 0 would give no allocation unit, so such a disk counts as one that cannot
    // tell.
    if (!HostPath(folder, host, sizeof host) || statvfs(host, &disk) != 0 || disk.f_frsize == 0)
        return false;
    *freeBytes = (uint64_t)disk.f_bavail * disk.f_frsize;
    *unitBytes = (uint32_t)disk.f_frsize;
    return true;
}

bool PlatformFileSize(const char* path, uint64_t* size)
{
    char host[kHostPathSize];
    struct stat info;
    // lstat does not follow a link at the path's end, and anything but a regular file, a folder
    // included, yields no size.
    if (!HostPath(path, host, sizeof host) || lstat(host, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *size = (uint64_t)info.st_size;
    return true;
}
