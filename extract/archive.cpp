#include "extract/archive.h"

#include <string.h>

const uint8_t kMarkerBlock[kMarkerSize] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

namespace
{
const uint8_t kOldSignature[4] = {0x52, 0x45, 0x7E, 0x5E}; // "RE~^"
const uint8_t kOldSignatureTag[4] = {'R', 'S', 'F', 'X'};  // at file offset 28
const int kOldSignatureTagOffset = 28;

uint16_t Get16(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

uint32_t Get32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

int LocateByScan(ExtractionContext* context)
{
    uint8_t* buffer = (uint8_t*)PlatformAllocZero(kScanBufferSize);
    if (!buffer)
        return 0;
    int32_t start = StreamPosition(context->archiveFile);
    int32_t count = ReadBytes(context->archiveFile, buffer, kScanReadSize);
    int result = 0;
    // Both tests look only at the bytes read; a test that would need a byte
    // past them does not hold.
    for (int32_t i = 0; i < count; ++i)
    {
        const uint8_t* hit = (const uint8_t*)memchr(buffer + i, 0x52, (size_t)(count - i));
        if (!hit)
            break;
        i = (int32_t)(hit - buffer);
        int32_t tagIndex = kOldSignatureTagOffset - start;
        if (i + 4 <= count && memcmp(hit, kOldSignature, 4) == 0 && tagIndex >= 0 &&
            tagIndex + 4 <= count && memcmp(buffer + tagIndex, kOldSignatureTag, 4) == 0)
        {
            context->formatKind = kFormatOldSignature;
            SeekStream(context->archiveFile, start + i, kSeekFromStart);
            ReadFixedHeader(context, kBlockMain);
            result = 3;
            break;
        }
        if (i + 10 <= count && memcmp(hit, kMarkerBlock, kMarkerSize) == 0 &&
            hit[9] == kBlockMain)
        {
            context->formatKind = kFormatMarker;
            SeekStream(context->archiveFile, start + i, kSeekFromStart);
            uint8_t marker[kMarkerSize];
            ReadBytes(context->archiveFile, marker, kMarkerSize);
            ReadFixedHeader(context, kBlockMain);
            result = (context->mainHeader.HEAD_FLAGS & kMainVolume) ? 2 : 3;
            break;
        }
    }
    PlatformFree(buffer);
    return result;
}
} // namespace

int LocatePayloadArchive(ExtractionContext* context)
{
    context->formatKind = kFormatNone;
    uint8_t first[kMarkerSize];
    if (ReadBytes(context->archiveFile, first, kMarkerSize) < kMarkerSize)
        return 0;
    if (memcmp(first, kMarkerBlock, kMarkerSize) != 0)
        return LocateByScan(context);
    context->formatKind = kFormatMarker;
    if (ReadFixedHeader(context, kBlockMain) != kMainHeaderSize)
        return 0;
    return (context->mainHeader.HEAD_FLAGS & kMainVolume) ? 2 : 1;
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
    h->PACK_SIZE = Get32(bytes + 7);
    h->UNP_SIZE = Get32(bytes + 11);
    h->HOST_OS = bytes[15];
    h->FILE_CRC = Get32(bytes + 16);
    h->FTIME = Get32(bytes + 20);
    h->UNP_VER = bytes[24];
    h->METHOD = bytes[25];
    h->NAME_SIZE = Get16(bytes + 26);
    h->ATTR = Get32(bytes + 28);
    return read;
}

int FindNextBlock(ExtractionContext* context, int wanted)
{
    int wantedType = wanted & 0xFF;
    bool stopAtSubBlocks = (wanted & 0x8000) != 0;
    FileHeader kept = context->fileHeader;
    int n;
    for (;;)
    {
        context->blockPos = StreamPosition(context->archiveFile);
        n = ReadFixedHeader(context, kBlockFile);
        const FileHeader* h = &context->fileHeader;
        if (n > 0)
        {
            if (h->HEAD_SIZE < 7)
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
    if (h->NAME_SIZE >= 259)
        h->NAME_SIZE = 259;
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
    return (flags & kFileDictionaryBits) == kFileDictionaryBits ? 0x10 : 0x20;
}
} // namespace

void NormalizeEntryName(ExtractionContext* context)
{
    FileHeader* h = &context->fileHeader;
    if (h->HOST_OS > 3)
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
    if (h->HOST_OS > 2)
        h->ATTR = AttributeFromDirectoryBits(h->HEAD_FLAGS);
}

void BuildCrcTable(ExtractionContext* context)
{
    for (uint32_t i = 0; i < 256; ++i)
    {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        context->crcTable[i] = c;
    }
}

uint32_t Crc32Update(const ExtractionContext* context, uint32_t crc, const uint8_t* bytes,
                     uint32_t count)
{
    const uint32_t* table = context->crcTable;
    for (uint32_t i = 0; i < count; ++i)
        crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint16_t RotateAddChecksum(uint16_t sum, const uint8_t* bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        sum = (uint16_t)(sum + bytes[i]);
        sum = (uint16_t)(sum << 1 | sum >> 15);
    }
    return sum;
}

uint32_t UpdateChecksum(const ExtractionContext* context, uint32_t value, const uint8_t* bytes,
                        uint32_t count, int kind)
{
    if (kind == 1)
        return RotateAddChecksum((uint16_t)value, bytes, count);
    return Crc32Update(context, value, bytes, count);
}
