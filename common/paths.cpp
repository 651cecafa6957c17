/*
 * Handles 8-bit backslash paths: appending and cutting separators, telling full paths, finding the
 * file name, and creating a folder with its parents. CreateDirectoryTree tries the folder first.
 * Only on a missing parent does it cut the path with TruncateAtLastBackslash and recurse upward,
 * stopping at the drive root.
 */
#include "common/paths.h"

#include <string.h>

#include "platform/platform.h"

void AppendBackslash(char* path)
{
    size_t n = strlen(path);
    if (n == 0)
        return;
    if (path[n - 1] != '\\')
    {
        // Writes two bytes past the old end, so the buffer needs room for both.
        path[n] = '\\';
        path[n + 1] = 0;
    }
}

int PathMissing(const char* path)
{
    return PlatformGetFileAttributes(path) == kInvalidFileAttributes ? kPathIsMissing : 0;
}

bool IsFullPath(const char* path)
{
    // OR with 0x20 folds an uppercase ASCII letter to lowercase, so one range check covers both
    // cases.
    char letter = (char)(path[0] | 0x20);
    if (letter >= 'a' && letter <= 'z' && path[1] == ':' && path[2] == '\\')
        return true;
    if (path[0] != '\\' || path[1] != '\\')
        return false;
    const char* server = path + 2;
    const char* end = strchr(server, '\\');
    // A one-character server of '.' or '?' is a device namespace, not a share.
    bool device = end == server + 1 && (*server == '.' || *server == '?');
    return end && end > server && !device && end[1] && end[1] != '\\';
}

uint16_t FileNameOffset(const char* path)
{
    uint16_t offset = 0;
    for (uint16_t i = 0; path[i]; ++i)
    {
        if (path[i] == '\\' || path[i] == '/')
            offset = (uint16_t)(i + 1);
    }
    return offset;
}

void TruncateAtLastBackslash(char* path)
{
    const char* last = strrchr(path, '\\');
    size_t i = last ? (size_t)(last - path) : 0;
    // The index-2 case keeps a root intact: "C:\a" becomes "C:\", not "C:".
    path[i == 2 ? 3 : i] = 0;
}

void TruncateAtLastSeparator(char* path)
{
    size_t i = 0;
    for (size_t k = 0; path[k]; ++k)
    {
        if (path[k] == '\\' || path[k] == '/')
            i = k;
    }
    if (i == 2 && path[1] == ':')
        i = 3;
    path[i] = 0;
}

int CreateDirectoryTree(const char* path)
{
    // "C:\" and shorter: a drive root, which no level below it can create.
    const size_t kRootLength = 3;
    uint32_t error = PlatformCreateDirectory(path);
    if (error == kErrorSuccess)
        return kDirectoryCreated;
    if (error != kErrorPathNotFound)
        return kDirectoryNotCreated;
    char parent[kPathBufferSize];
    // A path that does not fit cannot have been created by the first attempt.
    if (strlen(path) >= sizeof parent)
        return kDirectoryNotCreated;
    strcpy(parent, path);
    TruncateAtLastBackslash(parent);
    if (strlen(parent) <= kRootLength)
        return kDirectoryNotCreated;
    int result = CreateDirectoryTree(parent);
    if (result != kDirectoryCreated)
        return result;
    // With the parents now present, the folder is tried once more; a failure here means only the
    // parents were made.
    return PlatformCreateDirectory(path) == kErrorSuccess ? kDirectoryCreated
                                                           : kDirectoryParentsOnly;
}
