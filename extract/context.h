// The record of one extraction run: what the archive reader, the driver and
// its data streams, the cipher and the decoder keep while the run lasts. One
// run is one ExtractPayload call; the record is created zero-filled and set up
// by InitExtractionContext, and nothing in it outlives the run.
//
// Who writes what:
//   archive.cpp  the reader's group: headers, entry name, block positions
//   driver.cpp   the run's paths and settings, the per-entry stream counters
//   cipher.cpp   `cipher` (prepared per encrypted entry)
//   decoder.cpp  `decoder` (carried from entry to entry: a solid stream
//                continues in the next entry)
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "common/build_settings.h"
#include "extract/checksum.h"
#include "extract/cipher.h"
#include "extract/extract.h"
#include "extract/format.h"
#include "extract/multimedia.h"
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

// ------------------------------------------------------------------ decoder

enum
{
    kWindowSize = 1 << 20, // a power of two: every window index is masked
    kWindowMask = kWindowSize - 1,
    kInputBufferSize = 8192,
    // The fast bit reader loads eight bytes at a time, up to 15 past the byte
    // that holds the next unread bit.
    kInputBufferSlack = 16,
    kMainSymbols = 298,
    kDistanceSymbols = 48,
    kLengthSymbols = 28,
    kPreCodeSymbols = 19,
    kChannelSymbols = 257,
    // Code lengths of a normal block (main, distance and length codes one
    // after the other), and the most a code-length block can carry: four
    // multimedia channels.
    kNormalBlockEntries = kMainSymbols + kDistanceSymbols + kLengthSymbols,
    kCodeLengthCount = kChannelSymbols * kMaxChannels,
    kMaxCodeLength = 15,
    // Look-ahead bits that one lookup in a table's fastEntries resolves, at
    // most (large alphabets); smaller alphabets have shorter codes.
    kFastDecodeBits = 10,
    // History of match distances: the four latest.
    kDistanceHistory = 4,
};

static_assert(kCodeLengthCount == 1028, "a code-length block carries at most 1,028 lengths");
static_assert(kNormalBlockEntries <= kCodeLengthCount, "a normal block fits the length array");

// A canonical Huffman decoding table: the codes of each length are
// consecutive, and a left-aligned 16-bit look-ahead below limit[k] has a code
// of length k at most.
struct CodeTable
{
    // The alphabet's size N (19, 298, 48, 28 or 257).
    uint32_t symbolCount;
    // limit[k], k = 1..15: one past the largest left-aligned 16-bit code of
    // length at most k, clamped to 0xFFFF; limit[0] = 0. Never decreasing.
    uint32_t limit[kMaxCodeLength + 1];
    // firstIndex[k]: where the symbols of code length k start in `symbols`.
    uint32_t firstIndex[kMaxCodeLength + 1];
    // The symbols with a code, by code length and within one length by
    // value. Slots past those filled by the last build keep older contents
    // (0 in a new context): malformed codes may decode to them.
    uint32_t symbols[kMainSymbols]; // sized for the largest alphabet
    // The one-read lookup: bits of look-ahead it resolves (fewer for small
    // alphabets, 0 for a table never built), and per prefix of that many
    // bits, symbol << 6 | code length, or 0 when the prefix does not decide
    // the code length (a longer code, found through `limit`).
    uint32_t fastBits;
    uint16_t fastEntries[1 << kFastDecodeBits];
};

// The decoder's state. Everything here lasts the whole run: a solid entry
// continues the window, code tables and match history of the entry before it.
// Only the bit input starts afresh with every entry.
struct DecoderState
{
    // --- window and output
    // The 1 MiB window: the caller's buffer, set by every DecodeEntry.
    uint8_t* decodeWindow;
    // Where the next byte goes; may stand at 2^20 until the next turn masks it.
    uint32_t writePos;
    // The first byte not yet handed to the output. Every entry ends with a
    // flush, so the two are equal between entries.
    uint32_t flushPos;
    // The window last cleared whole, and the end of the part of it written
    // since: a non-solid entry clears only that part.
    const uint8_t* clearedWindow;
    uint32_t windowDirtyEnd;

