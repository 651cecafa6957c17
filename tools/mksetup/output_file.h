// The files mksetup reads and writes: what kind of thing a path names, the
// setup file written under a temporary name beside its target and renamed
// into place once checked, and the cleanup of such files when the tool is
// stopped.
#pragma once
#include <cstdint>
#include <string>

#include "pack/archive_writer.h"

namespace mksetup
{

// Why `path` cannot be the setup file written (empty when it can): it names
// a folder, a link, a device, a pipe or a socket. A path that does not
// exist yet is fine.
std::string OutputPathProblem(const std::string& path);

// Why `path` cannot be read as a file (empty when it can): missing, a
// folder, a pipe, a device.
std::string InputFileProblem(const std::string& path);

// A path of the command line as the setup program's extraction takes it
// (`ExtractPayload`: its system layer's 8-bit names): on Linux the UTF-8
// path in Windows-1252, which the host's layer turns back into UTF-8; on
// Windows the path as given (the ANSI code page). False with a message when
// a character has no place in the code page.
bool SystemPath(const std::string& path, std::string* system, std::string* error);

// Whether two paths name one file (the same file reached by two names
// included). False when either does not exist.
bool SameFile(const std::string& a, const std::string& b);
// Whether `path` is a folder (a link to one counts).
bool IsFolder(const std::string& path);

// The folder of a path ("." for a bare name), and its last component.
std::string FolderOf(const std::string& path);
std::string LeafOf(const std::string& path);

// A new file beside a target, written from start to end with headers patched
// in place; removed again unless it is moved onto its target. Removed too
// when the tool is stopped by a signal (Ctrl+C, a closed terminal).
class TemporaryFile : public pack::ArchiveOutput
{
  public:
    TemporaryFile() = default;
    ~TemporaryFile() override;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the file in the folder of `target`, named after it.
    bool Create(const std::string& target, std::string* error);
    bool Append(const uint8_t* bytes, size_t count) override;
    bool Overwrite(uint64_t offset, const uint8_t* bytes, size_t count) override;
    bool Cut(uint64_t size) override;
    uint64_t Size() const override
    {
        return written_ + buffered_;
    }
    // Writes out what is buffered, makes it durable and closes the file;
    // false (with the reason in Error()) when any write failed.
    bool Close();
    // Renames the closed file to `target`, replacing a regular file there.
    bool MoveTo(const std::string& target, std::string* error);
    // Removes the file now.
    void Remove();
    const std::string& path() const
    {
        return path_;
    }
    // The first write error, as the system tells it.
    const std::string& Error() const
    {
        return error_;
    }

  private:
    bool Flush();
    bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t count);
    void Fail(const std::string& what);

    std::string path_;
    std::string error_;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    uint64_t written_ = 0; // bytes in the file
    size_t buffered_ = 0;  // bytes behind them, not yet written
    std::string buffer_;
};

// Removes the temporary files of this process when a signal stops it, and
// lets a write past the file-size limit fail instead of ending the process.
void InstallCleanupHandlers();

// The path of the running program; empty when the system does not tell.
std::string RunningProgramPath();

} // namespace mksetup
