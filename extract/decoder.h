// The decompressor: bit input, canonical Huffman tables, the decode loop and
// its 1 MiB window. Its state is a record of its own, DecoderState: it reads
// packed bytes from a ByteSource and hands unpacked bytes to a ByteSink, and
// knows nothing of archives, files, paths or the caller's settings.
#pragma once
#include <stdint.h>

#include "extract/code_format.h"
#include "extract/multimedia.h"

// ------------------------------------------------------------------ source and sink

// Where the decoder's packed bytes come from. `read` delivers at most `count`
// bytes into `buffer` and returns how many; 0 once the entry's packed data are
// used up. The decoder asks at refill granularity only (kFirstFillSize, then
// kRefillSize bytes per request), each request whole granules of kFillGranule
// bytes from a granule's start in its buffer: a source may transform whole
// granules in place, a short last delivery's last one included.
struct ByteSource
{
    int32_t (*read)(void* owner, uint8_t* buffer, int32_t count);
    void* owner;
};

// Where unpacked bytes go. `write` takes `count` bytes and returns how many
// reached their place (the decoder itself does not look). The decoder writes
// at flush granularity only: when its window is nearly full, and at an
// entry's end.
struct ByteSink
{
    int32_t (*write)(void* owner, const uint8_t* bytes, int32_t count);
    void* owner;
};

enum
{
    // The cipher's block (the driver checks that they agree).
    kFillGranule = 16,
};

enum
{
    kInputBufferSize = 8192,
    // The fast bit reader loads eight bytes at a time, up to 15 past the byte
    // that holds the next unread bit.
    kInputBufferSlack = 16,
    // Look-ahead bits that one lookup in a table's fastEntries resolves, at
    // most (large alphabets); smaller alphabets have shorter codes.
    kFastDecodeBits = 10,
};

// Look-ahead bits of a table's one-read lookup, by alphabet size: the width
// every decode with the table uses.
constexpr uint32_t FastBitsFor(uint32_t symbolCount)
{
    return symbolCount >= kChannelSymbols ? kFastDecodeBits
                                          : (symbolCount >= kDistanceSymbols ? 8 : 7);
}
static_assert(FastBitsFor(kMainSymbols) == kFastDecodeBits &&
                  FastBitsFor(kChannelSymbols) == kFastDecodeBits,
              "the large alphabets use the whole lookup");

// The extra bits that follow `symbol` in the stream, by alphabet (its size):
// a full match's length slot and a short match's distance (main symbols),
// a distance or length slot's field, a run of code lengths (pre-code). Any
// other symbol, and any symbol of another alphabet, has none.
constexpr uint32_t ExtraBitsAfter(uint32_t symbolCount, uint32_t symbol)
{
    switch (symbolCount)
    {
    case kMainSymbols:
        if (symbol >= kSymbolMatchFirst && symbol < kMainSymbols)
            return LengthExtraBits[symbol - kSymbolMatchFirst];
        if (symbol >= kSymbolShortFirst && symbol < kSymbolNewTables)
            return ShortDistanceExtraBits[symbol - kSymbolShortFirst];
        return 0;
    case kDistanceSymbols:
        return symbol < kDistanceSymbols ? DistanceExtraBits[symbol] : 0;
    case kLengthSymbols:
        return symbol < kLengthSymbols ? LengthExtraBits[symbol] : 0;
    case kPreCodeSymbols:
        return symbol == kRepeatPreviousSymbol  ? kRepeatPreviousBits
               : symbol == kShortZeroRunSymbol ? kShortZeroRunBits
               : symbol == kLongZeroRunSymbol  ? kLongZeroRunBits
                                               : 0;
    default:
        return 0;
    }
}
static_assert(ExtraBitsAfter(kMainSymbols, kSymbolShortFirst + kShortDistanceSlots - 1) ==
                  ShortDistanceExtraBits[kShortDistanceSlots - 1] &&
                  kSymbolShortFirst + kShortDistanceSlots == kSymbolNewTables,
              "the short matches' symbols");

