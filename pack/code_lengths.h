// The compressor's prefix codes: length-limited Huffman code lengths,
// canonical codes, and the code-length block that sends a block's codes to
// the decoder as changes to the lengths in force.
//
// Layout of a code-length block:
//   1 bit   multimedia flag
//   1 bit   keep flag: the new lengths are changes to the lengths in force
//           (clear: to all zeros)
//   2 bits  multimedia blocks only: channels - 1
//   19 x 4 bits   the pre-code's lengths
//   pre-code symbols with their extra bits, covering the lengths of the
//   block's codes: main, distance and length code (374, kTableEntries), or
//   257 per multimedia channel:
//     0..15  the length in force plus this, mod 16
//     16     the previous length 3..6 times (2 extra bits)
//     17     3..10 zeros (3 extra bits)
//     18     11..138 zeros (7 extra bits)
#pragma once
#include <cstdint>

#include "extract/decoder.h"
#include "pack/bit_writer.h"

namespace pack
{

// Longest code the decoder accepts; every code must also be complete.
const int kMaxCodeLength = 15;

// The three codes side by side, as the code-length block sends them and the
// decoder keeps them: main, distance, length.
const int kDistanceTable = kMainSymbols;
const int kLengthTable = kMainSymbols + kDistanceSymbols;
const int kTableEntries = kMainSymbols + kDistanceSymbols + kLengthSymbols;

// Code lengths of a complete prefix code of at most `maxLength` bits (at most
// 63) for `count` symbols (at most kMaxAlphabet) with the given frequencies.
// Unused symbols get 0, except that fewer than two used symbols are completed
// with dummies of length 1.
const int kMaxAlphabet = 512;
void BuildCodeLengths(const uint32_t* frequencies, int count, int maxLength, uint8_t* lengths);

// Canonical codes for code lengths of at most kMaxCodeLength: shorter codes
// first, ties in symbol order; 0 for unused symbols.
void AssignCodes(const uint8_t* lengths, int count, uint16_t* codes);

// The three codes of the blocks being written.
struct BlockCodes
{
    uint8_t lengths[kTableEntries];
    uint16_t codes[kTableEntries]; // canonical, from `lengths` (Assign)
    void Assign();
};

// Pre-code symbols.
const int kLengthDeltaSymbols = 16; // 0..15: length changes, mod 16
const uint8_t kRepeatPreviousSymbol = 16;
const uint8_t kShortZeroRunSymbol = 17;
const uint8_t kLongZeroRunSymbol = 18;
const int kPreCodeLengthBits = 4;
const int kMaxPreSymbolExtraBits = 7; // of symbol 18
static_assert(kLengthDeltaSymbols == kMaxCodeLength + 1, "a change mod 16 reaches every length");
static_assert(kLongZeroRunSymbol + 1 == kPreCodeSymbols, "the decoder's pre-code size");
static_assert((1 << kPreCodeLengthBits) > kMaxCodeLength, "pre-code lengths fit their field");

// One pre-code symbol and its extra bits.
struct PreSymbol
{
    uint8_t symbol;
    uint8_t bits;  // extra bits that follow it
    uint8_t value; // their value
};

// The lengths a block carries: LZ tables, or 1 to 4 multimedia channels of
// kChannelSymbols each.
const int kMaxBlockLengths = kCodeLengthCount;
static_assert(kTableEntries <= kMaxBlockLengths, "LZ tables fit a block");

// A code-length block in its cheapest form.
struct LengthBlock
{
    PreSymbol symbols[kMaxBlockLengths]; // at most one per length
    int count;                           // of `symbols`
    int keep;                            // the keep flag
    int channels;                        // 0: LZ tables; 1..4: a multimedia block
    uint8_t preLengths[kPreCodeSymbols];
    uint64_t bits; // size of the block in the stream
};
// The flags and the pre-code lengths that open every code-length block, and
// the channel count of a multimedia block.
const int kLengthBlockHeaderBits = 2 + kPreCodeSymbols * kPreCodeLengthBits;
const int kChannelCountBits = 2;
static_assert((1 << kChannelCountBits) == kMaxChannels, "the field holds channels - 1");
// No code-length block is larger: each length as a pre-code symbol of the
// longest code with the most extra bits.
const int kMaxLengthBlockBits = kLengthBlockHeaderBits + kChannelCountBits +
                                kMaxBlockLengths * (kMaxCodeLength + kMaxPreSymbolExtraBits);

// The code-length block that turns the lengths `previous` (in force; the
// decoder keeps kMaxBlockLengths) into `next` (`count` lengths), trying the
// keep flag and the repeat symbol each way. `channels`: 0 for LZ tables
// (count kTableEntries), else the multimedia block's channel count (count
// kChannelSymbols per channel).
void PlanCodeLengthBlock(const uint8_t* previous, const uint8_t* next, int count, int channels,
                         LengthBlock* best);
// Room: kMaxLengthBlockBits.
void WriteCodeLengthBlock(const LengthBlock& block, BitWriter* out);

} // namespace pack
