#include "tools/mksetup/output_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "extract/extract.h"
#include "pack/windows_names.h"

namespace mksetup
{
namespace
{
// Writes go out in pieces of this size.
const size_t kWriteBufferBytes = 1 << 20;

// The temporary files that a signal handler removes: fixed slots, which the
// handler reads without taking memory.
const int kCleanupSlots = 4;
const size_t kCleanupPathSize = 4096;
char gCleanupPaths[kCleanupSlots][kCleanupPathSize];

void RegisterForCleanup(const std::string& path)
{
    for (char* slot : gCleanupPaths)
    {
        if (slot[0] == 0 && path.size() < kCleanupPathSize)
        {
            std::memcpy(slot, path.c_str(), path.size() + 1);
            return;
        }
    }
}

void UnregisterFromCleanup(const std::string& path)
{
    for (char* slot : gCleanupPaths)
        if (path == slot)
            slot[0] = 0;
}

bool IsSeparator(char c)
{
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}
} // namespace

std::string FolderOf(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1]))
        --end;
    if (end == 0)
        return ".";
    std::string folder = path.substr(0, end);
    while (folder.size() > 1 && IsSeparator(folder.back()))
        folder.pop_back();
    return folder;
}

std::string LeafOf(const std::string& path)
{
    size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1]))
        --end;
    return path.substr(end);
}

#if defined(_WIN32)
namespace
{
// The path the system resolves `path` to, links followed; empty when it
// cannot be opened.
std::string FinalPathOf(const std::string& path)
{
    HANDLE handle = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return "";
    char final[kCleanupPathSize];
    DWORD length = GetFinalPathNameByHandleA(handle, final, sizeof final, 0);
    CloseHandle(handle);
    return length > 0 && length < sizeof final ? std::string(final, length) : "";
}

// Whether the name `path` leads elsewhere than the entry of its folder:
// under Wine a host link to a file shows as a plain file without the
// reparse-point attribute, and writing through it would replace what it
// names; its final path is then not its folder's and its own name.
bool LeadsElsewhere(const std::string& path)
{
    std::string file = FinalPathOf(path), folder = FinalPathOf(FolderOf(path));
    if (file.empty() || folder.empty())
        return false;
    if (folder.back() != '\\')
        folder += '\\';
    return lstrcmpiA(file.c_str(), (folder + LeafOf(path)).c_str()) != 0;
}
} // namespace

std::string OutputPathProblem(const std::string& path)
{
    // A device name opens the device wherever it stands.
    std::string leaf = LeafOf(path);
    if (CheckEntryName(leaf.c_str()) == kNameDevice)
        return path + " names a device; mksetup writes only regular files";
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "";
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (!(attributes & FILE_ATTRIBUTE_DIRECTORY) && LeadsElsewhere(path)))
        return path + " is a link; give the path of the file itself";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return path + " is a folder; give the setup file's name";
    return "";
}

std::string InputFileProblem(const std::string& path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return "cannot open " + path + ": no such file";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return path + " is a folder, not a file";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "cannot open " + path +
               (GetLastError() == ERROR_ACCESS_DENIED
                    ? std::string(": access denied")
                    : ": system error " + std::to_string(GetLastError()));
    DWORD type = GetFileType(file);
    CloseHandle(file);
    if (type != FILE_TYPE_DISK)
        return path +
               " is not a regular file (a pipe or a device): mksetup reads files it can seek in";
    return "";
}

bool SameFile(const std::string& a, const std::string& b)
{
    auto identity = [](const std::string& path, BY_HANDLE_FILE_INFORMATION* info)
    {
        HANDLE file =
            CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        bool got = GetFileInformationByHandle(file, info) != 0;
        CloseHandle(file);
        return got;
    };
    BY_HANDLE_FILE_INFORMATION x, y;
    return identity(a, &x) && identity(b, &y) && x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

std::string RunningProgramPath()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}
#else
std::string OutputPathProblem(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "";
    if (S_ISREG(info.st_mode))
        return "";
    if (S_ISLNK(info.st_mode))
        return path + " is a symbolic link; give the path of the file itself";
    if (S_ISDIR(info.st_mode))
        return path + " is a folder; give the setup file's name";
    if (S_ISFIFO(info.st_mode))
        return path + " is a named pipe; mksetup writes only regular files";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return path + " is a device; mksetup writes only regular files";
    return path + " is not a regular file; mksetup writes only regular files";
}

