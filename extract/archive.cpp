// The archive reader.
#include "extract/archive.h"

#include <string.h>

const uint8_t kMarkerBlock[kMarkerSize] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t kOldSignature[kOldSignatureSize] = {0x52, 0x45, 0x7E, 0x5E}; // "RE~^"
const uint8_t kOldSignatureTag[kOldSignatureTagSize] = {'R', 'S', 'F', 'X'};

namespace
{
// Both signatures start with the same byte; the scan looks at each of them.
const uint8_t kSignatureFirstByte = 0x52;

uint16_t Get16(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

LocateResult LocateByScan(ExtractionContext* context)
{
    uint8_t* buffer = (uint8_t*)PlatformAllocZero(kScanBufferSize);
    if (!buffer)
        return kLocateNone;
    int32_t start = StreamPosition(context->archiveFile);
    int32_t count = ReadBytes(context->archiveFile, buffer, kScanReadSize);
    LocateResult result = kLocateNone;
    // Both tests look only at the bytes read; a test that would need a byte
    // past them does not hold.
    for (int32_t i = 0; i < count; ++i)
    {
        const uint8_t* hit =
            (const uint8_t*)memchr(buffer + i, kSignatureFirstByte, (size_t)(count - i));
        if (!hit)
            break;
        i = (int32_t)(hit - buffer);
        int32_t tagIndex = kOldSignatureTagOffset - start;
        if (i + kOldSignatureSize <= count && memcmp(hit, kOldSignature, kOldSignatureSize) == 0 &&
            tagIndex >= 0 && tagIndex + kOldSignatureTagSize <= count &&
            memcmp(buffer + tagIndex, kOldSignatureTag, kOldSignatureTagSize) == 0)
        {
            context->formatKind = kFormatOldSignature;
            SeekStream(context->archiveFile, start + i, kSeekFromStart);
            ReadFixedHeader(context, kBlockMain);
            result = kLocateFoundByScan;
            break;
        }
        if (i + kMarkerToMainType + 1 <= count && memcmp(hit, kMarkerBlock, kMarkerSize) == 0 &&
            hit[kMarkerToMainType] == kBlockMain)
        {
            context->formatKind = kFormatMarker;
            SeekStream(context->archiveFile, start + i, kSeekFromStart);
            uint8_t marker[kMarkerSize];
            ReadBytes(context->archiveFile, marker, kMarkerSize);
            ReadFixedHeader(context, kBlockMain);
            result = (context->mainHeader.HEAD_FLAGS & kMainVolume) ? kLocateVolume
                                                                     : kLocateFoundByScan;
            break;
        }
    }
    PlatformFree(buffer);
    return result;
}
} // namespace

LocateResult LocatePayloadArchive(ExtractionContext* context)
{
    context->formatKind = kFormatUnknown;
    uint8_t first[kMarkerSize];
    if (ReadBytes(context->archiveFile, first, kMarkerSize) < kMarkerSize)
        return kLocateNone;
    if (memcmp(first, kMarkerBlock, kMarkerSize) != 0)
        return LocateByScan(context);
    context->formatKind = kFormatMarker;
    if (ReadFixedHeader(context, kBlockMain) != kMainHeaderSize)
        return kLocateNone;
    return (context->mainHeader.HEAD_FLAGS & kMainVolume) ? kLocateVolume : kLocateAtStart;
}

int ReadFixedHeader(ExtractionContext* context, int type)
{
    // Bytes that the end of the file cuts off read as zero.
    uint8_t bytes[kFileHeaderFixedSize];
    memset(bytes, 0, sizeof bytes);
    if (type == kBlockMain)
    {
        int read = ReadBytes(context->archiveFile, bytes, kMainHeaderSize);
        MainHeader* h = &context->mainHeader;
        h->HEAD_CRC = Get16(bytes);
        h->HEAD_TYPE = bytes[2];
        h->HEAD_FLAGS = Get16(bytes + 3);
        h->HEAD_SIZE = Get16(bytes + 5);
        h->RESERVED1 = Get16(bytes + 7);
        h->RESERVED2 = Get32(bytes + 9);
        return read;
    }
    int read = ReadBytes(context->archiveFile, bytes, kFileHeaderFixedSize);
    FileHeader* h = &context->fileHeader;
    h->HEAD_CRC = Get16(bytes);
    h->HEAD_TYPE = bytes[2];
    h->HEAD_FLAGS = Get16(bytes + 3);
    h->HEAD_SIZE = Get16(bytes + 5);
    h->PACK_SIZE = Get32(bytes + kFileOffsetPackSize);
    h->UNP_SIZE = Get32(bytes + kFileOffsetUnpSize);
    h->HOST_OS = bytes[kFileOffsetHostOs];
    h->FILE_CRC = Get32(bytes + kFileOffsetFileCrc);
    h->FTIME = Get32(bytes + kFileOffsetFtime);
    h->UNP_VER = bytes[kFileOffsetUnpVer];
    h->METHOD = bytes[kFileOffsetMethod];
    h->NAME_SIZE = Get16(bytes + kFileOffsetNameSize);
    h->ATTR = Get32(bytes + kFileOffsetAttr);
    return read;
}

int FindNextBlock(ExtractionContext* context, int wanted)
{
    int wantedType = wanted & 0xFF;
    bool stopAtSubBlocks = (wanted & kWalkStopAtSubBlocks) != 0;
    FileHeader kept = context->fileHeader;
    int n;
    for (;;)
    {
        context->blockPos = StreamPosition(context->archiveFile);
        n = ReadFixedHeader(context, kBlockFile);
        const FileHeader* h = &context->fileHeader;
        if (n > 0)
        {
            if (h->HEAD_SIZE < kBaseHeaderSize)
                return 0;
            uint32_t next = (uint32_t)context->blockPos + h->HEAD_SIZE;
            if (h->HEAD_FLAGS & kFlagHasAddSize)
                next += h->PACK_SIZE;
            context->nextBlockPos = (int32_t)next;
            if (context->nextBlockPos <= context->blockPos)
                return 0;
        }
        if (n == 0 || wantedType == 0 || h->HEAD_TYPE == wantedType ||
            (h->HEAD_TYPE == kBlockSub && stopAtSubBlocks))
            break;
        SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
    }
    context->lastBlockType = context->fileHeader.HEAD_TYPE;
    if (n == 0 || context->fileHeader.HEAD_TYPE != wantedType || wantedType != kBlockFile)
    {
        context->fileHeader = kept;
        SeekStream(context->archiveFile, context->blockPos, kSeekFromStart);
        return n;
    }
    FileHeader* h = &context->fileHeader;
    if (h->NAME_SIZE >= kNameMaxLength)
        h->NAME_SIZE = kNameMaxLength;
    memset(context->entryName, 0, sizeof context->entryName);
    ReadBytes(context->archiveFile, context->entryName, h->NAME_SIZE);
    context->entryName[h->NAME_SIZE] = 0;
    n += h->NAME_SIZE;
    NormalizeEntryName(context);
    return n;
}

bool IsPathSeparator(char c)
{
    return c == '\\' || c == '/';
}

namespace
{
uint32_t AttributeFromDirectoryBits(uint16_t flags)
{
    return (flags & kFileDictionaryBits) == kFileDirectory ? kAttrDirectory : kAttrArchive;
}
} // namespace

void NormalizeEntryName(ExtractionContext* context)
{
    FileHeader* h = &context->fileHeader;
    if (h->HOST_OS > kHostUnix)
    {
        h->HOST_OS = 0;
        h->ATTR = AttributeFromDirectoryBits(h->HEAD_FLAGS);
    }
    for (char* p = context->entryName; *p; ++p)
    {
        if (IsPathSeparator(*p))
            *p = '\\';
    }
}

void ApplyHostAttributes(ExtractionContext* context)
{
    FileHeader* h = &context->fileHeader;
    if (h->HOST_OS > kHostLastWithDosAttributes)
        h->ATTR = AttributeFromDirectoryBits(h->HEAD_FLAGS);
}
