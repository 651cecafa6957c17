// The archive reader.
#include "extract/archive.h"

#include <string.h>

const uint8_t kMarkerBlock[kMarkerSize] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const uint8_t kOldSignature[kOldSignatureSize] = {0x52, 0x45, 0x7E, 0x5E}; // "RE~^"
const uint8_t kOldSignatureTag[kOldSignatureTagSize] = {'R', 'S', 'F', 'X'};
const uint8_t kMainExtensionTag[4] = {'C', 'v', 'S', 'x'};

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

namespace
{
// Where a signed program file's certificate table starts: the security entry
// of its PE header's data directories holds the table's file offset. 0 when
// the file is no PE image or has no table.
int32_t CertificateTableOffset(FILE* file)
{
    const int32_t kPeOffsetField = 0x3C;
    const uint32_t kPeSignature = 0x00004550; // "PE\0\0"
    const int kCoffHeaderSize = 20;
    const uint16_t kPe32Magic = 0x10B, kPe32PlusMagic = 0x20B;
    // The data directories follow the optional header's fixed part; the
    // security entry is the fifth, eight bytes each.
    const int kDirectoriesPe32 = 96, kDirectoriesPe32Plus = 112;
    const int kSecurityEntry = 4, kDirectoryEntrySize = 8;
    uint8_t dos[2 + kPeOffsetField + 2];
    SeekStream(file, 0, kSeekFromStart);
    if (ReadBytes(file, dos, kPeOffsetField + 4) != kPeOffsetField + 4 || dos[0] != 'M' ||
        dos[1] != 'Z')
        return 0;
    int32_t pe = (int32_t)Get32(dos + kPeOffsetField);
    if (pe <= 0)
        return 0;
    uint8_t headers[4 + kCoffHeaderSize + kDirectoriesPe32Plus + (kSecurityEntry + 1) * kDirectoryEntrySize];
    SeekStream(file, pe, kSeekFromStart);
    if (ReadBytes(file, headers, (int32_t)sizeof headers) != (int32_t)sizeof headers ||
        Get32(headers) != kPeSignature)
        return 0;
    const uint8_t* optional = headers + 4 + kCoffHeaderSize;
    uint16_t magic = Get16(optional);
    int directories = magic == kPe32PlusMagic ? kDirectoriesPe32Plus
                      : magic == kPe32Magic   ? kDirectoriesPe32
                                              : -1;
    if (directories < 0)
        return 0;
    const uint8_t* security = optional + directories + kSecurityEntry * kDirectoryEntrySize;
    uint32_t offset = Get32(security);
    uint32_t size = Get32(security + 4);
    return offset != 0 && size != 0 && offset <= kLargestEntrySize ? (int32_t)offset : 0;
}
} // namespace

bool StartArchiveWalk(ExtractionContext* context, LocateResult located)
{
    FILE* file = context->archiveFile;
    const MainHeader* main = &context->mainHeader;
    if (main->HEAD_SIZE < kMainHeaderSize)
        return false;
    int32_t restAt = StreamPosition(file);
    // The rest of the main header: checked in archives with the marker (a
    // comment inside it is not always covered), and the writer's extension.
    bool checked = context->formatKind == kFormatMarker && !(main->HEAD_FLAGS & kMainComment);
    uint32_t crc = Crc32Update(&context->crc, 0xFFFFFFFFu, context->headerBytes + kHeadCrcStart,
                               kMainHeaderSize - kHeadCrcStart);
    uint32_t left = main->HEAD_SIZE - kMainHeaderSize;
    uint8_t chunk[256];
    bool first = true;
    while (left > 0)
    {
        uint32_t want = left < sizeof chunk ? left : (uint32_t)sizeof chunk;
        if (ReadBytes(file, chunk, (int32_t)want) != (int32_t)want)
            return false;
        if (first && context->formatKind == kFormatMarker && want >= kMainExtensionSize &&
            memcmp(chunk, kMainExtensionTag, sizeof kMainExtensionTag) == 0)
            context->endBlockRequired =
                (Get32(chunk + sizeof kMainExtensionTag) & kMainEndsWithEndBlock) != 0;
        first = false;
        crc = Crc32Update(&context->crc, crc, chunk, want);
        left -= want;
    }
    if (checked && (uint16_t)~crc != main->HEAD_CRC)
        return false;

    // The archive ends at the end of the file, or where a signature's
    // certificate table begins behind an archive appended to a program.
    int32_t firstBlock = StreamPosition(file);
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    context->archiveEnd = size < 0 || size > (long)kLargestEntrySize ? (int32_t)kLargestEntrySize
                                                                      : (int32_t)size;
    if (located == kLocateFoundByScan)
    {
        int32_t table = CertificateTableOffset(file);
        if (table > restAt && table < context->archiveEnd)
            context->archiveEnd = table;
    }
    SeekStream(file, firstBlock, kSeekFromStart);
    return true;
}

