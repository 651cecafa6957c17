// Writing archives that the setup program reads: the marker block, a main
// header and one file header per folder and file, with stored or compressed,
// optionally solid and encrypted, data.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "extract/format.h"

namespace pack
{

struct SourceEntry
{
    std::string name; // relative path, '\' separated, 8-bit (Windows-1252)
    bool isDirectory = false;
    uint32_t dosTime = 0;      // FTIME: MS-DOS date << 16 | MS-DOS time, local time
    uint32_t attributes = kAttrArchive; // ATTR
    // The bytes: read from the host file `sourcePath` (UTF-8), which holds
    // `sourceSize` bytes, when it is set; else `data`.
    std::string sourcePath;
    uint64_t sourceSize = 0;
    std::vector<uint8_t> data;
    uint64_t Size() const
    {
        return sourcePath.empty() ? data.size() : sourceSize;
    }
};

struct WriteOptions
{
    int level = 0; // 0 store, 1 fastest .. 5 best
    bool solid = false;
    // Data that looks sampled (sound, the pixels of uncompressed images) goes
    // as multimedia data where that is smaller; else everything is LZ data.
    bool multimedia = true;
    bool encrypt = false;
    std::string password;
};

// What became of one entry.
struct WrittenEntry
{
    std::string name;
    uint8_t method = kMethodStored;
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
};

// Called as the input is consumed, with the bytes consumed so far.
using ProgressCallback = std::function<void(uint64_t bytesDone)>;

// Where an archive is written: appended at its end; a file header is
// written again once its entry's sizes are known, and an entry that is
// stored after all is written again from its start.
class ArchiveOutput
{
  public:
    virtual ~ArchiveOutput() = default;
    virtual bool Append(const uint8_t* bytes, size_t count) = 0;
    virtual bool Overwrite(uint64_t offset, const uint8_t* bytes, size_t count) = 0;
    // Drops everything from `size` on; appending goes on there.
    virtual bool Cut(uint64_t size) = 0;
    // Bytes written (the archive's end).
    virtual uint64_t Size() const = 0;
};

// An archive held in memory.
class MemoryOutput : public ArchiveOutput
{
  public:
    bool Append(const uint8_t* bytes, size_t count) override;
    bool Overwrite(uint64_t offset, const uint8_t* bytes, size_t count) override;
    bool Cut(uint64_t size) override;
    uint64_t Size() const override
    {
        return bytes.size();
    }
    std::vector<uint8_t> bytes;
};

// The largest archive (with whatever goes in front of it in its file) that
// the setup program reads: positions are signed 32-bit.
const uint64_t kLargestSetupFile = 0x7FFFFFFFu;

// The archive's size when no entry shrinks: its largest possible size.
uint64_t LargestArchiveSize(const std::vector<SourceEntry>& entries, const WriteOptions& options);

// Writes the archive, from the marker block on, to `output`: the entries'
// bytes read in pieces, never whole. False with a message when a file cannot
// be read or changed while it was read, or the output fails.
bool WriteArchive(const std::vector<SourceEntry>& entries, const WriteOptions& options,
                  ArchiveOutput* output, std::string* error,
                  std::vector<WrittenEntry>* written = nullptr,
                  const ProgressCallback& progress = nullptr);

// The whole archive in memory, in `archive`. False with WriteArchive's
// message when it fails (an entry that cannot be read, or is too large).
bool BuildArchive(const std::vector<SourceEntry>& entries, const WriteOptions& options,
                  std::vector<uint8_t>* archive, std::string* error,
                  std::vector<WrittenEntry>* written = nullptr,
                  const ProgressCallback& progress = nullptr);

// Standard CRC-32 (reflected 0xEDB88320, complemented), `crc` the value of
// the bytes before; over the table of extract/checksum.
uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t crc = 0);

// Main header, file header and end block bytes, with HEAD_CRC filled in.
// With `promiseEndBlock` the main header carries the writer's extension that
// tells readers the archive ends in an end block.
std::vector<uint8_t> MainHeaderBytes(uint16_t flags, bool promiseEndBlock = false);
std::vector<uint8_t> EndBlockBytes();
struct FileHeaderFields
{
    uint16_t flags = kFlagHasAddSize;
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
    uint8_t hostOs = kHostWin32;
    uint32_t fileCrc = 0;
    uint32_t dosTime = 0;
    uint8_t unpackVersion = kUnpackVersionMax;
    uint8_t method = kMethodStored;
    uint32_t attributes = kAttrArchive;
    std::string name;
};
std::vector<uint8_t> FileHeaderBytes(const FileHeaderFields& fields);

// Why the extractor would refuse this name (empty when it would not).
std::string EntryNameProblem(const std::string& name);

} // namespace pack