    // --- bit input: the current stretch of the entry's packed data
    // The packed bytes; the slack behind them keeps the fast reader's loads
    // inside the buffer.
    uint8_t inputBuffer[kInputBufferSize + kInputBufferSlack];
    // The byte holding the next unread bit (compared unsigned), and the bits
    // of that byte already consumed, from its most significant end (0..7).
    uint32_t inputPos;
    uint32_t bitPos;
    // Bytes of inputBuffer that the last fill made valid; drops to inputPos
    // when a refill delivers nothing. Read only by the end-of-entry check.
    uint32_t inputEnd;
    // The end of the genuine packed bytes in inputBuffer (the carried bytes
    // may still hold data when inputEnd has dropped), and whether a refill
    // has come back empty: from then on the entry ends once its consumed bits
    // pass this end, so damaged data cannot keep the loop going.
    uint32_t inputDataEnd;
    uint32_t inputExhausted;

    // --- match history
    // The last match, which symbol 256 repeats.
    uint32_t prevMatchDistance;
    uint32_t prevMatchLength;
    // The latest four distances, in a ring indexed by historyCount mod 4.
    uint32_t distanceHistory[kDistanceHistory];
    uint32_t historyCount;

    // --- code tables
    // The code lengths of the last code-length block: the base to which a
    // block with the keep flag adds its deltas.
    uint8_t prevLengths[kCodeLengthCount];
    // 0, or 0x8000 while the last code-length block was a multimedia block.
    uint32_t multimediaMode;
    // Channels of the last multimedia block (1..4), and the channel of the
    // next multimedia byte, whose table the end-of-entry check also decodes
    // with (kept below channelCount).
    int32_t channelCount;
    int32_t currentChannel;
    // Bit n set: the entry's data went through multimedia data of n
    // channels. Cleared at every entry's start; read by the tool's listing.
    uint32_t multimediaChannelsSeen;
    CodeTable preCodeTable;  // codes of the code lengths
    CodeTable mainTable;     // literals, matches and control symbols
    CodeTable distanceTable; // distance slots of full matches
    CodeTable lengthTable;   // length slots of history matches
    // One table per multimedia channel; InitExtractionContext points
    // channelTables at channelTableStore in order.
    CodeTable* channelTables[kMaxChannels];
    CodeTable channelTableStore[kMaxChannels];

    // --- multimedia data
    // The predictor of every channel and the delta shared across channels
    // (extract/multimedia.h): zeroed at a non-solid entry's start, carried
    // across solid entries and code-length blocks (a block changes only
    // currentChannel).
    MultimediaPredictor multimedia;
};

// ------------------------------------------------------------------ the run

// A folder made by a directory entry: where its path stands in the run's
// name pool, and the entry's MS-DOS time.
struct FolderTime
{
    uint32_t nameOffset;
    uint32_t dosTime;
};

enum
{
    // Folders whose times the run keeps; past these, a folder gets its time
    // when it is made, and files written into it move it.
    kFolderTimesMax = 256,
    kFolderTimeNamesSize = 16384,
};

// Where an entry's unpacked bytes go: `write` takes them and returns how many
// reached their place (fewer when writing failed).
struct OutputSink
{
    int32_t (*write)(void* target, const uint8_t* bytes, int32_t count);
    void* target;
};

