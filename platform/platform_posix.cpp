// POSIX implementation of the system layer, for the host build: backslashes
// become slashes at the boundary and the names' Windows-1252 bytes the host's
// UTF-8 (as Windows' ANSI calls turn them into UTF-16), and the read-only
// attribute is the owner's write permission.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/code_page.h"
#include "platform/platform.h"

namespace
{
// Host form of a system path: '\' becomes '/', and a byte of the code page
// its UTF-8 form. Paths are limited to 259 characters by their callers; a
// longer one is cut, and then fails.
struct HostPath
{
    char text[1024];
};
static_assert(sizeof(HostPath::text) > 259 * kUtf8BytesPerAnsiByte,
              "a path of 259 characters fits in UTF-8");

void ToHostPath(const char* path, HostPath* out)
{
    const size_t kRoom = sizeof out->text - kUtf8BytesPerAnsiByte;
    size_t n = 0;
    for (size_t i = 0; path[i] && n < kRoom; ++i)
    {
        if (path[i] == '\\')
            out->text[n++] = '/';
        else
            n += (size_t)Utf8OfAnsiByte((uint8_t)path[i], out->text + n);
    }
    out->text[n] = 0;
}

bool IsReadOnly(const struct stat& info)
{
    return !S_ISDIR(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
}
} // namespace

uint32_t PlatformGetFileAttributes(const char* path)
{
    HostPath host;
    ToHostPath(path, &host);
    struct stat info;
    if (host.text[0] == 0 || stat(host.text, &info) != 0)
        return kInvalidFileAttributes;
    uint32_t attributes = S_ISDIR(info.st_mode) ? (uint32_t)kAttributeDirectory : 0x20u;
    if (IsReadOnly(info))
        attributes |= kAttributeReadOnly;
    return attributes;
}

uint32_t PlatformCreateDirectory(const char* path)
{
    HostPath host;
    ToHostPath(path, &host);
    if (mkdir(host.text, 0777) == 0)
        return kErrorSuccess;
    switch (errno)
    {
    case ENOENT:
        return kErrorPathNotFound;
    case EEXIST:
        return kErrorAlreadyExists;
    case EACCES:
    case EPERM:
    case EROFS:
        return kErrorAccessDenied;
    default:
        return kErrorPathNotFound + 1000;
    }
}

FILE* PlatformOpenShared(const char* path, const char* mode, ShareKind shareKind)
{
    (void)shareKind; // POSIX has no share restrictions
    // A read-only file cannot be opened for writing, as on Windows.
    HostPath host;
    ToHostPath(path, &host);
    bool writes = strpbrk(mode, "wa+") != nullptr;
    struct stat info;
    if (stat(host.text, &info) == 0)
    {
        if (S_ISDIR(info.st_mode) || (writes && IsReadOnly(info)))
        {
            errno = S_ISDIR(info.st_mode) ? EISDIR : EACCES;
            return nullptr;
        }
    }
    return fopen(host.text, mode);
}

namespace
{
// MS-DOS date and time to seconds since the epoch, read as local time; false
// for values that are no valid MS-DOS date and time.
bool DosDateTimeToUnix(uint32_t dosDateTime, time_t* out)
{
    unsigned date = dosDateTime >> 16;
    unsigned time = dosDateTime & 0xFFFF;
    unsigned day = date & 31, month = (date >> 5) & 15, year = (date >> 9) + 1980;
    unsigned second = (time & 31) * 2, minute = (time >> 5) & 63, hour = time >> 11;
    if (day == 0 || month == 0 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return false;
    static const unsigned char kDaysInMonth[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDaysInMonth[month - 1] || (month == 2 && day == 29 && !leap))
        return false;
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    parts.tm_year = (int)year - 1900;
    parts.tm_mon = (int)month - 1;
    parts.tm_mday = (int)day;
    parts.tm_hour = (int)hour;
    parts.tm_min = (int)minute;
    parts.tm_sec = (int)second;
    parts.tm_isdst = -1;
    time_t value = mktime(&parts);
    if (value == (time_t)-1)
        return false;
    *out = value;
    return true;
}

// A file's permissions with the read-only attribute applied: no write
// permission for anyone, or the owner's back.
mode_t ModeWithAttributes(mode_t mode, uint32_t attributes)
{
    mode &= 07777;
    if (attributes & kAttributeReadOnly)
        return mode & ~(mode_t)(S_IWUSR | S_IWGRP | S_IWOTH);
    return mode | S_IWUSR;
}
} // namespace

namespace
{
uint32_t ErrorFromErrno(int error)
{
    switch (error)
    {
    case EEXIST:
        return kErrorFileExists;
    case ENOENT:
    case ENOTDIR:
        return kErrorPathNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return kErrorDiskFull;
    default:
        return kErrorAccessDenied;
    }
}

// The times to set for a last-write time from an MS-DOS value (the access
// time stays); false for an invalid value.
bool ModifiedTimesFromDos(uint32_t dosDateTime, struct timespec* times)
{
    time_t modified;
    if (!DosDateTimeToUnix(dosDateTime, &modified))
        return false;
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = modified;
    times[1].tv_nsec = 0;
    return true;
}
} // namespace

// A held folder: its descriptor, what it is on the disk, and where it was
// opened: the target folder by its host path, every other one by its name
// in its parent.
struct PlatformFolder
{
    int fd;
    dev_t device;
    ino_t inode;
    PlatformFolder* parent; // null for the target folder
    char name[sizeof(HostPath)];
};

struct PlatformFile
{
    int fd;
    PlatformFolder* folder;
    char name[sizeof(HostPath)];
};

namespace
{
// The host form of a name of one component (no separators are in it): its
// bytes of the code page in UTF-8, as whole paths are turned.
bool CopyComponent(const char* name, char* out)
{
    if (name[0] == 0 || strchr(name, '/') || strchr(name, '\\'))
        return false;
    HostPath host;
    ToHostPath(name, &host);
    size_t length = strlen(host.text);
    if (length >= sizeof(HostPath) - kUtf8BytesPerAnsiByte)
        return false;
    memcpy(out, host.text, length + 1);
    return true;
}

bool SameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `folder` is still what its parent holds under its name (the target
// folder: what its path names), and so for every folder above it.
bool FolderInPlace(const PlatformFolder* folder)
{
    for (; folder; folder = folder->parent)
    {
        struct stat there;
        int found = folder->parent
                        ? fstatat(folder->parent->fd, folder->name, &there, AT_SYMLINK_NOFOLLOW)
                        : stat(folder->name, &there);
        if (found != 0 || !S_ISDIR(there.st_mode) || there.st_dev != folder->device ||
            there.st_ino != folder->inode)
            return false;
    }
    return true;
}

PlatformFolder* NewFolder(int fd, PlatformFolder* parent, const char* name)
{
    struct stat info;
    PlatformFolder* folder = nullptr;
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        folder = (PlatformFolder*)calloc(1, sizeof(PlatformFolder));
    if (!folder)
    {
        close(fd);
        return nullptr;
    }
    folder->fd = fd;
    folder->device = info.st_dev;
    folder->inode = info.st_ino;
    folder->parent = parent;
    strcpy(folder->name, name);
    return folder;
}

// Opens the folder `name` inside `parent` without following a link; what is
// there when it cannot.
int OpenSubfolder(const PlatformFolder* parent, const char* name, FolderOpen* failure)
{
    int fd = openat(parent->fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        return fd;
    struct stat there;
    if (fstatat(parent->fd, name, &there, AT_SYMLINK_NOFOLLOW) != 0)
        *failure = errno == ENOENT ? kFolderMissing : kFolderBlocked;
    else
        *failure = S_ISLNK(there.st_mode) ? kFolderLink : kFolderBlocked;
    return -1;
}
} // namespace

PlatformFolder* PlatformHoldFolder(const char* path)
{
    HostPath host;
    ToHostPath(path, &host);
    int fd = open(host.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return NewFolder(fd, nullptr, host.text);
}

PlatformFolder* PlatformHoldSubfolder(PlatformFolder* parent, const char* name, bool create,
                                      FolderOpen* result)
{
    char component[sizeof(HostPath)];
    *result = kFolderBlocked;
    if (!CopyComponent(name, component))
        return nullptr;
    bool created = false;
    if (create)
    {
        // mkdirat makes nothing where anything is, a link included.
        if (mkdirat(parent->fd, component, 0777) == 0)
            created = true;
        else if (errno != EEXIST)
            return nullptr;
    }
    FolderOpen failure = kFolderBlocked;
    int fd = OpenSubfolder(parent, component, &failure);
    if (fd < 0)
    {
        *result = create && failure == kFolderMissing ? kFolderBlocked : failure;
        return nullptr;
    }
    PlatformFolder* folder = NewFolder(fd, parent, component);
    if (folder)
        *result = created ? kFolderCreated : kFolderOpened;
    return folder;
}

void PlatformReleaseFolder(PlatformFolder* folder)
{
    if (!folder)
        return;
    close(folder->fd);
    free(folder);
}

bool PlatformFolderInPlace(PlatformFolder* folder)
{
    return FolderInPlace(folder);
}

FolderOpen PlatformSetFolderTimeIn(PlatformFolder* parent, const char* name, uint32_t dosDateTime)
{
    char component[sizeof(HostPath)];
    if (!CopyComponent(name, component))
        return kFolderBlocked;
    FolderOpen result = kFolderBlocked;
    int fd = OpenSubfolder(parent, component, &result);
    if (fd < 0)
        return result;
    struct timespec times[2];
    if (ModifiedTimesFromDos(dosDateTime, times))
        futimens(fd, times);
    close(fd);
    return kFolderOpened;
}

FileRemoval PlatformRemoveFileIn(PlatformFolder* folder, const char* name, bool readOnlyToo)
{
    char component[sizeof(HostPath)];
    if (!CopyComponent(name, component))
        return kRemovalFailed;
    struct stat there;
    if (fstatat(folder->fd, component, &there, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? kRemovalNothing : kRemovalFailed;
    if (S_ISLNK(there.st_mode))
        return kRemovalLink;
    if (S_ISDIR(there.st_mode))
        return kRemovalFolder;
    // Removing a name takes no right on the file itself; the read-only
    // attribute stands for the owner's write permission, and keeps the file
    // as it does on Windows. unlinkat follows nothing: at worst it removes
    // what was put at the name meanwhile, inside this folder.
    if (IsReadOnly(there) && !readOnlyToo)
        return kRemovalFailed;
    return unlinkat(folder->fd, component, 0) == 0 ? kRemovalDone : kRemovalFailed;
}

PlatformFile* PlatformCreateFileIn(PlatformFolder* folder, const char* name, uint32_t* error)
{
    PlatformFile* file = (PlatformFile*)calloc(1, sizeof(PlatformFile));
    if (!file || !CopyComponent(name, file->name))
    {
        free(file);
        *error = kErrorAccessDenied;
        return nullptr;
    }
    int fd = openat(folder->fd, file->name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0666);
    if (fd < 0)
    {
        *error = ErrorFromErrno(errno);
        free(file);
        return nullptr;
    }
    file->fd = fd;
    file->folder = folder;
    *error = kErrorSuccess;
    return file;
}

int32_t PlatformWriteFile(PlatformFile* file, const void* bytes, int32_t count)
{
    int32_t done = 0;
    while (done < count)
    {
        ssize_t n = write(file->fd, (const char*)bytes + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (int32_t)n;
    }
    return done;
}

bool PlatformFileInPlace(PlatformFile* file)
{
    struct stat own, there;
    return fstat(file->fd, &own) == 0 &&
           fstatat(file->folder->fd, file->name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(there.st_mode) && SameObject(own, there) && FolderInPlace(file->folder);
}

void PlatformSetFileTime(PlatformFile* file, uint32_t dosDateTime)
{
    struct timespec times[2];
    if (ModifiedTimesFromDos(dosDateTime, times))
        futimens(file->fd, times);
}

void PlatformSetFileAttributesOf(PlatformFile* file, uint32_t attributes)
{
    struct stat info;
    if (fstat(file->fd, &info) == 0)
        fchmod(file->fd, ModeWithAttributes(info.st_mode, attributes));
}

bool PlatformCloseFile(PlatformFile* file)
{
    bool closed = close(file->fd) == 0;
    if (!closed)
        PlatformRemoveFileIn(file->folder, file->name, true);
    free(file);
    return closed;
}

void PlatformDiscardFile(PlatformFile* file)
{
    // The name goes only while it is still this file's.
    struct stat own, there;
    if (fstat(file->fd, &own) == 0 &&
        fstatat(file->folder->fd, file->name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameObject(own, there))
        unlinkat(file->folder->fd, file->name, 0);
    close(file->fd);
    free(file);
}

void PlatformSetFileAttributes(const char* path, uint32_t attributes)
{
    HostPath host;
    ToHostPath(path, &host);
    struct stat info;
    if (stat(host.text, &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
        return;
    chmod(host.text, ModeWithAttributes(info.st_mode, attributes));
}

void* PlatformAllocZero(size_t size)
{
    return calloc(1, size);
}

void PlatformFree(void* block)
{
    free(block);
}
