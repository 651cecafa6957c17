// Writing archives that the setup program reads: the marker block, a main
// header and one file header per folder and file, with stored or compressed,
// optionally solid and encrypted, data.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pack
{

struct SourceEntry
{
    std::string name; // relative path, '\' separated, 8-bit
    bool isDirectory = false;
    uint32_t dosTime = 0;      // FTIME: MS-DOS date << 16 | MS-DOS time, local time
    uint32_t attributes = 0x20; // ATTR
    std::vector<uint8_t> data;
};

struct WriteOptions
{
    int level = 0; // 0 store, 1 fastest .. 5 best
    bool solid = false;
    bool encrypt = false;
    std::string password;
};

// What became of one entry.
struct WrittenEntry
{
    std::string name;
    uint8_t method = 0x30;
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
};

// Called after each entry with the bytes of input consumed so far.
using ProgressCallback = std::function<void(uint64_t bytesDone)>;

// The whole archive, from the marker block on.
std::vector<uint8_t> BuildArchive(const std::vector<SourceEntry>& entries,
                                  const WriteOptions& options,
                                  std::vector<WrittenEntry>* written = nullptr,
                                  const ProgressCallback& progress = nullptr);

// Standard CRC-32 (reflected 0xEDB88320, complemented).
uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t crc = 0);

// Main header, file header and end block bytes, with HEAD_CRC filled in.
// With `promiseEndBlock` the main header carries the writer's extension that
// tells readers the archive ends in an end block.
std::vector<uint8_t> MainHeaderBytes(uint16_t flags, bool promiseEndBlock = false);
std::vector<uint8_t> EndBlockBytes();
struct FileHeaderFields
{
    uint16_t flags = 0x8000;
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
    uint8_t hostOs = 2;
    uint32_t fileCrc = 0;
    uint32_t dosTime = 0;
    uint8_t unpackVersion = 20;
    uint8_t method = 0x30;
    uint32_t attributes = 0x20;
    std::string name;
};
std::vector<uint8_t> FileHeaderBytes(const FileHeaderFields& fields);

// Why the extractor would refuse this name (empty when it would not).
std::string EntryNameProblem(const std::string& name);

} // namespace pack
