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

// File attributes, kInvalidFileAttributes when they cannot be read. By path:
// for the target folder before a run and for tests, never inside a run.
uint32_t PlatformGetFileAttributes(const char* path);
// 0 on success, else the Windows error code (kErrorPathNotFound when a parent is missing).
uint32_t PlatformCreateDirectory(const char* path);
// What an open file denies others.
enum ShareKind
{
    kShareDenyRead = 0,
    kShareDenyWrite = 1,
    kShareDenyNone = 2,
};
FILE* PlatformOpenShared(const char* path, const char* mode, ShareKind shareKind);
// By path, as PlatformGetFileAttributes.
void PlatformSetFileAttributes(const char* path, uint32_t attributes);

// ------------------------------------------------------------------ inside a target folder
//
// Everything an extraction makes, replaces or stamps is reached through
// folders held open, one name at a time, never by a path: a folder renamed or
// swapped for a link meanwhile leads nowhere else. A name that is a link (a
// symbolic link, or on Windows any reparse point such as a junction) is not
// followed. On Windows a held folder, and a file being written, cannot be
// renamed or deleted by others while they are held; under Wine, whose share
// modes do not bind Unix processes and which shows a link to a file as a plain
// file and opens what it points at, every folder opened and every old file is
// checked to be at its own place, and so is each new file before its time and
// attributes are set.

// A folder held open.
struct PlatformFolder;

enum FolderOpen
{
    kFolderOpened,
    kFolderCreated,
    kFolderMissing, // only when not creating
    kFolderLink,    // a link at the name, or the folder is not at its place
    kFolderBlocked, // a file at the name, or it cannot be made or opened
};

// The target folder itself, by its path (links on the way are the caller's
// choice and followed); null when it cannot be opened.
PlatformFolder* PlatformHoldFolder(const char* path);
// The folder `name` (one component) inside `parent`, made first when missing
// and `create`; null unless *result is kFolderOpened or kFolderCreated.
PlatformFolder* PlatformHoldSubfolder(PlatformFolder* parent, const char* name, bool create,
                                      FolderOpen* result);
void PlatformReleaseFolder(PlatformFolder* folder);
// Whether the folder, and every held folder above it, is still at its place.
bool PlatformFolderInPlace(PlatformFolder* folder);
// Sets the last-write time of the folder `name` inside `parent` from an MS-DOS
// date (high 16 bits) and time (low 16 bits) in local time; an invalid value
// leaves it. kFolderOpened when the folder was there as itself.
FolderOpen PlatformSetFolderTimeIn(PlatformFolder* parent, const char* name, uint32_t dosDateTime);

enum FileRemoval
{
    kRemovalDone,
    kRemovalNothing, // nothing at the name
    kRemovalLink,    // a link at the name: left alone
    kRemovalFolder,  // a folder at the name: left alone
    kRemovalFailed,  // read-only (unless allowed), in use, or no right
};
// Deletes the file `name` inside `folder` (never what a link points at). A
// read-only file stays unless `readOnlyToo`; then its attribute is cleared
// first (not when another name shares the file) and set again if the
// deletion fails.
FileRemoval PlatformRemoveFileIn(PlatformFolder* folder, const char* name, bool readOnlyToo);

// A file being written, from PlatformCreateFileIn to PlatformCloseFile or
// PlatformDiscardFile. Its folder stays held meanwhile.
struct PlatformFile;
// Creates the file `name` inside `folder` where nothing is yet (nothing is
// followed or replaced); null with the system's error code otherwise
// (kErrorFileExists or kErrorAlreadyExists when something is at the name).
PlatformFile* PlatformCreateFileIn(PlatformFolder* folder, const char* name, uint32_t* error);
// The bytes written: fewer than `count` when writing failed (a full disk).
int32_t PlatformWriteFile(PlatformFile* file, const void* bytes, int32_t count);
// Whether the file is still at its name in its folder, and every held folder
// of its way at its own place.
bool PlatformFileInPlace(PlatformFile* file);
// The last-write time from an MS-DOS date and time in local time (an invalid
// value leaves it; creation and last-access times stay), and the attributes.
void PlatformSetFileTime(PlatformFile* file, uint32_t dosDateTime);
void PlatformSetFileAttributesOf(PlatformFile* file, uint32_t attributes);
// Closes the file. False when the close reported a failure (data that did not
// reach the disk): the file is then deleted where it stands.
bool PlatformCloseFile(PlatformFile* file);
// Deletes the file through its own handle and closes it.
void PlatformDiscardFile(PlatformFile* file);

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
