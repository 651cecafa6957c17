// The thin system layer under the portable code. One implementation calls the
// Windows services; the other maps them onto POSIX for the host build.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Windows error codes that callers examine.
enum
{
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorAccessDenied = 5,
    kErrorFileExists = 80,
    kErrorDiskFull = 112,
    kErrorAlreadyExists = 183,
};

enum
{
    kInvalidFileAttributes = 0xFFFFFFFFu,
    kAttributeReadOnly = 0x01,
    kAttributeDirectory = 0x10,
};

// File attributes, kInvalidFileAttributes when they cannot be read.
uint32_t PlatformGetFileAttributes(const char* path);
// 0 on success, else the Windows error code (kErrorPathNotFound when a parent is missing).
uint32_t PlatformCreateDirectory(const char* path);
// Read-only files cannot be removed, as on Windows. 0 on success.
int PlatformRemoveFile(const char* path);
// What an open file denies others.
enum ShareKind
{
    kShareDenyRead = 0,
    kShareDenyWrite = 1,
    kShareDenyNone = 2,
};
FILE* PlatformOpenShared(const char* path, const char* mode, ShareKind shareKind);
// Plain open; a read-only file cannot be opened for writing, as on Windows.
FILE* PlatformOpenFile(const char* path, const char* mode);

// Sets the last-write time of an existing, writable file from an MS-DOS date
// (high 16 bits) and time (low 16 bits) in local time; creation and last-access
// times stay. An invalid MS-DOS value leaves the time as it was.
void PlatformSetFileTimeFromDos(const char* path, uint32_t dosDateTime);
void PlatformSetFileAttributes(const char* path, uint32_t attributes);

// What is at a path, without following a link at its end. A link is a
// symbolic link, or on Windows any reparse point (a junction, say).
enum PathKind
{
    kPathNothing,
    kPathFolder,
    kPathFile,
    kPathLink,
};
PathKind PlatformPathKind(const char* path);

// A file being written, from PlatformCreateNewFile to PlatformCloseFile.
struct PlatformFile;
// Creates a file for writing where nothing is yet (nothing is followed or
// replaced); null with the system's error code otherwise (kErrorFileExists
// when something is at the path).
PlatformFile* PlatformCreateNewFile(const char* path, uint32_t* error);
// The bytes written: fewer than `count` when writing failed (a full disk).
int32_t PlatformWriteFile(PlatformFile* file, const void* bytes, int32_t count);
// Sets the last-write time from an MS-DOS date and time in local time (an
// invalid value leaves it) when `setTime`, and closes the file. False when
// the close reported a failure (data that did not reach the disk); the file
// is closed either way.
bool PlatformCloseFile(PlatformFile* file, bool setTime, uint32_t dosDateTime);
// A folder's last-write time from an MS-DOS date and time; quietly nothing
// where the system does not allow it.
void PlatformSetFolderTimeFromDos(const char* path, uint32_t dosDateTime);

// The disk that holds the existing folder `folder`: the bytes free there for
// this process (quotas counted) and its allocation unit, which every file's
// size is rounded up to; false when the system cannot tell.
bool PlatformDiskSpace(const char* folder, uint64_t* freeBytes, uint32_t* unitBytes);
// Test builds (CORVANE_TEST_HOOKS) only: when set, answers in place of the
// system, so that tests can show a full disk.
extern bool (*PlatformDiskSpaceHook)(const char* folder, uint64_t* freeBytes, uint32_t* unitBytes);
// The size of the plain file at `path`, a link at its end not followed;
// false when there is none.
bool PlatformFileSize(const char* path, uint64_t* size);

// Zero-filled memory; null when none can be had.
void* PlatformAllocZero(size_t size);
void PlatformFree(void* block);