std::string InputFileProblem(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return path + " is a folder, not a file";
    if (!S_ISREG(info.st_mode))
        return path +
               " is not a regular file (a pipe or a device): mksetup reads files it can seek in";
    if (access(path.c_str(), R_OK) != 0)
        return "cannot open " + path + ": " + std::strerror(errno);
    return "";
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat x, y;
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

std::string RunningProgramPath()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 && (size_t)n < sizeof path ? std::string(path, (size_t)n) : std::string();
}
#endif

bool SystemPath(const std::string& path, std::string* system, std::string* error)
{
#if defined(_WIN32)
    *system = path;
    (void)error;
    return true;
#else
    std::string problem;
    if (path.find('\\') != std::string::npos)
        problem = "the path holds a backslash, which the extraction takes for a folder separator";
    else if (pack::StoredNameFromUtf8(path, system, &problem))
        return true;
    *error = path +
             " cannot be given to the setup program's extraction, which takes paths in "
             "Windows-1252 as Windows' ANSI calls do: " +
             problem;
    return false;
#endif
}

TemporaryFile::~TemporaryFile()
{
    Remove();
}

void TemporaryFile::Fail(const std::string& what)
{
    if (error_.empty())
        error_ = "cannot " + what + " " + path_ + ": " +
#if defined(_WIN32)
                 "system error " + std::to_string(GetLastError());
#else
                 std::strerror(errno);
#endif
}

bool TemporaryFile::Create(const std::string& target, std::string* error)
{
    std::string folder = FolderOf(target);
    std::string base = folder + (folder == "/" ? "" : "/") + "." + LeafOf(target) + ".";
#if defined(_WIN32)
    unsigned long process = GetCurrentProcessId();
#else
    unsigned long process = (unsigned long)getpid();
#endif
    // A name no other file has: created only if it is new.
    const int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt)
    {
        path_ = base + std::to_string(process) + "-" + std::to_string(attempt) + ".tmp";
#if defined(_WIN32)
        HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            handle_ = file;
            RegisterForCleanup(path_);
            return true;
        }
        if (GetLastError() == ERROR_FILE_EXISTS)
            continue;
        *error = "cannot create a file in " + folder + " (system error " +
                 std::to_string(GetLastError()) + ")";
#else
        fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0)
        {
            RegisterForCleanup(path_);
            return true;
        }
        if (errno == EEXIST)
            continue;
        *error = "cannot create a file in " + folder + ": " + std::strerror(errno);
#endif
        path_.clear();
        return false;
    }
    *error = "cannot find a free temporary name in " + folder;
    path_.clear();
    return false;
}

