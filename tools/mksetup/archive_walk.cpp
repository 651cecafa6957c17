#include "tools/mksetup/archive_walk.h"

#include <cstdio>
#include <cstring>

#include "extract/archive.h"
#include "extract/cipher.h"
#include "extract/decoder.h"

namespace mksetup
{
namespace
{
#if defined(_WIN32)
const char kNullDevice[] = "NUL";
#else
const char kNullDevice[] = "/dev/null";
#endif
} // namespace

bool OpenArchive(const std::string& path, OpenedArchive* archive, std::string* error)
{
    archive->context.reset(CreateExtractionContext());
    ExtractionContext* context = archive->context.get();
    if (!context)
    {
        *error = "out of memory";
        return false;
    }
    context->archiveFile = OpenShared(path.c_str(), "rb", kShareDenyWrite);
    if (!context->archiveFile)
    {
        *error = "cannot open " + path;
        return false;
    }
    archive->locateResult = LocatePayloadArchive(context);
    if (archive->locateResult == kLocateNone)
    {
        *error = "no archive found in " + path;
        CloseArchive(archive);
        return false;
    }
    int32_t headerStart = StreamPosition(context->archiveFile) - kMainHeaderSize;
    archive->archiveOffset =
        context->formatKind == kFormatMarker ? headerStart - kMarkerSize : headerStart;
    SeekStream(context->archiveFile, (int32_t)context->mainHeader.HEAD_SIZE - kMainHeaderSize,
               kSeekFromCurrent);
    return true;
}

void CloseArchive(OpenedArchive* archive)
{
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
    for (;;)
    {
        // Type 0 stops at every block; a file header is then read again with its name.
        int n = FindNextBlock(context, kWalkAnyBlock);
        if (n <= 0)
        {
            // At the end of the file the walk is back at the block's start; a
            // header that fails the size tests leaves it after the bytes read,
            // and the walk ends there as the extractor's does.
            if (StreamPosition(context->archiveFile) != context->blockPos)
                visit({context->blockPos, 0, context->fileHeader.HEAD_TYPE, true});
            break;
        }
        WalkedBlock block{context->blockPos, context->nextBlockPos - context->blockPos,
                          context->lastBlockType, false};
        if (context->lastBlockType == kBlockFile)
        {
            FindNextBlock(context, kBlockFile);
            ApplyHostAttributes(context);
            visit(block);
        }
        else
        {
            visit(block);
        }
        SeekStream(context->archiveFile, block.position + block.size, kSeekFromStart);
    }
}

bool VerifyEntry(OpenedArchive* archive, const std::string& password)
{
    ExtractionContext* context = archive->context.get();
    const FileHeader* h = &context->fileHeader;
    // The setup program refuses entries of 2 GiB or more; so does the check.
    if (h->PACK_SIZE > kLargestEntrySize || h->UNP_SIZE > kLargestEntrySize)
        return false;
    if (!context->windowBuffer)
        context->windowBuffer = (uint8_t*)PlatformAllocZero(kWindowSize);
    SeekStream(context->archiveFile, (int32_t)((uint32_t)context->nextBlockPos - h->PACK_SIZE), kSeekFromStart);
    FILE* sink = fopen(kNullDevice, "wb");
    strncpy(context->password, password.c_str(), kArchivePasswordMaxLength);
    context->password[kArchivePasswordMaxLength] = 0;
    StartEntryData(context, sink, 0);
    // Versions past 20 have no decoder; their data are not run.
    if (h->METHOD == kMethodStored || h->UNP_VER <= kUnpackVersionMax)
        RunEntryData(context);
    if (sink)
        fclose(sink);
    context->writeStream = nullptr;
    SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
    return EntryChecksumMatches(context);
}

} // namespace mksetup
