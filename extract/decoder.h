// RAR 2.0 decompression: bit input, canonical Huffman tables, the decode loop
// and its 1 MiB window.
#pragma once
#include <stdint.h>

#include "extract/context.h"

// Refill thresholds on inputPos (a refill happens when inputPos is above them).
enum
{
    kRefillBeforeMainSymbol = 8162,
    kRefillOnCodeLengthsEntry = 8167,
    kRefillBeforeLengthSymbol = 8187,
    kFirstFillSize = 8192,
    kRefillSize = 8160,
    kRefillCarry = 32,
};

void FillInput(ExtractionContext* context, int first);
uint32_t PeekBits16(ExtractionContext* context);
void SkipBits(ExtractionContext* context, uint32_t n);
uint32_t TakeBits(ExtractionContext* context, uint32_t n);

void BuildCodeTable(const uint8_t* lengths, CodeTable* table, uint32_t n);
uint32_t DecodeSymbol(ExtractionContext* context, const CodeTable* table);
void ReadCodeLengths(ExtractionContext* context);

void DecodeEntry(ExtractionContext* context, uint8_t* buffer, int solid);
void ResetDecoder(ExtractionContext* context, int solid);
void CopyMatch(ExtractionContext* context);
void FlushWindow(ExtractionContext* context);
void ReadTrailingCodeLengths(ExtractionContext* context);

// Points the four channel tables at their storage; done once per context.
void AttachChannelTables(ExtractionContext* context);

extern const uint8_t LengthBase[28];
extern const uint8_t LengthExtraBits[28];
extern const uint32_t DistanceBase[48];
extern const uint8_t DistanceExtraBits[48];
extern const uint8_t ShortDistanceBase[8];
extern const uint8_t ShortDistanceExtraBits[8];
