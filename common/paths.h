// Small operations on 8-bit path strings held in 260-byte buffers.
#pragma once
#include <stdint.h>

enum
{
    kPathBufferSize = 260,
};

// Appends '\' to a non-empty path whose last character is not '\'.
void AppendBackslash(char* path);
// kPathIsMissing when the path's attributes cannot be read (missing or
// unreadable alike), else 0.
enum
{
    kPathIsMissing = 2,
};
int PathMissing(const char* path);
// True for a full path: a drive letter, a colon and a backslash ("C:\..."),
// or a UNC path with a server and a share ("\\server\share..."; the device
// namespaces "\\.\" and "\\?\" are none). Anything else is relative to
// a current folder or drive.
bool IsFullPath(const char* path);
// Index just after the last '\' or '/', 0 when there is none.
uint16_t FileNameOffset(const char* path);
// Cuts at the last '\'; a '\' at index 2 stays; no '\' leaves the path empty.
void TruncateAtLastBackslash(char* path);
// Cuts at the last '\' or '/'; the separator stays only as "X:\".
void TruncateAtLastSeparator(char* path);
// Creates the directory and its missing parents (only backslashes separate
// levels). Parents created before a failure stay.
enum DirectoryTreeResult
{
    kDirectoryCreated = 0,
    // Not created: an error other than a missing parent (an existing
    // directory included), or the chain of parents reached a drive root.
    kDirectoryNotCreated = 2,
    // Every missing parent was created, the directory itself then failed.
    kDirectoryParentsOnly = 3,
};
int CreateDirectoryTree(const char* path);