struct ExtractionContext
{
    // --- the archive reader (archive.cpp)
    // Set once by LocatePayloadArchive: the main header, and how the archive
    // was recognised (a FormatKind).
    MainHeader mainHeader;
    int32_t formatKind;
    // Set once by StartArchiveWalk: where the archive ends (the end of the
    // file, or a signed program file's certificate table), and whether the
    // writer promised an end block. Set by the walk when it meets that block;
    // nothing behind it is read.
    int32_t archiveEnd;
    int32_t endBlockRequired;
    int32_t endBlockSeen;
    // The fixed part of the header read last, as stored (for its checksum).
    uint8_t headerBytes[kFileHeaderFixedSize];
    // Set by every FindNextBlock: the current file header (restored when the
    // walk stops at another block), its normalised name, the type of the
    // block the walk stopped at, and where that block and the next one start.
    FileHeader fileHeader;
    char entryName[kNameBufferSize];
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
    // What the caller decides: password, entry choice, error text.
    const ExtractionSettings* settings;
    // The archive password of the run; empty: nothing is deciphered.
    char password[kArchivePasswordBufferSize];
    // The decoder's window, obtained once per run.
    uint8_t* windowBuffer;
    // The folder below the target prepared last (relative, '\' separated):
    // it and its parents exist and are no links, so the next entry in it
    // needs no look at them.
    char preparedFolder[kNameBufferSize];
    // The folders that directory entries made in this run, with their
    // entries' times, set when the run ends (files written into a folder
    // move its time): names end to end in folderTimeNames.
    FolderTime folderTimes[kFolderTimesMax];
    uint32_t folderTimeCount;
    char folderTimeNames[kFolderTimeNamesSize];
    uint32_t folderTimeNamesUsed;

    // --- the current entry's data streams, set before its data step
    // Packed bytes not yet delivered by ReadPacked, and unpacked bytes not
    // yet produced (the stored copy and the decoder count them down).
    int32_t packedLeft;
    int32_t unpackedLeft;
    // Where WriteUnpacked writes; none (no `write`) while the entry is run
    // through unwritten (skipWrite set), which also keeps its checksum still.
    OutputSink output;
    int32_t skipWrite;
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

// Sets up a zero-filled context: the channel tables, the CRC-32 table.
void InitExtractionContext(ExtractionContext* context);
// A zero-filled, set-up context of the platform's memory; null when none can
// be had. DestroyExtractionContext also releases a window still held.
ExtractionContext* CreateExtractionContext();
void DestroyExtractionContext(ExtractionContext* context);

// ------------------------------------------------------------------ the driver's parts

// One entry's data step: checksum seed, cipher, counters and streams for the
// entry in fileHeader (its data go to `output`; none: run through unwritten),
// then the stored copy or the decoder (0, or the stored copy's failure), then
// the test of the running checksum against FILE_CRC.
void StartEntryData(ExtractionContext* context, const OutputSink* output);
int RunEntryData(ExtractionContext* context);
bool EntryChecksumMatches(const ExtractionContext* context);

int ExtractEntries(WindowHandle window, ExtractionContext* context);
int CopyStoredEntry(ExtractionContext* context);
// At most `count` bytes of the entry's packed data, deciphered when it is to
// be; 0 once they are used up. The buffer must have room up to the next
// multiple of 16: a last partial block is deciphered whole.
int32_t ReadPacked(ExtractionContext* context, uint8_t* buffer, int32_t count);
// Writes to the entry's output (nothing in skip mode) and keeps the checksum
// of the bytes that reached it.
int32_t WriteUnpacked(ExtractionContext* context, const uint8_t* buffer, int32_t count);
// The file error box, with the text the caller gave; none without one.
void ShowInstallError(WindowHandle window, const ExtractionContext* context, const char* caption);

// Thin wrappers over the C library's streams.
enum ShareKind
{
    kShareDenyRead = 0,
    kShareDenyWrite = 1,
    kShareDenyNone = 2,
};
FILE* OpenShared(const char* path, const char* mode, int shareKind);
void CloseStream(FILE* stream);
int32_t ReadBytes(FILE* stream, void* buffer, int32_t count);
// Writes to a stream (a FILE*), as an OutputSink's `write`.
int32_t WriteBytes(void* stream, const uint8_t* buffer, int32_t count);
enum SeekOrigin
{
    kSeekFromStart = 0,
    kSeekFromCurrent = 1,
};
void SeekStream(FILE* stream, int32_t offset, int origin);
int32_t StreamPosition(FILE* stream);
