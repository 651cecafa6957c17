// Small operations on 8-bit path strings held in 260-byte buffers.
#pragma once
#include <stdint.h>

enum
{
    kPathBufferSize = 260,
};

// Appends '\' to a non-empty path whose last character is not '\'.
void AppendBackslash(char* path);
// 2 when the path's attributes cannot be read, else 0.
int PathMissing(const char* path);
// Index just after the last '\' or '/', 0 when there is none.
uint16_t FileNameOffset(const char* path);
// Cuts at the last '\'; a '\' at index 2 stays; no '\' leaves the path empty.
void TruncateAtLastBackslash(char* path);
// Cuts at the last '\' or '/'; the separator stays only as "X:\".
void TruncateAtLastSeparator(char* path);
// 0 created; 2 not created (also: exists, or the parent chain got too short);
// 3 every missing parent was created but the directory itself failed.
int CreateDirectoryTree(const char* path);
