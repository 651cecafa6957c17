// The archive reader: finds the archive in the program's own file, walks its
// blocks and decodes the headers; the checksums of the format.
#pragma once
#include <stdint.h>

#include "extract/context.h"

enum
{
    kBlockMain = 0x73,
    kBlockFile = 0x74,
    kBlockSub = 0x77,
    kFlagHasAddSize = 0x8000,
    kFileContinuedBefore = 0x0001,
    kFileContinuedAfter = 0x0002,
    kFileEncrypted = 0x0004,
    kFileSolid = 0x0010,
    kFileDictionaryBits = 0x00E0,
    kMethodStored = 0x30,
    kMainVolume = 0x0001,
    kMainSolid = 0x0008,
    kMarkerSize = 7,
    kMainHeaderSize = 13,
    kFileHeaderFixedSize = 32,
    kScanBufferSize = 250000,
    kScanReadSize = 249999,
    kFormatNone = 0,
    kFormatOldSignature = 1,
    kFormatMarker = 2,
};

extern const uint8_t kMarkerBlock[kMarkerSize];

// 0 no archive; 1 marker at the start, not a volume; 2 the main header has the
// volume flag; 3 found by the scan (marker without the volume flag, or the old
// signature).
int LocatePayloadArchive(ExtractionContext* context);
int ReadFixedHeader(ExtractionContext* context, int type);
int FindNextBlock(ExtractionContext* context, int wanted);
void NormalizeEntryName(ExtractionContext* context);
void ApplyHostAttributes(ExtractionContext* context);
bool IsPathSeparator(char c);

void BuildCrcTable(ExtractionContext* context);
uint32_t Crc32Update(const ExtractionContext* context, uint32_t crc, const uint8_t* bytes,
                     uint32_t count);
uint16_t RotateAddChecksum(uint16_t sum, const uint8_t* bytes, uint32_t count);
uint32_t UpdateChecksum(const ExtractionContext* context, uint32_t value, const uint8_t* bytes,
                        uint32_t count, int kind);
