// The compressed code as the decoder (extract/decoder.h) and the encoder
// (pack/) share it: the window, the alphabets, what the main symbols code,
// the slots of lengths and distances, and the code-length block that sends a
// block's codes as changes to the lengths in force.
#pragma once
#include <stdint.h>

#include "extract/multimedia.h"

// ------------------------------------------------------------------ window and alphabets

enum
{
    kWindowSize = 1 << 20, // a power of two: every window index is masked
    kWindowMask = kWindowSize - 1,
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
    // The longest code; every code is also complete.
    kMaxCodeLength = 15,
    // History of match distances: the four latest.
    kDistanceHistory = 4,
};

static_assert(kCodeLengthCount == 1028, "a code-length block carries at most 1,028 lengths");
static_assert(kNormalBlockEntries <= kCodeLengthCount, "a normal block fits the length array");

// ------------------------------------------------------------------ main symbols

// Main-table symbols, and what follows each in the stream.
enum
{
    kSymbolLiteralEnd = 256,   // 0..255: the byte itself
    kSymbolRepeatMatch = 256,  // the last match again, same length and distance
    kSymbolHistoryFirst = 257, // 257..260: the 1st..4th latest distance; a length slot follows
    kSymbolShortFirst = 261,   // 261..268: length 2, a short distance slot
    kSymbolNewTables = 269,    // a code-length block follows
    kSymbolMatchFirst = 270,   // 270..297: length slot, then a distance symbol
    // In a multimedia channel's table, the symbol that announces new tables.
    kChannelSymbolNewTables = 256,
};

// The shortest length of each kind of match, to which its length slot's base
// and extra bits (and the distance bonus below) add.
enum
{
    kFullMatchMinimum = 3,    // symbols 270..297
    kHistoryMatchMinimum = 2, // symbols 257..260
    kShortSymbolLength = 2,   // symbols 261..268: their only length
};

// Distances from which the decoder lengthens a match by one more byte: full
// matches at the near and far one, history matches at all three.
enum
{
    kBonusDistanceHistory = 0x101,
    kBonusDistanceNear = 0x2000,
    kBonusDistanceFar = 0x40000,
};

// ------------------------------------------------------------------ slots

// Per length slot and distance slot: the base and the extra bits that follow
// the slot's symbol; the short distances of symbols 261..268 likewise. A
// match's length or distance is its slot's base plus the extra bits' value
// (plus the symbol's shortest length, or 1 for a distance).
enum
{
    kShortDistanceSlots = 8,
};
inline constexpr uint8_t LengthBase[kLengthSymbols] = {0,  1,  2,  3,   4,   5,   6,   7,  8,  10,
                                                       12, 14, 16, 20,  24,  28,  32,  40, 48, 56,
                                                       64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr uint8_t LengthExtraBits[kLengthSymbols] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr uint32_t DistanceBase[kDistanceSymbols] = {
    0,      1,      2,      3,      4,      6,      8,      12,     16,     24,     32,     48,
    64,     96,     128,    192,    256,    384,    512,    768,    1024,   1536,   2048,   3072,
    4096,   6144,   8192,   12288,  16384,  24576,  32768,  49152,  65536,  98304,  131072, 196608,
    262144, 327680, 393216, 458752, 524288, 589824, 655360, 720896, 786432, 851968, 917504, 983040};
inline constexpr uint8_t DistanceExtraBits[kDistanceSymbols] = {
    0,  0,  0,  0,  1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
    11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
inline constexpr uint8_t ShortDistanceBase[kShortDistanceSlots] = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr uint8_t ShortDistanceExtraBits[kShortDistanceSlots] = {2, 2, 3, 4, 5, 6, 6, 6};

constexpr uint32_t MostOf(const uint8_t* values, uint32_t count)
{
    uint32_t most = 0;
    for (uint32_t i = 0; i < count; ++i)
        most = values[i] > most ? values[i] : most;
    return most;
}

// The most extra bits of a length slot and of a distance slot.
enum
{
    kMaxLengthExtraBits = MostOf(LengthExtraBits, kLengthSymbols),
    kMaxDistanceExtraBits = MostOf(DistanceExtraBits, kDistanceSymbols),
};
static_assert(kMaxLengthExtraBits == 5 && kMaxDistanceExtraBits == 16, "the slots' widest fields");

// ------------------------------------------------------------------ code-length blocks

// Layout of a code-length block:
//   1 bit   multimedia flag
//   1 bit   keep flag: the new lengths are changes to the lengths in force
//           (clear: to all zeros)
//   2 bits  multimedia blocks only: channels - 1
//   19 x 4 bits   the pre-code's lengths
//   pre-code symbols with their extra bits, covering the lengths of the
//   block's codes: main, distance and length code (kNormalBlockEntries), or
//   kChannelSymbols per multimedia channel.
enum
{
    // Bits of the 16-bit look-ahead at a block's start.
    kMultimediaBlockFlag = 0x8000,
    kKeepLengthsFlag = 0x4000,
    kChannelCountShift = 12,
    // The two flags, and the channel count of a multimedia block.
    kLengthBlockFlagBits = 2,
    kChannelCountBits = 2,
    kPreCodeLengthBits = 4,
};
static_assert((1 << kChannelCountBits) == kMaxChannels, "the field holds channels - 1");
static_assert(kChannelCountShift == 16 - kLengthBlockFlagBits - kChannelCountBits,
              "the count follows the flags");
static_assert((1 << kPreCodeLengthBits) > kMaxCodeLength, "pre-code lengths fit their field");

// Pre-code symbols: 0..15 the length in force plus this, mod 16; then the
// runs, each its shortest length plus the value of its extra bits.
enum
{
    kLengthDeltaSymbols = 16,
    kRepeatPreviousSymbol = 16, // the previous length again (0 before the first)
    kShortZeroRunSymbol = 17,   // zeros
    kLongZeroRunSymbol = 18,    // more zeros
    kRepeatPreviousBits = 2,
    kShortZeroRunBits = 3,
    kLongZeroRunBits = 7,
    kShortestRun = 3,                                               // of symbols 16 and 17
    kShortestLongZeroRun = kShortestRun + (1 << kShortZeroRunBits), // 11: where 17 ends
    kMaxPreSymbolExtraBits = kLongZeroRunBits,
};
static_assert(kLengthDeltaSymbols == kMaxCodeLength + 1, "a change mod 16 reaches every length");
static_assert(kLongZeroRunSymbol + 1 == kPreCodeSymbols, "the pre-code's alphabet");
static_assert(kRepeatPreviousBits <= kMaxPreSymbolExtraBits &&
                  kShortZeroRunBits <= kMaxPreSymbolExtraBits,
              "symbol 18 has the most extra bits");
