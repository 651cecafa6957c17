// The record of one extraction run: what the archive reader, the driver and
// its data streams, the cipher and the decoder keep while the run lasts. One
// run is one ExtractPayload call; the record is created zero-filled and set up
// by InitExtractionContext, and nothing in it outlives the run.
//
// Who writes what:
//   archive.cpp  the reader's group: headers, entry name, block positions
//   driver.cpp   the run's paths and settings, the per-entry streams, and the
//                decoder's connections (window, source, sink)
//   cipher.cpp   `cipher` (prepared per encrypted entry)
//   decoder.cpp  `decoder`, its own record (carried from entry to entry: a
//                solid stream continues in the next entry)
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "common/build_settings.h"
#include "extract/checksum.h"
#include "extract/cipher.h"
#include "extract/decoder.h"
#include "extract/extract.h"
#include "extract/format.h"
#include "platform/platform.h"

// The main header as read: the first 13 bytes (see extract/format.h).
struct MainHeader
{
    uint16_t HEAD_CRC;
    uint8_t HEAD_TYPE;
    uint16_t HEAD_FLAGS;
    uint16_t HEAD_SIZE;
    uint16_t RESERVED1;
    uint32_t RESERVED2;
};

// A file header's fixed part as read. The walk reads every block with this
// layout, so that HEAD_TYPE, HEAD_FLAGS, HEAD_SIZE and ADD_SIZE (in PACK_SIZE)
// are known for blocks of any type.
struct FileHeader
{
    uint16_t HEAD_CRC;
    uint8_t HEAD_TYPE;
    uint16_t HEAD_FLAGS;
    uint16_t HEAD_SIZE;
    uint32_t PACK_SIZE;
    uint32_t UNP_SIZE;
    uint8_t HOST_OS;
    uint32_t FILE_CRC;
    uint32_t FTIME; // MS-DOS date << 16 | MS-DOS time, local time
    uint8_t UNP_VER;
    uint8_t METHOD;
    uint16_t NAME_SIZE;
    uint32_t ATTR;
};

// Where a header's embedded comment lies in the file, as its comment block
// gives it; textPos 0: the header has none.
struct CommentPlace
{
    int32_t textPos;   // file position of the comment's bytes
    uint16_t textSize; // bytes stored there
    uint16_t UNP_SIZE;
    uint8_t UNP_VER;
    uint8_t METHOD; // kMethodStored, or packed
};

// ------------------------------------------------------------------ the run

enum
{
    // Folders held at once: the target folder and one per component of a
    // name, which has at most one in two characters.
    kHeldFoldersMax = 1 + (kNameBufferSize + 1) / 2,
    // The first room for the folders' times, doubled as it fills.
    kFolderTimesFirstSize = 4096,
};

struct ExtractionContext
{
    // --- the archive reader (archive.cpp)
    // Set once by LocatePayloadArchive: the main header, and how the archive
    // was recognised (a FormatKind).
    MainHeader mainHeader;
    int32_t formatKind;
    // Set once by StartArchiveWalk: where the archive ends (the end of the
    // file, or a signed program file's certificate table, in front of which
    // up to 7 zero bytes end the archive too), whether the writer promised an
    // end block, the first block behind the main header, and the archive's
    // comment. endBlockSeen is set by the walk when it meets that block;
    // nothing behind it is read.
    int32_t archiveEnd;
    int32_t archiveEndIsTable;
    int32_t endBlockRequired;
    int32_t endBlockSeen;
    int32_t firstBlockPos;
    CommentPlace archiveComment;
    // The fixed part of the header read last, as stored (for its checksum).
    uint8_t headerBytes[kFileHeaderFixedSize];
    // Set by every FindNextBlock: the current file header (restored when the
    // walk stops at another block), its normalised name and its comment, the
    // type of the block the walk stopped at, and where that block and the
    // next one start.
    FileHeader fileHeader;
    char entryName[kNameBufferSize];
    CommentPlace fileComment;
    uint8_t lastBlockType;
    int32_t blockPos;
    int32_t nextBlockPos;
    // The setup program's own file, open for binary reading from the start of
    // the run to its end; the driver opens it, the reader positions it, and
    // ReadPacked reads the entries' data from it.
    FILE* archiveFile;

