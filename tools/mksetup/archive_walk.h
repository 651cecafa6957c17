// Reading a setup file or archive with the setup program's own reader, for
// the tool's list and test commands.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "extract/context.h"

namespace mksetup
{

struct ContextDeleter
{
    void operator()(ExtractionContext* context) const { DestroyExtractionContext(context); }
};

struct OpenedArchive
{
    std::unique_ptr<ExtractionContext, ContextDeleter> context;
    int locateResult = 0;
    int32_t archiveOffset = -1; // file offset of the marker (or old signature)
    bool mainHeaderDamaged = false;
};

// Opens `path` (a regular file: the walk seeks) and locates its archive;
// false with a message when it cannot be read or holds no archive.
bool OpenArchive(const std::string& path, OpenedArchive* archive, std::string* error);
void CloseArchive(OpenedArchive* archive);

// What the walk meets: file headers (name read) and every other block.
struct WalkedBlock
{
    int32_t position;
    int32_t size; // header and data
    uint8_t type;
    bool damaged; // the walk ends at this block
};

// Walks every block after the main header as the extractor does (the same
// checks, a directory's data stepped over), calling `visit` for each; at a
// file header the context holds its fields and name. A damaged block is the
// last one visited.
void WalkBlocks(OpenedArchive* archive, const std::function<void(const WalkedBlock&)>& visit);

// Runs one entry's data through the stored copy or the decoder, with the
// checksum kept over the bytes produced and no file written; `produced`
// hears of each piece of bytes. The stream is left at the next block. True
// when the checksum matches.
bool VerifyEntry(OpenedArchive* archive, const std::string& password,
                 const std::function<void(int32_t bytes)>& produced = nullptr);

} // namespace mksetup
