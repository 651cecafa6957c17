// The record of one extraction run, and the extraction driver with its data
// streams: the program's own file in, the target directory's files out.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "extract/multimedia.h"
#include "platform/platform.h"

struct MainHeader
{
    uint16_t HEAD_CRC;
    uint8_t HEAD_TYPE;
    uint16_t HEAD_FLAGS;
    uint16_t HEAD_SIZE;
    uint16_t RESERVED1;
    uint32_t RESERVED2;
};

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
    uint32_t FTIME;
    uint8_t UNP_VER;
    uint8_t METHOD;
    uint16_t NAME_SIZE;
    uint32_t ATTR;
};

enum
{
    kWindowSize = 1 << 20,
    kWindowMask = kWindowSize - 1,
    kInputBufferSize = 8192,
    // The bit reader loads eight bytes at a time, up to 15 past the current one.
    kInputBufferSlack = 16,
    kCodeLengthCount = 1028,
    kMainSymbols = 298,
    kDistanceSymbols = 48,
    kLengthSymbols = 28,
    kPreCodeSymbols = 19,
    kChannelSymbols = 257,
    // Look-ahead bits resolved by one table read in DecodeSymbol: the most,
    // for the large alphabets.
    kFastDecodeBits = 10,
};

// Canonical Huffman decoding table.
struct CodeTable
{
    uint32_t symbolCount;
    uint32_t limit[16];
    uint32_t firstIndex[16];
    uint32_t symbols[kMainSymbols]; // sized for the largest alphabet
    // Bits of look-ahead that fastEntries resolves (fewer for small alphabets,
    // whose codes are short), and per prefix of that many bits:
    // (code length << 12) | symbol, or 0 when the prefix does not decide the
    // code length.
    uint32_t fastBits;
    uint16_t fastEntries[1 << kFastDecodeBits];
};

// The decoder's state; it carries tables, window and history across the
// entries of a solid run.
struct DecoderState
{
    uint8_t* decodeWindow;
    uint32_t writePos;
    uint32_t flushPos;
    uint32_t peekValue;
    uint32_t symbol;
    uint8_t inputBuffer[kInputBufferSize + kInputBufferSlack];
    uint8_t prevLengths[kCodeLengthCount];
    uint32_t inputPos;
    uint32_t bitPos;
    uint32_t inputEnd;
    uint32_t prevMatchDistance;
    uint32_t prevMatchLength;
    uint32_t matchLength;
    uint32_t matchDistance;
    uint32_t distanceHistory[4];
    uint32_t historyCount;
    CodeTable* channelTables[4];
    uint32_t multimediaMode;
    int32_t channelCount;
    int32_t currentChannel;
    CodeTable preCodeTable;
    CodeTable mainTable;
    CodeTable distanceTable;
    CodeTable lengthTable;
    CodeTable channelTableStore[4];
    // The multimedia data's predictor: zeroed at a non-solid entry's start,
    // carried across solid entries and code-length blocks (a block changes
    // only currentChannel).
    MultimediaPredictor multimedia;
    // End of the genuine packed bytes in inputBuffer (inputEnd drops to
    // inputPos when a refill delivers nothing, while the carried bytes may
    // still hold data). Once a refill has delivered nothing, the entry ends
    // when its consumed bits pass this end, so damaged data cannot keep the
    // loop going.
    uint32_t inputDataEnd;
    uint32_t inputExhausted;
    // The window last cleared whole, and the end of the part of it that has
    // been written since: a non-solid entry clears only that part.
    const uint8_t* clearedWindow;
    uint32_t windowDirtyEnd;
};

struct ExtractionContext
{
    MainHeader mainHeader;
    FileHeader fileHeader;
    uint8_t lastBlockType;
    char* targetDir;
    const char* ownPath;
    uint8_t* windowBuffer;
    char entryName[260];
    FILE* archiveFile;
    int32_t splitAfter;
    int32_t skipWrite;
    char password[128];
    int32_t blockPos;
    int32_t nextBlockPos;
    FILE* readStream;
    FILE* writeStream;
    int32_t packedLeft;
    int32_t unpackedLeft;
    uint32_t runningChecksum;
    int32_t cipherVersion;
    int32_t formatKind;
    uint32_t cipherKey[4];
    uint32_t crcTable[256];
    uint8_t cipherSubstitution[256];
    // cipherSubstitution spread over the four byte lanes of a word.
    uint32_t cipherLaneTables[4][256];
    // The last key setup: its password and the state it produced.
    int32_t cipherSetupKept;
    char cipherSetupPassword[128];
    uint32_t cipherSetupKey[4];
    uint8_t cipherSetupSubstitution[256];
    DecoderState decoder;
};

// Result codes of ExtractPayload and ExtractEntries.
enum
{
    kExtractOk = 0,
    kExtractFailed = 1,
    kExtractNoArchive = 2,
    kExtractBadChecksum = 3,
    kExtractNoWindow = 9,
    kExtractNoCopyBuffer = -1,
};

// An entry whose stored name equals this is written only when no file exists
// at its target path. Empty; nothing assigns it.
extern char PreservedEntryName[260];

int ExtractPayload(WindowHandle window, const char* ownPath, char* targetDir);
// The same run with another password than the build's (for the tools).
int ExtractPayloadWithPassword(WindowHandle window, const char* ownPath, char* targetDir,
                               const char* password);
int ExtractEntries(WindowHandle window, ExtractionContext* context);
// An entry's data step: checksum seed, cipher, counters and streams for the
// entry in fileHeader (its data go to `output`, none when `skip`), then the
// stored copy or the decoder (0, or the stored copy's failure), then the test
// of the running checksum against FILE_CRC.
void StartEntryData(ExtractionContext* context, FILE* output, int skip);
int RunEntryData(ExtractionContext* context);
bool EntryChecksumMatches(const ExtractionContext* context);
int CopyStoredEntry(ExtractionContext* context);
int32_t ReadPacked(ExtractionContext* context, uint8_t* buffer, int32_t count);
int32_t WriteUnpacked(ExtractionContext* context, const uint8_t* buffer, int32_t count);
void ShowInstallError(WindowHandle window, const char* caption);

// Why an entry name may not be written below the target directory, if it
// may not: absolute, a colon, a ".." component, or a device name. The writer
// refuses the same names.
enum EntryNameFault
{
    kNameSafe,
    kNameAbsolute,
    kNameColon,
    kNameParent,
    kNameDevice,
};
EntryNameFault CheckEntryName(const char* name);

// Thin wrappers over the C library's streams.
FILE* OpenShared(const char* path, const char* mode, int shareKind);
void CloseStream(FILE* stream);
int32_t ReadBytes(FILE* stream, void* buffer, int32_t count);
int32_t WriteBytes(FILE* stream, const void* buffer, int32_t count);
enum
{
    kSeekFromStart = 0,
    kSeekFromCurrent = 1,
};
void SeekStream(FILE* stream, int32_t offset, int origin);
int32_t StreamPosition(FILE* stream);
