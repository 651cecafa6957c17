// The compressor's prefix codes: length-limited Huffman code lengths,
// canonical codes, and the code-length block that sends a block's codes to
// the decoder as changes to the lengths in force (its layout, the pre-code's
// symbols and runs: extract/code_format.h). Every code is at most
// kMaxCodeLength long and complete.
#pragma once
#include <cstdint>

#include "extract/code_format.h"
#include "pack/bit_writer.h"

namespace pack
{

// The three codes side by side, as the code-length block sends them and the
// decoder keeps them: main, distance, length.
const int kDistanceTable = kMainSymbols;
const int kLengthTable = kMainSymbols + kDistanceSymbols;
const int kTableEntries = kNormalBlockEntries;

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
// The flags and the pre-code lengths that open every code-length block (a
// multimedia block has kChannelCountBits besides).
const int kLengthBlockHeaderBits = kLengthBlockFlagBits + kPreCodeSymbols * kPreCodeLengthBits;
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