bool TemporaryFile::WriteAt(uint64_t offset, const uint8_t* bytes, size_t count)
{
    while (count > 0)
    {
#if defined(_WIN32)
        OVERLAPPED at = {};
        at.Offset = (DWORD)offset;
        at.OffsetHigh = (DWORD)(offset >> 32);
        DWORD piece = (DWORD)std::min<size_t>(count, 1u << 30), done = 0;
        if (!WriteFile((HANDLE)handle_, bytes, piece, &done, &at) || done == 0)
        {
            Fail("write");
            return false;
        }
#else
        ssize_t done = pwrite(fd_, bytes, count, (off_t)offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
        {
            if (done == 0)
                errno = ENOSPC;
            Fail("write");
            return false;
        }
#endif
        offset += (uint64_t)done;
        bytes += done;
        count -= (size_t)done;
    }
    return true;
}

bool TemporaryFile::Flush()
{
    if (!error_.empty())
        return false;
    if (buffered_ == 0)
        return true;
    if (!WriteAt(written_, (const uint8_t*)buffer_.data(), buffered_))
        return false;
    written_ += buffered_;
    buffered_ = 0;
    return true;
}

bool TemporaryFile::Append(const uint8_t* bytes, size_t count)
{
    if (!error_.empty())
        return false;
    if (buffer_.size() < kWriteBufferBytes)
        buffer_.resize(kWriteBufferBytes);
    while (count > 0)
    {
        size_t piece = std::min(count, kWriteBufferBytes - buffered_);
        std::memcpy(&buffer_[buffered_], bytes, piece);
        buffered_ += piece;
        bytes += piece;
        count -= piece;
        if (buffered_ == kWriteBufferBytes && !Flush())
            return false;
    }
    return true;
}

bool TemporaryFile::Overwrite(uint64_t offset, const uint8_t* bytes, size_t count)
{
    if (!error_.empty() || offset + count > Size())
        return false;
    // The part still in the buffer is changed there.
    if (offset + count > written_)
    {
        uint64_t from = std::max(offset, written_);
        size_t skip = (size_t)(from - offset);
        std::memcpy(&buffer_[(size_t)(from - written_)], bytes + skip, count - skip);
        count = skip;
    }
    return count == 0 || WriteAt(offset, bytes, count);
}

bool TemporaryFile::Cut(uint64_t size)
{
    if (!error_.empty() || size > Size())
        return false;
    if (size >= written_)
    {
        buffered_ = (size_t)(size - written_);
        return true;
    }
    buffered_ = 0;
#if defined(_WIN32)
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)size;
    if (!SetFilePointerEx((HANDLE)handle_, at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile((HANDLE)handle_))
#else
    if (ftruncate(fd_, (off_t)size) != 0)
#endif
    {
        Fail("shorten");
        return false;
    }
    written_ = size;
    return true;
}

bool TemporaryFile::Close()
{
    bool flushed = Flush();
#if defined(_WIN32)
    if (handle_)
    {
        if (flushed && !FlushFileBuffers((HANDLE)handle_))
            Fail("write");
        if (!CloseHandle((HANDLE)handle_))
            Fail("close");
        handle_ = nullptr;
    }
#else
    if (fd_ >= 0)
    {
        // What was written is on the disk before the file takes the
        // target's name.
        if (flushed && fsync(fd_) != 0)
            Fail("write");
        if (close(fd_) != 0)
            Fail("close");
        fd_ = -1;
    }
#endif
    std::string().swap(buffer_);
    return error_.empty();
}

bool TemporaryFile::MoveTo(const std::string& target, std::string* error)
{
#if defined(_WIN32)
    if (!MoveFileExA(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
    {
        *error = "cannot rename " + path_ + " to " + target + " (system error " +
                 std::to_string(GetLastError()) + ")";
        return false;
    }
#else
    if (std::rename(path_.c_str(), target.c_str()) != 0)
    {
        *error = "cannot rename " + path_ + " to " + target + ": " + std::strerror(errno);
        return false;
    }
#endif
    UnregisterFromCleanup(path_);
    path_.clear();
    return true;
}

void TemporaryFile::Remove()
{
#if defined(_WIN32)
    if (handle_)
    {
        CloseHandle((HANDLE)handle_);
        handle_ = nullptr;
    }
#else
    if (fd_ >= 0)
    {
        close(fd_);
        fd_ = -1;
    }
#endif
    if (path_.empty())
        return;
    std::remove(path_.c_str());
    UnregisterFromCleanup(path_);
    path_.clear();
}

namespace
{
#if defined(_WIN32)
BOOL WINAPI RemoveOnConsoleEvent(DWORD)
{
    for (const char* slot : gCleanupPaths)
        if (slot[0])
            DeleteFileA(slot);
    return FALSE; // the default handler ends the process
}
#else
void RemoveAndReraise(int signal)
{
    for (const char* slot : gCleanupPaths)
        if (slot[0])
            unlink(slot);
    std::signal(signal, SIG_DFL);
    raise(signal);
}
#endif
} // namespace

void InstallCleanupHandlers()
{
#if defined(_WIN32)
    SetConsoleCtrlHandler(RemoveOnConsoleEvent, TRUE);
#else
    // A signal ignored when the tool started (nohup, a background job)
    // stays ignored.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        if (std::signal(signal, SIG_IGN) != SIG_IGN)
            std::signal(signal, RemoveAndReraise);
    // A write past the file-size limit fails with an error, which removes
    // the file, instead of ending the process with it in place.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

bool IsFolder(const std::string& path)
{
#if defined(_WIN32)
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

} // namespace mksetup