int ReadFixedHeader(ExtractionContext* context, int type)
{
    // Bytes that the end of the file cuts off read as zero.
    uint8_t* bytes = context->headerBytes;
    memset(bytes, 0, kFileHeaderFixedSize);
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

namespace
{
// The smallest HEAD_SIZE a block of this type can have.
uint32_t SmallestHeaderSize(const FileHeader* h)
{
    if (h->HEAD_TYPE == kBlockFile)
        return kFileHeaderFixedSize + (uint32_t)h->NAME_SIZE;
    if (h->HEAD_TYPE == kBlockMain)
        return kMainHeaderSize;
    return (h->HEAD_FLAGS & kFlagHasAddSize) ? kBaseHeaderSize + 4 : kBaseHeaderSize;
}

// Reads the rest of a file header (from just after its fixed part to its
// end): the name into entryName, cut to 259 bytes, and, in an archive with
// the marker, the check of HEAD_CRC over the whole header. False when the
// file ends inside the header or the check fails.
bool ReadFileHeaderRest(ExtractionContext* context)
{
    const FileHeader* h = &context->fileHeader;
    bool checked = context->formatKind == kFormatMarker;
    uint32_t crc = Crc32Update(&context->crc, 0xFFFFFFFFu, context->headerBytes + kHeadCrcStart,
                               kFileHeaderFixedSize - kHeadCrcStart);
    uint32_t left = h->HEAD_SIZE - kFileHeaderFixedSize;
    uint32_t nameLeft = h->NAME_SIZE < kNameMaxLength ? h->NAME_SIZE : (uint32_t)kNameMaxLength;
    memset(context->entryName, 0, sizeof context->entryName);
    char* name = context->entryName;
    uint8_t chunk[256];
    while (left > 0)
    {
        uint32_t want = left < sizeof chunk ? left : (uint32_t)sizeof chunk;
        if (ReadBytes(context->archiveFile, chunk, (int32_t)want) != (int32_t)want)
            return false;
        uint32_t taken = want < nameLeft ? want : nameLeft;
        memcpy(name, chunk, taken);
        name += taken;
        nameLeft -= taken;
        if (checked)
            crc = Crc32Update(&context->crc, crc, chunk, want);
        left -= want;
    }
    return !checked || (uint16_t)~crc == h->HEAD_CRC;
}
} // namespace

int FindNextBlock(ExtractionContext* context, int wanted)
{
    int wantedType = wanted & 0xFF;
    bool stopAtSubBlocks = (wanted & kWalkStopAtSubBlocks) != 0;
    FileHeader kept = context->fileHeader;
    int n;
    bool atEnd = false;
    for (;;)
    {
        context->blockPos = StreamPosition(context->archiveFile);
        if (context->endBlockSeen || context->blockPos >= context->archiveEnd)
        {
            n = 0;
            atEnd = true;
            break;
        }
        n = ReadFixedHeader(context, kBlockFile);
        const FileHeader* h = &context->fileHeader;
        // Nothing behind the last block: the archive's end. Anything else
        // must be a whole block inside the archive.
        if (n == 0)
        {
            atEnd = true;
            break;
        }
        // A header the end of the file cuts short, or too short for its type.
        if (n < kBaseHeaderSize || h->HEAD_SIZE < SmallestHeaderSize(h) ||
            (n < kFileHeaderFixedSize && (uint32_t)n < h->HEAD_SIZE))
            return kWalkDamaged;
        uint32_t next = (uint32_t)context->blockPos + h->HEAD_SIZE;
        if (h->HEAD_FLAGS & kFlagHasAddSize)
            next += h->PACK_SIZE;
        else if (h->HEAD_TYPE == kBlockFile)
            return kWalkDamaged; // a file header always gives its data's size
        context->nextBlockPos = (int32_t)next;
        if (next > (uint32_t)context->archiveEnd || context->nextBlockPos <= context->blockPos)
            return kWalkDamaged;
        if (h->HEAD_TYPE == kBlockFile &&
            (h->PACK_SIZE > kLargestEntrySize || h->UNP_SIZE > kLargestEntrySize))
            return kWalkDamaged;
        // The writer that promises an end block writes file headers and that
        // block only: any other type is a changed one, which a skip would
        // hide (a file header whose type byte was hit).
        if (context->endBlockRequired && h->HEAD_TYPE != kBlockFile && h->HEAD_TYPE != kBlockEnd)
            return kWalkDamaged;
        if (h->HEAD_TYPE == kBlockEnd)
        {
            context->endBlockSeen = 1;
            n = 0;
            atEnd = true;
            break;
        }
        if (wantedType == 0 || h->HEAD_TYPE == wantedType ||
            (h->HEAD_TYPE == kBlockSub && stopAtSubBlocks))
            break;
        SeekStream(context->archiveFile, context->nextBlockPos, kSeekFromStart);
    }
    if (atEnd)
    {
        // An archive that promises an end block and ends before it was cut short.
        if (context->endBlockRequired && !context->endBlockSeen)
            return kWalkDamaged;
        context->fileHeader = kept;
        context->lastBlockType = 0;
        SeekStream(context->archiveFile, context->blockPos, kSeekFromStart);
        return 0;
    }
    context->lastBlockType = context->fileHeader.HEAD_TYPE;
    if (context->fileHeader.HEAD_TYPE != wantedType || wantedType != kBlockFile)
    {
        context->fileHeader = kept;
        SeekStream(context->archiveFile, context->blockPos, kSeekFromStart);
        return n;
    }
    FileHeader* h = &context->fileHeader;
    if (!ReadFileHeaderRest(context))
        return kWalkDamaged;
    if (h->NAME_SIZE >= kNameMaxLength)
        h->NAME_SIZE = kNameMaxLength;
    // The stream stands at the entry's data.
    n = h->HEAD_SIZE;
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
