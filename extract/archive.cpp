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

namespace
{
const uint32_t kChunkSize = 256;

// Reads `count` bytes from the archive in chunks: the CRC advanced over them
// when `crc` is given, and the first `keepMax` of them copied to `keep`.
// False when the file ends first.
bool ReadCovered(ExtractionContext* context, uint32_t count, uint32_t* crc, char* keep = nullptr,
                 uint32_t keepMax = 0)
{
    uint8_t chunk[kChunkSize];
    while (count > 0)
    {
        uint32_t want = count < kChunkSize ? count : kChunkSize;
        if (ReadBytes(context->archiveFile, chunk, (int32_t)want) != (int32_t)want)
            return false;
        if (crc)
            *crc = Crc32Update(&context->crc, *crc, chunk, want);
        uint32_t taken = want < keepMax ? want : keepMax;
        if (taken > 0)
        {
            memcpy(keep, chunk, taken);
            keep += taken;
            keepMax -= taken;
        }
        count -= want;
    }
    return true;
}

bool HeaderCrcMatches(uint32_t crc, uint16_t headCrc)
{
    return (uint16_t)~crc == headCrc;
}

// The comment block embedded in a header, which fills the header's last
// `length` bytes: its own checksum over its fixed part, a stored comment's
// over its bytes, and its place. The stream stands at its first byte and
// ends behind it. False when it is damaged.
bool ReadEmbeddedComment(ExtractionContext* context, uint32_t length, CommentPlace* place)
{
    uint8_t fixed[kCommentHeaderSize];
    if (length < kCommentHeaderSize ||
        ReadBytes(context->archiveFile, fixed, kCommentHeaderSize) != kCommentHeaderSize)
        return false;
    uint32_t crc = Crc32Update(&context->crc, 0xFFFFFFFFu, fixed + kHeadCrcStart,
                               kCommentHeaderSize - kHeadCrcStart);
    uint32_t size = Get16(fixed + 5);
    if (fixed[2] != kBlockComment || size != length || !HeaderCrcMatches(crc, Get16(fixed)))
        return false;
    place->textPos = StreamPosition(context->archiveFile);
    place->textSize = (uint16_t)(size - kCommentHeaderSize);
    place->UNP_SIZE = Get16(fixed + kCommentOffsetUnpSize);
    place->UNP_VER = fixed[kCommentOffsetUnpVer];
    place->METHOD = fixed[kCommentOffsetMethod];
    if (place->METHOD != kMethodStored)
        return ReadCovered(context, place->textSize, nullptr); // packed: not looked into
    uint32_t textCrc = 0xFFFFFFFFu;
    return place->UNP_SIZE == place->textSize &&
           ReadCovered(context, place->textSize, &textCrc) &&
           HeaderCrcMatches(textCrc, Get16(fixed + kCommentOffsetCrc));
}
} // namespace

