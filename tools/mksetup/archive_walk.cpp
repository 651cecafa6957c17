/*
 * Opens a setup file or archive with the setup program's own extraction context and walks or tests
 * it. OpenArchive creates the context, opens the stream, locates the payload archive, records
 * where it starts and whether its main header reads. WalkBlocks steps from block to block with
 * FindNextBlock and reports each one to a callback. VerifyEntry decodes the entry whose file
 * header the walk last left in the context, so it is called from inside a visit of a file block.
 * All three share the context held by OpenedArchive, and CloseArchive releases its stream and
 * window buffer.
 */
#include "tools/mksetup/archive_walk.h"

#include <cstdio>
#include <cstring>

#include "extract/archive.h"
#include "extract/cipher.h"
#include "extract/decoder.h"
#include "tools/mksetup/output_file.h"

namespace mksetup
{
bool OpenArchive(const std::string& path, OpenedArchive* archive, std::string* error)
{
    // A null result from CreateExtractionContext leaves the unique_ptr empty, which is reported as
    // running out of memory.
    archive->context.reset(CreateExtractionContext());
    ExtractionContext* context = archive->context.get();
    if (!context)
    {
        *error = "out of memory";
        return false;
    }
    // The path is checked before opening, so its problem is reported in place of a bare open
    // failure.
    std::string problem = InputFileProblem(path);
    if (!problem.empty())
    {
        *error = problem;
        return false;
    }
#if defined(_WIN32)
    context->archiveFile = OpenShared(path.c_str(), "rb", kShareDenyWrite);
#else
    // The host's path as given: the system layer would read it as
    // Windows-1252 (POSIX knows no share restrictions anyway).
    context->archiveFile = std::fopen(path.c_str(), "rb");
#endif
    if (!context->archiveFile)
    {
        *error = "cannot open " + path;
        return false;
    }
    // When nothing is found, CloseArchive closes the stream; the context itself stays until the
    // OpenedArchive is destroyed through ContextDeleter.
    archive->locateResult = LocatePayloadArchive(context);
    if (archive->locateResult == kLocateNone)
    {
        *error = "no archive found in " + path;
        CloseArchive(archive);
        return false;
    }
    // After a successful locate the stream stands just past the main header, so stepping back
    // kMainHeaderSize gives the header's start; in the marker format the marker lies kMarkerSize
    // before that.
    int32_t headerStart = StreamPosition(context->archiveFile) - kMainHeaderSize;
    archive->archiveOffset =
        context->formatKind == kFormatMarker ? headerStart - kMarkerSize : headerStart;
    // An unreadable main header does not fail the open: it is recorded, and WalkBlocks then
    // reports a single damaged main block.
    archive->mainHeaderDamaged =
        !StartArchiveWalk(context, (LocateResult)archive->locateResult);
    return true;
}

void CloseArchive(OpenedArchive* archive)
{
    // Without a context nothing was opened; the stream and buffer pointers are cleared so nothing
    // later uses the closed stream or the freed buffer.
    if (!archive->context)
        return;
    ExtractionContext* context = archive->context.get();
    CloseStream(context->archiveFile);
    context->archiveFile = nullptr;
    PlatformFree(context->windowBuffer);
    context->windowBuffer = nullptr;
}

void WalkBlocks(OpenedArchive* archive, const std::function<void(const WalkedBlock&)>& visit)
{
    ExtractionContext* context = archive->context.get();
    // With a damaged main header the walk reports one damaged main block, of size 0, at the
    // archive's offset, and goes no further.
    if (archive->mainHeaderDamaged)
    {
        visit({archive->archiveOffset, 0, kBlockMain, true});
        return;
    }
    for (;;)
    {
        // Type 0 stops at every block; a file header is then read again with
        // its name, and checked as the extractor checks it.
        int n = FindNextBlock(context, kWalkAnyBlock);
        // Zero means the archive holds no further blocks.
        if (n == 0)
            break;
        // The size spans header and data, from this block's start to the next one's.
        WalkedBlock block{context->blockPos, context->nextBlockPos - context->blockPos,
                          context->fileHeader.HEAD_TYPE, n == kWalkDamaged};
        // A file header is read a second time as type kBlockFile, so its name is in the context
        // and it passes the extractor's own checks; its damage flag comes from that second read.
        if (n != kWalkDamaged && context->lastBlockType == kBlockFile)
        {
            block.damaged = FindNextBlock(context, kBlockFile) == kWalkDamaged;
            block.type = kBlockFile;
            if (!block.damaged)
                ApplyHostAttributes(context);
        }
        else if (n != kWalkDamaged)
        {
            // Any other intact block takes its type from what the walk last read.
            block.type = context->lastBlockType;
        }
        visit(block);
        if (block.damaged)
            break;
        // The stream is set to the block's end whatever the visit did, so a visit may read it, as
        // VerifyEntry does.
        SeekStream(context->archiveFile, block.position + block.size, kSeekFromStart);
    }
}

bool VerifyEntry(OpenedArchive* archive, const std::string& password,
                 const std::function<void(int32_t bytes)>& produced)
{
    ExtractionContext* context = archive->context.get();
    const FileHeader* h = &context->fileHeader;
    // The setup program refuses entries of 2 GiB or more; so does the check.
    if (h->PACK_SIZE > kLargestEntrySize || h->UNP_SIZE > kLargestEntrySize)
        return false;
    // The decoder's window is allocated on the first verified entry and kept for later ones until
    // CloseArchive frees it.
    if (!context->windowBuffer)
        context->windowBuffer = (uint8_t*)PlatformAllocZero(kWindowSize);
    // The packed data ends where the next block begins: with nextBlockPos 1000 and PACK_SIZE 300
    // the data start at 700.
    SeekStream(context->archiveFile, (int32_t)((uint32_t)context->nextBlockPos - h->PACK_SIZE), kSeekFromStart);
    // The password is cut to kArchivePasswordMaxLength characters and terminated, whatever its
    // length.
    strncpy(context->password, password.c_str(), kArchivePasswordMaxLength);
    context->password[kArchivePasswordMaxLength] = 0;
    // Every byte is taken and only checksummed.
    ByteSink sink = {[](void* heard, const uint8_t*, int32_t count)
                     {
                         // The sink's opaque pointer is `produced`; an empty function is skipped,
                         // and returning the full count tells the decoder all bytes were taken.
                         auto* tell = (const std::function<void(int32_t)>*)heard;
                         if (*tell)
                             (*tell)(count);
                         return count;
                     },
                     (void*)&produced};
    StartEntryData(context, &sink);
    // Versions past 20 have no decoder; their data are not run.
    if (h->METHOD == kMethodStored || h->UNP_VER <= kUnpackVersionMax)
        RunEntryData(context);
    // The sink lives on this function's stack, so the output hook is cleared before it goes out of
    // scope.
    context->output.write = nullptr;
    // The stream is left at the next block, where the walk expects it.
    SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
    return EntryChecksumMatches(context);
}

} // namespace mksetup
