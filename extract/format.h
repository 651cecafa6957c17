// The archive format as the writer (pack/) and the reader (extract/) share it:
// the RAR 1.5-2.x container with its marker, block types, flags, header
// layouts and sizes. Every multi-byte field is little-endian.
#pragma once
#include <stdint.h>

// ------------------------------------------------------------------ signatures

enum
{
    kMarkerSize = 7,
    kOldSignatureSize = 4,
    // The old signature counts only when the file holds this tag at offset 28.
    kOldSignatureTagOffset = 28,
    kOldSignatureTagSize = 4,
};

// "Rar!" 0x1A 0x07 0x00: the marker block in front of the main header.
extern const uint8_t kMarkerBlock[kMarkerSize];
// "RE~^", the signature of older archives, and the tag "RSFX" that must go with it.
extern const uint8_t kOldSignature[kOldSignatureSize];
extern const uint8_t kOldSignatureTag[kOldSignatureTagSize];

// How the archive was recognised; it changes only the data checksum.
enum FormatKind
{
    kFormatUnknown = 0,
    kFormatOldSignature = 1, // data checksum: 16-bit rotate-add
    kFormatMarker = 2,       // data checksum: CRC-32
};

// ------------------------------------------------------------------ blocks

// Every block after the marker starts with this base header:
//   0 HEAD_CRC u16, 2 HEAD_TYPE u8, 3 HEAD_FLAGS u16, 5 HEAD_SIZE u16,
//   7 ADD_SIZE u32 (only with kFlagHasAddSize: bytes of data after the header).
enum BlockType
{
    kBlockMain = 0x73,
    kBlockFile = 0x74,
    kBlockSub = 0x77,
    // A comment: embedded in a main or file header that has a comment flag.
    kBlockComment = 0x75,
    // Ends the archive: the walk stops here, and nothing behind it (a
    // signature's certificate table, say) is read as a block.
    kBlockEnd = 0x7B,
};

enum
{
    kEndBlockSize = 7,
    // Readers that do not know a block of this type may skip it.
    kFlagSkipIfUnknown = 0x4000,
};

enum
{
    kBaseHeaderSize = 7,
    kFlagHasAddSize = 0x8000,
    // HEAD_CRC is the low 16 bits of the CRC-32 over the header from HEAD_TYPE on.
    kHeadCrcStart = 2,
};

// Main header (type 0x73): the base header, RESERVED1 u16 at 7, RESERVED2 u32 at 9.
enum
{
    kMainHeaderSize = 13,
    kMainVolume = 0x0001,  // one volume of a multi-volume set
    kMainComment = 0x0002, // an embedded comment block behind the 13 bytes
    kMainSolid = 0x0008,   // informational; each entry's own flag decides
};

// The writer's extension of the main header: behind its 13 bytes, a tag and a
// flags word (other readers step over it by HEAD_SIZE). With
// kMainEndsWithEndBlock the archive ends in an end block, so a file that ends
// before it was cut short, even right between two blocks.
enum
{
    kMainExtensionSize = 8,
    kMainEndsWithEndBlock = 0x0001,
};
extern const uint8_t kMainExtensionTag[4];

// File header (type 0x74): a fixed part, then NAME_SIZE bytes of name. The
// offsets of its fields:
enum
{
    kFileOffsetPackSize = 7,
    kFileOffsetUnpSize = 11,
    kFileOffsetHostOs = 15,
    kFileOffsetFileCrc = 16,
    kFileOffsetFtime = 20,
    kFileOffsetUnpVer = 24,
    kFileOffsetMethod = 25,
    kFileOffsetNameSize = 26,
    kFileOffsetAttr = 28,
    kFileHeaderFixedSize = 32,
};

// File header flags.
enum
{
    kFileContinuedBefore = 0x0001,
    kFileContinuedAfter = 0x0002,
    kFileEncrypted = 0x0004,
    kFileComment = 0x0008, // an embedded comment block behind the name
    kFileSolid = 0x0010,
    // The dictionary size; all three bits set marks a directory.
    kFileDictionaryBits = 0x00E0,
    kFileDirectory = 0x00E0,
    kFileDictionary1M = 0x0080,
};

// What HEAD_CRC covers, from HEAD_TYPE on: the whole header, except
//   - a main header with kMainComment: its first 13 bytes only;
//   - a file header with kFileComment: its fixed part and name only;
//   - a comment block (embedded, or on its own): its fixed part only, while
//     COMM_CRC covers a stored comment's bytes;
//   - a sub-block with ADD_SIZE: its header and its data.
// The comment block: the base header (HEAD_SIZE counts the comment's bytes),
// UNP_SIZE u16 at 7, UNP_VER u8 at 9, METHOD u8 at 10, COMM_CRC u16 at 11
// (the low 16 bits of the CRC-32 of the unpacked comment), then the comment,
// stored (METHOD '0') or packed.
enum
{
    kCommentHeaderSize = 13,
    kCommentOffsetUnpSize = 7,
    kCommentOffsetUnpVer = 9,
    kCommentOffsetMethod = 10,
    kCommentOffsetCrc = 11,
};

// Methods: stored, and the compression levels after it ('1' to '5').
enum
{
    kMethodStored = 0x30,
};

// UNP_VER: version needed to extract, times ten. The reader handles 13 to 20;
// compressed data of versions 15 and below have no decoder here.
enum
{
    kUnpackVersionMin = 13,
    kUnpackVersionLastOld = 15,
    kUnpackVersionMax = 20,
    // Entries of this version and later are deciphered.
    kCipherVersion = 20,
};

// HOST_OS values whose ATTR holds DOS attributes (MS-DOS, OS/2, Win32).
enum
{
    kHostWin32 = 2,
    kHostLastWithDosAttributes = 2,
    kHostUnix = 3,
};

// ATTR bits.
enum
{
    kAttrReadOnly = 0x01,
    kAttrVolumeLabel = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
    // Entries with either bit carry no data of their own.
    kAttrNoData = kAttrVolumeLabel | kAttrDirectory,
};

// ------------------------------------------------------------------ limits

enum
{
    // Paths are 8-bit, in 260-byte buffers with the terminator.
    kNameBufferSize = 260,
    kNameMaxLength = kNameBufferSize - 1,
    // The search for an archive appended behind a program image reads once,
    // from just after the first seven bytes.
    kScanStartOffset = kMarkerSize,
    kScanReadSize = 249999,
    kScanBufferSize = kScanReadSize + 1,
    // A marker counts when the main header's type byte behind it was read
    // too: the last offset where an archive is found.
    kMarkerToMainType = kMarkerSize + 2,
    kLastFoundArchiveOffset = kScanStartOffset + kScanReadSize - (kMarkerToMainType + 1),
    // A signing tool puts the certificate table of a program file on an
    // 8-byte boundary: up to 7 zero bytes lie between the archive and it.
    kCertificateTableAlignment = 8,
};

static_assert(kLastFoundArchiveOffset == 249996, "the scan finds a marker up to offset 249,996");
static_assert(kScanStartOffset + kScanReadSize > kOldSignatureTagOffset + kOldSignatureTagSize,
              "the old signature's tag lies within the bytes scanned");

// Positions and sizes are signed 32-bit: an entry or archive of 2 GiB or more
// is outside the format as this system reads it.
const uint32_t kLargestEntrySize = 0x7FFFFFFFu;