bool StartArchiveWalk(ExtractionContext* context, LocateResult located)
{
    FILE* file = context->archiveFile;
    const MainHeader* main = &context->mainHeader;
    memset(&context->archiveComment, 0, sizeof context->archiveComment);
    if (main->HEAD_SIZE < kMainHeaderSize)
        return false;
    int32_t restAt = StreamPosition(file);
    // Behind the old signature nothing is checked. In archives with the
    // marker the checksum covers the whole header, or with a comment its 13
    // bytes, and the comment block fills the rest; the writer's extension
    // stands right behind the 13 bytes.
    bool checked = context->formatKind == kFormatMarker;
    uint32_t crc = Crc32Update(&context->crc, 0xFFFFFFFFu, context->headerBytes + kHeadCrcStart,
                               kMainHeaderSize - kHeadCrcStart);
    uint32_t left = main->HEAD_SIZE - kMainHeaderSize;
    if (checked && (main->HEAD_FLAGS & kMainComment))
    {
        if (!HeaderCrcMatches(crc, main->HEAD_CRC) ||
            !ReadEmbeddedComment(context, left, &context->archiveComment))
            return false;
    }
    else
    {
        uint8_t extension[kMainExtensionSize];
        if (checked && left >= kMainExtensionSize)
        {
            if (ReadBytes(file, extension, kMainExtensionSize) != kMainExtensionSize)
                return false;
            crc = Crc32Update(&context->crc, crc, extension, kMainExtensionSize);
            left -= kMainExtensionSize;
            if (memcmp(extension, kMainExtensionTag, sizeof kMainExtensionTag) == 0)
                context->endBlockRequired =
                    (Get32(extension + sizeof kMainExtensionTag) & kMainEndsWithEndBlock) != 0;
        }
        if (!ReadCovered(context, left, &crc) || (checked && !HeaderCrcMatches(crc, main->HEAD_CRC)))
            return false;
    }

    // The archive ends at the end of the file, or where a signature's
    // certificate table begins behind an archive appended to a program.
    int32_t firstBlock = StreamPosition(file);
    context->firstBlockPos = firstBlock;
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    context->archiveEnd = size < 0 || size > (long)kLargestEntrySize ? (int32_t)kLargestEntrySize
                                                                      : (int32_t)size;
    if (located == kLocateFoundByScan)
    {
        int32_t table = CertificateTableOffset(file);
        if (table > restAt && table < context->archiveEnd)
        {
            context->archiveEnd = table;
            context->archiveEndIsTable = 1;
        }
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
uint32_t AttributeFromDirectoryBits(uint16_t flags)
{
    return (flags & kFileDictionaryBits) == kFileDirectory ? kAttrDirectory : kAttrArchive;
}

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
// the marker, the header's checksum over what it covers, and its comment.
// False when the file ends inside the header or a check fails.
bool ReadFileHeaderRest(ExtractionContext* context)
{
    const FileHeader* h = &context->fileHeader;
    bool checked = context->formatKind == kFormatMarker;
    memset(&context->fileComment, 0, sizeof context->fileComment);
    uint32_t crc = Crc32Update(&context->crc, 0xFFFFFFFFu, context->headerBytes + kHeadCrcStart,
                               kFileHeaderFixedSize - kHeadCrcStart);
    memset(context->entryName, 0, sizeof context->entryName);
    if (!ReadCovered(context, h->NAME_SIZE, &crc, context->entryName, kNameMaxLength))
        return false;
    uint32_t left = h->HEAD_SIZE - kFileHeaderFixedSize - h->NAME_SIZE;
    if (checked && (h->HEAD_FLAGS & kFileComment))
        return HeaderCrcMatches(crc, h->HEAD_CRC) &&
               ReadEmbeddedComment(context, left, &context->fileComment);
    return ReadCovered(context, left, &crc) && (!checked || HeaderCrcMatches(crc, h->HEAD_CRC));
}

// HEAD_CRC of a block other than a file header over what it covers (see
// extract/format.h); `read` bytes of the block are in headerBytes, the rest is
// read from the file. The stream's position is left anywhere.
bool OtherBlockChecksumMatches(ExtractionContext* context, int read)
{
    const FileHeader* h = &context->fileHeader;
    uint32_t covered = h->HEAD_SIZE;
    if (h->HEAD_TYPE == kBlockSub && (h->HEAD_FLAGS & kFlagHasAddSize))
        covered += h->PACK_SIZE;
    else if (h->HEAD_TYPE == kBlockComment && covered >= kCommentHeaderSize)
        covered = kCommentHeaderSize;
    uint32_t inHand = covered < (uint32_t)read ? covered : (uint32_t)read;
    uint32_t crc = Crc32Update(&context->crc, 0xFFFFFFFFu, context->headerBytes + kHeadCrcStart,
                               inHand - kHeadCrcStart);
    if (covered > inHand)
    {
        SeekStream(context->archiveFile, context->blockPos + (int32_t)inHand, kSeekFromStart);
        if (!ReadCovered(context, covered - inHand, &crc))
            return false;
    }
    return HeaderCrcMatches(crc, h->HEAD_CRC);
}

// Entries whose data are not looked into: directories and volume labels, by
// the attributes the entry will have.
bool HasNoData(const FileHeader* h)
{
    uint32_t attributes =
        h->HOST_OS > kHostLastWithDosAttributes ? AttributeFromDirectoryBits(h->HEAD_FLAGS) : h->ATTR;
    return (attributes & kAttrNoData) != 0;
}

// A stored entry holds its bytes as they are: PACK_SIZE is UNP_SIZE, or for
// an entry enciphered in 16-byte blocks UNP_SIZE brought up to a whole block.
// A part of a split entry holds only some of the bytes that UNP_SIZE counts.
bool StoredSizesAgree(const FileHeader* h)
{
    if (h->METHOD != kMethodStored || HasNoData(h) ||
        (h->HEAD_FLAGS & (kFileContinuedBefore | kFileContinuedAfter)))
        return true;
    uint32_t padded = (h->UNP_SIZE + kCipherBlockSize - 1) / kCipherBlockSize * kCipherBlockSize;
    return h->PACK_SIZE == h->UNP_SIZE ||
           ((h->HEAD_FLAGS & kFileEncrypted) && h->UNP_VER >= kCipherVersion &&
            h->PACK_SIZE == padded);
}

// Up to 7 zero bytes between the last block and a certificate table are the
// signing tool's padding: the archive ends there. `read` bytes from the
// block's start are in headerBytes.
bool IsPaddingBeforeTable(const ExtractionContext* context, int read)
{
    int32_t left = context->archiveEnd - context->blockPos;
    if (!context->archiveEndIsTable || left >= kCertificateTableAlignment || read < left)
        return false;
    for (int32_t i = 0; i < left; ++i)
        if (context->headerBytes[i] != 0)
            return false;
    return true;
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
        if (n == 0 || IsPaddingBeforeTable(context, n))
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
            (h->PACK_SIZE > kLargestEntrySize || h->UNP_SIZE > kLargestEntrySize ||
             !StoredSizesAgree(h)))
            return kWalkDamaged;
        // The writer that promises an end block writes file headers and that
        // block only: any other type is a changed one, which a skip would
        // hide (a file header whose type byte was hit).
        if (context->endBlockRequired && h->HEAD_TYPE != kBlockFile && h->HEAD_TYPE != kBlockEnd)
            return kWalkDamaged;
        // A file header is checked once its name is read.
        if (h->HEAD_TYPE != kBlockFile && context->formatKind == kFormatMarker &&
            !OtherBlockChecksumMatches(context, n))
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
