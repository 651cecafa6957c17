// The decompressor: bit input, canonical Huffman tables, the decode loop and
// its 1 MiB window. Its state is the context's DecoderState.
#pragma once
#include <stdint.h>

#include "extract/context.h"

// ------------------------------------------------------------------ bit input

// A first fill takes the whole buffer; a refill keeps the last 32 bytes (moved
// to the front) and fills the rest. Both sizes are multiples of the cipher's
// block, since deciphering starts at each delivery's first byte.
enum
{
    kFirstFillSize = kInputBufferSize,
    kRefillCarry = 32,
    kRefillSize = kInputBufferSize - kRefillCarry,
};
static_assert((uint32_t)kFirstFillSize % kCipherBlockSize == 0 &&
                  (uint32_t)kRefillSize % kCipherBlockSize == 0,
              "fills keep deciphering on block boundaries");
static_assert((kRefillCarry & (kRefillCarry - 1)) == 0 && kRefillSize % kRefillCarry == 0,
              "inputPos AND 31 puts a position past kRefillSize on the same byte in the carry");

// The refill points: a refill happens when inputPos is above them. They are
// the format decoder's own (they decide which stale bytes damaged data read),
// and each must leave room for the bits read before the next test.
enum
{
    kRefillBeforeMainSymbol = kRefillSize + 2,    // 8,162
    kRefillOnCodeLengthsEntry = kRefillSize + 7,  // 8,167
    kRefillBeforeLengthSymbol = kRefillSize + 27, // 8,187
};

// The most bits read between two refill tests, by where they are read.
enum
{
    kMaxLengthExtraBits = 5,
    kMaxDistanceExtraBits = 16,
    // A main symbol, a length's extra bits, a distance symbol and its extra bits.
    kMaxBitsPerTurn = kMaxCodeLength + kMaxLengthExtraBits + kMaxCodeLength + kMaxDistanceExtraBits,
    // Multimedia flag, keep flag, channel count, 19 pre-code lengths.
    kCodeLengthHeadBits = 1 + 1 + 2 + kPreCodeSymbols * 4,
    // A pre-code symbol and the largest repeat count (symbol 18).
    kMaxBitsPerLengthSymbol = kMaxCodeLength + 7,
    // The fast reader loads eight bytes at its next unloaded byte.
    kReaderLoadBytes = 8,
};

// A stretch that starts at inputPos (not past `point`) with up to 7 bits of
// its byte consumed, reads `bits` more and then loads: it must stay inside the
// buffer and its slack.
constexpr bool StretchFits(uint32_t point, uint32_t bits)
{
    return point + (7 + bits) / 8 + kReaderLoadBytes <= kInputBufferSize + kInputBufferSlack;
}
static_assert(StretchFits(kRefillBeforeMainSymbol, kMaxBitsPerTurn), "main symbols fit");
static_assert(StretchFits(kRefillOnCodeLengthsEntry, kCodeLengthHeadBits), "block heads fit");
static_assert(StretchFits(kRefillBeforeLengthSymbol, kMaxBitsPerLengthSymbol), "lengths fit");
static_assert((uint32_t)kRefillBeforeMainSymbol >= kRefillSize &&
                  (uint32_t)kRefillOnCodeLengthsEntry >= kRefillSize &&
                  (uint32_t)kRefillBeforeLengthSymbol >= kRefillSize,
              "a refill finds the position within the carried bytes");

void FillInput(ExtractionContext* context, int first);
uint32_t PeekBits16(ExtractionContext* context);
void SkipBits(ExtractionContext* context, uint32_t n);
uint32_t TakeBits(ExtractionContext* context, uint32_t n);

void BuildCodeTable(const uint8_t* lengths, CodeTable* table, uint32_t n);
uint32_t DecodeSymbol(ExtractionContext* context, const CodeTable* table);
void ReadCodeLengths(ExtractionContext* context);

// ------------------------------------------------------------------ code-length blocks

// Bits of the 16-bit look-ahead at a code-length block's start.
enum
{
    kMultimediaBlockFlag = 0x8000,
    kKeepLengthsFlag = 0x4000,
    kChannelCountShift = 12,
};

// ------------------------------------------------------------------ the decode loop

// Main-table symbols.
enum
{
    kSymbolLiteralEnd = 256, // 0..255 are literals
    kSymbolRepeatMatch = 256,
    kSymbolHistoryFirst = 257, // 257..260: the 1st..4th latest distance
    kSymbolShortFirst = 261,   // 261..268: length 2, short distances
    kSymbolNewTables = 269,
    kSymbolMatchFirst = 270, // 270..297: length slot, then a distance symbol
    // In a multimedia channel's table, the symbol that announces new tables.
    kChannelSymbolNewTables = 256,
};

// Distances from which the decoder lengthens a match by one more byte: full
// matches at the near and far one, history matches at all three.
enum
{
    kBonusDistanceHistory = 0x101,
    kBonusDistanceNear = 0x2000,
    kBonusDistanceFar = 0x40000,
};

// Decodes one entry: LZ data, or multimedia data while the last code-length
// block was a multimedia block (each byte its channel's predictor output for
// the delta decoded with that channel's table, extract/multimedia.h).
void DecodeEntry(ExtractionContext* context, uint8_t* buffer, int solid);
// The start of an entry: the bit input always; for a non-solid entry also the
// window, match history, code lengths, current channel and predictor.
void ResetDecoder(ExtractionContext* context, int solid);
void FlushWindow(ExtractionContext* context);
void ReadTrailingCodeLengths(ExtractionContext* context);

extern const uint8_t LengthBase[28];
extern const uint8_t LengthExtraBits[28];
extern const uint32_t DistanceBase[48];
extern const uint8_t DistanceExtraBits[48];
extern const uint8_t ShortDistanceBase[8];
extern const uint8_t ShortDistanceExtraBits[8];