    // --- the driver (driver.cpp)
    // The caller's target folder buffer (260 bytes, ends in '\' once the run
    // has begun) and the path of the setup program's own file.
    char* targetDir;
    const char* ownPath;
    // What the caller decides and hears: password, entry choice, reports.
    const ExtractionSettings* settings;
    // The archive password of the run; empty: nothing is deciphered.
    char password[kArchivePasswordBufferSize];
    // The decoder's window, obtained once per run.
    uint8_t* windowBuffer;
    // The folders held open while the run lasts, through which everything
    // below the target folder is reached: [0] the target folder, then one
    // per component of `heldPath` (relative, '\' separated), each inside the
    // one before; `heldEnds[i]` is where folder i's name ends in heldPath.
    PlatformFolder* heldFolders[kHeldFoldersMax];
    uint16_t heldEnds[kHeldFoldersMax];
    int32_t heldCount;
    char heldPath[kNameBufferSize];
    // The name of the entry with the longest path, found before the first
    // write.
    char longestName[kNameBufferSize];
    // The folders that directory entries made in this run, with their
    // entries' times, set when the run ends (files written into a folder
    // move its time): one record after the other, each its name (relative,
    // zero-terminated), the MS-DOS time (4 bytes) and the record's size
    // (2 bytes), so that they are read last first. The platform's memory,
    // grown as needed and released with the context.
    uint8_t* folderTimes;
    uint32_t folderTimesUsed;
    uint32_t folderTimesSize;

    // --- the current entry's data streams, set before its data step
    // Packed bytes not yet delivered by ReadPacked.
    int32_t packedLeft;
    // Where WriteUnpacked writes; none (no `write`) while the entry is run
    // through unwritten, which also keeps its checksum still.
    ByteSink output;
    // Set when the output took fewer bytes than it was given: the entry's
    // file is incomplete whatever its checksum says.
    int32_t writeFailed;
    // The checksum of the bytes written so far, of the kind formatKind picks.
    uint32_t runningChecksum;
    // 0, or the entry's UNP_VER when its data are to be deciphered.
    int32_t cipherVersion;

    CrcTable crc;
    CipherState cipher;
    DecoderState decoder;
};

// Sets up a zero-filled context: the CRC-32 table.
void InitExtractionContext(ExtractionContext* context);
// A zero-filled, set-up context of the platform's memory; null when none can
// be had. DestroyExtractionContext also releases a window still held.
ExtractionContext* CreateExtractionContext();
void DestroyExtractionContext(ExtractionContext* context);

// ------------------------------------------------------------------ the driver's parts

// One entry's data step: checksum seed, cipher, counters and streams for the
// entry in fileHeader (its data go to `output`; none: run through unwritten),
// with the decoder fed by ReadPacked and writing through WriteUnpacked; then
// the stored copy or the decoder (0, or the stored copy's failure); then the
// test of the running checksum against FILE_CRC.
void StartEntryData(ExtractionContext* context, const ByteSink* output);
int RunEntryData(ExtractionContext* context);
bool EntryChecksumMatches(const ExtractionContext* context);

// Before the first write, with the walk at the first block: walks every
// header (damage and a first entry continued from another volume end the
// run), checks that the target can take what the run will write (its paths
// within 259 characters, its disk's free space), and asks the caller's
// beforeFirstWrite. kExtractOk with the walk at the first block again, or the
// run's result, reported.
int PrepareRun(ExtractionContext* context);
int ExtractEntries(ExtractionContext* context);
int CopyStoredEntry(ExtractionContext* context);
// At most `count` bytes of the entry's packed data, deciphered when it is to
// be; 0 once they are used up. The buffer must have room up to the next
// multiple of 16: a last partial block is deciphered whole.
int32_t ReadPacked(ExtractionContext* context, uint8_t* buffer, int32_t count);
// Writes to the entry's output (nothing in skip mode) and keeps the checksum
// of the bytes that reached it.
int32_t WriteUnpacked(ExtractionContext* context, const uint8_t* buffer, int32_t count);

// Thin wrappers over the C library's streams.
FILE* OpenShared(const char* path, const char* mode, ShareKind shareKind);
void CloseStream(FILE* stream);
int32_t ReadBytes(FILE* stream, void* buffer, int32_t count);
// Writes to a stream (a FILE*), as a ByteSink's `write`.
int32_t WriteBytes(void* stream, const uint8_t* buffer, int32_t count);
enum SeekOrigin
{
    kSeekFromStart = 0,
    kSeekFromCurrent = 1,
};
void SeekStream(FILE* stream, int32_t offset, int origin);
int32_t StreamPosition(FILE* stream);
