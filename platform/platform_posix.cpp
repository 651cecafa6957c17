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

int PlatformRemoveFile(const char* path)
{
    HostPath host;
    ToHostPath(path, &host);
    struct stat info;
    if (lstat(host.text, &info) == 0 && IsReadOnly(info))
    {
        errno = EACCES;
        return -1;
    }
    // Files only: removing a folder fails, as it does on Windows.
    return unlink(host.text);
}

FILE* PlatformOpenShared(const char* path, const char* mode, ShareKind shareKind)
{
    (void)shareKind; // POSIX has no share restrictions
    return PlatformOpenFile(path, mode);
}

FILE* PlatformOpenFile(const char* path, const char* mode)
{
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
} // namespace

namespace
{
int FileDescriptor(PlatformFile* file)
{
    return (int)(intptr_t)file - 1;
}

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

PathKind PlatformPathKind(const char* path)
{
    HostPath host;
    ToHostPath(path, &host);
    struct stat info;
    if (host.text[0] == 0 || lstat(host.text, &info) != 0)
        return kPathNothing;
    if (S_ISLNK(info.st_mode))
        return kPathLink;
    return S_ISDIR(info.st_mode) ? kPathFolder : kPathFile;
}

PlatformFile* PlatformCreateNewFile(const char* path, uint32_t* error)
{
    HostPath host;
    ToHostPath(path, &host);
    int fd = open(host.text, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        *error = ErrorFromErrno(errno);
        return nullptr;
    }
    *error = kErrorSuccess;
    return (PlatformFile*)(intptr_t)(fd + 1);
}

int32_t PlatformWriteFile(PlatformFile* file, const void* bytes, int32_t count)
{
    int fd = FileDescriptor(file);
    int32_t done = 0;
    while (done < count)
    {
        ssize_t n = write(fd, (const char*)bytes + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (int32_t)n;
    }
    return done;
}

bool PlatformCloseFile(PlatformFile* file, bool setTime, uint32_t dosDateTime)
{
    int fd = FileDescriptor(file);
    struct timespec times[2];
    if (setTime && ModifiedTimesFromDos(dosDateTime, times))
        futimens(fd, times);
    return close(fd) == 0;
}

void PlatformSetFolderTimeFromDos(const char* path, uint32_t dosDateTime)
{
    HostPath host;
    ToHostPath(path, &host);
    struct timespec times[2];
    if (ModifiedTimesFromDos(dosDateTime, times))
        utimensat(AT_FDCWD, host.text, times, AT_SYMLINK_NOFOLLOW);
}

void PlatformSetFileTimeFromDos(const char* path, uint32_t dosDateTime)
{
    HostPath host;
    ToHostPath(path, &host);
    struct stat info;
    // As the system's open for writing: the file must exist and be writable.
    if (stat(host.text, &info) != 0 || S_ISDIR(info.st_mode) || IsReadOnly(info))
        return;
    time_t modified;
    if (!DosDateTimeToUnix(dosDateTime, &modified))
        return;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = modified;
    times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, host.text, times, 0);
}

void PlatformSetFileAttributes(const char* path, uint32_t attributes)
{
    HostPath host;
    ToHostPath(path, &host);
    struct stat info;
    if (stat(host.text, &info) != 0)
        return;
    mode_t mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode))
        return;
    if (attributes & kAttributeReadOnly)
        mode &= ~(mode_t)(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    chmod(host.text, mode);
}

void* PlatformAllocZero(size_t size)
{
    return calloc(1, size);
}

void PlatformFree(void* block)
{
    free(block);
}