// A lookup entry: the symbol, and the bits that the symbol's code and the
// extra bits after it take together, which a reader consumes at once (the
// extra bits' value is the low end of that many look-ahead bits).
enum
{
    kEntrySymbolShift = 6,
    kEntryBitsMask = (1 << kEntrySymbolShift) - 1,
};
static_assert(kMaxCodeLength + kMaxDistanceExtraBits <= kEntryBitsMask &&
                  (kMainSymbols << kEntrySymbolShift | kEntryBitsMask) <= 0xFFFF,
              "a code and its extra bits fit an entry's count, every entry 16 bits");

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
    // (0 in a new record): malformed codes may decode to them.
    uint32_t symbols[kMainSymbols]; // sized for the largest alphabet
    // The one-read lookup: bits of look-ahead it resolves (fewer for small
    // alphabets, 0 for a table never built), and per prefix of that many
    // bits the entry of its symbol (symbol << kEntrySymbolShift | code
    // length + ExtraBitsAfter the symbol), or 0 when the prefix does not
    // decide the code length (a longer code, found through `limit`).
    uint32_t fastBits;
    uint16_t fastEntries[1 << kFastDecodeBits];
};

// The decoder's state. A zero-filled record is a decoder before its first
// entry. Everything here lasts from entry to entry: a solid entry continues
// the window, code tables and match history of the entry before it. Only the
// bit input starts afresh with every entry.
struct DecoderState
{
    // --- the caller's connections, set before the first DecodeEntry
    // The 1 MiB window, a buffer the caller owns (a window not seen before is
    // cleared whole at the next non-solid entry); where packed bytes come
    // from; where unpacked bytes go.
    uint8_t* decodeWindow;
    ByteSource source;
    ByteSink sink;

    // --- window and output
    // Unpacked bytes of the entry still to come, counted down as they are
    // written; negative once the entry's last symbol ran past its size.
    int32_t unpackedLeft;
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
    // One table per multimedia channel.
    CodeTable channelTables[kMaxChannels];

    // --- multimedia data
    // The predictor of every channel and the delta shared across channels
    // (extract/multimedia.h): zeroed at a non-solid entry's start, carried
    // across solid entries and code-length blocks (a block changes only
    // currentChannel).
    MultimediaPredictor multimedia;
};

// ------------------------------------------------------------------ bit input

// A first fill takes the whole buffer; a refill keeps the last 32 bytes (moved
// to the front) and fills the rest. Both are whole granules (ByteSource): a
// deciphering source starts a block at each delivery's first byte.
enum
{
    kFirstFillSize = kInputBufferSize,
    kRefillCarry = 32,
    kRefillSize = kInputBufferSize - kRefillCarry,
};
static_assert((uint32_t)kFirstFillSize % kFillGranule == 0 &&
                  (uint32_t)kRefillSize % kFillGranule == 0 &&
                  (uint32_t)kRefillCarry % kFillGranule == 0,
              "every request is whole granules at a granule's start");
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
    // A main symbol, a length's extra bits, a distance symbol and its extra bits.
    kMaxBitsPerTurn = kMaxCodeLength + kMaxLengthExtraBits + kMaxCodeLength + kMaxDistanceExtraBits,
    // Multimedia flag, keep flag, channel count, 19 pre-code lengths.
    kCodeLengthHeadBits =
        kLengthBlockFlagBits + kChannelCountBits + kPreCodeSymbols * kPreCodeLengthBits,
    // A pre-code symbol and the largest repeat count (symbol 18).
    kMaxBitsPerLengthSymbol = kMaxCodeLength + kMaxPreSymbolExtraBits,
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

void FillInput(DecoderState* d, int first);
uint32_t PeekBits16(DecoderState* d);
void SkipBits(DecoderState* d, uint32_t n);
uint32_t TakeBits(DecoderState* d, uint32_t n);

void BuildCodeTable(const uint8_t* lengths, CodeTable* table, uint32_t n);
uint32_t DecodeSymbol(DecoderState* d, const CodeTable* table);
void ReadCodeLengths(DecoderState* d);

// ------------------------------------------------------------------ the decode loop

// Decodes one entry of `unpackedSize` bytes from the record's source into its
// sink: LZ data, or multimedia data while the last code-length block was a
// multimedia block (each byte its channel's predictor output for the delta
// decoded with that channel's table, extract/multimedia.h). `solid`: the entry
// continues the one before. No status: damaged data end when the entry's
// size is reached or its packed bytes are used up, and show in the bytes
// written.
void DecodeEntry(DecoderState* d, int32_t unpackedSize, int solid);
// The start of an entry: the bit input always; for a non-solid entry also the
// window, match history, code lengths, current channel and predictor.
void ResetDecoder(DecoderState* d, int solid);
void FlushWindow(DecoderState* d);
void ReadTrailingCodeLengths(DecoderState* d);
